// The start-up telemetry extension, run by the program.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs the markers game and judges it by its exit code and output: the game has to report its own
// pass, the extension has to log its initialization exactly once, and no duplicate registration
// may be reported.
TEST(PlatformTelemetryGames, MarkersAndRegistration)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/markers", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "INFO:PLATFORMTELEMETRYEXT: Extension 'platform_telemetry' is initialized"))
        << run.m_Output;
    EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "already registered")) << run.m_Output;
}
