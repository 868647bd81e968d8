// Device facts and the library modules through the program, right after
// start-up; the registration lines of the extensions.
#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// The startup project runs in the program itself, and the test judges just the exit code and the
// captured output, which is printed with a failed check.
TEST(EngineContextGames, ModulesOpenAfterStartUp)
{
    const std::string game = std::string(VK_TEST_GAMES) + "/startup";
    extension_test::GameRun run = extension_test::RunGame(game, extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
    // CountIn must give exactly 1 for each text, so a missing registration line and a repeated one
    // both fail. The texts ending in a newline also pin where the log line stops.
    const char* const lines[] = {
        "INFO:ENGINECONTEXT: Extension 'engine_context' is initialized",
        "INFO:HAPTIC: Registered haptic Extension",
        "Registered pb Extension\n",
        "Registered png Extension\n",
        "INFO:HAPTIC: Haptic feedback initialized successfully (hardware verified)",
        "INFO:PERMISSIONSEXT: Registered extension Permissions (null)",
    };
    for (const char* line : lines)
        EXPECT_EQ(1, extension_test::CountIn(run.m_Output, line)) << line << "\n" << run.m_Output;
}
