// The analytics platform extension run by the program against the stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs the core test game once and judges it from outside, by exit code 0, the text TEST PASSED
// and the counts of three log lines. The counts must be equal, so an extra line fails as a missing
// one does. Each failure prints the game's output.
TEST(InsightGames, ConfigurationInstallationAndCallback)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/core", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    const std::pair<const char*, int> lines[] = {
        {"INFO:Insight: Initialize Insight", 1},
        {"ERROR:Insight: Invalid insight option `bogus`", 1},
        // before set_callback, and after set_callback(nil)
        {"ERROR:INSIGHTEXT: Insight callback is invalid. Set new callback unsing `insight.setCallback()` function.", 2},
    };
    for (const auto& line : lines)
        EXPECT_EQ(line.second, extension_test::CountIn(run.m_Output, line.first)) << line.first << "\n" << run.m_Output;
}
