// The standin module run by the program: its notification controls, and
// refused calls of other modules measured with it.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

TEST(StandinGames, NotificationControls)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/notifications", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
}

// Calls of several modules refused for a later argument, each many times
// over: none keeps a copy of what it read before refusing.
TEST(StandinGames, RefusedCallsKeepNoCopyOfTheirArguments)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/refusals", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
}
