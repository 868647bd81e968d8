/*
 * Tests that a resource factory hands back the right bytes from packed game archives, from an
 * archive held in memory and from live-update zips mounted over a base. Pack names a prepared
 * archive, NewFactory opens it with text types registered, and Load fetches one resource as a
 * string to compare with the source file read by Content. For live updates, LiveUpdateZip builds a
 * zip on disk, MountZip puts it among the factory's mounts, and lookups then go by mount priority.
 * The zip has to exist before it is mounted, and a resource is released before its factory is
 * deleted. Failure cases also compare the captured log text.
 */
#include <arpa/inet.h>
#include <string.h>

#include <lz4.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "dlib/crypt.h"
#include "dlib/hash.h"
#include "resource/liveupdate_ddf.h"
#include "resource/resource.h"
#include "resource/resource_archive.h"
#include "resource/resource_manifest.h"
#include "resource/resource_mounts.h"
#include "resource/resource_provider.h"
#include "resource/resource_util.h"
#include "factory_test_util.h"

// The result has no extension: an "archive:" URI takes it as it stands, while callers append
// ".arci", ".arcd" or ".dmanifest" to reach one of the files, as in "<packs>/plain/game.arci".
static std::string Pack(const std::string& variant)
{
    return std::string(VK_RESOURCE_PACKS) + "/" + variant + "/game";
}

// The url must begin with a slash, since it is joined straight onto "/content". VK_TEST_DATA has
// to be set in the environment, because a std::string cannot be built from a null pointer.
static std::string Content(const char* url)
{
    return ReadFile(std::string(getenv("VK_TEST_DATA")) + "/content" + url);
}

// Falls back to default parameters when none are passed. A failure is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, so callers check for null themselves
// before going on. The caller must call DeleteFactory on the result.
static HResourceFactory NewFactory(const std::string& uri, dmResource::NewFactoryParams* params = 0x0)
{
    dmResource::NewFactoryParams defaults;
    dmResource::SetDefaultNewFactoryParams(&defaults);
    HResourceFactory factory = dmResource::NewFactory(params ? params : &defaults, uri.c_str());
    EXPECT_NE((HResourceFactory)0x0, factory) << uri;
    if (factory)
    {
        // Both extensions go through the same text callbacks, so TextOf in Load can read either
        // kind of resource.
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "txt", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "bin", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    }
    return factory;
}

// Failure yields an empty string, which looks the same as an empty resource. A test that needs to
// tell them apart passes result, which is written on success and on failure alike.
static std::string Load(HResourceFactory factory, const char* path, dmResource::Result* result = 0x0)
{
    void* resource = 0x0;
    dmResource::Result r = dmResource::Get(factory, path, &resource);
    if (result)
        *result = r;
    if (r != dmResource::RESULT_OK)
        return "";
    // The text is copied out before Release, because the resource may be destroyed once its last
    // reference goes.
    std::string text = TextOf(resource);
    dmResource::Release(factory, resource);
    return text;
}

// Four variants, each opened by two URI forms, make eight factories, and all must give the same
// contents. Compression and encryption must therefore be invisible to whoever loads a resource.
TEST(ArchiveProvider, EveryVariant)
{
    const char* variants[] = { "plain", "compressed", "encrypted", "compressed_encrypted" };
    for (const char* variant : variants)
    {
        for (const std::string& uri : { "archive:" + Pack(variant), "dmanif:" + Pack(variant) + ".dmanifest" })
        {
            HResourceFactory factory = NewFactory(uri);
            ASSERT_NE((HResourceFactory)0x0, factory);
            EXPECT_NE((dmResourceProvider::HArchive)0x0, dmResource::GetBaseArchive(factory));
            EXPECT_EQ(Content("/main/hello.txt"), Load(factory, "/main/hello.txt")) << uri;
            EXPECT_EQ(Content("/main/noise.bin"), Load(factory, "/main/noise.bin")) << uri;
            EXPECT_EQ("", Load(factory, "/main/empty.txt"));
            dmResource::Result r;
            Load(factory, "/main/none.txt", &r);
            EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, r);

            // This manifest is borrowed from the base archive, so it is not deleted here and must
            // be used before DeleteFactory. The one from LoadManifest in the test of a damaged
            // index is owned by that test and is deleted there.
            dmResource::Manifest* manifest = 0x0;
            ASSERT_EQ(dmResourceProvider::RESULT_OK, dmResourceProvider::GetManifest(dmResource::GetBaseArchive(factory), &manifest));
            EXPECT_NE((dmLiveUpdateDDF::ResourceEntry*)0x0, dmResource::FindEntry(manifest, dmHashString64("/main/hello.txt")));
            dmResource::DeleteFactory(factory);
        }
    }
}

// Reads 7 bytes from offset 3, that is bytes 3 to 9. file_size must report the whole resource,
// while buffer_size reports only what was read. The size check beforehand makes sure the range
// lies inside the file, so the read is not cut short.
TEST(ArchiveProvider, PartialReadsOfPlainEntries)
{
    HResourceFactory factory = NewFactory("archive:" + Pack("plain"));
    ASSERT_NE((HResourceFactory)0x0, factory);
    std::string noise = Content("/main/noise.bin");
    ASSERT_GT(noise.size(), 10u);
    dmArray<char> buffer;
    uint32_t file_size = 0, buffer_size = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::LoadResourceToBufferWithOffset(factory, "/main/noise.bin", 0x0, 3, 7,
                                                                                &file_size, &buffer_size, buffer));
    EXPECT_EQ(noise.size(), file_size);
    EXPECT_EQ(noise.substr(3, 7), std::string(buffer.Begin(), buffer_size));
    dmResource::DeleteFactory(factory);
}

// An excluded entry must not stop the game from mounting; only the lookup of that resource fails.
// A base archive that does not exist is the opposite case: no factory is made at all.
TEST(ArchiveProvider, ExcludedEntriesAreNotFound)
{
    HResourceFactory factory = NewFactory("archive:" + Pack("excluded"));
    ASSERT_NE((HResourceFactory)0x0, factory);
    dmResource::Result r;
    Load(factory, "/main/hello.txt", &r);
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, r);
    dmResource::DeleteFactory(factory);

    CapturedLog log;
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    // Calls dmResource::NewFactory directly, since the local helper would record the expected null
    // as a failure.
    EXPECT_EQ((HResourceFactory)0x0, dmResource::NewFactory(&params, "archive:/tmp/no/such/game"));
    EXPECT_TRUE(log.Contains("Failed to mount base archive")) << log.Text();
}

// An entry whose bytes would lie past the data refuses the whole game at
// mount, naming the data file, so its size is never what a reader allocates.
TEST(ArchiveProvider, EntryOutsideTheDataRefusesTheMount)
{
    dmResource::Manifest* manifest = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::LoadManifest((Pack("plain") + ".dmanifest").c_str(), &manifest));
    const dmLiveUpdateDDF::ResourceEntry* entry = dmResource::FindEntry(manifest, dmHashString64("/main/hello.txt"));
    ASSERT_NE((const dmLiveUpdateDDF::ResourceEntry*)0x0, entry);
    // The index is changed only in this in-memory copy, which is later written to a temporary
    // folder, so the shared pack stays intact for the other tests.
    std::string index = ReadFile(Pack("plain") + ".arci");
    const uint8_t* bytes = (const uint8_t*)index.data();
    // The index holds its numbers in big-endian order. memcpy lifts out the four bytes without
    // needing the address to be aligned, and ntohl turns them into host order.
    auto be32 = [&](uint32_t at) { uint32_t v; memcpy(&v, bytes + at, 4); return ntohl(v); };
    const uint32_t count = be32(dmResourceArchive::INDEX_ENTRY_COUNT_OFFSET);
    const uint8_t* digests = bytes + be32(dmResourceArchive::INDEX_DIGEST_TABLE_OFFSET);
    // Finds the entry's digest by a linear walk of the digest table. The slot number matters
    // because the entry table runs parallel to it: the digest in slot 2 belongs to the entry
    // record at table offset + 2 * ENTRY_RECORD_SIZE.
    uint32_t slot = 0;
    while (slot < count && memcmp(digests + slot * dmResourceArchive::DIGEST_SLOT_SIZE, entry->m_Hash.m_Data.m_Data, 32) != 0)
        ++slot;
    ASSERT_LT(slot, count);
    const uint32_t record = be32(dmResourceArchive::INDEX_ENTRY_TABLE_OFFSET) + slot * dmResourceArchive::ENTRY_RECORD_SIZE;
    // 0xC0000000 is 3,221,225,472, far more than the data file holds. It is put in big-endian
    // order to match the rest of the index.
    const uint32_t huge = htonl(0xC0000000u);
    memcpy(&index[record + 8], &huge, 4);
    // entry points into the manifest, so the manifest can go only now that the digest comparison
    // is done.
    dmResource::DeleteManifest(manifest);

    // The three files share the base name "game", because the URI names only that stem. Data and
    // manifest are unchanged copies, so the altered index record is the sole difference from a
    // pack that mounts.
    TempDir game;
    game.Write("game.arci", index);
    game.Write("game.arcd", ReadFile(Pack("plain") + ".arcd"));
    game.Write("game.dmanifest", ReadFile(Pack("plain") + ".dmanifest"));
    CapturedLog log;
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    HResourceFactory factory = dmResource::NewFactory(&params, ("archive:" + game.Path() + "/game").c_str());
    EXPECT_EQ((HResourceFactory)0x0, factory);
    EXPECT_TRUE(log.Contains("game.arcd: the data file holds")) << log.Text();
    // Reached with a factory only if the expectation above failed; it is then still cleaned up.
    if (factory)
        dmResource::DeleteFactory(factory);
}

// Puts the same path in two places with different text: the builtin archive, taken from the plain
// pack, and a folder used as the base. The builtin must win while it is mounted, and a path found
// only in the folder must still resolve.
TEST(ArchiveProvider, BuiltinArchiveBeforeBase)
{
    TempDir base;
    base.Write("main/hello.txt", "from the folder");
    base.Write("main/only_base.txt", "base only");
    std::string manifest = ReadFile(Pack("plain") + ".dmanifest");
    std::string index = ReadFile(Pack("plain") + ".arci");
    std::string data = ReadFile(Pack("plain") + ".arcd");

    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    // The parameters carry bare pointers and sizes, so the three strings must stay alive and
    // unchanged while the factory may use them. They are declared before it and outlast
    // DeleteFactory.
    params.m_BuiltinsManifest = manifest.data();
    params.m_BuiltinsManifestSize = (uint32_t)manifest.size();
    params.m_BuiltinsIndex = index.data();
    params.m_BuiltinsIndexSize = (uint32_t)index.size();
    params.m_BuiltinsData = data.data();
    params.m_BuiltinsDataSize = (uint32_t)data.size();
    HResourceFactory factory = NewFactory("file:" + base.Path(), &params);
    ASSERT_NE((HResourceFactory)0x0, factory);

    EXPECT_EQ(2u, dmResourceMounts::GetNumMounts(dmResource::GetMountsContext(factory)));
    EXPECT_EQ(Content("/main/hello.txt"), Load(factory, "/main/hello.txt"));
    EXPECT_EQ("base only", Load(factory, "/main/only_base.txt"));
    // Dropping the builtins takes the mount count from two to one. The same path now gives the
    // folder's text, which shows that the folder's file was hidden before and not absent.
    dmResource::ReleaseBuiltinsArchive(factory);
    EXPECT_EQ(1u, dmResourceMounts::GetNumMounts(dmResource::GetMountsContext(factory)));
    EXPECT_EQ("from the folder", Load(factory, "/main/hello.txt"));
    dmResource::DeleteFactory(factory);
}

// A live-update zip: a manifest listing resources stored under their
// digest (a 16-byte header, then the payload), made with the zip program.
class LiveUpdateZip
{
public:
    struct Resource
    {
        std::string              m_Url;
        // The original bytes, before packing or enciphering. The digest and m_Size are taken from
        // these.
        std::string              m_Bytes;
        // Zero for a plain entry, or COMPRESSED and ENCRYPTED, alone or combined.
        uint32_t                 m_Flags;
        // Urls of the resources this one depends on; the manifest stores only their hashes. They
        // need not exist in the zip, which is how the tests create a missing dependency.
        std::vector<std::string> m_Dependants;
    };

    // Writes one file per resource, then a manifest describing them, then the loose files, and
    // zips the folder. With with_manifest false the manifest is still built but not written,
    // giving a valid zip that cannot be mounted as a live update.
    LiveUpdateZip(const std::vector<Resource>& resources, const std::map<std::string, std::string>& loose, bool with_manifest = true)
    {
        // Entries hold raw pointers into digests, dependants and the urls in resources, so all of
        // these must live until the manifest has been serialized. Sorting the entries later moves
        // only the structs, and the pointers stay valid.
        std::vector<dmLiveUpdateDDF::ResourceEntry> entries(resources.size());
        std::vector<std::vector<uint8_t>> digests(resources.size());
        std::vector<std::vector<uint64_t>> dependants(resources.size());
        for (size_t i = 0; i < resources.size(); ++i)
        {
            const Resource& r = resources[i];
            digests[i].resize(20);
            dmCrypt::HashSha1((const uint8_t*)r.m_Bytes.data(), (uint32_t)r.m_Bytes.size(), digests[i].data());
            std::string payload = r.m_Bytes;
            uint32_t compressed_size = 0;
            // LZ4_compressBound gives the worst-case size, so the output always has room; the
            // string is then cut to the n bytes really written. For an entry that is not
            // compressed, compressed_size stays 0.
            if (r.m_Flags & dmLiveUpdateDDF::COMPRESSED)
            {
                std::string packed(LZ4_compressBound((int)payload.size()), 0);
                int n = LZ4_compress_default(payload.data(), &packed[0], (int)payload.size(), (int)packed.size());
                packed.resize(n);
                payload = packed;
                compressed_size = (uint32_t)n;
            }
            // The cipher runs last and in place, over the packed bytes if there are any, so a
            // reader must decipher before it unpacks. The length does not change, which keeps
            // compressed_size right.
            if (r.m_Flags & dmLiveUpdateDDF::ENCRYPTED)
                dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, (uint8_t*)&payload[0], (uint32_t)payload.size(),
                                 (const uint8_t*)dmResource::KEY, dmResource::KEY_LENGTH);
            // 20 digest bytes become 40 hex characters plus the terminating zero. The name comes
            // from the original bytes, so two resources with equal bytes would share one file and
            // the later payload would replace the earlier, even if their flags differ.
            char hex[41];
            dmResource::BytesToHexString(digests[i].data(), 20, hex, sizeof(hex));
            // The sixteen 'H' characters only fill the header's place; the payload starts at byte
            // 16.
            m_Dir.Write(hex, std::string(16, 'H') + payload);

            for (const std::string& dependant : r.m_Dependants)
                dependants[i].push_back(dmHashString64(dependant.c_str()));
            dmLiveUpdateDDF::ResourceEntry& e = entries[i];
            memset(&e, 0, sizeof(e));
            e.m_Hash.m_Data.m_Data = digests[i].data();
            e.m_Hash.m_Data.m_Count = 20;
            e.m_Url = r.m_Url.c_str();
            e.m_UrlHash = dmHashString64(r.m_Url.c_str());
            e.m_Size = (uint32_t)r.m_Bytes.size();
            e.m_CompressedSize = compressed_size;
            e.m_Flags = r.m_Flags;
            e.m_Dependants.m_Data = dependants[i].data();
            e.m_Dependants.m_ArrayCount = (uint32_t)dependants[i].size();
        }
        // The manifest lists its resources sorted by url hash.
        std::sort(entries.begin(), entries.end(), [](const dmLiveUpdateDDF::ResourceEntry& a, const dmLiveUpdateDDF::ResourceEntry& b) {
            return a.m_UrlHash < b.m_UrlHash;
        });

        uint8_t project[20] = { 1 };
        // The manifest is nested: ManifestData is serialized first, and its bytes then become the
        // m_Data field of ManifestFile. Both structs are zeroed so that fields not set here have
        // defined values.
        dmLiveUpdateDDF::ManifestData data;
        memset(&data, 0, sizeof(data));
        data.m_Header.m_ResourceHashAlgorithm = dmLiveUpdateDDF::HASH_SHA1;
        data.m_Header.m_SignatureHashAlgorithm = dmLiveUpdateDDF::HASH_SHA256;
        data.m_Header.m_SignatureSignAlgorithm = dmLiveUpdateDDF::SIGN_RSA;
        data.m_Header.m_ProjectIdentifier.m_Data.m_Data = project;
        data.m_Header.m_ProjectIdentifier.m_Data.m_Count = sizeof(project);
        data.m_Resources.m_Data = entries.data();
        data.m_Resources.m_ArrayCount = (uint32_t)entries.size();
        dmArray<uint8_t> data_bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&data, dmLiveUpdateDDF::ManifestData::m_DDFDescriptor, data_bytes));

        uint8_t signature[1] = { 0 };
        dmLiveUpdateDDF::ManifestFile file;
        memset(&file, 0, sizeof(file));
        file.m_Data.m_Data = data_bytes.Begin();
        file.m_Data.m_Count = data_bytes.Size();
        file.m_Signature.m_Data = signature;
        file.m_Signature.m_Count = 1;
        file.m_Version = dmResource::MANIFEST_VERSION;
        dmArray<uint8_t> file_bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&file, dmLiveUpdateDDF::ManifestFile::m_DDFDescriptor, file_bytes));
        if (with_manifest)
            m_Dir.Write(dmResourceProviderZip::LIVEUPDATE_ARCHIVE_MANIFEST_FILENAME, std::string((const char*)file_bytes.Begin(), file_bytes.Size()));

        // Loose files are not listed in the manifest. Their keys are paths inside the zip without
        // a leading slash: "extra/loose.txt" is later loaded as "/extra/loose.txt".
        for (const auto& item : loose)
            m_Dir.Write(item.first, item.second);
        // Changing into the folder keeps the stored names relative to it. The zip is written next
        // to the folder, so it does not pack itself: a folder /tmp/abc gives /tmp/abc.zip. The zip
        // program must be on the PATH.
        std::string command = "cd '" + m_Dir.Path() + "' && zip -q -r ../" + ZipName() + " .";
        EXPECT_EQ(0, system(command.c_str()));
    }
    // The zip lies outside m_Dir, so it needs its own removal. m_Dir is destroyed after this body,
    // so Path() still works here.
    ~LiveUpdateZip()
    {
        unlink(Path().c_str());
    }
    std::string ZipName() const { return m_Dir.Path().substr(m_Dir.Path().rfind('/') + 1) + ".zip"; }
    std::string Path() const { return m_Dir.Path() + ".zip"; }

private:
    TempDir m_Dir;
};

// Creates the archive through the "zip" loader, passing the factory's base archive, and adds it to
// the mounts only if that worked. A failed call therefore leaves the mounts as they were. The
// mount is named "liveupdate", the name a test must use to remove it.
static dmResourceProvider::Result MountZip(HResourceFactory factory, const std::string& path, int32_t priority)
{
    dmResourceProvider::ArchiveLoader* loader = dmResourceProvider::FindLoaderByName(dmHashString64("zip"));
    dmURI::Parts uri;
    dmURI::Parse(("zip:" + path).c_str(), &uri);
    dmResourceProvider::HArchive archive = 0x0;
    dmResourceProvider::Result r = dmResourceProvider::CreateMount(loader, &uri, dmResource::GetBaseArchive(factory), &archive);
    if (r == dmResourceProvider::RESULT_OK)
    {
        EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::AddMount(dmResource::GetMountsContext(factory), dmHashString64("liveupdate"), archive, priority));
    }
    return r;
}

// Parallel lists filled by OnDependency: the same index in each one describes the same reported
// dependency, in the order of the calls.
struct Reported
{
    std::vector<HashValue64> m_Hashes;
    std::vector<bool>        m_HasDigest;
    std::vector<bool>        m_Missing;
};

// Notes a digest only if it is 20 bytes long, the SHA-1 length that LiveUpdateZip writes. The
// digest is checked during the call and its pointer is not kept.
static void OnDependency(void* context, const dmResource::SGetDependenciesResult* result)
{
    Reported* reported = (Reported*)context;
    reported->m_Hashes.push_back(result->m_UrlHash);
    reported->m_HasDigest.push_back(result->m_HashDigest != 0x0 && result->m_HashDigestLength == 20);
    reported->m_Missing.push_back(result->m_Missing);
}

// Mounts a zip at priority 10 over the plain pack and checks four sources: a replaced resource,
// one both compressed and enciphered, one left to the base archive, and a loose file. It then
// walks the dependencies and finally removes the mount.
TEST(LiveUpdateZip, OverridesBaseArchive)
{
    LiveUpdateZip zip({
        { "/main/hello.txt", "hello from the update", 0, { "/main/copy_of_hello.txt", "/main/noise.bin" } },
        { "/main/copy_of_hello.txt", std::string(3000, 'z') + "end", dmLiveUpdateDDF::COMPRESSED | dmLiveUpdateDDF::ENCRYPTED,
          { "/main/noise.bin", "/main/gone.bin" } },
    }, { { "extra/loose.txt", "loose file" } });

    HResourceFactory factory = NewFactory("archive:" + Pack("plain"));
    ASSERT_NE((HResourceFactory)0x0, factory);
    ASSERT_EQ(dmResourceProvider::RESULT_OK, MountZip(factory, zip.Path(), 10));

    EXPECT_EQ("hello from the update", Load(factory, "/main/hello.txt"));
    EXPECT_EQ(std::string(3000, 'z') + "end", Load(factory, "/main/copy_of_hello.txt"));
    EXPECT_EQ(Content("/main/noise.bin"), Load(factory, "/main/noise.bin"));
    EXPECT_EQ("loose file", Load(factory, "/extra/loose.txt"));

    // Dependencies: the shared one is reported once; one has no entry.
    {
        CapturedLog log;
        Reported reported;
        dmResource::SGetDependenciesParams params = {};
        params.m_UrlHash = dmHashString64("/main/hello.txt");
        params.m_Recursive = 1;
        params.m_IncludeRequestedUrl = 1;
        dmResource::GetDependencies(factory, &params, OnDependency, &reported);
        // hello.txt comes first because the requested url is included. It leads to
        // copy_of_hello.txt and noise.bin; the copy leads to noise.bin again, which is skipped,
        // and to gone.bin. Walking depth first or breadth first gives this same order.
        std::vector<HashValue64> expected = { dmHashString64("/main/hello.txt"), dmHashString64("/main/copy_of_hello.txt"),
                                              dmHashString64("/main/noise.bin"), dmHashString64("/main/gone.bin") };
        EXPECT_EQ(expected, reported.m_Hashes);
        // Only the first two are listed in the zip's manifest. noise.bin comes from the base
        // archive and gone.bin from nowhere, so neither is expected to carry a 20-byte digest.
        EXPECT_EQ((std::vector<bool>{ true, true, false, false }), reported.m_HasDigest);
        EXPECT_TRUE(log.Contains("Couldn't get entry for dependency")) << log.Text();
    }
    {
        // Only the dependency no mount serves.
        Reported reported;
        dmResource::SGetDependenciesParams params = {};
        params.m_UrlHash = dmHashString64("/main/hello.txt");
        params.m_OnlyMissing = 1;
        params.m_Recursive = 1;
        dmResource::GetDependencies(factory, &params, OnDependency, &reported);
        EXPECT_EQ(std::vector<HashValue64>{ dmHashString64("/main/gone.bin") }, reported.m_Hashes);
        EXPECT_EQ(std::vector<bool>{ true }, reported.m_Missing);
    }

    // Removed again, the base archive answers.
    EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::RemoveAndUnmountByNameHash(dmResource::GetMountsContext(factory), dmHashString64("liveupdate")));
    EXPECT_EQ(Content("/main/hello.txt"), Load(factory, "/main/hello.txt"));
    dmResource::DeleteFactory(factory);
}

// Partial reads, the road of streamed sound data: a manifest entry hands
// its resource's bytes after the entry header, never past its size; an
// entry stored compressed or enciphered is refused with a line naming it.
TEST(LiveUpdateZip, PartialReadsOfManifestEntries)
{
    // Entries are stored under their digest: each resource's bytes differ.
    const std::string bytes = "0123456789abcdefghij";
    LiveUpdateZip zip(
        {
            {"/s/plain.oggc", bytes, 0, {}},
            {"/s/packed.oggc", bytes + bytes, dmLiveUpdateDDF::COMPRESSED, {}},
            {"/s/secret.oggc", "secret " + bytes, dmLiveUpdateDDF::ENCRYPTED, {}},
            {"/s/both.oggc", "both " + bytes, dmLiveUpdateDDF::COMPRESSED | dmLiveUpdateDDF::ENCRYPTED, {}},
        },
        {{"s/loose.txt", "loose file"}});
    HResourceFactory factory = NewFactory("archive:" + Pack("plain"));
    ASSERT_NE((HResourceFactory)0x0, factory);
    ASSERT_EQ(dmResourceProvider::RESULT_OK, MountZip(factory, zip.Path(), 10));

    struct Case
    {
        // Also given to the read call, next to its hash, and expected in the refusal line of the
        // log.
        const char* m_Path;
        // Counted from the start of the resource's own bytes, so 0 means the first byte after the
        // entry header.
        uint32_t m_Offset;
        uint32_t m_Size;
        const char* m_Expected; // 0: refused
    };
    // The plain entry has 20 bytes. Asking for 100 at offset 16 gives the 4 that remain, "ghij",
    // and offset 20 is exactly the end, which succeeds with nothing read. In "loose file", offset
    // 6 skips "loose " and gives "file".
    const Case cases[] = {
        {"/s/plain.oggc", 0, 4, "0123"}, {"/s/plain.oggc", 16, 100, "ghij"}, {"/s/plain.oggc", 20, 4, ""}, {"/s/loose.txt", 6, 4, "file"},
        {"/s/packed.oggc", 0, 4, 0},     {"/s/secret.oggc", 0, 4, 0},        {"/s/both.oggc", 4, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Path) + " at " + std::to_string(c.m_Offset));
        // A new log for each case, so the count of one refusal line below cannot include lines
        // from an earlier case.
        CapturedLog log;
        // The read call is not told the size of this buffer, so a new case must not yield more
        // than 64 bytes. The request for 100 fits because only 4 bytes are left to read.
        char buffer[64] = {};
        // Starts at a value no case expects, so the read at the end of the entry passes only if
        // the call really stores 0.
        uint32_t read = 0xFFFF;
        const dmResource::Result r = dmResourceMounts::ReadResourcePartial(dmResource::GetMountsContext(factory), dmHashString64(c.m_Path),
                                                                           c.m_Path, c.m_Offset, c.m_Size, (uint8_t*)buffer, &read);
        if (c.m_Expected)
        {
            EXPECT_EQ(dmResource::RESULT_OK, r);
            EXPECT_EQ(c.m_Expected, std::string(buffer, read));
        }
        else
        {
            EXPECT_NE(dmResource::RESULT_OK, r);
            EXPECT_EQ(1, log.Count((std::string("Cannot read part of '") + c.m_Path + "'").c_str())) << log.Text();
        }
    }
    dmResource::DeleteFactory(factory);
}

// Both failures return RESULT_NOT_FOUND, so the log text is what tells them apart: one zip opens
// but lacks a manifest, the other path does not exist.
TEST(LiveUpdateZip, MountFailures)
{
    HResourceFactory factory = NewFactory("archive:" + Pack("plain"));
    ASSERT_NE((HResourceFactory)0x0, factory);
    {
        LiveUpdateZip zip({}, { { "a.txt", "a" } }, false);
        CapturedLog log;
        EXPECT_EQ(dmResourceProvider::RESULT_NOT_FOUND, MountZip(factory, zip.Path(), 10));
        EXPECT_TRUE(log.Contains("Failed to find entry 'liveupdate.game.dmanifest'")) << log.Text();
        EXPECT_TRUE(log.Contains("Could not load manifest (-2)")) << log.Text();
    }
    {
        CapturedLog log;
        EXPECT_EQ(dmResourceProvider::RESULT_NOT_FOUND, MountZip(factory, "/tmp/no/such.zip", 10));
        EXPECT_TRUE(log.Contains("Could not open zip resource '/tmp/no/such.zip' (1)")) << log.Text();
    }
    // Only the base archive is mounted, so neither failed attempt left a mount behind.
    EXPECT_EQ(1u, dmResourceMounts::GetNumMounts(dmResource::GetMountsContext(factory)));
    dmResource::DeleteFactory(factory);
}
