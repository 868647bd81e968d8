// The ad-quality extension, run by the program: registration, starts and
// the logged answers of the SDK.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

TEST(AdQualityGames, StartsAndLoggedAnswers)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/starts", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    const char* lines[][2] = {
        {"WARNING:ADQUALITY: Registered ad_quality Extension", "1"},
        // key1, key2 at once, key5 on the main queue
        {"INFO:ADQUALITY: AdQuality SDK initialized successfully", "3"},
        {"ERROR:ADQUALITY: AdQuality SDK initialization failed: 7, message: bad key", "1"},
        {"ERROR:ADQUALITY: AdQuality SDK initialization failed: -3, message: unknown error", "1"},
    };
    for (const auto& line : lines)
        EXPECT_EQ(std::stoi(line[1]), extension_test::CountIn(run.m_Output, line[0])) << line[0] << "\n" << run.m_Output;
    // The main-queue success comes after the failures.
    size_t last_failure = run.m_Output.find("failed: -3");
    ASSERT_NE(std::string::npos, last_failure) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("initialized successfully", last_failure)) << run.m_Output;
}
