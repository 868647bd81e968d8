/*
 * Drives the HTTP client against small servers on the loopback interface and checks the result
 * code, what the callbacks received and, in many tests, the exact bytes the server saw. A test
 * scripts its answers as a list of connections, each a list of responses, then makes requests
 * through a TestClient, whose callbacks write into one Collected record. Which scripted answer
 * comes back shows which connection carried the request, so connection reuse is tested through
 * body text. The connection pool is shared by the whole process, so the fixture empties it before
 * a test starts.
 */
#include <gtest/gtest.h>

#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/socket.h"
#include "dlib/sslsocket.h"
#include "net_test_util.h"

#include <netdb.h>

using namespace dmHttpClient;
using namespace nettest;

namespace
{
    // What a client's callbacks saw.
    struct Collected
    {
        // Grows by appending, across callbacks and across requests, so a test clears it before a
        // second request whose body it compares.
        std::string              m_Body;
        std::vector<std::string> m_Headers;  // "name=value"
        std::vector<std::string> m_Methods;  // of the calls that named one
        int                      m_Status = 0;
        // These change only on a content callback that brings bytes, so they describe the last
        // piece of body received. The end is inclusive: a whole body of 5 bytes gives start 0, end
        // 4 and size 5.
        uint32_t                 m_RangeStart = 0, m_RangeEnd = 0, m_DocumentSize = 0;
        // Raised when the CONNECT exchange ends.
        int*                     m_CancelOnConnect = 0;

        // Request body and callback results for the request side.
        std::string m_Post;
        // Any value other than RESULT_OK makes the matching callback return it at once without
        // writing, which is how a test simulates a failure on the caller's side.
        Result      m_HeadersResult = RESULT_OK;
        Result      m_WriteResult = RESULT_OK;
        // An empty name means that no extra header is written, which keeps the request to the
        // client's own headers so that it can be compared byte for byte.
        std::string m_ExtraName, m_ExtraValue;
    };

    // Stores the status even when no bytes come with the call, as for a HEAD response. A test can
    // therefore read m_Status == 0 as proof that the callback never delivered a status.
    void OnContent(HResponse, void* user_data, int status, const void* data, uint32_t length, int32_t, uint32_t range_start,
                   uint32_t range_end, uint32_t document_size, const char* method)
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
        if (method)
        {
            c->m_Methods.push_back(method);
            // Setting the flag here places the cancel exactly between the end of the CONNECT
            // exchange and the request that would follow it through the tunnel.
            if (strcmp(method, "CONNECT") == 0 && c->m_CancelOnConnect)
                *c->m_CancelOnConnect = 1;
        }
    }

    void OnHeader(HResponse, void* user_data, int, const char* name, const char* value)
    {
        ((Collected*)user_data)->m_Headers.push_back(std::string(name) + "=" + value);
    }

    uint32_t OnContentLength(HResponse, void* user_data)
    {
        return (uint32_t)((Collected*)user_data)->m_Post.size();
    }

    // The client asks for the body piece by piece. The piece is taken straight from m_Post at the
    // given offset, so m_Post must not change while a request runs.
    Result OnWrite(HResponse response, uint32_t offset, uint32_t length, void* user_data)
    {
        Collected* c = (Collected*)user_data;
        if (c->m_WriteResult != RESULT_OK)
            return c->m_WriteResult;
        return Write(response, c->m_Post.data() + offset, length);
    }

    // Writes the extra header and then X-Next behind it. The second header shows that the first
    // one ended properly, and it is skipped if the first was refused, so the first error is the
    // one that reaches the client.
    Result OnWriteHeaders(HResponse response, void* user_data)
    {
        Collected* c = (Collected*)user_data;
        if (c->m_HeadersResult != RESULT_OK)
            return c->m_HeadersResult;
        if (c->m_ExtraName.empty())
            return RESULT_OK;
        Result r = WriteHeader(response, c->m_ExtraName.c_str(), c->m_ExtraValue.c_str());
        return r != RESULT_OK ? r : WriteHeader(response, "X-Next", "1");
    }

    // Owns one client together with the state that it points into. The client is given the
    // addresses of m_Collected and m_Cancel, so an object of this type must stay where it was
    // built; a copy would also delete the same client twice.
    struct TestClient
    {
        Collected m_Collected;
        HClient   m_Client = 0;
        int       m_Cancel = 0;

        explicit TestClient(const std::string& url, const std::string& proxy = "", dmHttpCache::HCache cache = 0)
        {
            NewParams params;
            SetDefaultParams(&params);
            params.m_HttpCache = cache;
            params.m_Userdata = &m_Collected;
            params.m_HttpContent = OnContent;
            params.m_HttpHeader = OnHeader;
            params.m_HttpSendContentLength = OnContentLength;
            params.m_HttpWrite = OnWrite;
            params.m_HttpWriteHeaders = OnWriteHeaders;
            dmURI::Parts uri, proxy_uri;
            dmURI::Parse(url.c_str(), &uri);
            dmURI::Parse(proxy.c_str(), &proxy_uri);
            // The proxy counts only when its URL is not empty; otherwise a null pointer asks for a
            // direct connection and the parsed proxy_uri goes unused.
            m_Client = New(&params, &uri, &m_Cancel, proxy.empty() ? 0 : &proxy_uri);
            // A fatal gtest assertion can't be used in a constructor, so a failure is recorded
            // here and the test carries on.
            EXPECT_TRUE(m_Client);
        }
        ~TestClient() { Delete(m_Client); }
    };

    std::string Url(uint16_t port, const char* scheme = "http", const char* host = "127.0.0.1")
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port);
    }

    // The plain answer used across the tests. It has a Content-Length and no Connection header, so
    // the client may keep the connection after it.
    const char OK_HELLO[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
}

class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No idle connection of an earlier test is picked up.
        ShutdownConnectionPool();
        // The pool has to be opened again before the test runs, because requests are refused with
        // RESULT_SOCKET_ERROR while it is shut down.
        ReopenConnectionPool();
    }
};

// One scripted response and its outcome. m_Body is what must have reached the callback even if the
// request then fails, since body bytes are handed over before the end of the response has been
// checked.
struct FramingCase
{
    const char* m_Name;
    std::string m_Response;
    Result      m_Result;
    const char* m_Body;
};

TEST_F(HttpClientTest, ResponseFraming)
{
    // How an early close is reported depends on the framing. With Content-Length: 10 and 5 bytes
    // sent it is RESULT_PARTIAL_CONTENT, in a chunked body or inside the headers it is
    // RESULT_UNEXPECTED_EOF, and with neither length nor chunking the close is the normal end. Too
    // many bytes also fail: Content-Length: 2 before "hello" delivers "he" and gives
    // RESULT_INVALID_RESPONSE. The field of 70000 characters goes past the header limit of 65536
    // bytes.
    const FramingCase cases[] = {
        {"content length", OK_HELLO, RESULT_OK, "hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", RESULT_OK, "hello"},
        {"chunked, two chunks and an extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", RESULT_OK, "hello"},
        {"chunked with trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Check: 1\r\nX-More: 2\r\n\r\n",
         RESULT_OK, "hello"},
        {"chunked with spaces around the value", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\tchunked \r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         RESULT_OK, "hello"},
        {"another coding before chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         RESULT_UNSUPPORTED_TRANSFER_ENCODING, ""},
        {"another coding alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello",
         RESULT_UNSUPPORTED_TRANSFER_ENCODING, ""},
        {"chunk size without digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         RESULT_HTTP_HEADERS_ERROR, ""},
        {"empty chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", RESULT_HTTP_HEADERS_ERROR,
         ""},
        {"chunk data not followed by CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n",
         RESULT_INVALID_RESPONSE, "hello"},
        {"bare CR inside a field line", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\nContent-Length: 5\r\n\r\nhello",
         RESULT_HTTP_HEADERS_ERROR, ""},
        {"bare CR in the status line", "HTTP/1.1 200 O\rK\r\nContent-Length: 5\r\n\r\nhello", RESULT_HTTP_HEADERS_ERROR, ""},
        {"LF alone ends a field line", "HTTP/1.1 200 OK\r\nX-A: a\nContent-Length: 5\r\n\r\nhello", RESULT_OK, "hello"},
        {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", RESULT_UNEXPECTED_EOF, "hello"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nread until the end", RESULT_OK, "read until the end"},
        {"204 ending at the close", "HTTP/1.1 204 No Content\r\nServer: test\r\n", RESULT_NOT_200_OK, ""},
        {"304 without a cache", "HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\n\r\n", RESULT_UNASKED_NOT_MODIFIED, ""},
        {"304 with a body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", RESULT_INVALID_RESPONSE, ""},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", RESULT_NOT_200_OK, "gone"},
        {"no space after the status", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", RESULT_HTTP_HEADERS_ERROR, ""},
        {"empty reason", "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", RESULT_OK, ""},
        {"not HTTP", "HELLO 200 OK\r\n\r\n", RESULT_HTTP_HEADERS_ERROR, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", RESULT_HTTP_HEADERS_ERROR, ""},
        {"bad content length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", RESULT_HTTP_HEADERS_ERROR, ""},
        {"bytes left over", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", RESULT_INVALID_RESPONSE, "he"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", RESULT_PARTIAL_CONTENT, "hello"},
        {"headers cut short", "HTTP/1.1 200 OK\r\nContent-", RESULT_UNEXPECTED_EOF, ""},
        {"headers over 64 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n", RESULT_HTTP_HEADERS_ERROR, ""},
    };
    for (const FramingCase& c : cases)
    {
        // A new server for each case, scripted for one response. It closes the connection when the
        // script runs out, and that close is what ends the "until close" and "cut short" cases.
        ScriptServer server({{c.m_Response}});
        TestClient client(Url(server.Port()));
        EXPECT_EQ(c.m_Result, Get(client.m_Client, "/")) << c.m_Name;
        EXPECT_EQ(c.m_Body, client.m_Collected.m_Body) << c.m_Name;
    }
}

TEST_F(HttpClientTest, HeadersAndRanges)
{
    // Both answers belong to one connection, so the second request also checks that the first
    // response was read to its exact end.
    ScriptServer server({{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-14/100\r\nETag:   \"v1\"\r\n"
                          "Content-Length: 5\r\n\r\nabcde",
                          OK_HELLO}});
    TestClient client(Url(server.Port()));
    Collected& c = client.m_Collected;
    EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/part"));
    EXPECT_EQ("abcde", c.m_Body);
    EXPECT_EQ(206, c.m_Status);
    EXPECT_EQ(10u, c.m_RangeStart);
    EXPECT_EQ(14u, c.m_RangeEnd);
    EXPECT_EQ(100u, c.m_DocumentSize);
    // Content-Range, ETag and Content-Length arrive in the order they were sent, which puts ETag
    // at index 1. The three spaces after its colon are not part of the value.
    ASSERT_EQ(3u, c.m_Headers.size());
    EXPECT_EQ("ETag=\"v1\"", c.m_Headers[1]);

    // Without Content-Range the range is the whole body.
    c.m_Body.clear();
    EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/"));
    EXPECT_EQ(0u, c.m_RangeStart);
    EXPECT_EQ(4u, c.m_RangeEnd);
    EXPECT_EQ(5u, c.m_DocumentSize);

    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // The whole request is compared, so a header newly added by the client would fail here. A GET
    // without a body carries no Content-Length.
    EXPECT_EQ("GET /part HTTP/1.1\r\n" + host + "\r\n", requests[0]);
    EXPECT_EQ(1, server.Accepted());
}

// Whether the client reuses a connection after a response, seen from which
// connection answers the next request.
TEST_F(HttpClientTest, KeepAliveAndClose)
{
    // The value of Connection is matched without regard to case, and an HTTP/1.0 response isn't
    // kept alive even though its length is known.
    struct Case
    {
        const char* m_First;
        bool        m_Reused;
    } cases[] = {
        {OK_HELLO, true},
        {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 5\r\n\r\nhello", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false},
    };
    for (const Case& k : cases)
    {
        // The first connection would answer a second request with "same", while a second
        // connection answers "fresh". The body of the second request thus tells which of the two
        // was used.
        ScriptServer server({{k.m_First, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsame"},
                             {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"}});
        TestClient client(Url(server.Port()));
        EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/1")) << k.m_First;
        client.m_Collected.m_Body.clear();
        EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/2")) << k.m_First;
        EXPECT_EQ(k.m_Reused ? "same" : "fresh", client.m_Collected.m_Body) << k.m_First;
    }
}

TEST_F(HttpClientTest, StaleKeptAliveConnectionIsRetriedUnseen)
{
    ScriptServer server({{OK_HELLO}, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"}});
    TestClient client(Url(server.Port()));
    ASSERT_EQ(RESULT_OK, Get(client.m_Client, "/"));
    // The server closes the idle connection that the client keeps.
    ASSERT_TRUE(server.WaitClosed(1));
    client.m_Collected.m_Body.clear();
    // No retry option is set and the method is not GET, yet the request succeeds: a kept
    // connection that turns out to be dead is replaced without the caller noticing. On a new
    // connection the same loss is an error, as the next test shows.
    EXPECT_EQ(RESULT_OK, Request(client.m_Client, "PUT", "/"));
    EXPECT_EQ("again", client.m_Collected.m_Body);
    EXPECT_EQ(2, server.Accepted());
    // The server counts one complete request per connection, so the bytes sent into the closed
    // connection don't appear here.
    EXPECT_EQ(2u, server.Requests().size());
}

TEST_F(HttpClientTest, FailureOnAFreshConnectionIsNotRepeated)
{
    {
        ScriptServer server({{""}, {OK_HELLO}});
        TestClient client(Url(server.Port()));
        EXPECT_EQ(RESULT_UNEXPECTED_EOF, Get(client.m_Client, "/"));
        // The second scripted connection would have answered with "hello"; a count of 1 shows that
        // the client did not try it.
        EXPECT_EQ(1, server.Accepted());
    }
    // Unless GET retries are allowed.
    {
        ScriptServer server({{""}, {OK_HELLO}});
        TestClient client(Url(server.Port()));
        EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_MAX_GET_RETRIES, 2));
        EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/"));
        EXPECT_EQ("hello", client.m_Collected.m_Body);
        EXPECT_EQ(2, server.Accepted());
    }
}

TEST_F(HttpClientTest, HeadHasNoBody)
{
    // The length of 100 describes a body that a HEAD response doesn't carry. If the client waited
    // for those bytes it would swallow the next response on this connection, so the GET below must
    // get its full "hello" over the same connection.
    ScriptServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", OK_HELLO}});
    TestClient client(Url(server.Port()));
    EXPECT_EQ(RESULT_OK, Request(client.m_Client, "HEAD", "/"));
    EXPECT_EQ("", client.m_Collected.m_Body);
    ASSERT_EQ(1u, client.m_Collected.m_Methods.size());
    EXPECT_EQ("HEAD", client.m_Collected.m_Methods[0]);
    EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/"));
    EXPECT_EQ("hello", client.m_Collected.m_Body);
    EXPECT_EQ(1, server.Accepted());
}

TEST_F(HttpClientTest, RequestBodies)
{
    // The repeating alphabet makes a lost, repeated or swapped piece visible. 26 does not divide
    // 16384, so the second piece starts in the middle of the alphabet: 16384 % 26 is 4, which
    // gives 'e'.
    std::string body(20000, 0);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (char)('a' + i % 26);

    // Over http a body always goes with a Content-Length.
    ScriptServer plain({{OK_HELLO, OK_HELLO}});
    TestClient client(Url(plain.Port()));
    client.m_Collected.m_Post = body;
    EXPECT_EQ(RESULT_OK, Request(client.m_Client, "POST", "/up"));
    // The option is set on a plain http client on purpose: the PATCH that follows must look just
    // like the POST before it, with Content-Length: 20000.
    EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_REQUEST_CHUNKED_TRANSFER, 1));
    EXPECT_EQ(RESULT_OK, Request(client.m_Client, "PATCH", "/up"));
    std::vector<std::string> requests = plain.Requests();
    ASSERT_EQ(2u, requests.size());
    std::string head = "HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(plain.Port()) + "\r\nContent-Length: 20000\r\n\r\n";
    EXPECT_EQ("POST /up " + head + body, requests[0]);
    EXPECT_EQ("PATCH /up " + head + body, requests[1]);

    // Over https with chunked transfer: pieces of 16384 bytes.
    const Certificates& certs = Certificates::Get();
    ASSERT_TRUE(certs.m_Ok);
    SSL_CTX* ctx = NewServerContext(certs.SelfSigned(), certs.SelfSignedKey());
    ASSERT_TRUE(ctx);
    std::string pem = ReadFile(certs.SelfSigned());
    // Gives the client the server's self-signed certificate as a trusted one. No client handle is
    // passed, so the setting is not tied to a single client and is taken down again at the end of
    // the test.
    ASSERT_EQ(dmSSLSocket::RESULT_SSL_OK, dmSSLSocket::SetSslPublicKeys((const uint8_t*)pem.data(), (uint32_t)pem.size()));
    {
        // This scope destroys the client and the server before the keys and the SSL context they
        // work with are released below.
        ScriptServer secure({{OK_HELLO}}, ctx);
        TestClient tls(Url(secure.Port(), "https", "localhost"));
        tls.m_Collected.m_Post = body;
        EXPECT_EQ(RESULT_OK, SetOptionInt(tls.m_Client, OPTION_REQUEST_CHUNKED_TRANSFER, 1));
        EXPECT_EQ(RESULT_OK, Request(tls.m_Client, "POST", "/up"));
        EXPECT_EQ("hello", tls.m_Collected.m_Body);
        requests = secure.Requests();
        ASSERT_EQ(1u, requests.size());
        // Chunk sizes are written in hexadecimal. The 20000 bytes split into 16384, which is 4000,
        // and the remaining 3616, which is e20; the chunk of size 0 ends the body.
        EXPECT_EQ("POST /up HTTP/1.1\r\nHost: localhost:" + std::to_string(secure.Port())
                      + "\r\nTransfer-Encoding: chunked\r\n\r\n4000\r\n" + body.substr(0, 16384) + "\r\ne20\r\n"
                      + body.substr(16384) + "\r\n0\r\n\r\n",
                  requests[0]);
    }
    dmSSLSocket::Finalize();
    SSL_CTX_free(ctx);
}

TEST_F(HttpClientTest, FailingCallbacksEndTheRequest)
{
    struct Case
    {
        Result      m_HeadersResult;
        Result      m_WriteResult;
        const char* m_Method;
    } cases[] = {
        {RESULT_INVAL, RESULT_OK, "GET"},
        {RESULT_IO_ERROR, RESULT_OK, "POST"},
        {RESULT_OK, RESULT_INVAL, "POST"},
    };
    for (const Case& k : cases)
    {
        ScriptServer server({{OK_HELLO}, {OK_HELLO}});
        TestClient client(Url(server.Port()));
        client.m_Collected.m_Post = "payload";
        client.m_Collected.m_HeadersResult = k.m_HeadersResult;
        client.m_Collected.m_WriteResult = k.m_WriteResult;
        // The header callback runs before the body callback, so its failure decides the result.
        // The caller gets back the very code that the callback returned, not a general error.
        Result expected = k.m_HeadersResult != RESULT_OK ? k.m_HeadersResult : k.m_WriteResult;
        EXPECT_EQ(expected, Request(client.m_Client, k.m_Method, "/")) << k.m_Method;
        // The half-sent request never completes: the connection was closed.
        ASSERT_TRUE(server.WaitClosed(1));
        EXPECT_EQ(0u, server.Requests().size());

        // The next request goes out on a new connection.
        client.m_Collected.m_HeadersResult = RESULT_OK;
        client.m_Collected.m_WriteResult = RESULT_OK;
        EXPECT_EQ(RESULT_OK, Request(client.m_Client, k.m_Method, "/"));
        EXPECT_EQ(2, server.Accepted());
    }
}

// A long header goes out whole, never cut, and the next one follows intact.
TEST_F(HttpClientTest, LongCustomHeadersGoOutWhole)
{
    ScriptServer server({{OK_HELLO}});
    TestClient client(Url(server.Port()));
    client.m_Collected.m_ExtraName = "X-Long";
    client.m_Collected.m_ExtraValue = std::string(20000, 'v');
    EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/"));
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // The leading CR LF ties X-Long to the start of a line, and X-Next must follow directly after
    // the 20000 characters, so neither a cut value nor stray bytes between the two would match.
    EXPECT_NE(std::string::npos, requests[0].find("\r\nX-Long: " + std::string(20000, 'v') + "\r\nX-Next: 1\r\n"));
}

// Caller text that would end the request line or a header, or start a
// second request, is refused before a byte goes out; the echo server's
// record shows only the clean request that follows.
TEST_F(HttpClientTest, CallerTextCannotSplitTheRequest)
{
    // Each row spoils one part of the request and leaves the others usable. Rows with an empty
    // m_HeaderName send no extra header, so there the refusal must come from the method, the path
    // or the host.
    struct Case
    {
        const char* m_Name;
        const char* m_Method;
        std::string m_Path;
        const char* m_Location;  // appended to "127.0.0.1:PORT"
        const char* m_HeaderName;
        const char* m_HeaderValue;
    } cases[] = {
        {"path with CR LF", "GET", "/a%20b\r\nX-Injected: 1\r\n\r\nGET /smuggled HTTP/1.1", "", "", ""},
        {"path with CR LF, POST", "POST", "/a\r\nX-Injected: 1", "", "", ""},
        {"path with a space", "GET", "/a b", "", "", ""},
        {"path with a tab", "GET", "/a\tb", "", "", ""},
        {"path with DEL", "GET", "/a\x7f", "", "", ""},
        {"path with a control byte", "HEAD", "/a\x01", "", "", ""},
        {"empty path", "GET", "", "", "", ""},
        {"method holding a request", "GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "/", "", "", ""},
        {"method with a separator", "GE(T", "/", "", "", ""},
        {"empty method", "", "/", "", "", ""},
        {"host holding a header", "GET", "/", "\r\nX-Injected: 1", "", ""},
        {"header value with CR LF", "GET", "/", "", "X-Note", "1\r\nX-Injected: 1"},
        {"header value with LF", "POST", "/", "", "X-Note", "1\nX-Injected: 1"},
        {"header name with CR", "GET", "/", "", "X-Injected: 1\rX-Note", "1"},
    };
    for (const Case& k : cases)
    {
        RecordingServer server;
        {
            // The text lands right after the port, so the row that uses it tries to carry a header
            // line inside the host part of the URL.
            TestClient bad(Url(server.Port()) + k.m_Location);
            bad.m_Collected.m_Post = "payload";
            bad.m_Collected.m_ExtraName = k.m_HeaderName;
            bad.m_Collected.m_ExtraValue = k.m_HeaderValue;
            EXPECT_EQ(RESULT_INVAL, Request(bad.m_Client, k.m_Method, k.m_Path.c_str())) << k.m_Name;
        }
        TestClient good(Url(server.Port()));
        ASSERT_EQ(RESULT_OK, Get(good.m_Client, "/after")) << k.m_Name;
        const std::string received = server.Received();
        // Position 0 means that the good request holds the very first bytes the server received.
        // Merely finding it somewhere would not prove that the refused request sent nothing.
        EXPECT_EQ(0u, received.find("GET /after HTTP/1.1\r\n")) << k.m_Name << ": " << received;
        EXPECT_EQ(std::string::npos, received.find("X-Injected")) << k.m_Name;
        EXPECT_EQ(std::string::npos, received.find("smuggled")) << k.m_Name;
    }
}

// Two Content-Length headers that disagree leave the body's end unknown:
// the response is refused and its connection closed. Equal ones are one.
TEST_F(HttpClientTest, ConflictingContentLengthsAreRefused)
{
    // m_Connections is the number of connections used by two requests: 1 if the first was kept, 2
    // if it was closed. In the chunked rows all five bytes of "hello" must arrive although the
    // Content-Length says 3.
    struct Case
    {
        const char* m_Lengths;
        const char* m_Payload;
        Result      m_Result;
        const char* m_Body;
        int         m_Connections;
    } cases[] = {
        {"Content-Length: 3\r\nContent-Length: 5\r\n", "hello", RESULT_HTTP_HEADERS_ERROR, "", 2},
        {"Content-Length: 5\r\ncontent-length: 3\r\n", "hello", RESULT_HTTP_HEADERS_ERROR, "", 2},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello", RESULT_OK, "hello", 1},
        // The chunked coding wins, but the connection is not trusted again.
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "5\r\nhello\r\n0\r\n\r\n", RESULT_OK, "hello", 2},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", RESULT_OK, "hello", 2},
    };
    for (const Case& k : cases)
    {
        // m_Lengths ends with its own CR LF, so the one added here forms the empty line that
        // closes the headers.
        ScriptServer server({{std::string("HTTP/1.1 200 OK\r\n") + k.m_Lengths + "\r\n" + k.m_Payload,
                              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsame"},
                             {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"}});
        TestClient client(Url(server.Port()));
        EXPECT_EQ(k.m_Result, Get(client.m_Client, "/1")) << k.m_Lengths;
        EXPECT_EQ(k.m_Body, client.m_Collected.m_Body) << k.m_Lengths;
        client.m_Collected.m_Body.clear();
        EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/2")) << k.m_Lengths;
        // The connection count also picks the expected body: "same" is the second answer on the
        // first connection, "fresh" the first answer on the second.
        EXPECT_EQ(k.m_Connections == 1 ? "same" : "fresh", client.m_Collected.m_Body) << k.m_Lengths;
        EXPECT_EQ(k.m_Connections, server.Accepted()) << k.m_Lengths;
    }
}

// The scripted server stands in for the proxy: it answers the CONNECT and
// then the tunnelled request.
TEST_F(HttpClientTest, ProxyTunnel)
{
    const std::string target = "http://localhost:8081";
    const char tunnel[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    {
        // The third answer on the first connection, "wrong", would turn up only if the client sent
        // its second request through the old tunnel.
        ScriptServer proxy({{tunnel, OK_HELLO, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwrong"},
                            {tunnel, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"}});
        TestClient client(target, Url(proxy.Port()));
        EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/x"));
        EXPECT_EQ("hello", client.m_Collected.m_Body);
        std::vector<std::string> requests = proxy.Requests();
        ASSERT_EQ(2u, requests.size());
        // The CONNECT names host and port, and the request inside the tunnel uses the plain path
        // /x, as if it were sent to the target directly. Nothing has to listen on port 8081, since
        // the proxy's script plays both parts.
        EXPECT_EQ("CONNECT localhost:8081 HTTP/1.1\r\nHost: localhost:8081\r\n\r\n", requests[0]);
        EXPECT_EQ("GET /x HTTP/1.1\r\nHost: localhost:8081\r\n\r\n", requests[1]);

        // A tunnel leads to its target only: the next request opens another.
        client.m_Collected.m_Body.clear();
        EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/y"));
        EXPECT_EQ("again", client.m_Collected.m_Body);
        EXPECT_EQ(2, proxy.Accepted());
    }
    {
        // A target without a port still names one in the CONNECT.
        ScriptServer proxy({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", OK_HELLO}});
        TestClient client("http://localhost", Url(proxy.Port()));
        EXPECT_EQ(RESULT_NOT_200_OK, Get(client.m_Client, "/x"));
        std::vector<std::string> requests = proxy.Requests();
        ASSERT_EQ(1u, requests.size());
        // The default port 80 is filled in on the CONNECT line, while Host stays as the URL had
        // it. The count of 1 above shows that the GET is not sent after a refusal.
        EXPECT_EQ("CONNECT localhost:80 HTTP/1.1\r\nHost: localhost\r\n\r\n", requests[0]);
    }
    // A stop condition that holds once the tunnel stands: nothing more is
    // sent, and the request is not reported as a success.
    {
        ScriptServer proxy({{tunnel, OK_HELLO}});
        TestClient client(target, Url(proxy.Port()));
        client.m_Collected.m_CancelOnConnect = &client.m_Cancel;
        // A cancelled request reports the same pair as one that timed out: RESULT_SOCKET_ERROR,
        // with RESULT_WOULDBLOCK as the last socket result.
        EXPECT_EQ(RESULT_SOCKET_ERROR, Get(client.m_Client, "/x"));
        EXPECT_EQ(dmSocket::RESULT_WOULDBLOCK, GetLastSocketResult(client.m_Client));
        ASSERT_TRUE(proxy.WaitClosed(1));
        EXPECT_EQ(1u, proxy.Requests().size());
    }
}

// A proxy's refusal of the tunnel is the proxy's: none of its headers,
// status or body reach the callbacks, the CONNECT carries no If-None-Match
// and no cached body answers it.
TEST_F(HttpClientTest, ProxyRefusalsAreNotTheSites)
{
    // Declared first so that it is destroyed last, after the cache kept in this directory has been
    // closed.
    TempDir dir;
    dmHttpCache::NewParams cache_params;
    dmHttpCache::SetDefaultParams(&cache_params);
    std::string folder = dir / "http-cache";
    cache_params.m_Path = folder.c_str();
    dmHttpCache::HCache cache = 0;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&cache_params, &cache));
    // The site's own stored answer, stale, that a 304 would revalidate.
    const char key[] = "https://localhost:8443/x";
    dmHttpCache::CacheCreator* creator = 0;
    // The ETag is the one in the 304 row below. A client that took the proxy's 304 for the site's
    // answer would find this entry matching and deliver "cached" as the body.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(cache, key, "\"e\"", 0, 0, 4, 5, &creator));
    dmHttpCache::Add(cache, creator, "cached", 6);
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::End(cache, creator));

    struct Case
    {
        const char* m_Answer;
        int m_Status;
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403},
        {"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nSet-Cookie: proxy=1\r\nContent-Length: 0\r\n\r\n", 302},
        {"HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n", 304},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\ndeny", 407},
    };
    for (const Case& k : cases)
    {
        // The target is https, but the server needs no SSL context because the refusal comes
        // before a TLS handshake could start. OK_HELLO would be used only if the client sent
        // something more after the refusal.
        ScriptServer proxy({{k.m_Answer, OK_HELLO}});
        TestClient client("https://localhost:8443", Url(proxy.Port()), cache);
        ASSERT_EQ(RESULT_OK, SetCacheKey(client.m_Client, key));
        EXPECT_EQ(RESULT_NOT_200_OK, Get(client.m_Client, "/x")) << k.m_Answer;
        // The proxy's status is available through this call alone here; the status seen by the
        // callbacks must keep its initial 0.
        EXPECT_EQ(k.m_Status, GetProxyStatus(client.m_Client)) << k.m_Answer;
        EXPECT_TRUE(client.m_Collected.m_Headers.empty()) << k.m_Answer;
        EXPECT_EQ(0, client.m_Collected.m_Status) << k.m_Answer;
        EXPECT_EQ("", client.m_Collected.m_Body) << k.m_Answer;
        std::vector<std::string> requests = proxy.Requests();
        ASSERT_EQ(1u, requests.size()) << k.m_Answer;
        // Comparing the complete CONNECT also proves that the stored ETag was not sent along in an
        // If-None-Match header.
        EXPECT_EQ("CONNECT localhost:8443 HTTP/1.1\r\nHost: localhost:8443\r\n\r\n", requests[0]);
    }
    dmHttpCache::Close(cache);
}

TEST_F(HttpClientTest, TimeoutAndPoolShutdownEndBlockedRequests)
{
    {
        // The server reads the request and never answers.
        ScriptServer server({{"", ""}});
        TestClient client(Url(server.Port()));
        // The option is in microseconds, so this is 300 ms.
        EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_REQUEST_TIMEOUT, 300000));
        EXPECT_EQ(RESULT_SOCKET_ERROR, Get(client.m_Client, "/"));
        EXPECT_EQ(dmSocket::RESULT_WOULDBLOCK, GetLastSocketResult(client.m_Client));
    }
    {
        // Each connection is dropped 600 ms after it is made: the lost one
        // is retried, but the time-out of 1 s counts from the call, so a
        // third attempt never starts.
        uint16_t port = 0;
        int listener = ListenLoopback(&port);
        // Checked before the thread exists: a fatal assertion returns from the test, and
        // destroying a std::thread that was not joined ends the process.
        ASSERT_GE(listener, 0);
        std::atomic<int> accepted(0);
        std::thread dropper(
            [&]
            {
                for (int i = 0; i < 3; ++i)
                {
                    pollfd p = {listener, POLLIN, 0};
                    // The limit of 3 s lets the thread finish when no further connection comes, so
                    // the join below can't hang. It also leaves a wrongly started third attempt
                    // ample time to be counted.
                    if (poll(&p, 1, 3000) <= 0)
                        return;
                    int fd = accept(listener, 0, 0);
                    ++accepted;
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                    close(fd);
                }
            });
        TestClient client(Url(port));
        EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_REQUEST_TIMEOUT, 1000000));
        EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_MAX_GET_RETRIES, 3));
        EXPECT_NE(RESULT_OK, Get(client.m_Client, "/"));
        dropper.join();
        close(listener);
        // The first connection lasts from 0 to 600 ms. The second starts at about 600 ms and would
        // be dropped at about 1200 ms, after the time-out at 1000 ms has ended the call. A
        // time-out counted anew for each attempt would let a third connection through.
        EXPECT_EQ(2, accepted.load());
    }
    {
        ScriptServer server({{"", ""}});
        TestClient client(Url(server.Port()));
        std::atomic<uint32_t> in_use(0);
        std::thread stopper([&] {
            // Waits up to 5 s until the server has the whole request, so that the shutdown meets a
            // client that is blocked waiting for the answer. The return value then counts that one
            // connection in use.
            for (int i = 0; i < 500 && server.Requests().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            in_use = ShutdownConnectionPool();
        });
        Result r = Get(client.m_Client, "/");
        stopper.join();
        EXPECT_EQ(1u, in_use.load());
        // The blocked read may see the shutdown as an end of stream or as a socket error, so both
        // results are accepted.
        EXPECT_TRUE(r == RESULT_UNEXPECTED_EOF || r == RESULT_SOCKET_ERROR) << ResultToString(r);
        // Refused until the pool is opened again.
        EXPECT_EQ(RESULT_SOCKET_ERROR, Get(client.m_Client, "/"));
        ReopenConnectionPool();
    }
    // A complete request after reopening shows that the shutdown left no lasting effect on the
    // pool.
    ScriptServer server({{OK_HELLO}});
    TestClient client(Url(server.Port()));
    EXPECT_EQ(RESULT_OK, Get(client.m_Client, "/"));
}

TEST_F(HttpClientTest, CancelEndsATlsHandshakeWithASilentServer)
{
    // Listens and never accepts: the client's hello goes unanswered.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof(a)));
    // The system completes TCP connections for a listening socket up to its backlog even without
    // accept, so the client connects and then blocks in the TLS handshake rather than in the
    // connect.
    ASSERT_EQ(0, listen(listener, 4));
    // The socket was bound to port 0, which lets the system choose a free port; this call reads
    // back the one chosen.
    socklen_t length = sizeof(a);
    getsockname(listener, (sockaddr*)&a, &length);

    TestClient client(Url(ntohs(a.sin_port), "https"));
    std::atomic<bool> done(false);
    Result result = RESULT_OK;
    std::thread request([&] {
        result = Get(client.m_Client, "/");
        done = true;
    });
    // Gives the request time to get as far as the handshake, so that the cancel interrupts a wait
    // already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The other thread is inside the client while this flag changes, hence the atomic store in
    // place of a plain assignment.
    __atomic_store_n(&client.m_Cancel, 1, __ATOMIC_RELAXED);
    for (int i = 0; i < 300 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must be read before the listener is closed. The close can end the request too, and a later
    // reading could not tell that from a cancel that worked.
    bool ended_by_cancel = done;
    close(listener);  // resets the connection if the cancel went unseen
    request.join();
    EXPECT_TRUE(ended_by_cancel);
    // The join above makes this read valid: result is an ordinary variable written by the other
    // thread.
    EXPECT_EQ(RESULT_SOCKET_ERROR, result);
}

TEST_F(HttpClientTest, OptionsKeysAndNames)
{
    ScriptServer server({});
    TestClient client(Url(server.Port()));
    HClient c = client.m_Client;
    // Zero is refused for the number of tries and a negative value for the time-out. An option
    // number that doesn't exist gives the same error.
    EXPECT_EQ(RESULT_INVAL_ERROR, SetOptionInt(c, OPTION_MAX_GET_RETRIES, 0));
    EXPECT_EQ(RESULT_INVAL_ERROR, SetOptionInt(c, OPTION_REQUEST_TIMEOUT, -1));
    EXPECT_EQ(RESULT_INVAL_ERROR, SetOptionInt(c, (Option)7, 1));
    EXPECT_EQ(RESULT_OK, SetOptionInt(c, OPTION_REQUEST_IGNORE_CACHE, 1));

    // A cache key may have at most 2123 characters. One more is refused outright, not shortened,
    // since two long keys cut to the same text would share an entry.
    EXPECT_EQ(RESULT_OK, SetCacheKey(c, std::string(2123, 'k').c_str()));
    EXPECT_EQ(RESULT_INVAL, SetCacheKey(c, std::string(2124, 'k').c_str()));

    char uri[64];
    EXPECT_EQ(RESULT_OK, GetURI(c, "/a/b", uri, sizeof(uri)));
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.Port()) + "/a/b", std::string(uri));
    // A buffer of 10 bytes can't hold the URI, and the call reports that as an error instead of
    // returning a cut one.
    EXPECT_EQ(RESULT_INVAL, GetURI(c, "/a/b", uri, 10));

    EXPECT_STREQ("NOT_200_OK", ResultToString(RESULT_NOT_200_OK));
    EXPECT_STREQ("UNKNOWN", ResultToString(RESULT_UNKNOWN));
    EXPECT_STREQ("UNASKED_NOT_MODIFIED", ResultToString(RESULT_UNASKED_NOT_MODIFIED));
    // Names come without the RESULT_ prefix, except for this fallback text, which is returned for
    // a number outside the known results.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)-12));

    // A host that does not resolve gives no client.
    dmSocket::SetResolver([](const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; });
    NewParams params;
    SetDefaultParams(&params);
    dmURI::Parts parts;
    dmURI::Parse("http://nowhere/", &parts);
    EXPECT_EQ(0, New(&params, &parts, 0));
    // The resolver is not tied to a client, so it has to be put back here; otherwise lookups in
    // later tests would still go to the failing one.
    dmSocket::SetResolver(0);
}
