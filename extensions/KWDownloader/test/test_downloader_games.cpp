// The downloader end to end: packed test games run by quarrytide against
// nginx (plain and TLS) and the fault server on 127.0.0.1.

#include <sys/stat.h>

#include <algorithm>

#include <set>

#include <gtest/gtest.h>

#include "extension_test_host.h"
#include "kwd_value.h"
#include "test_servers.h"

using namespace kwdtest;

namespace
{
    // Runs packed test games as separate processes and judges them from three sides: the exit code
    // of the game's script, the requests its server logged, and the files left in the storage
    // folder. A test starts its server first, since the settings carry the server's URL, then
    // fills GameOptions and hands them to Run(), which adds the environment and returns exit code
    // and output. Request logs grow over the whole test, so tests with several runs remember how
    // far they had read and look at the new lines alone.
    const size_t TEN_MIB = 10 * 1048576;

    // Each test gets a new object, so folders and request logs start afresh. Neither server runs
    // until the test starts it.
    class DownloaderGames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Paths only; nothing here creates the folders.
            m_Documents = m_Dir / "documents";
            m_Storage = m_Documents + "/http-storage";
        }

        // m_SourceMd5 is empty until this has succeeded, so tests call it before they build
        // settings from the checksum. The result is returned rather than asserted so that the
        // caller can stop its own test with ASSERT_TRUE.
        bool StartNginx()
        {
            if (!m_Nginx.Start())
                return false;
            WriteFile(m_Nginx.Root() + "/ten.bin", PatternBytes(TEN_MIB));
            m_SourceMd5 = Md5Sum(m_Nginx.Root() + "/ten.bin");
            return true;
        }

        // Takes the options by value: what is added to the environment stays out of the caller's
        // copy, which some tests change and pass in again.
        extension_test::GameRun Run(const char* game, extension_test::GameOptions options)
        {
            // emplace leaves a key that is already there alone, so a test's own value wins over
            // these defaults, as with the SSL_CERT_FILE of the untrusted case.
            options.m_Environment.emplace("XDG_DOCUMENTS_DIR", m_Documents);
            options.m_Environment.emplace("SSL_CERT_FILE", nettest::Certificates::Get().CA());
            extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
            // The output tells more than the exit code about which step went wrong. A game killed
            // on purpose is printed too, as it ends with -1.
            if (run.m_ExitCode != 0)
                printf("%s\n", run.m_Output.c_str());
            return run;
        }

        // Reads the descriptor as it stands on disk. The parse result is not passed on, so callers
        // check the members they need.
        KWDValue Descriptor(const std::string& id)
        {
            KWDValue json;
            std::string text = ReadFile(m_Storage + "/" + id + ".dtor");
            KWDParseJson(text.data(), text.size(), &json);
            return json;
        }

        // Declared first and so destroyed last, after the servers below.
        nettest::TempDir m_Dir;
        std::string      m_Documents, m_Storage, m_SourceMd5;
        RangeNginx       m_Nginx;
        FaultServer      m_Faults;
    };

    // Picks the third field of the request lines with the given method, e.g. bytes=0-4194303 from
    // "GET /ten.bin bytes=0-4194303". Order and repeats are kept, and a line without a range adds
    // an empty text, so the size of the result is also the number of such requests. HEAD requests
    // are counted that way.
    std::vector<std::string> RangesOf(const std::vector<std::string>& requests, const std::string& method)
    {
        std::vector<std::string> ranges;
        for (const std::string& line : requests)
        {
            std::istringstream in(line);
            std::string m, path, range;
            in >> m >> path >> range;
            if (m == method)
                ranges.push_back(range);
        }
        return ranges;
    }
}

// 10 MiB in 4 MiB blocks over http and https: three ranged requests, the
// final file's MD5, the finished descriptor; a rerun is already downloaded.
TEST_F(DownloaderGames, DownloadsTenMiBOverHttpAndHttps)
{
    ASSERT_TRUE(StartNginx());
    struct Case
    {
        const char* m_Name;
        std::string m_Url;
    } cases[] = {
        {"http", m_Nginx.Url("/ten.bin")},
        {"https", m_Nginx.TlsUrl("/ten.bin")},
    };
    // Number of logged requests that belong to earlier cases; both cases use the same nginx.
    size_t seen = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        extension_test::GameOptions options;
        options.m_Settings = {{"id", c.m_Name}, {"url", c.m_Url}, {"checksum", m_SourceMd5}};
        ASSERT_EQ(0, Run("download", options).m_ExitCode);
        EXPECT_EQ(m_SourceMd5, Md5Sum(m_Storage + "/" + c.m_Name));

        std::vector<std::string> requests = m_Nginx.Requests();
        std::vector<std::string> ranges = RangesOf(std::vector<std::string>(requests.begin() + (long)seen, requests.end()), "GET");
        seen = requests.size();
        // Sets, because the order of the blocks does not matter; the count below catches a block
        // asked for twice, which a set would hide. The last range is not cut to the length: it
        // ends at 12582911 although the file's last byte is 10485759, and the server answers with
        // the 2097152 bytes there are.
        std::set<std::string> got(ranges.begin(), ranges.end());
        std::set<std::string> want = {"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-12582911"};
        EXPECT_EQ(want, got);
        EXPECT_EQ(3u, ranges.size());

        KWDValue descriptor = Descriptor(c.m_Name);
        EXPECT_EQ(15u, descriptor.Members().size());
        // The fallback tells the empty table of a finished content from a key that is absent.
        EXPECT_EQ("", descriptor.StringMember("blocks", "missing"));
        ASSERT_TRUE(descriptor.Find("state"));
        // 3 is the stored form of KWDContentStateCompleted.
        EXPECT_EQ(3, descriptor.Find("state")->AsInteger());
        EXPECT_EQ((int64_t)TEN_MIB, descriptor.Find("contentLength")->AsInteger());
        struct stat st;
        ASSERT_EQ(0, stat((m_Storage + "/" + c.m_Name + ".dtor").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);

        // Same id and storage as before, so this run meets the finished files. Blocks fetched
        // again over http would fall into the https case's share of the log and break its count of
        // three.
        options.m_Settings["expect_result"] = "1";
        EXPECT_EQ(0, Run("download", options).m_ExitCode);
    }
}

// A server certificate that the trusted authorities do not vouch for, or
// one for another host name, fails the HEAD like any other failure.
TEST_F(DownloaderGames, HttpsChecksChainAndHost)
{
    ASSERT_TRUE(StartNginx());
    struct Case
    {
        const char* m_Id;
        std::string m_Url;
        // 0 keeps the test authority that Run() sets, so that the host name is the one thing wrong
        // in that case.
        const char* m_CaFile;
    } cases[] = {
        {"untrusted", m_Nginx.TlsUrl("/ten.bin"), "/nonexistent"},
        // The certificate names "localhost" only.
        {"otherhost", "https://127.0.0.1:" + std::to_string(m_Nginx.m_TlsPort) + "/ten.bin", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Id);
        extension_test::GameOptions options;
        options.m_Settings = {{"id", c.m_Id}, {"url", c.m_Url}, {"checksum", m_SourceMd5}, {"mode", "head500"}, {"head_status", "0"}};
        // A storage of its own: no connection verified for another name
        // in the same process.
        options.m_Environment["XDG_DOCUMENTS_DIR"] = m_Dir / (std::string("documents-") + c.m_Id);
        if (c.m_CaFile)
        {
            options.m_Environment["SSL_CERT_FILE"] = c.m_CaFile;
            // OpenSSL looks for authorities in a file and in a directory, so both are pointed
            // away.
            options.m_Environment["SSL_CERT_DIR"] = c.m_CaFile;
        }
        EXPECT_EQ(0, Run("faults", options).m_ExitCode);
    }
    // Checked once for both cases: the handshake fails before a request is sent, so nginx has
    // logged neither a GET nor a HEAD.
    EXPECT_TRUE(RangesOf(m_Nginx.Requests(), "GET").empty());
    EXPECT_TRUE(RangesOf(m_Nginx.Requests(), "HEAD").empty());
}

// A single worker keeps parallel downloads from mixing the order in which contents finish. The
// order is left to the game's script to check; here its exit code carries the verdict.
TEST_F(DownloaderGames, OneWorkerFinishesByPriority)
{
    ASSERT_TRUE(StartNginx());
    extension_test::GameOptions options;
    options.m_Settings = {{"url", m_Nginx.Url("/ten.bin")}, {"checksum", m_SourceMd5}, {"threads", "1"}};
    EXPECT_EQ(0, Run("priorities", options).m_ExitCode);
}

// The checksum has the form of an MD5 but is not the file's, so the download runs through and the
// comparison at its end fails.
TEST_F(DownloaderGames, WrongChecksumIsAnMd5Error)
{
    ASSERT_TRUE(StartNginx());
    extension_test::GameOptions options;
    options.m_Settings = {{"id", "bad"}, {"url", m_Nginx.Url("/ten.bin")}, {"checksum", "0123456789abcdef0123456789abcdef"},
                          {"expect", "md5"}};
    EXPECT_EQ(0, Run("download", options).m_ExitCode);
    // The data stays under its .dat name, because the final name is taken only once the digest has
    // matched.
    EXPECT_FALSE(access((m_Storage + "/bad").c_str(), F_OK) == 0);
    EXPECT_TRUE(access((m_Storage + "/bad.dat").c_str(), F_OK) == 0);
}

// The script gets three kinds of URL: one that is served, one the server has no file for, and one
// on a port that was picked but given to no server. The log line looked for at the end belongs to
// calls made before init.
TEST_F(DownloaderGames, ModuleBeforeAndAfterInit)
{
    ASSERT_TRUE(StartNginx());
    extension_test::GameOptions options;
    options.m_Settings = {{"url", m_Nginx.Url("/ten.bin")}, {"missing_url", m_Nginx.Url("/missing.bin")},
                          {"closed_url", "http://127.0.0.1:" + std::to_string(nettest::PickPort()) + "/x"}};
    extension_test::GameRun run = Run("api", options);
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_NE(std::string::npos, run.m_Output.find("Transport is not initialized"));
}

// Caller text and credentials against the echo server: what it received
// is only the clean content's requests, without an Authorization field.
TEST_F(DownloaderGames, NothingForgedOrInClearGoesOut)
{
    nettest::RecordingServer recorder;
    extension_test::GameOptions options;
    options.m_Settings = {{"url", recorder.Url("http", "")}, {"user", "user"}, {"password", "pass"}};
    extension_test::GameRun run = Run("cleartext", options);
    EXPECT_EQ(0, run.m_ExitCode);
    const std::string received = recorder.Received();
    // Position 0, not merely present: nothing may have reached the server ahead of the clean HEAD.
    EXPECT_EQ(0u, received.find("HEAD /clean HTTP/1.1\r\n")) << received;
    for (const char* text : {"X-Injected", "smuggled", "secret", "/head", "Authorization"})
        EXPECT_EQ(std::string::npos, received.find(text)) << text << " in " << received;
    // The refusal must also be logged, with the query replaced by ***.
    const std::string refusal = "Basic authorization refused without TLS, nothing sent to " + recorder.Url("http", "/secret.bin?***");
    EXPECT_NE(std::string::npos, run.m_Output.find(refusal)) << run.m_Output;
    // URLs are logged without their queries.
    EXPECT_NE(std::string::npos, run.m_Output.find("addContent() " + recorder.Url("http", "/secret.bin?***"))) << run.m_Output;
    EXPECT_EQ(std::string::npos, run.m_Output.find("hidden")) << run.m_Output;
}

// Each fault of the server and what the script sees of it.
TEST_F(DownloaderGames, FaultsReachTheScript)
{
    ASSERT_TRUE(m_Faults.Start());
    const uint64_t MiB = 1048576;
    // With a block size of 65536, 3 * 65536 bytes make three blocks. head500 expects three HEADs,
    // so a failed one is repeated, while crheader and ctlheader expect none: they are refused
    // before a request goes out.
    struct Case
    {
        const char* m_Mode;
        std::string m_Path;
        // 0 leaves VK_SC_FREE_BYTES unset. The lowspace case sets 209715200 bytes, which is 200
        // MiB, against a content of 300 MiB.
        const char* m_FreeBytes;
        size_t      m_Heads;  // HEAD requests the server must have seen
    } cases[] = {
        {"head500", "/head500/1000", 0, 3},
        {"short", "/short/" + std::to_string(3 * 65536), 0, 1},
        {"etag", "/etag/" + std::to_string(3 * 65536), 0, 1},
        {"auth", "/auth/" + std::to_string(3 * 65536), 0, 1},
        {"lowspace", "/big/" + std::to_string(300 * MiB), "209715200", 2},
        {"remove", "/slow/" + std::to_string(3 * 65536), 0, 1},
        {"crheader", "/big/1000", 0, 0},
        {"ctlheader", "/big/1000", 0, 0},
    };
    size_t seen = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        extension_test::GameOptions options;
        // No MD5 digest equals "c", so none of these contents can end as completed.
        options.m_Settings = {{"id", c.m_Mode}, {"url", m_Faults.Url(c.m_Path)}, {"checksum", "c"}, {"mode", c.m_Mode},
                              {"block_size", "65536"}, {"pause", "10"}};
        if (c.m_FreeBytes)
            options.m_Environment["VK_SC_FREE_BYTES"] = c.m_FreeBytes;
        // Each case in a storage of its own: contents of earlier cases
        // would be restored and go on.
        std::string documents = m_Dir / (std::string("documents-") + c.m_Mode);
        options.m_Environment["XDG_DOCUMENTS_DIR"] = documents;
        EXPECT_EQ(0, Run("faults", options).m_ExitCode);
        std::vector<std::string> requests = m_Faults.Requests();
        // One server answers the whole table, so each case looks at its own stretch of the log.
        std::vector<std::string> mine(requests.begin() + (long)seen, requests.end());
        seen = requests.size();
        EXPECT_EQ(c.m_Heads, RangesOf(mine, "HEAD").size());
        if (std::string(c.m_Mode) == "remove")
        {
            // The final file, the cache file and the descriptor.
            for (const char* suffix : {"", ".dat", ".dtor"})
                EXPECT_NE(0, access((documents + "/http-storage/remove" + suffix).c_str(), F_OK)) << suffix;
        }
    }
}

// The downloader object and its queue outlive an engine reboot.
TEST_F(DownloaderGames, KeepsWorkingAcrossAReboot)
{
    ASSERT_TRUE(m_Faults.Start());
    // Three blocks of 65536 bytes. The fault server's body matches PatternBytes(), so the expected
    // digest can be worked out locally.
    const size_t size = 3 * 65536;
    WriteFile(m_Dir / "expected.bin", PatternBytes(size));
    extension_test::GameOptions options;
    options.m_Settings = {{"id", "kept"}, {"url", m_Faults.Url("/slow/" + std::to_string(size))},
                          {"checksum", Md5Sum(m_Dir / "expected.bin")}, {"block_size", "65536"},
                          {"project", std::string(VK_TEST_GAMES) + "/reboot/game.projectc"}};
    EXPECT_EQ(0, Run("reboot", options).m_ExitCode);
    EXPECT_EQ(Md5Sum(m_Dir / "expected.bin"), Md5Sum(m_Storage + "/kept"));
}

namespace
{
    // Handed to the run as a bare pointer, so the object must live until Run() returns.
    struct KillAfterBlocks
    {
        std::string m_Descriptor;
        size_t      m_Blocks;
    };

    // Asked while the game runs; true ends the game. A descriptor that does not parse, for
    // instance one caught half written, counts as not yet. Otherwise the downloaded blocks are
    // counted: "222100" holds three 2s and so meets a limit of 3.
    bool DescriptorHasBlocks(void* user_data)
    {
        KillAfterBlocks* k = (KillAfterBlocks*)user_data;
        KWDValue json;
        std::string text = ReadFile(k->m_Descriptor);
        if (!KWDParseJson(text.data(), text.size(), &json))
            return false;
        std::string blocks = json.StringMember("blocks");
        return (size_t)std::count(blocks.begin(), blocks.end(), '2') >= k->m_Blocks;
    }
}

// Killed after three blocks, a restarted game lists the content at init and
// asks only for the ranges it lacks.
TEST_F(DownloaderGames, ResumesAfterAKill)
{
    ASSERT_TRUE(m_Faults.Start());
    // Five full blocks of 4 MiB and a sixth of 1000 bytes, 20972520 in all.
    const size_t size = 5 * 4194304 + 1000;
    std::string url = m_Faults.Url("/throttle/" + std::to_string(size));
    extension_test::GameOptions options;
    WriteFile(m_Dir / "expected.bin", PatternBytes(size));
    options.m_Settings = {{"id", "resumed"}, {"url", url}, {"checksum", Md5Sum(m_Dir / "expected.bin")}, {"threads", "1"}};
    KillAfterBlocks kill = {m_Storage + "/resumed.dtor", 3};
    options.m_KillWhen = DescriptorHasBlocks;
    options.m_KillUserData = &kill;
    extension_test::GameRun first = Run("download", options);
    // A killed game reports -1; m_TimedOut tells the wanted kill from one for lateness.
    ASSERT_EQ(-1, first.m_ExitCode);
    ASSERT_FALSE(first.m_TimedOut);

    // Read again after the game has ended, since it may have got further between the check and the
    // kill.
    std::string blocks = Descriptor("resumed").StringMember("blocks");
    ASSERT_EQ(6u, blocks.size());
    // Blocks in flight at the kill, digit 1, are missing just like those not begun. From "222100"
    // come the indexes 3, 4 and 5: 3 gives bytes=12582912-16777215, and 5 gives
    // bytes=20971520-25165823, which reaches past the end of the content.
    std::set<std::string> missing;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i] != '2')
            missing.insert("bytes=" + std::to_string(i * 4194304) + "-" + std::to_string(i * 4194304 + 4194303));
    size_t before = m_Faults.Requests().size();

    // The descriptor already shows enough blocks, so the condition left in place would kill the
    // second run too.
    options.m_KillWhen = 0;
    options.m_Settings["expect_restored"] = "1";
    ASSERT_EQ(0, Run("download", options).m_ExitCode);
    std::vector<std::string> requests = m_Faults.Requests();
    std::vector<std::string> ranges = RangesOf(std::vector<std::string>(requests.begin() + (long)before, requests.end()), "GET");
    EXPECT_EQ(missing, std::set<std::string>(ranges.begin(), ranges.end()));
    // Equal sets could hide a range asked for twice.
    EXPECT_EQ(missing.size(), ranges.size());
    EXPECT_EQ(Md5Sum(m_Dir / "expected.bin"), Md5Sum(m_Storage + "/resumed"));
}
