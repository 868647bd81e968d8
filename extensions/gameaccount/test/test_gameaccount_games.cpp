// The game-service account bridge run by the program against the stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Plays one game through sign-in, the getters and a signature request, and checks the log for the
// module's start and its two error messages.
TEST(GameAccountGames, SignInGettersAndSignatures)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/account", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("INFO:GAMEACCOUNTEXT: Extension 'gameaccount' is initialized"));
    // Exactly one, since a static flag silences the notice after the first get_player_id call.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:GAMEACCOUNTEXT: playerID is deprecated: "));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
                                         "ERROR:GAMEACCOUNTEXT: generate_identity_verification_signature with no callback"));
}
