// The vkncompat module in the program: alerts, browser and URLs on the
// interface stand-ins, the post-render hook, a resource-limit report from
// the engine's own log line and a real lookup of "localhost".

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    extension_test::GameRun RunCase(const char* game, const std::vector<std::string>& arguments = {})
    {
        extension_test::GameOptions options;
        options.m_Arguments = arguments;
        extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
        EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
        EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
        return run;
    }
}

TEST(VkncompatGames, AlertsBrowserURLsIconAndPatch)
{
    extension_test::GameRun run = RunCase("ui");
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:VKNCOMPAT: SetAlternateIcon failed: The requested icon is not available."));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:VKNCOMPAT: SetAlternateIcon: invalid UTF-8 in icon name"));
    EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "No alert button"));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "INFO:VKNCOMPAT: Extension 'vkncompat' is initialized"));
}

TEST(VkncompatGames, FailingRenderCallbackIsLoggedEveryFrameAndKept)
{
    extension_test::GameRun run = RunCase("render");
    std::string during = run.m_Output.substr(0, run.m_Output.find("RENDER ERRORS END"));
    EXPECT_GE(extension_test::CountIn(during, "ERROR:VKNCOMPAT: Error in render callback: render broke"), 4) << run.m_Output;
    EXPECT_LE(extension_test::CountIn(run.m_Output, "Error in render callback"),
              extension_test::CountIn(during, "Error in render callback") + 1);
}

TEST(VkncompatGames, CollectionPastItsInstanceLimitIsReportedOnce)
{
    RunCase("limits", {"--config=collection.max_instances=3"});
}

TEST(VkncompatGames, LocalhostLookup)
{
    RunCase("lookup");
}
