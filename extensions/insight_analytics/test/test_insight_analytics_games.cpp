// The analytics events extension run by the program against the stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs the events game once and reads its whole output: a zero exit code, the game's own pass
// mark, then an exact count for two log lines, so a line printed twice fails just as a lost one
// does.
TEST(InsightAnalyticsGames, LimitsEventsAndInstanceId)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/events", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    const std::pair<const char*, int> lines[] = {
        {"INFO:InsightAnalytics: Initialize Insight Analytics", 1},
        {"ERROR:INSIGHTANALYTICSEXT: Insight callback is invalid. Set new callback unsing `insight.setCallback()` function.", 1},
    };
    for (const auto& line : lines)
        EXPECT_EQ(line.second, extension_test::CountIn(run.m_Output, line.first)) << line.first << "\n" << run.m_Output;
}
