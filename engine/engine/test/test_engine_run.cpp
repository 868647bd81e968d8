// The engine host on the headless shell: start-up from a project file and
// the packed archive, the settings it reads, the "@system" messages, the
// script switches, input from injected touches and the teardown order.

#include <algorithm>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "ddf/ddf.h"
#include "dlib/job_thread.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/resources/res_collision_object.h"
#include "extension/extension.h"
#include "script/script_engine.h"
#include "vwin_test_state.h"

#include <GLES3/gl3.h>

using namespace enginetest;

namespace
{
    // Every call of an extension registered by the test, in the hook log.
    ExtensionResult ExtAppInitialize(ExtensionAppParams*) { GetHooks().m_Log.push_back("ext app_initialize"); return 0; }
    ExtensionResult ExtAppFinalize(ExtensionAppParams*) { GetHooks().m_Log.push_back("ext app_finalize"); return 0; }
    ExtensionResult ExtInitialize(ExtensionParams* params)
    {
        // The suffix records whether a Lua state came with the call. The start-up test expects
        // "ext initialize with lua", so an initialize without one fails there as a changed log
        // line.
        GetHooks().m_Log.push_back(std::string("ext initialize") + (params->m_L ? " with lua" : ""));
        return 0;
    }
    ExtensionResult ExtFinalize(ExtensionParams*) { GetHooks().m_Log.push_back("ext finalize"); return 0; }
    void ExtOnEvent(ExtensionParams*, const ExtensionEvent* event)
    {
        // The event goes into the log as its plain number. The tests below match these numbers as
        // text: 0 and 1 for focus gained and lost, 4 and 5 around the life of the engine.
        GetHooks().m_Log.push_back("ext event " + std::to_string((int)event->m_Event));
    }

    // A component type with a resource type of the same name.
    ResourceResult NoCreate(const ResourceCreateParams*) { return dmResource::RESULT_NOT_SUPPORTED; }
    ResourceResult NoDestroy(const ResourceDestroyParams*) { return dmResource::RESULT_NOT_SUPPORTED; }
    ResourceResult ProbeTypeCreate(HResourceTypeContext ctx, HResourceType type)
    {
        // Create and destroy both refuse, and the other callbacks stay null. The type exists so
        // that the name "probec" resolves; no resource of it can be created.
        return dmResource::SetupType(ctx, type, 0, 0, NoCreate, 0, NoDestroy, 0);
    }
    dmGameObject::Result ProbeComponentCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        // Get returns a pointer to the stored value, so two things are checked: that the name
        // "graphics" is registered, and that the pointer held under it is not null. The log line
        // then shows that the graphics context existed before the component types were created.
        bool graphics = ctx->m_ContextsByName->Get(dmHashString64("graphics")) && *ctx->m_ContextsByName->Get(dmHashString64("graphics"));
        GetHooks().m_Log.push_back(std::string("component create") + (graphics ? " with graphics" : ""));
        return dmGameObject::RESULT_OK;
    }
    dmGameObject::Result ProbeComponentDestroy(const dmGameObject::ComponentTypeCreateCtx*, dmGameObject::ComponentType*)
    {
        GetHooks().m_Log.push_back("component destroy");
        return dmGameObject::RESULT_OK;
    }

    // The registration calls receive these by address, so they have static storage and not a place
    // on the registrar's stack. They stand above g_ProbeRegistrar because objects in one source
    // file are constructed in the order of their definitions.
    ExtensionDescBuffer g_ProbeExt;
    char g_ProbeTypeStorage[128];
    dmGameObject::ComponentTypeDescriptor g_ProbeComponent;

    // The constructor of the one global instance registers the probes during static
    // initialisation, before main. The extension and the component type are therefore present in
    // every engine that this test program starts, not just in the tests that look at them.
    struct ProbeRegistrar
    {
        ProbeRegistrar()
        {
            ExtensionRegister(&g_ProbeExt, sizeof(g_ProbeExt), "EngineProbe", ExtAppInitialize, ExtAppFinalize,
                              ExtInitialize, ExtFinalize, 0, ExtOnEvent);
            // The resource type and the component type share the name "probec". The update order
            // test names it as a known type, and the lifecycle test expects the component type's
            // create and destroy lines.
            ResourceRegisterTypeCreatorDesc(g_ProbeTypeStorage, sizeof(g_ProbeTypeStorage), "probec", ProbeTypeCreate, 0);
            dmGameObject::RegisterComponentTypeDescriptor(&g_ProbeComponent, "probec", ProbeComponentCreate, ProbeComponentDestroy);
        }
    } g_ProbeRegistrar;

    // Fixture for the tests that run the engine inside this process. The hooks are global, so they
    // are replaced with empty ones before and after a test; a lambda left behind would hold
    // references to locals of a test that has ended.
    struct EngineRun : public ::testing::Test
    {
        void SetUp() override
        {
            GetHooks() = Hooks();
            // The rendering switch is global too, and a script can turn it off, as the throttle
            // test does. Setting it here keeps a test that fails halfway from leaving the next one
            // without presents.
            dmEngine::SetRenderEnabled(true);
        }
        void TearDown() override { GetHooks() = Hooks(); }

        std::string Project(const std::string& text = "[project]\ntitle = Engine test\n")
        {
            // The running test's name goes in as the project's name, so different tests ask for
            // different project files. Two calls within one test pass the same name, which suits a
            // loop that runs its cases one after another.
            return WriteProject(::testing::UnitTest::GetInstance()->current_test_info()->name(), text);
        }
    };

    // Fixture for tests in which the engine ends the process. The suffix DeathTest in the suite's
    // name makes GoogleTest run these before the other suites.
    struct EngineRunDeathTest : public EngineRun
    {
        void SetUp() override
        {
            EngineRun::SetUp();
            // In this style the child process is a fresh start of the test program that runs the
            // test again up to its EXPECT_EXIT. Code above that macro therefore runs in both
            // parent and child and has to bear being repeated.
            GTEST_FLAG_SET(death_test_style, "threadsafe");
        }
    };

    // Threads of the engine's job system alive in the process.
    int JobThreads()
    {
        int count = 0;
        // The path holds this process's own id, because the reading is done by a child: /proc/self
        // would be resolved by cat and describe cat. Each thread has a folder under task, whose
        // comm file holds the thread's name on one line.
        std::string tasks = "/proc/" + std::to_string(getpid()) + "/task";
        // A popen that fails gives -1 and not 0, so a caller that expects no threads sees a
        // failure instead of a false pass.
        FILE* names = popen(("cat " + tasks + "/*/comm").c_str(), "r");
        if (!names)
            return -1;
        char line[64];
        while (fgets(line, sizeof(line), names))
            count += strncmp(line, "VorkanJob", 9) == 0;
        pclose(names);
        return count;
    }

    // The hook log without per-frame lines.
    std::vector<std::string> Lifecycle()
    {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // A line with "frame" further in is kept, and the order of the kept lines does not change.
        for (const std::string& line : GetHooks().m_Log)
            if (line.rfind("frame", 0) != 0)
                out.push_back(line);
        return out;
    }
}

TEST_F(EngineRun, StartsFromTheProjectFileAndTearsDownInOrder)
{
    std::string project = Project();
    // The expectations in the hook run only if the hook is called. Without this flag a run that
    // never reached its first update would pass with nothing checked.
    bool checked = false;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* engine, uint32_t update) {
        if (update != 1)
            return;
        checked = true;
        EXPECT_NE(nullptr, engine->m_GraphicsContext);
        EXPECT_NE(0u, dmEngine::GetMainCollection(engine));
        EXPECT_NE(nullptr, engine->m_GameInputBinding);
        EXPECT_EQ(1u, engine->m_Frame);
        HContextRegistry r = engine->m_ContextRegistry;
        EXPECT_EQ(engine->m_Register, ContextRegistryGet(r, "register"));
        EXPECT_EQ(engine->m_Factory, ContextRegistryGet(r, "factory"));
        EXPECT_EQ(engine->m_ScriptContext, ContextRegistryGet(r, "script"));
        EXPECT_EQ(dmScript::GetLuaState(engine->m_ScriptContext), ContextRegistryGet(r, "lua"));
        EXPECT_EQ(engine->m_HidContext, ContextRegistryGet(r, "hid"));
        EXPECT_EQ(engine->m_Config, ContextRegistryGet(r, "config"));
        // A name that has no context must look up as null; this also shows that the lookups above
        // do not succeed for just any name.
        EXPECT_EQ(nullptr, ContextRegistryGet(r, "webserver"));
    };
    // The counter is compared as a difference, so it is read before the run. If it stands at 10
    // here, it must be at least 15 afterwards: three presents from start-up and two or more from
    // frames.
    uint32_t presents = UIKitStandinPresentCount();
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    EXPECT_TRUE(checked);
    // Three clears at start-up, then one per frame.
    EXPECT_LE(presents + 3 + 2, UIKitStandinPresentCount());

    // Teardown mirrors start-up. Event 4 comes before "create" and event 5 after "destroy"; the
    // component type, made after the extension was initialised, is destroyed before the extension
    // is finalised. A change in the order of the engine's start or end shows up here as a moved
    // line.
    const std::vector<std::string> expected = {
        "app_create", "ext app_initialize", "ext initialize with lua", "component create with graphics",
        "ext event 4", "create", "destroy", "ext event 5",
        "component destroy", "ext finalize", "ext app_finalize",
    };
    std::vector<std::string> seen = Lifecycle();
    // Focus events come from the shell's scene; they are not part of the order.
    seen.erase(std::remove_if(seen.begin(), seen.end(), [](const std::string& l) { return l == "ext event 0" || l == "ext event 1"; }),
               seen.end());
    EXPECT_EQ(expected, seen);
}

TEST_F(EngineRun, SettingsDefaults)
{
    // The project sets nothing but a title, so the values checked below are the engine's defaults
    // and not the project's.
    std::string project = Project();
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update != 1)
            return;
        // Casting both sides to float lets one helper take integers, flags and floats. The numbers
        // here are small enough for a float to hold whole values exactly, and 1/30 is compared
        // with the tolerance of EXPECT_FLOAT_EQ. The name identifies the setting when a check
        // fails.
        auto expect = [](const char* name, double value, double expected) { EXPECT_FLOAT_EQ((float)expected, (float)value) << name; };
        expect("display width", e->m_Width, 960);
        expect("display height", e->m_Height, 640);
        expect("max time step", e->m_MaxTimeStep, 1.0f / 30.0f);
        expect("fixed update frequency", e->m_FixedUpdateFrequency, 60);
        expect("update frequency", e->m_UpdateFrequency, 0);
        expect("swap interval", e->m_SwapInterval, 1);
        expect("clear colour", e->m_ClearColor, 0);
        expect("run while iconified", e->m_RunWhileIconified, 0);
        expect("collection capacity", dmGameObject::GetCollectionDefaultCapacity(e->m_Register), 1024);
        expect("sprite count", e->m_SpriteContext.m_MaxSpriteCount, 128);
        expect("sprite subpixels", e->m_SpriteContext.m_Subpixels, 1);
        expect("model count", e->m_ModelContext.m_MaxModelCount, 128);
        expect("bone texture width", e->m_ModelContext.m_MaxBoneMatrixTextureWidth, 1024);
        expect("label count", e->m_LabelContext.m_MaxLabelCount, 64);
        expect("collection proxies", e->m_CollectionProxyContext.m_MaxCollectionProxyCount, 8);
        expect("factories", e->m_FactoryContext.m_MaxFactoryCount, 128);
        expect("collection factories", e->m_CollectionFactoryContext.m_MaxCollectionFactoryCount, 128);
        expect("physics worlds", e->m_PhysicsParams.m_WorldCount, 4);
        expect("gravity y", e->m_PhysicsParams.m_Gravity[1], -10);
        expect("ray casts 2d", e->m_PhysicsParams.m_RayCastLimit2D, 64);
        expect("trigger overlaps", e->m_PhysicsParams.m_TriggerOverlapCapacity, 16);
        expect("2d max collisions", e->m_PhysicsContext2D.m_MaxCollisionCount, 64);
        // Without a "physics.type" the 2D record is the one filled in, so 2D has its 64 collisions
        // while the 3D record still holds 0.
        expect("3d record untouched", e->m_PhysicsContext3D.m_MaxCollisionCount, 0);
        expect("sound thread", e->m_SoundParams.m_UseThread, 1);
        // The GUI takes its sizes from the display settings: both widths equal the display width
        // of 960.
        expect("gui project width", e->m_GuiParams.m_DefaultProjectWidth, 960);
        expect("gui physical width", e->m_GuiParams.m_PhysicalWidth, 960);
        EXPECT_STREQ("default", e->m_SoundParams.m_OutputDevice);
        EXPECT_STREQ("none", e->m_GuiParams.m_SafeAreaMode);
        EXPECT_EQ(dmScript::GetLuaState(e->m_ScriptContext), dmScript::GetLuaState(e->m_ScriptContexts[0]));
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 2));
}

TEST_F(EngineRun, SettingsFromTheProjectFileAndCommandLine)
{
    std::string project = Project("[display]\nvsync = 0\nswap_interval = 3\nupdate_frequency = 30\n"
                                  "[render]\nclear_color_red = 1.0\nclear_color_green = 2.5\nclear_color_alpha = 0.5\n"
                                  "[physics]\nscale = 0.001\ntype = 3d\nmax_collisions = 5\n");
    // Capturing starts before RunEngine because the lines checked at the end, the physics warning
    // and the content location, are written during start-up.
    CapturedLog log;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update != 1)
            return;
        // vsync = 0 wins over swap_interval = 3, and the 0 has already been applied by the first
        // update.
        EXPECT_EQ(0, e->m_SwapInterval);
        EXPECT_EQ(0, e->m_AppliedSwapInterval);
        EXPECT_EQ(30u, e->m_UpdateFrequency);
        // The channels are packed with red in the lowest byte and alpha in the highest. Red 1.0
        // gives ff, green 2.5 is limited to 1.0 and also gives ff, blue is not set and gives 00,
        // and alpha 0.5 gives 127.5, cut to 127, which is 7f.
        EXPECT_EQ(0x7f00ffffu, e->m_ClearColor);
        // The project asks for 0.001, which is below the lower limit, so the limit 0.01 is used
        // and the log warns about it.
        EXPECT_FLOAT_EQ(0.01f, e->m_PhysicsParams.m_Scale);
        // The physics type decides which record receives the settings. With 3d, max_collisions = 5
        // lands in the 3D record and the 2D one stays at 0, the reverse of the default case.
        EXPECT_EQ(5u, e->m_PhysicsContext3D.m_MaxCollisionCount);
        EXPECT_EQ(0u, e->m_PhysicsContext2D.m_MaxCollisionCount);
        // The section and key "test.answer" exist nowhere but on the command line, so 42 shows
        // that --config can add a value as well as replace one.
        EXPECT_EQ(42, dmConfigFile::GetInt(e->m_Config, "test.answer", 0));
        EXPECT_EQ(640u, e->m_Width); // from --config
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", "--config=test.answer=42", "--config=display.width=640", project}, 2));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Physics scale must be in the range 0.01 - 1.00 and has been clamped."));
    EXPECT_NE(std::string::npos, text.find("Loading data from: archive:"));
}

TEST_F(EngineRun, UpdateOrderNamesResourceTypesAndSkipsUnknownOnes)
{
    // "probec" is known through the registrar above, "nosuchc" is registered nowhere, and
    // "collectionc" is a type without a probe behind it. The unknown name must warn without ending
    // the start, and the two known names must stay out of the warnings.
    std::string project = Project("[gameobject]\nupdate_order = probec,nosuchc,collectionc\n");
    CapturedLog log;
    // One tick is enough, since the update order is read while the engine starts.
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 1));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Unknown resource-type extension for update_order: nosuchc"));
    EXPECT_EQ(std::string::npos, text.find("update_order: probec"));
    EXPECT_EQ(std::string::npos, text.find("update_order: collectionc"));
}

TEST_F(EngineRun, SystemMessagesSteerTheEngine)
{
    std::string project = Project();
    CapturedLog log;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        switch (update)
        {
            case 1:
                // The six messages cover separate paths: two values below 0, a message that is not
                // a system message, a stop without a recording, a recording that cannot start, and
                // a toggle. They are posted after update 1, and their effects are checked after
                // update 2.
                RunLua(e, "msg.post('@system:', 'set_update_frequency', {frequency = -3})\n"
                          "msg.post('@system:', 'set_vsync', {swap_interval = -2})\n"
                          "msg.post('@system:', 'not_a_system_message', {})\n"
                          "msg.post('@system:', 'stop_record')\n"
                          "msg.post('@system:', 'start_record', {file_name = 'x.ivf'})\n"
                          "msg.post('@system:', 'toggle_physics_debug')\n");
                break;
            case 2:
                // Both negative values end as 0. The frequency of -3 also produces a warning,
                // which is checked in the log below; the swap interval of -2 has no log check.
                EXPECT_EQ(0u, e->m_UpdateFrequency);
                EXPECT_EQ(0, e->m_SwapInterval);
                // The failed start_record must leave no recorder behind, or the engine would take
                // a recording to be in progress.
                EXPECT_EQ(nullptr, e->m_RecordData.m_Recorder);
                EXPECT_EQ(1u, e->m_PhysicsContext2D.m_Debug);
                RunLua(e, "msg.post('@system:', 'set_update_frequency', {frequency = 20})");
                break;
            case 3:
                EXPECT_EQ(20u, e->m_UpdateFrequency);
                // The changed interval reaches the graphics context at the next tick.
                EXPECT_EQ(0, e->m_AppliedSwapInterval);
                break;
        }
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Only system messages can be sent to the '@system' socket. Message sent from: "));
    EXPECT_NE(std::string::npos, text.find("No recording in progress"));
    EXPECT_NE(std::string::npos, text.find("Unable to start recording (-3)"));
    EXPECT_NE(std::string::npos, text.find("Invalid update frequency -3. Falling back to variable frame rate."));
}

TEST_F(EngineRunDeathTest, ExitEndsTheRunWithTheLastCode)
{
    std::string project = Project();
    // The statement runs in the child process. dup2 sends standard output to standard error, since
    // EXPECT_EXIT matches its pattern against standard error alone. Reaching exit(100) means that
    // the engine returned without ending the process, and the code check then fails.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            GetHooks().m_AfterUpdate = [](dmEngine::Engine* e, uint32_t update) {
                // Both messages are posted in one update, so they are handled together. The
                // process must end with 5, the code of the second message, and not with 3.
                if (update == 2)
                    RunLua(e, "msg.post('@system:', 'exit', {code = 3}) msg.post('@system:', 'exit', {code = 5})");
                if (update > 4)
                    fprintf(stderr, "still running\n");
            };
            RunEngine({"quarrytide", project}, 20);
            fprintf(stderr, "run loop returned\n");
            exit(100);
        },
        testing::ExitedWithCode(5), "app_destroy|Exiting app with code 5");
}

TEST_F(EngineRun, RebootBuildsANewEngineWithTheGivenArguments)
{
    std::string project = Project();
    // Arguments and marker are stored per creation: index 0 is the engine that RunEngine started,
    // index 1 the one built by the reboot.
    std::vector<std::vector<std::string>> created;
    std::vector<int32_t> markers;
    GetHooks().m_Created = [&](dmEngine::Engine* e, const std::vector<std::string>& args) {
        created.push_back(args);
        // A null engine means that the creation failed. It is stored as -1, which can be confused
        // neither with the default 0 nor with the 7 passed on reboot.
        markers.push_back(e ? dmConfigFile::GetInt(e->m_Config, "test.marker", 0) : -1);
    };
    // An empty argument ends the list. arg3 is empty, so arg4 is dropped although it has a text,
    // and the new engine gets just the first two.
    std::string script = "msg.post('@system:', 'reboot', {arg1 = '--config=test.marker=7', arg2 = '" + project +
                         "', arg3 = '', arg4 = 'ignored'})";
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        // The size check keeps the second engine from posting a reboot of its own, which would
        // start a third one and break the counts below.
        if (update == 1 && created.size() == 1)
            RunLua(e, script.c_str());
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 6));
    ASSERT_EQ(2u, created.size());
    // The program name in front is "dmengine" after a reboot, not the "quarrytide" of the first
    // start; the message supplies only the arguments after it.
    EXPECT_EQ((std::vector<std::string>{"dmengine", "--config=test.marker=7", project}), created[1]);
    EXPECT_EQ((std::vector<int32_t>{0, 7}), markers);
    const std::vector<std::string>& log = GetHooks().m_Log;
    // std::count compares whole lines, so "app_create" and "component create with graphics" are
    // not counted as creations of an engine.
    int creates = (int)std::count(log.begin(), log.end(), std::string("create"));
    int destroys = (int)std::count(log.begin(), log.end(), std::string("destroy"));
    EXPECT_EQ(2, creates);
    EXPECT_EQ(2, destroys);
    // Each engine's job worker ended with it.
    EXPECT_EQ(0, JobThreads());
}

TEST_F(EngineRun, JobCompletionsRunBeforeTheFactoryIsDeleted)
{
    // A job queued after every update; the last one is still pending when
    // the run ends, and its completion must still find the factory.
    struct Jobs
    {
        static int32_t Process(JobContext*, HJob, void*, void*) { return 0; }
        // Runs when the engine handles finished jobs. The engine comes in as the job's data, and
        // its factory pointer tells whether the completion ran before or after the factory was
        // deleted.
        static void Completed(JobContext*, HJob, JobSystemStatus, void*, void* data, int32_t)
        {
            GetHooks().m_Log.push_back(((dmEngine::Engine*)data)->m_Factory ? "job done" : "job done without the factory");
        }
    };
    std::string project = Project();
    int pushed = 0;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t) {
        JobDesc desc = {Jobs::Process, Jobs::Completed, 0, e};
        // The job has to be created in the same context that it is pushed to. ASSERT_EQ returns
        // from the lambda on failure, so pushed counts only jobs that were accepted.
        ASSERT_EQ(JOBSYSTEM_RESULT_OK, JobSystemPushJob(e->m_JobContext, JobSystemCreateJob(e->m_JobContext, &desc)));
        ++pushed;
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    const std::vector<std::string>& log = GetHooks().m_Log;
    // Equal counts show that no completion was dropped, the one for the job pushed after the last
    // update included.
    EXPECT_EQ(pushed, (int)std::count(log.begin(), log.end(), std::string("job done")));
    EXPECT_EQ(0, (int)std::count(log.begin(), log.end(), std::string("job done without the factory")));
}

TEST_F(EngineRunDeathTest, ContentRootIsTheProjectFilesFolder)
{
    // A folder of loose files without a manifest: an (empty) input binding
    // and nothing else.
    const std::string folder = std::string(VK_ENGINE_TEST_CONTENT) + "/loose";
    // The shell's ": >" creates the binding as a file of no bytes. Both commands can be repeated,
    // which matters because the child process of the death test runs these lines again.
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "/input' && : > '" + folder + "/input/game.input_bindingc'").c_str()));
    const std::string project = folder + "/game.projectc";
    // The temporary stream is closed at the end of the statement, so the project file is complete
    // on disk before the engine opens it.
    std::ofstream(project) << "[project]\ntitle = Loose\n";
    // The binding is found beside the project file; the render script, loaded
    // next, is what is missing.
    EXPECT_EXIT(
        {
            RunEngine({"quarrytide", project}, 2);
            exit(100);
        },
        testing::ExitedWithCode(1), "Unable to load the render script '/builtins/render/default.renderc' \\(bootstrap.render\\)");
}

TEST_F(EngineRun, ScriptSwitchesForThrottleAndRendering)
{
    std::string project = Project();
    // The hook is called after an update even when the throttled engine skips its frame, so the
    // index counts updates and the stored value counts frames: frames[2] is the frame number after
    // update 3.
    std::vector<uint32_t> frames;
    uint32_t presents_before = 0, presents_after = 0;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        frames.push_back(e->m_Frame);
        if (update == 1)
        {
            // The number 1 is true in Lua, but the function takes only a real boolean. The text in
            // front of the message is Lua's position prefix for a chunk loaded from a string.
            EXPECT_EQ("[string \"sys.set_engine_throttle(1)\"]:1: Expected boolean as first argument",
                      LuaError(e, "sys.set_engine_throttle(1)"));
            // The second argument is left out here, and that must be an error too. Its wording is
            // not checked, only that there is one.
            EXPECT_NE("", LuaError(e, "sys.set_engine_throttle(true)"));
            EXPECT_NE(std::string::npos, LuaError(e, "sys.set_render_enabled('no')").find("Expected boolean as first argument"));
            RunLua(e, "sys.set_render_enabled(false)");
            EXPECT_FALSE(dmEngine::g_EngineRenderEnabled);
            // Read after rendering was turned off and compared with the count at update 3. Updates
            // 2 and 3 lie between the two readings, and neither may present.
            presents_before = UIKitStandinPresentCount();
        }
        if (update == 3)
        {
            presents_after = UIKitStandinPresentCount();
            // Rendering returns before the throttle starts. With a second argument of 0 the engine
            // soon stops its frames: the number stays the same from update 7 to update 11, the
            // entries 6 to 10, until the touch at tick 12.
            RunLua(e, "sys.set_render_enabled(true) sys.set_engine_throttle(true, 0)");
            EXPECT_TRUE(e->m_ThrottleEnabled);
        }
    };
    // A touch at tick 12 is input activity: the throttled engine runs again.
    RunEngine({"quarrytide", project}, 16, {Touch(12, UIKIT_TOUCH_BEGAN, 100, 100), Touch(13, UIKIT_TOUCH_ENDED, 100, 100)});
    // Sixteen ticks give fifteen updates. The size is asserted because the checks below index up
    // to 13.
    ASSERT_EQ(15u, frames.size());
    EXPECT_EQ(presents_before, presents_after); // no flips while rendering is off
    EXPECT_EQ(frames[2] + 1, frames[3]);        // scripts still update meanwhile
    EXPECT_EQ(frames[6], frames[10]);           // throttled: no frames without input
    EXPECT_LT(frames[10], frames[13]);          // the touch resumes them
}

TEST_F(EngineRun, InjectedTouchesAndTextReachTheInputBuffer)
{
    std::string project = Project();
    std::vector<std::string> seen;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        // The keyboard is opened at the first update, ahead of the text that is injected at tick
        // 3.
        if (update == 1)
            dmHID::ShowKeyboard(e->m_HidContext, dmHID::KEYBOARD_TYPE_DEFAULT, false);
        for (uint32_t i = 0; i < e->m_InputBuffer.Size(); ++i)
        {
            // Text is printed with m_Count as its length, so the line does not depend on a
            // terminating zero. For "multi_touch" the same field is the number of touches, and the
            // position comes from the touch record and not from the action.
            const dmGameObject::InputAction& a = e->m_InputBuffer[i];
            char line[160];
            if (a.m_HasText)
                snprintf(line, sizeof(line), "%s text '%.*s'", dmHashReverseSafe64(a.m_ActionId), a.m_Count, a.m_Text);
            else if (a.m_ActionId == dmHashString64("multi_touch"))
                snprintf(line, sizeof(line), "multi_touch %d touch (%d, %d) screen (%d, %d)%s", a.m_Count,
                         a.m_Touch[0].m_X, a.m_Touch[0].m_Y, a.m_Touch[0].m_ScreenX, a.m_Touch[0].m_ScreenY,
                         a.m_Pressed ? " pressed" : "");
            else
                snprintf(line, sizeof(line), "%s at (%g, %g) screen (%g, %g)%s", dmHashReverseSafe64(a.m_ActionId),
                         a.m_X, a.m_Y, a.m_ScreenX, a.m_ScreenY, a.m_Pressed ? " pressed" : "");
            seen.push_back("update " + std::to_string(update) + ": " + line);
        }
    };
    // The lines are built from the names of the action hashes. With the reverse table off, a hash
    // would print as an unknown number and no expected line would match.
    dmHashEnableReverseHash(true);
    // Window pixel (0, 0) is point (0, 0); pixel (200, 100) is point (100, 50).
    RunEngine({"quarrytide", project}, 8,
        {Touch(3, UIKIT_TOUCH_BEGAN, 0, 0), Text(3, "hi"), Touch(5, UIKIT_TOUCH_MOVED, 100, 50)});
    auto has = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); };
    // The y axis points up in the game and down in the window, which is 640 high. Row 0 becomes
    // 640 - 0 - 0.5 = 639.5, the middle of the pixel, and the whole screen coordinate is 639. The
    // x of column 0 is 0.5 for the same reason.
    EXPECT_TRUE(has("update 3: touch at (0.5, 639.5) screen (0, 639) pressed")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(has("update 3: multi_touch 1 touch (0, 639) screen (0, 639) pressed")) << ::testing::PrintToString(seen);
    // Point (100, 50) is pixel (200, 100), which gives x = 200.5 and y = 640 - 100 - 0.5 = 539.5.
    // The line ends without " pressed" because the touch has been down since update 3.
    EXPECT_TRUE(has("update 5: touch at (200.5, 539.5) screen (200, 539)")) << ::testing::PrintToString(seen);
    // Text comes after the touch actions of its frame.
    int text_index = -1, last_touch_of_update_3 = -1;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        // The text line also begins with "update 3:", so its longer prefix has to be tested first,
        // or it would be taken for a touch.
        if (seen[i].rfind("update 3: text", 0) == 0)
            text_index = (int)i;
        else if (seen[i].rfind("update 3:", 0) == 0)
            last_touch_of_update_3 = (int)i;
    }
    // Stops the test when no text arrived, as seen[-1] would be read next.
    ASSERT_NE(-1, text_index) << ::testing::PrintToString(seen);
    // The first "text" is the action's name, the second is the word that the format string prints
    // for actions that carry text.
    EXPECT_EQ("update 3: text text 'hi'", seen[text_index]);
    EXPECT_LT(last_touch_of_update_3, text_index);
}

TEST_F(EngineRun, IconifiedWindowPollsOnlyUnlessRunningWhileIconified)
{
    // m_IconifiedFrames is the number of frames that two steps may add while the window is
    // iconified.
    struct Case { const char* m_Settings; uint32_t m_IconifiedFrames; };
    const Case cases[] = {{"[engine]\nrun_while_iconified = 0\n", 0}, {"[engine]\nrun_while_iconified = 1\n", 2}};
    for (const Case& c : cases)
    {
        std::string project = Project(c.m_Settings);
        bool checked = false;
        GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
            if (update != 1)
                return;
            // The shell does not tick an iconified window: step the engine
            // while the window layer reports it so.
            uint32_t before = e->m_Frame;
            vwintest::SetIconified(1);
            dmEngine::Step(e);
            dmEngine::Step(e);
            EXPECT_EQ(1u, e->m_IconifiedMode) << c.m_Settings;
            // With one frame run before, the counter is 1 here if the engine only polls and 3 if
            // it runs while iconified. After the window is back, one more step must add exactly
            // one frame in both cases, giving 2 or 4.
            EXPECT_EQ(before + c.m_IconifiedFrames, e->m_Frame) << c.m_Settings;
            // The iconified state belongs to the window layer, not to the engine. It is put back
            // so that the rest of this run and the next case start from a normal window.
            vwintest::SetIconified(0);
            dmEngine::Step(e);
            EXPECT_EQ(0u, e->m_IconifiedMode) << c.m_Settings;
            EXPECT_EQ(before + c.m_IconifiedFrames + 1, e->m_Frame) << c.m_Settings;
            checked = true;
        };
        RunEngine({"quarrytide", project}, 3);
        EXPECT_TRUE(checked);
    }
}

TEST_F(EngineRun, FocusChangesReachTheExtensions)
{
    std::string project = Project();
    UIKitEvent resign, activate;
    // The event is a plain structure, so it is zeroed before use and the fields not set here hold
    // 0. The second event is a copy that differs in tick and type.
    memset(&resign, 0, sizeof(resign));
    resign.m_Tick = 3;
    resign.m_Type = UIKIT_EVENT_SCENE_RESIGN;
    activate = resign;
    activate.m_Tick = 5;
    activate.m_Type = UIKIT_EVENT_SCENE_ACTIVATE;
    RunEngine({"quarrytide", project}, 7, {resign, activate});
    std::vector<std::string> events;
    for (const std::string& line : GetHooks().m_Log)
        if (line == "ext event 0" || line == "ext event 1")
            events.push_back(line);
    // Gained at creation, lost on resign, gained again.
    EXPECT_EQ((std::vector<std::string>{"ext event 0", "ext event 1", "ext event 0"}), events);
}

TEST_F(EngineRun, FirstGraphicsAdapterOptionWithAValueNamesTheAdapter)
{
    std::string project = Project();
    CapturedLog log;
    // The first option has no value and is passed over, the second names the adapter, and the
    // third is not looked at because a value has been found. The log must therefore complain about
    // 'bogus' alone.
    RunEngine({"quarrytide", "--graphics-adapter", "--graphics-adapter=bogus", "--graphics-adapter=second", project}, 1);
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Unknown graphics adapter 'bogus'"));
    EXPECT_EQ(std::string::npos, text.find("'second'"));
    EXPECT_EQ(std::string::npos, text.find("Unknown graphics adapter ''"));
}

// The default render script clears every frame with the project's clear
// colour.
TEST_F(EngineRun, EveryFrameRunsTheRenderScript)
{
    std::string project = Project("[render]\nclear_color_red = 0.0\nclear_color_green = 0.6\nclear_color_blue = 0.2\nclear_color_alpha = 1.0\n");
    // Starts as transparent black, which differs from the expected colour, so a hook that is never
    // reached fails the test.
    std::vector<uint8_t> pixel(4, 0);
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update != 2)
            return;
        // The framebuffer is asked for from the platform layer and not assumed to be number 0.
        // Reading has to happen in the hook, while the engine and its graphics context still
        // exist.
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    };
    RunEngine({"quarrytide", project}, 3);
    // The settings scaled to bytes: 0.6 * 255 = 153 for green, 0.2 * 255 = 51 for blue, and 1.0
    // gives 255 for alpha.
    EXPECT_EQ((std::vector<uint8_t>{0, 153, 51, 255}), pixel);
}

TEST_F(EngineRunDeathTest, EscapeQuitsWhenAskedToWithCodeZero)
{
    std::string project = Project();
    // The variable is set inside the statement, so it exists in the child process alone and does
    // not reach the tests that follow. A return from RunEngine ends in code 100, which cannot pass
    // for the expected 0.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            setenv("DM_QUIT_ON_ESC", "1", 1);
            GetHooks().m_AfterUpdate = [](dmEngine::Engine* e, uint32_t update) {
                if (update == 2)
                    vwintest::SetKeyState(VWIN_KEY_ESC, VWIN_PRESS);
                if (update > 4)
                    fprintf(stderr, "still running\n");
            };
            RunEngine({"quarrytide", project}, 20);
            exit(100);
        },
        testing::ExitedWithCode(0), "Exiting app with code 0");
}

TEST_F(EngineRun, EscapeIsAKeyLikeAnyOtherWithoutTheVariable)
{
    std::string project = Project();
    // The variable may be set in the environment that the tests were started from, so it is
    // removed here before the engine starts.
    unsetenv("DM_QUIT_ON_ESC");
    GetHooks().m_AfterUpdate = [](dmEngine::Engine* e, uint32_t update) {
        if (update == 2)
            vwintest::SetKeyState(VWIN_KEY_ESC, VWIN_PRESS);
        if (update == 5)
        {
            // Three updates after the press the engine must still be alive. The key is then
            // released, because the key state lives in the window layer and would stay pressed for
            // later tests.
            EXPECT_TRUE(dmEngine::IsAlive(e));
            vwintest::SetKeyState(VWIN_KEY_ESC, VWIN_RELEASE);
        }
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 6));
    // Six ticks give five updates; a smaller number would mean that the key had cut the run short.
    EXPECT_EQ(5u, UpdateCount());
}

// The null physics back end behind the host: an unknown "physics.type"
// warns and takes the 2D record, which holds no back-end context; no
// collision world exists; a collision object with embedded shapes cannot
// load and a convex shape loads without a shape.
TEST_F(EngineRun, NullPhysicsMakesNoWorldsOrShapes)
{
    std::string project = Project("[physics]\ntype = 4D\n");
    CapturedLog log;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update != 1)
            return;
        EXPECT_EQ(dmGameSystem::PHYSICS_TYPE_2D, e->m_PhysicsContext2D.m_PhysicsType);
        // The fallback fills the 2D record just as the default type does, with the default of 64
        // collisions, while the back-end context beside it stays null.
        EXPECT_EQ(64u, e->m_PhysicsContext2D.m_MaxCollisionCount);
        EXPECT_EQ(nullptr, e->m_PhysicsContext2D.m_Context);
        HResourceType type = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(e->m_Factory, "collisionobjectc", &type));
        uint32_t index = 0;
        // Asserting that the component type is found separates "this type has no world" from
        // "there is no such type". It also gives the index by which the collection keeps its
        // worlds.
        ASSERT_NE(nullptr, dmGameObject::FindComponentType(e->m_Register, type, &index));
        // m_MainCollection points to the collection handle and is not the handle itself, hence the
        // cast and the dereference.
        EXPECT_EQ(nullptr, dmGameObject::GetWorld(*(dmGameObject::HCollection*)e->m_MainCollection, index));

        // A box of three values, taken from the start of the shared data array because the index
        // stays 0. The rotation needs w = 1 to be the identity; zeroed fields alone would not be a
        // valid rotation.
        dmPhysicsDDF::CollisionShape::Shape box = {};
        box.m_ShapeType = dmPhysicsDDF::CollisionShape::TYPE_BOX;
        box.m_Rotation.m_W = 1.0f;
        box.m_Count = 3;
        float half[] = {1, 2, 3};
        dmPhysicsDDF::CollisionObjectDesc desc = {};
        desc.m_CollisionShape = "";
        desc.m_Group = "a";
        desc.m_Mass = 1.0f;
        // The message points at the local box and half arrays and does not own them. They have to
        // live until SaveMessageToArray has written the message out as bytes.
        desc.m_EmbeddedCollisionShape.m_Shapes.m_Data = &box;
        desc.m_EmbeddedCollisionShape.m_Shapes.m_ArrayCount = 1;
        desc.m_EmbeddedCollisionShape.m_Data.m_Data = half;
        desc.m_EmbeddedCollisionShape.m_Data.m_ArrayCount = 3;
        dmArray<uint8_t> bytes;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmPhysicsDDF::CollisionObjectDesc::m_DDFDescriptor, bytes));
        void* resource = 0;
        // The bytes are a well-formed message, so the format error comes from the embedded shape,
        // which the null back end cannot make, and not from the parsing.
        EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::CreateResource(e->m_Factory, "/box.collisionobjectc", bytes.Begin(), bytes.Size(), &resource));

        dmPhysicsDDF::ConvexShape shape = {};
        shape.m_ShapeType = dmPhysicsDDF::CollisionShape::TYPE_BOX;
        shape.m_Data.m_Data = half;
        shape.m_Data.m_ArrayCount = 3;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&shape, dmPhysicsDDF::ConvexShape::m_DDFDescriptor, bytes));
        // Unlike the collision object, the convex shape resource does load, and only its shape
        // pointer is null. Code that uses the resource has to expect that.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::CreateResource(e->m_Factory, "/box.convexshapec", bytes.Begin(), bytes.Size(), &resource));
        EXPECT_EQ(nullptr, ((dmGameSystem::ConvexShapeResource*)resource)->m_Shape);
        // The created resource is released here, while the factory it came from still exists.
        dmResource::Release(e->m_Factory, resource);
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 2));
    EXPECT_NE(std::string::npos, log.Text().find("Unsupported physics type '4D'. Defaults to 2D"));
}
