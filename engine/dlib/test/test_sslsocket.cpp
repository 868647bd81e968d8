/*
 * Runs the client side of dmSSLSocket against TLS servers on loopback and checks certificate
 * trust, pinned certificates, time-outs, closing peers and who owns the descriptor. Most tests
 * share two openssl s_server processes that SSLSocketTest starts once, and use Handshake to learn
 * whether a server is accepted under a given name. Trust is global state: Pin sets the pinned
 * certificates, and TrustAuthorityAsSystem changes an environment variable, so the fixture resets
 * it around each test. A TLS socket sits on top of a TCP socket that the test opens and closes
 * itself.
 */
#include <gtest/gtest.h>

#include "dlib/socket.h"
#include "dlib/sslsocket.h"
#include "net_test_util.h"

#include <fcntl.h>
#include <memory>

using namespace nettest;

namespace
{
    // openssl s_server processes on loopback: one with the server
    // certificate the test authority signed, one with the self-signed one.
    struct TLSServers
    {
        // Declared first and so destroyed last, after the two processes whose logs lie in this
        // directory.
        TempDir                       m_Dir;
        uint16_t                      m_SignedPort = 0;
        uint16_t                      m_SelfPort = 0;
        std::unique_ptr<ChildProcess> m_Signed;
        std::unique_ptr<ChildProcess> m_Self;

        bool Start()
        {
            const Certificates& c = Certificates::Get();
            if (!c.m_Ok)
                return false;
            m_SignedPort = PickPort();
            // With -www the server answers a GET request with a status page, which the data test
            // reads.
            m_Signed.reset(new ChildProcess({"openssl", "s_server", "-quiet", "-www", "-accept",
                                             "127.0.0.1:" + std::to_string(m_SignedPort), "-cert", c.ServerCert(),
                                             "-key", c.ServerKey()},
                                            m_Dir / "signed.log"));
            m_SelfPort = PickPort();
            m_Self.reset(new ChildProcess({"openssl", "s_server", "-quiet", "-www", "-accept",
                                           "127.0.0.1:" + std::to_string(m_SelfPort), "-cert", c.SelfSigned(), "-key",
                                           c.SelfSignedKey()},
                                          m_Dir / "self.log"));
            // Both processes are already running when the first wait begins, so their start-up
            // times overlap. If either port does not open, the whole start counts as failed.
            return m_Signed->WaitForPort(m_SignedPort) && m_Self->WaitForPort(m_SelfPort);
        }
    };

    // Stays null when openssl is missing or the servers did not start. SetUp tells these two cases
    // apart.
    TLSServers* g_Servers = 0;

    // The caller owns the returned socket and has to delete it, also after a TLS socket was built
    // on it.
    dmSocket::Socket ConnectTo(uint16_t port)
    {
        dmSocket::Address address;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::GetHostByName("127.0.0.1", &address, true, false));
        dmSocket::Socket s = dmSocket::INVALID_SOCKET_HANDLE;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::New(dmSocket::DOMAIN_IPV4, dmSocket::TYPE_STREAM, dmSocket::PROTOCOL_TCP, &s));
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::Connect(s, address, port));
        return s;
    }

    // Handshake result of a fresh connection to port with the given peer name.
    dmSSLSocket::Result Handshake(uint16_t port, const char* host)
    {
        dmSocket::Socket s = ConnectTo(port);
        dmSSLSocket::SSLSocket* ssl = 0;
        dmSSLSocket::Result r = dmSSLSocket::New(s, host, 5000000, &ssl);
        // A TLS socket must be handed out exactly when the handshake succeeded. Delete accepts
        // null, so the clean-up below serves both outcomes. It takes the TLS socket first, because
        // that one still refers to s.
        EXPECT_EQ(r == dmSSLSocket::RESULT_SSL_OK, ssl != 0);
        dmSSLSocket::Delete(ssl);
        dmSocket::Delete(s);
        return r;
    }

    dmSSLSocket::Result Pin(const std::string& data)
    {
        return dmSSLSocket::SetSslPublicKeys((const uint8_t*)data.data(), (uint32_t)data.size());
    }

    // Trust the test authority as if it were in the system store.
    void TrustAuthorityAsSystem(bool trust)
    {
        // Finalize comes before the change so that a store loaded earlier is not kept and the next
        // handshake can pick up the new setting. OpenSSL reads SSL_CERT_FILE in place of its
        // default certificate file.
        dmSSLSocket::Finalize();
        if (trust)
            setenv("SSL_CERT_FILE", Certificates::Get().CA().c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
}

// Shares one pair of servers among its tests and starts each of them with the test authority
// untrusted.
class SSLSocketTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!HaveProgram("openssl"))
            return;
        g_Servers = new TLSServers();
        if (!g_Servers->Start())
        {
            delete g_Servers;
            g_Servers = 0;
        }
    }

    static void TearDownTestSuite()
    {
        delete g_Servers;
        g_Servers = 0;
    }

    void SetUp() override
    {
        // This check has to come first: without openssl g_Servers is null as well, and the test
        // would be reported as failed instead of skipped.
        if (!HaveProgram("openssl"))
            GTEST_SKIP() << "openssl command not installed";
        ASSERT_TRUE(g_Servers) << "could not start openssl s_server";
        TrustAuthorityAsSystem(false);
    }

    void TearDown() override
    {
        // The environment variable belongs to the process, so it would otherwise leak into
        // whichever test runs next.
        TrustAuthorityAsSystem(false);
    }
};

TEST_F(SSLSocketTest, SystemTrustChecksChainAndName)
{
    // The test authority is not in the system store.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SignedPort, "localhost"));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SelfPort, "localhost"));

    TrustAuthorityAsSystem(true);
    // Only the trust setting differs from the first handshake, so its failure came from the chain.
    // The next line keeps the trust and changes the name, which isolates the name check.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, Handshake(g_Servers->m_SignedPort, "localhost"));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SignedPort, "wrong.example"));
    // The certificate names no address.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SignedPort, "127.0.0.1"));
    // The self-signed certificate does not come from the authority, so trusting the authority does
    // not help it.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SelfPort, "localhost"));
}

TEST_F(SSLSocketTest, PinnedSetsReplaceTheSystemStore)
{
    const Certificates& c = Certificates::Get();
    TrustAuthorityAsSystem(true);

    // Two PEM blocks pin both.
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, Pin(ReadFile(c.SelfSigned()) + "\n" + ReadFile(c.CA())));
    // The system store knows only the authority, so this success can come only from the pinned
    // set.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, Handshake(g_Servers->m_SelfPort, "localhost"));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, Handshake(g_Servers->m_SignedPort, "localhost"));

    // One DER certificate pins it alone, although the system trusts the
    // authority; the name is still checked.
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, Pin(ReadFile(c.SelfSignedDER())));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, Handshake(g_Servers->m_SelfPort, "localhost"));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SignedPort, "localhost"));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SelfPort, "wrong.example"));

    // A begin marker without an end stops the search after the blocks before it.
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, Pin(ReadFile(c.CA()) + ReadFile(c.SelfSigned()).substr(0, 80)));
    // The 80 characters kept of the second certificate hold its begin marker but not its end, so
    // only the authority before it is pinned.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, Handshake(g_Servers->m_SignedPort, "localhost"));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SelfPort, "localhost"));

    // Nothing usable: no pinned set, the system store decides again.
    const std::string junk[] = {"no certificates here",
                                "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", ""};
    // Each round first pins a valid certificate, then the junk. The signed server being accepted
    // and the self-signed one refused shows that the failed call also dropped the earlier pin.
    for (const std::string& data : junk)
    {
        ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, Pin(ReadFile(c.SelfSigned())));
        EXPECT_EQ(dmSSLSocket::RESULT_SSL_SETUP_FAILED, Pin(data)) << data;
        EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, Handshake(g_Servers->m_SignedPort, "localhost")) << data;
        EXPECT_EQ(dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED, Handshake(g_Servers->m_SelfPort, "localhost")) << data;
    }
}

TEST_F(SSLSocketTest, DataAndCleanCloseByPeer)
{
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, Pin(ReadFile(Certificates::Get().SelfSigned())));
    dmSocket::Socket s = ConnectTo(g_Servers->m_SelfPort);
    dmSSLSocket::SSLSocket* ssl = 0;
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, dmSSLSocket::New(s, "localhost", 5000000, &ssl));

    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    int sent = 0;
    dmSocket::Result r = dmSocket::RESULT_WOULDBLOCK;
    // WOULDBLOCK means nothing was taken yet, so the same 18 bytes are offered again. Starting
    // with that result makes the loop run at least once.
    for (int i = 0; i < 1000 && r == dmSocket::RESULT_WOULDBLOCK; ++i)
        r = dmSSLSocket::Send(ssl, request, (int)strlen(request), &sent);
    ASSERT_EQ(dmSocket::RESULT_OK, r);
    EXPECT_EQ((int)strlen(request), sent);

    // Receive never blocks; it reports the clean close as a reset.
    std::string reply;
    for (int i = 0; i < 100000; ++i)
    {
        char buffer[4096];
        int received = -1;
        r = dmSSLSocket::Receive(ssl, buffer, sizeof(buffer), &received);
        if (r == dmSocket::RESULT_WOULDBLOCK)
        {
            EXPECT_EQ(0, received);
            // Waiting on the descriptor is right only after WOULDBLOCK: data already decrypted
            // inside the TLS layer would not show up in poll. The 100 ms limit avoids spinning
            // without waiting for ever.
            pollfd p = {s, POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (r != dmSocket::RESULT_OK)
            break;
        ASSERT_GT(received, 0);
        reply.append(buffer, (size_t)received);
    }
    // The loop must have ended through the peer's close and not by running out of rounds, which
    // would leave OK or WOULDBLOCK here.
    EXPECT_EQ(dmSocket::RESULT_CONNRESET, r);
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 ok"));

    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, dmSSLSocket::Delete(ssl));
    // The descriptor is not the TLS socket's to close.
    EXPECT_NE(-1, fcntl(s, F_GETFD));
    EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::Delete(s));
}

// Handshakes against in-process peers that never answer or hang up at once.
TEST(SSLSocket, SilentAndClosingPeers)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof(a)));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t len = sizeof(a);
    // The bind used port 0, so the port the system chose has to be read back.
    getsockname(listener, (sockaddr*)&a, &len);
    uint16_t port = ntohs(a.sin_port);

    // Connected but the server never speaks: the time-out ends the handshake.
    dmSocket::Socket s = ConnectTo(port);
    // Any non-null value will do. It shows that a failed New sets the pointer to null, and it is
    // never followed.
    dmSSLSocket::SSLSocket* ssl = (dmSSLSocket::SSLSocket*)&a;
    // The connection waits unaccepted in the backlog, so the client's first message gets no reply
    // and New gives up after 200 ms.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_WOULDBLOCK, dmSSLSocket::New(s, "localhost", 200000, &ssl));
    EXPECT_EQ(0, ssl);
    dmSocket::Delete(s);
    // Takes the first connection out of the backlog. Otherwise the next accept would return this
    // old one and leave the new client waiting.
    close(accept(listener, 0, 0));

    // The server closes right away.
    s = ConnectTo(port);
    close(accept(listener, 0, 0));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_CLOSED, dmSSLSocket::New(s, "localhost", 2000000, &ssl));
    EXPECT_EQ(0, ssl);
    EXPECT_NE(-1, fcntl(s, F_GETFD));
    dmSocket::Delete(s);
    close(listener);

    // There is nowhere to store the TLS socket, so the call is refused as an invalid argument.
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_INVALID_ARGUMENT, dmSSLSocket::New(s, "localhost", 0, 0));
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, dmSSLSocket::Delete(0));
}

// A peer that drops the connection without a close alert: writes fail with
// a socket result instead of raising SIGPIPE.
TEST_F(SSLSocketTest, WritesToAVanishedPeerFailWithoutSignal)
{
    const Certificates& c = Certificates::Get();
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, Pin(ReadFile(c.SelfSigned())));
    SSL_CTX* ctx = NewServerContext(c.SelfSigned(), c.SelfSignedKey());
    ASSERT_TRUE(ctx);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof(a)));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t len = sizeof(a);
    getsockname(listener, (sockaddr*)&a, &len);
    std::atomic<bool> dropped(false);
    // The peer completes the handshake and then closes the bare descriptor. Without SSL_shutdown
    // no close alert is sent, and SSL_free neither sends one nor closes a descriptor given by
    // SSL_set_fd.
    std::thread peer([&] {
        int fd = accept(listener, 0, 0);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_accept(ssl);
        close(fd);
        SSL_free(ssl);
        dropped = true;
    });

    dmSocket::Socket s = ConnectTo(ntohs(a.sin_port));
    dmSSLSocket::SSLSocket* ssl = 0;
    EXPECT_EQ(dmSSLSocket::RESULT_SSL_OK, dmSSLSocket::New(s, "localhost", 5000000, &ssl));
    // After the join the peer's descriptor is closed, so all the writes below go to a vanished
    // peer.
    peer.join();
    ASSERT_TRUE(dropped);

    dmSocket::Result r = dmSocket::RESULT_OK;
    const char data[] = "data for nobody";
    for (int i = 0; i < 1000 && (r == dmSocket::RESULT_OK || r == dmSocket::RESULT_WOULDBLOCK); ++i)
    {
        // The count pointer may be null. The first writes can still succeed, since the kernel only
        // buffers them. The 1 ms pauses let the peer's reset arrive, after which a write has to
        // fail.
        r = dmSSLSocket::Send(ssl, data, sizeof(data), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(r == dmSocket::RESULT_PIPE || r == dmSocket::RESULT_CONNRESET) << dmSocket::ResultToString(r);

    dmSSLSocket::Delete(ssl);
    dmSocket::Delete(s);
    close(listener);
    SSL_CTX_free(ctx);
}
