// The push module end to end: test games run by the program against the
// notification stand-ins, with the scheduled notifications kept in a file
// of a fresh folder per run.

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "extension_test_host.h"

namespace
{
    class PushGames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Dir = MakeTempFolder("push_games");
            m_Store = m_Dir + "/notifications";
        }

        void TearDown() override
        {
            EXPECT_EQ(0, system(("rm -rf " + m_Dir).c_str()));
        }

        extension_test::GameRun Run(const char* game, const char* launch_user_info = 0)
        {
            std::string scenario = m_Dir + "/scenario.json";
            FILE* file = fopen(scenario.c_str(), "wb");
            fprintf(file, "{\"usernotifications\": {\"store_file\": \"%s\"}}\n", m_Store.c_str());
            fclose(file);
            extension_test::GameOptions options;
            options.m_Environment["VK_STANDIN_SCENARIO"] = scenario;
            // The variable is set only for a test that passes user info; otherwise the game starts
            // as if not opened from a notification.
            if (launch_user_info)
                options.m_Environment["VK_STANDIN_LAUNCH_NOTIFICATION"] = launch_user_info;
            extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
            EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
            // A clean exit is not enough: the game must also have reported success exactly once.
            EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
            return run;
        }

        std::string m_Dir, m_Store;
    };
}

TEST_F(PushGames, RegistrationTokensAndFailure)
{
    extension_test::GameRun run = Run("register");
    // The same failure is expected in two log lines, a warning and an error, once each.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "WARNING:PUSHEXTEXTERNAL: Failed to register remote notifications: no network"));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:PUSHEXTEXTERNAL: HandleRegistrationResult: no network"));
}

TEST_F(PushGames, LocalNotificationsListenerAndBadge)
{
    Run("local");
}

TEST_F(PushGames, IdsContinueAfterTheKeptNotifications)
{
    FILE* file = fopen(m_Store.c_str(), "wb");
    ASSERT_TRUE(file);
    // Must be written before the game starts, since the id counter is seeded from the store at the
    // first schedule.
    fprintf(file, "50\tlocal-0\tFour\tfour\t{\"id\":4}\tdefault\t\t0\n"
                  "70\tlocal-1\tSeven\tseven\t{\"id\":7,\"payload\":\"seven\"}\tdefault\t\t0\n");
    fclose(file);
    Run("restart");
    // the new ones are kept beside them for the next run
    file = fopen(m_Store.c_str(), "rb");
    ASSERT_TRUE(file);
    char text[2048] = {0};
    size_t n = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    std::string kept(text, n);
    // The highest kept id is 7, so the two notifications the game schedules get 8 and 9, and the
    // earlier entry with its payload must survive.
    EXPECT_NE(std::string::npos, kept.find("{\"id\":8}")) << kept;
    EXPECT_NE(std::string::npos, kept.find("{\"id\":9}")) << kept;
    EXPECT_NE(std::string::npos, kept.find("{\"id\":7,\"payload\":\"seven\"}")) << kept;
}

TEST_F(PushGames, LaunchNotificationReachesALaterListenerOnce)
{
    // The user info is given at launch, before any script can have set a listener; the game itself
    // checks the delivery.
    Run("launch", "{\"from\": \"lock screen\"}");
}
