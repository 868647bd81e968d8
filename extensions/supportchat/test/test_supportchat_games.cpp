// The support-chat bridge run by the program against the SDK stand-in.

#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

// Runs packed games with the real program and judges them by exit code and output. One test gives
// all the settings and expects the module to work; the other leaves out one required setting at a
// time.
TEST(SupportChatGames, ScreensMetadataAndLogin)
{
    extension_test::GameOptions options;
    options.m_Arguments = {"--config=SupportChat.domain_name=help.example", "--config=SupportChat.ios_app_id=app-7",
                           "--config=SupportChat.testing_mode=1"};
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/chat", options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    // Logged only after SupportChatX::Initialize has succeeded, so it shows that the settings
    // reached the SDK installation.
    EXPECT_NE(std::string::npos, run.m_Output.find("INFO:SUPPORTCHAT: Extension 'supportchat' is initialized"));
}

TEST(SupportChatGames, MissingSettingsDisableTheModule)
{
    // settings given, the missing one named
    const char* cases[][2] = {{"--config=SupportChat.domain_name=help.example", "SupportChat.ios_app_id"},
                              {"--config=SupportChat.ios_app_id=app-7", "SupportChat.domain_name"}};
    for (const auto& c : cases)
    {
        extension_test::GameOptions options;
        options.m_Arguments = {c[0]};
        extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/disabled", options);
        // A game without the module must still run to its normal end, although the extension's
        // initialization returns -1 in this case.
        EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
        EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
        EXPECT_NE(std::string::npos,
                  run.m_Output.find(std::string("ERROR:SUPPORTCHAT: No ") + c[1] + " in game.project. Disabling module"))
            << run.m_Output;
    }
}
