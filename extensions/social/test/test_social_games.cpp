// The social module end to end: test games run by the program against the
// social-network stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    // Runs one game and applies the checks common to all of them. They are EXPECTs, so the run is
    // returned even after a failure and the caller's own checks still report. Options are taken by
    // value, so adding the app id doesn't change the caller's copy.
    extension_test::GameRun RunSocialGame(const char* game, extension_test::GameOptions options, bool with_app_id = true)
    {
        if (with_app_id)
            options.m_Arguments.push_back("--config=social.appid=123456");
        extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
        EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
        // A clean exit alone isn't enough: a game that ends early without reaching its final
        // message fails here.
        EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
        EXPECT_EQ(0, extension_test::CountIn(run.m_Output, "LuaStackCheck")) << run.m_Output;
        return run;
    }
}

TEST(SocialGames, WithoutAppIdEveryFunctionRaises)
{
    // Passing false leaves out the app id argument, which is what disables the extension.
    RunSocialGame("disabled", extension_test::GameOptions(), false);
}

TEST(SocialGames, AppEventsAndSettings)
{
    extension_test::GameRun run = RunSocialGame("events", extension_test::GameOptions());
    // The game must trigger this error exactly once; a repeat fails the test as well.
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
                                         "ERROR:SOCIALEXTEXTERNAL: Unsupported parameter value type for key 'sn_content_id', "
                                         "value must be string or number."))
        << run.m_Output;
}

TEST(SocialGames, LoginTokensAndProfile)
{
    extension_test::GameRun run = RunSocialGame("login", extension_test::GameOptions());
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "SocialExtension: The profile has already been loaded")) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "SocialExtension: Profile did NOT load")) << run.m_Output;
    // The counts mirror the steps of the login game, so a load added to or removed from its script
    // changes the 3.
    EXPECT_EQ(3, extension_test::CountIn(run.m_Output, "SocialExtension: Profile is not available yet. Waiting for profile loading"))
        << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
                                         "ERROR:SOCIALEXTEXTERNAL: SocialExtension: Unable to get the userId. Current profile is not loaded"))
        << run.m_Output;
}

TEST(SocialGames, DialogsAndDeferredLinks)
{
    extension_test::GameRun run = RunSocialGame("dialogs", extension_test::GameOptions());
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "Lua conversion expected entry 'link' to be string but got number"))
        << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "Lua conversion expected entry 'filters' to be number but got string"))
        << run.m_Output;
}

TEST(SocialGames, UrlsOpenedBeforeInitReachTheSdkAtInit)
{
    struct Case
    {
        const char* m_DisableEvents;
        const char* m_Activations;
    };
    // With events enabled ("0") the game is told to expect 1 activation, and with events disabled
    // ("1") none.
    for (const Case& c : {Case{"0", "1"}, Case{"1", "0"}})
    {
        extension_test::GameOptions options;
        // This assignment replaces the whole list, so it must come before RunSocialGame appends
        // the app id.
        options.m_Arguments = {"--config=social.autoinit=0", std::string("--config=social.disable_events=") + c.m_DisableEvents};
        options.m_Settings["activations"] = c.m_Activations;
        options.m_Environment["VK_UIKIT_LAUNCH_URL"] = "social123://launch";
        RunSocialGame("urls", options);
    }
}
