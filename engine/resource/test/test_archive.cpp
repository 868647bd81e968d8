/*
 * Tests reading packed archives through three roads: plain file reads, memory mapping, and
 * wrapping bytes already in memory. The usual path is to open a pack with OpenArchive, look up a
 * url's digest in the Manifest, turn it into an EntryData with Find and fetch the bytes with Read.
 * Damage tests alter copies of the index bytes or of an EntryData, then compare the result code
 * and often the captured log. The decryption callback is a process-wide variable, so the test that
 * replaces it also puts the old one back.
 */
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ddf/ddf.h"
#include "dlib/crypt.h"
#include "dlib/hash.h"
#include "dlib/lz4.h"
#include "resource/resource_archive.h"
#include "resource/resource_archive_mmap.h"
#include "resource/resource_ddf.h"
#include "resource/resource_manifest.h"
#include "resource/resource_util.h"

#include "resource_test_util.h"

using namespace dmResourceArchive;

namespace
{
    // Each name is a pack folder and also describes its contents: the round trip test searches it
    // for "compressed" and "encrypted".
    const char* const VARIANTS[] = {"plain", "compressed", "encrypted", "compressed_encrypted"};
    const char* const FILES[] = {"/main/hello.txt", "/main/copy_of_hello.txt", "/main/empty.txt", "/main/noise.bin"};
    // Kept apart from FILES because its packed bytes are not those of the source file, so a byte
    // comparison would not hold.
    const char RELOAD[] = "/main/reload.reloadc";

    enum Road
    {
        ROAD_FILE,   // LoadArchiveFromFile
        ROAD_MAPPED, // MountArchiveInternal
        ROAD_MEMORY, // WrapArchiveBuffer over bytes read by the test
    };

    // An archive opened one of the three ways, closed on destruction.
    struct OpenArchive
    {
        HArchiveIndexContainer     m_Archive = 0;
        dmResource::ArchiveMapping* m_Mapping = 0;
        // Both vectors are filled only by ROAD_MEMORY. They are members so that the wrapped bytes
        // live as long as the archive that was built over them.
        std::vector<uint8_t>       m_Index;
        std::vector<uint8_t>       m_Data;

        // The body runs before the members are destroyed, so a memory archive is closed while its
        // bytes still exist. m_Mapping is null for the file and memory roads.
        ~OpenArchive()
        {
            if (m_Archive)
                dmResource::UnmountArchiveInternal(m_Archive, m_Mapping);
        }

        // Meant for one call per object, since the file and mapped roads overwrite the handle. A
        // failing ASSERT only leaves this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        void Open(const std::string& variant, Road road)
        {
            const std::string index = PackPath(variant, ".arci");
            const std::string data = PackPath(variant, ".arcd");
            switch (road)
            {
            case ROAD_FILE:
                ASSERT_EQ(RESULT_OK, LoadArchiveFromFile(index.c_str(), data.c_str(), &m_Archive));
                break;
            case ROAD_MAPPED:
                ASSERT_EQ(dmResource::RESULT_OK,
                          dmResource::MountArchiveInternal(index.c_str(), data.c_str(), &m_Archive, &m_Mapping));
                // Mounting can also succeed by falling back to file reads, with a null mapping.
                // Without this check the mapped road could silently test the file road a second
                // time.
                ASSERT_NE(nullptr, m_Mapping);
                break;
            case ROAD_MEMORY:
                m_Index = ReadBytes(index);
                m_Data = ReadBytes(data);
                Wrap();
                break;
            }
            ASSERT_NE(nullptr, m_Archive);
        }

        // Re-wraps the (possibly edited) bytes of a memory archive.
        void Wrap()
        {
            // The previous container is released first, because its handle is about to be
            // overwritten. The byte vectors belong to this object and stay.
            if (m_Archive)
                Delete(m_Archive);
            ASSERT_EQ(RESULT_OK, WrapArchiveBuffer(m_Index.data(), (uint32_t)m_Index.size(), true, m_Data.data(),
                                                   m_Data.size(), true, &m_Archive));
        }
    };

    struct Manifest
    {
        dmResource::Manifest* m_Manifest = 0;
        // ASSERT macros cannot be used in a constructor, so a failed load is only recorded here,
        // and a test that must stop checks m_Manifest itself.
        explicit Manifest(const std::string& variant)
        {
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::LoadManifest(PackPath(variant, ".dmanifest").c_str(), &m_Manifest));
        }
        ~Manifest() { dmResource::DeleteManifest(m_Manifest); }

        // Looks the url up by its hash. An unknown url fails the test but still returns null, so
        // callers that go on to dereference the entry check it first.
        const dmLiveUpdateDDF::ResourceEntry* Entry(const char* url)
        {
            const dmLiveUpdateDDF::ResourceEntry* entry = dmResource::FindEntry(m_Manifest, dmHashString64(url));
            EXPECT_NE(nullptr, entry) << url;
            return entry;
        }
    };

    // Computes the digest with OpenSSL, so the manifest's digests are compared with an independent
    // implementation. A SHA-256 digest has 32 bytes.
    std::vector<uint8_t> Sha256(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> digest(32);
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), 0);
        return digest;
    }

    // The buffer has the entry's uncompressed size, which is what ReadEntry fills. It is returned
    // after a failed read too, so the content means something only when RESULT_OK was expected.
    std::vector<uint8_t> Read(HArchiveIndexContainer archive, const EntryData& entry, Result expected = RESULT_OK)
    {
        std::vector<uint8_t> buffer(entry.m_ResourceSize);
        EXPECT_EQ(expected, ReadEntry(archive, &entry, buffer.data()));
        return buffer;
    }

    // Searches by the 32-byte content digest, not by the url. If the lookup fails, the returned
    // entry is all zero.
    EntryData Find(HArchiveIndexContainer archive, const dmLiveUpdateDDF::ResourceEntry* entry)
    {
        EntryData data = {};
        EXPECT_EQ(RESULT_OK, FindEntry(archive, entry->m_Hash.m_Data.m_Data, 32, &data)) << entry->m_Url;
        return data;
    }

    // Leaves the buffer untouched and reports failure, to show how a read passes on a decryption
    // error.
    dmResource::Result FailingDecryption(void*, uint32_t)
    {
        return dmResource::RESULT_UNKNOWN_ERROR;
    }
}

// Parameters are the variant and the road; four variants on three roads make twelve runs.
class ArchiveRoundTrip : public ::testing::TestWithParam<std::tuple<const char*, Road>>
{
};

// Every resource read back through every road equals what was packed, and
// the manifest's digests, sizes and flags describe it.
TEST_P(ArchiveRoundTrip, EveryResourceReadsBack)
{
    const std::string variant = std::get<0>(GetParam());
    // A substring test, so "compressed_encrypted" sets both flags.
    const bool compressed = variant.find("compressed") != std::string::npos;
    const bool encrypted = variant.find("encrypted") != std::string::npos;
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open(variant, std::get<1>(GetParam())));
    Manifest manifest(variant);
    ASSERT_NE(nullptr, manifest.m_Manifest);
    // The digest comparisons below and the helper Find rely on this length.
    ASSERT_EQ(32u, dmResource::GetEntryHashLength(manifest.m_Manifest));

    // Two files share their content and so one blob.
    EXPECT_EQ(4u, GetEntryCount(archive.m_Archive));

    // RELOAD is the fifth packed resource and is examined after the loop.
    for (const char* url : FILES)
    {
        SCOPED_TRACE(url);
        const dmLiveUpdateDDF::ResourceEntry* entry = manifest.Entry(url);
        ASSERT_NE(nullptr, entry);
        const std::vector<uint8_t> expected = ReadBytes(ContentPath(url));
        EXPECT_STREQ(url, entry->m_Url);
        EXPECT_EQ(expected.size(), entry->m_Size);
        // The digest covers the original content, so the same value is expected whether the stored
        // bytes are plain, compressed or encrypted.
        EXPECT_EQ(Sha256(expected), std::vector<uint8_t>(entry->m_Hash.m_Data.m_Data, entry->m_Hash.m_Data.m_Data + 32));

        EntryData data = Find(archive.m_Archive, entry);
        EXPECT_EQ(expected.size(), data.m_ResourceSize);
        EXPECT_EQ(expected, Read(archive.m_Archive, data));

        // Only the text shrinks under LZ4; noise and empty files stay plain.
        const bool expect_compressed = compressed && strstr(url, "hello") != 0;
        EXPECT_EQ(expect_compressed, (data.m_Flags & ENTRY_FLAG_COMPRESSED) != 0);
        EXPECT_EQ(encrypted, (data.m_Flags & ENTRY_FLAG_ENCRYPTED) != 0);
        // The manifest has its own flag constants, separate from the archive's ENTRY_FLAG values,
        // so its expected flags are built here. In "compressed_encrypted" hello.txt carries both
        // flags, but noise.bin only ENCRYPTED.
        const uint32_t flags = (expect_compressed ? (uint32_t)dmLiveUpdateDDF::COMPRESSED : 0u) |
                               (encrypted ? (uint32_t)dmLiveUpdateDDF::ENCRYPTED : 0u);
        EXPECT_EQ(flags, entry->m_Flags);
        // Compressed sizes are compared only where compression took place; for other entries the
        // test expects nothing of that field.
        if (expect_compressed)
        {
            EXPECT_LT(data.m_ResourceCompressedSize, data.m_ResourceSize);
            EXPECT_EQ(data.m_ResourceCompressedSize, entry->m_CompressedSize);
        }
        EXPECT_FALSE(dmResource::HasManifestExcludedEntries(manifest.m_Manifest));
    }

    // The text file was compiled to the binary message.
    const dmLiveUpdateDDF::ResourceEntry* entry = manifest.Entry(RELOAD);
    ASSERT_NE(nullptr, entry);
    std::vector<uint8_t> bytes = Read(archive.m_Archive, Find(archive.m_Archive, entry));
    dmResourceDDF::Reload* reload = 0;
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &reload));
    // Must be an ASSERT: the checks below index elements 1 and 3, which exist only if the count is
    // right.
    ASSERT_EQ(4u, reload->m_Resources.m_ArrayCount);
    EXPECT_STREQ("/main/noise.bin", reload->m_Resources.m_Data[1]);
    EXPECT_STREQ("/not/in/the/pack", reload->m_Resources.m_Data[3]);
    // LoadMessage allocated the message, so it is freed separately from the bytes it was read
    // from.
    dmDDF::FreeMessage(reload);
}

INSTANTIATE_TEST_SUITE_P(VariantsAndRoads, ArchiveRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(VARIANTS),
                                            ::testing::Values(ROAD_FILE, ROAD_MAPPED, ROAD_MEMORY)));

// Only the road varies. The tests use the plain pack, where the stored bytes equal the file's
// content and can be compared directly.
class ArchivePartialRead : public ::testing::TestWithParam<Road>
{
};

TEST_P(ArchivePartialRead, CopiesStoredBytesUpToTheEnd)
{
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open("plain", GetParam()));
    Manifest manifest("plain");
    const std::vector<uint8_t> expected = ReadBytes(ContentPath("/main/hello.txt"));
    EntryData entry = Find(archive.m_Archive, manifest.Entry("/main/hello.txt"));
    const uint32_t size = entry.m_ResourceSize;

    struct Case
    {
        uint32_t m_Offset;
        uint32_t m_Size;
        uint32_t m_Read;
    };
    // The count read is the request clipped to the entry's end: 100 bytes asked for at size - 5
    // give 5. An offset at or past the end gives 0 bytes and still RESULT_OK, not an error.
    const Case cases[] = {
        {0, 10, 10},
        {100, 50, 50},
        {size - 5, 100, 5}, // runs past the end
        {size, 10, 0},      // at the end
        {size + 7, 10, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Offset);
        std::vector<uint8_t> buffer(c.m_Size, 0xee);
        // No case expects 1234, so a call that leaves the count unwritten is noticed.
        uint32_t read = 1234;
        EXPECT_EQ(RESULT_OK, ReadEntryPartial(archive.m_Archive, &entry, c.m_Offset, c.m_Size, buffer.data(), &read));
        // An ASSERT, because the count sets the range compared on the next line.
        ASSERT_EQ(c.m_Read, read);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, expected.begin() + c.m_Offset));
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ArchivePartialRead, ::testing::Values(ROAD_FILE, ROAD_MAPPED, ROAD_MEMORY));

// Encrypted entries are stored enciphered with the build's content key;
// partial reads hand out the stored bytes.
TEST(Archive, EncryptedBytesAreStoredEnciphered)
{
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open("encrypted", ROAD_MEMORY));
    Manifest manifest("encrypted");
    // In this variant nothing is compressed, so the stored bytes are as many as the plain ones and
    // differ only by the cipher.
    std::vector<uint8_t> plain = ReadBytes(ContentPath("/main/noise.bin"));
    EntryData entry = Find(archive.m_Archive, manifest.Entry("/main/noise.bin"));

    std::vector<uint8_t> stored(plain.size());
    uint32_t read = 0;
    ASSERT_EQ(RESULT_OK, ReadEntryPartial(archive.m_Archive, &entry, 0, entry.m_ResourceSize, stored.data(), &read));
    ASSERT_EQ(plain.size(), read);
    // Shows that ReadEntryPartial does not decipher. The next two lines then show that deciphering
    // with KEY gives the file's content back.
    EXPECT_NE(plain, stored);
    // Calls the cipher directly instead of DecryptBuffer, so the check does not depend on which
    // callback is installed.
    dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, stored.data(), read, (const uint8_t*)dmResource::KEY, dmResource::KEY_LENGTH);
    EXPECT_EQ(plain, stored);
}

TEST(Archive, FailingDecryptionFailsOnlyEncryptedEntries)
{
    // The callback is shared by the whole process; the last line of the test restores it for the
    // tests that follow.
    dmResource::FDecryptResource saved = dmResource::g_ResourceDecryption;
    dmResource::g_ResourceDecryption = FailingDecryption;
    // The plain pack is included to show that entries without encryption read normally while the
    // callback fails.
    for (const char* variant : {"encrypted", "compressed_encrypted", "plain"})
    {
        SCOPED_TRACE(variant);
        OpenArchive archive;
        ASSERT_NO_FATAL_FAILURE(archive.Open(variant, ROAD_FILE));
        Manifest manifest(variant);
        const bool encrypted = strcmp(variant, "plain") != 0;
        EntryData entry = Find(archive.m_Archive, manifest.Entry("/main/hello.txt"));
        // The archive has its own result codes: the callback's RESULT_UNKNOWN_ERROR comes out of
        // the read as RESULT_UNKNOWN.
        Read(archive.m_Archive, entry, encrypted ? RESULT_UNKNOWN : RESULT_OK);
    }
    dmResource::g_ResourceDecryption = saved;
}

TEST(Archive, FindEntryComparesDigestLengthBytes)
{
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open("plain", ROAD_MEMORY));
    Manifest manifest("plain");
    const dmLiveUpdateDDF::ResourceEntry* entry = manifest.Entry("/main/noise.bin");

    uint8_t digest[64];
    // Fills the tail with a non-zero value before the 32 digest bytes are copied in, so bytes 32
    // to 63 cannot match zero padding.
    memset(digest, 0x5a, sizeof(digest));
    memcpy(digest, entry->m_Hash.m_Data.m_Data, 32);
    EntryData found = {};
    EXPECT_EQ(RESULT_OK, FindEntry(archive.m_Archive, digest, 32, &found));
    EXPECT_EQ(512u, found.m_ResourceSize);
    // The slot's bytes after the digest are zero, these are not.
    EXPECT_EQ(RESULT_NOT_FOUND, FindEntry(archive.m_Archive, digest, 40, 0));
    // A length of 65 exceeds this 64-byte array, so it has to be refused by its length before the
    // digest is compared.
    EXPECT_EQ(RESULT_NOT_FOUND, FindEntry(archive.m_Archive, digest, 65, 0));
    // A digest of no bytes names no entry.
    EXPECT_EQ(RESULT_NOT_FOUND, FindEntry(archive.m_Archive, digest, 0, 0));

    // The lowest and highest possible digests and one in between, so that a lookup relying on
    // order would be tried at both ends.
    for (uint8_t fill : {0x00, 0x80, 0xff})
    {
        memset(digest, fill, 32);
        EXPECT_EQ(RESULT_NOT_FOUND, FindEntry(archive.m_Archive, digest, 32, &found)) << (int)fill;
    }
}

// Damaged indexes fail with their result, leave no container and never read
// outside the bytes.
TEST(Archive, DamagedIndexFromFile)
{
    TempDir dir;
    const std::vector<uint8_t> index = ReadBytes(PackPath("plain", ".arci"));
    const std::string data = PackPath("plain", ".arcd");
    struct Case
    {
        const char* m_Name;
        size_t      m_Size;         // bytes kept
        uint32_t    m_Field;        // header field to overwrite (0 = version)
        uint32_t    m_Value;
        Result      m_Result;
    };
    // Cases that write VERSION put the correct version back, so only the cut damages them. The
    // large numbers aim at 32-bit arithmetic: 0x7fffffff entries of 32 digest bytes exceed 32
    // bits, and 0xfffffff0 plus 16 wraps to 0.
    const Case cases[] = {
        {"version 5", index.size(), INDEX_VERSION_OFFSET, 5, RESULT_VERSION_MISMATCH},
        {"header cut", 20, INDEX_VERSION_OFFSET, VERSION, RESULT_IO_ERROR},
        {"tables cut", index.size() - 1, INDEX_VERSION_OFFSET, VERSION, RESULT_IO_ERROR},
        {"count too large", index.size(), INDEX_ENTRY_COUNT_OFFSET, 0x7fffffff, RESULT_IO_ERROR},
        {"table past the end", index.size(), INDEX_DIGEST_TABLE_OFFSET, 0xfffffff0, RESULT_IO_ERROR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<uint8_t> damaged(index.begin(), index.begin() + c.m_Size);
        // Overwrites the field only if its four bytes lie within the bytes kept.
        if (damaged.size() >= c.m_Field + 4)
            PutBE32(damaged.data() + c.m_Field, c.m_Value);
        const std::string path = dir.File("damaged.arci");
        EXPECT_TRUE(WriteBytes(path, damaged));
        // Starts as a non-null pointer that is no archive, so the null check after the call proves
        // that a failed load clears the handle.
        HArchiveIndexContainer archive = (HArchiveIndexContainer)&dir;
        std::string log = CaptureLog([&] { EXPECT_EQ(c.m_Result, LoadArchiveFromFile(path.c_str(), data.c_str(), &archive)); });
        EXPECT_EQ(nullptr, archive);
        if (c.m_Result == RESULT_VERSION_MISMATCH)
        {
            EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Archive version differs. Expected 6, but it was 5")) << log;
        }
    }

    // A missing index and a missing data file both give RESULT_IO_ERROR. In the second call the
    // index is intact, and still no container may be left behind.
    HArchiveIndexContainer archive = 0;
    EXPECT_EQ(RESULT_IO_ERROR, LoadArchiveFromFile(dir.File("missing.arci").c_str(), data.c_str(), &archive));
    EXPECT_EQ(RESULT_IO_ERROR,
              LoadArchiveFromFile(PackPath("plain", ".arci").c_str(), dir.File("missing.arcd").c_str(), &archive));
    EXPECT_EQ(nullptr, archive);
}

// The same kinds of damage as from a file, but a malformed index in memory answers
// RESULT_FORMAT_ERROR where the file road answers RESULT_IO_ERROR. A wrong version gives the same
// result on both.
TEST(Archive, DamagedIndexInMemory)
{
    const std::vector<uint8_t> index = ReadBytes(PackPath("plain", ".arci"));
    // One byte is enough for the data, because these cases are to fail on the index alone.
    uint8_t data[1] = {0};
    struct Case
    {
        const char* m_Name;
        size_t      m_Size;
        uint32_t    m_Field;
        uint32_t    m_Value;
        Result      m_Result;
    };
    const Case cases[] = {
        {"version 5", index.size(), INDEX_VERSION_OFFSET, 5, RESULT_VERSION_MISMATCH},
        {"three bytes", 3, INDEX_VERSION_OFFSET, VERSION, RESULT_FORMAT_ERROR},
        {"header cut", 40, INDEX_VERSION_OFFSET, VERSION, RESULT_FORMAT_ERROR},
        {"tables cut", index.size() - 16, INDEX_VERSION_OFFSET, VERSION, RESULT_FORMAT_ERROR},
        {"count too large", index.size(), INDEX_ENTRY_COUNT_OFFSET, 0xffffffff, RESULT_FORMAT_ERROR},
        {"entry table past the end", index.size(), INDEX_ENTRY_TABLE_OFFSET, 0xffffff00, RESULT_FORMAT_ERROR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<uint8_t> damaged(index.begin(), index.begin() + c.m_Size);
        // With three bytes kept, even the version field at offset 0 does not fit, so nothing is
        // written in that case.
        if (damaged.size() >= c.m_Field + 4)
            PutBE32(damaged.data() + c.m_Field, c.m_Value);
        // A heap copy of exactly the kept bytes, so that ASan sees overreads.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[damaged.size()]);
        memcpy(bytes.get(), damaged.data(), damaged.size());
        // Non-null on purpose, to see that a refused index sets the handle to null.
        HArchiveIndexContainer archive = (HArchiveIndexContainer)data;
        std::string log = CaptureLog([&] {
            EXPECT_EQ(c.m_Result, WrapArchiveBuffer(bytes.get(), (uint32_t)damaged.size(), true, data, 1, true, &archive));
        });
        EXPECT_EQ(nullptr, archive);
        if (c.m_Result == RESULT_VERSION_MISMATCH)
        {
            EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Archive version differs. Expected 6, but it was 5")) << log;
        }
    }
}

// A compressed entry declaring more bytes than its compressed bytes can
// inflate to is refused when looked up, before a reader allocates them.
TEST(Archive, CompressedSizeOutOfReachIsRefused)
{
    // Opened from memory, because the test edits the index bytes and wraps them again.
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open("compressed", ROAD_MEMORY));
    Manifest manifest("compressed");
    const dmLiveUpdateDDF::ResourceEntry* entry = manifest.Entry("/main/hello.txt");
    const EntryData valid = Find(archive.m_Archive, entry);
    ASSERT_TRUE(valid.m_Flags & ENTRY_FLAG_COMPRESSED);
    // Wrapping again does not resize the vector, so this pointer and those derived from it stay
    // valid through the loop below.
    const uint8_t* index = archive.m_Index.data();
    const uint32_t count = ReadBE32(index + INDEX_ENTRY_COUNT_OFFSET);
    const uint8_t* digests = index + ReadBE32(index + INDEX_DIGEST_TABLE_OFFSET);
    uint32_t slot = 0;
    // Finds the entry's position by comparing digests one by one. The digest table and the entry
    // table run in parallel, so the same slot number selects the record.
    while (slot < count && memcmp(digests + slot * DIGEST_SLOT_SIZE, entry->m_Hash.m_Data.m_Data, 32) != 0)
        ++slot;
    ASSERT_LT(slot, count);
    // The table's start comes from the header in big-endian order; the record lies slot *
    // ENTRY_RECORD_SIZE bytes further on.
    uint8_t* record = archive.m_Index.data() + ReadBE32(index + INDEX_ENTRY_TABLE_OFFSET) + slot * ENTRY_RECORD_SIZE;

    // The limit is 255 bytes for each compressed byte plus 16. For 100 compressed bytes, 25516
    // would pass and 25517 be refused. The first two cases sit on either side of that edge, and
    // the third is far beyond it.
    const struct
    {
        uint32_t m_Size;
        Result   m_Result;
    } cases[] = {{valid.m_ResourceCompressedSize * 255 + 16, RESULT_OK},
                 {valid.m_ResourceCompressedSize * 255 + 17, RESULT_FORMAT_ERROR},
                 {0xC0000000u, RESULT_FORMAT_ERROR}};
    for (const auto& c : cases)
    {
        // Bytes 8 to 11 of the record hold the uncompressed size; the accepted case confirms this
        // through found.m_ResourceSize.
        PutBE32(record + 8, c.m_Size);
        ASSERT_NO_FATAL_FAILURE(archive.Wrap());
        EntryData found = {};
        std::string log = CaptureLog([&] { EXPECT_EQ(c.m_Result, FindEntry(archive.m_Archive, entry->m_Hash.m_Data.m_Data, 32, &found)); });
        if (c.m_Result != RESULT_OK)
            EXPECT_NE(std::string::npos, log.find("compressed bytes, more than they can hold.")) << log;
        else
            EXPECT_EQ(c.m_Size, found.m_ResourceSize);
    }
}

class ArchiveDamagedEntry : public ::testing::TestWithParam<Road>
{
};

// Entries whose stored bytes lie outside the data fail with an I/O error.
TEST_P(ArchiveDamagedEntry, OutsideTheData)
{
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open("compressed", GetParam()));
    Manifest manifest("compressed");
    const EntryData valid = Find(archive.m_Archive, manifest.Entry("/main/hello.txt"));
    ASSERT_TRUE(valid.m_Flags & ENTRY_FLAG_COMPRESSED);
    // The damaged entries are placed relative to the real length of the data file, so the cases
    // hold if the packed content changes.
    const uint64_t data_size = ReadBytes(PackPath("compressed", ".arcd")).size();

    EntryData whole[4] = {valid, valid, valid, valid};
    // Starts exactly at the end, where no byte is left.
    whole[0].m_ResourceDataOffset = data_size;
    // Longer than the whole data file, so it runs past the end from whatever offset it starts.
    whole[1].m_ResourceCompressedSize = (uint32_t)data_size + 1;
    whole[2].m_ResourceDataOffset = 0x0fffffffffffffffULL;
    // Without flags the entry counts as plain, so m_ResourceSize is the stored length. Starting at
    // 1 with the full data size, it ends just one byte too far.
    whole[3].m_Flags = 0;
    whole[3].m_ResourceSize = (uint32_t)data_size;
    whole[3].m_ResourceDataOffset = 1;
    for (const EntryData& entry : whole)
        Read(archive.m_Archive, entry, RESULT_IO_ERROR);

    EntryData partial[3] = {valid, valid, valid};
    partial[0].m_ResourceDataOffset = data_size;
    partial[1].m_ResourceDataOffset = 0x0fffffffffffffffULL;
    // Eight bytes remain but sixteen are requested. Unlike a request past the end of an entry,
    // which is cut short, running out of data is an error.
    partial[2].m_ResourceDataOffset = data_size - 8;
    for (const EntryData& entry : partial)
    {
        uint8_t buffer[16];
        // Starts at 99 so that the check for 0 shows the count being reset on failure.
        uint32_t read = 99;
        EXPECT_EQ(RESULT_IO_ERROR, ReadEntryPartial(archive.m_Archive, &entry, 0, sizeof(buffer), buffer, &read))
            << entry.m_ResourceDataOffset;
        EXPECT_EQ(0u, read);
    }
}

// Stored bytes that do not decompress to the entry's size fail the entry.
TEST_P(ArchiveDamagedEntry, BadCompressedBytes)
{
    // This variant is compressed and encrypted, so the bytes must be deciphered before they can be
    // decompressed.
    OpenArchive archive;
    ASSERT_NO_FATAL_FAILURE(archive.Open("compressed_encrypted", GetParam()));
    Manifest manifest("compressed_encrypted");
    EntryData entry = Find(archive.m_Archive, manifest.Entry("/main/hello.txt"));

    EntryData cut = entry;
    cut.m_ResourceCompressedSize = 10;
    EntryData longer = entry;
    // One byte more than the block holds: decompression itself succeeds with 3900 bytes, but the
    // entry claims 3901, and the mismatch must fail the read.
    longer.m_ResourceSize += 1;
    // The cut block does not decode; the whole one decodes to one byte less.
    const std::pair<EntryData, const char*> cases[] = {{cut, "result=2"}, {longer, "result=0"}};
    for (const auto& c : cases)
    {
        const EntryData& damaged = c.first;
        std::string log = CaptureLog([&] { Read(archive.m_Archive, damaged, RESULT_DECOMPRESSION_ERROR); });
        char expected[128];
        // For the cut block the expected text stops after "actual size=", leaving the number
        // unchecked; for the longer entry it must be 3900.
        snprintf(expected, sizeof(expected), "ERROR:RESOURCE: LZ4 decompression failed: %s, expected size=%u, actual size=%s",
                 c.second, damaged.m_ResourceSize, damaged.m_ResourceSize == entry.m_ResourceSize ? "" : "3900");
        EXPECT_NE(std::string::npos, log.find(expected)) << log;
        EXPECT_EQ(std::string::npos, log.find("Resource too large"));
    }

    // Above what the decompressor accepts it stops before writing anything,
    // so a small buffer suffices here.
    EntryData huge = entry;
    // The limit is 2147483648, so this is the smallest size that is refused.
    huge.m_ResourceSize = dmLZ4::MAX_OUTPUT_SIZE + 1;
    uint8_t buffer[16];
    std::string log = CaptureLog([&] { EXPECT_EQ(RESULT_DECOMPRESSION_ERROR, ReadEntry(archive.m_Archive, &huge, buffer)); });
    EXPECT_NE(std::string::npos, log.find("LZ4 decompression failed: result=4, expected size=2147483649, actual size=-1")) << log;
    EXPECT_NE(std::string::npos,
              log.find("ERROR:RESOURCE: Resource too large for LZ4 decompression: 2147483649 bytes exceeds maximum limit"))
        << log;

    // The intact entry still reads.
    EXPECT_EQ(ReadBytes(ContentPath("/main/hello.txt")), Read(archive.m_Archive, entry));
}

INSTANTIATE_TEST_SUITE_P(Roads, ArchiveDamagedEntry, ::testing::Values(ROAD_FILE, ROAD_MAPPED, ROAD_MEMORY));

TEST(ArchiveMount, MapsBothFiles)
{
    const std::string index = PackPath("plain", ".arci");
    const std::string data = PackPath("plain", ".arcd");
    HArchiveIndexContainer archive = 0;
    dmResource::ArchiveMapping* mapping = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::MountArchiveInternal(index.c_str(), data.c_str(), &archive, &mapping));
    ASSERT_NE(nullptr, mapping);
    EXPECT_EQ(ReadBytes(index).size(), mapping->m_IndexMapSize);
    EXPECT_EQ(ReadBytes(data).size(), mapping->m_DataMapSize);
    // The container points straight into the mapping instead of holding a copy of the index, so
    // the mapping must last as long as the archive.
    EXPECT_EQ(mapping->m_IndexMap, (const void*)archive->m_ArchiveIndex);
    EXPECT_TRUE(archive->m_IsMemMapped);
    EXPECT_TRUE(archive->m_ArchiveFileIndex->m_IsMemMapped);
    dmResource::UnmountArchiveInternal(archive, mapping);
    // Unmounting also clears the caller's handle.
    EXPECT_EQ(nullptr, archive);
}

// An empty data file cannot be mapped: the archive mounts by file reads.
TEST(ArchiveMount, UnmappableDataFallsBackToFileReads)
{
    const std::string index = PackPath("excluded", ".arci");
    const std::string data = PackPath("excluded", ".arcd");
    // Makes sure the pack exists, so that an empty result below means an empty file and not a
    // missing one.
    ASSERT_EQ(0, access(data.c_str(), R_OK)) << data;
    ASSERT_EQ(0u, ReadBytes(data).size());
    HArchiveIndexContainer archive = 0;
    // Set to a non-null address that is no mapping, so the null check shows that the fallback
    // writes this output too.
    dmResource::ArchiveMapping* mapping = (dmResource::ArchiveMapping*)&archive;
    std::string log = CaptureLog([&] {
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::MountArchiveInternal(index.c_str(), data.c_str(), &archive, &mapping));
    });
    EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Failed to memory map file " + data + ": errno: ")) << log;
    ASSERT_NE(nullptr, archive);
    EXPECT_EQ(nullptr, mapping);
    EXPECT_FALSE(archive->m_ArchiveFileIndex->m_IsMemMapped);
    EXPECT_EQ(0u, GetEntryCount(archive));
    // The archive was opened by file reads, so it is unmounted with a null mapping.
    dmResource::UnmountArchiveInternal(archive, mapping);
}

TEST(ArchiveMount, Failures)
{
    TempDir dir;
    const std::string index = PackPath("plain", ".arci");
    const std::string data = PackPath("plain", ".arcd");
    std::vector<uint8_t> old_version = ReadBytes(index);
    // The version is the first field of the header, so it is written at offset 0.
    PutBE32(old_version.data(), 5);
    EXPECT_TRUE(WriteBytes(dir.File("old.arci"), old_version));
    // An empty file cannot be mapped, which forces the mount onto file reads.
    EXPECT_TRUE(WriteBytes(dir.File("empty.arcd"), {}));

    struct Case
    {
        std::string        m_Index;
        std::string        m_Data;
        dmResource::Result m_Result;
        const char*        m_Log;
    };
    // A missing index or data file is reported as not found and does not lead to the fallback,
    // while an old version is refused on both roads.
    const Case cases[] = {
        {dir.File("missing.arci"), data, dmResource::RESULT_RESOURCE_NOT_FOUND, "Error when mapping index file, result: -3"},
        {dir.File("old.arci"), data, dmResource::RESULT_VERSION_MISMATCH, "Archive version differs. Expected 6, but it was 5"},
        // Mapped data, then the file road, both refuse the version.
        {dir.File("old.arci"), dir.File("empty.arcd"), dmResource::RESULT_VERSION_MISMATCH, "Archive version differs"},
        {index, dir.File("missing.arcd"), dmResource::RESULT_RESOURCE_NOT_FOUND, "Error when mapping data file '"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Index + " " + c.m_Data);
        HArchiveIndexContainer archive = 0;
        dmResource::ArchiveMapping* mapping = 0;
        std::string log = CaptureLog([&] {
            EXPECT_EQ(c.m_Result, dmResource::MountArchiveInternal(c.m_Index.c_str(), c.m_Data.c_str(), &archive, &mapping));
        });
        // A failed mount leaves neither an archive nor a mapping, so there is nothing to unmount
        // in this loop.
        EXPECT_EQ(nullptr, archive);
        EXPECT_EQ(nullptr, mapping);
        EXPECT_NE(std::string::npos, log.find(c.m_Log)) << log;
    }
    // Repeats the missing data file case to check the whole message. It contains the temporary
    // path, which is known only at run time and so does not fit the table's fixed texts.
    HArchiveIndexContainer archive = 0;
    dmResource::ArchiveMapping* mapping = 0;
    std::string log = CaptureLog([&] {
        dmResource::MountArchiveInternal(index.c_str(), dir.File("missing.arcd").c_str(), &archive, &mapping);
    });
    EXPECT_NE(std::string::npos, log.find("Error when mapping data file '" + dir.File("missing.arcd") + "', result = -3"))
        << log;

    // A cut data file still mounts by file reads; its entries fail to read.
    CaptureLog([&] {
        // A failing ASSERT here leaves only the lambda; the null check after it is what stops the
        // test.
        ASSERT_EQ(dmResource::RESULT_OK,
                  dmResource::MountArchiveInternal(index.c_str(), dir.File("empty.arcd").c_str(), &archive, &mapping));
    });
    ASSERT_NE(nullptr, archive);
    Manifest manifest("plain");
    // The index is intact, so the lookup succeeds, and only reading the bytes from the empty data
    // file fails.
    Read(archive, Find(archive, manifest.Entry("/main/hello.txt")), RESULT_IO_ERROR);
    dmResource::UnmountArchiveInternal(archive, mapping);
}

TEST(ArchiveMount, MapFile)
{
    TempDir dir;
    void* map = 0;
    uint64_t size = 0;
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::MapFile(dir.File("missing").c_str(), &map, &size));
    EXPECT_TRUE(WriteBytes(dir.File("three"), {1, 2, 3}));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::MapFile(dir.File("three").c_str(), &map, &size));
    // Must hold before the third byte of the mapping is read.
    ASSERT_EQ(3u, size);
    EXPECT_EQ(3, ((const uint8_t*)map)[2]);
    dmResource::UnmapFile(map, size);
    EXPECT_TRUE(WriteBytes(dir.File("empty"), {}));
    // map still has the address of the mapping just released, so the null check after this shows
    // that a failed MapFile clears its output.
    CaptureLog([&] { EXPECT_EQ(dmResource::RESULT_IO_ERROR, dmResource::MapFile(dir.File("empty").c_str(), &map, &size)); });
    EXPECT_EQ(nullptr, map);
}

TEST(Archive, ResultNames)
{
    EXPECT_STREQ("RESULT_NOT_FOUND", ResultToString(RESULT_NOT_FOUND));
    EXPECT_STREQ("RESULT_DECOMPRESSION_ERROR", ResultToString(RESULT_DECOMPRESSION_ERROR));
    // A value without a name gets a fixed text instead of a null pointer.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)7));
}
