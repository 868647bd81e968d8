// The TLS client's own protocol floor. This process replaces the machine's
// OpenSSL defaults (which may already refuse old versions) with a permissive
// configuration, so that only the client's settings can refuse TLS 1.1.
#include <gtest/gtest.h>

#include "dlib/sslsocket.h"
#include "net_test_util.h"

using namespace nettest;

namespace
{
    // Runs before main, so before OpenSSL reads its configuration.
    const bool g_PermissiveConfig = [] {
        static TempDir dir;
        const std::string path = dir / "openssl.cnf";
        WriteFile(path, "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                        "[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
        return setenv("OPENSSL_CONF", path.c_str(), 1) == 0;
    }();

    // A server thread on loopback that accepts one TLS connection of at most
    // max_version with the self-signed certificate and closes it.
    struct OldServer
    {
        SSL_CTX*    m_Ctx;
        int         m_Listener;
        uint16_t    m_Port;
        std::thread m_Thread;

        explicit OldServer(int max_version)
        {
            const Certificates& c = Certificates::Get();
            m_Ctx = NewServerContext(c.SelfSigned(), c.SelfSignedKey());
            if (m_Ctx)
            {
                SSL_CTX_set_security_level(m_Ctx, 0);
                SSL_CTX_set_min_proto_version(m_Ctx, TLS1_VERSION);
                SSL_CTX_set_max_proto_version(m_Ctx, max_version);
            }
            m_Listener = ListenLoopback(&m_Port);
            m_Thread = std::thread([this] { Serve(); });
        }

        void Serve()
        {
            pollfd p = {m_Listener, POLLIN, 0};
            if (!m_Ctx || poll(&p, 1, 10000) <= 0)
                return;
            int fd = accept(m_Listener, 0, 0);
            SSL* ssl = SSL_new(m_Ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
                SSL_shutdown(ssl);
            SSL_free(ssl);
            ERR_clear_error();
            close(fd);
        }

        ~OldServer()
        {
            m_Thread.join();
            close(m_Listener);
            SSL_CTX_free(m_Ctx);
        }
    };

    // Whether a bare OpenSSL client of this process completes a handshake.
    bool BareClientConnects(uint16_t port)
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        int s = ConnectLoopback(port);
        SSL_set_fd(ssl, s);
        bool ok = SSL_connect(ssl) == 1;
        if (ok)
            SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
        close(s);
        return ok;
    }

    dmSSLSocket::Result Handshake(uint16_t port)
    {
        int s = ConnectLoopback(port);
        dmSSLSocket::SSLSocket* ssl = 0;
        dmSSLSocket::Result r = dmSSLSocket::New(s, "localhost", 5000000, &ssl);
        dmSSLSocket::Delete(ssl);
        close(s);
        return r;
    }
}

TEST(SSLSocketFloor, OldProtocolVersionsAreRefusedWhateverTheMachineAllows)
{
    ASSERT_TRUE(g_PermissiveConfig);
    if (!HaveProgram("openssl"))
        GTEST_SKIP() << "openssl command not installed";
    const Certificates& c = Certificates::Get();
    ASSERT_TRUE(c.m_Ok);
    const std::string pinned = ReadFile(c.SelfSigned());
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK,
              dmSSLSocket::SetSslPublicKeys((const uint8_t*)pinned.data(), (uint32_t)pinned.size()));
    struct Case
    {
        int                 m_MaxVersion;
        dmSSLSocket::Result m_Result;
    } cases[] = {
        {TLS1_VERSION, dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED},
        {TLS1_1_VERSION, dmSSLSocket::RESULT_SSL_HANDSHAKE_FAILED},
        {TLS1_2_VERSION, dmSSLSocket::RESULT_SSL_OK},
    };
    for (const Case& k : cases)
    {
        {
            // The machine itself allows the version: the server is reachable.
            OldServer server(k.m_MaxVersion);
            EXPECT_TRUE(BareClientConnects(server.m_Port)) << std::hex << k.m_MaxVersion;
        }
        OldServer server(k.m_MaxVersion);
        EXPECT_EQ(k.m_Result, Handshake(server.m_Port)) << std::hex << k.m_MaxVersion;
    }
    dmSSLSocket::Finalize();
}
