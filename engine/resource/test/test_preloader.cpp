#include <pthread.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "resource/resource.h"
#include "factory_test_util.h"

// Tree resources: the file lists the paths it depends on, one per line.
// Preload announces them as hints; create takes a reference to each one
// that is loaded by then.
struct TreeContext
{
    std::mutex               m_Mutex;
    std::set<std::string>    m_PreloadThreads;
    std::vector<std::string> m_Created;
    std::vector<std::string> m_CreateThreads;
    std::atomic<bool>        m_Gate{true};
};

static TreeContext* g_Tree = 0x0;

static std::string ThreadName()
{
    char name[32] = { 0 };
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

static std::vector<std::string> Lines(const void* buffer, uint32_t size)
{
    std::vector<std::string> lines;
    std::string bytes((const char*)buffer, size);
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end > start)
            lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

static ResourceResult TreePreload(const ResourcePreloadParams* params)
{
    {
        std::lock_guard<std::mutex> lock(g_Tree->m_Mutex);
        g_Tree->m_PreloadThreads.insert(ThreadName());
    }
    for (const std::string& path : Lines(params->m_Buffer, params->m_BufferSize))
        dmResource::PreloadHint(params->m_HintInfo, path.c_str());
    return dmResource::RESULT_OK;
}

static ResourceResult TreeCreate(const ResourceCreateParams* params)
{
    std::vector<void*>* children = new std::vector<void*>;
    for (const std::string& path : Lines(params->m_Buffer, params->m_BufferSize))
    {
        void* child;
        if (dmResource::FindByHash(params->m_Factory, dmResource::GetCanonicalPathHash(path.c_str())) &&
            dmResource::Get(params->m_Factory, path.c_str(), &child) == dmResource::RESULT_OK)
            children->push_back(child);
    }
    ResourceDescriptorSetResource(params->m_Resource, children);
    std::lock_guard<std::mutex> lock(g_Tree->m_Mutex);
    g_Tree->m_Created.push_back(params->m_Filename);
    g_Tree->m_CreateThreads.push_back(ThreadName());
    return dmResource::RESULT_OK;
}

static ResourceResult TreeDestroy(const ResourceDestroyParams* params)
{
    std::vector<void*>* children = (std::vector<void*>*)ResourceDescriptorGetResource(params->m_Resource);
    for (void* child : *children)
        dmResource::Release(params->m_Factory, child);
    delete children;
    return dmResource::RESULT_OK;
}

// Text preload on the load thread waits while the gate is closed.
static ResourceResult GatedPreload(const ResourcePreloadParams* params)
{
    if (ThreadName() == "AsyncLoad")
    {
        for (int i = 0; i < 10000 && !g_Tree->m_Gate.load(); ++i)
            dmTime::Sleep(1000);
    }
    return dmResource::RESULT_OK;
}

class PreloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Tree = &m_Tree;
        memset(&m_Counters, 0, sizeof(m_Counters));
        dmResource::NewFactoryParams params;
        dmResource::SetDefaultNewFactoryParams(&params);
        m_Factory = dmResource::NewFactory(&params, ("file:" + m_Dir.Path()).c_str());
        ASSERT_NE((HResourceFactory)0x0, m_Factory);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "tree", 0x0, TreePreload, TreeCreate, 0x0, TreeDestroy, 0x0));
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "text", &m_Counters, GatedPreload, TextCreate, 0x0, TextDestroy, 0x0));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));
        dmResource::DeleteFactory(m_Factory);
        g_Tree = 0x0;
    }

    // Updates with a zero budget until done; counts the PENDING answers.
    dmResource::Result Run(dmResource::HPreloader preloader, int* pending_calls = 0x0,
                           dmResource::FPreloaderCompleteCallback callback = 0x0, void* user_data = 0x0)
    {
        dmResource::PreloaderCompleteCallbackParams params = { m_Factory, user_data };
        dmResource::Result r = dmResource::RESULT_PENDING;
        int pending = 0;
        for (int i = 0; i < 20000 && r == dmResource::RESULT_PENDING; ++i)
        {
            r = dmResource::UpdatePreloader(preloader, callback, &params, 0);
            if (r == dmResource::RESULT_PENDING)
            {
                ++pending;
                dmTime::Sleep(100);
            }
        }
        if (pending_calls)
            *pending_calls = pending;
        return r;
    }

    size_t CreatedAt(const std::string& path)
    {
        for (size_t i = 0; i < m_Tree.m_Created.size(); ++i)
            if (m_Tree.m_Created[i] == path)
                return i;
        return std::string::npos;
    }

    TempDir          m_Dir;
    TreeContext      m_Tree;
    TypeCounters     m_Counters;
    HResourceFactory m_Factory;
};

TEST_F(PreloaderTest, HintTreeOnLoadThread)
{
    m_Dir.Write("root.tree", "/a.tree\n/b.text");
    m_Dir.Write("a.tree", "/c.text\n/b.text");
    m_Dir.Write("b.text", "b");
    m_Dir.Write("c.text", "c");

    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/root.tree");
    int pending = 0;
    ASSERT_EQ(dmResource::RESULT_OK, Run(preloader, &pending));
    EXPECT_GT(pending, 0);

    // Preload on the load thread only; create on this thread, leaves first.
    EXPECT_EQ(std::set<std::string>{ "AsyncLoad" }, m_Tree.m_PreloadThreads);
    for (const std::string& name : m_Tree.m_CreateThreads)
        EXPECT_NE("AsyncLoad", name);
    ASSERT_EQ(2u, m_Tree.m_Created.size());
    EXPECT_EQ("/a.tree", m_Tree.m_Created[0]);
    EXPECT_EQ("/root.tree", m_Tree.m_Created[1]);
    EXPECT_EQ(2, m_Counters.m_Creates);

    // The root holds its dependencies: /b.text twice (directly and via /a.tree).
    HResourceDescriptor b = dmResource::FindByHash(m_Factory, dmHashString64("/b.text"));
    ASSERT_NE((HResourceDescriptor)0x0, b);
    EXPECT_EQ(2u, b->m_ReferenceCount);

    void* root = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, dmHashString64("/root.tree"), &root));
    dmResource::DeletePreloader(preloader);
    EXPECT_EQ(4u, dmResource::GetResourceCount(m_Factory));
    dmResource::Release(m_Factory, root);
    EXPECT_EQ(2, m_Counters.m_Destroys);
}

TEST_F(PreloaderTest, AlreadyLoadedRoot)
{
    m_Dir.Write("b.text", "b");
    void* b;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/b.text", &b));
    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/b.text");
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::UpdatePreloader(preloader, 0x0, 0x0, 1000000));
    HResourceDescriptor rd = dmResource::FindByHash(m_Factory, dmHashString64("/b.text"));
    EXPECT_EQ(2u, rd->m_ReferenceCount);
    dmResource::DeletePreloader(preloader);
    EXPECT_EQ(1u, rd->m_ReferenceCount);
    EXPECT_EQ(1, m_Counters.m_Creates);
    dmResource::Release(m_Factory, b);
}

TEST_F(PreloaderTest, SelfHintAndSharedCanonicalPath)
{
    // Two texts naming one canonical path load once; the self hint is a loop.
    m_Dir.Write("self.tree", "/self.tree\n/x.text\n//x.text\n/x.text");
    m_Dir.Write("x.text", "x");
    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/self.tree");
    EXPECT_EQ(dmResource::RESULT_OK, Run(preloader));
    EXPECT_EQ(1, m_Counters.m_Creates);
    HResourceDescriptor x = dmResource::FindByHash(m_Factory, dmHashString64("/x.text"));
    ASSERT_NE((HResourceDescriptor)0x0, x);
    // self.tree took a reference per listed spelling.
    EXPECT_EQ(3u, x->m_ReferenceCount);
    dmResource::DeletePreloader(preloader);
    EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));
}

TEST_F(PreloaderTest, RootResults)
{
    m_Dir.Write("noext", "n");
    m_Dir.Write("a.text", "a");
    {
        dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/noext");
        EXPECT_EQ(dmResource::RESULT_UNKNOWN_RESOURCE_TYPE, Run(preloader));
        dmResource::DeletePreloader(preloader);
    }
    {
        dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/missing.text");
        EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, Run(preloader));
        dmResource::DeletePreloader(preloader);
    }
    {
        CapturedLog log;
        dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "relative.text");
        EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, Run(preloader));
        EXPECT_TRUE(log.Contains("Resource path is not absolute (relative.text)"));
        dmResource::DeletePreloader(preloader);
    }

    struct Answer { int m_Calls; bool m_Value; };
    auto callback = [](const dmResource::PreloaderCompleteCallbackParams* params) -> bool {
        Answer* answer = (Answer*)params->m_UserData;
        answer->m_Calls++;
        return answer->m_Value;
    };
    for (bool value : { true, false })
    {
        Answer answer = { 0, value };
        dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/a.text");
        EXPECT_EQ(value ? dmResource::RESULT_OK : dmResource::RESULT_NOT_LOADED, Run(preloader, 0x0, callback, &answer));
        EXPECT_EQ(1, answer.m_Calls);
        dmResource::DeletePreloader(preloader);
    }
}

TEST_F(PreloaderTest, ManyChildrenAndRoots)
{
    // More children than the load queue has slots.
    std::string list;
    for (int i = 0; i < 40; ++i)
    {
        std::string path = "/many/" + std::to_string(i) + ".text";
        m_Dir.Write(path.substr(1), std::to_string(i));
        list += path + "\n";
    }
    m_Dir.Write("many.tree", list);
    m_Dir.Write("other.text", "other");

    dmArray<const char*> roots;
    roots.SetCapacity(3);
    roots.Push("/many.tree");
    roots.Push("/other.text");
    roots.Push("/many/3.text");
    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, roots);
    ASSERT_EQ(dmResource::RESULT_OK, Run(preloader));
    EXPECT_EQ(41, m_Counters.m_Creates);

    // The extra roots stay loaded until the preloader goes.
    HResourceDescriptor other = dmResource::FindByHash(m_Factory, dmHashString64("/other.text"));
    ASSERT_NE((HResourceDescriptor)0x0, other);
    EXPECT_EQ(1u, other->m_ReferenceCount);
    EXPECT_EQ(2u, dmResource::FindByHash(m_Factory, dmHashString64("/many/3.text"))->m_ReferenceCount);
    dmResource::DeletePreloader(preloader);
    EXPECT_EQ(41, m_Counters.m_Destroys);
}

TEST_F(PreloaderTest, SynchronousGetWhileLoading)
{
    m_Dir.Write("p.text", "p");
    m_Tree.m_Gate = false;
    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/p.text");
    // The first step hands the file to the load thread, which waits at the gate.
    EXPECT_EQ(dmResource::RESULT_PENDING, dmResource::UpdatePreloader(preloader, 0x0, 0x0, 0));
    void* sync = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/p.text", &sync));
    m_Tree.m_Gate = true;

    ASSERT_EQ(dmResource::RESULT_OK, Run(preloader));
    // The preloader's own object was destroyed; it holds the factory's.
    EXPECT_EQ(2, m_Counters.m_Creates);
    EXPECT_EQ(1, m_Counters.m_Destroys);
    HResourceDescriptor rd = dmResource::FindByHash(m_Factory, dmHashString64("/p.text"));
    EXPECT_EQ(sync, rd->m_Resource);
    EXPECT_EQ(2u, rd->m_ReferenceCount);
    dmResource::DeletePreloader(preloader);
    dmResource::Release(m_Factory, sync);
    EXPECT_EQ(2, m_Counters.m_Destroys);
}

// Post-create on the main thread after create: PENDING once, then done,
// reporting the resource's memory size.
static int g_PostCreateCalls = 0;
static ResourceResult SizedPostCreate(const ResourcePostCreateParams* params)
{
    if (g_PostCreateCalls++ == 0)
        return dmResource::RESULT_PENDING;
    ResourceDescriptorSetResourceSize(params->m_Resource, 123);
    return dmResource::RESULT_OK;
}

TEST_F(PreloaderTest, PostCreateQueue)
{
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "sized", &m_Counters, 0x0, TextCreate,
                                                              SizedPostCreate, TextDestroy, 0x0));
    m_Dir.Write("p.sized", "p");
    g_PostCreateCalls = 0;
    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/p.sized");
    ASSERT_EQ(dmResource::RESULT_OK, Run(preloader));
    EXPECT_EQ(2, g_PostCreateCalls);
    HResourceDescriptor rd = dmResource::FindByHash(m_Factory, dmHashString64("/p.sized"));
    ASSERT_NE((HResourceDescriptor)0x0, rd);
    EXPECT_EQ(123u, ResourceDescriptorGetResourceSize(rd));
    dmResource::DeletePreloader(preloader);
}

// A resource whose post-create waits while the gate is closed; it records
// whether it was still alive when its post-create finished.
struct LateResource
{
    bool m_Alive;
};
static std::vector<std::string> g_LateEvents;
// The one record: a post-create after the destroy reads a record that says
// so instead of freed memory.
static LateResource g_LateRecord;

static ResourceResult LateCreate(const ResourceCreateParams* params)
{
    g_LateRecord.m_Alive = true;
    ResourceDescriptorSetResource(params->m_Resource, &g_LateRecord);
    return dmResource::RESULT_OK;
}

static ResourceResult LatePostCreate(const ResourcePostCreateParams* params)
{
    if (!g_Tree->m_Gate.load())
        return dmResource::RESULT_PENDING;
    LateResource* late = (LateResource*)ResourceDescriptorGetResource(params->m_Resource);
    g_LateEvents.push_back(late->m_Alive ? "post-create" : "post-create after destroy");
    return dmResource::RESULT_OK;
}

static ResourceResult LateDestroy(const ResourceDestroyParams* params)
{
    LateResource* late = (LateResource*)ResourceDescriptorGetResource(params->m_Resource);
    late->m_Alive = false;
    g_LateEvents.push_back("destroy");
    return dmResource::RESULT_OK;
}

// Creation that fails when a dependency cannot be had, as the engine's types do.
static ResourceResult StrictCreate(const ResourceCreateParams* params)
{
    std::vector<void*>* children = new std::vector<void*>;
    for (const std::string& path : Lines(params->m_Buffer, params->m_BufferSize))
    {
        void* child;
        const ResourceResult r = dmResource::Get(params->m_Factory, path.c_str(), &child);
        if (r != dmResource::RESULT_OK)
        {
            for (void* c : *children)
                dmResource::Release(params->m_Factory, c);
            delete children;
            return r;
        }
        children->push_back(child);
    }
    ResourceDescriptorSetResource(params->m_Resource, children);
    return dmResource::RESULT_OK;
}

// A load that fails while a created dependency waits in its post-create
// (a font still prewarming when a sibling file is missing): the
// dependency lives until its post-create has run, then goes, and the
// preloader finishes with the failure.
TEST_F(PreloaderTest, FailedLoadKeepsPostCreateResourceAlive)
{
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "strict", 0x0, TreePreload, StrictCreate, 0x0, TreeDestroy, 0x0));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "late", 0x0, 0x0, LateCreate, LatePostCreate, LateDestroy, 0x0));
    m_Dir.Write("level.strict", "/font.late\n/missing.strict");
    m_Dir.Write("font.late", "f");
    g_LateEvents.clear();
    m_Tree.m_Gate = false;
    dmResource::HPreloader preloader = dmResource::NewPreloader(m_Factory, "/level.strict");
    dmResource::Result r = dmResource::RESULT_PENDING;
    for (int i = 0; i < 2000 && dmResource::FindByHash(m_Factory, dmHashString64("/font.late")) == 0x0; ++i)
    {
        r = dmResource::UpdatePreloader(preloader, 0x0, 0x0, 0);
        dmTime::Sleep(100);
    }
    for (int i = 0; i < 200 && r == dmResource::RESULT_PENDING; ++i)
        r = dmResource::UpdatePreloader(preloader, 0x0, 0x0, 0);
    // The level has failed to build; the dependency's post-create still waits.
    EXPECT_EQ(dmResource::RESULT_PENDING, r);
    EXPECT_TRUE(g_LateEvents.empty()) << g_LateEvents[0];
    m_Tree.m_Gate = true;
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, Run(preloader));
    dmResource::DeletePreloader(preloader);
    EXPECT_EQ((std::vector<std::string>{"post-create", "destroy"}), g_LateEvents);
}
