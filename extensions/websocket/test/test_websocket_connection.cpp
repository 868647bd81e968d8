// One connection without Lua: the upgrade request, the checks of the
// server's answer, received messages and their cap, and live connections
// to python3-websockets on 127.0.0.1.

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "h11_server.h"
#include "websocket_test_client.h"

using namespace dmWebsocket;
using wstest::Client;

namespace
{
    // Holds a connection that gets no worker thread, so a test may read and write its fields
    // without taking the mutex. The context is a member beside the connection because the
    // connection is created from it. The destructor body destroys the connection first, and the
    // context goes only afterwards.
    struct Record
    {
        Context              m_Context;
        WebsocketConnection* m_Conn;

        // The size goes into the context before CreateConnection, which is given nothing but the
        // context and the URL. Tests pass a small size to reach the limits: 16 cuts a status text,
        // and 64 is outgrown by a message of 1000 bytes.
        explicit Record(const char* url, uint32_t buffer_size = 4096)
        {
            m_Context.m_BufferSize = buffer_size;
            m_Conn = CreateConnection(&m_Context, url);
        }
        ~Record() { DestroyConnection(m_Conn); }

        // Plays the part of the socket: the bytes land at the start of the buffer, replacing what
        // was there. The text and its terminator have to fit the size given to the constructor, as
        // 10 digits do in a buffer of 16.
        void Receive(const std::string& bytes)
        {
            memcpy(m_Conn->m_Buffer, bytes.data(), bytes.size());
            m_Conn->m_BufferLength = (int32_t)bytes.size();
            // The terminator is not counted in m_BufferLength. It lets the tests read the buffer
            // as a C string.
            m_Conn->m_Buffer[bytes.size()] = 0;
        }
        std::string Status() const { return Client::Status(m_Conn); }
    };

    // The key of RFC 6455's example and its accept value.
    const char* KEY = "dGhlIHNhbXBsZSBub25jZQ==";
    const char* ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
}

TEST(WebsocketRequest, SchemesPortsAndHostLine)
{
    struct Case
    {
        const char* m_Url;
        bool        m_Tls;
        int         m_Port;
        const char* m_RequestLine;
        const char* m_HostLine;
    } cases[] = {
        {"ws://example.org/chat?x=1", false, 80, "GET /chat?x=1 HTTP/1.1\r\n", "\r\nHost: example.org\r\n"},
        {"wss://example.org", true, 443, "GET / HTTP/1.1\r\n", "\r\nHost: example.org\r\n"},
        {"https://example.org:443/a", true, 443, "GET /a HTTP/1.1\r\n", "\r\nHost: example.org\r\n"},
        {"http://example.org/a", false, 80, "GET /a HTTP/1.1\r\n", "\r\nHost: example.org\r\n"},
        {"ws://example.org:8080/a", false, 8080, "GET /a HTTP/1.1\r\n", "\r\nHost: example.org:8080\r\n"},
        {"wss://example.org:8443/", true, 8443, "GET / HTTP/1.1\r\n", "\r\nHost: example.org:8443\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Url);
        Record r(c.m_Url);
        // A fixed key replaces whatever the connection holds, so the Sec-WebSocket-Key line can be
        // compared with a known text.
        strcpy(r.m_Conn->m_KeyBase64, KEY);
        EXPECT_EQ(c.m_Tls, (r.m_Conn->m_Flags & FLAG_TLS) != 0);
        EXPECT_EQ(c.m_Port, r.m_Conn->m_Url.m_Port);
        std::string request;
        BuildHandshakeRequest(r.m_Conn, &request);
        // Position 0, not just any match: nothing may come before the request line.
        EXPECT_EQ(0u, request.find(c.m_RequestLine));
        EXPECT_NE(std::string::npos, request.find(c.m_HostLine));
        EXPECT_NE(std::string::npos, request.find(std::string("\r\nSec-WebSocket-Key: ") + KEY + "\r\n"));
        EXPECT_NE(std::string::npos, request.find("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"));
        // find returns the first blank line, so this proves two things at once: the headers end
        // only once, and nothing follows them. In a request of 200 bytes the match must be at 196.
        EXPECT_EQ(request.size() - 4, request.find("\r\n\r\n"));
    }
}

// Compares only the end of the request, where the caller's lines go. Headers given with or without
// a final line break must give the same single break, and the protocol line follows the caller's
// headers. With neither, the version line is the last one before the blank line.
TEST(WebsocketRequest, ExtraHeadersAndProtocol)
{
    struct Case
    {
        const char* m_Headers;
        const char* m_Protocol;
        const char* m_Tail;
    } cases[] = {
        {"X-A: 1", 0, "Sec-WebSocket-Version: 13\r\nX-A: 1\r\n\r\n"},
        {"X-A: 1\r\nX-B: 2\r\n", 0, "Sec-WebSocket-Version: 13\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
        {0, "chat", "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n\r\n"},
        {"X-A: 1", "chat", "13\r\nX-A: 1\r\nSec-WebSocket-Protocol: chat\r\n\r\n"},
        {0, 0, "Sec-WebSocket-Version: 13\r\n\r\n"},
    };
    for (const Case& c : cases)
    {
        Record r("ws://h/");
        r.m_Conn->m_Headers = c.m_Headers ? strdup(c.m_Headers) : 0;
        r.m_Conn->m_Protocol = c.m_Protocol ? strdup(c.m_Protocol) : 0;
        std::string request;
        BuildHandshakeRequest(r.m_Conn, &request);
        std::string tail(c.m_Tail);
        // Stops here when the request is shorter than the tail. Otherwise the subtraction below
        // would wrap around to a huge position and substr would throw.
        ASSERT_GE(request.size(), tail.size());
        EXPECT_EQ(tail, request.substr(request.size() - tail.size())) << request;
    }
}

// The upgrade request as a strict HTTP/1.1 parser reads it: one request,
// one Host (a caller's replaces the URL's), no framing, the upgrade's own
// headers once; caller lines HTTP cannot carry are dropped with a warning.
TEST(WebsocketRequest, ParsesAsOneRequestWithOneHost)
{
    nettest::H11Server server;
    ASSERT_NE(0, server.Port()) << server.Log();
    const std::string port = std::to_string(server.Port());
    // The names are in lower case and in the order the request sends them, because the comparison
    // below is with an ordered list. Host is not in it, as it differs from row to row.
    const nettest::Headers upgrade = {
        {"upgrade", "websocket"}, {"connection", "Upgrade"}, {"sec-websocket-key", KEY}, {"sec-websocket-version", "13"}};
    // m_Host is the one Host value expected, m_Extra the caller's headers that must survive, and
    // m_Warning a log line that must appear once, or 0 when the row checks none. A row that drops
    // several headers names only one of the warnings.
    struct Row
    {
        const char* m_Name;
        std::string m_Url;
        const char* m_Headers;
        const char* m_Target;
        std::string m_Host;
        nettest::Headers m_Extra;
        const char* m_Warning;
    } rows[] = {
        {"plain", "ws://127.0.0.1:" + port + "/chat?room=1#f", 0, "/chat?room=1", "127.0.0.1:" + port, {}, 0},
        {"caller headers",
         "ws://127.0.0.1:" + port + "/h",
         "X-A: 1\r\nX-B:2\n",
         "/h",
         "127.0.0.1:" + port,
         {{"x-a", "1"}, {"x-b", "2"}},
         0},
        {"caller Host",
         "ws://127.0.0.1:" + port + "/h",
         "Host: example.test\r\nHost: second.test",
         "/h",
         "example.test",
         {},
         "Ignoring websocket request header 'Host' given twice"},
        {"caller framing",
         "ws://127.0.0.1:" + port + "/h",
         "Content-Length: 40\r\nTransfer-Encoding: chunked",
         "/h",
         "127.0.0.1:" + port,
         {},
         "Ignoring websocket request header 'Content-Length' set by the upgrade itself"},
        {"caller upgrade headers",
         "ws://127.0.0.1:" + port + "/h",
         "Connection: close\r\nSec-WebSocket-Key: x",
         "/h",
         "127.0.0.1:" + port,
         {},
         "Ignoring websocket request header 'Connection' set by the upgrade itself"},
        {"bad names and values",
         "ws://127.0.0.1:" + port + "/h",
         "Host:evil.example:x\r\nBad Name: 1\r\nX-C: a\x01\r\nNoColon",
         "/h",
         "evil.example:x",
         {},
         "Ignoring websocket request header 'Bad Name' whose name is not a token"},
        {"userinfo", "ws://127.0.0.1:1@127.0.0.1:" + port + "/u", 0, "/u", "127.0.0.1:" + port, {}, 0},
    };
    // Runs on across the rows: each row opens one connection and then reads the next record of the
    // same server, so the third row is compared with record 2.
    size_t records = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        CapturedLog log;
        Record r(row.m_Url.c_str());
        strcpy(r.m_Conn->m_KeyBase64, KEY);
        r.m_Conn->m_Headers = row.m_Headers ? strdup(row.m_Headers) : 0;
        std::string request;
        BuildHandshakeRequest(r.m_Conn, &request);
        int fd = nettest::ConnectLoopback(server.Port());
        ASSERT_GE(fd, 0);
        // With MSG_NOSIGNAL a peer that has already closed makes send return an error, which the
        // assertion reports. A SIGPIPE would end the whole test program instead.
        ASSERT_EQ((ssize_t)request.size(), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
        char buffer[4096];
        // Reads and discards the answer until the server closes or an error comes, so the record
        // is looked up after the exchange and not in the middle of it. The count bounds the number
        // of reads.
        for (int i = 0; i < 100 && recv(fd, buffer, sizeof(buffer), 0) > 0; ++i)
        {
        }
        close(fd);
        nettest::Headers headers = {{"host", row.m_Host}};
        headers.insert(headers.end(), upgrade.begin(), upgrade.end());
        headers.insert(headers.end(), row.m_Extra.begin(), row.m_Extra.end());
        // The order is Host, the upgrade's four headers, then the caller's: "caller headers"
        // expects host, upgrade, connection, key, version, x-a, x-b. The record is compared as a
        // whole, so a second request or a body would fail it too.
        EXPECT_EQ(nettest::H11Record({nettest::H11Request("GET", row.m_Target, headers, "")}), server.Record(records++)) << request;
        if (row.m_Warning)
            EXPECT_EQ(1, log.Count(row.m_Warning)) << log.Text();
    }
}

// At the verbose debug level the upgrade's head is logged with the target's
// query and the caller's header and protocol values masked; the wire keeps
// them.
TEST(WebsocketHandshake, VerboseLogMasksCallerValues)
{
    Record r("ws://127.0.0.1:1/chat?token=secret");
    r.m_Conn->m_Headers = strdup("Authorization: Bearer secret\r\nHost: secret.example");
    r.m_Conn->m_Protocol = strdup("secret-protocol");
    // A local socket pair stands in for the server. The handshake writes to one end and the test
    // reads the bytes from the other, so the URL's port 1 is never dialled.
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    r.m_Conn->m_Socket = pair[0];
    // Times are in microseconds, so the deadline lies 5 seconds ahead.
    r.m_Conn->m_ConnectDeadline = dmTime::GetMonotonicTime() + 5000000;
    CapturedLog log;
    SetDebugLevel(2);
    Result result = SendClientHandshake(r.m_Conn);
    // The debug level outlives this test, so it is put back right after the call, before an
    // assertion can return early and leave later tests verbose.
    SetDebugLevel(0);
    char wire[4096];
    // Whatever was sent is already waiting in the pair. With MSG_DONTWAIT a handshake that sent
    // nothing gives -1 instead of blocking forever, and the comparison below then sees an empty
    // string.
    ssize_t n = recv(pair[1], wire, sizeof(wire), MSG_DONTWAIT);
    // Both ends are closed ahead of the first assertion that could leave the test.
    close(pair[0]);
    close(pair[1]);
    ASSERT_EQ(RESULT_OK, result);
    std::string request;
    BuildHandshakeRequest(r.m_Conn, &request);
    EXPECT_EQ(request, std::string(wire, n > 0 ? (size_t)n : 0));
    EXPECT_NE(std::string::npos, request.find("Authorization: Bearer secret\r\n"));
    // The log shows line breaks as the visible characters \r\n, hence the doubled backslashes. The
    // caller's Host is masked like the other caller values, while the header names and the key
    // stay readable.
    EXPECT_TRUE(log.Contains("SendClientHandshake 'GET /chat?*** HTTP/1.1\\r\\nHost: ***\\r\\nUpgrade: websocket\\r\\n"
                             "Connection: Upgrade\\r\\nSec-WebSocket-Key: " +
                             std::string(r.m_Conn->m_KeyBase64) +
                             "\\r\\n"
                             "Sec-WebSocket-Version: 13\\r\\nAuthorization: ***\\r\\nSec-WebSocket-Protocol: ***\\r\\n\\r\\n'"))
        << log.Text();
    // The word was put into the query, the Authorization value, the Host and the protocol, so this
    // one search covers all four.
    EXPECT_FALSE(log.Contains("secret")) << log.Text();
}

// Each answer is placed in the buffer by Receive and checked without a socket. The "wrong key" row
// drops the first character of ACCEPT and appends "=", so the value keeps its 28 characters and
// only a comparison of the content can refuse it. The "any case" row varies the case of names and
// keywords, but not of the accept value, which is Base64 and depends on case.
TEST(WebsocketHandshake, VerifiesTheServersAnswer)
{
    const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    struct Case
    {
        const char* m_Name;
        std::string m_Response;
        Result      m_Result;
        const char* m_Status;  // the recorded text; "" for none
        const char* m_Logged;  // an error line; 0 for none
    } cases[] = {
        {"accepted", upgrade + "Sec-WebSocket-Accept: " + ACCEPT + "\r\n\r\n", RESULT_OK, "", 0},
        {"any case", "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: upgrade\r\nsec-websocket-accept: " + std::string(ACCEPT) + "\r\n\r\n",
         RESULT_OK, "", 0},
        {"wrong key", upgrade + "Sec-WebSocket-Accept: " + std::string(ACCEPT).substr(1) + "=\r\n\r\n", RESULT_FAIL, "",
         "Failed to find valid key in the response headers"},
        {"no key", upgrade + "\r\n", RESULT_FAIL, "", "Failed to find valid key in the response headers"},
        {"no upgrade", "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\n\r\n", RESULT_FAIL, "",
         "Failed to find the Upgrade keyword in the response headers"},
        {"no connection", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: close\r\n\r\n", RESULT_FAIL, "",
         "Failed to find the Connection keyword in the response headers"},
        {"status 200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno", RESULT_FAIL, "Wrong response status: 200", 0},
        {"malformed", "HTTP/1.1 101\r\nno colon here\r\n\r\n", RESULT_FAIL,
         "Failed to parse handshake response. 'dmHttpClient::ParseResult=-1'", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Record r("ws://h/");
        strcpy(r.m_Conn->m_KeyBase64, KEY);
        r.Receive(c.m_Response);
        CapturedLog log;
        EXPECT_EQ(c.m_Result, VerifyHeaders(r.m_Conn));
        EXPECT_EQ(std::string(c.m_Status), r.Status());
        if (c.m_Logged)
            EXPECT_NE(std::string::npos, log.Text().find(c.m_Logged)) << log.Text();
        // A parsed answer that failed stays for the script; the buffer keeps what came.
        bool parsed = c.m_Result == RESULT_FAIL && std::string(c.m_Name) != "malformed";
        // The expected value is false for two different reasons: an accepted answer keeps no
        // response object, and a malformed one never yields any.
        EXPECT_EQ(parsed, r.m_Conn->m_HandshakeResponse != 0);
        // Rows that record a status text are left out, so "status 200" and "malformed" do not
        // check the buffer.
        if (c.m_Result == RESULT_FAIL && !*c.m_Status)
            EXPECT_EQ(c.m_Response, std::string((const char*)r.m_Conn->m_Buffer));
    }
    Record r("ws://h/");
    r.Receive("HTTP/1.1 200 OK\r\nX-Y: z\r\n\r\nbody");
    VerifyHeaders(r.m_Conn);
    // The pointer is dereferenced below, so a missing response has to end the test here. The
    // header is sent as "X-Y" and asked for as "x-y", which shows that the lookup ignores case.
    ASSERT_TRUE(r.m_Conn->m_HandshakeResponse);
    EXPECT_EQ(200, r.m_Conn->m_HandshakeResponse->m_StatusCode);
    EXPECT_EQ("body", r.m_Conn->m_HandshakeResponse->m_Body);
    EXPECT_STREQ("z", r.m_Conn->m_HandshakeResponse->GetHeader("x-y"));
}

// Frames that came in the 101's packet wait for wslay, apart from the buffer.
TEST(WebsocketHandshake, KeepsTheFramesAfterTheHeaders)
{
    Record r("ws://h/");
    strcpy(r.m_Conn->m_KeyBase64, KEY);
    // Two frames of 5 bytes each: 0x81 starts a final text frame and 0x82 a final binary one, 3 is
    // the length, and three letters follow.
    std::string frames("\x81\x03one\x82\x03two", 10);
    r.Receive("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
              + std::string(ACCEPT) + "\r\n\r\n" + frames);
    ASSERT_EQ(RESULT_OK, VerifyHeaders(r.m_Conn));
    EXPECT_TRUE(r.m_Conn->m_Flags & FLAG_HANDSHAKE_REST);
    EXPECT_EQ(frames, r.m_Conn->m_HandshakeRest);
    // The buffer must start out empty, because the payloads of received messages are counted from
    // its offset 0.
    EXPECT_EQ(0, r.m_Conn->m_BufferLength);
}

// A descriptor packs kind, length and code into one number. The largest length is combined with a
// close kind and a code, and each must come back unchanged, which shows that the fields do not run
// into each other. The rest pushes messages by hand into connections without a worker.
TEST(WebsocketMessages, DescriptorsAndTheCap)
{
    EXPECT_EQ(MESSAGE_CLOSE, DescriptorKind(MakeDescriptor(MESSAGE_CLOSE, MAX_MESSAGE_SIZE, 1000)));
    EXPECT_EQ(MAX_MESSAGE_SIZE, DescriptorLength(MakeDescriptor(MESSAGE_CLOSE, MAX_MESSAGE_SIZE, 1000)));
    EXPECT_EQ(1000, DescriptorCode(MakeDescriptor(MESSAGE_CLOSE, MAX_MESSAGE_SIZE, 1000)));
    EXPECT_EQ(MESSAGE_DATA, DescriptorKind(MakeDescriptor(MESSAGE_DATA, 5, 0xffff)));

    // Only 64 bytes, so the message of 1000 bytes further down cannot fit the buffer as it was
    // created.
    Record r("ws://h/", 64);
    // Outside states 3 and 4 a message is dropped.
    EXPECT_TRUE(PushMessage(r.m_Conn, MESSAGE_DATA, 3, (const uint8_t*)"abc", 0));
    EXPECT_EQ(0u, r.m_Conn->m_Messages.Size());

    r.m_Conn->m_State = STATE_CONNECTED;
    std::string big(1000, 'x');
    EXPECT_TRUE(PushMessage(r.m_Conn, MESSAGE_DATA, 3, (const uint8_t*)"abc", 0));
    EXPECT_TRUE(PushMessage(r.m_Conn, MESSAGE_DATA, (uint32_t)big.size(), (const uint8_t*)big.data(), 0));
    // The payloads lie one after the other, "abc" at 0 and the long one at 3, and only the
    // descriptors tell where each ends. Take also empties the queue, so the size check after the
    // refused message starts from zero.
    EXPECT_EQ(std::vector<std::string>({"abc", big}), Client::Take(r.m_Conn));

    r.m_Conn->m_MaxMessageSize = 100;
    // One byte over the cap is the smallest size that must be refused.
    EXPECT_FALSE(PushMessage(r.m_Conn, MESSAGE_DATA, 101, (const uint8_t*)big.data(), 0));
    EXPECT_EQ("Message too big: 101 bytes (at most 100)", r.Status());
    EXPECT_EQ(0u, r.m_Conn->m_Messages.Size());

    // Pending payloads together never pass the signed length of the buffer.
    Record full("ws://h/", 64);
    full.m_Conn->m_State = STATE_CONNECTED;
    // Only the length is set this high; no such memory exists, so the push has to be refused
    // before anything is copied. The sum here is exactly INT32_MAX, which shows that the total
    // must stay below that value.
    full.m_Conn->m_BufferLength = INT32_MAX - 10;
    EXPECT_FALSE(PushMessage(full.m_Conn, MESSAGE_DATA, 10, (const uint8_t*)big.data(), 0));
    EXPECT_EQ(0u, full.m_Conn->m_Messages.Size());
    EXPECT_EQ(0u, full.Status().find("Receive buffer full: "));
}

TEST(WebsocketMessages, OnlyTheFirstStatusCounts)
{
    Record r("ws://h/", 16);
    // SetStatus returns the result it was given, so a caller can record a failure and return it in
    // one statement.
    EXPECT_EQ(RESULT_FAIL, SetStatus(r.m_Conn, RESULT_FAIL, "first %d", 1));
    SetStatus(r.m_Conn, RESULT_FAIL, "second");
    EXPECT_EQ("first 1", r.Status());
    // The buffer's own text as an argument, cut at the buffer's size.
    Record cut("ws://h/", 16);
    cut.Receive("0123456789");
    // Both arguments point into the connection's own buffer, so the text must be formed before
    // that memory changes. The full text has 20 digits; a size of 16 leaves 15 and the terminator,
    // which are all ten digits and then "01234".
    SetStatus(cut.m_Conn, RESULT_FAIL, "%s%s", (const char*)cut.m_Conn->m_Buffer, (const char*)cut.m_Conn->m_Buffer);
    EXPECT_EQ("012345678901234", cut.Status());
}

// Every test gets a server process and a client of its own. Members are destroyed in reverse
// order, so the client closes its connections while the server is still running.
class WebsocketLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // server.
        ASSERT_TRUE(m_Server.Start("websockets"));
    }
    wstest::Server m_Server;
    Client         m_Client;
};

TEST_F(WebsocketLive, EchoesTextAndBinary)
{
    WebsocketConnection* conn = m_Client.Open(m_Server.Url("ws", "127.0.0.1", "/echo"));
    ASSERT_TRUE(Client::WaitState(conn, STATE_CONNECTED)) << Client::Status(conn);
    // The explicit length keeps the leading zero byte; built as a plain C string, the text would
    // be empty.
    std::string binary("\x00\x01\xff\x80", 4);
    Client::Send(conn, "hello", WSLAY_TEXT_FRAME);
    Client::Send(conn, binary);
    std::vector<std::string> got;
    // The two echoes may arrive in different rounds, so the results are collected across calls to
    // Take. The wait ends after about 5 seconds (500 times 10 ms), and the comparison then fails
    // with what did arrive.
    for (int i = 0; i < 500 && got.size() < 2; ++i)
    {
        for (const std::string& m : Client::Take(conn))
            got.push_back(m);
        dmTime::Sleep(10000);
    }
    EXPECT_EQ(std::vector<std::string>({"hello", binary}), got);
    // disconnect's close frame reaches the server before the worker ends.
    {
        // The close frame is queued and the state changed under one lock, so whoever takes the
        // mutex next sees both or neither.
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        wslay_event_queue_close(conn->m_Ctx, WSLAY_CODE_NORMAL_CLOSURE, 0, 0);
        SetState(conn, STATE_DISCONNECTED);
    }
    m_Client.Close(conn);
    // The log is written by another process, so it is polled for up to 2 seconds. The loop accepts
    // any close code; the check after it asks for 1000, the normal closure.
    for (int i = 0; i < 200 && m_Server.Log().find("closed /echo") == std::string::npos; ++i)
        dmTime::Sleep(10000);
    EXPECT_NE(std::string::npos, m_Server.Log().find("closed /echo 1000")) << m_Server.Log();
}

// A server close is queued as a close message with its code and text, and answered.
TEST_F(WebsocketLive, ServerCloseIsQueuedAndAnswered)
{
    WebsocketConnection* conn = m_Client.Open(m_Server.Url("ws", "127.0.0.1", "/close"));
    uint64_t close = 0;
    std::string text;
    for (int i = 0; i < 500 && !close; ++i)
    {
        {
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            if (!conn->m_Messages.Empty())
            {
                // The descriptor and its text are copied under the same lock. The text starts at
                // the buffer's beginning because this is the first message, and it stays queued,
                // since nothing here takes it.
                close = conn->m_Messages[0];
                text.assign((const char*)conn->m_Buffer, DescriptorLength(close));
            }
        }
        dmTime::Sleep(10000);
    }
    EXPECT_EQ(MESSAGE_CLOSE, DescriptorKind(close));
    EXPECT_EQ(1000, DescriptorCode(close));
    EXPECT_EQ("Server closing (1000). Reason: 'bye'", text);
    // The server's close alone does not change the state; the connection still counts as connected
    // while the close message waits in the queue.
    EXPECT_EQ(STATE_CONNECTED, Client::StateOf(conn));
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        EXPECT_TRUE(wslay_event_get_close_sent(conn->m_Ctx));
    }
}

// A message over the cap fails the connection with a status; nothing of it is queued.
TEST_F(WebsocketLive, MessageOverTheCapFails)
{
    WebsocketConnection* conn = m_Client.Open(m_Server.Url("ws", "127.0.0.1", "/big?n=5000"), 1000);
    ASSERT_TRUE(Client::WaitState(conn, STATE_DISCONNECTED));
    // This status names only the cap, whereas the one from PushMessage also gives the message's
    // length.
    EXPECT_EQ("Message too big: more than 1000 bytes", Client::Status(conn));
    EXPECT_EQ(0u, conn->m_Messages.Size());
    m_Client.Close(conn);
    for (int i = 0; i < 200 && m_Server.Log().find("closed /big") == std::string::npos; ++i)
        dmTime::Sleep(10000);
    // 1009 is the protocol's close code for a message that is too big, so the server learns the
    // reason too.
    EXPECT_NE(std::string::npos, m_Server.Log().find("closed /big?n=5000 1009")) << m_Server.Log();

    // The same 5000 bytes with a cap of 5000 must arrive whole: the cap itself is still allowed.
    WebsocketConnection* fits = m_Client.Open(m_Server.Url("ws", "127.0.0.1", "/big?n=5000"), 5000);
    std::vector<std::string> got;
    for (int i = 0; i < 500 && got.empty(); ++i)
    {
        got = Client::Take(fits);
        dmTime::Sleep(10000);
    }
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::string(5000, '\0'), got[0]);
}

// A pool with no free slot refuses without a socket error: the status names
// the pool's reason, not the socket's "OK".
TEST(WebsocketPool, FullPoolIsNamed)
{
    nettest::RecordingServer server;
    Client client(1);
    // Holds the only slot: the echo server never upgrades, the deadline is 10 s.
    WebsocketConnection* first = client.Open(server.Url("ws", "/first"));
    // Once the first request has reached the server, the first connection surely holds the slot.
    // Without this wait the second worker might take it and the wrong connection would be refused.
    ASSERT_TRUE(server.WaitFor("GET /first HTTP/1.1\r\n"));
    WebsocketConnection* second = client.Open(server.Url("ws", "/second"));
    ASSERT_TRUE(Client::WaitState(second, STATE_DISCONNECTED));
    EXPECT_EQ("Failed to open connection: pool full", Client::Status(second));
    client.Close(second);
    // The first connection has to go before the next dial, because that dial must fail on the
    // socket and not on a full pool.
    client.Close(first);

    // A dial that failed on the socket names the socket's result.
    WebsocketConnection* refused = client.Open("ws://127.0.0.1:" + std::to_string(nettest::PickPort()) + "/");
    ASSERT_TRUE(Client::WaitState(refused, STATE_DISCONNECTED));
    const std::string status = Client::Status(refused);
    EXPECT_EQ(0u, status.find("Failed to open connection: ")) << status;
    EXPECT_EQ(std::string::npos, status.find("pool full")) << status;
    // The unwanted text is built from the library's own wording for RESULT_OK, so the check stays
    // right if that wording changes.
    EXPECT_NE("Failed to open connection: " + std::string(dmSocket::ResultToString(dmSocket::RESULT_OK)), status);
}
