/*
 * Exercises the dmSocket layer against real loopback sockets: result names, errno mapping, address
 * conversion, blocking and timed transfers, selectors, interface listing and host lookup. Stream
 * tests mostly start from a Connection, which builds a listener and both ends of one accepted
 * connection and closes them when it leaves scope. The lookup tests swap in their own resolver
 * through SetResolver, which affects the whole process, so it has to be put back before the next
 * test. The blocking resolver and the test threads coordinate through one mutex, one condition
 * variable and two shared values.
 */
#include <gtest/gtest.h>

#include "assert_regex.h"
#include "captured_log.h"
#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <errno.h>
#include <fstream>
#include <mutex>
#include <netdb.h>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dmSocket;

namespace
{
    // ASSERT macros need a void function, so a failed lookup is only recorded here and the address
    // is returned anyway.
    Address Loopback4()
    {
        Address a;
        EXPECT_EQ(RESULT_OK, GetHostByName("127.0.0.1", &a, true, false));
        return a;
    }

    Address Loopback6()
    {
        Address a;
        EXPECT_EQ(RESULT_OK, GetHostByName("::1", &a, false, true));
        return a;
    }

    // A listening TCP socket on loopback with its port, and the two ends of
    // one accepted connection to it.
    struct Connection
    {
        Socket   m_Listener = INVALID_SOCKET_HANDLE;
        Socket   m_Client = INVALID_SOCKET_HANDLE;
        Socket   m_Server = INVALID_SOCKET_HANDLE;
        uint16_t m_Port = 0;

        // Port 0 lets the system choose a free port, which GetName then reads back. Connecting
        // before accepting works on one thread because the kernel completes the handshake into the
        // listener's backlog, where Accept finds it.
        explicit Connection(Domain domain = DOMAIN_IPV4)
        {
            Address address = domain == DOMAIN_IPV4 ? Loopback4() : Loopback6();
            EXPECT_EQ(RESULT_OK, New(domain, TYPE_STREAM, PROTOCOL_TCP, &m_Listener));
            EXPECT_EQ(RESULT_OK, Bind(m_Listener, address, 0));
            EXPECT_EQ(RESULT_OK, Listen(m_Listener, 4));
            Address bound;
            EXPECT_EQ(RESULT_OK, GetName(m_Listener, &bound, &m_Port));
            EXPECT_EQ(address, bound);
            EXPECT_NE(0, m_Port);

            EXPECT_EQ(RESULT_OK, New(domain, TYPE_STREAM, PROTOCOL_TCP, &m_Client));
            EXPECT_EQ(RESULT_OK, Connect(m_Client, address, m_Port));
            Address peer;
            EXPECT_EQ(RESULT_OK, Accept(m_Listener, &peer, &m_Server));
            EXPECT_EQ(address, peer);
        }

        // A test that closes one of the sockets itself must set its field to
        // INVALID_SOCKET_HANDLE. Otherwise the same number is deleted twice, and by then it may
        // belong to another descriptor.
        ~Connection()
        {
            for (Socket s : {m_Client, m_Server, m_Listener})
            {
                if (s != INVALID_SOCKET_HANDLE)
                    Delete(s);
            }
        }
    };
}

TEST(Socket, ResultNames)
{
    struct Case { Result m_Result; const char* m_Name; };
    const Case cases[] = {
        {RESULT_OK, "OK"}, {RESULT_WOULDBLOCK, "WOULDBLOCK"}, {RESULT_NOBUFS, "NOBUFS"},
        {RESULT_INPROGRESS, "INPROGRESS"}, {RESULT_HOST_NOT_FOUND, "HOST_NOT_FOUND"},
        {RESULT_NO_DATA, "NO_DATA"}, {RESULT_UNKNOWN, "UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.m_Name, ResultToString(c.m_Result));

    CapturedLog log;
    // Values between and beyond the named results must give the fallback text, not a null pointer
    // or a neighbour's name. The first of them, -16, is the one looked up in the log below.
    for (int unnamed : {-16, -18, -19, -21, 1, -1001})
        EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)unnamed)) << unnamed;
    EXPECT_NE(std::string::npos, log.Text().find("ERROR:DLIB: Unable to convert result -16 to string\n"));
}

TEST(Socket, ErrorMapping)
{
    struct Case { int m_Errno; Result m_Result; };
    const Case cases[] = {
        {EACCES, RESULT_ACCES}, {EPERM, RESULT_ACCES}, {EAGAIN, RESULT_WOULDBLOCK},
        {EWOULDBLOCK, RESULT_WOULDBLOCK}, {EBADF, RESULT_BADF}, {ECONNRESET, RESULT_CONNRESET},
        {EHOSTUNREACH, RESULT_HOSTUNREACH}, {EINTR, RESULT_INTR}, {ENOTCONN, RESULT_NOTCONN},
        {ENOTSOCK, RESULT_NOTSOCK}, {EPIPE, RESULT_PIPE}, {ETIMEDOUT, RESULT_TIMEDOUT},
        {ECONNREFUSED, RESULT_CONNREFUSED}, {EADDRINUSE, RESULT_ADDRINUSE},
        {ECONNABORTED, RESULT_CONNABORTED}, {EINPROGRESS, RESULT_INPROGRESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, NativeToResult("test", 1, c.m_Errno)) << c.m_Errno;

    CapturedLog log;
    // ENOENT has no socket result, so it falls back to RESULT_UNKNOWN. The caller's name and line
    // number go into the log: "Select" and 274 become "Select( 274 )".
    EXPECT_EQ(RESULT_UNKNOWN, NativeToResult("Select", 274, ENOENT));
    char expected[128];
    snprintf(expected, sizeof(expected), "ERROR:DLIB: Select( 274 ): SOCKET: Unknown result code %d\n", ENOENT);
    EXPECT_NE(std::string::npos, log.Text().find(expected));
}

TEST(Socket, NewAndDeleteEdgeCases)
{
    EXPECT_EQ(RESULT_OK, Initialize());
    // Starting from 123 shows that a failed New overwrites the handle instead of leaving the old
    // value in place.
    Socket s = 123;
    EXPECT_EQ(RESULT_AFNOSUPPORT, New(DOMAIN_UNKNOWN, TYPE_STREAM, PROTOCOL_TCP, &s));
    EXPECT_EQ(INVALID_SOCKET_HANDLE, s);
    EXPECT_EQ(RESULT_BADF, Delete(INVALID_SOCKET_HANDLE));

    EXPECT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_DGRAM, PROTOCOL_UDP, &s));
    EXPECT_TRUE(IsSocketIPv4(s));
    EXPECT_FALSE(IsSocketIPv6(s));
    EXPECT_EQ(RESULT_OK, Delete(s));
    // The descriptor is gone: its family cannot be read any more.
    EXPECT_FALSE(IsSocketIPv4(s));
    // The second Delete reports the stale number as RESULT_BADF. This holds because nothing opened
    // a descriptor in between that could have taken the number over.
    EXPECT_EQ(RESULT_BADF, Delete(s));
    EXPECT_EQ(RESULT_OK, Finalize());
}

TEST(Socket, Addresses)
{
    Address none;
    EXPECT_EQ(DOMAIN_NONE, none.m_family);
    for (uint32_t word : none.m_address)
        EXPECT_EQ(0u, word);
    EXPECT_EQ(nullptr, AddressToIPString(none));

    // The two flags say which families the caller accepts. With both set, the family of the
    // literal itself decides.
    struct Case { const char* m_Text; bool m_IPv4; bool m_IPv6; Domain m_Family; };
    const Case cases[] = {
        {"127.0.0.1", true, false, DOMAIN_IPV4},
        {"10.20.30.40", true, true, DOMAIN_IPV4},
        {"::1", false, true, DOMAIN_IPV6},
        {"fe80::1:2:3:4", true, true, DOMAIN_IPV6},
    };
    for (const Case& c : cases)
    {
        Address a;
        ASSERT_EQ(RESULT_OK, GetHostByName(c.m_Text, &a, c.m_IPv4, c.m_IPv6)) << c.m_Text;
        EXPECT_EQ(c.m_Family, a.m_family);
        // The returned text is allocated for the caller, who releases it with free.
        char* text = AddressToIPString(a);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.m_Text, text);
        free(text);
    }

    Address v4;
    ASSERT_EQ(RESULT_OK, GetHostByName("10.20.30.40", &v4, true, false));
    EXPECT_EQ(0u, v4.m_address[0] | v4.m_address[1] | v4.m_address[2]);
    EXPECT_EQ(inet_addr("10.20.30.40"), v4.m_address[3]);
    EXPECT_EQ(&v4.m_address[3], IPv4(&v4));
    EXPECT_DEATH(IPv6(&v4), AssertRegex("address->m_family == DOMAIN_IPV6"));

    Address v6 = Loopback6();
    EXPECT_EQ(&v6.m_address[0], IPv6(&v6));
    // In ::1 only the last of the 16 bytes is 1, so the last word equals 1 in network byte order.
    EXPECT_EQ(htonl(1), v6.m_address[3]);
    EXPECT_DEATH(IPv4(&v6), AssertRegex("address->m_family == DOMAIN_IPV4"));
    EXPECT_NE(v4, v6);

    // Both families unwanted: the query runs but nothing can match.
    Address a;
    EXPECT_EQ(RESULT_HOST_NOT_FOUND, GetHostByName("127.0.0.1", &a, false, false));
    EXPECT_EQ(DOMAIN_NONE, a.m_family);

    // Resolved through the hosts file.
    ASSERT_EQ(RESULT_OK, GetHostByName("localhost", &a, true, false));
    EXPECT_EQ(Loopback4(), a);
}

TEST(Socket, WrongAddressFamilyIsFatal)
{
    Socket s;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &s));
    Address v6 = Loopback6();
    // The family of the address is checked by an assert before use, so a mismatch ends the process
    // instead of returning a result. Each call dies in a child process, which leaves s open here
    // for the next check and for Delete.
    EXPECT_DEATH(Connect(s, v6, 1), AssertRegex("address.m_family == DOMAIN_IPV4"));
    EXPECT_DEATH(Bind(s, v6, 0), AssertRegex("address.m_family == DOMAIN_IPV4"));
    Delete(s);
}

TEST(Socket, StreamRoundTrip)
{
    for (Domain domain : {DOMAIN_IPV4, DOMAIN_IPV6})
    {
        Connection c(domain);
        EXPECT_EQ(domain == DOMAIN_IPV6, IsSocketIPv6(c.m_Client));
        EXPECT_EQ(RESULT_OK, SetNoDelay(c.m_Client, true));

        // The counts start at -1, so a call that reports success without storing a count is
        // noticed.
        int sent = -1;
        ASSERT_EQ(RESULT_OK, Send(c.m_Client, "hello", 5, &sent));
        EXPECT_EQ(5, sent);
        char buffer[16];
        int received = -1;
        ASSERT_EQ(RESULT_OK, Receive(c.m_Server, buffer, sizeof(buffer), &received));
        EXPECT_EQ("hello", std::string(buffer, received));

        // A peer that closed reads as OK with 0 bytes.
        ASSERT_EQ(RESULT_OK, Shutdown(c.m_Client, SHUTDOWNTYPE_WRITE));
        // Only the client's sending direction was shut down, so this read finds the end of the
        // stream. Callers have to look at the count, because the result alone does not tell a
        // closed peer from data.
        ASSERT_EQ(RESULT_OK, Receive(c.m_Server, buffer, sizeof(buffer), &received));
        EXPECT_EQ(0, received);
    }
}

TEST(Socket, ConnectRefused)
{
    // The inner scope borrows a port the system has just handed out and closes its listener on
    // leaving. Nothing listens there any more, so the connect below is refused.
    uint16_t port;
    {
        Connection c;
        port = c.m_Port;
    }
    Socket s;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &s));
    EXPECT_EQ(RESULT_CONNREFUSED, Connect(s, Loopback4(), port));
    Delete(s);
}

TEST(Socket, NonBlockingConnect)
{
    Socket listener;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &listener));
    ASSERT_EQ(RESULT_OK, SetReuseAddress(listener, true));
    ASSERT_EQ(RESULT_OK, Bind(listener, Loopback4(), 0));
    ASSERT_EQ(RESULT_OK, Listen(listener, 4));
    Address bound;
    uint16_t port = 0;
    ASSERT_EQ(RESULT_OK, GetName(listener, &bound, &port));

    Socket s;
    ASSERT_EQ(RESULT_OK, New(DOMAIN_IPV4, TYPE_STREAM, PROTOCOL_TCP, &s));
    ASSERT_EQ(RESULT_OK, SetBlocking(s, false));
    // An in-progress connect counts as success.
    EXPECT_EQ(RESULT_OK, Connect(s, Loopback4(), port));

    // Writability signals that the pending connect has finished. The limit is in microseconds, so
    // this waits at most 5 seconds.
    Selector selector;
    SelectorSet(&selector, SELECTOR_KIND_WRITE, s);
    EXPECT_EQ(RESULT_OK, Select(&selector, 5000000));
    EXPECT_TRUE(SelectorIsSet(&selector, SELECTOR_KIND_WRITE, s));

    // Non-blocking with nothing to read yet.
    char buffer[4];
    int received = -1;
    // The peer has sent nothing, so the call returns at once, and the count is set to 0 rather
    // than left at -1.
    EXPECT_EQ(RESULT_WOULDBLOCK, Receive(s, buffer, sizeof(buffer), &received));
    EXPECT_EQ(0, received);

    // Back in blocking mode, the last Receive waits for the two bytes instead of possibly
    // answering WOULDBLOCK before they arrive.
    ASSERT_EQ(RESULT_OK, SetBlocking(s, true));
    Address peer;
    Socket accepted;
    ASSERT_EQ(RESULT_OK, Accept(listener, &peer, &accepted));
    int sent = 0;
    ASSERT_EQ(RESULT_OK, Send(accepted, "ab", 2, &sent));
    ASSERT_EQ(RESULT_OK, Receive(s, buffer, sizeof(buffer), &received)); // blocking again
    EXPECT_EQ(2, received);
    Delete(accepted);
    Delete(s);
    Delete(listener);
}

TEST(Socket, TimeoutsReportWouldBlock)
{
    Connection c;
    // The time-out is in microseconds: 20000 is 20 ms. A blocking socket that runs into it answers
    // like a non-blocking one without data.
    ASSERT_EQ(RESULT_OK, SetReceiveTimeout(c.m_Client, 20000));
    char buffer[16];
    int received = -1;
    EXPECT_EQ(RESULT_WOULDBLOCK, Receive(c.m_Client, buffer, sizeof(buffer), &received));
    EXPECT_EQ(0, received);

    // Fill the connection until the unread data blocks the sender.
    ASSERT_EQ(RESULT_OK, SetSendTimeout(c.m_Client, 20000));
    std::vector<char> chunk(65536, 'x');
    Result r = RESULT_OK;
    int sent = 0;
    // Nobody reads from m_Server, so the buffers on both sides fill up and a send runs into its 20
    // ms limit. The bound of 4096 chunks of 64 KiB, 256 MiB in all, keeps the loop finite if that
    // never happens.
    for (int i = 0; i < 4096 && r == RESULT_OK; ++i)
        r = Send(c.m_Client, chunk.data(), (int)chunk.size(), &sent);
    EXPECT_EQ(RESULT_WOULDBLOCK, r);
    // A send that still places some bytes counts as OK, so the one that ends the loop has moved
    // none.
    EXPECT_EQ(0, sent);

    // 0 switches the time-out off again.
    EXPECT_EQ(RESULT_OK, SetReceiveTimeout(c.m_Client, 0));
}

TEST(Socket, SendToClosedPeerIsAnError)
{
    Connection c;
    Delete(c.m_Server);
    c.m_Server = INVALID_SOCKET_HANDLE;
    // The first send may still be buffered; a later one fails without a signal.
    Result r = RESULT_OK;
    int sent = 0;
    for (int i = 0; i < 100 && r == RESULT_OK; ++i)
    {
        // The peer answers data for its closed socket with a reset, and a send after that fails.
        // The 1 ms pauses give the reset time to arrive. Which of the two errors shows up depends
        // on timing, so both are accepted below.
        r = Send(c.m_Client, "x", 1, &sent);
        dmTime::Sleep(1000);
    }
    EXPECT_TRUE(r == RESULT_PIPE || r == RESULT_CONNRESET) << ResultToString(r);
}

TEST(Socket, Selector)
{
    Connection c;
    Selector selector;

    // Nothing ready: a wait of at least 1 ms answers WOULDBLOCK, a shorter one OK.
    SelectorSet(&selector, SELECTOR_KIND_READ, c.m_Server);
    // The limits are in microseconds, so 10000 is 10 ms, while 999 is just under the 1 ms
    // threshold. A caller polling with less than 1 ms must ask SelectorIsSet, since OK does not
    // mean that something is ready.
    EXPECT_EQ(RESULT_WOULDBLOCK, Select(&selector, 10000));
    EXPECT_FALSE(SelectorIsSet(&selector, SELECTOR_KIND_READ, c.m_Server));
    EXPECT_EQ(RESULT_OK, Select(&selector, 999));
    EXPECT_EQ(RESULT_OK, Select(&selector, -5));

    int sent = 0;
    ASSERT_EQ(RESULT_OK, Send(c.m_Client, "z", 1, &sent));
    // Kinds for one socket combine into its one entry.
    SelectorSet(&selector, SELECTOR_KIND_WRITE, c.m_Server);
    SelectorSet(&selector, SELECTOR_KIND_EXCEPT, c.m_Server);
    SelectorSet(&selector, SELECTOR_KIND_READ, c.m_Client);
    // m_Server's read request from above survived the three waits. Together with write and except
    // it makes one entry, and m_Client's read request makes the second.
    EXPECT_EQ(2u, selector.m_Poller.m_Entries.Size());
    EXPECT_EQ(RESULT_OK, Select(&selector, 5000000));
    // m_Server can read the "z" and has room to write. Nothing was sent the other way, so m_Client
    // has nothing to read, although it was asked about.
    EXPECT_TRUE(SelectorIsSet(&selector, SELECTOR_KIND_READ, c.m_Server));
    EXPECT_TRUE(SelectorIsSet(&selector, SELECTOR_KIND_WRITE, c.m_Server));
    EXPECT_FALSE(SelectorIsSet(&selector, SELECTOR_KIND_EXCEPT, c.m_Server));
    EXPECT_FALSE(SelectorIsSet(&selector, SELECTOR_KIND_READ, c.m_Client));
    EXPECT_FALSE(SelectorIsSet(&selector, SELECTOR_KIND_READ, 12345)); // no entry

    // A closed peer shows as an exceptional condition on the other end.
    SelectorZero(&selector);
    EXPECT_EQ(0u, selector.m_Poller.m_Entries.Size());
    // Marking the handle invalid below keeps the destructor of Connection from deleting it a
    // second time.
    Delete(c.m_Server);
    c.m_Server = INVALID_SOCKET_HANDLE;
    SelectorSet(&selector, SELECTOR_KIND_EXCEPT, c.m_Client);
    EXPECT_EQ(RESULT_OK, Select(&selector, 5000000));
    EXPECT_TRUE(SelectorIsSet(&selector, SELECTOR_KIND_EXCEPT, c.m_Client));

    // No entries: a plain wait.
    SelectorZero(&selector);
    // 1000 microseconds is exactly 1 ms, so this wait already counts as a timed one and answers
    // WOULDBLOCK.
    EXPECT_EQ(RESULT_WOULDBLOCK, Select(&selector, 1000));

    // 3 lies outside the known kinds, and the three conversions assert on it rather than ignore
    // it.
    EXPECT_DEATH(SelectorSet(&selector, (SelectorKind)3, c.m_Client), AssertRegex("false"));
    EXPECT_DEATH(SelectorIsSet(&selector, (SelectorKind)3, c.m_Client), AssertRegex("false"));
    EXPECT_DEATH(dmFileDescriptor::PollReturnEventToNative((dmFileDescriptor::PollEvent)3), AssertRegex("false"));
}

TEST(Socket, InterfaceAddresses)
{
    IfAddr addresses[16];
    uint32_t found = 99;
    // With room for no entries the call must still store a count, so the 99 has to become 0.
    GetIfAddresses(addresses, 0, &found);
    EXPECT_EQ(0u, found);

    GetIfAddresses(addresses, 16, &found);
    ASSERT_LE(found, 16u);
    for (uint32_t i = 0; i < found; ++i)
    {
        const IfAddr& a = addresses[i];
        // The name has to be terminated inside its fixed array, otherwise strlen would run past
        // the end.
        EXPECT_LT(strlen(a.m_Name), sizeof(a.m_Name));
        EXPECT_NE(0u, a.m_Flags & (IFADDR_HAS_ADDRESS | IFADDR_HAS_MAC)) << a.m_Name;
        // Interfaces without a hardware address (loopback) are left out.
        EXPECT_STRNE("lo", a.m_Name);
        // Converting the address to text and back must give the same value, which checks the word
        // layout and the byte order in both directions.
        if (a.m_Address.m_family == DOMAIN_IPV4)
        {
            EXPECT_EQ(0u, a.m_Address.m_address[0] | a.m_Address.m_address[1] | a.m_Address.m_address[2]);
            char* text = AddressToIPString(a.m_Address);
            ASSERT_NE(nullptr, text);
            Address back;
            EXPECT_EQ(RESULT_OK, GetHostByName(text, &back, true, false));
            EXPECT_EQ(a.m_Address, back) << text;
            free(text);
        }
    }
}

// A resolver that blocks until released, then fails or resolves numerically.
namespace
{
    // Guards the two values below. The condition variable is notified whenever one of them changes
    // in a way that a waiting thread depends on.
    std::mutex g_ResolverMutex;
    std::condition_variable g_ResolverCondition;
    bool g_ResolverReleased = false;
    // Number of lookups that are inside BlockingResolver at the moment, including those whose
    // caller has already given up.
    int g_ResolverBusy = 0;

    // Stands in for getaddrinfo, with the same parameters. It announces itself through
    // g_ResolverBusy, then sleeps until the release. The wait gives up the mutex, so several
    // lookups can be blocked at the same time.
    int BlockingResolver(const char* name, const struct addrinfo* hints, struct addrinfo** result)
    {
        std::unique_lock<std::mutex> lock(g_ResolverMutex);
        ++g_ResolverBusy;
        g_ResolverCondition.notify_all();
        g_ResolverCondition.wait(lock, [] { return g_ResolverReleased; });
        // Every name it is asked for is the loopback address.
        struct addrinfo numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        // The hints are copied because they are const. The numeric flag rules out a name server
        // query, and the result comes from getaddrinfo itself, so it can be freed in the usual
        // way.
        int r = getaddrinfo("127.0.0.1", 0, &numeric, result);
        --g_ResolverBusy;
        g_ResolverCondition.notify_all();
        return r;
    }

    // Fails at once and hands out a null list, so there is nothing to free.
    int FailingResolver(const char*, const struct addrinfo*, struct addrinfo** result)
    {
        *result = 0;
        return EAI_NONAME;
    }

    // Makes lookups that reach the resolver block for as long as the object lives. Threads that
    // use it must be joined before it goes out of scope.
    struct ScopedBlockingResolver
    {
        ScopedBlockingResolver()
        {
            // Reset the flag before installing the resolver: a true value left by an earlier scope
            // would let new lookups pass straight through.
            g_ResolverReleased = false;
            SetResolver(BlockingResolver);
        }
        // Lets every blocked lookup finish, so abandoned helpers free their records.
        ~ScopedBlockingResolver()
        {
            std::unique_lock<std::mutex> lock(g_ResolverMutex);
            g_ResolverReleased = true;
            g_ResolverCondition.notify_all();
            // Releasing comes first, since the count can only drop once the sleepers wake. The 10
            // second limit turns a stuck helper into a failed check instead of a hang.
            g_ResolverCondition.wait_for(lock, std::chrono::seconds(10), [] { return g_ResolverBusy == 0; });
            EXPECT_EQ(0, g_ResolverBusy);
            lock.unlock();
            SetResolver(0);
            dmTime::Sleep(20000); // the helpers' last step after their lookup returns
        }
        // Waits until at least count lookups are blocked at once. Abandoned lookups stay in the
        // count, so a later call in the same scope has to include them.
        void WaitBusy(int count)
        {
            std::unique_lock<std::mutex> lock(g_ResolverMutex);
            g_ResolverCondition.wait_for(lock, std::chrono::seconds(10), [&] { return g_ResolverBusy >= count; });
            EXPECT_GE(g_ResolverBusy, count);
        }
    };
}

TEST(Socket, TimedLookupCompletes)
{
    Address a;
    // A time-out of 0 sets no limit, and the cancel pointer may be null.
    EXPECT_EQ(RESULT_OK, GetHostByNameT("localhost", &a, 0, 0, true, false));
    EXPECT_EQ(Loopback4(), a);

    int cancel = 0;
    EXPECT_EQ(RESULT_OK, GetHostByNameT("::1", &a, 5000000, &cancel, false, true));
    EXPECT_EQ(Loopback6(), a);

    // The lookup's own failure is carried out.
    SetResolver(FailingResolver);
    EXPECT_EQ(RESULT_HOST_NOT_FOUND, GetHostByName("localhost", &a, true, true));
    EXPECT_EQ(RESULT_HOST_NOT_FOUND, GetHostByNameT("localhost", &a, 0, 0, true, true));
    // The replacement is global, so leaving FailingResolver installed would break the lookups of
    // later tests.
    SetResolver(0);
}

TEST(Socket, AddressLiteralsNeedNoLookup)
{
    // Computed before the blocking resolver is installed, because GetHostByName also goes through
    // the replaced resolver, as the previous test shows.
    const Address loopback4 = Loopback4(), loopback6 = Loopback6();
    // The resolver would block every lookup; literals never reach it.
    ScopedBlockingResolver resolver;
    // The flag already asks for cancellation, yet the literal below still succeeds, so literals
    // are answered ahead of the cancel check.
    int cancel = 1;
    Address a;
    EXPECT_EQ(RESULT_OK, GetHostByNameT("127.0.0.1", &a, 0, &cancel, true, false));
    EXPECT_EQ(loopback4, a);
    EXPECT_EQ(RESULT_OK, GetHostByNameT("::1", &a, 1000, 0, true, true));
    EXPECT_EQ(loopback6, a);
    // A literal of a family that was not asked for is no host.
    EXPECT_EQ(RESULT_HOST_NOT_FOUND, GetHostByNameT("127.0.0.1", &a, 0, 0, false, true));
    EXPECT_EQ(RESULT_HOST_NOT_FOUND, GetHostByNameT("::1", &a, 0, 0, true, false));
}

TEST(Socket, TimedLookupGivesUp)
{
    ScopedBlockingResolver resolver;
    Address a;

    // Out of time while the lookup still blocks.
    EXPECT_EQ(RESULT_TIMEDOUT, GetHostByNameT("blocked.test", &a, 10000, 0, true, false));
    // The caller's address must stay untouched, both now and when the abandoned lookup finishes
    // later.
    EXPECT_EQ(DOMAIN_NONE, a.m_family);

    // Cancelled before the call.
    int cancel = 1;
    EXPECT_EQ(RESULT_TIMEDOUT, GetHostByNameT("blocked.test", &a, 0, &cancel, true, false));

    // Cancelled by another thread during a wait without limit.
    cancel = 0;
    // The first two calls left two lookups blocked, so the third one counted is the call below.
    // Waiting for it makes the cancellation arrive during the wait and not before. The store is
    // atomic because the waiting thread reads the flag meanwhile.
    std::thread canceller([&] {
        resolver.WaitBusy(3);
        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
    });
    EXPECT_EQ(RESULT_TIMEDOUT, GetHostByNameT("blocked.test", &a, 0, &cancel, true, false));
    canceller.join();
    EXPECT_EQ(DOMAIN_NONE, a.m_family);
    // The three abandoned helpers finish and free their records when released.
}

TEST(Socket, TimedLookupFinishesWhileWaiting)
{
    ScopedBlockingResolver resolver;
    std::thread releaser([&] {
        resolver.WaitBusy(1);
        // The flag changes under the mutex, so a lookup cannot check it and then miss the
        // notification before it falls asleep.
        std::lock_guard<std::mutex> lock(g_ResolverMutex);
        g_ResolverReleased = true;
        g_ResolverCondition.notify_all();
    });
    Address a;
    // The name needs no real host: once released, BlockingResolver answers any name with the
    // loopback address.
    EXPECT_EQ(RESULT_OK, GetHostByNameT("blocked.test", &a, 0, 0, true, false));
    releaser.join();
    EXPECT_EQ(Loopback4(), a);
}
