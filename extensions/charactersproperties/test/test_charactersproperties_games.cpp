// The character-properties component end to end in the program: its Lua
// module, scalar and list properties, and the out-of-bounds error line.

#include <gtest/gtest.h>

#include <string>

#include "extension_test_host.h"

TEST(CharactersPropertiesGames, ScriptsReadTheCharacter)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/char_props", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("CHARACTERSPROPERTIESEXT: Registered extension-charactersproperties")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("Index 0 is out of bounds. Array work_types only has 0 elements.")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("Index 3 is out of bounds. Array work_types only has 3 elements.")) << run.m_Output;
}
