/*
 * Sends requests through a client that has its own cache in a temporary directory, mostly against
 * a server that replays canned replies and once against nginx. CachedClient ties the pieces
 * together: Fetch sets the cache key for a path, clears what the last request left and performs
 * the GET, while OnContent gathers body, status and method. The tests then compare three views of
 * the same request: the client's result, the data the callback saw, and what reached the server.
 * An answer taken from the cache shows up as RESULT_NOT_200_OK with status 304 and the full body.
 */
#include <gtest/gtest.h>

#include "dlib/dmtime.h"
#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/sslsocket.h"
#include "net_test_util.h"

using namespace dmHttpClient;
using namespace nettest;

// The HTTP client with the HTTP cache: fresh entries answer without the
// network, stale ones are revalidated with If-None-Match.
namespace
{
    struct Collected
    {
        std::string              m_Body;
        std::vector<int>         m_Statuses; // of the calls with data
        std::vector<std::string> m_Methods;
    };

    // Runs once per piece of body, so it appends. Calls without data leave m_Statuses alone, which
    // lets a test expect exactly {304} when the whole cached body came in one call.
    void OnContent(HResponse, void* user_data, int status, const void* data, uint32_t length, int32_t, uint32_t, uint32_t,
                   uint32_t, const char* method)
    {
        Collected* c = (Collected*)user_data;
        if (length)
        {
            c->m_Body.append((const char*)data, length);
            c->m_Statuses.push_back(status);
        }
        if (method)
            c->m_Methods.push_back(method);
    }

    // The client is given the address of m_Collected and the cache handle, so an object of this
    // type must stay where it was built. The destructor body runs before the members go, so the
    // client is deleted first, then the cache is closed, and m_Dir outlives both.
    struct CachedClient
    {
        TempDir             m_Dir;
        dmHttpCache::HCache m_Cache = 0;
        Collected           m_Collected;
        HClient             m_Client = 0;
        std::string         m_Key;

        explicit CachedClient(const std::string& url)
        {
            dmHttpCache::NewParams cache_params;
            dmHttpCache::SetDefaultParams(&cache_params);
            // Kept in a named local because m_Path is a bare pointer into it and has to stay valid
            // until Open returns.
            std::string path = m_Dir / "http-cache";
            cache_params.m_Path = path.c_str();
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&cache_params, &m_Cache));

            NewParams params;
            SetDefaultParams(&params);
            params.m_Userdata = &m_Collected;
            params.m_HttpContent = OnContent;
            params.m_HttpCache = m_Cache;
            dmURI::Parts uri;
            dmURI::Parse(url.c_str(), &uri);
            m_Client = New(&params, &uri, 0);
            EXPECT_TRUE(m_Client);
        }

        ~CachedClient()
        {
            Delete(m_Client);
            dmHttpCache::Close(m_Cache);
        }

        // The key is set again for each request, since it names the full URI of this path, and a
        // copy stays in m_Key for Info to look up. Clearing m_Collected in place keeps the address
        // the client holds valid. A failed expectation is recorded, but the GET still runs.
        Result Fetch(const char* path)
        {
            char uri[256];
            EXPECT_EQ(RESULT_OK, GetURI(m_Client, path, uri, sizeof(uri)));
            m_Key = uri;
            EXPECT_EQ(RESULT_OK, SetCacheKey(m_Client, uri));
            m_Collected = Collected();
            return Get(m_Client, path);
        }

        dmHttpCache::EntryInfo Info()
        {
            dmHttpCache::EntryInfo info;
            // Zeroed so that a failed lookup hands back zeros instead of indeterminate fields. The
            // entry is expected to exist; a test for a missing one calls GetInfo itself.
            memset(&info, 0, sizeof(info));
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, m_Key.c_str(), &info));
            return info;
        }
    };

    std::string Url(uint16_t port)
    {
        return "http://127.0.0.1:" + std::to_string(port);
    }
}

class HttpClientCacheTest : public ::testing::Test
{
protected:
    // Connections kept by an earlier test lead to a server that is gone by now, so each test
    // starts with an emptied pool.
    void SetUp() override
    {
        ShutdownConnectionPool();
        ReopenConnectionPool();
    }
};

TEST_F(HttpClientCacheTest, FreshEntryAnswersWithoutTheNetwork)
{
    // The second reply is a trap: its body, "wrong", may show up only once the cache is ignored.
    // Within the 60 seconds of max-age the second fetch has to be answered by the stored "hello".
    ScriptServer server({{"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nCache-Control: max-age=60\r\nContent-Length: 5\r\n\r\nhello",
                          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwrong"}});
    CachedClient client(Url(server.Port()));
    EXPECT_EQ(RESULT_OK, client.Fetch("/a"));
    EXPECT_EQ("hello", client.m_Collected.m_Body);

    EXPECT_EQ(RESULT_NOT_200_OK, client.Fetch("/a"));
    EXPECT_EQ("hello", client.m_Collected.m_Body);
    // The server never sent a 304 here; the client reports that status itself for a body out of
    // the cache.
    EXPECT_EQ(std::vector<int>{304}, client.m_Collected.m_Statuses);
    ASSERT_FALSE(client.m_Collected.m_Methods.empty());
    EXPECT_EQ("GET", client.m_Collected.m_Methods[0]);
    EXPECT_EQ(1u, server.Requests().size());

    // Ignoring the cache goes to the server and stores nothing new.
    EXPECT_EQ(RESULT_OK, SetOptionInt(client.m_Client, OPTION_REQUEST_IGNORE_CACHE, 1));
    EXPECT_EQ(RESULT_OK, client.Fetch("/a"));
    EXPECT_EQ("wrong", client.m_Collected.m_Body);
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    // The first fetch stored ETag "v1", yet a request that ignores the cache must not offer it, or
    // the server could answer 304 without a body.
    EXPECT_EQ(std::string::npos, requests[1].find("If-None-Match"));
}

TEST_F(HttpClientCacheTest, StaleEntryIsRevalidated)
{
    // Without a Cache-Control line the first reply is stored but not fresh, so each later fetch
    // asks the server again. The two 304 replies differ only in their ETag: "v1" matches the
    // stored entry, "v2" does not.
    ScriptServer server({{"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 5\r\n\r\nhello",
                          "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n",
                          "HTTP/1.1 304 Not Modified\r\nETag: \"v2\"\r\n\r\n"}});
    CachedClient client(Url(server.Port()));
    EXPECT_EQ(RESULT_OK, client.Fetch("/b"));
    EXPECT_FALSE(client.Info().m_Verified);

    EXPECT_EQ(RESULT_NOT_200_OK, client.Fetch("/b"));
    EXPECT_EQ("hello", client.m_Collected.m_Body);
    EXPECT_EQ(std::vector<int>{304}, client.m_Collected.m_Statuses);
    EXPECT_TRUE(client.Info().m_Verified);
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[1].find("\r\nIf-None-Match: \"v1\"\r\n"));

    // A 304 naming another ETag than the cached one.
    EXPECT_EQ(RESULT_IO_ERROR, client.Fetch("/b"));
    // The cached "hello" must not be handed out, as the reply vouched for some other version.
    EXPECT_EQ("", client.m_Collected.m_Body);
}

// Each row gives a header and the lifetime expected from it: 99999999 seconds is cut to 2592000,
// which is 30 days, 600 is taken as it is even behind another directive, and a negative age gives
// no lifetime. Server and client are new for each row, so no row finds the entry of another.
TEST_F(HttpClientCacheTest, MaxAgeIsClamped)
{
    struct Case
    {
        const char* m_CacheControl;
        uint64_t    m_Seconds;
    } cases[] = {{"max-age=99999999", 2592000}, {"public, max-age=600", 600}, {"max-age=-5", 0}};
    for (const Case& k : cases)
    {
        ScriptServer server({{std::string("HTTP/1.1 200 OK\r\nETag: \"e\"\r\nCache-Control: ") + k.m_CacheControl
                              + "\r\nContent-Length: 2\r\n\r\nok"}});
        CachedClient client(Url(server.Port()));
        // The entry is stored at some moment between the two clock readings, so its expiry has to
        // lie between them plus the lifetime. Times are in microseconds: 600 seconds add
        // 600000000.
        uint64_t before = dmTime::GetTime();
        EXPECT_EQ(RESULT_OK, client.Fetch("/c")) << k.m_CacheControl;
        uint64_t after = dmTime::GetTime();
        dmHttpCache::EntryInfo info = client.Info();
        // With no lifetime m_Expires is exactly 0, not the time of storing.
        if (k.m_Seconds == 0)
            EXPECT_EQ(0u, info.m_Expires) << k.m_CacheControl;
        else
        {
            EXPECT_GE(info.m_Expires, before + k.m_Seconds * 1000000) << k.m_CacheControl;
            EXPECT_LE(info.m_Expires, after + k.m_Seconds * 1000000) << k.m_CacheControl;
        }
    }
}

TEST_F(HttpClientCacheTest, FailedBodyIsNotStored)
{
    // The first reply promises 10 bytes and delivers 5, so the fetch ends as partial content.
    // Storing it would let a later 304 bring back the cut body.
    ScriptServer server({{"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\nhello"},
                         {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 5\r\n\r\nagain"}});
    CachedClient client(Url(server.Port()));
    EXPECT_EQ(RESULT_PARTIAL_CONTENT, client.Fetch("/d"));
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(client.m_Cache, client.m_Key.c_str(), &info));
    // No ETag to revalidate with: the next request is a plain GET.
    EXPECT_EQ(RESULT_OK, client.Fetch("/d"));
    EXPECT_EQ("again", client.m_Collected.m_Body);
    EXPECT_EQ(std::string::npos, server.Requests()[1].find("If-None-Match"));
}

// nginx sends an ETag for every file and a max-age under /fresh/.
TEST_F(HttpClientCacheTest, AgainstNginx)
{
    if (!HaveProgram("nginx") || !HaveProgram("openssl"))
        GTEST_SKIP() << "nginx or openssl not installed";
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    std::filesystem::create_directories(nginx.Root() + "/fresh");
    std::string body(100000, 'n');
    WriteFile(nginx.Root() + "/file.bin", body);
    WriteFile(nginx.Root() + "/fresh/file.bin", body);

    CachedClient client("http://localhost:" + std::to_string(nginx.m_HttpPort));
    EXPECT_EQ(RESULT_OK, client.Fetch("/file.bin"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 100000 bytes.
    EXPECT_TRUE(client.m_Collected.m_Body == body);
    EXPECT_EQ(RESULT_NOT_200_OK, client.Fetch("/file.bin"));
    EXPECT_TRUE(client.m_Collected.m_Body == body);
    // A body this large may arrive in several calls, each adding a status, so only the first is
    // looked at.
    EXPECT_EQ(304, client.m_Collected.m_Statuses.front());
    EXPECT_TRUE(client.Info().m_Verified);

    EXPECT_EQ(RESULT_OK, client.Fetch("/fresh/file.bin"));
    EXPECT_EQ(RESULT_NOT_200_OK, client.Fetch("/fresh/file.bin"));
    EXPECT_TRUE(client.m_Collected.m_Body == body);

    // nginx saw the 200, the 304, and the one /fresh/ request.
    std::string log;
    // nginx may write its log line after the client already has the answer, so this waits up to
    // 200 times 10 ms, about two seconds, for the third line.
    for (int i = 0; i < 200; ++i)
    {
        log = nginx.AccessLog();
        if (std::count(log.begin(), log.end(), '\n') >= 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Leaves time for a fourth line, which would mean that the second /fresh/ fetch went to the
    // network after all.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = nginx.AccessLog();
    EXPECT_EQ(3, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos, log.find(" 304\n")) << log;
}
