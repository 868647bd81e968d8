#include "dlib/uri.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

TEST(URI, Parse)
{
    struct Case { const char* uri; const char* scheme; const char* location; const char* host; int port; const char* path; };
    const Case cases[] = {
        {"http://h:8080/a/b", "http", "h:8080", "h", 8080, "/a/b"},
        {"https://h", "https", "h", "h", 443, ""},
        {"http://example.com/", "http", "example.com", "example.com", 80, "/"},
        {"ws://h/s", "ws", "h", "h", 80, "/s"},
        {"wss://h:9/s", "wss", "h:9", "h", 9, "/s"},
        {"data:abc", "data", "", "", -1, "abc"},
        {"/dir/file", "file", "", "", -1, "/dir/file"},
        {"file:///dir/file", "file", "", "", -1, "/dir/file"},
        {"arci:/game.arci", "arci", "", "", -1, "/game.arci"},
        {"x://h:abc/p", "x", "h:abc", "h", 0, "/p"},
        {"x://h:/p", "x", "h:", "h", 0, "/p"},
        {"http://h:99999999999999/", "http", "h:99999999999999", "h", 2147483647, "/"},
        {"c:\\dir\\file", "c", "", "", -1, "\\dir\\file"},
        {"a.b:c", "file", "", "", -1, "a.b:c"},
        {":x", "", "", "", -1, "x"},
        {"", "file", "", "", -1, ""},
        {"noscheme//h/p", "file", "", "", -1, "noscheme//h/p"},
        // The authority ends at '/', '?' or '#'; userinfo is neither host nor port.
        {"http://127.0.0.1:18472@127.0.0.1:18470/ui", "http", "127.0.0.1:18470", "127.0.0.1", 18470, "/ui"},
        {"http://u:p@q@h:81/x", "http", "h:81", "h", 81, "/x"},
        {"http://h:1#@other:2/x", "http", "h:1", "h", 1, "#@other:2/x"},
        {"http://h:1?@other:2/x", "http", "h:1", "h", 1, "?@other:2/x"},
        {"http://h?a=1", "http", "h", "h", 80, "?a=1"},
        {"http://h/p?a=1#f", "http", "h", "h", 80, "/p?a=1#f"},
        {"http://[::1]:8080/x", "http", "[::1]:8080", "::1", 8080, "/x"},
        {"http://[::1]/x", "http", "[::1]", "::1", 80, "/x"},
        {"http://[::1:8080/x", "http", "[::1:8080", "", 80, "/x"},
        {"file:///dir/a#b", "file", "", "", -1, "/dir/a#b"},
        {"/dir/a#b?c", "file", "", "", -1, "/dir/a#b?c"},
    };
    for (const Case& c : cases)
    {
        dmURI::Parts parts;
        memset(&parts, 0x55, sizeof(parts));
        ASSERT_EQ(dmURI::RESULT_OK, dmURI::Parse(c.uri, &parts)) << c.uri;
        EXPECT_STREQ(c.scheme, parts.m_Scheme) << c.uri;
        EXPECT_STREQ(c.location, parts.m_Location) << c.uri;
        EXPECT_STREQ(c.host, parts.m_Hostname) << c.uri;
        EXPECT_EQ(c.port, parts.m_Port) << c.uri;
        EXPECT_STREQ(c.path, parts.m_Path) << c.uri;
    }
}

TEST(URI, ParseCutsFields)
{
    dmURI::Parts parts;
    std::string long_path = "/" + std::string(3000, 'p');
    dmURI::Parse(long_path.c_str(), &parts);
    EXPECT_EQ(long_path.substr(0, 2047), std::string(parts.m_Path));

    std::string uri = "http://host" + long_path;
    dmURI::Parse(uri.c_str(), &parts);
    EXPECT_EQ(long_path.substr(0, 2047), std::string(parts.m_Path));

    dmURI::Parse("abcdefghij://h/p", &parts);
    EXPECT_STREQ("abcdefg", parts.m_Scheme);
    EXPECT_EQ(-1, parts.m_Port);

    std::string host(100, 'h');
    uri = "http://" + host + ":81/p";
    dmURI::Parse(uri.c_str(), &parts);
    EXPECT_EQ(host.substr(0, 63), std::string(parts.m_Location));
    EXPECT_EQ(host.substr(0, 63), std::string(parts.m_Hostname));
    EXPECT_EQ(80, parts.m_Port); // the port was cut away with the location
    EXPECT_STREQ("/p", parts.m_Path);
}

TEST(URI, UserinfoQueryAndFragment)
{
    struct Case
    {
        const char* uri;
        bool userinfo;
        const char* masked;
    };
    const Case cases[] = {
        {"http://u:secret@h:81/p?access_token=t#frag", true, "http://***@h:81/p?***#***"},
        {"http://a@b@h/p", true, "http://***@h/p"},
        {"https://h/p?q", false, "https://h/p?***"},
        {"https://h/p#only", false, "https://h/p#***"},
        {"http://h:1#@other:2/x", false, "http://h:1#***"},
        {"http://h/p", false, "http://h/p"},
        {"/dir/file", false, "/dir/file"},
        {"data:a@b", false, "data:a@b"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.userinfo, dmURI::HasUserinfo(c.uri)) << c.uri;
        char out[128];
        dmURI::MaskForLog(c.uri, out, sizeof(out));
        EXPECT_STREQ(c.masked, out) << c.uri;
    }
    char small[12];
    dmURI::MaskForLog("http://u:p@host/path", small, sizeof(small));
    EXPECT_STREQ("http://***@", small);
}

TEST(URI, RequestTarget)
{
    struct Case
    {
        const char* path;
        const char* target;
    };
    const Case cases[] = {
        {"/a/b", "/a/b"}, {"", "/"}, {"/p?q=1#f", "/p?q=1"}, {"?q", "/?q"}, {"#@other:2/x", "/"}, {"/#", "/"},
    };
    for (const Case& c : cases)
    {
        char out[16];
        ASSERT_TRUE(dmURI::RequestTarget(c.path, out, sizeof(out))) << c.path;
        EXPECT_STREQ(c.target, out) << c.path;
    }
    char out[4];
    EXPECT_TRUE(dmURI::RequestTarget("/ab", out, sizeof(out)));
    EXPECT_FALSE(dmURI::RequestTarget("/abc", out, sizeof(out)));
    EXPECT_FALSE(dmURI::RequestTarget("?ab", out, sizeof(out)));
}

TEST(URI, Encode)
{
    struct Case { const char* src; const char* expected; };
    const Case cases[] = {
        {"a b/c",          "a%20b/c"},
        {"\xC3\xA9",       "%C3%A9"},
        {"AZaz09-._~/",    "AZaz09-._~/"},
        {"?&=%+:",         "%3F%26%3D%25%2B%3A"},
        {"",               ""},
    };
    for (const Case& c : cases)
    {
        char dst[64];
        uint32_t needed = 0;
        EXPECT_EQ(dmURI::RESULT_OK, dmURI::Encode(c.src, dst, sizeof(dst), &needed)) << c.src;
        EXPECT_STREQ(c.expected, dst) << c.src;
        EXPECT_EQ(strlen(c.expected) + 1, needed) << c.src;

        uint32_t counted = 0;
        EXPECT_EQ(dmURI::RESULT_OK, dmURI::Encode(c.src, 0, 0, &counted)) << c.src;
        EXPECT_EQ(needed, counted) << c.src;
    }
    char exact[8];
    EXPECT_EQ(dmURI::RESULT_OK, dmURI::Encode("a b/c", exact, sizeof(exact), 0));
    EXPECT_STREQ("a%20b/c", exact);
}

TEST(URI, EncodeTooSmall)
{
    char dst[3];
    uint32_t needed = 0;
    EXPECT_EQ(dmURI::RESULT_TOO_SMALL_BUFFER, dmURI::Encode(" ", dst, sizeof(dst), &needed));
    EXPECT_STREQ("", dst);
    EXPECT_EQ(dmURI::RESULT_OK, dmURI::Encode(" ", 0, 0, &needed));
    EXPECT_EQ(4u, needed);

    char partial[6];
    EXPECT_EQ(dmURI::RESULT_TOO_SMALL_BUFFER, dmURI::Encode("ab cd", partial, sizeof(partial), 0));
    EXPECT_STREQ("ab%20", partial);
    EXPECT_EQ(dmURI::RESULT_TOO_SMALL_BUFFER, dmURI::Encode("abcdefg", partial, sizeof(partial), 0));
    EXPECT_STREQ("abcde", partial);

    EXPECT_STREQ("RESULT_TOO_SMALL_BUFFER", dmURI::ResultToString(dmURI::RESULT_TOO_SMALL_BUFFER));
    EXPECT_STREQ("RESULT_OK", dmURI::ResultToString(dmURI::RESULT_OK));
}

TEST(URIDeathTest, EncodeArguments)
{
    char buffer[8] = "abc";
    EXPECT_DEATH(dmURI::Encode(buffer, buffer, sizeof(buffer), 0),
                 "Assertion failed: src != \\(const char\\*\\) dst ");
    char dst[8];
    EXPECT_DEATH(dmURI::Encode("abc", dst, 0, 0), "Assertion failed: dst == 0 \\|\\| dst_len > 0 ");
}

TEST(URI, Compare)
{
    dmURI::Parts a, b;
    dmURI::Parse("http://h:8080/a/b", &a);
    dmURI::Parse("http://h:8080/a/b", &b);
    EXPECT_EQ(1, dmURI::Compare(&a, &b));

    const char* others[] = {
        "http://h:8081/a/b", "https://h:8080/a/b", "http://H:8080/a/b", "http://h:8080/a/B", "http://h:8080",
    };
    for (const char* other : others)
    {
        dmURI::Parse(other, &b);
        EXPECT_EQ(0, dmURI::Compare(&a, &b)) << other;
    }
}
