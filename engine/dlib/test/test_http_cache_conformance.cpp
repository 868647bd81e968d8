// The HTTP cache as RFC 9111 asks of a private cache, through the HTTP
// service that scripts use, against python3's http.server on 127.0.0.1.
// Each row makes its requests in order and states what the server must see
// and what each caller must get; some rows change the disk between them.

#include <gtest/gtest.h>

#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/http_cache_index.h"
#include "dlib/http_service.h"
#include "net_test_util.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <algorithm>
#include <functional>
#include <mutex>

using namespace nettest;

namespace
{
    // What one request brought back, shared between the callback that fills it and
    // CachedService::Run, which waits for it. Both sides touch the fields under m_Mutex.
    struct Answer
    {
        std::mutex m_Mutex;
        std::condition_variable m_Done;
        // The condition the waiter tests. It stays true, so a completion that comes before the
        // wait begins is not lost and a spurious wakeup does not end the wait.
        bool m_Complete = false;
        int32_t m_Status = 0;
        std::string m_Body;
        // "name:value" per header line, in order.
        std::vector<std::string> m_Headers;
    };

    // Collects one response across many calls: data and header events add to the Answer passed as
    // user_data, and the complete event sets the status and wakes the waiter. Data is appended
    // because a body may come in several pieces.
    int OnResponse(HttpRequest*, void* user_data, const HttpResponseInfo* info)
    {
        Answer* a = (Answer*)user_data;
        std::lock_guard<std::mutex> lock(a->m_Mutex);
        if (HttpResponseGetEvent(info) == HTTP_EVENT_DATA)
            a->m_Body.append((const char*)HttpResponseGetData(info), HttpResponseGetDataSize(info));
        else if (HttpResponseGetEvent(info) == HTTP_EVENT_HEADER)
            a->m_Headers.push_back(std::string(HttpResponseGetHeader(info), HttpResponseGetHeaderSize(info)));
        else if (HttpResponseGetEvent(info) == HTTP_EVENT_COMPLETE)
        {
            a->m_Status = HttpResponseGetStatusCode(info);
            a->m_Complete = true;
            // Notified with the mutex still held: the Answer lives on the stack of Run, which
            // cannot return from its wait and destroy it until this call lets go of the lock.
            a->m_Done.notify_all();
        }
        return 0;
    }

    // Runs the python origin in a temporary folder and talks to it through files: the server
    // writes its port to one and a line for each request to another.
    class OriginServer
    {
    public:
        OriginServer()
        : m_Process({"/usr/bin/python3", VK_CACHE_SERVER, m_Dir / "port", m_Dir / "records"}, m_Dir / "log")
        {
            // Waits at most 500 times 20 ms, so 10 seconds, for the port file, and gives up early
            // when the process has ended.
            for (int i = 0; i < 500 && !std::filesystem::exists(m_Dir / "port") && m_Process.Running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // If no port can be read, m_Port keeps its 0, which the table test takes as a server
            // that did not start.
            std::ifstream port(m_Dir / "port");
            port >> m_Port;
        }
        uint16_t Port() const { return (uint16_t)m_Port; }
        // One line per request the server saw, in order.
        std::vector<std::string> Requests() const
        {
            // Reads the file anew on each call, so the result holds what was recorded up to that
            // moment. With no file the list is empty.
            std::ifstream in(m_Dir / "records");
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            return lines;
        }

    private:
        // Declared before m_Process because members are built in this order: the process's
        // arguments are paths in this folder. Destruction runs the other way, so the folder
        // outlives the process object.
        TempDir m_Dir;
        ChildProcess m_Process;
        int m_Port = 0;
    };

    // One request of a row with the answer its caller must get. Status and body are compared
    // exactly; the two header lists may be left out and then check nothing.
    struct Request
    {
        const char* m_Method;
        std::string m_Path;
        std::vector<std::string> m_Headers;
        int32_t m_Status; // what the caller must get
        std::string m_Body;
        // Header lines ("name:value") the caller must get once each, and
        // names ("name:") it must not get.
        std::vector<std::string> m_Once = {};
        // Compared with the start of each header line, so the colon matters: "X-Hop:" does not
        // match a line that begins "X-Hop304:".
        std::vector<std::string> m_Never = {};
    };

    // The regular files under folder, the lock file aside.
    std::vector<std::string> FilesUnder(const std::string& folder)
    {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        {
            // The lock file may stay in the folder after the cache is closed, so counting it would
            // upset the tests that expect an exact number of files or none.
            if (e.is_regular_file() && e.path().filename() != "lock")
                files.push_back(e.path().string());
        }
        return files;
    }

    // The one content file of the cache.
    std::string ContentFile(const std::string& folder)
    {
        // Takes the first file whose path lacks "/index" and returns an empty string if there is
        // none. The order of the listing is unspecified, so the answer is definite only while the
        // cache holds a single body. The whole path is searched, so the folder's own path must not
        // contain "/index" either.
        for (const std::string& f : FilesUnder(folder))
        {
            if (f.find("/index") == std::string::npos)
                return f;
        }
        return "";
    }

    // A body of 3000 bytes that repeats a to z: byte 25 is 'z' and byte 26 is 'a' again. It is
    // long enough to be cut to 1000 bytes, and a capital letter written into it is sure to differ.
    std::string Big()
    {
        std::string s(3000, 0);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (char)('a' + i % 26);
        return s;
    }

    // One case of the table. m_Between runs while the service still has the cache open, m_After
    // once both are closed. Either may be empty and is then skipped.
    struct Row
    {
        const char* m_Name;
        std::vector<Request> m_Requests;
        // Of each request the server must see, a piece of its record.
        std::vector<std::string> m_Seen;
        // Runs after the first request, with the cache folder.
        std::function<void(const std::string&)> m_Between;
        // Runs after the last request, with the cache folder.
        std::function<void(const std::string&)> m_After;
    };

    // An HTTP service with its own cache in the given folder. Its lifetime is that of the open
    // cache, so a test that wants to look at the closed cache must let the object go first.
    class CachedService
    {
    public:
        CachedService(const std::string& folder)
        {
            dmHttpCache::NewParams params;
            dmHttpCache::SetDefaultParams(&params);
            params.m_Path = folder.c_str();
            // EXPECT and not ASSERT, since a fatal gtest assertion returns from its function and
            // so cannot be used in a constructor.
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&params, &m_Cache));
            EXPECT_EQ(0, HttpNewServiceWithCacheInternal(1, m_Cache, &m_Service));
        }
        ~CachedService()
        {
            // The service goes first because it was given the cache handle and may use it until it
            // is deleted.
            HttpDeleteServiceInternal(m_Service);
            dmHttpCache::Close(m_Cache);
        }
        // Sends one request, blocks until its callback reports completion, then checks the answer.
        // A failed ASSERT here leaves this method alone, so the caller goes on with the row's next
        // request.
        void Run(const std::string& base, const Request& q, const char* row)
        {
            Answer answer;
            HttpRequest* request = 0;
            ASSERT_EQ(0, HttpNewRequest(&request));
            HttpSetURL(request, (base + q.m_Path).c_str());
            HttpSetMethod(request, q.m_Method);
            for (const std::string& h : q.m_Headers)
                EXPECT_EQ(0, HttpAddHeader(request, h.c_str()));
            if (strcmp(q.m_Method, "POST") == 0 || strcmp(q.m_Method, "PUT") == 0)
                HttpSetRequestBody(request, "data", 4);
            HttpSetResponseCallback(request, OnResponse, &answer);
            uint32_t id = 0;
            ASSERT_EQ(0, HttpPushRequest(m_Service, request, &id));
            // Taken after the push, so the answer may already be complete. The wait tests
            // m_Complete before it sleeps and then returns at once. The lock is kept to the end of
            // the method, which covers the reads of the answer below.
            std::unique_lock<std::mutex> lock(answer.m_Mutex);
            ASSERT_TRUE(answer.m_Done.wait_for(lock, std::chrono::seconds(60), [&] { return answer.m_Complete; })) << row;
            EXPECT_EQ(q.m_Status, answer.m_Status) << row << ": " << q.m_Method << " " << q.m_Path;
            // A plain comparison keeps a failure short: the message shows the first 80 bytes
            // received and not two bodies of 3000.
            EXPECT_TRUE(q.m_Body == answer.m_Body)
                << row << ": " << q.m_Method << " " << q.m_Path << " got '" << answer.m_Body.substr(0, 80) << "'";
            for (const std::string& line : q.m_Once)
                EXPECT_EQ(1, std::count(answer.m_Headers.begin(), answer.m_Headers.end(), line))
                    << row << ": " << line << " in " << ::testing::PrintToString(answer.m_Headers);
            for (const std::string& name : q.m_Never)
            {
                for (const std::string& line : answer.m_Headers)
                    EXPECT_NE(0u, line.find(name)) << row << ": " << line;
            }
            // A name the caller gets once has one line.
            for (const std::string& line : q.m_Once)
            {
                // Cuts the line down to its name and colon. Say "X-Version:2" is expected and the
                // stored "X-Version:1" was sent along with it: the exact count above still finds
                // one match, but two lines start with "X-Version:", so this check fails.
                std::string name = line.substr(0, line.find(':') + 1);
                EXPECT_EQ(1, std::count_if(answer.m_Headers.begin(), answer.m_Headers.end(),
                                           [&](const std::string& l) { return l.compare(0, name.size(), name) == 0; }))
                    << row << ": " << name << " in " << ::testing::PrintToString(answer.m_Headers);
            }
        }

    private:
        dmHttpCache::HCache m_Cache = 0;
        HttpService* m_Service = 0;
    };
}

TEST(HttpCacheConformance, Table)
{
    const std::string big = Big();
    // Longer than a key may be, with the difference at the very end.
    const std::string long_path = "/range?" + std::string(2000, 'q');
    // The two values are 6 + 120 + 2 = 128 characters long and differ in the last one. If a key
    // were cut short, both requests would share an entry and the second would get the first one's
    // body.
    const std::string long_range = "Range: bytes=" + std::string(120, '0') + "-1";
    const std::string longer_range = "Range: bytes=" + std::string(120, '0') + "-2";
    const std::vector<std::string> hop_by_hop = {"Connection:", "X-Hop:", "Keep-Alive:", "Proxy-Note:", "X-Hop304:"};
    // The one entry of the index holds its lifetime from the time it was stored.
    const auto lifetime_left = [](const std::string& folder)
    {
        // Run as m_After, so the index is read from disk with the cache closed.
        std::string index = ReadFile(folder + "/index");
        uint32_t count = 0;
        // ReadRecord is given no size, so the image must pass the check and hold exactly one
        // record before record 0 is read.
        ASSERT_EQ(dmHttpCacheIndex::CHECK_OK, dmHttpCacheIndex::Check((const uint8_t*)index.data(), (uint32_t)index.size(), &count));
        ASSERT_EQ(1u, count);
        dmHttpCacheIndex::Record record;
        dmHttpCacheIndex::ReadRecord((const uint8_t*)index.data(), 0, &record);
        // Times are in microseconds, so the division gives seconds. The casts to signed make an
        // entry that has already expired come out negative and fail the lower bound, where an
        // unsigned difference would wrap to a huge number.
        int64_t left = ((int64_t)record.m_Expires - (int64_t)dmTime::GetTime()) / 1000000;
        EXPECT_LE(left, 600);
        // The wide gap between 300 and 600 leaves room for a slow run between storing the entry
        // and this check.
        EXPECT_GT(left, 300);
    };

    // A 304 with a full body is an answer from the cache, a 200 one from the server. The number of
    // expected records tells the rest: "Age younger than max-age" has one, so its second answer
    // came without asking, while "max-age=0" has two, the second carrying the stored ETag. A 304
    // with an empty body goes to a HEAD or to a caller whose own If-None-Match matched. In the
    // last row nothing is stored that a 304 could stand for, and the caller gets status 0.
    const std::vector<Row> rows = {
        {"POST then GET", {{"POST", "/fresh", {}, 200, "POST body"}, {"GET", "/fresh", {}, 200, "GET body"}}, {"[\"POST\"", "[\"GET\""}},
        {"a POST drops the GET's entry",
         {{"GET", "/fresh", {}, 200, "GET body"}, {"POST", "/fresh", {}, 200, "POST body"}, {"GET", "/fresh", {}, 200, "GET body"}},
         {"[\"GET\"", "[\"POST\"", "[\"GET\", \"/fresh\", {\"host\""}},
        {"HEAD after GET", {{"GET", "/fresh", {}, 200, "GET body"}, {"HEAD", "/fresh", {}, 304, ""}}, {"[\"GET\""}},
        {"Vary on a request header",
         {{"GET", "/vary", {"X-User: alice"}, 200, "user alice"}, {"GET", "/vary", {"X-User: bob"}, 200, "user bob"}},
         {"alice", "bob"}},
        {"Vary: *",
         {{"GET", "/varystar", {"X-User: alice"}, 200, "user alice"}, {"GET", "/varystar", {"X-User: bob"}, 200, "user bob"}},
         {"alice", "bob"}},
        {"caller Host",
         {{"GET", "/host", {"Host: a.example"}, 200, "host a.example"}, {"GET", "/host", {"Host: b.example"}, 200, "host b.example"}},
         {"a.example", "b.example"}},
        {"no-store",
         {{"GET", "/nostore", {}, 200, "secret"}, {"GET", "/nostore", {}, 200, "secret"}},
         {"[\"GET\"", "[\"GET\""},
         nullptr,
         [](const std::string& folder)
         {
             // Not even the URL may be left on disk, so the index is searched as well as the
             // bodies.
             for (const std::string& f : FilesUnder(folder))
                 EXPECT_EQ(std::string::npos, ReadFile(f).find("nostore")) << f;
             EXPECT_EQ("", ContentFile(folder));
         }},
        {"no-cache with a max-age",
         {{"GET", "/nocache", {}, 200, "checked"}, {"GET", "/nocache", {}, 304, "checked"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"n\\\"\""}},
        {"max-age=0",
         {{"GET", "/stale", {}, 200, "stale"}, {"GET", "/stale", {}, 304, "stale"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"z\\\"\""}},
        {"a ranged request beside a URL that collides today",
         {{"GET", "/range?x=bytes=0-1", {}, 200, "query x=bytes=0-1 range "},
          {"GET", "/range?x", {"Range: bytes=0-1"}, 200, "query x range bytes=0-1"}},
         {"x=bytes=0-1", "\"range\": \"bytes=0-1\""}},
        {"a key too long to fit",
         {{"GET", long_path, {long_range}, 200, "query " + long_path.substr(7) + " range " + long_range.substr(7)},
          {"GET", long_path, {longer_range}, 200, "query " + long_path.substr(7) + " range " + longer_range.substr(7)}},
         {"-1\"", "-2\""}},
        {"a cut body",
         {{"GET", "/big", {}, 200, big}, {"GET", "/big", {}, 200, big}},
         {"[\"GET\"", "[\"GET\""},
         [](const std::string& folder) { std::filesystem::resize_file(ContentFile(folder), 1000); }},
        {"a changed body",
         {{"GET", "/big?stale", {}, 200, big}, {"GET", "/big?stale", {}, 200, big}},
         {"[\"GET\"", "\"if-none-match\"", "[\"GET\", \"/big?stale\", {\"host\""},
         [](const std::string& folder)
         {
             std::string f = ContentFile(folder);
             std::string changed = ReadFile(f);
             // The length stays the same, so unlike the cut body this damage shows only in the
             // contents. The row expects three requests: the revalidation succeeds, the stored
             // body is found to be bad, and the body is fetched again.
             changed[changed.size() - 10] = 'X';
             WriteFile(f, changed);
         }},
        {"Age older than max-age",
         {{"GET", "/age?old", {}, 200, "aged"}, {"GET", "/age?old", {}, 304, "aged"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"a\\\"\""}},
        {"Age younger than max-age",
         {{"GET", "/age?young", {}, 200, "aged"}, {"GET", "/age?young", {}, 304, "aged"}},
         {"[\"GET\""},
         nullptr,
         lifetime_left},
        {"Age 7200, 0",
         {{"GET", "/age?list", {}, 200, "aged"}, {"GET", "/age?list", {}, 304, "aged"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"a\\\"\""}},
        {"Age lines 7200 and 0",
         {{"GET", "/age?lines", {}, 200, "aged"}, {"GET", "/age?lines", {}, 304, "aged"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"a\\\"\""}},
        {"Age 2147483648",
         {{"GET", "/age?huge", {}, 200, "aged"}, {"GET", "/age?huge", {}, 304, "aged"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"a\\\"\""}},
        {"headers of a cached answer",
         {{"GET", "/headers", {}, 200, "hello"},
          {"GET", "/headers", {}, 304, "hello", {"Content-Type:text/x-one", "X-Version:1", "ETag:\"h\"", "Content-Length:5"}, hop_by_hop}},
         {"[\"GET\""}},
        {"headers of a revalidated answer",
         {{"GET", "/headers?stale", {}, 200, "hello"},
          {"GET",
           "/headers?stale",
           {},
           304,
           "hello",
           {"Content-Type:text/x-one", "X-Version:2", "ETag:\"h\"", "Content-Length:5"},
           hop_by_hop}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"h\\\"\""}},
        {"a request's own no-cache",
         {{"GET", "/fresh", {}, 200, "GET body"}, {"GET", "/fresh", {"Cache-Control: no-cache"}, 304, "GET body"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"f\\\"\""}},
        {"a request's own no-store",
         {{"GET", "/fresh", {"Cache-Control: no-store"}, 200, "GET body"}, {"GET", "/fresh", {}, 200, "GET body"}},
         {"[\"GET\"", "[\"GET\""}},
        {"a request's own If-None-Match that does not match",
         {{"GET", "/stale", {}, 200, "stale"}, {"GET", "/stale", {"If-None-Match: \"old\""}, 200, "stale"}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"old\\\"\""}},
        {"a request's own If-None-Match that matches",
         {{"GET", "/fresh", {}, 200, "GET body"}, {"GET", "/fresh", {"If-None-Match: \"f\""}, 304, ""}},
         {"[\"GET\"", "\"if-none-match\": \"\\\"f\\\"\""}},
        {"a 304 for a URL never cached", {{"GET", "/notmodified", {}, 0, ""}}, {"[\"GET\""}},
    };

    // Each row gets a new server and a new cache folder. Rows share paths such as /fresh, so an
    // entry or a record left from one row would change the result of the next.
    for (const Row& row : rows)
    {
        OriginServer server;
        ASSERT_NE(0, server.Port()) << "the origin server did not start";
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        TempDir dir;
        const std::string folder = dir / "http-cache";
        {
            // This scope closes the service and the cache before the server's records are read and
            // m_After looks at the disk.
            CachedService service(folder);
            for (size_t i = 0; i < row.m_Requests.size(); ++i)
            {
                service.Run(base, row.m_Requests[i], row.m_Name);
                if (i == 0 && row.m_Between)
                    row.m_Between(folder);
            }
        }
        std::vector<std::string> seen = server.Requests();
        EXPECT_EQ(row.m_Seen.size(), seen.size()) << row.m_Name;
        // Stops at the shorter list, so when the counts differ the records that do pair up are
        // still compared and printed.
        for (size_t i = 0; i < seen.size() && i < row.m_Seen.size(); ++i)
            EXPECT_NE(std::string::npos, seen[i].find(row.m_Seen[i])) << row.m_Name << ": " << seen[i];
        if (row.m_After)
            row.m_After(folder);
    }
}

namespace
{
    // Stores one body and ends without closing the cache, as a killed run.
    void StoreAndDie(const std::string& folder)
    {
        // The store happens in a forked child, so its end releases whatever it held, the lock
        // included, without dmHttpCache::Close ever running.
        pid_t pid = fork();
        if (pid == 0)
        {
            dmHttpCache::NewParams params;
            dmHttpCache::SetDefaultParams(&params);
            params.m_Path = folder.c_str();
            dmHttpCache::HCache cache = 0;
            if (dmHttpCache::Open(&params, &cache) != dmHttpCache::RESULT_OK)
                _exit(1);
            // The first entry is ended and leaves a finished body; the second is never ended and
            // leaves its temporary file. The results go unread here, but the caller's count of two
            // files would show a store that failed.
            dmHttpCache::CacheCreator* creator = 0;
            dmHttpCache::Begin(cache, "http://host:80/killed", "\"k\"", 60, 0, 3, 4, &creator);
            dmHttpCache::Add(cache, creator, "body", 4);
            dmHttpCache::End(cache, creator);
            dmHttpCache::Begin(cache, "http://host:80/unfinished", "\"u\"", 60, 0, 3, 4, &creator);
            dmHttpCache::Add(cache, creator, "half", 4);
            // _exit skips exit handlers and destructors, so nothing tidies up the cache and the
            // child does not run the parent's gtest cleanup. Status 0 tells the parent that the
            // open worked.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // A whole session that stores nothing, so a change in the folder comes from opening or closing
    // the cache.
    void OpenAndClose(const std::string& folder)
    {
        dmHttpCache::NewParams params;
        dmHttpCache::SetDefaultParams(&params);
        params.m_Path = folder.c_str();
        dmHttpCache::HCache cache = 0;
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&params, &cache));
        dmHttpCache::Close(cache);
    }
}

// A killed run's body and temporary file are removed at the next open, but
// never while another process has the cache open.
TEST(HttpCacheConformance, KilledRunsLeaveNothingBehind)
{
    TempDir dir;
    const std::string folder = dir / "http-cache";
    StoreAndDie(folder);
    // The finished body and the temporary file. No index is among them, since the child never
    // closed the cache.
    ASSERT_EQ(2u, FilesUnder(folder).size());

    {
        // Another process holds the cache open.
        ChildProcess holder({"/usr/bin/python3", "-c",
                             "import fcntl,sys,time,os\n"
                             "f=open(sys.argv[1],'a')\n"
                             "fcntl.flock(f,fcntl.LOCK_SH)\n"
                             "open(sys.argv[2],'w').close()\n"
                             "time.sleep(60)\n",
                             folder + "/lock", dir / "holding"},
                            dir / "holder.log");
        // The holder creates this file after it has the shared lock, so once it exists the lock is
        // known to be held. Opening the cache before that could remove the files and fail the test
        // by chance.
        for (int i = 0; i < 500 && !std::filesystem::exists(dir / "holding"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(std::filesystem::exists(dir / "holding"));
        // A shared lock held elsewhere must not stop the cache from opening, which the helper
        // asserts, but it must keep the leftovers in place: the other process might still be using
        // them.
        OpenAndClose(folder);
        EXPECT_EQ(2u, FilesUnder(folder).size()) << "removed while another process had the cache open";
    }

    // The holder went with the scope above, so this open has the cache to itself and may clean up.
    OpenAndClose(folder);
    EXPECT_TRUE(FilesUnder(folder).empty());
    // Emptied content folders go with their bodies.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(e.is_directory()) << e.path();
}

// Entries of the index version before: dropped once, bodies with them;
// what the cache writes is the user's alone.
TEST(HttpCacheConformance, OldIndexVersionIsDroppedWithItsBodies)
{
    TempDir dir;
    const std::string folder = dir / "http-cache";
    std::filesystem::create_directories(folder + "/0a");
    // Starts with wider rights than the cache may leave, so the check for 0700 at the end shows
    // that the cache narrows a folder that already existed.
    chmod(folder.c_str(), 0755);
    WriteFile(folder + "/0a/0123456789abcd", "old body");
    // A whole index of the version before, whose one entry names that body.
    const char uri[] = "http://host:80/old";
    dmHttpCacheIndex::Record record;
    memset(&record, 0, sizeof(record));
    record.m_UriHash = dmHashBufferNoReverse64(uri, (uint32_t)strlen(uri));
    strcpy(record.m_URI, uri);
    strcpy(record.m_ETag, "\"o\"");
    // The hash names the body file created above: its first two hex digits, 0a, are the folder and
    // the other fourteen, 0123456789abcd, the file.
    record.m_IdentifierHash = 0x0a0123456789abcdull;
    record.m_LastAccessed = dmTime::GetTime();
    // 60 seconds ahead in microseconds, so the entry is still fresh and its age gives no reason to
    // drop it.
    record.m_Expires = record.m_LastAccessed + 60000000;
    std::string image(dmHttpCacheIndex::HEADER_SIZE + dmHttpCacheIndex::RECORD_SIZE, 0);
    // The record is written before the header because the header takes a hash of the record's
    // bytes.
    dmHttpCacheIndex::WriteRecord(&record, (uint8_t*)&image[dmHttpCacheIndex::HEADER_SIZE]);
    dmHttpCacheIndex::WriteHeader(dmHashBufferNoReverse64(&image[dmHttpCacheIndex::HEADER_SIZE], dmHttpCacheIndex::RECORD_SIZE),
                                  (uint8_t*)&image[0]);
    // WriteHeader puts in the current version, so the byte is changed afterwards. The hash covers
    // the record alone and still matches, which leaves the version as the one thing wrong with
    // this index.
    image[4] = (char)(dmHttpCacheIndex::VERSION - 1);
    WriteFile(folder + "/index", image);

    dmHttpCache::NewParams params;
    dmHttpCache::SetDefaultParams(&params);
    params.m_Path = folder.c_str();
    dmHttpCache::HCache cache = 0;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&params, &cache));
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(cache, uri, &info));
    // Checked with the cache still open: the old body has to go by now, not at close.
    EXPECT_FALSE(std::filesystem::exists(folder + "/0a/0123456789abcd"));
    dmHttpCache::CacheCreator* creator = 0;
    // The same cache must take new entries after dropping the old ones. This also gives the checks
    // below a body and an index that the cache wrote itself.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(cache, "http://host:80/new", "\"n\"", 60, 0, 3, 4, &creator));
    dmHttpCache::Add(cache, creator, "body", 4);
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::End(cache, creator));
    dmHttpCache::Close(cache);

    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    std::vector<std::string> files = FilesUnder(folder);
    ASSERT_EQ(2u, files.size()); // the body and the index
    for (const std::string& f : files)
    {
        ASSERT_EQ(0, stat(f.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777) << f;
        // For the index this is the cache folder itself, for the body the content folder inside
        // it, so both levels are checked for 0700.
        std::string parent = std::filesystem::path(f).parent_path().string();
        ASSERT_EQ(0, stat(parent.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777) << parent;
    }
}
