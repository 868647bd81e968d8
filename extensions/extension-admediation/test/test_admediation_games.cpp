// The admediation module end to end: test games run by the program against
// the ad-mediation SDK stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    // Runs one game folder to its exit: "setup" becomes VK_TEST_GAMES/setup, with game.projectc
    // inside it as the project. A run that fails has its output printed, as the counts in the
    // tests would not show what went wrong.
    extension_test::GameRun RunCase(const char* game)
    {
        extension_test::GameOptions options;
        std::string game_dir = std::string(VK_TEST_GAMES) + "/" + game;
        options.m_Settings["project"] = game_dir + "/game.projectc";
        extension_test::GameRun run = extension_test::RunGame(game_dir, options);
        if (run.m_ExitCode != 0)
            printf("%s\n", run.m_Output.c_str());
        return run;
    }
}

TEST(AdMediationGames, SetUpSettingsAndInitialization)
{
    extension_test::GameRun run = RunCase("setup");
    EXPECT_EQ(0, run.m_ExitCode);
    // The marker is counted besides the exit code, so a game that exits early with code 0 still
    // fails the test.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED"));
    // the list before initialize is taken, the one after it refused
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "[AdMediationSdk] [AMVorkanPlugin] Test device advertising identifiers must be set before SDK initialization"));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "[AdMediationSdk] [AMVorkanPlugin] SDK initialized"));
}

TEST(AdMediationGames, RebootDropsTheOldPluginsCompletion)
{
    extension_test::GameRun run = RunCase("reboot");
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED"));
    // A count of zero means something only together with the marker above, which shows that the
    // run got to its end.
    EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "EVENT IN BOOT 1"));
}

TEST(AdMediationGames, AdsRewardsFailuresAndBanners)
{
    extension_test::GameRun run = RunCase("ads");
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED"));
    // The bad parameters are part of the game: they are logged once, and the game still passes.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:ADMEDIATIONEXT: AdMediation event parameters must be a JSON object"));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
                                         "[AdMediationSdk] [AMVorkanPlugin] Creating BANNER with ad unit identifier \"b1\" and position: \"bottom_center\""));
}
