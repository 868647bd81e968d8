// The png module's buffers through the program.
#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs the decode game with its data setting pointed at the test data, and expects exit code 0 and
// one TEST PASSED in the output.
TEST(PngGames, DecodeIntoBuffers)
{
    extension_test::GameOptions options;
    options.m_Settings["data"] = VK_TEST_DATA_DIR;
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/decode", options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
}
