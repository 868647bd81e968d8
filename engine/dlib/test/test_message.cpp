/*
 * Checks message sockets and message URLs. Post copies a message with its payload into the queue
 * of the socket named in the receiver URL; Dispatch passes the queued messages to a callback
 * together with a user pointer and returns how many there were, while Consume drops them. Sockets
 * live in one process-wide table keyed by name, so a test has to delete its sockets, mostly
 * through ScopedSocket, or later tests find a name or a place taken. The remaining tests cover
 * posting from several threads, calls made during process exit, and the splitting of URL text.
 */
#include <gtest/gtest.h>

#include "dlib/hash.h"
#include "dlib/message.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace dmMessage;

namespace
{
    // What Collect has seen, in order of arrival; equal indices in the two vectors belong to the
    // same message.
    struct Collected
    {
        std::vector<HashValue64> m_Ids;
        std::vector<std::string> m_Payloads;
    };

    void Collect(Message* message, void* user)
    {
        Collected* c = (Collected*)user;
        c->m_Ids.push_back(message->m_Id);
        // Copied by size, since a payload needs no terminator, and copied at once, since its
        // memory is reused after dispatch.
        c->m_Payloads.push_back(std::string((const char*)message->m_Data, message->m_DataSize));
    }

    // ResetURL clears path and fragment first, so the result addresses the socket alone.
    URL ToSocket(HSocket socket)
    {
        URL url;
        ResetURL(&url);
        url.m_Socket = socket;
        return url;
    }

    // Holds a socket for one scope. The destructor frees the name and the table place even when a
    // failed ASSERT leaves the test early.
    struct ScopedSocket
    {
        HSocket m_Socket = 0;
        explicit ScopedSocket(const char* name) { EXPECT_EQ(MESSAGE_RESULT_OK, NewSocket(name, &m_Socket)); }
        ~ScopedSocket() { DeleteSocket(m_Socket); }
    };
}

TEST(MessageSocket, Names)
{
    HSocket s = 0;
    // ':' and '#' separate the parts of a URL, so a name containing one could not be addressed.
    const char* invalid[] = {"", "a#b", "a:b", ":", "#"};
    for (const char* name : invalid)
        EXPECT_EQ(MESSAGE_RESULT_INVALID_SOCKET_NAME, NewSocket(name, &s)) << name;
    EXPECT_EQ(MESSAGE_RESULT_INVALID_SOCKET_NAME, NewSocket(0, &s));

    ScopedSocket socket("names");
    // The handle is the hash of the name, which is why an unknown handle can be made below by
    // hashing a name that was never registered.
    EXPECT_EQ(dmHashString64("names"), socket.m_Socket);
    EXPECT_EQ(MESSAGE_RESULT_SOCKET_EXISTS, NewSocket("names", &s));
    EXPECT_STREQ("names", GetSocketName(socket.m_Socket));
    EXPECT_EQ(socket.m_Socket, GetSocketNameHash(socket.m_Socket));
    EXPECT_TRUE(IsSocketValid(socket.m_Socket));
    EXPECT_FALSE(IsSocketValid(0));

    HSocket found = 0;
    EXPECT_EQ(MESSAGE_RESULT_OK, GetSocket("names", &found));
    EXPECT_EQ(socket.m_Socket, found);
    found = 0;
    EXPECT_EQ(MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND, GetSocket("nobody", &found));
    // A valid name without a socket still yields its hash, so the caller can tell it from an
    // invalid name, which leaves the output untouched (7 stays 7 below).
    EXPECT_EQ(dmHashString64("nobody"), found);
    found = 7;
    EXPECT_EQ(MESSAGE_RESULT_INVALID_SOCKET_NAME, GetSocket("no:body", &found));
    EXPECT_EQ(7u, found);
    EXPECT_EQ(nullptr, GetSocketName(dmHashString64("nobody")));
    EXPECT_EQ(0u, GetSocketNameHash(dmHashString64("nobody")));
    EXPECT_EQ(MESSAGE_RESULT_SOCKET_NOT_FOUND, DeleteSocket(dmHashString64("nobody")));
}

TEST(MessageSocket, TableHoldsAtMost256Sockets)
{
    std::vector<HSocket> sockets;
    char name[32];
    // Tries more than fit and stops at the first refusal. Exactly 256 succeed only if no other
    // socket exists in the process at this point.
    for (int i = 0; i < 300; ++i)
    {
        HSocket s;
        snprintf(name, sizeof(name), "socket_%d", i);
        Result r = NewSocket(name, &s);
        if (r != MESSAGE_RESULT_OK)
        {
            EXPECT_EQ(MESSAGE_RESULT_SOCKET_OUT_OF_RESOURCES, r);
            break;
        }
        sockets.push_back(s);
    }
    EXPECT_EQ(256u, sockets.size());
    for (HSocket s : sockets)
        EXPECT_EQ(MESSAGE_RESULT_OK, DeleteSocket(s));
}

TEST(MessageSocket, PostAndDispatch)
{
    ScopedSocket socket("post");
    URL receiver = ToSocket(socket.m_Socket);
    receiver.m_Path = dmHashString64("/go");
    receiver.m_Fragment = dmHashString64("script");
    URL sender = ToSocket(socket.m_Socket);
    sender.m_Path = 1;

    EXPECT_FALSE(HasMessages(socket.m_Socket));
    ASSERT_EQ(MESSAGE_RESULT_OK, Post(&sender, &receiver, 10, 1, 2, 3, "hello", 5, 0));
    // The shorter overload takes one user value: 4 is that value and 5 the descriptor. The second
    // user value then arrives as 0, and the null sender as a URL with socket 0.
    ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, 11, 4, 5, "", 0, 0));
    EXPECT_TRUE(HasMessages(socket.m_Socket));

    struct Check
    {
        static void Callback(Message* m, void* user)
        {
            std::vector<Message>* seen = (std::vector<Message>*)user;
            // Payloads start on a 16-byte boundary, so a callback may read them as a struct with
            // that alignment.
            EXPECT_EQ(0u, (uintptr_t)m->m_Data % 16);
            // Copies the message for the checks after dispatch, which read its header fields and
            // not the payload.
            seen->push_back(*m);
        }
    };
    std::vector<Message> seen;
    EXPECT_EQ(2u, Dispatch(socket.m_Socket, Check::Callback, &seen));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(10u, seen[0].m_Id);
    EXPECT_EQ(1u, seen[0].m_Sender.m_Path);
    EXPECT_EQ(receiver.m_Fragment, seen[0].m_Receiver.m_Fragment);
    EXPECT_EQ(1u, seen[0].m_UserData1);
    EXPECT_EQ(2u, seen[0].m_UserData2);
    EXPECT_EQ(3u, seen[0].m_Descriptor);
    EXPECT_EQ(5u, seen[0].m_DataSize);
    EXPECT_EQ(0u, seen[1].m_Sender.m_Socket);
    EXPECT_EQ(4u, seen[1].m_UserData1);
    EXPECT_EQ(0u, seen[1].m_UserData2);
    EXPECT_EQ(5u, seen[1].m_Descriptor);
    EXPECT_FALSE(HasMessages(socket.m_Socket));
    EXPECT_EQ(0u, Dispatch(socket.m_Socket, Check::Callback, &seen));

    URL nowhere = ToSocket(dmHashString64("nowhere"));
    // An unknown receiver socket and a null receiver give the same result.
    EXPECT_EQ(MESSAGE_RESULT_SOCKET_NOT_FOUND, Post(0, &nowhere, 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(MESSAGE_RESULT_SOCKET_NOT_FOUND, Post(0, 0, 1, 0, 0, 0, 0, 0));
}

// Payload sizes around the page boundaries: all survive intact and in order
// while pages fill and are recycled.
TEST(MessageSocket, PayloadLimits)
{
    ScopedSocket socket("limits");
    URL receiver = ToSocket(socket.m_Socket);
    std::vector<char> big(MAX_PAYLOAD_SIZE, 'z');
    // Later rounds run on memory that earlier ones have filled and released, so stale contents
    // would show up as a wrong payload.
    for (int round = 0; round < 3; ++round)
    {
        Collected c;
        std::vector<std::string> expected;
        // 29 different one-byte payloads, 'a' to '}', so that a swap is noticed. The largest
        // payload follows on a partly used page, and "tail" checks that posting goes on normally
        // after it.
        for (int i = 0; i < 29; ++i)
            expected.push_back(std::string(1, (char)('a' + i)));
        expected.push_back(std::string(big.begin(), big.end()));
        expected.push_back("tail");
        for (const std::string& p : expected)
            ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, p.size(), 0, 0, p.data(), (uint32_t)p.size(), 0));
        EXPECT_EQ(expected.size(), Dispatch(socket.m_Socket, Collect, &c));
        EXPECT_EQ(expected, c.m_Payloads);
    }
    ASSERT_EQ(3968u, MAX_PAYLOAD_SIZE);
    std::vector<char> too_big(MAX_PAYLOAD_SIZE + 1, 'x');
    // One byte over the limit fails an assertion. The call runs in a child process, so the queue
    // of this one is untouched.
    EXPECT_DEATH(Post(0, &receiver, 1, 0, 0, too_big.data(), (uint32_t)too_big.size(), 0),
                 "size <= DM_MESSAGE_PAGE_SIZE");
}

TEST(MessageSocket, PostFromCallbackWaitsForNextDispatch)
{
    ScopedSocket socket("repost");
    URL receiver = ToSocket(socket.m_Socket);
    struct Repost
    {
        static void Callback(Message* m, void* user)
        {
            int* calls = (int*)user;
            ++*calls;
            // Only the first message posts again, so the chain ends with the second dispatch.
            if (m->m_Id == 1)
            {
                EXPECT_EQ(MESSAGE_RESULT_OK, Post(0, &m->m_Receiver, 2, 0, 0, 0, 0, 0));
            }
        }
    };
    ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, 1, 0, 0, 0, 0, 0));
    int calls = 0;
    // Dispatch handles what was queued when it started. A message posted by the callback is left
    // for the next call, so a callback that keeps posting can't trap Dispatch in a loop.
    EXPECT_EQ(1u, Dispatch(socket.m_Socket, Repost::Callback, &calls));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1u, Dispatch(socket.m_Socket, Repost::Callback, &calls));
    EXPECT_EQ(2, calls);
}

// Global because a destroy callback receives the message but no user pointer.
static std::atomic<int> g_Destroyed(0);
static void CountDestroy(Message*)
{
    ++g_Destroyed;
}

TEST(MessageSocket, DestroyCallbacks)
{
    // A plain handle instead of ScopedSocket, because deleting the socket is part of the test.
    HSocket socket;
    ASSERT_EQ(MESSAGE_RESULT_OK, NewSocket("destroy", &socket));
    URL receiver = ToSocket(socket);
    g_Destroyed = 0;

    // Dispatch and consume both run the destroy callback after the message.
    ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, 1, 0, 0, 0, 0, CountDestroy));
    Collected c;
    EXPECT_EQ(1u, Dispatch(socket, Collect, &c));
    EXPECT_EQ(1, g_Destroyed);
    ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, 1, 0, 0, 0, 0, CountDestroy));
    EXPECT_EQ(1u, Consume(socket));
    EXPECT_EQ(2, g_Destroyed);

    // Messages still queued at delete are destroyed, never dispatched.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, 1, 0, 0, "x", 1, CountDestroy));
    EXPECT_EQ(MESSAGE_RESULT_OK, DeleteSocket(socket));
    // The two from above plus the 40 that were still queued.
    EXPECT_EQ(42, g_Destroyed);
    EXPECT_FALSE(IsSocketValid(socket));
    EXPECT_EQ(0u, Dispatch(socket, Collect, &c));
    // Still the single message dispatched at the start: neither consuming nor deleting called
    // Collect.
    EXPECT_EQ(1u, c.m_Ids.size());
}

// Four posting threads, one blocking dispatcher: every message arrives once,
// in order per sender.
TEST(MessageSocket, ThreadsPostToOneSocket)
{
    const int SENDERS = 4;
    const uint32_t PER_SENDER = 100000;
    ScopedSocket socket("threads");
    URL receiver = ToSocket(socket.m_Socket);

    // Changed only by the callback, which runs on the dispatching thread, so it needs no lock
    // although four threads post.
    struct State
    {
        uint32_t m_Next[SENDERS] = {};
        uint32_t m_Received = 0;
        bool     m_InOrder = true;
    } state;

    struct Receive
    {
        static void Callback(Message* m, void* user)
        {
            State* s = (State*)user;
            uint32_t sender = (uint32_t)m->m_UserData1;
            uint32_t sequence;
            memcpy(&sequence, m->m_Data, sizeof(sequence));
            // m_Next is the sequence number due from that sender. A lost, repeated or swapped
            // message breaks the match, and the counter then stays short of PER_SENDER. The range
            // check comes first because sender is used as an index.
            if (sender >= SENDERS || sequence != s->m_Next[sender])
                s->m_InOrder = false;
            else
                ++s->m_Next[sender];
            ++s->m_Received;
        }
    };

    std::vector<std::thread> senders;
    for (int t = 0; t < SENDERS; ++t)
    {
        // t is captured by value because the loop changes it while the thread runs; receiver may
        // be a reference because the threads are joined before it goes out of scope. Post is given
        // the address of i, which changes right afterwards, so the payload has to be copied before
        // Post returns.
        senders.emplace_back([&receiver, t] {
            for (uint32_t i = 0; i < PER_SENDER; ++i)
                ASSERT_EQ(MESSAGE_RESULT_OK, Post(0, &receiver, 1, (uintptr_t)t, 0, &i, sizeof(i), 0));
        });
    }
    const uint32_t total = SENDERS * PER_SENDER;
    uint32_t dispatched = 0;
    // One call may return just part of the messages, so the counts are added up. The loop must
    // stop at the total of 400000: another call would wait for a message that nobody posts.
    while (dispatched < total)
        dispatched += DispatchBlocking(socket.m_Socket, Receive::Callback, &state);
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(total, dispatched);
    EXPECT_EQ(total, state.m_Received);
    EXPECT_TRUE(state.m_InOrder);
    for (int t = 0; t < SENDERS; ++t)
        EXPECT_EQ(PER_SENDER, state.m_Next[t]);
    EXPECT_FALSE(HasMessages(socket.m_Socket));
}

namespace
{
    // Set by the child of the exit test; read after every static destructor ran.
    HSocket g_LateSocket = 0;

    // Runs at the exit of any process using this program, so it returns at once unless the child
    // of the exit test has set the handle.
    __attribute__((destructor)) void UseSocketsAfterTeardown()
    {
        if (!g_LateSocket)
            return;
        URL url = ToSocket(g_LateSocket);
        bool unknown = DeleteSocket(g_LateSocket) == MESSAGE_RESULT_SOCKET_NOT_FOUND
                       && GetSocketName(g_LateSocket) == 0 && GetSocketNameHash(g_LateSocket) == 0
                       && !IsSocketValid(g_LateSocket) && !HasMessages(g_LateSocket)
                       && Post(0, &url, 1, 0, 0, 0, 0, 0) == MESSAGE_RESULT_SOCKET_NOT_FOUND
                       && Dispatch(g_LateSocket, Collect, 0) == 0 && Consume(g_LateSocket) == 0;
        // Ends the process here and replaces the status given to exit: 0 if every call treated the
        // socket as unknown, 3 otherwise.
        _exit(unknown ? 0 : 3);
    }
}

TEST(MessageSocket, EntryPointsAfterExitTeardownSeeUnknownSockets)
{
    // The block runs in a child process, so g_LateSocket stays 0 in the parent. exit, unlike
    // _exit, runs the static destructors, here with a message still queued, and then
    // UseSocketsAfterTeardown, whose status is the one checked.
    EXPECT_EXIT(
        {
            HSocket socket = 0;
            NewSocket("late", &socket);
            URL url = ToSocket(socket);
            Post(0, &url, 1, 0, 0, 0, 0, 0);
            g_LateSocket = socket;
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MessageURL, Parse)
{
    // A null part means that the URL doesn't have it, an empty one that it is there without text:
    // "main:" has no fragment, while "#" has an empty one.
    struct Case
    {
        const char* text;
        Result      result;
        const char* socket;
        const char* path;
        const char* fragment;
    };
    // 63 characters is the longest socket name that parses; 64 makes the URL malformed.
    std::string socket63(63, 's');
    std::string socket64(64, 's');
    std::string text63 = socket63 + ":/go";
    std::string text64 = socket64 + ":/go";
    const Case cases[] = {
        {"main:/go#script", MESSAGE_RESULT_OK, "main", "/go", "script"},
        {"/go", MESSAGE_RESULT_OK, 0, "/go", 0},
        {"#", MESSAGE_RESULT_OK, 0, "", ""},
        {"main:", MESSAGE_RESULT_OK, "main", "", 0},
        {"#frag", MESSAGE_RESULT_OK, 0, "", "frag"},
        {"a:b:c", MESSAGE_RESULT_MALFORMED_URL, 0, 0, 0},
        {"a#b#c", MESSAGE_RESULT_MALFORMED_URL, 0, 0, 0},
        {"a#b:c", MESSAGE_RESULT_MALFORMED_URL, 0, 0, 0},
        {text63.c_str(), MESSAGE_RESULT_OK, socket63.c_str(), "/go", 0},
        {text64.c_str(), MESSAGE_RESULT_MALFORMED_URL, 0, 0, 0},
    };
    // The parts are a pointer and a length, so they are copied by size. "<null>" keeps an absent
    // part distinct from an empty one.
    auto part = [](const char* p, uint32_t n) { return p ? std::string(p, n) : std::string("<null>"); };
    for (const Case& c : cases)
    {
        StringURL url;
        ASSERT_EQ(c.result, ParseURL(c.text, &url)) << c.text;
        if (c.result != MESSAGE_RESULT_OK)
            continue;
        EXPECT_EQ(c.socket ? c.socket : "<null>", part(url.m_Socket, url.m_SocketSize)) << c.text;
        // Compared without a null check, so a case with an OK result needs a path, even if an
        // empty one.
        EXPECT_EQ(c.path, part(url.m_Path, url.m_PathSize)) << c.text;
        EXPECT_EQ(c.fragment ? c.fragment : "<null>", part(url.m_Fragment, url.m_FragmentSize)) << c.text;
    }
    StringURL empty;
    // Null text is accepted too, but leaves the path null instead of empty.
    EXPECT_EQ(MESSAGE_RESULT_OK, ParseURL(0, &empty));
    EXPECT_EQ(nullptr, empty.m_Path);

    URL url = {1, 2, 3, 4};
    ResetURL(&url);
    // The combined value is 0 only if all four fields are.
    EXPECT_EQ(0u, url.m_Socket | url._reserved | url.m_Path | url.m_Fragment);
    EXPECT_STREQ("MESSAGE_RESULT_MALFORMED_URL", ResultToString(MESSAGE_RESULT_MALFORMED_URL));
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)-77));
}
