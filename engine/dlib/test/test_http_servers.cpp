/*
 * Runs the client through downloads, chunked uploads, ranges, certificate checks and a proxy. One
 * nginx serves the whole suite and is reached through g_Nginx, while each test makes its own
 * TestClient. The client's callbacks work on that object's Collected, which holds both what to
 * send and what came back. Pinned certificates and the connection pool are shared by the whole
 * process, so SetUp resets both before each test. Where the result alone proves too little, the
 * tests also read the servers' logs or the files nginx stored.
 */
#include <gtest/gtest.h>

#include "dlib/http_client.h"
#include "dlib/sslsocket.h"
#include "net_test_util.h"

using namespace dmHttpClient;
using namespace nettest;

// The HTTP client against real servers on loopback: nginx for HTTP and
// HTTPS, tinyproxy for tunnels.
namespace
{
    // Stays null when the programs are absent or nginx did not start. SetUp skips or fails the
    // test in those cases, so the test bodies use it without a check.
    Nginx* g_Nginx = 0;
    std::string g_Big; // served as /big.bin

    // m_Post and m_Range are set by a test before a request; the other fields are filled by
    // OnContent. Nothing resets them between requests, so a test that reuses a client clears
    // m_Body itself.
    struct Collected
    {
        std::string m_Body;
        int         m_Status = 0;
        uint32_t    m_RangeStart = 0, m_RangeEnd = 0, m_DocumentSize = 0;
        std::string m_Post;
        std::string m_Range; // sent as a Range header when set
    };

    // The status is recorded even when no data comes with it, as for the 201 of a PUT. The range
    // fields change only with data and otherwise keep the values of the previous request.
    void OnContent(HResponse, void* user_data, int status, const void* data, uint32_t length, int32_t, uint32_t range_start,
                   uint32_t range_end, uint32_t document_size, const char*)
    {
        Collected* c = (Collected*)user_data;
        c->m_Status = status;
        if (length)
        {
            c->m_Body.append((const char*)data, length);
            c->m_RangeStart = range_start;
            c->m_RangeEnd = range_end;
            c->m_DocumentSize = document_size;
        }
    }

    uint32_t OnContentLength(HResponse, void* user_data)
    {
        return (uint32_t)((Collected*)user_data)->m_Post.size();
    }

    // The client asks for the body in pieces, each a window of m_Post. The size announced by
    // OnContentLength comes from the same string, so m_Post must not change while a request runs.
    Result OnWrite(HResponse response, uint32_t offset, uint32_t length, void* user_data)
    {
        return Write(response, ((Collected*)user_data)->m_Post.data() + offset, length);
    }

    Result OnWriteHeaders(HResponse response, void* user_data)
    {
        Collected* c = (Collected*)user_data;
        // An empty m_Range adds no header, and returning RESULT_OK lets the request go on without
        // one.
        return c->m_Range.empty() ? RESULT_OK : WriteHeader(response, "Range", c->m_Range.c_str());
    }

    // The client keeps the address of m_Collected as its user data, so an object of this type must
    // not be copied or moved.
    struct TestClient
    {
        Collected m_Collected;
        HClient   m_Client = 0;

        explicit TestClient(const std::string& url, const std::string& proxy = "")
        {
            NewParams params;
            SetDefaultParams(&params);
            params.m_Userdata = &m_Collected;
            params.m_HttpContent = OnContent;
            params.m_HttpSendContentLength = OnContentLength;
            params.m_HttpWrite = OnWrite;
            params.m_HttpWriteHeaders = OnWriteHeaders;
            // In microseconds, so 20 seconds: a server that hangs fails the test instead of
            // blocking it.
            params.m_RequestTimeout = 20000000;
            dmURI::Parts uri, proxy_uri;
            dmURI::Parse(url.c_str(), &uri);
            dmURI::Parse(proxy.c_str(), &proxy_uri);
            // A null proxy makes the client connect directly; what the parse of an empty proxy
            // string left in proxy_uri is then not used.
            m_Client = New(&params, &uri, 0, proxy.empty() ? 0 : &proxy_uri);
            EXPECT_TRUE(m_Client);
        }
        ~TestClient() { Delete(m_Client); }
    };

    std::string Url(const char* scheme, const char* host, uint16_t port)
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port);
    }

    // Finalize comes first so that keys from an earlier call do not stay in force. An empty path
    // stops there, which leaves the system store to decide. The assertion ends only this function;
    // the calling test goes on.
    void Pin(const std::string& path)
    {
        dmSSLSocket::Finalize();
        if (path.empty())
            return;
        std::string pem = ReadFile(path);
        ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, dmSSLSocket::SetSslPublicKeys((const uint8_t*)pem.data(), (uint32_t)pem.size()));
    }

    // Access-log lines, each "connection requests method length status".
    std::vector<std::vector<std::string>> AccessLog()
    {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(g_Nginx->AccessLog());
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream words(line);
            std::vector<std::string> w;
            std::string word;
            while (words >> word)
                w.push_back(word);
            lines.push_back(w);
        }
        return lines;
    }
}

class HttpServersTest : public ::testing::Test
{
protected:
    // Leaves quietly when something is missing, because SetUp reports it for each test. A server
    // that failed to start is deleted and the pointer cleared, which is how SetUp can tell.
    static void SetUpTestSuite()
    {
        if (!HaveProgram("nginx") || !HaveProgram("openssl"))
            return;
        g_Nginx = new Nginx();
        if (!g_Nginx->Start())
        {
            delete g_Nginx;
            g_Nginx = 0;
            return;
        }
        g_Big.resize(300000);
        // The factor 7 is odd, so each run of 256 bytes holds every value once, and i / 256 shifts
        // each run by one: byte 0 is 0, byte 256 is 1. The pattern repeats only after 65536 bytes,
        // so a block that is lost, doubled or out of place shows up in the comparison.
        for (size_t i = 0; i < g_Big.size(); ++i)
            g_Big[i] = (char)(i * 7 + i / 256);
        WriteFile(g_Nginx->Root() + "/big.bin", g_Big);
        WriteFile(g_Nginx->Root() + "/hello.txt", "hello from nginx\n");
    }

    // Deleting a null pointer is harmless, so this also fits a suite that never started nginx.
    // Finalize drops the pins so they do not carry over to other suites in the process.
    static void TearDownTestSuite()
    {
        delete g_Nginx;
        g_Nginx = 0;
        dmSSLSocket::Finalize();
    }

    // The skip comes before the assertion, so a machine without the programs skips while a failed
    // start counts as a failure. Dropping kept connections makes each test start with a new one,
    // and the test authority is pinned because the system store does not know it.
    void SetUp() override
    {
        if (!HaveProgram("nginx") || !HaveProgram("openssl"))
            GTEST_SKIP() << "nginx or openssl not installed";
        ASSERT_TRUE(g_Nginx) << "nginx did not start";
        ShutdownConnectionPool();
        ReopenConnectionPool();
        Pin(Certificates::Get().CA());
    }
};

TEST_F(HttpServersTest, HttpsGetAndChunkedUploads)
{
    TestClient client(Url("https", "localhost", g_Nginx->m_HttpsPort));
    Collected& c = client.m_Collected;
    EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/big.bin"));
    EXPECT_EQ(g_Big.size(), c.m_Body.size());
    EXPECT_TRUE(c.m_Body == g_Big);

    std::string body(20000, 0);
    // Runs through 'A' to 'W'. A cycle of 23 does not divide any power of two, so chunks of such a
    // size swapped or repeated would not go unnoticed.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (char)('A' + i % 23);
    c.m_Post = body;
    EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_REQUEST_CHUNKED_TRANSFER, 1));
    c.m_Body.clear();
    EXPECT_EQ(RESULT_OK, Request(client.m_Client, "POST", "/echo"));
    EXPECT_EQ("posted", c.m_Body);

    // PUT stores what nginx decoded from the chunks.
    c.m_Body.clear();
    // nginx answers 201 for a file it has created, which the client reports as RESULT_NOT_200_OK,
    // so here that result means success.
    EXPECT_EQ(RESULT_NOT_200_OK, Request(client.m_Client, "PUT", "/dav/up.bin"));
    EXPECT_EQ(201, c.m_Status);
    EXPECT_TRUE(ReadFile(g_Nginx->Root() + "/dav/up.bin") == body);

    // All three went over one kept-alive connection: nginx found the end of
    // each chunked body where the client put it.
    // nginx writes a line once it has finished with the request.
    std::vector<std::vector<std::string>> log = AccessLog();
    // Polls for up to about two seconds, since the line for the PUT may be written after the
    // client has its answer.
    for (int i = 0; i < 200 && log.size() < 3; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = AccessLog();
    }
    ASSERT_GE(log.size(), 3u);
    std::vector<std::string> post = log[log.size() - 2], put = log[log.size() - 1];
    ASSERT_EQ(5u, put.size());
    // The first word is the connection and the second the number of requests it has carried. The
    // same connection and a count of "3" on the PUT mean that GET, POST and PUT shared it.
    EXPECT_EQ(post[0], put[0]);
    EXPECT_EQ("3", put[1]);
    EXPECT_EQ("POST", post[2]);
    EXPECT_EQ("200", post[4]);
}

TEST_F(HttpServersTest, RangeRequests)
{
    // m_End is inclusive, as in the header. The open range "bytes=299990-" ends at 299999 because
    // the file has 300000 bytes, and "bytes=0-0" is a single byte.
    struct Case
    {
        const char* m_Range;
        uint32_t    m_Start, m_End;
    } cases[] = {{"bytes=100-199", 100, 199}, {"bytes=299990-", 299990, 299999}, {"bytes=0-0", 0, 0}};
    for (const char* scheme : {"http", "https"})
    {
        uint16_t port = strcmp(scheme, "http") == 0 ? g_Nginx->m_HttpPort : g_Nginx->m_HttpsPort;
        TestClient client(Url(scheme, "localhost", port));
        Collected& c = client.m_Collected;
        for (const Case& k : cases)
        {
            c.m_Body.clear();
            c.m_Range = k.m_Range;
            // A partial answer that was asked for counts as success, so the result is RESULT_OK
            // although the status is 206.
            EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/big.bin")) << k.m_Range;
            EXPECT_EQ(206, c.m_Status) << k.m_Range;
            // The inclusive end needs the + 1: for 100 to 199 that gives 100 bytes starting at
            // 100.
            EXPECT_TRUE(c.m_Body == g_Big.substr(k.m_Start, k.m_End - k.m_Start + 1)) << k.m_Range;
            EXPECT_EQ(k.m_Start, c.m_RangeStart);
            EXPECT_EQ(k.m_End, c.m_RangeEnd);
            EXPECT_EQ(g_Big.size(), c.m_DocumentSize);
        }
    }
}

TEST_F(HttpServersTest, CertificateChecks)
{
    struct Case
    {
        std::string m_Pinned; // empty: the system store
        const char* m_Host;
        bool        m_SelfSignedServer;
        bool        m_Ok;
    } cases[] = {
        {Certificates::Get().CA(), "localhost", false, true},
        // The test authority is not in the system store.
        {"", "localhost", false, false},
        // The certificate is for "localhost" only.
        {Certificates::Get().CA(), "127.0.0.1", false, false},
        {Certificates::Get().SelfSigned(), "localhost", true, true},
        {Certificates::Get().SelfSigned(), "localhost", false, false},
        {Certificates::Get().CA(), "localhost", true, false},
    };
    for (const Case& k : cases)
    {
        // Kept-alive connections were checked under the earlier pins.
        ShutdownConnectionPool();
        ReopenConnectionPool();
        Pin(k.m_Pinned);
        uint16_t port = k.m_SelfSignedServer ? g_Nginx->m_SelfSignedPort : g_Nginx->m_HttpsPort;
        TestClient client(Url("https", k.m_Host, port));
        Result r = Get(client.m_Client, "/hello.txt");
        if (k.m_Ok)
        {
            EXPECT_EQ(RESULT_OK, r) << k.m_Pinned << " " << k.m_Host;
            EXPECT_EQ("hello from nginx\n", client.m_Collected.m_Body);
        }
        else
        {
            // A rejected certificate appears as a socket error with RESULT_UNKNOWN, which sets it
            // apart from a time-out with its RESULT_WOULDBLOCK.
            EXPECT_EQ(RESULT_SOCKET_ERROR, r) << k.m_Pinned << " " << k.m_Host;
            EXPECT_EQ(dmSocket::RESULT_UNKNOWN, GetLastSocketResult(client.m_Client));
        }
    }
}

TEST_F(HttpServersTest, ConnectThroughTinyproxy)
{
    if (!HaveProgram("tinyproxy"))
        GTEST_SKIP() << "tinyproxy not installed";
    TempDir dir;
    // Declared after dir and so destroyed before it: the process is gone before the directory that
    // holds its configuration and logs.
    std::unique_ptr<ChildProcess> proxy;
    uint16_t proxy_port = 0;
    // Another process can take the picked port before tinyproxy binds it, so up to three ports are
    // tried, each written into a new configuration.
    for (int attempt = 0; attempt < 3 && !proxy; ++attempt)
    {
        proxy_port = PickPort();
        // The / of dir binds tighter than +, so the log path is complete before it is joined to
        // the text around it.
        WriteFile(dir / "tinyproxy.conf", "Port " + std::to_string(proxy_port) + "\nListen 127.0.0.1\nTimeout 30\n"
                                          "MaxClients 8\nAllow 127.0.0.1\nLogLevel Connect\n"
                                          "LogFile \"" + dir / "tinyproxy.log" + "\"\n");
        // With -d tinyproxy stays in the foreground, so the child process held here is the proxy
        // itself and not a parent that exits at once.
        proxy.reset(new ChildProcess({"tinyproxy", "-d", "-c", dir / "tinyproxy.conf"}, dir / "stdout.log"));
        if (!proxy->WaitForPort(proxy_port))
            proxy.reset();
    }
    ASSERT_TRUE(proxy) << "tinyproxy did not start";
    std::string proxy_url = Url("http", "127.0.0.1", proxy_port);

    // Plain HTTP through the proxy comes first; the HTTPS client after it needs a CONNECT tunnel,
    // with TLS running end to end to nginx.
    TestClient plain(Url("http", "localhost", g_Nginx->m_HttpPort), proxy_url);
    EXPECT_EQ(RESULT_OK, Get(plain.m_Client, "/hello.txt"));
    EXPECT_EQ("hello from nginx\n", plain.m_Collected.m_Body);

    TestClient secure(Url("https", "localhost", g_Nginx->m_HttpsPort), proxy_url);
    EXPECT_EQ(RESULT_OK, Get(secure.m_Client, "/big.bin"));
    EXPECT_TRUE(secure.m_Collected.m_Body == g_Big);
    // OnContent appends, so without this the second body would follow the 300000 bytes of the
    // first.
    secure.m_Collected.m_Body.clear();
    EXPECT_EQ(RESULT_OK, Get(secure.m_Client, "/hello.txt"));
    EXPECT_EQ("hello from nginx\n", secure.m_Collected.m_Body);

    // The bodies would be the same over a direct connection, so the proxy's own log has to show
    // the CONNECT to the HTTPS port.
    std::string log = ReadFile(dir / "tinyproxy.log");
    EXPECT_NE(std::string::npos, log.find("CONNECT localhost:" + std::to_string(g_Nginx->m_HttpsPort))) << log;
}
