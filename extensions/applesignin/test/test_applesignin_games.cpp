// The platform sign-in bridge run by the program against the stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

TEST(AppleSignInGames, SignInAndCredentialStates)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/signin", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_EQ(std::string::npos, run.m_Output.find("called after finalise")) << run.m_Output;
}
