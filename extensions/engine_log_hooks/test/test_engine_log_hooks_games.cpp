// Log listeners of scripts, run by the program.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// The hooks project makes its own checks and prints TEST PASSED; the lines searched for here are
// those the extension logs under its own domain, one at start-up and one for a listener without a
// function.
TEST(EngineLogHooksGames, ListenersByDomainSeverityAndName)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/hooks", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("INFO:EngineLogHooks: Extension 'engine_log_hooks' is initialized"));
    EXPECT_NE(std::string::npos,
              run.m_Output.find("ERROR:EngineLogHooks: Failed to register listener 'bad' because the callback is invalid"));
}

// A reboot initialises the extension again; its log listener stays installed once.
TEST(EngineLogHooksGames, OneDeliveryPerLineAfterAReboot)
{
    extension_test::GameOptions options;
    // The script gets the path of the reboot game's own project file through the settings. A
    // second delivery of a line would have to be caught by the script, since this side looks for
    // its verdict and the exit code.
    options.m_Settings = {{"project", std::string(VK_TEST_GAMES) + "/reboot/game.projectc"}};
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/reboot", options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
}
