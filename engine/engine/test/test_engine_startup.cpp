// Start-up failures: each ends engine creation, and the shell ends the
// process with code 1.

#include <stdlib.h>

#include <string>

#include "engine_test_util.h"

using namespace enginetest;

namespace
{
    struct EngineStartupDeathTest : public ::testing::Test
    {
        // The threadsafe style starts the test program again for every death statement instead of
        // only forking, so engine threads left by earlier tests cannot disturb the child. The
        // child runs the test body from its start up to that statement, so the project files are
        // written there a second time.
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };
}

TEST_F(EngineStartupDeathTest, FailuresEndCreation)
{
    std::string no_collection =
        WriteProject("startup_no_collection", "[bootstrap]\nmain_collection = /logic/missing.collectionc\n");
    std::string no_binding = WriteProject("startup_no_binding", "[input]\ngame_binding = /input/missing.input_bindingc\n");
    struct Case { std::vector<std::string> m_Args; const char* m_Log; };
    // Each pattern is a regular expression, which is why literal dots are escaped. The last case
    // passes no project at all, so it depends on the search of the default places finding nothing.
    const Case cases[] = {
        {{"quarrytide", no_collection}, "/logic/missing\\.collectionc"},
        {{"quarrytide", no_binding}, "Unable to load bootstrap data\\."},
        {{"quarrytide", std::string(VK_ENGINE_TEST_CONTENT) + "/absent.projectc"}, "Unable to load project file: '.*absent\\.projectc' \\(-?[0-9]+\\)"},
        {{"quarrytide"}, "Unable to load project"},
    };
    for (const Case& c : cases)
    {
        // The variable is set inside the child, so the parent's environment keeps its value.
        // RunEngine is not expected to return: if it did, exit(100) would give a code that fails
        // ExitedWithCode(1). The specific message has to come before the general failure line,
        // with anything between them, newlines included.
        EXPECT_EXIT(
            {
                setenv("DM_HOSTFS", "/nonexistent/", 1);
                RunEngine(c.m_Args, 5);
                exit(100);
            },
            testing::ExitedWithCode(1), std::string(c.m_Log) + "(.|\n)*Failed to create engine instance\\.")
            << c.m_Args.back();
    }
}

// A bootstrap setting naming a resource of another type fails the start as
// a missing one does, with one line naming the setting and both types (an
// input binding that was a collection crashed the first frame).
TEST_F(EngineStartupDeathTest, SettingsNamingOtherTypesEndCreation)
{
    const struct
    {
        const char* m_Settings;
        const char* m_Line;
    } cases[] = {
        {"[input]\ngame_binding = /logic/main.collectionc\n",
         "game.project: input.game_binding /logic/main.collectionc is a collection, an input binding was expected"},
        {"[input]\ngamepads = /input/game.input_bindingc\n",
         "game.project: input.gamepads /input/game.input_bindingc is an input binding, a set of gamepad maps was expected"},
        {"[bootstrap]\nmain_collection = /game/exit.goc\n",
         "game.project: bootstrap.main_collection /game/exit.goc is a game object prototype, a collection was expected"},
        {"[bootstrap]\nrender = /builtins/render/default.render_scriptc\n",
         "game.project: bootstrap.render /builtins/render/default.render_scriptc is a render script, a render prototype was expected"},
        {"[display]\ndisplay_profiles = /builtins/render/default.renderc\n",
         "game.project: display.display_profiles /builtins/render/default.renderc is a render prototype, a set of display profiles was "
         "expected"},
    };
    for (const auto& c : cases)
    {
        const std::string project = WriteProject("startup_wrong_type", c.m_Settings);
        // The same child set-up as above, but here the whole expected line is the pattern, so the
        // setting, the path and both type names have to appear together and ahead of the general
        // failure.
        EXPECT_EXIT(
            {
                setenv("DM_HOSTFS", "/nonexistent/", 1);
                RunEngine({"quarrytide", project}, 5);
                exit(100);
            },
            testing::ExitedWithCode(1), std::string(c.m_Line) + "(.|\n)*Failed to create engine instance\\.")
            << c.m_Settings;
    }
}
