/*
 * Loads resources over HTTP from a real nginx that is started for each test on the loopback
 * address. The fixture owns the server, writes files into its folder and builds factories mounted
 * on one of its two URLs: one honours byte ranges, the other answers with whole files. The tests
 * read through those factories or their mounts, and check the bytes, the sizes and how unsuitable
 * answers are refused. One test adds an HTTP cache, which must stay open for as long as the
 * factory using it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "resource/resource.h"
#include "resource/resource_mounts.h"
#include "factory_test_util.h"

// nginx on 127.0.0.1 serving a temporary folder: /data/ with byte ranges,
// /norange/ (the same files) answering every range with the whole file.
class Nginx
{
public:
    // Picks the port first because the configuration contains it, then writes the configuration,
    // runs nginx and waits until it accepts connections. A failure only leaves m_Started false;
    // the fixture reports it.
    Nginx()
    {
        m_Port = FreePort();
        // Temporary folders are often private to their owner, while nginx workers run as another
        // user when nginx is started by root.
        chmod(m_Dir.Path().c_str(), 0755);
        m_Dir.Write("www/data/.keep", "");
        std::string root = m_Dir.Path() + "/www";
        // "daemon on" lets the start command return while the server keeps running. The pid, log
        // and temp paths all point into the test's folder, so no system folders need to be
        // writable. "root" appends the full request path to www, while "alias" swaps /norange/ for
        // www/data/, so both URLs reach the same files. "max_ranges 0" is what turns byte ranges
        // off.
        std::string conf =
            "daemon on;\n"
            "pid " + m_Dir.Path() + "/nginx.pid;\n"
            "error_log " + m_Dir.Path() + "/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " + m_Dir.Path() + "/body;\n"
            "  proxy_temp_path " + m_Dir.Path() + "/proxy;\n"
            "  fastcgi_temp_path " + m_Dir.Path() + "/fastcgi;\n"
            "  uwsgi_temp_path " + m_Dir.Path() + "/uwsgi;\n"
            "  scgi_temp_path " + m_Dir.Path() + "/scgi;\n"
            "  server {\n"
            "    listen 127.0.0.1:" + std::to_string(m_Port) + ";\n"
            "    location /data/ { root " + root + "; expires 1h; }\n"
            "    location /norange/ { alias " + root + "/data/; max_ranges 0; }\n"
            "  }\n"
            "}\n";
        m_Dir.Write("nginx.conf", conf);
        std::string command = "nginx -q -p " + m_Dir.Path() + " -c " + m_Dir.Path() + "/nginx.conf";
        // The readiness check only runs if the command succeeded, so a missing or failing nginx is
        // noticed without the wait.
        m_Started = system(command.c_str()) == 0 && WaitReady();
    }
    ~Nginx()
    {
        if (m_Started)
        {
            // The stop command only signals the server and may return before it has ended. The
            // wait that follows, up to about 5 seconds, keeps m_Dir, which is destroyed after this
            // body, from being removed under a running server.
            std::string command = "nginx -q -p " + m_Dir.Path() + " -c " + m_Dir.Path() + "/nginx.conf -s stop 2>/dev/null";
            EXPECT_EQ(0, system(command.c_str()));
            // Bounded wait for the pid file to go.
            std::string pid = m_Dir.Path() + "/nginx.pid";
            for (int i = 0; i < 500 && access(pid.c_str(), F_OK) == 0; ++i)
                dmTime::Sleep(10000);
        }
    }
    bool Started() const { return m_Started; }
    std::string Url(const char* folder) const { return "http://127.0.0.1:" + std::to_string(m_Port) + folder; }
    // Modes are set after each write because new files and folders take theirs from the umask,
    // which may shut out the nginx workers. One write is visible under both /data/ and /norange/.
    void Write(const std::string& path, const std::string& bytes)
    {
        m_Dir.Write("www/data/" + path, bytes);
        chmod((m_Dir.Path() + "/www/data/" + path).c_str(), 0644);
        chmod((m_Dir.Path() + "/www").c_str(), 0755);
        chmod((m_Dir.Path() + "/www/data").c_str(), 0755);
    }

private:
    // The port in addr stays 0, which makes bind choose a free one; getsockname reads it back. The
    // socket is closed before returning so that nginx can bind the same port.
    static int FreePort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&addr, sizeof(addr));
        socklen_t length = sizeof(addr);
        getsockname(fd, (sockaddr*)&addr, &length);
        close(fd);
        return ntohs(addr.sin_port);
    }
    // Tries to connect for up to about 5 seconds (500 sleeps of 10 ms). Each try uses a new
    // socket, since one whose connect failed cannot be relied on for another attempt.
    bool WaitReady() const
    {
        for (int i = 0; i < 500; ++i)
        {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons((uint16_t)m_Port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(fd, (sockaddr*)&addr, sizeof(addr)) == 0;
            close(fd);
            if (ok)
                return true;
            dmTime::Sleep(10000);
        }
        return false;
    }

    TempDir m_Dir;
    int     m_Port;
    bool    m_Started;
};

class HttpProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // server.
        ASSERT_TRUE(m_Server.Started());
        m_Server.Write("a.text", "alpha");
        m_Server.Write("s.ogg", "0123456789ab");
    }
    // The caller owns the factory and deletes it. ASSERT macros need a function returning void, so
    // this one only records a failure and can return null; the tests therefore assert on the
    // result again.
    HResourceFactory NewFactory(const char* folder, dmHttpCache::Cache* cache = 0x0)
    {
        dmResource::NewFactoryParams params;
        dmResource::SetDefaultNewFactoryParams(&params);
        params.m_HttpCache = cache;
        HResourceFactory factory = dmResource::NewFactory(&params, m_Server.Url(folder).c_str());
        EXPECT_NE((HResourceFactory)0x0, factory);
        if (factory)
        {
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "text", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
        }
        return factory;
    }

    Nginx m_Server;
};

// The full length is expected here even when the load fetched only the first 4 bytes.
static ResourceResult StreamCreate(const ResourceCreateParams* params)
{
    EXPECT_EQ(12u, (uint32_t)params->m_FileSize);
    return TextCreate(params);
}

TEST_F(HttpProviderTest, WholeFilesAndRanges)
{
    HResourceFactory factory = NewFactory("/data");
    ASSERT_NE((HResourceFactory)0x0, factory);

    void* a = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/a.text", &a));
    EXPECT_EQ("alpha", TextOf(a));
    dmResource::Release(factory, a);
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmResource::Get(factory, "/missing.text", &a));

    // A streaming type reads its first bytes with a range.
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "ogg", 0x0, 0x0, StreamCreate, 0x0, TextDestroy, 0x0));
    HResourceType type;
    dmResource::GetTypeFromExtension(factory, "ogg", &type);
    ResourceTypeSetStreaming(type, 4);
    void* s = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/s.ogg", &s));
    EXPECT_EQ("0123", TextOf(s));
    dmResource::Release(factory, s);

    struct Case { uint32_t m_Offset, m_Size; const char* m_Expected; };
    // The second case runs past the end and gives the 2 bytes left. The last one starts exactly at
    // the end, which HTTP treats as a range that cannot be satisfied; it must still come back as
    // success, with no bytes and the file size of 12.
    const Case cases[] = { { 4, 6, "456789" }, { 10, 100, "ab" }, { 11, 1, "b" }, { 12, 4, "" } };
    for (const Case& c : cases)
    {
        dmArray<char> buffer;
        uint32_t file_size = 0, buffer_size = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::LoadResourceToBufferWithOffset(factory, "/s.ogg", "/s.ogg", c.m_Offset, c.m_Size,
                                                                                    &file_size, &buffer_size, buffer)) << c.m_Offset;
        EXPECT_EQ(12u, file_size);
        EXPECT_EQ(c.m_Expected, std::string(buffer.Begin(), buffer_size)) << c.m_Offset;
    }
    dmResource::DeleteFactory(factory);
}

TEST_F(HttpProviderTest, LargerAnswersFail)
{
    HResourceFactory factory = NewFactory("/norange");
    ASSERT_NE((HResourceFactory)0x0, factory);
    dmResourceMounts::HContext mounts = dmResource::GetMountsContext(factory);
    HashValue64 hash = dmHashString64("/s.ogg");

    // The server answers a 4-byte range with all 12 bytes.
    CapturedLog log;
    // Holds exactly the requested 4 bytes, so the answer of 12 has to be refused before it is
    // copied.
    uint8_t small[4];
    uint32_t nread = 0;
    EXPECT_EQ(dmResource::RESULT_IO_ERROR, dmResourceMounts::ReadResourcePartial(mounts, hash, "/s.ogg", 0, 4, small, &nread));
    EXPECT_TRUE(log.Contains("larger than the 4 bytes requested")) << log.Text();

    // Ranges the whole file fits in: the first bytes are no answer for them.
    struct Case { uint32_t m_Offset, m_Size; };
    // 12 bytes fit in 100, so a size check cannot catch these; only the status tells (200 for a
    // whole file, 206 for a range). Accepting the body for offset 4 would pass off "0123..." as
    // the bytes from 4 on.
    const Case cases[] = { { 4, 100 }, { 0, 100 } };
    for (const Case& c : cases)
    {
        uint8_t part[100];
        EXPECT_EQ(dmResource::RESULT_IO_ERROR,
                  dmResourceMounts::ReadResourcePartial(mounts, hash, "/s.ogg", c.m_Offset, c.m_Size, part, &nread)) << c.m_Offset;
        // The log keeps growing over both cases, and the offset in the text ties each check to its
        // own read.
        EXPECT_TRUE(log.Contains("status 200 does not answer the range at " + std::to_string(c.m_Offset))) << log.Text();
    }

    // The file grew after its size was asked for.
    uint32_t size = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResourceMounts::GetResourceSize(mounts, dmHashString64("/a.text"), "/a.text", &size));
    ASSERT_EQ(5u, size);
    m_Server.Write("a.text", std::string(4096, 'g'));
    // Sized from the earlier answer of 5 bytes, while the server now sends 4096. The read must
    // fail, not overrun the buffer or return a cut-off file.
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(dmResource::RESULT_IO_ERROR, dmResourceMounts::ReadResource(mounts, dmHashString64("/a.text"), "/a.text", buffer.data(), size));
    dmResource::DeleteFactory(factory);
}

TEST_F(HttpProviderTest, WithHttpCache)
{
    TempDir cache_dir;
    dmHttpCache::NewParams cache_params;
    dmHttpCache::SetDefaultParams(&cache_params);
    cache_params.m_Path = cache_dir.Path().c_str();
    dmHttpCache::Cache* cache = 0x0;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&cache_params, &cache));
    m_Server.Write("b.text", "bravo");

    HResourceFactory factory = NewFactory("/data", cache);
    ASSERT_NE((HResourceFactory)0x0, factory);
    // Not set to streaming here, so the Get of /s.ogg below fetches the whole file and gives the
    // cache a complete body to hold.
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "ogg", 0x0, 0x0, TextCreate, 0x0, TextDestroy, 0x0));
    // Each path is its own entry, and a second read is answered through the
    // cache (revalidated) with the same bytes.
    const char* paths[] = { "/a.text", "/b.text", "/a.text", "/b.text" };
    const char* texts[] = { "alpha", "bravo", "alpha", "bravo" };
    for (int i = 0; i < 4; ++i)
    {
        void* resource = 0x0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, paths[i], &resource)) << i;
        EXPECT_EQ(texts[i], TextOf(resource)) << i;
        // Released in every round, so that the next Get of the same path has to load again and
        // cannot return a resource that is still in memory.
        dmResource::Release(factory, resource);
    }
    // A cached whole body never answers a ranged read.
    void* s = 0x0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, "/s.ogg", &s));
    dmResource::Release(factory, s);
    dmArray<char> buffer;
    uint32_t file_size = 0, buffer_size = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::LoadResourceToBufferWithOffset(factory, "/s.ogg", "/s.ogg", 2, 3,
                                                                                &file_size, &buffer_size, buffer));
    // Offsets 2 to 4. An answer taken from the start of the cached body would begin with "0".
    EXPECT_EQ("234", std::string(buffer.Begin(), buffer_size));
    dmResource::DeleteFactory(factory);
    // Closed after the factory, which was given the cache and may use it until it is deleted.
    dmHttpCache::Close(cache);
}
