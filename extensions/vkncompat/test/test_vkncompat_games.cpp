// The vkncompat module in the program: alerts, browser and URLs on the
// interface stand-ins, the post-render hook, a resource-limit report from
// the engine's own log line and a real lookup of "localhost".

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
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

    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
}

TEST(VkncompatGames, AlertsBrowserURLsIconAndPatch)
{
    extension_test::GameRun run = RunCase("ui");
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:VKNCOMPAT: SetAlternateIcon failed: The requested icon is not available."));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:VKNCOMPAT: SetAlternateIcon: invalid UTF-8 in icon name"));
    EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "No alert button"));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:VKNCOMPAT: OpenURLInAppBrowser: SFSafariViewController failed "
                                                       "(NSInvalidArgumentException): the URL is not supported"));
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

// exit() runs the exit handlers while the saver's worker waits for work or
// writes: the process still ends, with the status given and the lines
// printed before it written, and the queued save is either on disk in full
// or not begun (the old file whole).
TEST(VkncompatGames, OsExitWithASaveQueuedEndsWithItsStatus)
{
    char dir[] = "/tmp/vkncompat_exit_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/state.txt";
    std::ofstream(path) << "old save\n";
    extension_test::GameOptions options;
    options.m_Settings["path"] = path;
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/exit", options);
    EXPECT_FALSE(run.m_TimedOut) << run.m_Output;
    EXPECT_EQ(3, run.m_ExitCode) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "exit: ending with 3")) << run.m_Output;
    std::string saved = ReadFile(path);
    std::string written;
    for (int i = 0; i < 100000; ++i)
        written += "new save\n";
    EXPECT_TRUE(saved == "old save\n" || saved == written) << saved.size() << " bytes";
    std::string clean = "rm -rf '" + std::string(dir) + "'";
    EXPECT_EQ(0, system(clean.c_str()));
}
