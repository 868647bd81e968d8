// Collection proxies in a packed scene: loads answered through a script
// callback, the proxied collection's time step, refused requests, and the
// proxied collection set from its own script and from the loader's.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "gameobject/gameobject_res.h"
#include "gamesys/collection_proxy_ddf.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "script/script.h"
#include "world_fixture.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using namespace gamesystest;

namespace
{
    struct Reply
    {
        HashValue64 m_Id;
        float       m_Value;
    };

    std::vector<Reply> g_Replies;
    std::vector<float> g_TickerDts;
    std::vector<dmResource::Result> g_LevelSets;
    HResourceFactory g_Factory = 0;

    // test_post_callback(url, message id, callback): posts the message as
    // a script module does for a load answered through a callback.
    int TestPostCallback(lua_State* L)
    {
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        luaL_checktype(L, 3, LUA_TFUNCTION);
        lua_pushvalue(L, 3);
        const int reference = dmScript::RefInInstance(L);
        dmMessage::Post(&sender, &receiver, dmHashString64(luaL_checkstring(L, 2)), 0, (uintptr_t)(reference + 2), 0, 0, 0, 0);
        return 0;
    }

    int TestReply(lua_State* L)
    {
        g_Replies.push_back({dmScript::CheckHash(L, 1), (float)luaL_checknumber(L, 2)});
        return 0;
    }

    int TestDt(lua_State* L)
    {
        g_TickerDts.push_back((float)luaL_checknumber(L, 1));
        return 0;
    }

    // test_set_level(): sets the level's collection to its own bytes, as
    // resource.set does; the result is kept.
    int TestSetLevel(lua_State* L)
    {
        void* bytes = 0;
        uint32_t size = 0;
        dmResource::Result r = dmResource::GetRaw(g_Factory, "/proxy/level.collectionc", &bytes, &size);
        if (r == dmResource::RESULT_OK)
            r = dmResource::SetResource(g_Factory, dmHashString64("/proxy/level.collectionc"), bytes, size);
        free(bytes);
        g_LevelSets.push_back(r);
        return 0;
    }

    struct ProxyScene : World
    {
        explicit ProxyScene(dmPlatform::HWindow window)
        : World(window)
        {
            g_Replies.clear();
            g_TickerDts.clear();
            g_LevelSets.clear();
            g_Factory = m_Factory;
            lua_State* L = dmScript::GetLuaState(m_Script);
            lua_register(L, "test_post_callback", TestPostCallback);
            lua_register(L, "test_reply", TestReply);
            lua_register(L, "test_dt", TestDt);
            lua_register(L, "test_set_level", TestSetLevel);
            LoadMain("/proxy/main.collectionc");
        }

        dmMessage::URL URL(const char* fragment)
        {
            dmMessage::URL url;
            dmMessage::ResetURL(&url);
            url.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            url.m_Path = dmHashString64("/loader");
            url.m_Fragment = dmHashString64(fragment);
            return url;
        }

        // From the loader's script to the fragment.
        void Post(const char* fragment, const char* id, const dmDDF::Descriptor* descriptor = 0, const void* data = 0, uint32_t size = 0)
        {
            dmMessage::URL sender = URL("script"), receiver = URL(fragment);
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(&sender, &receiver, dmHashString64(id), 0, (uintptr_t)descriptor, data, size, 0));
        }

        dmGameSystem::CollectionProxyComponent* Proxy(const char* id = "proxy")
        {
            return (dmGameSystem::CollectionProxyComponent*)Component("/loader", id);
        }

        void StepUntil(std::function<bool()> done)
        {
            for (int i = 0; i < 200 && !done(); ++i)
                Step(DT);
        }
    };

    bool HasReply(const char* id)
    {
        for (const Reply& r : g_Replies)
            if (r.m_Id == dmHashString64(id))
                return true;
        return false;
    }
}

// "async_load_and_init" with a callback: proxy_loading 0, proxy_loading
// 1.0, proxy_ready; the collection is initialized but not yet updated.
// Then "set_time_step" {0.5, 1} gives the proxied script dt 0 and 1/60 in
// turn, a factor that is not a number dt 0, and "reset_time_step" the full
// step every frame.
TEST(CollectionProxy, CallbackLoadAndTimeStep)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ProxyScene scene(window);
        scene.Post("script", "start");
        scene.StepUntil([] { return HasReply("proxy_ready"); });
        ASSERT_EQ(3u, g_Replies.size());
        EXPECT_EQ(dmHashString64("proxy_loading"), g_Replies[0].m_Id);
        EXPECT_EQ(0.0f, g_Replies[0].m_Value);
        EXPECT_EQ(dmHashString64("proxy_loading"), g_Replies[1].m_Id);
        EXPECT_EQ(1.0f, g_Replies[1].m_Value);
        EXPECT_EQ(dmHashString64("proxy_ready"), g_Replies[2].m_Id);
        dmGameSystem::CollectionProxyComponent* proxy = scene.Proxy();
        EXPECT_TRUE(proxy->m_Initialized);
        EXPECT_EQ(0u, proxy->m_CallbackRef);
        EXPECT_TRUE(g_TickerDts.empty());

        dmCollectionProxyDDF::SetTimeStep ts;
        ts.m_Factor = 0.5f;
        ts.m_Mode = dmCollectionProxyDDF::SetTimeStep::MODE_DISCRETE;
        scene.Post("proxy", "set_time_step", dmCollectionProxyDDF::SetTimeStep::m_DDFDescriptor, &ts, sizeof(ts));
        scene.Post("proxy", "enable");
        scene.Step(DT); // enable is applied at the next update
        for (int i = 0; i < 4; ++i)
            scene.Step(DT);
        ASSERT_EQ(4u, g_TickerDts.size());
        const float expected[] = {0.0f, DT, 0.0f, DT};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(expected[i], g_TickerDts[i], 1e-6f) << i;

        // A factor that is not a number stops the proxied time.
        ts.m_Factor = NAN;
        ts.m_Mode = dmCollectionProxyDDF::SetTimeStep::MODE_CONTINUOUS;
        scene.Post("proxy", "set_time_step", dmCollectionProxyDDF::SetTimeStep::m_DDFDescriptor, &ts, sizeof(ts));
        scene.Step(DT);
        g_TickerDts.clear();
        scene.Step(DT);
        ASSERT_EQ(1u, g_TickerDts.size());
        EXPECT_EQ(0.0f, g_TickerDts[0]);

        scene.Post("proxy", "reset_time_step");
        scene.Step(DT);
        g_TickerDts.clear();
        scene.Step(DT);
        scene.Step(DT);
        ASSERT_EQ(2u, g_TickerDts.size());
        EXPECT_NEAR(DT, g_TickerDts[1], 1e-6f);

        // Unload answers "proxy_unloaded" to the sender of "unload".
        scene.Post("proxy", "unload");
        scene.StepUntil([] { return HasReply("proxy_unloaded"); });
        EXPECT_TRUE(HasReply("proxy_unloaded"));
        EXPECT_EQ(nullptr, proxy->m_Collection);
    });
}

// Refused requests: "disable" in the frame of "enable", "init" before a
// load, "unload" of a proxy never loaded, and a callback load of a
// collection the factory already holds, answered with proxy_error -2.
TEST(CollectionProxy, RefusedRequests)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ProxyScene scene(window);
        CapturedLog log;
        scene.Post("proxy", "init");
        scene.Post("proxy", "unload");
        scene.Step(DT);
        EXPECT_TRUE(log.Contains("The collection /proxy/level.collectionc could not be initialized since it has not been loaded."))
            << log.Text();
        EXPECT_TRUE(log.Contains("The collection /proxy/level.collectionc could not be unloaded since it was never loaded.")) << log.Text();

        scene.Post("proxy", "load");
        scene.StepUntil([] { return HasReply("proxy_loaded"); });
        ASSERT_TRUE(HasReply("proxy_loaded"));
        scene.Post("proxy", "enable");
        scene.Post("proxy", "disable");
        scene.Step(DT);
        scene.Step(DT);
        EXPECT_TRUE(log.Contains("The collection /proxy/level.collectionc could not be disabled since it is not enabled.")) << log.Text();
        EXPECT_TRUE(scene.Proxy()->m_Enabled);

        scene.Post("script", "start_self");
        scene.StepUntil([] { return HasReply("proxy_error"); });
        ASSERT_TRUE(HasReply("proxy_error"));
        EXPECT_EQ(-2.0f, g_Replies.back().m_Value);
        EXPECT_TRUE(log.Contains("Collection proxy already loaded: '/proxy/main.collectionc'")) << log.Text();
        EXPECT_EQ(nullptr, scene.Proxy("self")->m_Collection);
    });
}

// Setting a custom collection path needs a description that excludes its
// collection.
TEST(CollectionProxy, CustomPathNeedsExclude)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ProxyScene scene(window);
        void* world = 0;
        dmGameSystem::CollectionProxyComponent* proxy =
            (dmGameSystem::CollectionProxyComponent*)scene.Component("/loader", "proxy", &world);
        EXPECT_EQ(-3, dmGameSystem::CollectionProxySetCollectionPath((dmGameSystem::CollectionProxyWorld*)world, proxy, "/x.collectionc"));
        EXPECT_EQ(dmHashString64("/proxy/level.collectionc"),
                  dmGameSystem::GetCollectionUrlHashFromComponent((dmGameSystem::CollectionProxyWorld*)world, dmHashString64("/loader"),
                                                                  proxy->m_ComponentIndex));
    });
}

// A proxy whose collection is a game object prototype fails "load" and
// "async_load" as for a missing collection: a line naming the proxy, the
// field and both types, no "proxy_loaded", nothing held.
TEST(CollectionProxy, CollectionOfAnotherTypeFailsTheLoad)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            ProxyScene scene(window);
            for (const char* load : {"load", "async_load"})
            {
                CapturedLog log;
                scene.Post("prototype", load);
                for (int i = 0; i < 4; ++i)
                    scene.Step(DT);
                EXPECT_TRUE(log.Contains("/proxy/prototype.collectionproxyc: collection /proxy/ticker.goc is a game object prototype, a "
                                         "collection was expected"))
                    << load << ": " << log.Text();
                EXPECT_FALSE(HasReply("proxy_loaded")) << load;
                dmGameSystem::CollectionProxyComponent* proxy = scene.Proxy("prototype");
                EXPECT_EQ(nullptr, proxy->m_Collection) << load;
                EXPECT_EQ(nullptr, proxy->m_Preloader) << load;
                EXPECT_FALSE(proxy->m_Loading) << load;
            }
        });
}

// Messages to one proxy in one frame: an accepted unload is answered with
// "proxy_unloaded" before the next load is taken, so every load and
// unload gets its own reply, in the order the messages were sent.
TEST(CollectionProxy, MessagesInOneFrameAnsweredInOrder)
{
    struct Row
    {
        std::vector<const char*> m_Messages;
        std::vector<const char*> m_Replies;
    };
    const Row rows[] = {
        {{"load", "unload", "load"}, {"proxy_loaded", "proxy_unloaded", "proxy_loaded"}},
        {{"load", "unload", "async_load"}, {"proxy_loaded", "proxy_unloaded", "proxy_loaded"}},
        {{"load", "unload", "load", "unload"}, {"proxy_loaded", "proxy_unloaded", "proxy_loaded", "proxy_unloaded"}},
    };
    graphicstest::RunInFrame(
        [&](dmPlatform::HWindow window)
        {
            ProxyScene scene(window);
            for (const Row& row : rows)
            {
                g_Replies.clear();
                for (const char* id : row.m_Messages)
                    scene.Post("proxy", id);
                scene.StepUntil([&] { return g_Replies.size() >= row.m_Replies.size(); });
                scene.Step(DT);
                std::string expected, got;
                for (const char* id : row.m_Replies)
                    expected += std::string(id) + " ";
                for (const Reply& r : g_Replies)
                    got += std::string(dmHashReverseSafe64(r.m_Id)) + " ";
                EXPECT_EQ(expected, got) << row.m_Messages.size() << " messages";
                // Back to unloaded for the next row.
                if (scene.Proxy()->m_Collection)
                {
                    g_Replies.clear();
                    scene.Post("proxy", "unload");
                    scene.StepUntil([] { return HasReply("proxy_unloaded"); });
                }
                ASSERT_EQ(nullptr, scene.Proxy()->m_Collection);
            }
        });
}

// A level that names a missing file while a font of it prewarms: the load
// ends with its failure, logged, and a load with a callback is answered
// "proxy_error" after "proxy_loading" 0.
TEST(CollectionProxy, FailedCallbackLoadAnswersError)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            ProxyScene scene(window);
            CapturedLog log;
            scene.Post("script", "start_typo");
            for (int i = 0; i < 3000 && !HasReply("proxy_error"); ++i)
                scene.Step(DT);
            ASSERT_EQ(2u, g_Replies.size());
            EXPECT_EQ(dmHashString64("proxy_loading"), g_Replies[0].m_Id);
            EXPECT_EQ(dmHashString64("proxy_error"), g_Replies[1].m_Id);
            EXPECT_EQ(-1000.0f, g_Replies[1].m_Value);
            EXPECT_TRUE(log.Contains("The collection /proxy/typo.collectionc could not be loaded.")) << log.Text();
            dmGameSystem::CollectionProxyComponent* typo = scene.Proxy("typo");
            EXPECT_EQ(nullptr, typo->m_Preloader);
            EXPECT_EQ(nullptr, typo->m_Collection);
            EXPECT_EQ(0u, typo->m_CallbackRef);
        });
}

// The level's collection set from the level's own script (its update) is
// refused and the level ticks on in the collection it had; set from the
// loader's script in the main collection, it is replaced under the proxy,
// which runs the new one.
TEST(CollectionProxy, LevelSetFromItsOwnScriptOrTheLoader)
{
    struct Row
    {
        const char* m_From;
        dmResource::Result m_Result;
    };
    const Row rows[] = {{"level", dmResource::RESULT_UNKNOWN_ERROR}, {"loader", dmResource::RESULT_OK}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_From);
        graphicstest::RunInFrame(
            [&](dmPlatform::HWindow window)
            {
                ProxyScene scene(window);
                CapturedLog log;
                scene.Post("proxy", "load");
                scene.StepUntil([] { return HasReply("proxy_loaded"); });
                ASSERT_TRUE(HasReply("proxy_loaded"));
                scene.Post("proxy", "enable");
                scene.StepUntil([] { return !g_TickerDts.empty(); });
                ASSERT_FALSE(g_TickerDts.empty());
                const dmGameObject::HCollection before = dmGameObject::GetCollectionFromResource(scene.Proxy()->m_Collection);

                lua_State* L = dmScript::GetLuaState(scene.m_Script);
                if (std::string(row.m_From) == "level")
                    ASSERT_EQ(0, luaL_dostring(L, "set_level_from_ticker = true"));
                else
                    scene.Post("script", "set_level");
                scene.StepUntil([] { return !g_LevelSets.empty(); });
                ASSERT_EQ(1u, g_LevelSets.size());
                EXPECT_EQ(row.m_Result, g_LevelSets[0]) << log.Text();
                const bool refused = row.m_Result != dmResource::RESULT_OK;
                EXPECT_EQ(refused ? 1 : 0, log.Count("Could not recreate the collection /proxy/level.collectionc: it is running "
                                                     "(a script can not replace the collection it runs in)"))
                    << log.Text();
                const dmGameObject::HCollection after = dmGameObject::GetCollectionFromResource(scene.Proxy()->m_Collection);
                EXPECT_EQ(refused, before == after);
                ASSERT_NE(nullptr, dmGameObject::GetCollectionFromHandle(after));

                g_TickerDts.clear();
                scene.Step(DT);
                scene.Step(DT);
                EXPECT_EQ(2u, g_TickerDts.size());
                g_Replies.clear();
                scene.Post("proxy", "unload");
                scene.StepUntil([] { return HasReply("proxy_unloaded"); });
                EXPECT_EQ(nullptr, scene.Proxy()->m_Collection);
            });
    }
}
