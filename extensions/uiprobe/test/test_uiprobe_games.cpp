// The UI-automation module run by the program.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs two games as whole programs and judges them from outside, by exit code and printed text.
// Both must exit with 0 and print TEST PASSED; the output is attached to a failure of either
// check.
TEST(UiProbeGames, DumpAndInjectedInput)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/probe", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("INFO:UIPROBE: Registered uiprobe_helper extension"));
}

TEST(UiProbeGames, GuiNodesInTheDump)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/gui", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
}
