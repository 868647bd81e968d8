/*
 * Loads packed manifests, queries them, and checks that damaged ones are refused with the right
 * result and log text. A manifest is two nested messages: an outer ManifestFile whose data field
 * holds an encoded ManifestData. The damage tests decode both layers with EditableManifest, change
 * a field, encode them again and pass the bytes to Load, which returns the result and the captured
 * log. The remaining tests cover loading from paths and the helpers for hex text, digest lengths
 * and result names.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "resource/resource_manifest.h"
#include "resource/resource_util.h"

#include "resource_test_util.h"

using dmLiveUpdateDDF::ManifestData;
using dmLiveUpdateDDF::ManifestFile;

namespace
{
    // A loaded copy of a packed manifest whose records a test may edit and
    // encode again.
    struct EditableManifest
    {
        std::vector<uint8_t> m_Bytes;
        ManifestFile*        m_File = 0;
        ManifestData*        m_Data = 0;

        // The outer message has to be decoded first, because the inner one is read from its data
        // field.
        explicit EditableManifest(const char* variant)
        {
            m_Bytes = ReadBytes(PackPath(variant, ".dmanifest"));
            EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(m_Bytes.data(), (uint32_t)m_Bytes.size(), &m_File));
            EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(m_File->m_Data.m_Data, m_File->m_Data.m_Count, &m_Data));
        }
        ~EditableManifest()
        {
            dmDDF::FreeMessage(m_Data);
            dmDDF::FreeMessage(m_File);
        }

        // Packs the inner message first, then a copy of the outer one that points at the new
        // bytes. The copy is shallow and m_File stays unchanged, so the destructor still frees
        // what was loaded; data must outlive the second save.
        std::vector<uint8_t> Encode()
        {
            dmArray<uint8_t> data;
            EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(m_Data, ManifestData::m_DDFDescriptor, data));
            ManifestFile file = *m_File;
            file.m_Data.m_Data = data.Begin();
            file.m_Data.m_Count = data.Size();
            dmArray<uint8_t> bytes;
            EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&file, ManifestFile::m_DDFDescriptor, bytes));
            return std::vector<uint8_t>(bytes.Begin(), bytes.End());
        }
    };

    dmResource::Result Load(const std::vector<uint8_t>& bytes, std::string* log)
    {
        // Starts as a non-null pointer to something else, so the null check after a failure proves
        // that the loader cleared it. It must never be dereferenced in this state.
        dmResource::Manifest* manifest = (dmResource::Manifest*)&bytes;
        dmResource::Result r = dmResource::RESULT_OK;
        *log = CaptureLog([&] { r = dmResource::LoadManifestFromBuffer(bytes.data(), (uint32_t)bytes.size(), &manifest); });
        if (r != dmResource::RESULT_OK)
        {
            EXPECT_EQ(nullptr, manifest);
        }
        // Runs after failures too, when the pointer is null.
        dmResource::DeleteManifest(manifest);
        return r;
    }
}

TEST(Manifest, Queries)
{
    dmResource::Manifest* manifest = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::LoadManifest(PackPath("plain", ".dmanifest").c_str(), &manifest));
    // Loading a manifest alone does not open the archive that belongs to it.
    EXPECT_EQ(nullptr, manifest->m_ArchiveIndex);
    EXPECT_EQ(dmResource::MANIFEST_VERSION, manifest->m_DDF->m_Version);
    EXPECT_EQ(32u, dmResource::GetEntryHashLength(manifest));
    EXPECT_FALSE(dmResource::HasManifestExcludedEntries(manifest));

    // Sorted by url hash, so that every entry is found by binary search.
    const dmLiveUpdateDDF::ResourceEntry* entries = manifest->m_DDFData->m_Resources.m_Data;
    const uint32_t count = manifest->m_DDFData->m_Resources.m_ArrayCount;
    ASSERT_EQ(5u, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(dmHashString64(entries[i].m_Url), entries[i].m_UrlHash);
        if (i > 0)
        {
            // Strictly less, which rules out two entries with the same hash as well as a wrong
            // order.
            EXPECT_LT(entries[i - 1].m_UrlHash, entries[i].m_UrlHash);
        }
        // Compares addresses: the result points into the manifest's own array, so it is valid only
        // until DeleteManifest.
        EXPECT_EQ(&entries[i], dmResource::FindEntry(manifest, entries[i].m_UrlHash));
    }
    EXPECT_EQ(nullptr, dmResource::FindEntry(manifest, dmHashString64("/main/missing.txt")));
    // The smallest and largest possible hashes push the search to either end of the array, where a
    // wrong bound would step outside it.
    EXPECT_EQ(nullptr, dmResource::FindEntry(manifest, 0));
    EXPECT_EQ(nullptr, dmResource::FindEntry(manifest, ~0ULL));

    // The compiled message names two packed resources (one twice) and one
    // that is not in the pack.
    dmArray<HashValue64> dependencies;
    // Room for one element, already taken by 42, so the call has to grow the array and append to
    // it without touching what is there.
    dependencies.SetCapacity(1);
    dependencies.Push(42);
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetDependencies(manifest, dmHashString64("/main/reload.reloadc"), dependencies));
    // 42 plus the two packed resources: the repeated name is added once and the one outside the
    // pack is left out.
    ASSERT_EQ(3u, dependencies.Size());
    EXPECT_EQ(42u, dependencies[0]);
    EXPECT_EQ(dmHashString64("/main/hello.txt"), dependencies[1]);
    EXPECT_EQ(dmHashString64("/main/noise.bin"), dependencies[2]);
    // A resource without dependencies is a success that adds nothing, unlike an unknown one, which
    // is an error and also leaves the array alone.
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetDependencies(manifest, dmHashString64("/main/hello.txt"), dependencies));
    EXPECT_EQ(3u, dependencies.Size());
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND,
              dmResource::GetDependencies(manifest, dmHashString64("/main/missing.txt"), dependencies));
    EXPECT_EQ(3u, dependencies.Size());
    dmResource::DeleteManifest(manifest);
    // Deleting a null manifest is allowed, which Load relies on.
    dmResource::DeleteManifest(0);
}

TEST(Manifest, ExcludedResourcesAndOtherDigests)
{
    dmURI::Parts uri;
    dmURI::Parse(("archive:" + PackPath("excluded", "")).c_str(), &uri);
    // "archive:/path" leaves the path in the path part.
    dmResource::Manifest* manifest = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::LoadManifest(&uri, &manifest)) << uri.m_Location << uri.m_Path;
    EXPECT_TRUE(dmResource::HasManifestExcludedEntries(manifest));
    // This pack uses 20-byte digests where "plain" uses 32, so the length must come from the
    // manifest itself.
    EXPECT_EQ(20u, dmResource::GetEntryHashLength(manifest));
    // Excluded resources keep their entries, so the count is the same as in "plain".
    EXPECT_EQ(5u, manifest->m_DDFData->m_Resources.m_ArrayCount);
    EXPECT_EQ(20u, manifest->m_DDFData->m_Resources.m_Data[0].m_Hash.m_Data.m_Count);
    dmResource::DeleteManifest(manifest);
}

TEST(Manifest, DamagedManifests)
{
    std::string log;
    const std::vector<uint8_t> bytes = ReadBytes(PackPath("plain", ".dmanifest"));
    // The undamaged bytes must load, otherwise the failures below would prove nothing about the
    // damage.
    ASSERT_EQ(dmResource::RESULT_OK, Load(bytes, &log));

    {
        EditableManifest m("plain");
        m.m_File->m_Version = 4;
        EXPECT_EQ(dmResource::RESULT_VERSION_MISMATCH, Load(m.Encode(), &log));
        EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Manifest file version mismatch (expected '5', actual '4')")) << log;
    }
    // No bytes, one byte, half, and all but the last byte. An empty buffer has to be an error, not
    // a manifest without entries.
    for (size_t cut : {(size_t)0, (size_t)1, bytes.size() / 2, bytes.size() - 1})
    {
        std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + cut);
        EXPECT_EQ(dmResource::RESULT_DDF_ERROR, Load(damaged, &log)) << cut;
        EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Failed to parse Manifest (")) << log;
    }
    // Data fields that hold no manifest data: garbage, or nothing at all.
    uint8_t garbage[] = {0xff, 0xff, 0xff};
    for (uint32_t size : {(uint32_t)sizeof(garbage), 0u})
    {
        EditableManifest m("plain");
        // The copy lets the data field point at a local array while m keeps, and later frees, its
        // own bytes.
        ManifestFile file = *m.m_File;
        file.m_Data.m_Data = garbage;
        file.m_Data.m_Count = size;
        dmArray<uint8_t> encoded;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&file, ManifestFile::m_DDFDescriptor, encoded));
        EXPECT_EQ(dmResource::RESULT_DDF_ERROR, Load(std::vector<uint8_t>(encoded.Begin(), encoded.End()), &log));
        EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Failed to parse Manifest data (")) << log;
    }
    {
        // A digest shorter than its algorithm's length.
        EditableManifest m("plain");
        // Lowering the count is enough: the encoder then writes 31 of the 32 bytes, and the
        // allocation stays as it was.
        m.m_Data->m_Resources.m_Data[2].m_Hash.m_Data.m_Count = 31;
        EXPECT_EQ(dmResource::RESULT_INVALID_DATA, Load(m.Encode(), &log));
        EXPECT_NE(std::string::npos, log.find("has a digest of 31 bytes, expected 32")) << log;
    }
    // No algorithm (digests of no bytes), or one past the known ones.
    for (int32_t unknown : {0, 9})
    {
        EditableManifest m("plain");
        // Copies the raw number in, since neither value is an algorithm the loader accepts. A
        // length of 0 would make any two digests compare as equal, so such a manifest must not
        // load.
        memcpy(&m.m_Data->m_Header.m_ResourceHashAlgorithm, &unknown, sizeof(unknown));
        EXPECT_EQ(dmResource::RESULT_INVALID_DATA, Load(m.Encode(), &log)) << unknown;
        EXPECT_NE(std::string::npos, log.find("Manifest has an unknown resource hash algorithm (" + std::to_string(unknown) + ")"))
            << log;
    }
    {
        // Longer digests are fine: only the algorithm's length is compared.
        EditableManifest m("plain");
        // SHA-1 needs 20 bytes and the entries hold 32, so the length check refuses digests that
        // are too short but not longer ones.
        m.m_Data->m_Header.m_ResourceHashAlgorithm = dmLiveUpdateDDF::HASH_SHA1;
        EXPECT_EQ(dmResource::RESULT_OK, Load(m.Encode(), &log));
    }
}

TEST(Manifest, LoadFromPathFailures)
{
    TempDir dir;
    // Non-null at first for the same reason as in Load: a failed load has to set it to null.
    dmResource::Manifest* manifest = (dmResource::Manifest*)&dir;
    std::string log = CaptureLog([&] {
        EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::LoadManifest(dir.File("missing.dmanifest").c_str(), &manifest));
    });
    EXPECT_EQ(nullptr, manifest);
    EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: Could not resolve a mount path '" + dir.File("missing.dmanifest") + "'"))
        << log;

    // A folder resolves but is no file.
    log = CaptureLog([&] { EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::LoadManifest(dir.File("").c_str(), &manifest)); });
    EXPECT_NE(std::string::npos, log.find("ERROR:RESOURCE: LoadManifest: No such file " + dir.File("") + " (-2)")) << log;

    // The file exists and can be read, so this failure comes from parsing and not from finding the
    // file.
    EXPECT_TRUE(WriteBytes(dir.File("junk.dmanifest"), {0xff, 0xff}));
    log = CaptureLog([&] { EXPECT_EQ(dmResource::RESULT_DDF_ERROR, dmResource::LoadManifest(dir.File("junk.dmanifest").c_str(), &manifest)); });
    EXPECT_NE(std::string::npos, log.find("Failed to parse Manifest (")) << log;
    EXPECT_EQ(nullptr, manifest);
}

TEST(ManifestUtil, BytesToHexString)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    struct Case
    {
        uint32_t    m_Size;
        const char* m_Text;
    };
    // The size includes the terminating zero. Three bytes need 6 digits, so 7 is an exact fit; 6
    // leaves room for 5 digits and cuts the last byte in half ("00ab1"); 1 holds just the
    // terminator.
    const Case cases[] = {{7, "00ab10"}, {10, "00ab10"}, {6, "00ab1"}, {4, "00a"}, {2, "0"}, {1, ""}};
    for (const Case& c : cases)
    {
        char out[16];
        // The filler makes a write beyond the given size visible at out[m_Size]. The largest size
        // is 10, so that index stays inside the 16 bytes.
        memset(out, 'x', sizeof(out));
        dmResource::BytesToHexString(bytes, sizeof(bytes), out, c.m_Size);
        EXPECT_STREQ(c.m_Text, out) << c.m_Size;
        EXPECT_EQ('x', out[c.m_Size]) << "wrote past the size " << c.m_Size;
    }
    char untouched = 'x';
    // With a size of 0 there is no room even for the terminator, so nothing may be written.
    dmResource::BytesToHexString(bytes, sizeof(bytes), &untouched, 0);
    EXPECT_EQ('x', untouched);
    // A null output buffer must be tolerated even with a non-zero size.
    dmResource::BytesToHexString(bytes, sizeof(bytes), 0, 8);
}

TEST(ManifestUtil, HashLength)
{
    using namespace dmLiveUpdateDDF;
    EXPECT_EQ(0u, dmResource::HashLength(HASH_UNKNOWN));
    EXPECT_EQ(16u, dmResource::HashLength(HASH_MD5));
    EXPECT_EQ(20u, dmResource::HashLength(HASH_SHA1));
    EXPECT_EQ(32u, dmResource::HashLength(HASH_SHA256));
    EXPECT_EQ(64u, dmResource::HashLength(HASH_SHA512));
    // A value outside the named algorithms gives 0, just like HASH_UNKNOWN, so a caller can test
    // for 0 to detect both.
    EXPECT_EQ(0u, dmResource::HashLength((HashAlgorithm)5));
}

TEST(ManifestUtil, ResultNames)
{
    EXPECT_STREQ("VERSION_MISMATCH", dmResource::ResultToString(dmResource::RESULT_VERSION_MISMATCH));
    // A valid result code without a name of its own gives the same text as a number that is no
    // result at all, so this text does not prove that the code is unknown.
    EXPECT_STREQ("RESULT_UNDEFINED", dmResource::ResultToString(dmResource::RESULT_INVALID_FILE_EXTENSION));
    EXPECT_STREQ("RESULT_UNDEFINED", dmResource::ResultToString((dmResource::Result)-23));
}
