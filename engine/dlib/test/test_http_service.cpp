// The HTTP service against nginx and a scripted server on loopback: many
// requests in parallel, progress, cancelling, headers, failures and
// deleting the service with requests queued.

#include <gtest/gtest.h>

#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/http_service.h"
#include "dlib/log.h"
#include "dlib/message.h"
#include "dlib/socket.h"
#include "captured_log.h"
#include "net_test_util.h"

#include <netdb.h>
#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

using namespace nettest;

namespace
{
    // Everything one request's callback saw.
    struct Events
    {
        std::vector<std::string> m_Headers;
        std::string              m_Body;
        std::vector<HttpResponseInfo> m_Progress;
        int                      m_Completions = 0;
        int32_t                  m_Result = 0;
        int32_t                  m_Status = -1;
        uint32_t m_TimedOut = 0;
        uint32_t m_ProxyStatus = 0;
        std::string              m_URL;
        std::string              m_Path;
        std::set<pthread_t>      m_Threads;
        int                      m_CancelOn = -1;  // event whose first occurrence answers 1
    };

    // The events of many requests, and a wait for their completions.
    struct Collector
    {
        std::mutex              m_Mutex;
        std::condition_variable m_Done;
        std::map<HttpRequest*, Events*> m_ByRequest;
        int                     m_Completed = 0;

        bool WaitCompleted(int n)
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            return m_Done.wait_for(lock, std::chrono::seconds(60), [&] { return m_Completed >= n; });
        }
    };

    struct Context
    {
        Collector* m_Collector;
        Events*    m_Events;
    };

    int OnResponse(HttpRequest*, void* user_data, const HttpResponseInfo* info)
    {
        Context* c = (Context*)user_data;
        std::lock_guard<std::mutex> lock(c->m_Collector->m_Mutex);
        Events* e = c->m_Events;
        e->m_Threads.insert(pthread_self());
        int answer = 0;
        if (HttpResponseGetEvent(info) == e->m_CancelOn)
        {
            answer = 1;
            e->m_CancelOn = -1;
        }
        switch (HttpResponseGetEvent(info))
        {
            case HTTP_EVENT_HEADER:
                e->m_Headers.push_back(std::string(HttpResponseGetHeader(info), HttpResponseGetHeaderSize(info)));
                break;
            case HTTP_EVENT_DATA:
                e->m_Body.append((const char*)HttpResponseGetData(info), HttpResponseGetDataSize(info));
                break;
            case HTTP_EVENT_PROGRESS:
                e->m_Progress.push_back(*info);
                break;
            case HTTP_EVENT_COMPLETE:
                ++e->m_Completions;
                e->m_Result = info->m_Result;
                e->m_Status = HttpResponseGetStatusCode(info);
                e->m_TimedOut = info->m_TimedOut;
                e->m_ProxyStatus = info->m_ProxyStatus;
                e->m_URL = HttpResponseGetURL(info) ? HttpResponseGetURL(info) : "";
                e->m_Path = HttpResponseGetPath(info) ? HttpResponseGetPath(info) : "";
                ++c->m_Collector->m_Completed;
                c->m_Collector->m_Done.notify_all();
                break;
        }
        return answer;
    }

    // A request to url whose events land in events.
    HttpRequest* NewRequest(const std::string& url, Context* context)
    {
        HttpRequest* request = 0;
        EXPECT_EQ(0, HttpNewRequest(&request));
        EXPECT_EQ(0, HttpSetURL(request, url.c_str()));
        EXPECT_EQ(0, HttpSetResponseCallback(request, OnResponse, context));
        return request;
    }

    std::string Pattern(size_t size, int seed)
    {
        std::string s(size, 0);
        for (size_t i = 0; i < size; ++i)
            s[i] = (char)('a' + (i * 7 + seed) % 26);
        return s;
    }
}

class HttpServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dmSocket::Initialize();
    }

    static void TearDownTestSuite()
    {
        dmSocket::Finalize();
    }
};

TEST_F(HttpServiceTest, WorkerCount)
{
    struct { int m_Asked; uint32_t m_Workers; } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {4, 4}, {15, 15}, {16, 15}, {20, 15}};
    for (auto& c : cases)
    {
        HttpService* service = 0;
        ASSERT_EQ(0, HttpNewServiceWithCacheInternal(c.m_Asked, 0, &service)) << c.m_Asked;
        EXPECT_EQ(c.m_Workers, dmHttpService::GetWorkerCount(service)) << c.m_Asked;
        HttpDeleteServiceInternal(service);
    }
    EXPECT_EQ(-10, HttpNewServiceWithCacheInternal(4, 0, 0));
    HttpDeleteServiceInternal(0);
}

TEST_F(HttpServiceTest, RequestArguments)
{
    EXPECT_EQ(-10, HttpNewRequest(0));
    EXPECT_EQ(-10, HttpSetURL(0, "http://x/"));
    HttpRequest* request = 0;
    ASSERT_EQ(0, HttpNewRequest(&request));
    EXPECT_EQ(-10, HttpSetURL(request, 0));
    EXPECT_EQ(-10, HttpSetMethod(request, 0));
    // Nothing that could end the request line or a header.
    for (const char* url : {"http://x/a\r\nX-Injected: 1", "http://x/a b", "http://x\n/", "http://x/\x7f", ""})
        EXPECT_EQ(-10, HttpSetURL(request, url)) << url;
    for (const char* method : {"GET /x HTTP/1.1\r\n", "GE T", "G(T", ""})
        EXPECT_EQ(-10, HttpSetMethod(request, method)) << method;
    EXPECT_EQ(0, HttpSetMethod(request, "PATCH"));
    EXPECT_EQ(-10, HttpAddHeader(request, "A: b\r\nX-Injected: 1"));
    EXPECT_EQ(-10, HttpAddHeader(request, "A: b\n"));
    EXPECT_EQ(-10, HttpAddHeader(request, "NoSeparator"));
    EXPECT_EQ(0, HttpAddHeader(request, "Empty;"));
    EXPECT_EQ(0, HttpAddHeader(request, "A: b"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0, HttpAddHeader(request, "X-Many:1"));
    EXPECT_EQ(-10, HttpSetRequestBody(request, 0, 5));
    EXPECT_EQ(0, HttpSetRequestBody(request, 0, 0));
    EXPECT_EQ(0, HttpSetResponsePath(request, "/tmp/x"));
    EXPECT_EQ(0, HttpSetResponsePath(request, 0));

    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    uint32_t id = 77;
    EXPECT_EQ(-10, HttpPushRequest(service, request, &id));  // no URL yet
    EXPECT_EQ(0u, id);
    EXPECT_EQ(-10, HttpPushRequest(service, request, 0));
    EXPECT_EQ(-10, HttpPushRequest(0, request, &id));
    HttpDeleteRequest(request);
    HttpDeleteServiceInternal(service);
}

TEST_F(HttpServiceTest, FiftyRequestsOnFourWorkers)
{
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const int N = 50;
    std::vector<std::string> files(N);
    for (int i = 0; i < N; ++i)
    {
        files[i] = Pattern(1000 + i * 7919, i);
        WriteFile(nginx.Root() + "/f" + std::to_string(i), files[i]);
    }

    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(4, 0, &service));
    Collector collector;
    std::vector<Events> events(N);
    std::vector<Context> contexts(N);
    std::set<uint32_t> ids;
    for (int i = 0; i < N; ++i)
    {
        contexts[i] = {&collector, &events[i]};
        std::string url = "http://127.0.0.1:" + std::to_string(nginx.m_HttpPort) + "/f" + std::to_string(i);
        HttpRequest* request = NewRequest(url, &contexts[i]);
        EXPECT_EQ(0, HttpSetReportProgress(request, 1));
        EXPECT_EQ(0, HttpSetResponsePath(request, ("/save/" + std::to_string(i)).c_str()));
        uint32_t id = 0;
        ASSERT_EQ(0, HttpPushRequest(service, request, &id));
        EXPECT_GT(id, 0xffffu);
        ids.insert(id);
        // A pushed request belongs to the service.
        EXPECT_EQ(-10, HttpSetURL(request, "http://elsewhere/"));
        EXPECT_EQ(-10, HttpPushRequest(service, request, &id));
    }
    EXPECT_EQ((size_t)N, ids.size());
    ASSERT_TRUE(collector.WaitCompleted(N));

    std::set<pthread_t> threads;
    for (int i = 0; i < N; ++i)
    {
        const Events& e = events[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(1, e.m_Completions);
        EXPECT_EQ(dmHttpClient::RESULT_OK, e.m_Result);
        EXPECT_EQ(200, e.m_Status);
        EXPECT_TRUE(e.m_Body == files[i]) << e.m_Body.size() << " bytes, expected " << files[i].size();
        EXPECT_EQ("/save/" + std::to_string(i), e.m_Path);
        EXPECT_NE(std::string::npos, e.m_URL.find("/f" + std::to_string(i)));
        // Header lines join name and value with a colon.
        bool length_header = false;
        for (const std::string& h : e.m_Headers)
            length_header |= h == "Content-Length:" + std::to_string(files[i].size());
        EXPECT_TRUE(length_header);
        ASSERT_FALSE(e.m_Progress.empty());
        EXPECT_EQ(files[i].size(), e.m_Progress.back().m_BytesReceived);
        EXPECT_EQ(files[i].size(), e.m_Progress.back().m_BytesTotal);
        EXPECT_EQ(1u, e.m_Threads.size());  // one worker runs a request
        threads.insert(e.m_Threads.begin(), e.m_Threads.end());
    }
    EXPECT_LE(threads.size(), 4u);
    EXPECT_GE(threads.size(), 2u);
    HttpDeleteServiceInternal(service);
}

TEST_F(HttpServiceTest, PostWithUploadProgress)
{
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(2, 0, &service));
    Collector collector;
    Events events;
    Context context = {&collector, &events};
    std::string body = Pattern(300000, 3);
    HttpRequest* request = NewRequest("http://127.0.0.1:" + std::to_string(nginx.m_HttpPort) + "/echo", &context);
    EXPECT_EQ(0, HttpSetMethod(request, "POST"));
    EXPECT_EQ(0, HttpSetRequestBody(request, body.data(), (uint32_t)body.size()));
    EXPECT_EQ(0, HttpSetReportProgress(request, 1));
    uint32_t id = 0;
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    ASSERT_TRUE(collector.WaitCompleted(1));
    EXPECT_EQ(dmHttpClient::RESULT_OK, events.m_Result);
    EXPECT_EQ("posted", events.m_Body);
    // A request repeated on a fresh connection reports its upload again.
    uint32_t sent = 0;
    for (const HttpResponseInfo& p : events.m_Progress)
    {
        if (p.m_BytesSent)
        {
            EXPECT_LE(p.m_BytesSent, body.size());
            EXPECT_EQ(body.size(), p.m_BytesTotal);
            sent = p.m_BytesSent;
        }
    }
    EXPECT_EQ(body.size(), sent);
    HttpDeleteServiceInternal(service);
}

TEST_F(HttpServiceTest, Cancelling)
{
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    WriteFile(nginx.Root() + "/big", Pattern(4 << 20, 1));
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.m_HttpPort);

    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(2, 0, &service));
    Collector collector;
    Events on_header, on_data, on_progress;
    on_header.m_CancelOn = HTTP_EVENT_HEADER;
    on_data.m_CancelOn = HTTP_EVENT_DATA;
    on_progress.m_CancelOn = HTTP_EVENT_PROGRESS;
    Context contexts[] = {{&collector, &on_header}, {&collector, &on_data}, {&collector, &on_progress}};
    for (Context& c : contexts)
    {
        HttpRequest* request = NewRequest(base + "/big", &c);
        EXPECT_EQ(0, HttpSetReportProgress(request, 1));
        uint32_t id = 0;
        ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    }
    ASSERT_TRUE(collector.WaitCompleted(3));
    for (Events* e : {&on_header, &on_data, &on_progress})
    {
        EXPECT_EQ(1, e->m_Completions);
        EXPECT_EQ(dmHttpClient::RESULT_INVAL, e->m_Result);
        EXPECT_LT(e->m_Body.size(), (size_t)(4 << 20));
    }
    // Once cancelled, no more header or data events.
    EXPECT_EQ(1u, on_header.m_Headers.size());
    EXPECT_TRUE(on_header.m_Body.empty());

    // Cancelling by id; an id that names nothing is refused.
    EXPECT_EQ(-10, dmHttpService::CancelRequest(service, 0));
    EXPECT_EQ(-10, dmHttpService::CancelRequest(service, 0x10001));
    Events by_id;
    Context context = {&collector, &by_id};
    HttpRequest* request = NewRequest(base + "/big", &context);
    uint32_t id = 0;
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    EXPECT_EQ(0, dmHttpService::CancelRequest(service, id));
    ASSERT_TRUE(collector.WaitCompleted(4));
    EXPECT_EQ(dmHttpClient::RESULT_INVAL, by_id.m_Result);
    // The id is gone with its request.
    EXPECT_EQ(-10, dmHttpService::CancelRequest(service, id));
    HttpDeleteServiceInternal(service);
}

TEST_F(HttpServiceTest, CachedAndRangedRequests)
{
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string file = Pattern(50000, 9);
    WriteFile(nginx.Root() + "/cached", file);
    TempDir cache_dir;
    dmHttpCache::NewParams cache_params;
    dmHttpCache::SetDefaultParams(&cache_params);
    std::string cache_path = cache_dir / "http-cache";
    cache_params.m_Path = cache_path.c_str();
    dmHttpCache::Cache* cache = 0;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&cache_params, &cache));

    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(2, cache, &service));
    Collector collector;
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.m_HttpPort) + "/cached";
    // One after another: full, ranged, full again (revalidated from the cache).
    const char* ranges[] = {0, "Range: bytes=0-9", 0};
    Events events[3];
    Context contexts[3];
    for (int i = 0; i < 3; ++i)
    {
        contexts[i] = {&collector, &events[i]};
        HttpRequest* request = NewRequest(url, &contexts[i]);
        if (ranges[i])
        {
            EXPECT_EQ(0, HttpAddHeader(request, ranges[i]));
        }
        uint32_t id = 0;
        ASSERT_EQ(0, HttpPushRequest(service, request, &id));
        ASSERT_TRUE(collector.WaitCompleted(i + 1));
    }
    EXPECT_TRUE(events[0].m_Body == file);
    EXPECT_EQ(file.substr(0, 10), events[1].m_Body);
    EXPECT_EQ(206, events[1].m_Status);
    // The ranged answer is kept under its own key: the full body comes back.
    EXPECT_TRUE(events[2].m_Body == file) << events[2].m_Body.size();
    // nginx logs a request after answering it.
    for (int wait = 0; wait < 200 && nginx.AccessLog().find(" 304") == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(std::string::npos, nginx.AccessLog().find(" 304")) << nginx.AccessLog();
    HttpDeleteServiceInternal(service);
    EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Close(cache));
}

TEST_F(HttpServiceTest, CustomHeaders)
{
    ScriptServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Reply: yes\r\n\r\nok"}});
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    Collector collector;
    Events events;
    Context context = {&collector, &events};
    HttpRequest* request = NewRequest("http://127.0.0.1:" + std::to_string(server.Port()), &context);
    EXPECT_EQ(0, HttpAddHeader(request, "X-Empty;"));
    EXPECT_EQ(0, HttpAddHeader(request, "X-Space: value"));
    EXPECT_EQ(0, HttpAddHeader(request, "X-Colons:a:b"));
    uint32_t id = 0;
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    ASSERT_TRUE(collector.WaitCompleted(1));
    EXPECT_EQ(dmHttpClient::RESULT_OK, events.m_Result);
    EXPECT_EQ("ok", events.m_Body);
    ASSERT_EQ(1u, server.Requests().size());
    const std::string sent = server.Requests()[0];
    EXPECT_EQ(0u, sent.find("GET / HTTP/1.1\r\n")) << sent;  // an empty path asks for "/"
    EXPECT_NE(std::string::npos, sent.find("\r\nX-Empty: \r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("\r\nX-Space:  value\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("\r\nX-Colons: a:b\r\n")) << sent;
    bool reply = false;
    for (const std::string& h : events.m_Headers)
        reply |= h == "X-Reply:yes";
    EXPECT_TRUE(reply);
    HttpDeleteServiceInternal(service);
}

// A proxy that refuses the tunnel: the request ends without a status of the
// site, without the proxy's headers, and names the proxy's status.
TEST_F(HttpServiceTest, ProxyRefusal)
{
    ScriptServer proxy({{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nSet-Cookie: proxy=1\r\nContent-Length: 0\r\n\r\n"}});
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    Collector collector;
    Events events;
    Context context = {&collector, &events};
    HttpRequest* request = NewRequest("https://localhost:8443/x", &context);
    ASSERT_EQ(0, HttpSetProxy(request, ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str()));
    uint32_t id = 0;
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    ASSERT_TRUE(collector.WaitCompleted(1));
    HttpDeleteServiceInternal(service);
    EXPECT_EQ(0, events.m_Status);
    EXPECT_EQ(302u, events.m_ProxyStatus);
    EXPECT_TRUE(events.m_Headers.empty());
}

TEST_F(HttpServiceTest, HostThatDoesNotResolve)
{
    dmSocket::SetResolver([](const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; });
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    Collector collector;
    Events events;
    Context context = {&collector, &events};
    HttpRequest* request = NewRequest("http://nowhere.test/x", &context);
    uint32_t id = 0;
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    ASSERT_TRUE(collector.WaitCompleted(1));
    EXPECT_EQ(dmHttpClient::RESULT_SOCKET_ERROR, events.m_Result);
    EXPECT_EQ(0, events.m_Status);
    HttpDeleteServiceInternal(service);
    dmSocket::SetResolver(0);
}

// Failures are logged with the URL's query and fragment masked (URLs with
// userinfo are refused before they are pushed); a request that ran out of
// its time-out says so in its completion.
TEST_F(HttpServiceTest, FailuresLogMaskedURLsAndTimeOuts)
{
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    uint16_t closed_port = 0;
    int listener = ListenLoopback(&closed_port);
    ASSERT_GE(listener, 0);
    close(listener);
    ScriptServer stalled({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", ""}});
    CapturedLog log;
    Collector collector;
    Events refused, slow;
    Context refused_context = {&collector, &refused}, slow_context = {&collector, &slow};
    HttpRequest* request = 0;
    ASSERT_EQ(0, HttpNewRequest(&request));
    EXPECT_NE(0, HttpSetURL(request, "http://user:secret@127.0.0.1:1/x"));
    HttpDeleteRequest(request);
    uint32_t id = 0;
    request = NewRequest("http://127.0.0.1:" + std::to_string(closed_port) + "/x?access_token=secret#frag", &refused_context);
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    request = NewRequest("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/slow", &slow_context);
    ASSERT_EQ(0, HttpSetTimeout(request, 500000));
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    ASSERT_TRUE(collector.WaitCompleted(2));
    HttpDeleteServiceInternal(service);
    EXPECT_EQ(0, log.Count("secret")) << log.Text();
    EXPECT_EQ(1, log.Count("HTTP request to 'http://127.0.0.1:" + std::to_string(closed_port) + "/x?***#***' failed")) << log.Text();
    EXPECT_EQ(dmHttpClient::RESULT_SOCKET_ERROR, slow.m_Result);
    EXPECT_EQ(500000u, slow.m_TimedOut);
    EXPECT_EQ(0u, refused.m_TimedOut);
}

// The time-out counts from the push: a request that waited for the one
// worker longer than its time-out ends timed out without being sent.
TEST_F(HttpServiceTest, TimeOutCountsTheWaitForAWorker)
{
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    ScriptServer stalled({{"", ""}});
    ScriptServer quick({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    Collector collector;
    Events first, queued;
    Context first_context = {&collector, &first}, queued_context = {&collector, &queued};
    uint32_t id = 0;
    HttpRequest* request = NewRequest("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/slow", &first_context);
    ASSERT_EQ(0, HttpSetTimeout(request, 1500000));
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    // Waits behind the first for at least 1.5 s: more than its own time-out.
    request = NewRequest("http://127.0.0.1:" + std::to_string(quick.Port()) + "/quick", &queued_context);
    ASSERT_EQ(0, HttpSetTimeout(request, 1000000));
    ASSERT_EQ(0, HttpPushRequest(service, request, &id));
    ASSERT_TRUE(collector.WaitCompleted(2));
    HttpDeleteServiceInternal(service);
    EXPECT_EQ(1500000u, first.m_TimedOut);
    EXPECT_EQ(0, queued.m_Status);
    EXPECT_EQ(1000000u, queued.m_TimedOut);
    EXPECT_TRUE(quick.Requests().empty());
}

TEST_F(HttpServiceTest, RequestIdsCarryWrappingVersions)
{
    dmSocket::SetResolver([](const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; });
    dmLogSetLevel(LOG_SEVERITY_FATAL);  // a request that runs logs its missing route
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));

    // The first request's completion holds the only worker, so the others
    // stay queued and in the table.
    struct Gate
    {
        std::mutex              m_Mutex;
        std::condition_variable m_Changed;
        bool                    m_Open = false;
        bool                    m_Entered = false;
    } gate;
    auto on_response = [](HttpRequest*, void* user_data, const HttpResponseInfo* info) -> int {
        Gate* g = (Gate*)user_data;
        std::unique_lock<std::mutex> lock(g->m_Mutex);
        if (info->m_Event == HTTP_EVENT_COMPLETE && !g->m_Entered)
        {
            g->m_Entered = true;
            g->m_Changed.notify_all();
            g->m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return g->m_Open; });
        }
        return 0;
    };
    auto new_request = [&]() {
        HttpRequest* request = 0;
        EXPECT_EQ(0, HttpNewRequest(&request));
        EXPECT_EQ(0, HttpSetURL(request, "http://nowhere.test/"));
        EXPECT_EQ(0, HttpSetResponseCallback(request, on_response, &gate));
        return request;
    };

    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 65536; ++i)
    {
        uint32_t id = 0;
        ASSERT_EQ(0, HttpPushRequest(service, new_request(), &id)) << i;
        ids.push_back(id);
        if (i == 0)
        {
            std::unique_lock<std::mutex> lock(gate.m_Mutex);
            ASSERT_TRUE(gate.m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.m_Entered; }));
        }
    }
    // Slot in the low half (the completed first request's slot is reused),
    // version in the high half, wrapping from 65535 to 1.
    EXPECT_EQ(0x10001u, ids[0]);
    EXPECT_EQ(0x20001u, ids[1]);
    EXPECT_EQ(0x30002u, ids[2]);
    EXPECT_EQ(0xffff0000u | 65534u, ids[65534]);
    EXPECT_EQ(0x10000u | 65535u, ids[65535]);

    // Every slot is in use now.
    HttpRequest* refused = new_request();
    uint32_t id = 5;
    EXPECT_EQ(-10, HttpPushRequest(service, refused, &id));
    EXPECT_EQ(0u, id);
    HttpDeleteRequest(refused);

    {
        std::lock_guard<std::mutex> lock(gate.m_Mutex);
        gate.m_Open = true;
        gate.m_Changed.notify_all();
    }
    // The queued requests end with the service.
    HttpDeleteServiceInternal(service);
    dmLogSetLevel(LOG_SEVERITY_USER_DEBUG);
    dmSocket::SetResolver(0);
}

TEST_F(HttpServiceTest, DeletingDropsQueuedRequests)
{
    // The server reads the first request and does not answer: the only
    // worker stays busy while the others queue.
    ScriptServer server({{"", ""}});
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    Collector collector;
    std::vector<Events> events(4);
    std::vector<Context> contexts(4);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/wait";
    for (int i = 0; i < 4; ++i)
    {
        contexts[i] = {&collector, &events[i]};
        uint32_t id = 0;
        ASSERT_EQ(0, HttpPushRequest(service, NewRequest(url, &contexts[i]), &id));
        if (i == 0)
        {
            for (int wait = 0; wait < 500 && server.Requests().empty(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(1u, server.Requests().size());
        }
    }
    HttpDeleteServiceInternal(service);
    // The running request ends cancelled; the queued ones go without events.
    EXPECT_EQ(1, events[0].m_Completions);
    EXPECT_EQ(dmHttpClient::RESULT_INVAL, events[0].m_Result);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(0, events[i].m_Completions) << i;
}

TEST_F(HttpServiceTest, RequestTheBalancerCannotForwardCompletesWithAnError)
{
    // The server reads the first request and does not answer, which keeps
    // the only worker busy (not waiting on its socket) while it is deleted.
    ScriptServer server({{"", ""}});
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));
    Collector collector;
    Events held_events, refused_events;
    Context held = {&collector, &held_events}, refused = {&collector, &refused_events};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/wait";
    uint32_t id = 0;
    ASSERT_EQ(0, HttpPushRequest(service, NewRequest(url, &held), &id));
    for (int wait = 0; wait < 500 && server.Requests().empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, server.Requests().size());

    dmMessage::HSocket worker_socket = 0;
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::GetSocket("@__http_worker_0", &worker_socket));
    ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::DeleteSocket(worker_socket));
    ASSERT_EQ(0, HttpPushRequest(service, NewRequest(url, &refused), &id));
    EXPECT_TRUE(collector.WaitCompleted(1));
    EXPECT_EQ(1, refused_events.m_Completions);
    EXPECT_EQ(dmHttpClient::RESULT_SOCKET_ERROR, refused_events.m_Result);
    HttpDeleteServiceInternal(service);
    EXPECT_EQ(dmHttpClient::RESULT_INVAL, held_events.m_Result);
}

// Response buffers: an empty one takes the size hint, but never more than
// the first-reservation cap whatever the server announced; a full one
// doubles, by 1024 bytes at least; 4 GiB is refused without a change.
TEST(HttpResponseBuffer, Growth)
{
    struct Case
    {
        uint32_t m_Capacity; // before
        uint32_t m_Size;     // before
        uint32_t m_Append;
        int64_t  m_Hint;
        uint32_t m_Expected; // capacity after
    };
    const Case cases[] = {
        {0, 0, 10, -1, 1024},
        {0, 0, 10, 5000, 5000},
        {0, 0, 10, 0xffffffffll, dmHttpService::MAX_FIRST_RESERVATION},
        {0, 0, 3000, 100, 3000},
        {1024, 1024, 1, 1u << 30, 2048},
        {100, 100, 1, -1, 1124},
        {4096, 10, 10, 1u << 30, 4096},
    };
    for (const Case& c : cases)
    {
        dmHttpService::ResponseBuffer buffer;
        ASSERT_TRUE(buffer.SetCapacity(c.m_Capacity));
        std::string before(c.m_Size, 'a');
        ASSERT_TRUE(dmHttpService::AppendResponseBuffer(buffer, before.data(), c.m_Size, -1));
        ASSERT_EQ(c.m_Capacity, buffer.Capacity());
        std::string data(c.m_Append, 'x');
        EXPECT_TRUE(dmHttpService::AppendResponseBuffer(buffer, data.data(), c.m_Append, c.m_Hint));
        EXPECT_EQ(c.m_Expected, buffer.Capacity()) << c.m_Capacity << " " << c.m_Append << " " << c.m_Hint;
        ASSERT_EQ(c.m_Size + c.m_Append, buffer.Size());
        EXPECT_EQ(before + data, std::string(buffer.Begin(), buffer.Size()));
    }
    dmHttpService::ResponseBuffer buffer;
    ASSERT_TRUE(buffer.SetCapacity(16));
    ASSERT_TRUE(dmHttpService::AppendResponseBuffer(buffer, "a", 1, -1));
    EXPECT_FALSE(dmHttpService::AppendResponseBuffer(buffer, "", 0xffffffffu, -1));
    EXPECT_EQ(1u, buffer.Size());
    EXPECT_EQ(16u, buffer.Capacity());
    // A limit bounds the result and the growth.
    EXPECT_FALSE(dmHttpService::AppendResponseBuffer(buffer, "bcdefgh", 7, -1, 7));
    EXPECT_TRUE(dmHttpService::AppendResponseBuffer(buffer, "bcdefg", 6, -1, 7));
    EXPECT_TRUE(dmHttpService::AppendResponseBuffer(buffer, std::string(40, 'x').data(), 40, -1, 50));
    EXPECT_EQ(47u, buffer.Size());
    EXPECT_EQ(50u, buffer.Capacity());
    char* bytes = buffer.Release();
    EXPECT_EQ(0, memcmp(bytes, "abcdefg", 7));
    free(bytes);
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(nullptr, buffer.Release());
}
