// The websocket module end to end: a test game run by quarrytide against
// python3-websockets (plain, TLS with the test authority's certificate, TLS
// with a self-signed one), the raw server of bad handshakes and the echo
// server that records what it receives.

#include <gtest/gtest.h>

#include "extension_test_host.h"
#include "websocket_test_client.h"

TEST(WebsocketGames, EventsOverWsAndWss)
{
    const nettest::Certificates& certs = nettest::Certificates::Get();
    ASSERT_TRUE(certs.m_Ok);
    wstest::Server plain, signed_tls, self_signed, raw;
    ASSERT_TRUE(plain.Start("websockets"));
    ASSERT_TRUE(signed_tls.Start("websockets", certs.ServerCert(), certs.ServerKey()));
    ASSERT_TRUE(self_signed.Start("websockets", certs.SelfSigned(), certs.SelfSignedKey()));
    ASSERT_TRUE(raw.Start("raw"));
    nettest::RecordingServer recorder;

    extension_test::GameOptions options;
    options.m_Settings = {
        {"ws", plain.Url("ws", "127.0.0.1", "")},
        {"ws_port", std::to_string(plain.m_Port)},
        {"wss", signed_tls.Url("wss", "localhost", "")},
        {"raw", raw.Url("ws", "127.0.0.1", "")},
        {"recorder", recorder.Url("ws", "")},
        {"closed", "ws://127.0.0.1:" + std::to_string(nettest::PickPort()) + "/"},
        {"untrusted", self_signed.Url("wss", "localhost", "/echo")},
        // The certificate names "localhost" only.
        {"otherhost", signed_tls.Url("wss", "127.0.0.1", "/echo")},
    };
    options.m_Environment["SSL_CERT_FILE"] = certs.CA();
    options.m_Environment["SSL_CERT_DIR"] = "/nonexistent";
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/events", options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED")) << run.m_Output;
    EXPECT_NE(std::string::npos, run.m_Output.find("Registered websocket extension")) << run.m_Output;
    // disconnect sends its close frame: the servers saw 1000, not an abnormal end.
    EXPECT_NE(std::string::npos, plain.Log().find("closed /echo 1000")) << plain.Log();
    EXPECT_NE(std::string::npos, signed_tls.Log().find("closed /echo 1000")) << signed_tls.Log();
    EXPECT_EQ(std::string::npos, self_signed.Log().find("closed /echo")) << self_signed.Log();
    // Refused caller text sent nothing: the only request is the clean one,
    // whose headers end once, after its protocol.
    const std::string received = recorder.Received();
    EXPECT_EQ(0u, received.find("GET /clean HTTP/1.1\r\n")) << received;
    EXPECT_EQ(std::string::npos, received.find("X-Injected")) << received;
    EXPECT_EQ(std::string::npos, received.find("smuggled")) << received;
    EXPECT_EQ(received.size() - 4, received.find("\r\n\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n\r\n")) << received;
}
