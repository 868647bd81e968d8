/*
 * Exercises dialing, returning, closing, shutting down and reopening pool connections over real
 * loopback sockets. An Acceptor plays the peer: its constructor is listening before it returns, so
 * a test can dial m_Port at once, and its accept count shows how many dials opened a new
 * connection instead of reusing an idle one. Tests get a pool from NewPool and give back their
 * handles before Delete. Handles and descriptors are checked separately, because a descriptor
 * saved from GetSocket stays usable for checks after the pool stops resolving the handle.
 */
#include <gtest/gtest.h>

#include "assert_regex.h"
#include "dlib/connection_pool.h"
#include "dlib/socket.h"
#include "dlib/sslsocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dmConnectionPool;

namespace
{
    // A loopback listener thread that accepts connections and either keeps
    // them open or closes them at once.
    class Acceptor
    {
    public:
        explicit Acceptor(bool close_at_once, bool ipv6 = false)
        : m_CloseAtOnce(close_at_once), m_Stop(false), m_Accepted(0)
        {
            // The address is bound with port 0, so the kernel picks a free port and getsockname
            // reads it back into m_Port. No fixed port can then collide with another process.
            m_Listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
            if (ipv6)
            {
                sockaddr_in6 a = {};
                a.sin6_family = AF_INET6;
                a.sin6_addr = in6addr_loopback;
                bind(m_Listener, (sockaddr*)&a, sizeof(a));
                socklen_t len = sizeof(a);
                getsockname(m_Listener, (sockaddr*)&a, &len);
                m_Port = ntohs(a.sin6_port);
            }
            else
            {
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bind(m_Listener, (sockaddr*)&a, sizeof(a));
                socklen_t len = sizeof(a);
                getsockname(m_Listener, (sockaddr*)&a, &len);
                m_Port = ntohs(a.sin_port);
            }
            listen(m_Listener, 16);
            // Started last, since the loop reads m_Listener and the flags through this.
            m_Thread = std::thread([this] {
                while (!m_Stop)
                {
                    // The 20 ms limit lets the loop look at m_Stop regularly. A blocking accept
                    // would leave the destructor's join waiting for a connection that may not
                    // come.
                    pollfd p = {m_Listener, POLLIN, 0};
                    if (poll(&p, 1, 20) <= 0)
                        continue;
                    int fd = accept(m_Listener, 0, 0);
                    if (fd < 0)
                        continue;
                    // Counted before the descriptor is closed or stored, so WaitAccepted can
                    // return slightly ahead of that step.
                    ++m_Accepted;
                    if (m_CloseAtOnce)
                        close(fd);
                    else
                        m_Held.push_back(fd);
                }
            });
        }

        ~Acceptor()
        {
            // m_Held has no lock: it belongs to the thread until the join, and only then may be
            // read here. The listener is closed after the loop has stopped polling it.
            m_Stop = true;
            m_Thread.join();
            for (int fd : m_Held)
                close(fd);
            close(m_Listener);
        }

        // Waits (bounded) until n connections were accepted.
        int WaitAccepted(int n)
        {
            // 250 rounds of 20 ms give about five seconds. On time-out the lower count is
            // returned, and the caller's comparison reports it.
            for (int i = 0; i < 250 && m_Accepted.load() < n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return m_Accepted.load();
        }

        uint16_t         m_Port;
        bool             m_CloseAtOnce;
        std::atomic<bool> m_Stop;
        std::atomic<int> m_Accepted;
        int              m_Listener;
        std::vector<int> m_Held;
        std::thread      m_Thread;
    };

    HPool NewPool(uint32_t connections, uint32_t keep_alive)
    {
        Params params;
        params.m_MaxConnections = connections;
        params.m_MaxKeepAlive = keep_alive;
        HPool pool = 0;
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // does not compile in a function that returns one.
        EXPECT_EQ(RESULT_OK, New(&params, &pool));
        return pool;
    }

    // fcntl fails on a closed descriptor. The number may be given out again by a later open, so
    // ask directly after the close.
    bool IsOpen(int fd)
    {
        return fcntl(fd, F_GETFD) != -1;
    }
}

TEST(ConnectionPool, ReturnedConnectionIsReusedUnderANewHandle)
{
    // The Acceptor's thread is running when the death test starts. This style runs the test binary
    // anew for the child instead of continuing from a bare fork of a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Acceptor server(false);
    HPool pool = NewPool(4, 10);
    dmSocket::Result sr;
    HConnection first = 0;
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &first, &sr));
    EXPECT_EQ(dmSocket::RESULT_OK, sr);
    EXPECT_NE(0u, first);
    EXPECT_EQ(0u, GetReuseCount(pool, first));
    EXPECT_EQ(0, GetSSLSocket(pool, first));
    dmSocket::Socket socket = GetSocket(pool, first);
    Return(pool, first);

    HConnection second = 0;
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 2000000, &second, &sr));
    EXPECT_NE(first, second);
    // Equal low 16 bits mean the same slot; the differing upper part is what makes the old handle
    // stale.
    EXPECT_EQ(first & 0xffff, second & 0xffff);
    EXPECT_EQ(1u, GetReuseCount(pool, second));
    EXPECT_EQ(socket, GetSocket(pool, second));
    // One accept for two dials confirms the reuse from the server's side.
    EXPECT_EQ(1, server.WaitAccepted(1));

    EXPECT_DEATH(GetSocket(pool, first), AssertRegex("ret->m_Version == v"));
    Close(pool, second);
    EXPECT_FALSE(IsOpen(socket));
    Delete(pool);
}

TEST(ConnectionPool, FullTableAndExpiry)
{
    Acceptor server(false);
    HPool pool = NewPool(2, 0);
    dmSocket::Result sr;
    HConnection a = 0, b = 0, c = 0;
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &a, &sr));
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &b, &sr));
    // Both slots are in use, so the third dial fails and leaves c at 0.
    EXPECT_EQ(RESULT_OUT_OF_CONNECTIONS, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &c, &sr));
    EXPECT_EQ(0u, c);
    EXPECT_EQ(2, server.WaitAccepted(2));

    // A keep-alive of 0 seconds: a returned connection is closed at the next
    // dial instead of being reused.
    Return(pool, a);
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &c, &sr));
    EXPECT_EQ(0u, GetReuseCount(pool, c));
    EXPECT_EQ(3, server.WaitAccepted(3));
    Close(pool, b);
    Close(pool, c);
    Delete(pool);
}

TEST(ConnectionPool, ConnectFailures)
{
    HPool pool = NewPool(4, 10);
    dmSocket::Result sr;
    HConnection c = 0;

    // A port nobody listens on, with and without a time limit: the
    // non-blocking connect must not be taken for success.
    Acceptor* gone = new Acceptor(false);
    // Copied before the delete, which closes the listener and destroys the object.
    uint16_t port = gone->m_Port;
    delete gone;
    EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(pool, "127.0.0.1", port, false, 0, &c, &sr));
    EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(pool, "127.0.0.1", port, false, 2000000, &c, &sr));
    EXPECT_EQ(0u, c);

    // The stub fails for whatever name it gets, so the result does not depend on the network's
    // DNS.
    dmSocket::SetResolver([](const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; });
    EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(pool, "nowhere", 80, false, 0, &c, &sr));
    EXPECT_EQ(dmSocket::RESULT_HOST_NOT_FOUND, sr);
    // The resolver is not tied to a pool; left in place, the stub would also serve later dials.
    dmSocket::SetResolver(0);

    // Every failed dial gave its slot back.
    Acceptor server(false);
    // Four dials need all four slots. Had one of the three failed dials kept its slot, the last
    // would run out of connections.
    HConnection all[4];
    for (HConnection& h : all)
        ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &h, &sr));
    for (HConnection h : all)
        Close(pool, h);
    Delete(pool);
}

TEST(ConnectionPool, IPv6OnlyHostSucceedsOnTheSecondAttempt)
{
    Acceptor server(false, true);
    HPool pool = NewPool(4, 10);
    dmSocket::Result sr;
    HConnection c = 0;
    ASSERT_EQ(RESULT_OK, Dial(pool, "::1", server.m_Port, false, 2000000, 0, &c, &sr));
    EXPECT_TRUE(dmSocket::IsSocketIPv6(GetSocket(pool, c)));
    Close(pool, c);
    Delete(pool);
}

// A TLS dial never picks up an idle plain connection to the same place; a
// handshake that would block is tried again over IPv6, a refused one is not.
TEST(ConnectionPool, TLSDials)
{
    HPool pool = NewPool(4, 10);
    dmSocket::Result sr;
    HConnection plain = 0, tls = 0;

    Acceptor silent(false);
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", silent.m_Port, false, 0, &plain, &sr));
    // Parks an idle plain connection to the same host and port, as bait for the TLS dial.
    Return(pool, plain);
    // The silent server never answers the handshake; the IPv6 attempt then
    // finds no address.
    EXPECT_EQ(RESULT_CONNECT_FAILED, Dial(pool, "127.0.0.1", silent.m_Port, true, 300000, &tls, &sr));
    EXPECT_EQ(0u, tls);

    // This server closes what it accepts, so the handshake fails outright instead of timing out,
    // and the pool reports a different result.
    Acceptor closing(true);
    EXPECT_EQ(RESULT_TLS_HANDSHAKE_FAILED, Dial(pool, "127.0.0.1", closing.m_Port, true, 2000000, &tls, &sr));
    EXPECT_EQ(dmSocket::RESULT_CONNREFUSED, sr);

    // The plain connection is still there to be reused.
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", silent.m_Port, false, 0, &plain, &sr));
    EXPECT_EQ(1u, GetReuseCount(pool, plain));
    Close(pool, plain);
    Delete(pool);
}

TEST(ConnectionPool, ShutdownAndReopen)
{
    Acceptor server(false);
    HPool pool = NewPool(4, 10);
    dmSocket::Result sr;
    HConnection blocked = 0, returned = 0, other = 0;
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &blocked, &sr));
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &returned, &sr));
    // Saved now, because GetSocket gives the invalid handle once the pool is shut down.
    dmSocket::Socket blocked_socket = GetSocket(pool, blocked);
    dmSocket::Socket returned_socket = GetSocket(pool, returned);

    // A receive blocked on an in-use socket ends when the pool shuts down.
    std::atomic<int> receive_result(1);
    // The result starts at 1, which neither outcome produces: 0 is an orderly end, -1 an error.
    std::thread reader([&] {
        char buffer[16];
        int n = 0;
        dmSocket::Result r = dmSocket::Receive(blocked_socket, buffer, sizeof(buffer), &n);
        receive_result = r == dmSocket::RESULT_OK ? n : -1;
    });
    // Gives the reader time to block in Receive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2u, Shutdown(pool, dmSocket::SHUTDOWNTYPE_READWRITE));
    reader.join();
    EXPECT_EQ(0, receive_result.load());

    EXPECT_EQ(RESULT_SHUT_DOWN, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &other, &sr));
    EXPECT_EQ(dmSocket::INVALID_SOCKET_HANDLE, GetSocket(pool, blocked));
    EXPECT_EQ(RESULT_SHUT_DOWN, CreateSSLSocket(pool, blocked, "localhost", 0, &sr));
    EXPECT_EQ(dmSocket::RESULT_CONNABORTED, sr);
    // Connections already marked are still counted.
    EXPECT_EQ(2u, Shutdown(pool, dmSocket::SHUTDOWNTYPE_READWRITE));

    Reopen(pool);
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &other, &sr));
    // The two shut-down connections are still held here, so this dial needs a third slot and a new
    // socket.
    EXPECT_EQ(0u, GetReuseCount(pool, other));
    ASSERT_EQ(3, server.WaitAccepted(3));

    // After Shutdown the holders still own their descriptors: closing or
    // returning closes them, and a shut-down socket is never handed out.
    EXPECT_TRUE(IsOpen(blocked_socket));
    Close(pool, blocked);
    EXPECT_FALSE(IsOpen(blocked_socket));
    // Unlike a normal return, which parks the socket for reuse, this one closes it at once.
    Return(pool, returned);
    EXPECT_FALSE(IsOpen(returned_socket));
    HConnection again = 0;
    ASSERT_EQ(RESULT_OK, Dial(pool, "127.0.0.1", server.m_Port, false, 0, &again, &sr));
    EXPECT_EQ(0u, GetReuseCount(pool, again));
    Close(pool, again);
    Close(pool, other);
    Delete(pool);
}

TEST(ConnectionPool, ResultNames)
{
    EXPECT_STREQ("RESULT_SHUT_DOWN", ResultToString(RESULT_SHUT_DOWN));
    // A value outside the enumerators still yields a printable name.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)-99));
    // Deleting a null pool must simply return.
    Delete(0);
}
