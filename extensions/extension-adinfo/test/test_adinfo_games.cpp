// The advertising-identifier bridge run by the program against the stand-ins.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    // Besides the usual verdict, the output must not contain the text that reports a call after
    // finalise.
    void ExpectPassed(const extension_test::GameRun& run)
    {
        EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
        EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
        EXPECT_EQ(std::string::npos, run.m_Output.find("called after finalise")) << run.m_Output;
    }
}

// The script's verdict covers the empty identifier; the logged error shows that a second get() was
// turned away while the first was pending.
TEST(AdInfoGames, DeniedKeepsAnEmptyIdentifierAndOnePendingRequest)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/denied", extension_test::GameOptions());
    ExpectPassed(run);
    EXPECT_NE(std::string::npos, run.m_Output.find("ERROR:ADINFOEXT: Callback already in progress")) << run.m_Output;
}

TEST(AdInfoGames, AttributionRegistrationFollowsTheSetting)
{
    // setting value, registrations seen by the first script
    for (const char* value : {"0", "1"})
    {
        extension_test::GameOptions options;
        // The same value goes to the program as configuration and to the script as its
        // expectation: "1" switches registration on and makes the script expect 1, "0" expects
        // none.
        options.m_Arguments = {std::string("--config=adinfo.register_for_attribution=") + value};
        options.m_Settings["registrations"] = value;
        ExpectPassed(extension_test::RunGame(std::string(VK_TEST_GAMES) + "/denied", options));
    }
}

// That the identifier is read a single time is judged by the script, whose verdict ExpectPassed
// looks for.
TEST(AdInfoGames, AuthorizedReadsTheIdentifierOnce)
{
    ExpectPassed(extension_test::RunGame(std::string(VK_TEST_GAMES) + "/authorized", extension_test::GameOptions()));
}
