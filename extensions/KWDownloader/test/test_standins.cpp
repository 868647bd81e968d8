// The stand-ins the downloader runs on: the foundation's queues, timers,
// notifications and number texts, and the URL session against the fault
// server on 127.0.0.1.

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "h11_server.h"
#include "test_servers.h"
#include "urlsession/urlsession.h"

// The casts choose an overload, as a plain int would fit several equally well. UINT64_MAX shows
// that large unsigned values do not turn negative, and 0.1 that the text is the short form and not
// the full binary expansion.
TEST(Foundation, NumberTexts)
{
    EXPECT_EQ("42", NSNumberText((int64_t)42));
    EXPECT_EQ("-7", NSNumberText((int64_t)-7));
    EXPECT_EQ("18446744073709551615", NSNumberText(UINT64_MAX));
    EXPECT_EQ("0.25", NSNumberText(0.25));
    EXPECT_EQ("1", NSNumberText(1.0));
    EXPECT_EQ("0.1", NSNumberText(0.1));
    EXPECT_EQ("1", NSNumberTextBool(true));
    EXPECT_EQ("0", NSNumberTextBool(false));
}

namespace
{
    // Shared by the posting threads through the observer's user data, hence the mutex.
    struct Counter
    {
        std::mutex m_Mutex;
        int        m_Count = 0;
        std::string m_Value;
    };

    void Count(NSNotification* notification, void* user_data)
    {
        Counter* c = (Counter*)user_data;
        std::lock_guard<std::mutex> lock(c->m_Mutex);
        ++c->m_Count;
        // A notification without "v" still counts but leaves the last value as it was.
        auto it = notification->UserInfo().find("v");
        if (it != notification->UserInfo().end())
            c->m_Value = it->second;
    }
}

TEST(Foundation, NotificationsFromManyThreads)
{
    Counter counter;
    NSNotificationCenter* center = NSNotificationCenter::DefaultCenter();
    // The center keeps a pointer to the counter on this stack frame, so the observer has to be
    // removed before the test returns.
    NSObject* token = center->AddObserverForName("test.count", 0, Count, &counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([center] {
            for (int i = 0; i < 100; ++i)
                center->PostNotificationName("test.count", 0, NSStringDictionary{{"v", "x"}});
        });
    for (std::thread& t : threads)
        t.join();
    center->PostNotificationName("test.other", 0);
    // Four threads post 100 each. The count is read right after the join with no waiting, which
    // holds because a post returns only after its observers have run. The "test.other" post must
    // not add to it.
    EXPECT_EQ(400, counter.m_Count);
    EXPECT_EQ("x", counter.m_Value);
    center->RemoveObserver(token);
    // A post after the removal must leave the count at 400.
    center->PostNotificationName("test.count", 0);
    EXPECT_EQ(400, counter.m_Count);
}

TEST(Foundation, QueuesShareReadsAndSerialiseWrites)
{
    DispatchQueue queue("test.concurrent", DispatchQueue::KIND_CONCURRENT);
    std::atomic<int> readers(0), most(0);
    int value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                // A barrier block runs alone on the queue, which is what protects the plain int:
                // four threads with 200 increments each have to give 800. Under an ordinary Sync
                // on a concurrent queue some increments could be lost.
                queue.BarrierSync([&] { ++value; });
                queue.Sync([&] {
                    int now = ++readers;
                    int seen = most.load();
                    // Raises the peak without a lock. A failed exchange loads the current value
                    // into seen, so the loop ends either when now is stored or when another thread
                    // has stored at least as much.
                    while (now > seen && !most.compare_exchange_weak(seen, now))
                    {
                    }
                    --readers;
                });
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(800, value);
    EXPECT_EQ("test.concurrent", queue.Label());
}

TEST(Foundation, MainQueueAndTimersRunEachTurn)
{
    int blocks = 0, fired = 0, once = 0;
    // The thread is joined before the turn, so the block is surely queued by then. It still has to
    // wait for NSRunLoopRunMainTurn to run it.
    std::thread([&] { DispatchAsyncMain([&] { ++blocks; }); }).join();
    NSTimer* repeating = NSTimer::ScheduledTimer(0.05, true, [&](NSTimer*) { ++fired; });
    NSTimer::ScheduledTimer(0.0, false, [&](NSTimer*) { ++once; });
    NSRunLoopRunMainTurn();
    // One turn runs the queued block and the timer with zero delay, while the repeating timer is
    // not yet due after 0.05 seconds.
    EXPECT_EQ(1, blocks);
    EXPECT_EQ(0, fired);
    EXPECT_EQ(1, once);
    // Allows up to 40 turns of 20 ms, about 0.8 seconds, and stops at the second firing.
    for (int i = 0; i < 40 && fired < 2; ++i)
    {
        usleep(20000);
        NSRunLoopRunMainTurn();
    }
    // Exactly 2 requires that one turn fires a repeating timer no more than once. The single timer
    // and the block must not have run again in the meantime.
    EXPECT_EQ(2, fired);
    EXPECT_EQ(1, once);
    EXPECT_EQ(1, blocks);
    repeating->Invalidate();
    // Longer than the 50 ms interval, so a timer that was still active would be due in the next
    // turn.
    usleep(60000);
    NSRunLoopRunMainTurn();
    EXPECT_EQ(2, fired);
}

namespace
{
    // Carries the result from the completion handler to the waiting test. The status starts at -1,
    // which differs from the 0 that the handler stores when there is no response.
    struct Outcome
    {
        std::mutex              m_Mutex;
        std::condition_variable m_Done;
        bool                    m_Finished = false;
        int32_t                 m_Status = -1;
        int64_t                 m_Error = 0;
        std::string             m_Body;
        NSHTTPHeaderFields      m_Headers;
    };

    // Turns the asynchronous task into a blocking call. It returns after 20 seconds even without
    // an answer, so a caller checks m_Finished before it relies on the rest. The handler writes
    // through out, which has to stay alive until it has run.
    void Fetch(const NSMutableURLRequest& request, Outcome* out, bool cancel = false)
    {
        NSURLSessionDataTask* task = NSURLSession::SharedSession()->DataTaskWithRequest(
            request, [out](const std::vector<uint8_t>& data, const NSHTTPURLResponse* response, const NSError* error) {
                std::lock_guard<std::mutex> lock(out->m_Mutex);
                out->m_Status = response ? response->m_StatusCode : 0;
                out->m_Error = error ? error->m_Code : 0;
                out->m_Body.assign(data.begin(), data.end());
                if (response)
                    out->m_Headers = response->m_HeaderFields;
                out->m_Finished = true;
                // Notified with the lock still held, so the waiting side cannot return and destroy
                // the Outcome while the condition variable is in use.
                out->m_Done.notify_all();
            });
        task->Resume();
        if (cancel)
        {
            // Gives the task 100 ms to get under way, so that it is a running request that is
            // cancelled.
            usleep(100000);
            task->Cancel();
        }
        // The reference is given up before the answer arrives, so a running task has to keep
        // itself alive until its handler is done.
        task->Release();
        std::unique_lock<std::mutex> lock(out->m_Mutex);
        // The condition is tested before waiting, so an answer that came earlier is not missed.
        out->m_Done.wait_for(lock, std::chrono::seconds(20), [out] { return out->m_Finished; });
    }
}

class URLSessionTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(m_Server.Start()); }
    // The injector is set for the whole process and not for one session. An empty one removes it,
    // so that the next test gets real answers.
    void TearDown() override { NSURLSessionStandinSetInjector(NSURLSessionInjector()); }
    std::string Url(const std::string& path) { return m_Server.Url(path); }

    kwdtest::FaultServer m_Server;
};

TEST_F(URLSessionTest, RangedGetsAndHeaders)
{
    NSMutableURLRequest request(Url("/plain/10000"));
    request.AddValueForHTTPHeaderField("bytes=100-199", "Range");
    request.AddValueForHTTPHeaderField("a", "X-Test");
    request.AddValueForHTTPHeaderField("b", "x-test");
    // Field names match without regard to case, and adding to an existing name joins the values
    // with a comma instead of replacing the first.
    EXPECT_EQ("a, b", *request.ValueForHTTPHeaderField("X-TEST"));
    Outcome out;
    Fetch(request, &out);
    ASSERT_TRUE(out.m_Finished);
    EXPECT_EQ(0, out.m_Error);
    EXPECT_EQ(206, out.m_Status);
    // Both ends of the range are included, so 100-199 is 100 bytes. They are compared with the
    // pattern from offset 100, because the bytes depend on their position.
    EXPECT_EQ(kwdtest::PatternBytes(200).substr(100), out.m_Body);
    EXPECT_EQ("\"v1\"", *NSHTTPHeaderFieldValue(out.m_Headers, "etag"));

    NSMutableURLRequest head(Url("/plain/10000"));
    head.SetHTTPMethod("HEAD");
    Outcome h;
    Fetch(head, &h);
    EXPECT_EQ(200, h.m_Status);
    // A HEAD answer has no body, yet its Content-Length states the size a GET would bring.
    EXPECT_EQ("10000", *NSHTTPHeaderFieldValue(h.m_Headers, "Content-Length"));
    std::vector<NSHTTPCookie> cookies = NSHTTPCookie::CookiesWithResponseHeaderFields(h.m_Headers, Url("/plain/10000"));
    ASSERT_EQ(1u, cookies.size());
    EXPECT_EQ("session", cookies[0].m_Name);
    EXPECT_EQ("/", cookies[0].m_Path);
    NSHTTPHeaderFields fields = NSHTTPCookie::RequestHeaderFieldsWithCookies(cookies);
    ASSERT_EQ(1u, fields.size());
    // Just the name and the value go back to the server; the path checked above stays on the
    // client's side.
    EXPECT_EQ("session=abc", fields[0].second);
}

TEST_F(URLSessionTest, FailuresAreErrors)
{
    // The first two rows use the same slow path: one runs into its 0.3 second timeout, the other
    // is cancelled after 100 ms, long before its 10 seconds. The third goes to a freshly picked
    // port with no server on it, where the exact error code is left open.
    struct Case
    {
        std::string m_Url;
        double      m_Timeout;
        bool        m_Cancel;
        int64_t     m_Error;  // 0: any error
    } cases[] = {
        {Url("/slow/100"), 0.3, false, NSURLErrorTimedOut},
        {Url("/slow/100"), 10, true, NSURLErrorCancelled},
        {"http://127.0.0.1:" + std::to_string(nettest::PickPort()) + "/x", 5, false, 0},
        {"ftp://127.0.0.1/x", 5, false, NSURLErrorUnsupportedURL},
    };
    for (const Case& c : cases)
    {
        NSMutableURLRequest request(c.m_Url);
        request.SetTimeoutInterval(c.m_Timeout);
        Outcome out;
        Fetch(request, &out, c.m_Cancel);
        ASSERT_TRUE(out.m_Finished) << c.m_Url;
        if (c.m_Error)
            EXPECT_EQ(c.m_Error, out.m_Error) << c.m_Url;
        else
            EXPECT_NE(0, out.m_Error) << c.m_Url;
        // The 0 comes from a handler that ran without a response; an Outcome never filled in would
        // still hold -1.
        EXPECT_EQ(0, out.m_Status) << c.m_Url;
    }
}

TEST_F(URLSessionTest, InjectedAnswers)
{
    // Chooses the answer by a piece of the URL. A status or an error replaces the exchange with
    // the server, whereas a delay only holds it back.
    NSURLSessionStandinSetInjector([](const NSMutableURLRequest& request, NSURLSessionInjection* injection) {
        if (request.URL().find("/status") != std::string::npos)
            injection->m_Status = 503;
        if (request.URL().find("/fail") != std::string::npos)
            injection->m_ErrorCode = NSURLErrorNetworkConnectionLost;
        if (request.URL().find("/late") != std::string::npos)
            injection->m_DelayMs = 200;
    });
    Outcome status, fail, late;
    Fetch(NSMutableURLRequest(Url("/status/1")), &status);
    Fetch(NSMutableURLRequest(Url("/fail/1")), &fail);
    Fetch(NSMutableURLRequest(Url("/late/plain/5")), &late);
    EXPECT_EQ(503, status.m_Status);
    EXPECT_EQ(0, status.m_Error);
    EXPECT_EQ(NSURLErrorNetworkConnectionLost, fail.m_Error);
    // The delayed request does go out, and the server does not know the path "/late/plain/5", so
    // the 404 is its own answer.
    EXPECT_EQ(404, late.m_Status);
    std::vector<std::string> requests = m_Server.Requests();
    // The one logged request is the delayed one; the other two were answered without reaching the
    // server.
    EXPECT_EQ(1u, requests.size());
}

// A URL, or a header name or value, holding a line break ends the task with
// an error before a byte of it goes out: the echo server records only the
// clean request after them.
TEST(URLSession, CallerTextCannotSplitTheRequest)
{
    nettest::RecordingServer server;
    // The rows put the break in each place a caller controls: the URL, the value and the name. One
    // uses a lone line feed, since some servers take that as the end of a line too.
    struct Case
    {
        std::string m_Url;
        const char* m_Name;
        const char* m_Value;
    } cases[] = {
        {server.Url("http", "/a\r\nX-Injected: 1\r\n\r\nGET /smuggled HTTP/1.1"), "X-Note", "1"},
        {server.Url("http", "/a"), "X-Note", "1\r\nX-Injected: 1"},
        {server.Url("http", "/a"), "X-Note", "1\nX-Injected: 1"},
        {server.Url("http", "/a"), "X-Injected: 1\r\nX-Note", "1"},
    };
    for (const Case& c : cases)
    {
        NSMutableURLRequest request(c.m_Url);
        // The value comes before the name in this call.
        request.SetValueForHTTPHeaderField(c.m_Value, c.m_Name);
        Outcome out;
        Fetch(request, &out);
        ASSERT_TRUE(out.m_Finished) << c.m_Url << c.m_Value;
        EXPECT_NE(0, out.m_Error) << c.m_Url << c.m_Value;
        EXPECT_EQ(0, out.m_Status) << c.m_Url << c.m_Value;
    }
    Outcome clean;
    Fetch(NSMutableURLRequest(server.Url("http", "/clean")), &clean);
    EXPECT_EQ(200, clean.m_Status);
    const std::string received = server.Received();
    // Position 0 means that these are the first bytes the server ever received, so none of the
    // refused requests sent even a part of itself.
    EXPECT_EQ(0u, received.find("GET /clean HTTP/1.1\r\n")) << received;
    EXPECT_EQ(std::string::npos, received.find("X-Injected")) << received;
    EXPECT_EQ(std::string::npos, received.find("smuggled")) << received;
}

// The downloader's requests (its ranged GETs and HEADs, with the caller's
// fields) as a strict HTTP/1.1 parser reads them: one request each, one
// Host, no framing of the caller's, the URL's fragment and userinfo not
// in the request.
TEST(URLSession, RequestsParseAsOneRequestEach)
{
    nettest::H11Server server;
    ASSERT_NE(0, server.Port()) << server.Log();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // What the caller passes in stands beside what the server should read. A Content-Length of 40
    // on a GET without a body would make the server wait for bytes that never come, so both
    // framing fields are dropped. The caller's Host replaces the default and does not become a
    // second one.
    struct Row
    {
        const char* m_Name;
        const char* m_Method;
        std::string m_Url;
        NSHTTPHeaderFields m_Fields;
        const char* m_Target;
        nettest::Headers m_Headers;
    } rows[] = {
        {"ranged GET", "GET", base + "/block", {{"Range", "bytes=0-99"}}, "/block", {{"host", host}, {"range", "bytes=0-99"}}},
        {"HEAD", "HEAD", base + "/head", {}, "/head", {{"host", host}}},
        {"caller framing", "GET", base + "/cl", {{"Content-Length", "40"}, {"Transfer-Encoding", "chunked"}}, "/cl", {{"host", host}}},
        {"caller Host", "GET", base + "/h", {{"Host", "cdn.example"}}, "/h", {{"host", "cdn.example"}}},
        {"query and fragment", "GET", base + "/q?v=2#part", {}, "/q?v=2", {{"host", host}}},
        {"userinfo", "GET", "http://u:p@127.0.0.1:" + std::to_string(server.Port()) + "/u", {}, "/u", {{"host", host}}},
    };
    size_t records = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        NSMutableURLRequest request(row.m_Url);
        request.SetHTTPMethod(row.m_Method);
        request.SetAllHTTPHeaderFields(row.m_Fields);
        Outcome out;
        Fetch(request, &out);
        ASSERT_TRUE(out.m_Finished);
        EXPECT_EQ(200, out.m_Status);
        // The index moves on by one per row, which ties each request to exactly one record. If a
        // row caused an additional request, every later comparison would be off by one and fail.
        EXPECT_EQ(nettest::H11Record({nettest::H11Request(row.m_Method, row.m_Target, row.m_Headers, "")}), server.Record(records++));
    }
}
