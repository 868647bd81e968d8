// http.request from a game-object script against an nginx on 127.0.0.1
// that each test starts and stops: argument limits, request headers,
// response headers, writing to "path", progress reports, and what becomes
// of the callback when a request is refused.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "net_test_util.h"
#include "script_probe.h"
#include "temp_path.h"
#include "world_fixture.h"

#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/http_service.h"
#include "gamesys/scripts/script_http.h"
#include "http_extension.h"

using namespace gamesystest;
using Lines = std::vector<std::string>;

namespace
{
    // Every snippet's request reports through this callback; with_type
    // adds the content type.
    const char* PRELUDE = R"(
        function reporter(tag, with_type)
            return function(self, id, t)
                if id == hash('http_request_progress') then
                    report(tag .. ' progress ' .. t.bytes_received .. '/' .. t.bytes_total)
                    return
                end
                local line = tag .. ' ' .. t.status
                for _, k in ipairs({'response', 'path', 'error'}) do
                    if t[k] then line = line .. ' ' .. k .. '=' .. t[k] end
                end
                if with_type then line = line .. ' type=' .. t.headers['content-type'] end
                report(line)
            end
        end
    )";

    // With open, an HTTP cache in a folder of its own, registered as the
    // engine host registers it.
    struct RegisteredCache
    {
        nettest::TempDir m_Dir;
        dmHttpCache::HCache m_Cache = 0;

        RegisteredCache(HContextRegistry registry, bool open)
        {
            if (!open)
                return;
            const std::string folder = m_Dir / "http-cache";
            dmHttpCache::NewParams params;
            dmHttpCache::SetDefaultParams(&params);
            params.m_Path = folder.c_str();
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Open(&params, &m_Cache));
            ContextRegistrySet(registry, "http_cache", m_Cache);
        }
        ~RegisteredCache()
        {
            if (m_Cache)
                dmHttpCache::Close(m_Cache);
        }
    };

    struct HttpProbe : World
    {
        nettest::Nginx m_Nginx;
        RegisteredCache m_Cache;
        httptest::HttpExtension m_Http;

        HttpProbe(dmPlatform::HWindow window, bool cached = false)
        : World(window),
          m_Cache(m_Registry, cached),
          m_Http(m_Registry, m_Config, L)
        {
            EXPECT_TRUE(m_Nginx.Start());
            EXPECT_TRUE(m_Http.Ok());
            EXPECT_NE(nullptr, ContextRegistryGet(m_Registry, "http_service"));
            scriptprobe::Reset(L);
            EXPECT_EQ(0, luaL_dostring(L, PRELUDE));
            lua_pushstring(L, Url("").c_str());
            lua_setglobal(L, "server");
            LoadMain("/scripting/probe.collectionc");
        }

        void StopService()
        {
            m_Http.StopService();
            EXPECT_EQ(nullptr, ContextRegistryGet(m_Registry, "http_service"));
        }

        std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Nginx.m_HttpPort) + path; }

        // Runs the snippets, then steps frames until count lines are
        // reported, one of them starting with until when given, or 20 s pass.
        Lines Run(const Lines& snippets, size_t count, const std::string& until = "")
        {
            for (const std::string& s : snippets)
                scriptprobe::Queue(L, s);
            Lines out;
            bool seen = until.empty();
            for (int i = 0; i < 2000 && (out.size() < count || !seen); ++i)
            {
                Step(1.0f / 60.0f);
                for (const std::string& line : scriptprobe::Take(L))
                {
                    out.push_back(line);
                    seen = seen || line.rfind(until, 0) == 0;
                }
                if (out.size() < count || !seen)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return out;
        }
    };

    bool Exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    bool Contains(const Lines& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
}

// The URL may hold 2124 characters and the method 16; one more raises,
// naming the limit.
TEST(ScriptHttp, ArgumentLimits)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        const Lines snippets = {
            "http.request(server .. '/' .. string.rep('a', 2125 - #server - 1), 'GET', reporter('long'))",
            "http.request(server .. '/' .. string.rep('a', 2124 - #server - 1), 'GET', reporter('limit'))",
            "http.request(server, string.rep('G', 17), reporter('method'))",
            "http.request(server, 'GET', 'not a function')",
        };
        const Lines lines = p.Run(snippets, 5);
        ASSERT_EQ(5u, lines.size()) << ::testing::PrintToString(lines);
        EXPECT_NE(std::string::npos, lines[0].find("http.request does not support URIs longer than 2124 characters.")) << lines[0];
        EXPECT_EQ("ok nil", lines[1]);
        EXPECT_NE(std::string::npos, lines[2].find("http.request does not support request methods longer than 16 characters."))
            << lines[2];
        EXPECT_NE(std::string::npos, lines[3].find("function expected")) << lines[3];
        EXPECT_EQ(0u, lines[4].rfind("limit 404 response=<html>", 0)) << lines[4];
    });
}

// A response carries native pointers: only the engine posts one.
TEST(ScriptHttp, ScriptsCannotPostResponses)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        const Lines lines = p.Run({"msg.post('#', 'http_response', {status = 200, headers = hash('h'), headers_length = 0,"
                                   " response = hash('r'), response_length = 0})"}, 1);
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("Messages of type 'http_response' carry native data and cannot be posted from a script."))
            << lines[0];
    });
}

// String pairs become request headers; other pairs, and pairs that would
// add a line of their own, are skipped with a warning. Response header
// names arrive in lower case.
TEST(ScriptHttp, RequestAndResponseHeaders)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        nettest::WriteFile(p.m_Nginx.Root() + "/page.html", "<html>hello</html>");
        CapturedLog log;
        const Lines snippets = {
            "http.request(server .. '/page.html', 'GET', reporter('range', true), {Range = 'bytes=0-5', x = true})",
            "http.request(server .. '/page.html', 'GET', reporter('injected', true), {['X-Note'] = 'a\\r\\nRange: bytes=0-0'})",
            "http.request(server .. '/page.html', 'GET', reporter('nul', true), {['X-Zero'] = 'a\\0b', ['Range\\0'] = 'bytes=0-0'})",
        };
        Lines lines = p.Run(snippets, 6);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(Lines({"injected 200 response=<html>hello</html> type=text/html", "nul 200 response=<html>hello</html> type=text/html",
                         "ok nil", "ok nil", "ok nil", "range 206 response=<html> type=text/html"}),
                  lines);
        EXPECT_EQ(1, log.Count("Ignoring non-string data passed as http request header data"));
        EXPECT_EQ(1, log.Count("Ignoring http request header 'X-Note' holding a line break"));
        EXPECT_EQ(1, log.Count("Ignoring http request header 'X-Zero' holding a line break or a NUL byte"));
        EXPECT_EQ(1, log.Count("Ignoring http request header 'Range' holding a line break or a NUL byte"));
    });
}

// With "path" a 200 body goes to the file (through a temporary name) and
// the table has no "response"; a 404 writes nothing; an unwritable folder
// or a path too long for the temporary name sets "error".
TEST(ScriptHttp, ResponsePath)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        nettest::WriteFile(p.m_Nginx.Root() + "/data.txt", "payload");
        nettest::TempDir dir;
        nettest::WriteFile(dir / "plain", "a file, not a folder");
        const std::string saved = dir / "saved.txt", missing = dir / "missing.txt", blocked = dir / "plain/out.txt";
        // Short enough to exist, too long with the temporary suffix.
        std::string deep = dir.m_Path;
        while (deep.size() < 1024 - 200)
        {
            deep += "/" + std::string(100, 'd');
            std::filesystem::create_directory(deep);
        }
        const std::string longest = deep + "/" + std::string(1024 - 4 - deep.size() - 1, 'n');
        lua_State* L = p.L;
        for (const std::pair<const char*, std::string>& g :
             std::vector<std::pair<const char*, std::string>>{{"saved", saved}, {"missing", missing}, {"blocked", blocked}, {"longest", longest}})
        {
            lua_pushstring(L, g.second.c_str());
            lua_setglobal(L, g.first);
        }
        const Lines snippets = {
            "http.request(server .. '/data.txt', 'GET', reporter('saved'), nil, nil, {path = saved})",
            "http.request(server .. '/none.txt', 'GET', reporter('missing'), nil, nil, {path = missing})",
            "http.request(server .. '/data.txt', 'GET', reporter('blocked'), nil, nil, {path = blocked})",
            "http.request(server .. '/data.txt', 'GET', reporter('longest'), nil, nil, {path = longest})",
        };
        Lines lines = p.Run(snippets, 8);
        std::sort(lines.begin(), lines.end());
        const std::string failed = " error=Failed to write to temp file";
        EXPECT_EQ(Lines({"blocked 200 path=" + blocked + failed, "longest 200 path=" + longest + failed, "missing 404 path=" + missing,
                         "ok nil", "ok nil", "ok nil", "ok nil", "saved 200 path=" + saved}),
                  lines);
        EXPECT_EQ("payload", nettest::ReadFile(saved));
        EXPECT_FALSE(Exists(saved + "._httptmp"));
        EXPECT_FALSE(Exists(missing));
        EXPECT_TRUE(std::filesystem::is_empty(deep)) << "no file under a cut name";
    });
}

// Progress reports come before the response, with bytes received
// growing to the size; the callback is released after the response.
TEST(ScriptHttp, ProgressBeforeResponse)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        const size_t size = 300000;
        nettest::WriteFile(p.m_Nginx.Root() + "/big.bin", std::string(size, 'b'));
        const Lines snippets = {
            "local guard = newproxy(true)\n"
            "getmetatable(guard).__gc = function() report('released') end\n"
            "local inner = reporter('big')\n"
            "http.request(server .. '/big.bin', 'GET', function(self, id, t)\n"
            "    local _ = guard\n"
            "    if t.response then t.response = #t.response end\n"
            "    inner(self, id, t)\n"
            "end, nil, nil, {report_progress = true})",
        };
        Lines lines = p.Run(snippets, 3, "big 200");
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ("ok nil", lines[0]);
        const std::string done = "big 200 response=" + std::to_string(size);
        ASSERT_EQ(done, lines.back());
        uint32_t last = 0;
        for (size_t i = 1; i + 1 < lines.size(); ++i)
        {
            unsigned received = 0, total = 0;
            ASSERT_EQ(2, sscanf(lines[i].c_str(), "big progress %u/%u", &received, &total)) << lines[i];
            EXPECT_GE(received, last);
            EXPECT_EQ(size, total);
            last = received;
        }
        EXPECT_EQ(size, last);
        lines = p.Run({"collectgarbage() collectgarbage()"}, 2);
        EXPECT_TRUE(Contains(lines, "released")) << ::testing::PrintToString(lines);
    });
}

// A request refused at the call raises, never calls back, and lets its
// callback go: a method or URL that could split the request or that a NUL
// would cut short (the echo server receives only the clean request after
// them) or a service that takes no more requests.
TEST(ScriptHttp, RefusedRequestRaisesAndReleasesItsCallback)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        nettest::RecordingServer recorder;
        lua_pushstring(p.L, recorder.Url("http", "").c_str());
        lua_setglobal(p.L, "recorder");
        const std::string guarded = "local guard = newproxy(true)\n"
                                    "getmetatable(guard).__gc = function() report('released') end\n";
        const char* refused[][2] = {
            {"recorder .. '/a%20b\\r\\nX-Injected: 1\\r\\n\\r\\nGET /smuggled HTTP/1.1'", "'GET'"},
            {"recorder .. '/a b'", "'GET'"},
            {"recorder .. '/a'", "'A\\r\\nX-Injected: 1'"},
            {"recorder .. '/a'", "'G T'"},
            // A NUL would cut the URL or the method short.
            {"recorder .. '/a\\0/smuggled'", "'GET'"},
            {"recorder .. '/a'", "'GET\\0X-Injected'"},
            // Credentials in the URL would never be sent.
            {"'http://user:secret@' .. recorder:sub(8) .. '/a'", "'GET'"},
        };
        for (const auto& r : refused)
        {
            const std::string call =
                std::string("http.request(") + r[0] + ", " + r[1] + ", function() local _ = guard report('called') end)";
            Lines lines = p.Run({guarded + call, "collectgarbage() collectgarbage()"}, 3);
            ASSERT_EQ(3u, lines.size()) << call << ::testing::PrintToString(lines);
            EXPECT_NE(std::string::npos, lines[0].find("Failed to create HTTP request")) << call << lines[0];
            EXPECT_TRUE(Contains(lines, "released")) << call << ::testing::PrintToString(lines);
        }
        Lines lines = p.Run({"http.request(recorder .. '/clean', 'GET', reporter('clean'))"}, 2, "clean 200");
        EXPECT_TRUE(Contains(lines, "ok nil")) << ::testing::PrintToString(lines);
        const std::string received = recorder.Received();
        EXPECT_EQ(0u, received.find("GET /clean HTTP/1.1\r\n")) << received;
        EXPECT_EQ(std::string::npos, received.find("X-Injected")) << received;
        EXPECT_EQ(std::string::npos, received.find("smuggled")) << received;
        EXPECT_EQ(std::string::npos, received.find("secret")) << received;

        p.StopService();
        lines = p.Run({guarded + "http.request(server, 'GET', function() local _ = guard report('called') end)",
                       "collectgarbage() collectgarbage()"},
                      3);
        EXPECT_NE(std::string::npos, lines[0].find("Failed to create HTTP request")) << lines[0];
        EXPECT_TRUE(Contains(lines, "released")) << ::testing::PrintToString(lines);
        EXPECT_FALSE(Contains(lines, "called"));
    });
}

// The service holds 65,535 requests. With its workers held by a listener
// that never accepts, 66,000 calls in one frame fill it: the 465 past the
// limit raise, and once the listener goes every queued request calls back
// once.
TEST(ScriptHttp, RequestsPastTheInFlightLimitRaise)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        uint16_t port = 0;
        int listener = nettest::ListenLoopback(&port);
        lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
        lua_setglobal(p.L, "holder");
        const char* flood = R"(
            local calls, raised, called, twice, first = 66000, 0, 0, 0, nil
            for i = 1, calls do
                local seen = false
                local ok, err = pcall(http.request, holder .. i, 'GET', function()
                    if seen then twice = twice + 1 end
                    seen = true
                    called = called + 1
                    if called + raised == calls then report('called ' .. called .. ' twice ' .. twice) end
                end)
                if not ok then
                    raised = raised + 1
                    first = first or err
                end
            end
            report('raised ' .. raised .. ' ' .. tostring(first)))";
        Lines lines = p.Run({flood}, 2, "raised");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::string::npos, lines[0].find("raised 465 ")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("Failed to create HTTP request")) << lines[0];
        // Each of them logs its failed connection.
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        close(listener);
        Lines more;
        for (int i = 0; i < 10 && !Contains(more, "called 65535 twice 0"); ++i)
        {
            Lines got = p.Run({}, 1, "called");
            more.insert(more.end(), got.begin(), got.end());
        }
        dmLogSetLevel(LOG_SEVERITY_USER_DEBUG);
        EXPECT_TRUE(Contains(more, "called 65535 twice 0")) << ::testing::PrintToString(more);
    });
}

namespace
{
    // end_without_response(callback, "headers" or "body"): a request record
    // as http.request makes it, whose headers or body outgrow what a
    // response message can carry (refused before a byte is read), then
    // completes as the cancelled request does. Returns the callback's
    // answer to the overflowing event (1: cancel).
    int EndWithoutResponse(lua_State* L)
    {
        dmMessage::URL requester;
        if (!dmScript::GetURL(L, &requester))
            return luaL_error(L, "not from a script");
        const bool headers = strcmp(luaL_checkstring(L, 2), "headers") == 0;
        dmGameSystem::HttpRequestRecord* record = dmGameSystem::NewRequestRecord(L, requester, 1);
        static const char BYTES[] = "abc";
        HttpResponseInfo info = {};
        info.m_Event = headers ? HTTP_EVENT_HEADER : HTTP_EVENT_DATA;
        info.m_Header = BYTES;
        info.m_Data = BYTES;
        info.m_HeaderSize = info.m_DataSize = 3;
        dmGameSystem::ResponseCallback(0, record, &info);
        info.m_HeaderSize = info.m_DataSize = 0xFFFFFFFFu;
        const int cancel = dmGameSystem::ResponseCallback(0, record, &info);
        HttpResponseInfo done = {};
        done.m_Event = HTTP_EVENT_COMPLETE;
        done.m_Result = dmHttpClient::RESULT_INVAL;
        dmGameSystem::ResponseCallback(0, record, &done);
        lua_pushinteger(L, cancel);
        return 1;
    }
}

// A request that ends without a response calls back once, with status 0
// and "error" naming the cause, and then lets its callback go.
TEST(ScriptHttp, RequestEndingWithoutAResponseCallsBackOnce)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        lua_register(p.L, "end_without_response", EndWithoutResponse);
        const char* cases[][2] = {
            {"headers", "HTTP response headers exceed the maximum buffer size"},
            {"body", "HTTP response body exceeds the maximum buffer size"},
        };
        for (const auto& c : cases)
        {
            const std::string snippet = std::string("local guard = newproxy(true)\n"
                                                    "getmetatable(guard).__gc = function() report('released') end\n"
                                                    "local inner = reporter('ended')\n"
                                                    "return end_without_response(function(self, id, t)\n"
                                                    "    local _ = guard\n"
                                                    "    inner(self, id, t)\n"
                                                    "end, '")
                                        + c[0] + "')";
            Lines lines = p.Run({snippet}, 2, "ended");
            EXPECT_EQ(Lines({"ok 1", std::string("ended 0 response= error=") + c[1]}), lines) << c[0];
            lines = p.Run({"collectgarbage() collectgarbage()"}, 2);
            EXPECT_EQ(Lines({"released", "ok nil"}), lines) << c[0];
        }
    });
}

// A request the client ends without a response says why in "error": a
// port nobody listens on, and TLS spoken to the plain HTTP server.
TEST(ScriptHttp, RequestWithoutAResponseSaysWhy)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        HttpProbe p(window);
        uint16_t port = 0;
        int listener = nettest::ListenLoopback(&port);
        ASSERT_GE(listener, 0);
        close(listener);
        lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
        lua_setglobal(p.L, "closed");
        Lines lines = p.Run({"http.request(closed, 'GET', reporter('closed'))",
                             "http.request('https' .. server:sub(5) .. '/page.html', 'GET', reporter('tls'))"},
                            4);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(Lines({"closed 0 response= error=HTTP request failed: no connection to the server, or it was lost", "ok nil",
                         "ok nil", "tls 0 response= error=HTTP request failed: no connection to the server, or it was lost"}),
                  lines);
    });
}

// A request that runs out of its time-out says so in "error", with the
// time-out: the server sends a head and part of the body, then nothing.
TEST(ScriptHttp, TimedOutRequestSaysSo)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window);
            nettest::ScriptServer stalled({{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart", ""}});
            lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/").c_str());
            lua_setglobal(p.L, "stalled");
            Lines lines = p.Run({"http.request(stalled, 'GET', reporter('slow'), nil, nil, {timeout = 0.5})"}, 2);
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(Lines({"ok nil", "slow 0 response= error=HTTP request failed: timed out after 0.5 s"}), lines);
        });
}

// What a proxy or a response head must not pass off as the site's: a proxy
// that refuses the tunnel (status and Set-Cookie of its own), and a head
// whose field holds a bare CR before a "header" of its own.
TEST(ScriptHttp, ProxyRefusalsAndBareCRsAreErrors)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window);
            nettest::ScriptServer proxy({{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nSet-Cookie: proxy=1\r\n"
                                          "Content-Length: 0\r\n\r\n"}});
            nettest::ScriptServer split({{"HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\nContent-Length: 2\r\n\r\nok"}});
            lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
            lua_setglobal(p.L, "proxy");
            lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(split.Port()) + "/").c_str());
            lua_setglobal(p.L, "split");
            Lines lines = p.Run({"http.request('https://localhost:8443/x', 'GET', reporter('proxied'), nil, nil, {proxy = proxy})",
                                 "http.request(split, 'GET', reporter('split'))"},
                                4);
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(
                Lines({"ok nil", "ok nil", "proxied 0 response= error=HTTP request failed: the proxy refused the tunnel with status 302",
                       "split 0 response= error=HTTP request failed: the response could not be read"}),
                lines);
        });
}

// A header key holding a colon would put its tail into the value: such a
// key, like one that is not a token, is dropped with a warning and the
// request goes out with its own Host.
TEST(ScriptHttp, HeaderKeysMustBeTokens)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window);
            nettest::RecordingServer echo;
            lua_pushstring(p.L, echo.Url("http", "/echo").c_str());
            lua_setglobal(p.L, "echo");
            CapturedLog log;
            Lines lines =
                p.Run({"http.request(echo, 'GET', function(self, id, t) report(t.status .. ' ' .. "
                       "tostring(t.response:find('evil', 1, true)) .. ' ' .. tostring(t.response:find('X-Ok: 1', 1, true) ~= nil)) end, "
                       "{['Host:evil.example'] = 'x', ['Bad Key'] = 'evil', ['X-Ctl'] = 'evil\\1', ['X-Ok'] = '1'})"},
                      2);
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(Lines({"200 nil true", "ok nil"}), lines);
            EXPECT_EQ(1, log.Count("Ignoring http request header 'Host:evil.example' whose name is not a token"));
            EXPECT_EQ(1, log.Count("Ignoring http request header 'Bad Key' whose name is not a token"));
            EXPECT_EQ(1, log.Count("Ignoring http request header 'X-Ctl' holding control bytes"));
        });
}

// Header text as the service collects it: lines without a colon are
// skipped, CR endings dropped, names lower-cased, blanks after the colon
// skipped; a repeated name joins its lines in order, Set-Cookie (whose
// values hold commas) with a line break.
TEST(ScriptHttp, ResponseHeaderTable)
{
    lua_State* L = luaL_newstate();
    struct Case
    {
        const char* m_Text;
        const char* m_Expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Content-Type: text/html\n", "content-type=text/html"},
        {"X-A:1\r\nno colon here\r\nX-B:   two words \n", "x-a=1;x-b=two words "},
        {"Set:first\nSET:second\nset: third\n", "set=first, second, third"},
        {"Set-Cookie: a=1, b\nX-Tag:a\nset-cookie: c=2\n", "set-cookie=a=1, b\nc=2;x-tag=a"},
        {"Empty:\n:anonymous\n", "=anonymous;empty="},
        {"Last:unterminated", "last=unterminated"},
    };
    for (const Case& c : cases)
    {
        dmGameSystem::PushHttpHeaders(L, c.m_Text, (uint32_t)strlen(c.m_Text));
        std::vector<std::string> pairs;
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            pairs.push_back(std::string(lua_tostring(L, -2)) + "=" + lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        std::sort(pairs.begin(), pairs.end());
        std::string joined;
        for (const std::string& s : pairs)
            joined += (joined.empty() ? "" : ";") + s;
        EXPECT_EQ(c.m_Expected, joined) << c.m_Text;
    }
    EXPECT_EQ(0, lua_gettop(L));
    lua_close(L);
}

// A "path" download answered from the cache writes its file as a 200 does;
// a 304 to the script's own validator is the server's, writes nothing and
// leaves the file at the path as it was.
TEST(ScriptHttp, PathDownloadsFromTheCache)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window, true);
            std::filesystem::create_directories(p.m_Nginx.Root() + "/fresh");
            nettest::WriteFile(p.m_Nginx.Root() + "/fresh/data.txt", "payload");
            nettest::TempDir dir;
            const std::string first = dir / "first.txt", again = dir / "again.txt", kept = dir / "kept.txt";
            nettest::WriteFile(kept, "my own copy");
            for (const std::pair<const char*, std::string>& g :
                 std::vector<std::pair<const char*, std::string>>{{"first", first}, {"again", again}, {"kept", kept}})
            {
                lua_pushstring(p.L, g.second.c_str());
                lua_setglobal(p.L, g.first);
            }
            const std::string fetch = "http.request(server .. '/fresh/data.txt', 'GET', function(self, id, t)\n"
                                      "    etag = t.headers.etag\n"
                                      "    report(TAG .. ' ' .. t.status .. ' ' .. tostring(t.error) .. ' ' .. tostring(etag ~= nil))\n"
                                      "end, HEADERS, nil, {path = PATH})";
            auto call = [&](const char* tag, const char* headers, const char* path)
            {
                std::string c = fetch;
                c.replace(c.find("TAG"), 3, std::string("'") + tag + "'");
                c.replace(c.find("HEADERS"), 7, headers);
                c.replace(c.find("PATH"), 4, path);
                return c;
            };
            EXPECT_EQ(Lines({"ok nil", "first 200 nil true"}), p.Run({call("first", "nil", "first")}, 2));
            EXPECT_EQ(Lines({"ok nil", "cached 304 nil true"}), p.Run({call("cached", "nil", "again")}, 2));
            EXPECT_EQ(Lines({"ok nil", "own 304 nil true"}), p.Run({call("own", "{['If-None-Match'] = etag}", "kept")}, 2));
            EXPECT_EQ("payload", nettest::ReadFile(first));
            EXPECT_EQ("payload", nettest::ReadFile(again));
            EXPECT_EQ("my own copy", nettest::ReadFile(kept));
        });
}

// A body cut short says so: a Content-Length body and a chunk that end
// when the connection closes.
TEST(ScriptHttp, CutBodySaysSo)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window);
            nettest::ScriptServer length({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x')}});
            nettest::ScriptServer chunk({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + std::string(30, 'x')}});
            lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(length.Port()) + "/").c_str());
            lua_setglobal(p.L, "length");
            lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(chunk.Port()) + "/").c_str());
            lua_setglobal(p.L, "chunk");
            Lines lines = p.Run({"http.request(length, 'GET', reporter('length'))", "http.request(chunk, 'GET', reporter('chunk'))"}, 4);
            std::sort(lines.begin(), lines.end());
            const std::string cut = " 0 response= error=HTTP request failed: the connection closed before the body ended";
            EXPECT_EQ(Lines({"chunk" + cut, "length" + cut, "ok nil", "ok nil"}), lines);
        });
}

// A "path" download writes a temporary of its own, created exclusively and
// private: a link planted at a fixed temporary name reaches nothing, and a
// killed download's temporary beside the path is removed.
TEST(ScriptHttp, PathDownloadFollowsNoPlantedLink)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window);
            nettest::WriteFile(p.m_Nginx.Root() + "/data.txt", "payload");
            nettest::TempDir dir;
            const std::string path = dir / "saved.txt", target = dir / "victim.txt";
            nettest::WriteFile(target, "not yours");
            ASSERT_EQ(0, symlink(target.c_str(), (path + "._httptmp").c_str()));
            char dead[128];
            snprintf(dead, sizeof(dead), "%s._httptmp_%x.%d_0", path.c_str(), dmHashString32(path.c_str()), (int)EndedProcess());
            nettest::WriteFile(dead, "killed");
            lua_pushstring(p.L, path.c_str());
            lua_setglobal(p.L, "saved");
            Lines lines = p.Run({"http.request(server .. '/data.txt', 'GET', reporter('saved'), nil, nil, {path = saved})"}, 2);
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(Lines({"ok nil", "saved 200 path=" + path}), lines);
            EXPECT_EQ("not yours", nettest::ReadFile(target));
            EXPECT_EQ("payload", nettest::ReadFile(path));
            struct stat st;
            ASSERT_EQ(0, lstat(path.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0600u, st.st_mode & 0777);
            EXPECT_FALSE(Exists(dead));
            // Only the planted link is left beside the file.
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir.m_Path))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(Lines({"saved.txt", "saved.txt._httptmp", "victim.txt"}), names);
        });
}

namespace
{
    // Refuses Lua allocations from a size on while it is installed.
    struct FailingAllocator
    {
        lua_State* m_L;
        lua_Alloc m_Alloc;
        void* m_Data;
        size_t m_FailFrom;

        FailingAllocator(lua_State* L, size_t fail_from)
        : m_L(L),
          m_FailFrom(fail_from)
        {
            m_Alloc = lua_getallocf(L, &m_Data);
            lua_setallocf(L, Alloc, this);
        }
        ~FailingAllocator() { lua_setallocf(m_L, m_Alloc, m_Data); }

        static void* Alloc(void* user, void* block, size_t old_size, size_t new_size)
        {
            FailingAllocator* a = (FailingAllocator*)user;
            if (new_size >= a->m_FailFrom && new_size > old_size)
                return 0;
            return a->m_Alloc(a->m_Data, block, old_size, new_size);
        }
    };
}

// A body past the bound ends its request with the body-overflow error,
// whether a Content-Length announces it (refused at the head), it is read
// to the close, or it goes to a "path"; so does a body Lua cannot make a
// string of. Nothing asserts.
TEST(ScriptHttp, BodiesPastTheBoundSaySo)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HttpProbe p(window);
            nettest::WriteFile(p.m_Nginx.Root() + "/big.txt", std::string(5000, 'b'));
            nettest::ScriptServer to_close({{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'c')}});
            lua_pushstring(p.L, ("http://127.0.0.1:" + std::to_string(to_close.Port()) + "/").c_str());
            lua_setglobal(p.L, "to_close");
            nettest::TempDir dir;
            const std::string path = dir / "big.txt";
            lua_pushstring(p.L, path.c_str());
            lua_setglobal(p.L, "big_path");
            const std::string overflow = " 0 response= error=HTTP response body exceeds the maximum buffer size";

            dmGameSystem::SetHttpBodyLimit(1000);
            Lines lines = p.Run({"http.request(server .. '/big.txt', 'GET', reporter('announced'))",
                                 "http.request(to_close, 'GET', reporter('to_close'))",
                                 "http.request(server .. '/big.txt', 'GET', reporter('path'), nil, nil, {path = big_path})"},
                                6);
            dmGameSystem::SetHttpBodyLimit(0);
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(Lines({"announced" + overflow, "ok nil", "ok nil", "ok nil", "path" + overflow, "to_close" + overflow}), lines);
            EXPECT_FALSE(Exists(path));

            // Within the bound again, but Lua cannot hold the string.
            FailingAllocator failing(p.L, 4800);
            lines = p.Run({"http.request(server .. '/big.txt', 'GET', reporter('no memory'))"}, 2);
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(Lines({"no memory" + overflow, "ok nil"}), lines);
        });
}
