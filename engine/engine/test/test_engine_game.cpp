// Packed games of collections, game objects and scripts run by the engine
// host on the headless shell: exit and reboot from a script, the time steps
// the scripts get, input reaching on_input, crash dumps across runs and
// live-update mounts.

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_path.h"
#include "crash/crash.h"
#include "ddf/ddf.h"
#include "input/input_ddf.h"
#include "resource/reference_fields.h"
#include "engine_test_util.h"
#include "vwin_test_state.h"

using namespace enginetest;

namespace
{
    struct EngineGame : public ::testing::Test
    {
        void SetUp() override { GetHooks() = Hooks(); }
        void TearDown() override { GetHooks() = Hooks(); }

        // A project whose main collection is /game/NAME.collectionc.
        std::string Project(const std::string& collection, const std::string& extra = "")
        {
            std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + collection;
            return WriteProject(name, "[project]\ntitle = Game test\nminimum_log_level = 1\n"
                                      "[bootstrap]\nmain_collection = /game/" + collection + ".collectionc\n" + extra);
        }
    };

    struct EngineGameDeathTest : public EngineGame
    {
        void SetUp() override
        {
            EngineGame::SetUp();
            GTEST_FLAG_SET(death_test_style, "threadsafe");
        }
    };

    // The lines of text that start with prefix, without it.
    std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
    {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            size_t at = line.find(prefix);
            if (at != std::string::npos)
                out.push_back(line.substr(at + prefix.size()));
            start = end + 1;
        }
        return out;
    }

    // A temporary folder, removed with its files.
    struct TempDir
    {
        TempDir() { m_Path = MakeTempFolder("vk_engine_game"); }
        ~TempDir() { std::string cmd = "rm -rf '" + m_Path + "'"; (void)!system(cmd.c_str()); }
        std::string m_Path;
    };
}

TEST_F(EngineGameDeathTest, ScriptExitAtTheTenthUpdateEndsTheRunWithItsCode)
{
    std::string project = Project("exit");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            RunEngine({"quarrytide", project}, 100);
            fprintf(stderr, "run loop returned\n");
            exit(100);
        },
        testing::ExitedWithCode(3), "exit probe update 10\n.*Exiting app with code 3");
}

TEST_F(EngineGame, ScriptRebootStartsASecondEngineWithItsArguments)
{
    std::string project = Project("exit");
    std::string second = Project("steps");
    std::vector<std::vector<std::string>> created;
    GetHooks().m_Created = [&](dmEngine::Engine*, const std::vector<std::string>& args) { created.push_back(args); };
    std::string script = "msg.post('@system:', 'reboot', {arg1 = '--config=test.frequency=30', arg2 = '" + second + "'})";
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (created.size() == 1 && update == 2)
            RunLua(e, script.c_str());
        if (created.size() == 2 && update == 2)
        {
            EXPECT_STREQ("/game/steps.collectionc", dmConfigFile::GetString(e->m_Config, "bootstrap.main_collection", ""));
            EXPECT_EQ(30u, e->m_UpdateFrequency); // asked for by the second game's script
        }
    };
    CapturedLog log;
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 8));
    std::string text = log.Text();
    ASSERT_EQ(2u, created.size()) << text;
    EXPECT_EQ((std::vector<std::string>{"dmengine", "--config=test.frequency=30", second}), created[1]);
    // The first game ran its script before the reboot, the second its own.
    EXPECT_FALSE(Lines(text, "exit probe update ").empty());
    EXPECT_EQ(std::vector<std::string>{}, Lines(text, "Exiting app"));
}

// What the scripts get as time steps: one update per tick with a variable
// frame rate, updates of at least 1/frequency otherwise, fixed updates of
// exactly 1/fixed frequency as many as the updates' time holds.
TEST_F(EngineGame, ScriptsSeeTheTimeStepsOfTheFrameRate)
{
    struct Case { const char* m_Settings; bool m_Variable; float m_MinStep; float m_FixedStep; int32_t m_SwapInterval; };
    const Case cases[] = {
        {"[engine]\nfixed_update_frequency = 120\n[test]\nswap_interval = 0\n", true, 0.0f, 1.0f / 120.0f, 0},
        {"[engine]\nfixed_update_frequency = 30\n[test]\nfrequency = 50\nswap_interval = 2\n", false, 1.0f / 50.0f, 1.0f / 30.0f, 2},
    };
    for (const Case& c : cases)
    {
        std::string project = Project("steps", c.m_Settings);
        int32_t applied_swap_interval = -1;
        GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
            if (update == 3)
                applied_swap_interval = e->m_AppliedSwapInterval;
        };
        CapturedLog log;
        EXPECT_EQ(0, RunEngine({"quarrytide", project}, 40, {}, 5000));
        std::string text = log.Text();
        std::vector<std::string> updates = Lines(text, "steps update ");
        std::vector<std::string> fixed = Lines(text, "steps fixed ");
        ASSERT_FALSE(updates.empty()) << c.m_Settings << text;
        double total = 0.0;
        for (size_t i = 0; i < updates.size(); ++i)
        {
            float dt = strtof(updates[i].c_str(), 0);
            total += dt;
            EXPECT_LE(dt, 1.0f / 30.0f + 1e-6f) << c.m_Settings;
            // The frequency asked for in init holds from the second frame.
            if (c.m_Variable)
            {
                EXPECT_GT(dt, 0.0f) << c.m_Settings;
            }
            else if (i > 0)
            {
                EXPECT_GE(dt, c.m_MinStep - 1e-6f) << c.m_Settings;
            }
        }
        if (c.m_Variable)
        {
            EXPECT_EQ(UpdateCount(), updates.size()) << c.m_Settings;
        }
        for (const std::string& f : fixed)
            EXPECT_NEAR(c.m_FixedStep, strtof(f.c_str(), 0), 1e-6f) << c.m_Settings;
        double expected_fixed = total / c.m_FixedStep;
        EXPECT_NEAR(expected_fixed, (double)fixed.size(), 1.01) << c.m_Settings;
        // The script's swap interval reaches the graphics context.
        EXPECT_EQ(c.m_SwapInterval, applied_swap_interval) << c.m_Settings;
    }
}

// Keys and touches of the shell become the actions of the input binding in
// the script's on_input: game and screen coordinates of a 960x640 window,
// text after the other actions of its frame.
TEST_F(EngineGame, InjectedInputReachesTheScriptsOnInput)
{
    std::string project = Project("input");
    std::vector<UIKitEvent> events = {Touch(3, UIKIT_TOUCH_BEGAN, 0, 0), Text(3, "hi"), Touch(5, UIKIT_TOUCH_ENDED, 0, 0)};
    for (int32_t i = 0; i < 20; ++i)
    {
        UIKitEvent e = Touch(6, UIKIT_TOUCH_BEGAN, 10.0f + i, 20.0f);
        e.m_Touch.m_Id = 100 + i;
        events.push_back(e);
    }
    GetHooks().m_AfterUpdate = [](dmEngine::Engine* e, uint32_t update) {
        if (update == 1)
            dmHID::ShowKeyboard(e->m_HidContext, dmHID::KEYBOARD_TYPE_DEFAULT, false);
        if (update == 8)
            vwintest::SetKeyState(VWIN_KEY_SPACE, VWIN_PRESS);
        if (update == 10)
            vwintest::SetKeyState(VWIN_KEY_SPACE, VWIN_RELEASE);
    };
    CapturedLog log;
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 13, events));
    std::vector<std::string> seen = Lines(log.Text(), "DEBUG:SCRIPT: input ");
    auto index = [&](const std::string& line) {
        return (int)(std::find(seen.begin(), seen.end(), line) - seen.begin());
    };
    const int count = (int)seen.size();
    const std::string expected[] = {
        "touch at (0.5, 639.5) screen (0, 639) pressed",
        "multi_touch touches 1 first (0, 639) screen (0, 639) pressed",
        "text text 'hi'",
        // The shell's view holds at most 11 touches at once.
        "multi_touch touches 11 first (20, 599) screen (20, 599) pressed",
        "jump pressed",
        "jump released",
    };
    for (const std::string& line : expected)
        EXPECT_LT(index(line), count) << line << "\n" << ::testing::PrintToString(seen);
    // Text sorts after the touches of its frame.
    EXPECT_LT(index(expected[0]), index(expected[2]));
    EXPECT_LT(index(expected[1]), index(expected[2]));
}

// A dump written on request in one run is what the next run loads.
TEST_F(EngineGame, CrashDumpOfOneRunIsLoadedByTheNext)
{
    TempDir home;
    const char* old_home = getenv("XDG_DATA_HOME");
    std::string saved = old_home ? old_home : "";
    setenv("XDG_DATA_HOME", home.m_Path.c_str(), 1);

    // Each run is a program start: the handler starts as in dmEngineInitialize.
    std::string first, second;
    {
        dmCrash::Init(dmEngine::ENGINE_VERSION, dmEngine::ENGINE_REVISION);
        CapturedLog log;
        EXPECT_EQ(0, RunEngine({"quarrytide", "--config=test.write_dump=1", Project("crash")}, 3));
        first = log.Text();
    }
    {
        dmCrash::Init(dmEngine::ENGINE_VERSION, dmEngine::ENGINE_REVISION);
        CapturedLog log;
        EXPECT_EQ(0, RunEngine({"quarrytide", Project("crash")}, 3));
        second = log.Text();
    }
    if (old_home)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    EXPECT_EQ(std::vector<std::string>{"written"}, Lines(first, "DEBUG:SCRIPT: crash dump ")) << first;
    EXPECT_EQ(std::vector<std::string>{"quarry=42"}, Lines(second, "DEBUG:SCRIPT: crash previous: ")) << second;
}

// A directory mount added by a script calls back with success; a reserved
// name is refused.
TEST_F(EngineGameDeathTest, LiveUpdateMountFromAScript)
{
    TempDir folder;
    std::string project = Project("mount");
    std::string setting = "--config=test.folder=" + folder.m_Path;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            // The callback ends the run; at most 10 s of 5 ms ticks.
            RunEngine({"quarrytide", setting, project}, 2000, {}, 5000);
            fprintf(stderr, "no callback\n");
            exit(100);
        },
        testing::ExitedWithCode(0),
        "mount add 0\n.*mount reserved false [^\n]*Cannot add reserved mount: [0-9a-f]+\n"
        ".*mount callback [^\n]* file:" +
            TempRoot() + "/vk_engine_game_[^\n ]+ 0 true\n");
}

// A changed input binding reloads in place: after the reload the space
// key triggers the new action in on_input, and the old one no more.
TEST_F(EngineGame, ReloadedBindingChangesTheActions)
{
    std::string project = Project("input");
    dmResource::Result reloaded = dmResource::RESULT_UNKNOWN_ERROR;
    void* before = 0;
    void* after = 0;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update == 2)
        {
            dmResource::Get(e->m_Factory, "/input/game.input_bindingc", &before);
            dmInputDDF::KeyTrigger trigger = {dmInputDDF::KEY_SPACE, "touch"};
            dmInputDDF::InputBinding binding;
            memset((void*)&binding, 0, sizeof(binding));
            binding.m_KeyTrigger.m_Data = &trigger;
            binding.m_KeyTrigger.m_ArrayCount = 1;
            dmArray<uint8_t> bytes;
            dmDDF::SaveMessageToArray(&binding, dmInputDDF::InputBinding::m_DDFDescriptor, bytes);
            reloaded = dmResource::SetResource(e->m_Factory, dmHashString64("/input/game.input_bindingc"), bytes.Begin(), bytes.Size());
            dmResource::Get(e->m_Factory, "/input/game.input_bindingc", &after);
            dmResource::Release(e->m_Factory, before);
            dmResource::Release(e->m_Factory, after);
        }
        if (update == 4)
            vwintest::SetKeyState(VWIN_KEY_SPACE, VWIN_PRESS);
        if (update == 6)
            vwintest::SetKeyState(VWIN_KEY_SPACE, VWIN_RELEASE);
    };
    CapturedLog log;
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 9));
    EXPECT_EQ(dmResource::RESULT_OK, reloaded);
    EXPECT_EQ(before, after) << "the same binding, refilled";
    std::vector<std::string> seen = Lines(log.Text(), "DEBUG:SCRIPT: input ");
    const bool touch_pressed = std::any_of(seen.begin(), seen.end(), [](const std::string& l) {
        return l.rfind("touch", 0) == 0 && l.find("pressed") != std::string::npos;
    });
    EXPECT_TRUE(touch_pressed) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), "jump pressed")) << ::testing::PrintToString(seen);
}

// The material, compute and font modules are registered by their
// extensions with the engine's factory: a material it has loaded is found,
// resources it does not have are reported.
TEST_F(EngineGame, ResourceScriptModulesUseTheEnginesFactory)
{
    std::string project = Project("steps");
    std::string found, compute_error, font_error;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update != 2)
            return;
        void* material = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(e->m_Factory, "/builtins/materials/sprite.materialc", &material));
        // The errors name paths by their reverse hashes, which the engine keeps off.
        dmHashEnableReverseHash(true);
        found = LuaError(e, "error(tostring(material.get_samplers('/builtins/materials/sprite.materialc')[1].name == hash('texture_sampler')), 0)");
        compute_error = LuaError(e, "compute.get_samplers('/none.computec')");
        font_error = LuaError(e, "font.get_info('/none.fontc')");
        dmResource::Release(e->m_Factory, material);
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    EXPECT_EQ("true", found);
    EXPECT_NE(std::string::npos, compute_error.find("Could not get computec type resource: /none.computec")) << compute_error;
    EXPECT_NE(std::string::npos, font_error.find("Failed to get font /none.fontc: -3")) << font_error;
    dmHashEnableReverseHash(false);
}

// The component kinds the packer lets a game object name are the kinds the
// program registers, the engine's and every extension's: a kind left out
// of the list would be refused in every pack, one the program lacks would
// pack and fail at load.
TEST_F(EngineGame, RegisteredComponentKindsAreThePackersKinds)
{
    std::string project = Project("steps");
    std::vector<std::string> registered;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update)
    {
        if (update != 1)
            return;
        for (uint32_t i = 0; i < dmGameObject::GetNumComponentTypes(e->m_Register); ++i)
            registered.push_back(dmGameObject::GetComponentType(e->m_Register, i)->m_Name);
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 2));
    uint32_t count = 0;
    const char* const* kinds = dmResource::GetComponentKinds(&count);
    std::vector<std::string> listed(kinds, kinds + count);
    std::sort(listed.begin(), listed.end());
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(listed, registered);
}
