// The review prompt and the null game services, run by the program.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

TEST(VknReviewGames, SupportByVersionAndTheRequest)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/review", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "INFO:GameServicesExt: Registered extension GameServices V2 (null)"));
}
