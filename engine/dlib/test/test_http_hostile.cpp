// The HTTP client against servers that do not play fair: each row is a
// raw server on loopback, and the request ends by its time-out (or by the
// client's own limit) while the server would still go on.

#include <gtest/gtest.h>

#include "dlib/http_client.h"
#include "net_test_util.h"

#include <functional>

using namespace dmHttpClient;
using namespace nettest;

namespace
{
    // Sends until done or the peer is gone; false then.
    bool SendText(int fd, const std::string& text)
    {
        size_t done = 0;
        while (done < text.size())
        {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error return; without it the signal would end the whole
            // test process.
            ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }

    // One connection: reads the request head, then runs the row's behaviour
    // until it ends, the peer goes or the server stops (every loop of a
    // behaviour is bounded by its own count too).
    class HostileServer
    {
    public:
        // Gets the accepted socket and the stop flag. It should look at the flag in each round,
        // since the destructor waits for it to return, and it leaves closing the socket to the
        // server.
        typedef std::function<void(int fd, const std::atomic<bool>& stop)> Behaviour;

        // The flags are set and the listener is open before the thread starts, so the thread finds
        // them ready and Port() is valid as soon as the constructor returns. The thread keeps a
        // pointer to this object, which therefore must not move.
        explicit HostileServer(Behaviour behaviour)
        : m_Stop(false),
          m_Finished(false)
        {
            m_Listener = ListenLoopback(&m_Port);
            m_Thread = std::thread(
                [this, behaviour]
                {
                    pollfd p = {m_Listener, POLLIN, 0};
                    // Waits in steps of 50 ms, 400 of them or 20 seconds, instead of blocking in
                    // accept. That way a server whose client never came still notices m_Stop.
                    for (int i = 0; i < 400 && !m_Stop && poll(&p, 1, 50) <= 0; ++i)
                    {
                    }
                    int fd = m_Stop ? -1 : accept(m_Listener, 0, 0);
                    if (fd < 0)
                        return;
                    std::string head;
                    char c;
                    // Reads single bytes so that it stops right behind the blank line. It also
                    // stops after 65536 bytes or when the peer closes.
                    for (int i = 0; i < 65536 && head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1; ++i)
                        head += c;
                    behaviour(fd, m_Stop);
                    m_Finished = true;
                    close(fd);
                });
        }

        ~HostileServer()
        {
            // The flag must be set before the join, or a long behaviour would hold up the test.
            // The listener is closed last because the thread may still be polling it.
            m_Stop = true;
            m_Thread.join();
            close(m_Listener);
        }

        uint16_t Port() const { return m_Port; }
        // The behaviour ran to its end (it was not cut short by the client).
        bool Finished() const { return m_Finished.load(); }

    private:
        int m_Listener;
        uint16_t m_Port;
        std::atomic<bool> m_Stop;
        std::atomic<bool> m_Finished;
        std::thread m_Thread;
    };

    void Pause(int milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    struct Seen
    {
        std::string m_Body;
        std::vector<std::string> m_Headers;
        int m_Status = 0;
    };

    void OnContent(HResponse, void* user_data, int status, const void* data, uint32_t length, int32_t, uint32_t, uint32_t, uint32_t,
                   const char*)
    {
        // The size is checked before appending, so the body can pass 1 MiB by the length of one
        // call.
        Seen* seen = (Seen*)user_data;
        seen->m_Status = status;
        // Bounded: a stream nobody stops would only grow.
        if (seen->m_Body.size() < (1u << 20))
            seen->m_Body.append((const char*)data, length);
    }

    // The status goes in front, as in "200 Content-Length: 5", so a header of an interim response
    // would show as "103 Link: </a>" and fail the comparison.
    void OnHeader(HResponse, void* user_data, int status, const char* name, const char* value)
    {
        ((Seen*)user_data)->m_Headers.push_back(std::to_string(status) + " " + name + ": " + value);
    }

    // For failing rows the header list shows how far the client got: it is empty when no complete
    // head with headers came in.
    struct Row
    {
        const char* m_Name;
        HostileServer::Behaviour m_Behaviour;
        uint32_t m_Timeout; // microseconds; 0: none
        Result m_Result;
        dmSocket::Result m_SocketResult;
        std::vector<std::string> m_Headers; // seen by the header callback
        std::string m_Body;                 // checked when the result is OK
    };
}

TEST(HttpHostileServers, EachRequestEndsWithinItsBounds)
{
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const Row rows[] = {
        {"trickled body after the head",
         [](int fd, const std::atomic<bool>& stop)
         {
             // One byte each 250 ms makes 1000 bytes last over four minutes, yet no single gap
             // comes near the one-second limit. Only a limit on the request as a whole ends this
             // row.
             if (!SendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"))
                 return;
             for (int i = 0; i < 1000 && !stop && SendText(fd, "x"); ++i)
                 Pause(250);
         },
         1000000,
         RESULT_SOCKET_ERROR,
         dmSocket::RESULT_WOULDBLOCK,
         {"200 Content-Length: 1000"},
         ""},
        {"stream without a length",
         [](int fd, const std::atomic<bool>& stop)
         {
             // With neither a length nor chunks the body ends only when the server closes. The
             // data keeps flowing for at least 20 seconds, so the client is never idle and must
             // stop by its time-out.
             if (!SendText(fd, "HTTP/1.1 200 OK\r\n\r\n"))
                 return;
             for (int i = 0; i < 1000 && !stop && SendText(fd, std::string(16384, 's')); ++i)
                 Pause(20);
         },
         1000000,
         RESULT_SOCKET_ERROR,
         dmSocket::RESULT_WOULDBLOCK,
         {},
         ""},
        {"trickled head",
         [](int fd, const std::atomic<bool>& stop)
         {
             // The head is 229 bytes, so at 250 ms each it would take 57 seconds. The time-out
             // strikes inside it, and the header callback is never called.
             const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'h') + "\r\n\r\n";
             for (size_t i = 0; i < head.size() && !stop && SendText(fd, head.substr(i, 1)); ++i)
                 Pause(250);
         },
         1000000,
         RESULT_SOCKET_ERROR,
         dmSocket::RESULT_WOULDBLOCK,
         {},
         ""},
        {"1xx repeated, no time-out",
         [interim](int fd, const std::atomic<bool>& stop)
         {
             // No time-out is set, so the client's own limit on interim responses has to end this
             // before the 2000 rounds, about 20 seconds, are over. That is a header error, not a
             // socket error.
             for (int i = 0; i < 2000 && !stop && SendText(fd, interim); ++i)
                 Pause(10);
         },
         0,
         RESULT_HTTP_HEADERS_ERROR,
         dmSocket::RESULT_OK,
         {},
         ""},
        {"1xx repeated, within the time-out",
         [interim](int fd, const std::atomic<bool>& stop)
         {
             // At two responses a second the time-out comes first, after a handful of them, so the
             // result is the socket error of a time-out.
             for (int i = 0; i < 2000 && !stop && SendText(fd, "HTTP/1.1 102 Processing\r\n\r\n"); ++i)
                 Pause(500);
         },
         1000000,
         RESULT_SOCKET_ERROR,
         dmSocket::RESULT_WOULDBLOCK,
         {},
         ""},
        {"1xx then 200",
         [interim](int fd, const std::atomic<bool>&)
         {
             // A few interim responses are normal and must be skipped, even when they arrive in
             // one write with the final one. The Link header of the 103 must not reach the
             // callback.
             SendText(fd, interim + "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                                    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
         },
         10000000,
         RESULT_OK,
         dmSocket::RESULT_OK,
         {"200 Content-Length: 5"},
         "hello"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        HostileServer server(row.m_Behaviour);
        Seen seen;
        NewParams params;
        SetDefaultParams(&params);
        params.m_Userdata = &seen;
        params.m_HttpContent = OnContent;
        params.m_HttpHeader = OnHeader;
        params.m_RequestTimeout = row.m_Timeout;
        dmURI::Parts uri;
        dmURI::Parse(("http://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str(), &uri);
        HClient client = New(&params, &uri, 0);
        ASSERT_TRUE(client);
        Result result = Get(client, "/");
        EXPECT_EQ(row.m_Result, result) << ResultToString(result);
        // A time-out is reported as a socket error whose last socket result is RESULT_WOULDBLOCK;
        // the two are checked together to tell it from a broken connection.
        EXPECT_EQ(row.m_SocketResult, GetLastSocketResult(client)) << dmSocket::ResultToString(GetLastSocketResult(client));
        EXPECT_EQ(row.m_Headers, seen.m_Headers);
        // Only a successful row has a body worth comparing, since the others were cut at some
        // moment that depends on timing. For those it matters that Get came back while the
        // behaviour was still running.
        if (row.m_Result == RESULT_OK)
        {
            EXPECT_EQ(200, seen.m_Status);
            EXPECT_EQ(row.m_Body, seen.m_Body);
        }
        else
            EXPECT_FALSE(server.Finished()) << "the request outlasted the server";
        Delete(client);
    }
}
