// The tracking-permission bridge run by the program against the stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs the tracking game in the program and judges it by exit code and output: the pass line must
// appear, and no callback may come after finalise.
TEST(AppleTrackingGames, AnswersNamesAndCallbacks)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/tracking", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_EQ(std::string::npos, run.m_Output.find("called after finalise")) << run.m_Output;
}
