// The demo's automation run: dump, a click on the player node and typed
// text reach the player; the log hook prints the game-object errors.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

TEST(UiProbeDemo, AutomationScriptDrivesThePlayer)
{
    extension_test::GameOptions options;
    options.m_Arguments = {"--config=demo.automation=1", "--config=demo.run_seconds=2"};
    extension_test::GameRun run = extension_test::RunGame(VK_DEMO_CONTENT, options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    for (const char* line : {"DEBUG:SCRIPT: automation: scene dump\n", "\n  /player (0.500, 0.500)\n",
                             "automation: click the player at (480, 320)",
                             // a HUD node, under its GUI component, at its place on the screen
                             "\n    hud (0.000, 0.000)\n      title (", "automation: HUD button at (700, 580)",
                             "automation: log hook: ERROR:GAMEOBJECT: Animation listener could not be stored"})
        EXPECT_NE(std::string::npos, run.m_Output.find(line)) << line << "\n" << run.m_Output;
    size_t report = run.m_Output.find("DEBUG:SCRIPT: Quarrytide 1s:");
    ASSERT_NE(std::string::npos, report) << run.m_Output;
    std::string first = run.m_Output.substr(report, run.m_Output.find('\n', report) - report);
    EXPECT_NE(std::string::npos, first.find("touch at (480, 3")) << first;
    EXPECT_NE(std::string::npos, first.find("text 'a', text 'b', spark, text 'c'")) << first;
}
