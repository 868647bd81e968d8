// The crash-reporter bridge run by the program against the SDK stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    // Uses EXPECT rather than ASSERT, so a failed run is still returned and the caller's own
    // checks add to the report. ASSERT could not be used here anyway, as it needs a function
    // returning void.
    extension_test::GameRun RunChecked(const char* game, const extension_test::GameOptions& options)
    {
        extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
        EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
        EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
        return run;
    }
}

TEST(CrashReporterGames, ModuleAgainstTheSdk)
{
    extension_test::GameRun run = RunChecked("reporter", extension_test::GameOptions());
    EXPECT_NE(std::string::npos, run.m_Output.find("INFO:CRASHREPORTER: Registered crashreporter Extension\n"));
    // the forced crash is recorded only: the game went on to pass
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "crash-reporter-sdk: crash\n"));
}

TEST(CrashReporterGames, SwitchesAreOnOnlyForOne)
{
    // is_debug: value, what the reporter gets
    const char* cases[][2] = {{"1", "1"}, {"2", "0"}, {"0", "0"}};
    for (const auto& c : cases)
    {
        extension_test::GameOptions options;
        // The expected value travels to the game as a setting while the raw one goes in as
        // configuration: for the second case the input is 2 and the expected value 0.
        options.m_Settings["debug"] = c[1];
        // Out-of-memory tracking is given 2, which must also read as off. Session tracking is not
        // mentioned, so its default applies.
        options.m_Arguments = {"--config=crashreporter_ios.dsn=https://key@reports.example/1",
                               std::string("--config=crashreporter_ios.is_debug=") + c[0],
                               "--config=crashreporter_ios.enable_oom_tracking=2",
                               "--config=crashreporter_ios.environment=staging", "--config=project.version=2.4.1"};
        RunChecked("settings", options);
    }
}
