// The demo's automation run: dump, a click on the player node and typed
// text reach the player; the log hook prints the game-object errors.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    // The reporter's "input: a, b, c" list without what the mixer reports:
    // a sound ends by the wall clock, anywhere among the frames' events.
    std::vector<std::string> InputSeen(const std::string& report)
    {
        std::vector<std::string> seen;
        const std::string list = report.substr(report.find("input: ") + 7) + ", ";
        std::string item;
        int depth = 0; // ", " inside "touch at (x, y)" does not end an item
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (depth == 0 && list.compare(i, 2, ", ") == 0)
            {
                if (item != "start sound played" && item.find(" rang") == std::string::npos)
                    seen.push_back(item);
                item.clear();
                ++i;
                continue;
            }
            depth += list[i] == '(' ? 1 : list[i] == ')' ? -1 : 0;
            item += list[i];
        }
        return seen;
    }
}

TEST(UiProbeDemo, AutomationScriptDrivesThePlayer)
{
    extension_test::GameOptions options;
    // Frames of 1/60 s of game time, however busy the machine: the
    // automation's frames 10 and 20 fall before the first report.
    options.m_Environment["VK_UIKIT_FIXED_CLOCK"] = "1";
    options.m_Arguments = {"--config=demo.automation=1", "--config=demo.run_seconds=2"};
    extension_test::GameRun run = extension_test::RunGame(VK_DEMO_CONTENT, options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    // Release runs keep hash texts unknown: nodes print as "<unknown>".
    for (const char* line :
         {"DEBUG:SCRIPT: automation: scene dump\n", "automation: player node <unknown> at (0.500, 0.500)",
          "automation: click the player at (480, 320)",
          // the HUD title, under its GUI component, at its place on the screen
          "\n    <unknown> (0.000, 0.000)\n      <unknown> (0.500, 0.156) \"QUARRYTIDE\"\n", "automation: HUD button at (700, 580)",
          "automation: log hook: ERROR:GAMEOBJECT: Animation listener could not be stored"})
        EXPECT_NE(std::string::npos, run.m_Output.find(line)) << line << "\n" << run.m_Output;
    size_t report = run.m_Output.find("DEBUG:SCRIPT: Quarrytide 1s:");
    ASSERT_NE(std::string::npos, report) << run.m_Output;
    std::string first = run.m_Output.substr(report, run.m_Output.find('\n', report) - report);
    std::vector<std::string> seen = InputSeen(first);
    auto touch = std::find_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("touch at (480, 3", 0) == 0; });
    ASSERT_NE(seen.end(), touch) << first;
    const std::vector<std::string> typed = {"text 'a'", "text 'b'", "spark", "text 'c'"};
    EXPECT_NE(seen.end(), std::search(touch, seen.end(), typed.begin(), typed.end())) << first;
}
