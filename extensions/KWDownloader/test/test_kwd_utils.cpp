// Identifiers, URLs, paths, numbers, files and the settings' clamps; the
// network type and free space through the system stand-in.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "kwd_downloader.h"
#include "kwd_settings.h"
#include "kwd_storage_fixture.h"
#include "kwd_utils.h"
#include "systemconfiguration/reachability.h"

// An id becomes a file name with ".dat" or ".dtor" added, so these endings are refused in either
// letter case, as are path separators and names made only of dots. The ending counts just at the
// end: "x.dat.1" is fine. Digits of other scripts pass, while the accented letter and the byte
// 0xff, which is not UTF-8, do not.
TEST(KWDUtils, ContentIds)
{
    struct Case
    {
        const char* m_Id;
        bool        m_Valid;
    } cases[] = {
        {"level_01", true}, {"a.b-c_D9", true}, {"v1.2.pack", true}, {"\xd9\xa3\xd9\xa4", true},  // Arabic-Indic 3, 4
        {"", false}, {"a b", false}, {"a/b", false}, {"caf\xc3\xa9", false}, {".", false}, {"..", false},
        {"...", false}, {"x.dat", false}, {"X.DaT", false}, {"y.dtor", false}, {"y.DTOR", false}, {"x.dat.1", true},
        {"\xff", false}, {"a\\b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Valid, KWDUtils::isValidContentId(c.m_Id)) << c.m_Id;
}

TEST(KWDUtils, Urls)
{
    struct Case
    {
        const char* m_Url;
        bool        m_Valid;
    } cases[] = {
        {"http://127.0.0.1:8080/a/b.bin", true}, {"https://example.com", true}, {"http://", false},
        {"127.0.0.1/x", false}, {"/path/only", false}, {"mailto:someone", false}, {"", false},
        // Bytes that would end the request line or a header.
        {"http://127.0.0.1/a\r\nX-Injected: 1", false}, {"http://127.0.0.1/a\nb", false}, {"http://127.0.0.1/a b", false},
        {"http://127.0.0.1/a\tb", false}, {"http://127.0.0.1/a\x7f", false}, {"http://127.0.0.1/a%20b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Valid, KWDUtils::isValidUrlStr(c.m_Url)) << c.m_Url;
}

TEST(KWDUtils, NumbersAndStatuses)
{
    // A comma must be followed by a group of three digits, so "1,000" passes and "1,00" does not.
    // A sign or a leading point is fine, an exponent is not.
    for (const char* text : {"12", "-3", "1.5", "1,000", "0", "+7", ".5"})
        EXPECT_TRUE(KWDUtils::IsDecimalNumberText(text)) << text;
    for (const char* text : {"", "abc", "1.2.3", "1,00", "12x", "-", "1e5"})
        EXPECT_FALSE(KWDUtils::IsDecimalNumberText(text)) << text;
    // Values outside the 32-bit unsigned range are clamped and not wrapped: 99999999999 gives
    // 4294967295 and -5 gives 0. The fallback 7 is for a missing key and does not replace a value
    // that is out of range.
    KWDStringDict params = {{"n", "42"}, {"big", "99999999999"}, {"neg", "-5"}};
    EXPECT_EQ(42u, KWDUtils::NSUIntegerFromDict(params, "n", 7));
    EXPECT_EQ(7u, KWDUtils::NSUIntegerFromDict(params, "absent", 7));
    EXPECT_EQ(4294967295u, KWDUtils::NSUIntegerFromDict(params, "big", 7));
    EXPECT_EQ(0u, KWDUtils::NSUIntegerFromDict(params, "neg", 7));
    // Just the full and the partial answer count as good here. 204 is a success in HTTP too, but
    // it brings no body to store.
    for (int status : {200, 206})
        EXPECT_TRUE(KWDUtils::isHTTPCodeOkey(status));
    for (int status : {0, 204, 301, 404, 500})
        EXPECT_FALSE(KWDUtils::isHTTPCodeOkey(status));
}

TEST(KWDSettings, ClampsAndOverrides)
{
    // The zeros are raised to 1 and the block size has a floor of 1024, so 1000 becomes 1024 while
    // 1025, checked below, stays as it is.
    KWDSettings settings("user", "pass", 0, 0, 0, 0, 1000, 0);
    EXPECT_EQ(1u, settings.netTimeout());
    EXPECT_EQ(1u, settings.blockTimeout());
    EXPECT_EQ(1u, settings.triesBlockNumber());
    EXPECT_EQ(1u, settings.triesPause());
    EXPECT_EQ(1024u, settings.blockSize());
    EXPECT_EQ(1.0, settings.sendProgressTime());
    EXPECT_EQ(1025u, KWDSettings("", "", 1, 1, 1, 1, 1025, 2).blockSize());
    KWDStringDict params = {{"block_size", "512"}, {"net_timeout", "0"}, {"user", "other"}, {"tries_pause", "250"}};
    // A request's own parameters go through the same floors as the settings: "512" becomes 1024
    // and "0" becomes 1.
    EXPECT_EQ(1024u, settings.getBlockSizeWith(params));
    EXPECT_EQ(1u, settings.getNetTimeoutWith(params));
    EXPECT_EQ(250u, settings.getTriesPauseWith(params));
    // User and password are overridden one by one, so a request that names only a user is paired
    // with the password from the settings.
    EXPECT_EQ("other", settings.getUserWith(params));
    EXPECT_EQ("pass", settings.getPassWith(params));
    // Without an override the answer is the setting after clamping, hence 1 and not the 0 that was
    // passed in.
    EXPECT_EQ(1u, settings.getBlockTimeoutWith(KWDStringDict()));
}

TEST(KWDUtils, NetworkTypeFollowsReachability)
{
    // The types are -1 for no network, 1 for the mobile network and 0 for any other. A required
    // connection alone still counts as reachable, but together with the transient flag it does
    // not.
    struct Case
    {
        uint32_t m_Flags;
        int32_t  m_Type;
    } cases[] = {
        {0, -1},
        {kSCNetworkReachabilityFlagsReachable, 0},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN, 1},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired, 0},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired |
             kSCNetworkReachabilityFlagsTransientConnection, -1},
    };
    for (const Case& c : cases)
    {
        SCStandinInjectFlags(c.m_Flags);
        EXPECT_EQ(c.m_Type, KWDUtils::connectionType()) << c.m_Flags;
    }
    // The injected flags outlive the loop, so they are cleared lest a later test in the same
    // process see them.
    SCStandinClearFlags();
}

class KWDFilesTest : public KWDStorageTest
{
};

TEST_F(KWDFilesTest, FreeSpaceInWholeMiB)
{
    // 1572864 bytes are 1.5 MiB and the answer is 1.0, so the fraction is cut off and not rounded
    // up to 2.
    SCStandinInjectFreeBytes(1572864);
    EXPECT_EQ(1.0, KWDUtils::freeDiskSpace());
    SCStandinClearFreeBytes();
    // With the injected number gone the answer depends on the machine, so the test can only ask
    // for more than zero.
    EXPECT_GT(KWDUtils::freeDiskSpace(), 0.0);
}

TEST_F(KWDFilesTest, PathsAndFiles)
{
    EXPECT_EQ(m_Storage, PathUtils::urlToCacheDirAndMakeItIfNeed());
    EXPECT_EQ(Path("id.dat"), PathUtils::urlToCacheFileById("id"));
    EXPECT_EQ(Path("id.dtor"), PathUtils::urlToDescriptorById("id"));
    // The file scheme is stripped and %20 decoded to a space. A path without a scheme comes back
    // unchanged.
    EXPECT_EQ("/tmp/a b/c", PathUtils::makePathReadableForSystem("file:///tmp/a%20b/c"));
    EXPECT_EQ("/tmp/plain", PathUtils::makePathReadableForSystem("/tmp/plain"));

    // 2621440 bytes are 2.5 MiB, so code that writes in chunks of a whole MiB must also handle a
    // shorter last one.
    ASSERT_TRUE(KWDUtils::CreateEmptyFileWith(Path("zeros.dat"), 2621440));
    std::string zeros = kwdtest::ReadFile(Path("zeros.dat"));
    EXPECT_EQ(2621440u, zeros.size());
    EXPECT_EQ(std::string::npos, zeros.find_first_not_of('\0'));
    // Creating over an existing file must cut it: the 2.5 MiB written above have to be gone, not
    // merely left untouched.
    ASSERT_TRUE(KWDUtils::CreateEmptyFileWith(Path("zeros.dat"), 0));
    EXPECT_EQ("", kwdtest::ReadFile(Path("zeros.dat")));

    std::string digest;
    EXPECT_TRUE(KWDUtils::md5OnFile(Path("zeros.dat"), &digest));
    // The MD5 digest of empty input, which fits because the file has just been cut to zero length.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", digest);
    EXPECT_FALSE(KWDUtils::md5OnFile(Path("missing"), &digest));

    Write("a.dtor", "{\"content_id\":\"a\"}");
    Write("b.DTOR", "[1, 2]");
    Write("c.dtor", "not json");
    Write("d.dat", "{}");
    // The listing goes by the ending, in either case, and not by the content. It has a.dtor,
    // b.DTOR and the unreadable c.dtor, but not d.dat.
    std::vector<std::string> paths = PathUtils::getDescriptorsPaths();
    EXPECT_EQ(3u, paths.size());
    KWDValue json;
    EXPECT_TRUE(KWDUtils::LoadJsonByURL(Path("a.dtor"), &json));
    // The text is valid JSON, but an array at the top is refused: a descriptor has to be an
    // object.
    EXPECT_FALSE(KWDUtils::LoadJsonByURL(Path("b.DTOR"), &json));
    EXPECT_FALSE(KWDUtils::LoadJsonByURL(Path("c.dtor"), &json));
    EXPECT_FALSE(KWDUtils::LoadJsonByURL(Path("none.dtor"), &json));

    // The storage folder comes back when it has gone.
    std::filesystem::remove_all(m_Storage);
    // The folder was removed just above, so asking for a path is enough to create it again.
    EXPECT_EQ(Path("x"), PathUtils::urlToContentById("x"));
    EXPECT_TRUE(access(m_Storage.c_str(), F_OK) == 0);
}

TEST(KWDValue, JsonReadsStrictlyAndWritesBack)
{
    // The refused texts include a trailing comma, a leading zero, text after the value, a raw
    // control character, half of a surrogate pair and 1e999, which is too large for a double. The
    // first row holds a complete surrogate pair, which is accepted.
    struct Case
    {
        const char* m_Text;
        bool        m_Ok;
    } cases[] = {
        {"{\"a\":[1,2.5,-3e2,true,false,null],\"b\":{\"c\":\"\\u00e9\\ud83d\\ude00\\n\"}}", true},
        {"{}", true}, {"  [ ]  ", true}, {"{\"a\":1,}", false}, {"{\"a\"}", false}, {"[1 2]", false},
        {"\"\\ud800\"", false}, {"01", false}, {"1.", false}, {"nul", false}, {"{\"a\":1} x", false}, {"", false},
        {"\"a\x01\"", false}, {"1e999", false},
    };
    for (const Case& c : cases)
    {
        KWDValue v;
        EXPECT_EQ(c.m_Ok, KWDParseJson(c.m_Text, strlen(c.m_Text), &v)) << c.m_Text;
        if (c.m_Ok)
        {
            std::string written = KWDWriteJson(v);
            KWDValue again;
            EXPECT_TRUE(KWDParseJson(written.data(), written.size(), &again)) << written;
            // The two written forms are compared with each other and not with the source, whose
            // spaces and escapes need not survive the first reading.
            EXPECT_EQ(written, KWDWriteJson(again));
        }
    }
    // A hundred nested arrays that never close must end in a plain refusal.
    std::string deep(100, '[');
    KWDValue v;
    EXPECT_FALSE(KWDParseJson(deep.data(), deep.size(), &v));
}

TEST(KWDDownloader, BasicAuthorization)
{
    std::string value;
    EXPECT_TRUE(KWDDownloader::baseAuthForRequest("user", "pass", &value));
    // The part after "Basic " is the Base64 form of "user:pass".
    EXPECT_EQ("Basic dXNlcjpwYXNz", value);
    // Both parts are needed; with either one empty no value is made.
    EXPECT_FALSE(KWDDownloader::baseAuthForRequest("", "pass", &value));
    EXPECT_FALSE(KWDDownloader::baseAuthForRequest("user", "", &value));

    // Credentials never go over plain http: refused, with a line naming the URL.
    struct Case
    {
        const char* m_Url;
        const char* m_User;
        // Separate from m_Refused because an empty user gives neither: no field is added, and the
        // call still succeeds since there was nothing to protect. The upper-case HTTP row shows
        // that the scheme is compared without regard to case.
        bool        m_Field;
        bool        m_Refused;
    } cases[] = {
        {"https://127.0.0.1/x", "user", true, false},
        {"http://127.0.0.1/x", "user", false, true},
        {"HTTP://127.0.0.1/x", "user", false, true},
        {"http://127.0.0.1/x", "", false, false},
    };
    for (const Case& c : cases)
    {
        // A new capture for each row, so that a refusal logged for an earlier row cannot satisfy
        // this one.
        CapturedLog log;
        NSMutableURLRequest request(c.m_Url);
        EXPECT_EQ(!c.m_Refused, KWDDownloader::addBaseAuthToURLRequest(&request, c.m_User, "pass")) << c.m_Url << c.m_User;
        EXPECT_EQ(c.m_Field, request.ValueForHTTPHeaderField("Authorization") != 0) << c.m_Url << c.m_User;
        EXPECT_EQ(c.m_Refused, log.Contains(std::string("Basic authorization refused without TLS, nothing sent to ") + c.m_Url))
            << c.m_Url << c.m_User;
    }
}
