// The spine extension inside the program: its start line, a packed spine
// model in a running game and resource.create_spinescene from its script.

#include <gtest/gtest.h>

#include <string>

#include "extension_test_host.h"

TEST(SpineGames, ExtensionInTheProgram)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/spine_ext", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("SPINEEXT: Registered spine extension")) << run.m_Output;
    EXPECT_EQ(std::string::npos, run.m_Output.find("ERROR:SPINEEXT")) << run.m_Output;
}
