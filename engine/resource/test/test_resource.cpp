#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "dlib/message.h"
#include "resource/resource.h"
#include "resource/resource_ddf.h"
#include "resource/resource_mounts.h"
#include "factory_test_util.h"

class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        memset(&m_Counters, 0, sizeof(m_Counters));
        NewFactory(1024);
    }
    void TearDown() override
    {
        if (m_Factory)
            dmResource::DeleteFactory(m_Factory);
    }
    void NewFactory(uint32_t max_resources)
    {
        if (m_Factory)
            dmResource::DeleteFactory(m_Factory);
        dmResource::NewFactoryParams params;
        dmResource::SetDefaultNewFactoryParams(&params);
        params.m_MaxResources = max_resources;
        params.m_Flags = dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
        std::string uri = "file:" + m_Dir.Path();
        m_Factory = dmResource::NewFactory(&params, uri.c_str());
        ASSERT_NE((HResourceFactory)0x0, m_Factory);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "text", &m_Counters, 0x0,
                                                                  TextCreate, 0x0, TextDestroy, TextRecreate));
    }

    TempDir          m_Dir;
    TypeCounters     m_Counters;
    HResourceFactory m_Factory = 0x0;
};

TEST(ResourcePath, CanonicalPaths)
{
    struct Case { const char* m_Path; const char* m_Expected; };
    const Case cases[] = {
        { "//a///b", "/a/b" },
        { "main/a.goc", "/main/a.goc" },
        { "/main/a.goc", "/main/a.goc" },
        { "", "/" },
        { "a//", "/a/" },
    };
    for (const Case& c : cases)
    {
        char buf[dmResource::RESOURCE_PATH_MAX];
        uint32_t length = dmResource::GetCanonicalPath(c.m_Path, buf, sizeof(buf));
        EXPECT_STREQ(c.m_Expected, buf) << c.m_Path;
        EXPECT_EQ(strlen(c.m_Expected), length);
    }

    char small[6];
    EXPECT_EQ(5u, dmResource::GetCanonicalPath("abcdefgh", small, sizeof(small)));
    EXPECT_STREQ("/abcd", small);

    char buf[64];
    dmResource::GetCanonicalPathFromBase("//base/", "/x//y.text", buf, sizeof(buf));
    EXPECT_STREQ("/base/x/y.text", buf);

    EXPECT_STREQ("goc", dmResource::GetExtFromPath("/a.b/c.goc"));
    EXPECT_EQ((const char*)0x0, dmResource::GetExtFromPath("/main/a"));
}

TEST(ResourceResult, Names)
{
    EXPECT_STREQ("OK", dmResource::ResultToString(dmResource::RESULT_OK));
    EXPECT_STREQ("RESOURCE_LOOP_ERROR", dmResource::ResultToString(dmResource::RESULT_RESOURCE_LOOP_ERROR));
    EXPECT_STREQ("TOO_MANY_COMPONENTS", dmResource::ResultToString(dmResource::RESULT_TOO_MANY_COMPONENTS));
    EXPECT_STREQ("RESULT_UNDEFINED", dmResource::ResultToString(dmResource::RESULT_INVALID_FILE_EXTENSION));
    EXPECT_STREQ("RESULT_UNDEFINED", dmResource::ResultToString((dmResource::Result)-23));
    EXPECT_STREQ("RESULT_UNDEFINED", dmResource::ResultToString((dmResource::Result)1));
}

TEST_F(FactoryTest, SharedByPathWithReferenceCount)
{
    m_Dir.Write("main/a.text", "alpha");
    void* first = 0x0;
    void* second = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/main/a.text", &first));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "//main///a.text", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ("alpha", TextOf(first));
    EXPECT_EQ(1, m_Counters.m_Creates);

    HResourceDescriptor rd = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetDescriptor(m_Factory, "/main/a.text", &rd));
    EXPECT_EQ(2u, rd->m_ReferenceCount);
    EXPECT_EQ(5u, rd->m_ResourceSizeOnDisk);

    HashValue64 path_hash = 0;
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetPath(m_Factory, first, &path_hash));
    EXPECT_EQ(dmHashString64("/main/a.text"), path_hash);

    // By hash, only loaded resources; the count goes up.
    void* by_hash = 0x0;
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path_hash, &by_hash));
    EXPECT_EQ(first, by_hash);
    EXPECT_EQ(dmResource::RESULT_INVALID_FILE_EXTENSION,
              dmResource::GetWithExt(m_Factory, path_hash, dmHashString64("goc"), &by_hash));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::Get(m_Factory, dmHashString64("/other.text"), &by_hash));
    EXPECT_EQ(3u, rd->m_ReferenceCount);

    dmResource::Release(m_Factory, first);
    dmResource::Release(m_Factory, first);
    EXPECT_EQ(0, m_Counters.m_Destroys);
    dmResource::Release(m_Factory, first);
    EXPECT_EQ(1, m_Counters.m_Destroys);
    EXPECT_EQ(dmResource::RESULT_NOT_LOADED, dmResource::GetDescriptor(m_Factory, "/main/a.text", &rd));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::GetPath(m_Factory, first, &path_hash));
    EXPECT_EQ(0u, path_hash);
}

TEST_F(FactoryTest, GetFailures)
{
    m_Dir.Write("a.text", "a");
    m_Dir.Write("a.unknown", "a");
    m_Dir.Write("noext", "a");
    struct Case { const char* m_Path; const char* m_Ext; dmResource::Result m_Result; const char* m_Log; };
    const Case cases[] = {
        {"main/a.text", 0x0, dmResource::RESULT_RESOURCE_NOT_FOUND, "Resource path is not absolute (main/a.text)"},
        {"", 0x0, dmResource::RESULT_RESOURCE_NOT_FOUND, "Empty resource path"},
        {"/a.text", "goc", dmResource::RESULT_INVALID_FILE_EXTENSION, 0x0},
        {"/noext", "text", dmResource::RESULT_INVALID_FILE_EXTENSION, 0x0},
        {"/missing.text", 0x0, dmResource::RESULT_RESOURCE_NOT_FOUND, 0x0},
        {"/noext", 0x0, dmResource::RESULT_MISSING_FILE_EXTENSION, "Unable to load resource: '/noext'. Missing file extension."},
        {"/a.unknown", 0x0, dmResource::RESULT_UNKNOWN_RESOURCE_TYPE, "Unknown resource type: unknown (/a.unknown)"},
    };
    for (const Case& c : cases)
    {
        CapturedLog log;
        void* resource = (void*)1;
        EXPECT_EQ(c.m_Result, dmResource::GetWithExt(m_Factory, c.m_Path, c.m_Ext, &resource)) << c.m_Path;
        EXPECT_EQ((void*)0x0, resource);
        if (c.m_Log)
        {
            EXPECT_TRUE(log.Contains(c.m_Log)) << log.Text();
        }
    }
    EXPECT_EQ(0, m_Counters.m_Creates);
    EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));
}

TEST_F(FactoryTest, FullTable)
{
    NewFactory(2);
    m_Dir.Write("a.text", "a");
    m_Dir.Write("b.text", "b");
    m_Dir.Write("c.text", "c");
    void* a;
    void* b;
    void* c = (void*)1;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/a.text", &a));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/b.text", &b));
    {
        CapturedLog log;
        EXPECT_EQ(dmResource::RESULT_OUT_OF_RESOURCES, dmResource::Get(m_Factory, "/c.text", &c));
        EXPECT_TRUE(log.Contains("The max number of resources (2) has been passed, tweak \"resource.max_resources\" in the config file."))
            << log.Text();
    }
    EXPECT_EQ((void*)0x0, c);
    EXPECT_EQ(2, m_Counters.m_Creates);
    // A loaded one still comes back.
    void* again;
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/a.text", &again));
    dmResource::Release(m_Factory, again);
    dmResource::Release(m_Factory, a);
    dmResource::Release(m_Factory, b);
}

TEST_F(FactoryTest, TypeRegistration)
{
    CapturedLog log;
    EXPECT_EQ(dmResource::RESULT_ALREADY_REGISTERED,
              dmResource::RegisterType(m_Factory, "text", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    EXPECT_EQ(dmResource::RESULT_INVAL, dmResource::RegisterType(m_Factory, "a.b", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    EXPECT_TRUE(log.Contains("No '.' is allowed for the resource type 'a.b'"));
    EXPECT_EQ(dmResource::RESULT_INVAL, dmResource::RegisterType(m_Factory, "nodestroy", 0x0, 0x0, TextCreate, 0x0, 0x0, 0x0));
    EXPECT_TRUE(log.Contains("Missing create or destroy function for resource type 'nodestroy'"));

    // The slot given back is free again: 127 more types fit, the next does not.
    static char names[128][8];
    for (int i = 0; i < 127; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "t%d", i);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, names[i], 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    }
    EXPECT_EQ(dmResource::RESULT_INVAL, dmResource::RegisterType(m_Factory, "last", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    EXPECT_TRUE(log.Contains("Cannot allocate a new resource type!"));

    HResourceType type = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(m_Factory, "t126", &type));
    EXPECT_EQ(127, type->m_Index);
    EXPECT_EQ(dmHashString64("t126"), ResourceTypeGetNameHash(type));
    EXPECT_FALSE(ResourceTypeIsStreaming(type));
    EXPECT_EQ(dmResource::RESULT_UNKNOWN_RESOURCE_TYPE, dmResource::GetTypeFromExtension(m_Factory, "last", &type));
}

// Type creators linked at start-up and run by RegisterTypes.
static int g_CreatorCalls = 0;
static ResourceResult CreatorCreate(HResourceTypeContext ctx, HResourceType type)
{
    g_CreatorCalls++;
    void* context = ResourceTypeContextGetContextByHash(ctx, dmHashString64("counters"));
    return dmResource::SetupType(ctx, type, context, 0x0, TextCreate, 0x0, TextDestroy, 0x0);
}
static ResourceResult CreatorDestroy(HResourceTypeContext ctx, HResourceType type)
{
    g_CreatorCalls += 10;
    return dmResource::RESULT_OK;
}
static char g_CreatorStorage[sizeof(ResourceTypeCreatorDesc)];
static struct CreatorRegistrar
{
    CreatorRegistrar()
    {
        ResourceRegisterTypeCreatorDesc(g_CreatorStorage, sizeof(g_CreatorStorage), "linked", CreatorCreate, CreatorDestroy);
    }
} g_CreatorRegistrar;

TEST_F(FactoryTest, TypeCreators)
{
    m_Dir.Write("x.linked", "linked bytes");
    dmHashTable64<void*> contexts;
    g_CreatorCalls = 0;
    // A second registration of the same descriptor links nothing.
    ResourceRegisterTypeCreatorDesc(g_CreatorStorage, sizeof(g_CreatorStorage), "linked", CreatorCreate, CreatorDestroy);
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &contexts));
    // The full contexts table got room; the context is unknown to the creator here.
    EXPECT_EQ(1, g_CreatorCalls);
    EXPECT_GE(contexts.Capacity(), 8u);

    void* resource;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/x.linked", &resource));
    EXPECT_EQ("linked bytes", TextOf(resource));
    dmResource::Release(m_Factory, resource);

    EXPECT_EQ(dmResource::RESULT_OK, dmResource::DeregisterTypes(m_Factory, &contexts));
    EXPECT_EQ(11, g_CreatorCalls);
}

// A type whose create gets other resources named in its file, one per line.
struct NestedContext
{
    HResourceFactory         m_Factory;
    std::vector<int32_t>     m_InnerResults;
    int                      m_Destroys;
};

static ResourceResult NestedCreate(const ResourceCreateParams* params)
{
    NestedContext* ctx = (NestedContext*)params->m_Context;
    std::string bytes((const char*)params->m_Buffer, params->m_BufferSize);
    std::vector<void*>* children = new std::vector<void*>;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string path = bytes.substr(start, end - start);
        void* child = 0x0;
        dmResource::Result r = dmResource::Get(params->m_Factory, path.c_str(), &child);
        ctx->m_InnerResults.push_back(r);
        if (r == dmResource::RESULT_OK)
            children->push_back(child);
        start = end + 1;
    }
    // The bytes must still be this file's after the nested loads.
    if (std::string((const char*)params->m_Buffer, params->m_BufferSize) != bytes)
        return dmResource::RESULT_INVALID_DATA;
    ResourceDescriptorSetResource(params->m_Resource, children);
    return dmResource::RESULT_OK;
}

static ResourceResult NestedDestroy(const ResourceDestroyParams* params)
{
    NestedContext* ctx = (NestedContext*)params->m_Context;
    ctx->m_Destroys++;
    std::vector<void*>* children = (std::vector<void*>*)ResourceDescriptorGetResource(params->m_Resource);
    for (void* child : *children)
        dmResource::Release(params->m_Factory, child);
    delete children;
    return dmResource::RESULT_OK;
}

TEST_F(FactoryTest, NestedGetsAndLoops)
{
    NestedContext ctx;
    ctx.m_Factory = m_Factory;
    ctx.m_Destroys = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "nest", &ctx, 0x0, NestedCreate, 0x0, NestedDestroy, 0x0));

    // self: refers to itself; a -> b -> a a cycle with a non-canonical spelling.
    m_Dir.Write("self.nest", "/self.nest");
    m_Dir.Write("a.nest", "/b.nest\n/leaf.text");
    m_Dir.Write("b.nest", "//a.nest\n/leaf.text");
    m_Dir.Write("leaf.text", std::string(3 * 1024 * 1024, 'x'));

    {
        CapturedLog log;
        void* self = 0x0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/self.nest", &self));
        ASSERT_EQ(1u, ctx.m_InnerResults.size());
        EXPECT_EQ(dmResource::RESULT_RESOURCE_LOOP_ERROR, ctx.m_InnerResults[0]);
        std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find("Self referring resource detected"));
        EXPECT_NE(std::string::npos, text.find("Reference chain:"));
        EXPECT_NE(std::string::npos, text.find("0: /self.nest"));
        EXPECT_NE(std::string::npos, text.find("1: /self.nest"));
        dmResource::Release(m_Factory, self);
    }

    ctx.m_InnerResults.clear();
    {
        CapturedLog log;
        void* a = 0x0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/a.nest", &a));
        // b: the loop to a, then the leaf; a: b, then the leaf again.
        ASSERT_EQ(4u, ctx.m_InnerResults.size());
        EXPECT_EQ(dmResource::RESULT_RESOURCE_LOOP_ERROR, ctx.m_InnerResults[0]);
        EXPECT_EQ(dmResource::RESULT_OK, ctx.m_InnerResults[1]);
        EXPECT_EQ(dmResource::RESULT_OK, ctx.m_InnerResults[2]);
        EXPECT_EQ(dmResource::RESULT_OK, ctx.m_InnerResults[3]);
        EXPECT_TRUE(log.Contains("2: //a.nest")) << log.Text();
        EXPECT_EQ(1, m_Counters.m_Creates);
        dmResource::Release(m_Factory, a);
    }
    EXPECT_EQ(3, ctx.m_Destroys);
    EXPECT_EQ(1, m_Counters.m_Destroys);
    EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));

    // A missing file named by another resource is named in a warning; a
    // missing file asked for directly is the caller's to report.
    ctx.m_InnerResults.clear();
    m_Dir.Write("typo.nest", "/leaf.text\n/lief.text\n/notes.png");
    {
        CapturedLog log;
        void* typo = 0x0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/typo.nest", &typo));
        ASSERT_EQ(3u, ctx.m_InnerResults.size());
        EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, ctx.m_InnerResults[1]);
        EXPECT_EQ(dmResource::RESULT_UNKNOWN_RESOURCE_TYPE, ctx.m_InnerResults[2]);
        EXPECT_TRUE(log.Contains("Resource not found: /lief.text (named by /typo.nest)")) << log.Text();
        EXPECT_TRUE(log.Contains("Unknown resource type: png (/notes.png, named by /typo.nest)")) << log.Text();
        EXPECT_FALSE(log.Contains("/leaf.text")) << log.Text();
        dmResource::Release(m_Factory, typo);

        void* absent = 0x0;
        EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::Get(m_Factory, "/absent.text", &absent));
        EXPECT_FALSE(log.Contains("/absent.text")) << log.Text();
    }
}

// Nested gets stop at the factory's bound with a line naming the file
// where the chain stopped; a chain at the bound loads whole.
TEST_F(FactoryTest, NestedGetsStopAtTheDepthBound)
{
    NestedContext ctx;
    ctx.m_Factory = m_Factory;
    ctx.m_Destroys = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "nest", &ctx, 0x0, NestedCreate, 0x0, NestedDestroy, 0x0));
    const uint32_t bound = dmResource::MAX_GET_DEPTH;
    for (uint32_t i = 0; i < bound; ++i)
        m_Dir.Write("d" + std::to_string(i) + ".nest", "/d" + std::to_string(i + 1) + ".nest");
    m_Dir.Write("d" + std::to_string(bound) + ".nest", "");

    {
        CapturedLog log;
        void* at = 0x0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/d1.nest", &at));
        for (int32_t r : ctx.m_InnerResults)
            EXPECT_EQ(dmResource::RESULT_OK, r);
        EXPECT_EQ(bound, dmResource::GetResourceCount(m_Factory));
        EXPECT_FALSE(log.Contains("maximum depth")) << log.Text();
        dmResource::Release(m_Factory, at);
    }

    ctx.m_InnerResults.clear();
    {
        CapturedLog log;
        void* past = 0x0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/d0.nest", &past));
        ASSERT_EQ(bound, ctx.m_InnerResults.size());
        EXPECT_EQ(dmResource::RESULT_RESOURCE_LOOP_ERROR, ctx.m_InnerResults[0]);
        char line[128];
        snprintf(line, sizeof(line), "Unable to load /d%u.nest (named by /d%u.nest): reference chain at maximum depth %u", bound, bound - 1,
                 bound);
        EXPECT_EQ(1, log.Count(line)) << log.Text();
        EXPECT_EQ(bound, dmResource::GetResourceCount(m_Factory));
        dmResource::Release(m_Factory, past);
    }
    EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));
}

// A type with a post-create step that answers PENDING a number of times,
// then a given result.
struct PostCreateContext
{
    int                m_Pending;
    dmResource::Result m_Final;
    int                m_Calls;
    int                m_Destroys;
};

static ResourceResult CountedCreate(const ResourceCreateParams* params)
{
    ResourceDescriptorSetResource(params->m_Resource, new int(7));
    return dmResource::RESULT_OK;
}

static ResourceResult CountedPostCreate(const ResourcePostCreateParams* params)
{
    PostCreateContext* ctx = (PostCreateContext*)params->m_Context;
    ctx->m_Calls++;
    if (ctx->m_Calls <= ctx->m_Pending)
        return dmResource::RESULT_PENDING;
    return ctx->m_Final;
}

static ResourceResult CountedDestroy(const ResourceDestroyParams* params)
{
    PostCreateContext* ctx = (PostCreateContext*)params->m_Context;
    ctx->m_Destroys++;
    delete (int*)ResourceDescriptorGetResource(params->m_Resource);
    return dmResource::RESULT_OK;
}

TEST_F(FactoryTest, PostCreate)
{
    PostCreateContext ctx = { 2, dmResource::RESULT_OK, 0, 0 };
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "post", &ctx, 0x0, CountedCreate,
                                                              CountedPostCreate, CountedDestroy, 0x0));
    m_Dir.Write("a.post", "a");
    void* resource = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/a.post", &resource));
    EXPECT_EQ(3, ctx.m_Calls);
    dmResource::Release(m_Factory, resource);
    EXPECT_EQ(1, ctx.m_Destroys);

    // A failed post-create destroys what create made and inserts nothing.
    ctx = { 0, dmResource::RESULT_FORMAT_ERROR, 0, 0 };
    CapturedLog log;
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::Get(m_Factory, "/a.post", &resource));
    EXPECT_EQ((void*)0x0, resource);
    EXPECT_EQ(1, ctx.m_Destroys);
    EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));
    EXPECT_TRUE(log.Contains("Unable to create resource: /a.post: FORMAT_ERROR")) << log.Text();
}

static std::vector<std::string> g_Reloaded;
static void OnReloaded(const ResourceReloadedParams* params)
{
    g_Reloaded.push_back(params->m_Filename ? params->m_Filename : "(null)");
}

TEST_F(FactoryTest, ReloadInPlace)
{
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "fixed", &m_Counters, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    m_Dir.Write("a.text", "one");
    m_Dir.Write("b.fixed", "b");
    g_Reloaded.clear();
    dmResource::RegisterResourceReloadedCallback(m_Factory, OnReloaded, 0x0);

    CapturedLog log;
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::ReloadResource(m_Factory, "/a.text", 0x0));
    EXPECT_TRUE(log.Contains("/a.text could not be reloaded since it was never loaded before."));

    void* a;
    void* b;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/a.text", &a));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/b.fixed", &b));
    EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED, dmResource::ReloadResource(m_Factory, "/b.fixed", 0x0));
    EXPECT_TRUE(log.Contains("Reloading of resource type fixed not supported."));

    uint16_t version = dmResource::GetVersion(m_Factory, a);
    m_Dir.Write("a.text", "second");
    HResourceDescriptor rd = 0x0;
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/a.text", &rd));
    EXPECT_TRUE(log.Contains("/a.text was successfully reloaded."));
    EXPECT_EQ("second", TextOf(a));
    EXPECT_NE(version, dmResource::GetVersion(m_Factory, a));
    EXPECT_EQ(6u, rd->m_ResourceSizeOnDisk);
    ASSERT_EQ(1u, g_Reloaded.size());
    EXPECT_EQ("/a.text", g_Reloaded[0]);

    // Replacing content: no path, no new version.
    version = dmResource::GetVersion(m_Factory, a);
    char bytes[] = "third";
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(m_Factory, dmHashString64("/a.text"), bytes, 5));
    EXPECT_EQ("third", TextOf(a));
    EXPECT_EQ(version, dmResource::GetVersion(m_Factory, a));
    ASSERT_EQ(2u, g_Reloaded.size());
    EXPECT_EQ("(null)", g_Reloaded[1]);
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::SetResource(m_Factory, dmHashString64("/none.text"), bytes, 5));
    // No content is refused, the resource left as it was.
    {
        CapturedLog refused;
        EXPECT_EQ(dmResource::RESULT_INVAL, dmResource::SetResource(m_Factory, dmHashString64("/a.text"), bytes, 0));
        EXPECT_EQ(dmResource::RESULT_INVAL, dmResource::SetResource(m_Factory, dmHashString64("/a.text"), 0x0, 5));
        EXPECT_EQ(2, refused.Count("Cannot set the resource '/a.text' from no content.")) << refused.Text();
        EXPECT_EQ("third", TextOf(a));
    }

    dmResource::UnregisterResourceReloadedCallback(m_Factory, OnReloaded, 0x0);
    dmResource::Release(m_Factory, a);
    dmResource::Release(m_Factory, b);
}

static std::string g_RecreatedAs;
static ResourceResult NamingRecreate(const ResourceRecreateParams* params)
{
    g_RecreatedAs = params->m_Filename ? params->m_Filename : "(null)";
    return TextRecreate(params);
}

// Content set in memory: the recreate still gets the file's path to name
// in its lines and the resources it makes; the reload callbacks get none.
TEST_F(FactoryTest, SetResourceNamesTheFileToTheRecreate)
{
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "named", 0x0, 0x0, TextCreate, 0x0, TextDestroy, NamingRecreate));
    m_Dir.Write("n.named", "one");
    void* n = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/n.named", &n));
    g_Reloaded.clear();
    dmResource::RegisterResourceReloadedCallback(m_Factory, OnReloaded, 0x0);
    char bytes[] = "two";
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(m_Factory, dmHashString64("/n.named"), bytes, 3));
    EXPECT_EQ("/n.named", g_RecreatedAs);
    EXPECT_EQ("two", TextOf(n));
    ASSERT_EQ(1u, g_Reloaded.size());
    EXPECT_EQ("(null)", g_Reloaded[0]);
    dmResource::UnregisterResourceReloadedCallback(m_Factory, OnReloaded, 0x0);
    dmResource::Release(m_Factory, n);
}

// Without hot-reload support (a release build) content a script replaces
// is still announced to the holders that follow recreates, and without the
// reverse hash table the recreate's name still carries the type's extension
// (reference checks go by it).
TEST_F(FactoryTest, SetResourceTellsHoldersWithoutReloadSupport)
{
    dmHashEnableReverseHash(false);
    // One factory at a time: the fixture's goes.
    dmResource::DeleteFactory(m_Factory);
    m_Factory = 0x0;
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    params.m_Flags = 0;
    HResourceFactory factory = dmResource::NewFactory(&params, ("file:" + m_Dir.Path()).c_str());
    ASSERT_NE((HResourceFactory)0x0, factory);
    ASSERT_EQ(dmResource::RESULT_OK,
              dmResource::RegisterType(factory, "text", &m_Counters, 0x0, TextCreate, 0x0, TextDestroy, NamingRecreate));
    m_Dir.Write("s.text", "one");
    void* s = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/s.text", &s));
    g_Reloaded.clear();
    dmResource::RegisterResourceReloadedCallback(factory, OnReloaded, 0x0);
    char bytes[] = "two";
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(factory, dmHashString64("/s.text"), bytes, 3));
    EXPECT_EQ("<unknown>.text", g_RecreatedAs);
    EXPECT_EQ("two", TextOf(s));
    EXPECT_EQ(1u, g_Reloaded.size());
    dmResource::UnregisterResourceReloadedCallback(factory, OnReloaded, 0x0);
    dmResource::Release(factory, s);
    dmResource::DeleteFactory(factory);
}

// A type whose recreate loads other files before it reads its own bytes.
struct LoadingRecreateContext
{
    TypeCounters     m_Counters;  // first: the text functions read it
    HResourceFactory m_Factory;
};

static ResourceResult LoadingRecreate(const ResourceRecreateParams* params)
{
    LoadingRecreateContext* ctx = (LoadingRecreateContext*)params->m_Context;
    void* raw = 0x0;
    uint32_t raw_size = 0;
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetRaw(ctx->m_Factory, "/big.text", &raw, &raw_size));
    free(raw);
    void* other = 0x0;
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(ctx->m_Factory, "/other.text", &other));
    dmResource::Release(ctx->m_Factory, other);
    return TextRecreate(params);
}

TEST_F(FactoryTest, ReloadKeepsItsBytesThroughLoadsInsideTheRecreate)
{
    LoadingRecreateContext ctx = {};
    ctx.m_Factory = m_Factory;
    ASSERT_EQ(dmResource::RESULT_OK,
              dmResource::RegisterType(m_Factory, "loads", &ctx, 0x0, TextCreate, 0x0, TextDestroy, LoadingRecreate));
    m_Dir.Write("r.loads", "first");
    m_Dir.Write("big.text", std::string(2 * 1024 * 1024, 'b'));
    m_Dir.Write("other.text", "other");
    void* r = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/r.loads", &r));
    m_Dir.Write("r.loads", "reloaded");
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/r.loads", 0x0));
    EXPECT_EQ("reloaded", TextOf(r));
    dmResource::Release(m_Factory, r);
}

// A "reload" message posted to "@resource" in its wire layout: the record,
// then the array of string offsets, then the texts, all offsets from the
// start of the payload.
static void PostReload(const std::vector<std::string>& paths)
{
    std::vector<uint8_t> payload(sizeof(dmResourceDDF::Reload));
    size_t array_offset = payload.size();
    payload.resize(array_offset + 8 * paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        uint64_t text_offset = payload.size();
        memcpy(&payload[array_offset + 8 * i], &text_offset, 8);
        payload.insert(payload.end(), paths[i].begin(), paths[i].end());
        payload.push_back(0);
    }
    dmResourceDDF::Reload record;
    record.m_Resources.m_Data = (const char**)(uintptr_t)array_offset;
    record.m_Resources.m_ArrayCount = (uint32_t)paths.size();
    memcpy(&payload[0], &record, sizeof(record));

    dmMessage::URL receiver;
    dmMessage::ResetURL(&receiver);
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::GetSocket("@resource", &receiver.m_Socket));
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
              dmMessage::Post(0x0, &receiver, dmResourceDDF::Reload::m_DDFDescriptor->m_NameHash, 0,
                              (uintptr_t)dmResourceDDF::Reload::m_DDFDescriptor, payload.data(), (uint32_t)payload.size(), 0x0));
}

TEST_F(FactoryTest, ReloadMessage)
{
    m_Dir.Write("a.text", "one");
    m_Dir.Write("b.text", "two");
    void* a;
    void* b;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/a.text", &a));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/b.text", &b));
    m_Dir.Write("a.text", "one again");
    m_Dir.Write("b.text", "two again");

    PostReload({ "/a.text", "/b.text" });
    dmResource::UpdateFactory(m_Factory);
    EXPECT_EQ("one again", TextOf(a));
    EXPECT_EQ("two again", TextOf(b));
    EXPECT_EQ(2, m_Counters.m_Recreates);
    EXPECT_EQ(2, m_Counters.m_Creates);

    // Offsets reaching past the payload are refused.
    CapturedLog log;
    {
        dmResourceDDF::Reload record;
        record.m_Resources.m_Data = (const char**)(uintptr_t)4096;
        record.m_Resources.m_ArrayCount = 1;
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::GetSocket("@resource", &receiver.m_Socket));
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                  dmMessage::Post(0x0, &receiver, 1, 0, (uintptr_t)dmResourceDDF::Reload::m_DDFDescriptor, &record, sizeof(record), 0x0));
        dmResource::UpdateFactory(m_Factory);
        EXPECT_TRUE(log.Contains("Malformed 'reload' message sent to socket '@resource'.")) << log.Text();
        EXPECT_EQ(2, m_Counters.m_Recreates);
    }

    // Messages of other kinds are refused.
    dmMessage::URL receiver;
    dmMessage::ResetURL(&receiver);
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::GetSocket("@resource", &receiver.m_Socket));
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(0x0, &receiver, 1, 0, 0, "x", 1, 0x0));
    dmResource::UpdateFactory(m_Factory);
    EXPECT_TRUE(log.Contains("Only system messages can be sent to the '@resource' socket.")) << log.Text();

    dmResource::Release(m_Factory, a);
    dmResource::Release(m_Factory, b);
}

TEST_F(FactoryTest, RawBytesAndCallerBuffers)
{
    m_Dir.Write("raw.bin", std::string("a\0b", 3));
    void* raw = 0x0;
    uint32_t size = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetRaw(m_Factory, "/raw.bin", &raw, &size));
    ASSERT_EQ(3u, size);
    EXPECT_EQ(0, memcmp(raw, "a\0b", 3));
    free(raw);
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::GetRaw(m_Factory, "raw.bin", &raw, &size));

    char bytes[] = "made by caller";
    void* made = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::CreateResource(m_Factory, "/made.text", bytes, sizeof(bytes) - 1, &made));
    EXPECT_EQ("made by caller", TextOf(made));
    void* again = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/made.text", &again));
    EXPECT_EQ(made, again);
    dmResource::Release(m_Factory, made);
    dmResource::Release(m_Factory, made);

    // In-memory files are found after the mounts.
    static const char memory[] = "in memory";
    ASSERT_EQ(dmResource::RESULT_OK, ResourceAddFile(m_Factory, "/mem.text", 9, memory));
    void* mem = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/mem.text", &mem));
    EXPECT_EQ("in memory", TextOf(mem));
    dmResource::Release(m_Factory, mem);
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::RemoveFile(m_Factory, "/mem.text"));
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::Get(m_Factory, "/mem.text", &mem));
}

TEST_F(FactoryTest, VersionWraps)
{
    char bytes[] = "v";
    uint16_t last = 0;
    for (uint32_t i = 0; i < 65535; ++i)
    {
        void* resource;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::CreateResource(m_Factory, "/v.text", bytes, 1, &resource));
        last = dmResource::GetVersion(m_Factory, resource);
        dmResource::Release(m_Factory, resource);
    }
    EXPECT_EQ(65534, last);
    uint16_t versions[3];
    for (uint16_t& version : versions)
    {
        void* resource;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::CreateResource(m_Factory, "/v.text", bytes, 1, &resource));
        version = dmResource::GetVersion(m_Factory, resource);
        dmResource::Release(m_Factory, resource);
    }
    // 65535 is never handed out, and no version repeats after the wrap.
    EXPECT_EQ(1, versions[0]);
    EXPECT_EQ(2, versions[1]);
    EXPECT_EQ(3, versions[2]);
}

TEST_F(FactoryTest, LeakedResourcesLogged)
{
    dmHashEnableReverseHash(true);
    m_Dir.Write("leak.text", "leak");
    void* resource;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/leak.text", &resource));
    dmResource::IncRef(m_Factory, resource);
    CapturedLog log;
    dmResource::DeleteFactory(m_Factory);
    m_Factory = 0x0;
    EXPECT_TRUE(log.Contains("Leaked resources:"));
    EXPECT_TRUE(log.Contains("Resource: /leak.text  ref count: 2")) << log.Text();
    EXPECT_EQ(0, m_Counters.m_Destroys);
    delete (TextResource*)resource;
}

TEST(FactoryCreate, NoLoaderForUri)
{
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    EXPECT_EQ(1024u, params.m_MaxResources);
    CapturedLog log;
    EXPECT_EQ((HResourceFactory)0x0, dmResource::NewFactory(&params, "zip:/tmp/none.zip"));
    EXPECT_TRUE(log.Contains("No resource loaders mounted that could match uri")) << log.Text();
    // The socket was given back.
    dmMessage::HSocket socket;
    EXPECT_EQ(dmMessage::MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND, dmMessage::GetSocket("@resource", &socket));
}

// A base URI's userinfo and query reach no log line; the rest of each line
// does.
TEST(FactoryCreate, BaseUriSecretsAreMaskedInTheLog)
{
    struct Case
    {
        const char* m_Uri;
        bool m_Created;
        std::vector<std::string> m_Lines;
    };
    const Case cases[] = {
        {"nosuch://u:secret@h/p?token=secret", false, {"No resource loaders mounted that could match uri /p?***"}},
        {"http://u:secret@127.0.0.1:1/base?token=secret",
         true,
         {"Created resource factory with uri http://***@127.0.0.1:1/base?***", "Failed to load '/base?***' over http: "}},
        {"http://u:secret@/base?token=secret",
         false,
         {"Failed to connect to: /base?***", "Failed to mount base archive: -1000 for mount http:///base?***"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Uri);
        dmResource::NewFactoryParams params;
        dmResource::SetDefaultNewFactoryParams(&params);
        CapturedLog log;
        dmLogSetLevel(LOG_SEVERITY_DEBUG);
        HResourceFactory factory = dmResource::NewFactory(&params, c.m_Uri);
        EXPECT_EQ(c.m_Created, factory != 0x0);
        if (factory)
        {
            uint32_t size = 0;
            EXPECT_NE(dmResource::RESULT_OK, dmResourceMounts::GetResourceSize(dmResource::GetMountsContext(factory),
                                                                               dmHashString64("/a.text"), "/a.text", &size));
            dmResource::DeleteFactory(factory);
        }
        dmLogSetLevel(LOG_SEVERITY_USER_DEBUG);
        for (const std::string& line : c.m_Lines)
            EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
        EXPECT_FALSE(log.Contains("secret")) << log.Text();
    }
}

TEST_F(FactoryTest, UnknownPointerAsserts)
{
    int not_a_resource = 0;
    EXPECT_DEATH(dmResource::Release(m_Factory, &not_a_resource), "");
}
