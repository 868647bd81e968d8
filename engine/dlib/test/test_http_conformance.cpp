// The requests of the HTTP service and client, as a caller's arguments shape
// them (method, URL, header lines, body), against a strict HTTP/1.1 parser
// that no one here wrote. A row passes when the server parsed exactly one
// well-formed request on its connection, with one Host line and one framing
// header at most, and the bytes sent are those asked for; or when the call
// was refused, or a header dropped with its warning.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "dlib/http_service.h"
#include "h11_server.h"

#include <condition_variable>
#include <mutex>

using namespace nettest;

namespace
{
    // Carries the outcome from the response callback to the waiting test. m_Mutex guards the other
    // fields until m_Complete is seen as true.
    struct Completion
    {
        std::mutex m_Mutex;
        std::condition_variable m_Done;
        bool m_Complete = false;
        int32_t m_Result = 0;
        int32_t m_Status = 0;
    };

    // Events before the final one are passed over. The notification is sent with the lock held, so
    // the waiting test cannot leave its wait, and destroy the Completion on its stack, while the
    // condition variable is still in use here.
    int OnResponse(HttpRequest*, void* user_data, const HttpResponseInfo* info)
    {
        Completion* c = (Completion*)user_data;
        if (HttpResponseGetEvent(info) != HTTP_EVENT_COMPLETE)
            return 0;
        std::lock_guard<std::mutex> lock(c->m_Mutex);
        c->m_Complete = true;
        c->m_Result = info->m_Result;
        c->m_Status = HttpResponseGetStatusCode(info);
        c->m_Done.notify_all();
        return 0;
    }

    // The fields are filled by position, so their order must match the table below. Expected
    // header names are written in lower case, whatever case the caller used.
    struct Row
    {
        const char* m_Name;
        const char* m_Method;
        std::string m_URL;                // "P" stands for the port, "Q" for the IPv6 port
        std::vector<std::string> m_Lines; // as HttpAddHeader takes them
        std::string m_Body;
        // The one request the server should parse; empty target: the call is refused.
        std::string m_Target;
        Headers m_Headers;
        std::string m_Warning; // logged when a header was dropped
    };

    std::string Fill(std::string text, const H11Server& server)
    {
        for (size_t at; (at = text.find("P")) != std::string::npos;)
            text.replace(at, 1, std::to_string(server.Port()));
        for (size_t at; (at = text.find("Q")) != std::string::npos;)
            text.replace(at, 1, std::to_string(server.Port6()));
        return text;
    }
}

TEST(HttpConformance, ServiceRequestsParseAsOneRequestEach)
{
    H11Server server;
    // A port of 0 means the server did not come up; its log then goes into the failure message.
    ASSERT_NE(0, server.Port()) << server.Log();
    HttpService* service = 0;
    ASSERT_EQ(0, HttpNewServiceWithCacheInternal(1, 0, &service));

    const std::string host = "127.0.0.1:P";
    // A complete request of 35 bytes, used as a body. If the caller's "Content-Length:0" were sent
    // along with it, the server would take these bytes for a second request.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string long_value(20000, 'v');
    const std::string big_body(20000, 'b');
    std::vector<Row> rows = {
        {"GET", "GET", "http://127.0.0.1:P/get", {}, "", "/get", {{"host", host}}, ""},
        {"GET with caller headers",
         "GET",
         "http://127.0.0.1:P/h",
         {"X-A:1", "X-Empty;"},
         "",
         "/h",
         {{"host", host}, {"x-a", "1"}, {"x-empty", ""}},
         ""},
        {"POST", "POST", "http://127.0.0.1:P/post", {}, "abc", "/post", {{"host", host}, {"content-length", "3"}}, ""},
        {"POST with a caller Content-Length and a request in the body",
         "POST",
         "http://127.0.0.1:P/s",
         {"Content-Length:0"},
         smuggled,
         "/s",
         {{"host", host}, {"content-length", std::to_string(smuggled.size())}},
         "Ignoring http request header 'Content-Length' framing the body"},
        {"POST with a caller Transfer-Encoding",
         "POST",
         "http://127.0.0.1:P/te",
         {"Transfer-Encoding:chunked"},
         "abc",
         "/te",
         {{"host", host}, {"content-length", "3"}},
         "Ignoring http request header 'Transfer-Encoding' framing the body"},
        {"GET with a caller Content-Length",
         "GET",
         "http://127.0.0.1:P/cl",
         {"Content-Length: 40"},
         "",
         "/cl",
         {{"host", host}},
         "Ignoring http request header 'Content-Length' framing the body"},
        {"caller Host", "GET", "http://127.0.0.1:P/host", {"Host:example.test"}, "", "/host", {{"host", "example.test"}}, ""},
        {"two caller Hosts",
         "GET",
         "http://127.0.0.1:P/host2",
         {"Host:a.test", "host:b.test"},
         "",
         "/host2",
         {{"host", "a.test"}},
         "Ignoring http request header 'host' given twice"},
        {"two caller Connections",
         "GET",
         "http://127.0.0.1:P/conn",
         {"Connection:keep-alive", "Connection:close"},
         "",
         "/conn",
         {{"host", host}, {"connection", "keep-alive"}},
         "Ignoring http request header 'Connection' given twice"},
        {"a name that is not a token",
         "GET",
         "http://127.0.0.1:P/name",
         {"Bad Name:x", "X-Ok:1"},
         "",
         "/name",
         {{"host", host}, {"x-ok", "1"}},
         "Ignoring http request header 'Bad Name' whose name is not a token"},
        {"a value with a control byte",
         "GET",
         "http://127.0.0.1:P/ctl",
         {"X-Ctl:a\x01z", "X-Tab:a\tz"},
         "",
         "/ctl",
         {{"host", host}, {"x-tab", "a\tz"}},
         "Ignoring http request header 'X-Ctl' holding control bytes"},
        {"a 20,000-byte header",
         "GET",
         "http://127.0.0.1:P/long",
         {"X-Long:" + long_value},
         "",
         "/long",
         {{"host", host}, {"x-long", long_value}},
         ""},
        {"URL with userinfo", "GET", "http://127.0.0.1:9@127.0.0.1:P/ui", {}, "", "", {}, ""},
        {"URL with a query", "GET", "http://127.0.0.1:P/q?a=1&b=2", {}, "", "/q?a=1&b=2", {{"host", host}}, ""},
        {"URL with only a query", "GET", "http://127.0.0.1:P?a=1", {}, "", "/?a=1", {{"host", host}}, ""},
        {"URL with a fragment", "GET", "http://127.0.0.1:P/f?x=1#frag", {}, "", "/f?x=1", {{"host", host}}, ""},
        {"'#' before an '@'", "GET", "http://127.0.0.1:P#@127.0.0.1:9/x", {}, "", "/", {{"host", host}}, ""},
        {"PUT without a body", "PUT", "http://127.0.0.1:P/put", {}, "", "/put", {{"host", host}, {"content-length", "0"}}, ""},
        {"DELETE with a body", "DELETE", "http://127.0.0.1:P/del", {}, "gone", "/del", {{"host", host}, {"content-length", "4"}}, ""},
        {"PATCH of 20,000 bytes over http",
         "PATCH",
         "http://127.0.0.1:P/patch",
         {},
         big_body,
         "/patch",
         {{"host", host}, {"content-length", "20000"}},
         ""},
        {"OPTIONS", "OPTIONS", "http://127.0.0.1:P/opt", {"Accept:*/*"}, "", "/opt", {{"host", host}, {"accept", "*/*"}}, ""},
    };
    // Port6() is 0 when there is no IPv6 port to use, and the row is then left out. The brackets
    // of the literal belong in the Host value too.
    if (server.Port6())
        rows.push_back({"IPv6 literal", "GET", "http://[::1]:Q/six", {}, "", "/six", {{"host", "[::1]:Q"}}, ""});

    // Index of the next record on the server. It advances only for rows that were sent; a refused
    // row leaves no record, and counting it would shift all later comparisons.
    size_t records = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // Created per row, so a warning logged for an earlier row is not counted for this one.
        CapturedLog log;
        Completion completion;
        HttpRequest* request = 0;
        ASSERT_EQ(0, HttpNewRequest(&request));
        ASSERT_EQ(0, HttpSetMethod(request, row.m_Method));
        int set_url = HttpSetURL(request, Fill(row.m_URL, server).c_str());
        // The refusal has to come from HttpSetURL itself, before anything is sent. The request was
        // never pushed, so it is deleted here, and the row ends without touching the server's
        // records.
        if (row.m_Target.empty())
        {
            EXPECT_NE(0, set_url);
            HttpDeleteRequest(request);
            continue;
        }
        ASSERT_EQ(0, set_url);
        for (const std::string& line : row.m_Lines)
            ASSERT_EQ(0, HttpAddHeader(request, line.c_str()));
        // Data and size are passed separately, so the body need not end in a zero byte. Rows
        // without a body make this call too, with size 0.
        ASSERT_EQ(0, HttpSetRequestBody(request, row.m_Body.data(), (uint32_t)row.m_Body.size()));
        ASSERT_EQ(0, HttpSetTimeout(request, 10000000));
        ASSERT_EQ(0, HttpSetResponseCallback(request, OnResponse, &completion));
        uint32_t id = 0;
        ASSERT_EQ(0, HttpPushRequest(service, request, &id));
        {
            // The predicate is checked before the first wait, so a response that completed before
            // this point is not missed, and a spurious wake-up does not end the wait early.
            std::unique_lock<std::mutex> lock(completion.m_Mutex);
            ASSERT_TRUE(completion.m_Done.wait_for(lock, std::chrono::seconds(20), [&] { return completion.m_Complete; }));
        }
        EXPECT_EQ(200, completion.m_Status);
        // The expected values hold the same placeholders as the URL, and the port is known only
        // now that the server runs.
        Headers headers;
        for (const auto& h : row.m_Headers)
            headers.push_back({h.first, Fill(h.second, server)});
        // Compares the whole record, with exactly one request in it. A second request parsed out
        // of a body, a header that should have been dropped or a changed body each make it differ.
        EXPECT_EQ(H11Record({H11Request(row.m_Method, row.m_Target, headers, row.m_Body)}), server.Record(records));
        ++records;
        // One dropped header must give one warning. Rows that expect no warning do not look at the
        // log.
        if (!row.m_Warning.empty())
            EXPECT_EQ(1, log.Count(row.m_Warning)) << log.Text();
    }
    // All rows share one service, so it goes only after the last of them has completed.
    HttpDeleteServiceInternal(service);
}
