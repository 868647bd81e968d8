// The consent extension run by the program against the consent SDK stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Starts one small game per test through the extension test host and judges it from outside by its
// exit code and captured output. A game has to exit with 0 and print TEST PASSED; log lines are
// then counted to pin how often the extension reported something. Each expectation streams the
// whole output, so a failure shows what the game printed.
TEST(ConsentHubGames, StartResultsChoicesAndStatuses)
{
    extension_test::GameOptions options;
    options.m_Arguments = {"--config=consenthub.domain_identifier=game-domain",
                           "--config=consenthub.storage_location=cdn.example"};
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/consent", options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "INFO:CONSENTHUB: Registered consenthub Extension")) << run.m_Output;
    // The second test provokes this message once; here it must not appear, since the callback
    // stays valid throughout.
    EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "ConsentHub callback is invalid")) << run.m_Output;
}

TEST(ConsentHubGames, ResultForAGoneInstanceIsDropped)
{
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/gone", extension_test::GameOptions());
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    // The text is compared byte for byte, so a change of wording or spelling in the log line has
    // to be made here too.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
                                         "ERROR:CONSENTHUB: ConsentHub callback is invalid. Set new callback unsing "
                                         "`consenthub.set_callback_handler(...)` function."))
        << run.m_Output;
    EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "LEAVER CALLED")) << run.m_Output;
}
