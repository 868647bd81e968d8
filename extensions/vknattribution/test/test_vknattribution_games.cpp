// The attribution bridge run by the program against the attribution
// stand-in, its Info.plist keys from a bundle information file.

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "extension_test_host.h"

namespace
{
    // Runs small game programs as child processes and judges them by exit code and printed output.
    // SetUp makes a temporary folder for each test, which TearDown removes again. Run writes the
    // bundle keys to info.json in that folder, passes its path in VK_BUNDLE_INFO and expects the
    // game to pass. The last test calls RunGame itself, because it needs a program that fails.
    class AttributionGames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Dir = MakeTempFolder("attribution_games");
            ASSERT_FALSE(m_Dir.empty());
        }

        void TearDown() override
        {
            EXPECT_EQ(0, system(("rm -rf " + m_Dir).c_str()));
        }

        // The options come by value, so adding VK_BUNDLE_INFO leaves the caller's copy alone. The
        // checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a
        // value.
        extension_test::GameRun Run(const char* game, const char* info, extension_test::GameOptions options)
        {
            std::string path = m_Dir + "/info.json";
            FILE* file = fopen(path.c_str(), "wb");
            EXPECT_TRUE(file);
            if (file)
            {
                fputs(info, file);
                fclose(file);
            }
            options.m_Environment["VK_BUNDLE_INFO"] = path;
            extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
            EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
            EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
            return run;
        }

        std::string m_Dir;
    };
}

TEST_F(AttributionGames, LaunchModuleAndDeepLinkRouting)
{
    extension_test::GameOptions options;
    options.m_Arguments.push_back("--config=attribution.is_debug=1");
    options.m_Environment["VK_UIKIT_LAUNCH_URL"] = "quarry://launch?from=mail";
    options.m_Environment["VK_UIKIT_LAUNCH_ACTIVITY_URL"] = "https://quarry.example/shop";
    extension_test::GameRun run = Run("attribution",
        "{\"ATTRIBUTION_DEV_KEY\": \"dev-1\", \"ATTRIBUTION_APPLE_ID\": \"id77\", \"ATTRIBUTION_WAIT_ATT_TIMEOUT\": 30,"
        " \"ATTRIBUTION_IS_START_DELAYED\": false}", options);
    // The script errors are part of a passing run: each of the two messages must appear exactly
    // once, so a repeated one fails the test as well.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:VKNATTRIBUTION: ATTRIBUTION: Error running callback:")) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
        "ERROR:VKNATTRIBUTION: ATTRIBUTION: Could not run VknAttribution callback because the instance has been deleted."))
        << run.m_Output;
}

// The delay flag is the string "YES" here, where the test above gives a JSON boolean.
TEST_F(AttributionGames, DelayedStartWaitsForACustomerId)
{
    Run("delayed", "{\"ATTRIBUTION_DEV_KEY\": \"dev-2\", \"ATTRIBUTION_IS_START_DELAYED\": \"YES\"}", extension_test::GameOptions());
}

TEST_F(AttributionGames, UnreadableBundleInformationEndsTheProgram)
{
    // Nothing creates this file. The same game passes in the test above with a readable one.
    std::string path = m_Dir + "/missing.json";
    extension_test::GameOptions options;
    options.m_Environment["VK_BUNDLE_INFO"] = path;
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/delayed", options);
    EXPECT_EQ(1, run.m_ExitCode) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "VK_BUNDLE_INFO " + path + ": cannot be read")) << run.m_Output;
}
