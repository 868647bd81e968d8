#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dlib/hash.h"
#include "resource/resource.h"
#include "resource/resource_mounts.h"
#include "resource/resource_provider.h"
#include "factory_test_util.h"

using namespace dmResourceProvider;

// A provider whose every answer is one fixed result.
static Result g_FixedResult = RESULT_IO_ERROR;
static bool   FixedCanMount(const dmURI::Parts*) { return true; }
static Result FixedMount(const dmURI::Parts*, HArchive, HArchiveInternal*) { return RESULT_OK; }
static Result FixedUnmount(HArchiveInternal) { return RESULT_OK; }
static Result FixedSize(HArchiveInternal, HashValue64, const char*, uint32_t*) { return g_FixedResult; }
static Result FixedRead(HArchiveInternal, HashValue64, const char*, uint8_t*, uint32_t) { return g_FixedResult; }
static Result FixedReadPartial(HArchiveInternal, HashValue64, const char*, uint32_t, uint32_t, uint8_t*, uint32_t*) { return g_FixedResult; }

static ArchiveLoader MakeFixedLoader()
{
    ArchiveLoader loader;
    memset(&loader, 0, sizeof(loader));
    loader.m_NameHash = dmHashString64("fixed");
    loader.m_CanMount = FixedCanMount;
    loader.m_Mount = FixedMount;
    loader.m_Unmount = FixedUnmount;
    loader.m_GetFileSize = FixedSize;
    loader.m_ReadFile = FixedRead;
    loader.m_ReadFilePartial = FixedReadPartial;
    return loader;
}

static HArchive MountFolder(const std::string& folder)
{
    ArchiveLoader* loader = FindLoaderByName(dmHashString64("file"));
    EXPECT_NE((ArchiveLoader*)0x0, loader);
    dmURI::Parts uri;
    dmURI::Parse(("file:" + folder).c_str(), &uri);
    HArchive archive = 0x0;
    EXPECT_EQ(RESULT_OK, CreateMount(loader, &uri, 0x0, &archive));
    return archive;
}

static std::string ReadAll(dmResourceMounts::HContext ctx, const char* path, dmResource::Result* result)
{
    HashValue64 hash = dmHashString64(path);
    uint32_t size = 0;
    *result = dmResourceMounts::GetResourceSize(ctx, hash, path, &size);
    if (*result != dmResource::RESULT_OK)
        return "";
    std::string bytes(size, 0);
    *result = dmResourceMounts::ReadResource(ctx, hash, path, (uint8_t*)&bytes[0], size);
    return bytes;
}

TEST(Providers, RegisteredInOrder)
{
    const char* expected[] = { "zip", "http", "file", "archive" };
    ArchiveLoader* loader = GetLoadersHead();
    for (const char* name : expected)
    {
        ASSERT_NE((ArchiveLoader*)0x0, loader);
        EXPECT_EQ(dmHashString64(name), loader->m_NameHash) << name;
        loader = loader->m_Next;
    }
    EXPECT_EQ((ArchiveLoader*)0x0, loader);

    struct Case { const char* m_Uri; const char* m_Provider; bool m_CanMount; };
    const Case cases[] = {
        { "file:/tmp/x",            "file",    true },
        { "http://127.0.0.1/x",     "file",    false },
        { "http://127.0.0.1/x",     "http",    true },
        { "https://127.0.0.1/x",    "http",    true },
        { "archive:/tmp/game",      "archive", true },
        { "dmanif:/tmp/game",       "archive", true },
        { "zip:/tmp/x.zip",         "zip",     true },
        { "file:/tmp/x.zip",        "zip",     true },
        { "file:/tmp/x",            "zip",     false },
    };
    for (const Case& c : cases)
    {
        dmURI::Parts uri;
        dmURI::Parse(c.m_Uri, &uri);
        EXPECT_EQ(c.m_CanMount, CanMountUri(FindLoaderByName(dmHashString64(c.m_Provider)), &uri)) << c.m_Uri << " " << c.m_Provider;
    }
}

TEST(Mounts, PriorityOrderAndRemoval)
{
    TempDir low, high;
    low.Write("a.text", "low a");
    low.Write("b.text", "low b");
    high.Write("a.text", "high a");

    dmResourceMounts::HContext ctx = dmResourceMounts::Create(0x0);
    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::AddMount(ctx, dmHashString64("low"), MountFolder(low.Path()), -10));
    HArchive high_archive = MountFolder(high.Path());
    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::AddMount(ctx, dmHashString64("high"), high_archive, 5));

    dmResource::Result r;
    EXPECT_EQ("high a", ReadAll(ctx, "/a.text", &r));
    EXPECT_EQ("low b", ReadAll(ctx, "/b.text", &r));
    ReadAll(ctx, "/c.text", &r);
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, r);

    ASSERT_EQ(2u, dmResourceMounts::GetNumMounts(ctx));
    dmResourceMounts::SGetMountResult mount;
    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::GetMountByIndex(ctx, 0, &mount));
    EXPECT_EQ(dmHashString64("high"), mount.m_NameHash);
    EXPECT_EQ(5, mount.m_Priority);
    dmURI::Parts uri;
    GetUri(mount.m_Mount, &uri);
    EXPECT_EQ(high.Path(), uri.m_Path);

    {
        CapturedLog log;
        dmHashEnableReverseHash(true);
        HashValue64 name = dmHashString64("low");
        EXPECT_EQ(dmResource::RESULT_INVAL, dmResourceMounts::AddMount(ctx, name, high_archive, 0));
        EXPECT_TRUE(log.Contains("Mount with name already exists: 'low'")) << log.Text();
    }

    EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::RemoveMount(ctx, high_archive));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResourceMounts::RemoveMount(ctx, high_archive));
    EXPECT_EQ("low a", ReadAll(ctx, "/a.text", &r));
    Unmount(high_archive);

    EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::RemoveAndUnmountByNameHash(ctx, dmHashString64("low")));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResourceMounts::RemoveAndUnmountByNameHash(ctx, dmHashString64("low")));
    EXPECT_EQ(0u, dmResourceMounts::GetNumMounts(ctx));
    dmResourceMounts::Destroy(ctx);
}

TEST(Mounts, ProviderResultsStopOrPassOn)
{
    TempDir dir;
    dir.Write("a.text", "lower");
    ArchiveLoader fixed = MakeFixedLoader();

    struct Case { Result m_Provider; dmResource::Result m_Expected; };
    const Case cases[] = {
        { RESULT_NOT_FOUND,     dmResource::RESULT_OK },           // passed on to the lower mount
        { RESULT_IO_ERROR,      dmResource::RESULT_IO_ERROR },     // stops the search
        { RESULT_INVAL_ERROR,   dmResource::RESULT_UNKNOWN_ERROR },
        { RESULT_ERROR_UNKNOWN, dmResource::RESULT_UNKNOWN_ERROR },
    };
    for (const Case& c : cases)
    {
        g_FixedResult = c.m_Provider;
        dmResourceMounts::HContext ctx = dmResourceMounts::Create(0x0);
        HArchive broken = 0x0;
        ASSERT_EQ(RESULT_OK, CreateMount(&fixed, (HArchiveInternal)0x1, &broken));
        dmResourceMounts::AddMount(ctx, dmHashString64("broken"), broken, 1);
        dmResourceMounts::AddMount(ctx, dmHashString64("folder"), MountFolder(dir.Path()), 0);

        HashValue64 hash = dmHashString64("/a.text");
        uint32_t size = 0;
        EXPECT_EQ(c.m_Expected, dmResourceMounts::GetResourceSize(ctx, hash, "/a.text", &size)) << c.m_Provider;
        uint8_t buffer[16];
        EXPECT_EQ(c.m_Expected, dmResourceMounts::ReadResource(ctx, hash, "/a.text", buffer, sizeof(buffer)));
        uint32_t nread = 0;
        EXPECT_EQ(c.m_Expected, dmResourceMounts::ReadResourcePartial(ctx, hash, "/a.text", 1, 3, buffer, &nread));
        if (c.m_Expected == dmResource::RESULT_OK)
        {
            EXPECT_EQ(5u, size);
            EXPECT_EQ(3u, nread);
            EXPECT_EQ(0, memcmp(buffer, "owe", 3));
        }
        dmResourceMounts::Destroy(ctx);
    }
}

TEST(Mounts, MemoryFiles)
{
    dmResourceMounts::HContext ctx = dmResourceMounts::Create(0x0);
    static const char bytes[] = "0123456789";
    HashValue64 hash = dmHashString64("/mem.bin");
    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::AddFile(ctx, hash, 10, bytes));
    EXPECT_EQ(dmResource::RESULT_ALREADY_REGISTERED, dmResourceMounts::AddFile(ctx, hash, 10, bytes));

    uint32_t size = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::GetResourceSize(ctx, hash, "/mem.bin", &size));
    EXPECT_EQ(10u, size);
    uint8_t big[16] = { 0 };
    EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::ReadResource(ctx, hash, "/mem.bin", big, sizeof(big)));
    EXPECT_EQ(0, memcmp(big, bytes, 10));
    uint8_t small[8];
    EXPECT_EQ(dmResource::RESULT_INVAL, dmResourceMounts::ReadResource(ctx, hash, "/mem.bin", small, sizeof(small)));

    struct Case { uint32_t m_Offset, m_Size, m_Read; };
    const Case cases[] = { { 8, 4, 2 }, { 0, 4, 4 }, { 10, 4, 0 }, { 20, 4, 0 } };
    for (const Case& c : cases)
    {
        uint32_t nread = 99;
        EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::ReadResourcePartial(ctx, hash, "/mem.bin", c.m_Offset, c.m_Size, big, &nread));
        EXPECT_EQ(c.m_Read, nread) << c.m_Offset;
    }

    // More files than the table first holds.
    static char names[20][16];
    for (int i = 0; i < 20; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "/f%d", i);
        ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::AddFile(ctx, dmHashString64(names[i]), 1, bytes + i % 10));
    }
    EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::GetResourceSize(ctx, dmHashString64("/f19"), "/f19", &size));

    EXPECT_EQ(dmResource::RESULT_OK, dmResourceMounts::RemoveFile(ctx, hash));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResourceMounts::RemoveFile(ctx, hash));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResourceMounts::GetResourceSize(ctx, hash, "/mem.bin", &size));
    dmResourceMounts::Destroy(ctx);
}

// A factory over one folder with a second folder mounted above it.
TEST(Mounts, DirectoryMountOverridesBase)
{
    TempDir base, overlay;
    base.Write("main/a.text", "base a");
    base.Write("main/b.text", "base b");
    overlay.Write("main/a.text", "overlay a");

    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    HResourceFactory factory = dmResource::NewFactory(&params, ("file:" + base.Path()).c_str());
    ASSERT_NE((HResourceFactory)0x0, factory);
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "text", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    EXPECT_EQ((HArchive)0x0, dmResource::GetBaseArchive(factory));

    dmResourceMounts::HContext mounts = dmResource::GetMountsContext(factory);
    ASSERT_EQ(1u, dmResourceMounts::GetNumMounts(mounts));
    dmResourceMounts::SGetMountResult base_mount;
    dmResourceMounts::GetMountByIndex(mounts, 0, &base_mount);
    EXPECT_EQ(dmHashString64("_base"), base_mount.m_NameHash);
    EXPECT_EQ(-10, base_mount.m_Priority);

    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::AddMount(mounts, dmHashString64("overlay"), MountFolder(overlay.Path()), 10));
    void* a;
    void* b;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/main/a.text", &a));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/main/b.text", &b));
    EXPECT_EQ("overlay a", TextOf(a));
    EXPECT_EQ("base b", TextOf(b));
    dmResource::Release(factory, a);
    dmResource::Release(factory, b);
    dmResource::DeleteFactory(factory);
}
