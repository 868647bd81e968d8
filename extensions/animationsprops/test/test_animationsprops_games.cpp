// The animation-properties component end to end in the program: its Lua
// module, its properties, the extension's start line; and a reload that
// replaces the entries of the same resource record.

#include <gtest/gtest.h>

#include <string>

#include "extension_test_host.h"

TEST(AnimationsPropsGames, ScriptsReadTheEntries)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/anim_data", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("ANIMATIONSPROPSEXT: Registered animations_props extension")) << run.m_Output;
}
