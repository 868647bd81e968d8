/*
 * Registers four recording extensions and one without callbacks before main, then runs the
 * dmExtension walks and checks which callbacks ran, in what order and with what result. Each
 * callback checks that it was handed the fixture's own parameter record and appends an entry such
 * as "B:init" to g_Calls. Those that return a result take it from per-step arrays, which a test
 * presets to make one extension fail. The registered list is shared by the tests, so the fixture
 * resets the results before each one and runs both finalise walks after it.
 */
#include <gtest/gtest.h>

#include "captured_log.h"
#include "extension/extension.h"

#include <string>
#include <vector>

// Extensions registered A, B, C, D. D has only initialise, update and
// finalise; A, B and C have every callback and register render callbacks
// during application initialise.
namespace
{
    // The values index NAMES, the result arrays and g_Storage, and serve as template arguments, so
    // each extension gets its own set of callback functions. EXT_COUNT must stay last.
    enum Ext { A, B, C, D, EXT_COUNT };
    const char* const NAMES[EXT_COUNT] = {"A", "B", "C", "D"};

    std::vector<std::string> g_Calls;
    // Result of each extension's callbacks, per step; 0 unless a test says.
    ExtensionResult g_AppInitResult[EXT_COUNT];
    ExtensionResult g_InitResult[EXT_COUNT];
    ExtensionResult g_UpdateResult[EXT_COUNT];
    ExtensionResult g_FinalResult[EXT_COUNT];
    ExtensionResult g_AppFinalResult[EXT_COUNT];
    // Both flags start as true so that a test expecting false passes only if the callback ran and
    // its registration was refused.
    bool g_RegisterFromInit = true;
    bool g_RegisterBadType = true;
    // SetUp points these at the current fixture's records, since each test has a new fixture
    // object.
    ExtensionParams* g_ExpectedParams = 0x0;
    ExtensionAppParams* g_ExpectedAppParams = 0x0;

    void Record(Ext ext, const std::string& step)
    {
        g_Calls.push_back(std::string(NAMES[ext]) + ":" + step);
    }

    template <Ext E> void PreRender(ExtensionParams* params)
    {
        EXPECT_EQ(g_ExpectedParams, params);
        Record(E, "pre");
    }

    template <Ext E> void PostRender(ExtensionParams* params)
    {
        EXPECT_EQ(g_ExpectedParams, params);
        Record(E, "post");
    }

    template <Ext E> ExtensionResult AppInit(ExtensionAppParams* params)
    {
        EXPECT_EQ(g_ExpectedAppParams, params);
        Record(E, "app_init");
        EXPECT_TRUE(dmExtension::RegisterCallback(dmExtension::CALLBACK_PRE_RENDER, PreRender<E>));
        EXPECT_TRUE(dmExtension::RegisterCallback(dmExtension::CALLBACK_POST_RENDER, PostRender<E>));
        // The value 2 is neither of the types registered above and must be refused. C, B and A
        // each overwrite the flag, so after a full walk it holds A's answer.
        g_RegisterBadType = dmExtension::RegisterCallback((dmExtension::CallbackType)2, PreRender<E>);
        return g_AppInitResult[E];
    }

    template <Ext E> ExtensionResult AppFinal(ExtensionAppParams* params)
    {
        EXPECT_EQ(g_ExpectedAppParams, params);
        Record(E, "app_final");
        return g_AppFinalResult[E];
    }

    template <Ext E> ExtensionResult Init(ExtensionParams* params)
    {
        EXPECT_EQ(g_ExpectedParams, params);
        Record(E, "init");
        // Only D tries this, so one Initialize walk makes one late registration and one logged
        // error. The log count in RegisterCallbackOnlyDuringAppInitialize depends on that.
        if (E == D)
            g_RegisterFromInit = dmExtension::RegisterCallback(dmExtension::CALLBACK_PRE_RENDER, PreRender<E>);
        return g_InitResult[E];
    }

    template <Ext E> ExtensionResult Final(ExtensionParams* params)
    {
        EXPECT_EQ(g_ExpectedParams, params);
        Record(E, "final");
        return g_FinalResult[E];
    }

    template <Ext E> ExtensionResult Update(ExtensionParams* params)
    {
        EXPECT_EQ(g_ExpectedParams, params);
        Record(E, "update");
        return g_UpdateResult[E];
    }

    template <Ext E> void OnEvent(ExtensionParams* params, const ExtensionEvent* event)
    {
        EXPECT_EQ(g_ExpectedParams, params);
        // The entry carries the numeric event id, so EXTENSION_EVENT_ID_ENGINE_INITIALIZED is
        // recorded as "event4". Changing the ids changes the strings the tests expect.
        Record(E, "event" + std::to_string((int)event->m_Event));
    }

    // Static storage, because the descriptors stay registered for the whole run and are walked
    // again by each test.
    ExtensionDescBuffer g_Storage[EXT_COUNT];
    ExtensionDescBuffer g_LongNameStorage;

    // Registration before main, as the program's registration list does.
    struct Registrar
    {
        Registrar()
        {
            // Walks run in reverse order of registration, so the order of these calls decides each
            // sequence the tests expect.
            ExtensionRegister(&g_Storage[A], sizeof(g_Storage[A]), "A", AppInit<A>, AppFinal<A>, Init<A>, Final<A>, Update<A>, OnEvent<A>);
            ExtensionRegister(&g_Storage[B], sizeof(g_Storage[B]), "B", AppInit<B>, AppFinal<B>, Init<B>, Final<B>, Update<B>, OnEvent<B>);
            ExtensionRegister(&g_Storage[C], sizeof(g_Storage[C]), "C", AppInit<C>, AppFinal<C>, Init<C>, Final<C>, Update<C>, OnEvent<C>);
            // D has no application-level or event callback. Its absence from those sequences shows
            // that a null callback is skipped, while its init, update and final still run.
            ExtensionRegister(&g_Storage[D], sizeof(g_Storage[D]), "D", 0x0, 0x0, Init<D>, Final<D>, Update<D>, 0x0);
            // 21 characters, no callbacks: it never shows in a walk.
            ExtensionRegister(&g_LongNameStorage, sizeof(g_LongNameStorage), "ExtensionWithLongName", 0x0, 0x0, 0x0, 0x0, 0x0, 0x0);
        }
    } g_Registrar;

    typedef std::vector<std::string> Calls;

    // Owns the two parameter records handed to the walks, and keeps the shared recording state
    // from leaking from one test into the next.
    class Extension : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Calls.clear();
            for (int i = 0; i < EXT_COUNT; ++i)
            {
                g_AppInitResult[i] = g_InitResult[i] = g_UpdateResult[i] = g_FinalResult[i] = g_AppFinalResult[i] = 0;
            }
            ExtensionAppParamsInitialize(&m_AppParams);
            ExtensionParamsInitialize(&m_Params);
            g_ExpectedAppParams = &m_AppParams;
            g_ExpectedParams = &m_Params;
        }

        void TearDown() override
        {
            // Leave every descriptor with its flags cleared for the next test.
            dmExtension::Finalize(&m_Params);
            dmExtension::AppFinalize(&m_AppParams);
            ExtensionParamsFinalize(&m_Params);
            ExtensionAppParamsFinalize(&m_AppParams);
        }

        // The calls a step makes.
        template <typename F> Calls Step(F step)
        {
            // Drops whatever earlier walks recorded, so the returned copy holds this step's calls
            // alone.
            g_Calls.clear();
            step();
            return g_Calls;
        }

        void Event(ExtensionEventID id)
        {
            ExtensionEvent event;
            event.m_Event = id;
            dmExtension::DispatchEvent(&m_Params, &event);
        }

        ExtensionAppParams m_AppParams;
        ExtensionParams    m_Params;
    };
}

TEST_F(Extension, EveryWalkVisitsNewestFirst)
{
    // The second run passes only if the finalise walks of the first cleared each descriptor's
    // state.
    for (int run = 0; run < 2; ++run)  // a reboot walks the same descriptors again
    {
        // The parentheses around the braced list keep its commas from splitting the macro's
        // arguments.
        EXPECT_EQ(Calls({"C:app_init", "B:app_init", "A:app_init"}),
                  Step([&] { EXPECT_EQ(0, dmExtension::AppInitialize(&m_AppParams)); }));
        EXPECT_EQ(Calls({"D:init", "C:init", "B:init", "A:init"}),
                  Step([&] { EXPECT_EQ(0, dmExtension::Initialize(&m_Params)); }));
        EXPECT_EQ(Calls({"D:update", "C:update", "B:update", "A:update"}),
                  Step([&] { EXPECT_EQ(0, dmExtension::Update(&m_Params)); }));
        EXPECT_EQ(Calls({"C:pre", "B:pre", "A:pre"}), Step([&] { dmExtension::PreRender(&m_Params); }));
        EXPECT_EQ(Calls({"C:post", "B:post", "A:post"}), Step([&] { dmExtension::PostRender(&m_Params); }));
        EXPECT_EQ(Calls({"C:event4", "B:event4", "A:event4"}), Step([&] { Event(EXTENSION_EVENT_ID_ENGINE_INITIALIZED); }));
        EXPECT_EQ(Calls({"D:final", "C:final", "B:final", "A:final"}),
                  Step([&] { EXPECT_EQ(0, dmExtension::Finalize(&m_Params)); }));
        EXPECT_EQ(Calls({"C:app_final", "B:app_final", "A:app_final"}),
                  Step([&] { EXPECT_EQ(0, dmExtension::AppFinalize(&m_AppParams)); }));

        // Finalised extensions are left alone.
        EXPECT_EQ(Calls(), Step([&] {
            dmExtension::Update(&m_Params);
            dmExtension::PreRender(&m_Params);
            Event(EXTENSION_EVENT_ID_ENGINE_DELETE);
            dmExtension::Finalize(&m_Params);
            dmExtension::AppFinalize(&m_AppParams);
        }));
    }
}

TEST_F(Extension, FailedAppInitializeStopsTheWalk)
{
    // B is in the middle of the walk: C before it succeeds and A after it must not be reached. The
    // walk returns B's own result, -7.
    g_AppInitResult[B] = -7;
    CapturedLog log;
    EXPECT_EQ(Calls({"C:app_init", "B:app_init"}),
              Step([&] { EXPECT_EQ(-7, dmExtension::AppInitialize(&m_AppParams)); }));
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Failed to initialize (app-level) extension: B"));

    // C alone is application-initialised: it alone gets events and render calls.
    EXPECT_EQ(Calls({"C:event0", "C:event1"}), Step([&] {
        Event(EXTENSION_EVENT_ID_ACTIVATEAPP);
        Event(EXTENSION_EVENT_ID_DEACTIVATEAPP);
    }));
    EXPECT_EQ(Calls({"C:pre", "C:post"}), Step([&] {
        dmExtension::PreRender(&m_Params);
        dmExtension::PostRender(&m_Params);
    }));
    // B failed and A was not reached, so neither gets an application finalise.
    EXPECT_EQ(Calls({"C:app_final"}), Step([&] { dmExtension::AppFinalize(&m_AppParams); }));
}

TEST_F(Extension, OtherWalksLogFailuresAndGoOn)
{
    dmExtension::AppInitialize(&m_AppParams);
    // Unlike the application-level walk, this one goes on to B and A after the failure and still
    // returns C's -1.
    g_InitResult[C] = -1;
    CapturedLog log;
    EXPECT_EQ(Calls({"D:init", "C:init", "B:init", "A:init"}),
              Step([&] { EXPECT_EQ(-1, dmExtension::Initialize(&m_Params)); }));
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Failed to initialize extension: C"));

    // C is not initialised: no update and no finalise for it.
    g_UpdateResult[B] = 3;
    // B's result of 3 is logged, yet the walk returns 0 and B is still finalised below.
    EXPECT_EQ(Calls({"D:update", "B:update", "A:update"}),
              Step([&] { EXPECT_EQ(0, dmExtension::Update(&m_Params)); }));
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Failed to update extension: B"));

    g_FinalResult[D] = -2;
    EXPECT_EQ(Calls({"D:final", "B:final", "A:final"}),
              Step([&] { EXPECT_EQ(0, dmExtension::Finalize(&m_Params)); }));
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Failed to finalize extension: D"));

    g_AppFinalResult[C] = -3;
    // C failed Initialize but passed AppInitialize. The two levels are tracked apart, so it still
    // gets its application finalise, and the -3 it returns there is only logged.
    EXPECT_EQ(Calls({"C:app_final", "B:app_final", "A:app_final"}),
              Step([&] { EXPECT_EQ(0, dmExtension::AppFinalize(&m_AppParams)); }));
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Failed to finalize (app-level) extension: C"));
}

TEST_F(Extension, RegisterCallbackOnlyDuringAppInitialize)
{
    CapturedLog log;
    EXPECT_FALSE(dmExtension::RegisterCallback(dmExtension::CALLBACK_PRE_RENDER, PreRender<A>));
    EXPECT_EQ(1, log.Count("ERROR:EXTENSION: Cannot call dmExtension::RegisterCallback outside of AppInitialize"));

    dmExtension::AppInitialize(&m_AppParams);
    EXPECT_FALSE(g_RegisterBadType);
    dmExtension::Initialize(&m_Params);
    EXPECT_FALSE(g_RegisterFromInit);
    // One error came from the call before AppInitialize and one from D's init. The refused type 2
    // adds none of this message, or the count would be higher.
    EXPECT_EQ(2, log.Count("ERROR:EXTENSION: Cannot call dmExtension::RegisterCallback outside of AppInitialize"));
}

TEST_F(Extension, DuplicateNamesStayUnlinked)
{
    // Static, so that the memory would outlive the test if a duplicate were linked after all.
    static ExtensionDescBuffer duplicate;
    static ExtensionDescBuffer long_duplicate;
    CapturedLog log;
    ExtensionRegister(&duplicate, sizeof(duplicate), "A", AppInit<D>, 0x0, 0x0, 0x0, 0x0, 0x0);
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Extension A is already registered!"));
    // Compared as their first 15 characters.
    ExtensionRegister(&long_duplicate, sizeof(long_duplicate), "ExtensionWithLoXYZ", AppInit<D>, 0x0, 0x0, 0x0, 0x0, 0x0);
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Extension ExtensionWithLo is already registered!"));
    // The same storage again, under any name: the list keeps every extension behind it.
    ExtensionRegister(&g_Storage[C], sizeof(g_Storage[C]), "C2", AppInit<D>, 0x0, 0x0, 0x0, 0x0, 0x0);
    EXPECT_TRUE(log.Contains("ERROR:EXTENSION: Extension C2 is already registered!"));

    // Each refused registration carried AppInit<D>, so a linked one would show up as "D:app_init".
    // B and A still following C shows that registering C's storage again did not cut the list, and
    // "C:app_init" shows that its descriptor kept its old callback.
    EXPECT_EQ(Calls({"C:app_init", "B:app_init", "A:app_init"}),
              Step([&] { dmExtension::AppInitialize(&m_AppParams); }));
}
