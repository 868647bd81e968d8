// The content record: block table, states, descriptor save and restore,
// pause, completion.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kwd_content.h"
#include "kwd_storage_fixture.h"
#include "kwd_utils.h"

namespace
{
    // Drives content records directly, without a network or a game: the tests build a record from
    // constructor arguments or from descriptor JSON, move it through its states and compare the
    // block table, the answers and the files on disk. The table is read as a row of digits, 0 for
    // a waiting block, 1 for one handed out and 2 for one downloaded. A new record needs its
    // length first, then configureBlocks(), then blocks can be handed out and written; the write
    // that fills the last gap also finishes the content.
    const uint64_t MiB = 1048576;

    // Several tests lean on these values: the block size of 4 MiB, the password "p", the header
    // X-A and the priority 7.
    std::shared_ptr<KWDContent> NewContent(const std::string& id, const std::string& checksum = "sum")
    {
        return std::make_shared<KWDContent>(id, "http://127.0.0.1/x", checksum, 4 * MiB, 5000, 5000, 3, 100, "u", "p",
                                            KWDStringDict{{"X-A", "1"}}, 7);
    }

    // EXPECT rather than ASSERT, because the fatal form of Google Test needs a function that
    // returns nothing.
    KWDValue Json(const std::string& text)
    {
        KWDValue v;
        EXPECT_TRUE(KWDParseJson(text.data(), text.size(), &v)) << text;
        return v;
    }

    // Gives the table in the same digits that the descriptor stores, so both can be compared with
    // one kind of text.
    std::string Digits(const std::vector<uint8_t>& blocks)
    {
        std::string s;
        for (uint8_t b : blocks)
            s.push_back((char)('0' + b));
        return s;
    }
}

// Adds nothing to the fixture; a type of its own gives these tests their own suite name.
class KWDContentTest : public KWDStorageTest
{
};

TEST_F(KWDContentTest, BlockCountsFollowTheLength)
{
    // The count is rounded up: 10 MiB in blocks of 4 MiB is 2.5 and gives 3, while 8 MiB gives
    // exactly 2. A length of 0 still gives one block, so that there is something to ask for.
    struct Case
    {
        uint64_t m_Length;
        uint64_t m_Blocks;
    } cases[] = {{10 * MiB, 3}, {8 * MiB, 2}, {0, 1}, {1, 1}};
    for (const Case& c : cases)
    {
        std::shared_ptr<KWDContent> content = NewContent("c");
        // The length has to be set before configureBlocks(), which sizes the table from it.
        content->setContentLength(c.m_Length);
        content->configureBlocks();
        EXPECT_EQ(c.m_Blocks, content->totalBlocksCount()) << c.m_Length;
        EXPECT_EQ(std::string(c.m_Blocks, '0'), Digits(content->blocksSnapshot()));
    }
}

TEST_F(KWDContentTest, DescriptorHoldsFifteenKeysAndNoCredentials)
{
    std::shared_ptr<KWDContent> content = NewContent("saved");
    content->setContentLength(10 * MiB);
    std::string etag = "\"v1\"";
    // A null pointer means that the server sent no such validator; the descriptor then holds an
    // empty text for lastModified.
    content->setValidators(0, &etag);
    content->configureBlocks();
    // Handing out two of the three blocks marks them as in flight, which is why the saved table
    // reads "110".
    EXPECT_EQ((std::vector<uint64_t>{0, 1}), content->waitingBlocksWithLimit(2));
    content->saveToDescriptor();
    KWDValue json;
    ASSERT_TRUE(KWDUtils::LoadJsonByURL(Path("saved.dtor"), &json));
    EXPECT_EQ(15u, json.Members().size());
    EXPECT_EQ("110", json.StringMember("blocks"));
    EXPECT_EQ("", json.StringMember("lastModified", "missing"));
    EXPECT_EQ("\"v1\"", json.StringMember("etag"));
    EXPECT_EQ(7, json.Find("priority")->AsInteger());
    EXPECT_EQ("1", json.Find("headers")->StringMember("X-A"));
    std::string text = kwdtest::ReadFile(Path("saved.dtor"));
    // Looks for the password with its quotes, as a JSON text would hold it; the bare letter also
    // occurs in key names such as "priority".
    EXPECT_EQ(std::string::npos, text.find("\"p\"")) << text;
    struct stat st;
    ASSERT_EQ(0, stat(Path("saved.dtor").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Restored states, block digits and numbers: in-flight blocks and unknown
// digits are asked again, numbers get the settings' clamps, an empty
// validator is absent.
TEST_F(KWDContentTest, RestoreCorrectsWhatItReads)
{
    // Without this cache file the records in state 2 would restore as errors, as
    // RestoreWithoutDataFails shows.
    Write("r.dat", "x");
    struct Case
    {
        const char* m_State;
        const char* m_Blocks;
        uint32_t    m_RestoredState;
        // The table expected after the restore. "0121" becomes "0020": the two blocks in flight go
        // back to waiting and one stays downloaded. "2x92" becomes "2002", with two downloaded.
        const char* m_Table;
        uint64_t    m_Downloaded;
    } cases[] = {
        {"1", "", KWDContentStateInQueue, "", 0},
        {"4", "0121", KWDContentStateDownloading, "0020", 1},
        {"2", "2x92", KWDContentStateDownloading, "2002", 2},
        {"3", "", KWDContentStateCompleted, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_State);
        KWDContent content(Json(std::string("{\"content_id\":\"r\",\"state\":") + c.m_State + ",\"blocks\":\"" +
                                c.m_Blocks + "\",\"blockSize\":0,\"netTimeout\":0,\"triesBlockNumber\":0,"
                                "\"lastModified\":\"\",\"etag\":\"e\",\"checksum\":\"s\"}"));
        EXPECT_EQ(c.m_RestoredState, content.state());
        EXPECT_EQ(c.m_Table, Digits(content.blocksSnapshot()));
        EXPECT_EQ(c.m_Downloaded, content.downloadedBlocksCount());
        // The zeros in the descriptor are raised to 1024, 1 and 1. A block size left at 0 could
        // not divide a length into blocks.
        EXPECT_EQ(1024u, content.blockSize());
        EXPECT_EQ(1u, content.netTimeout());
        EXPECT_EQ(1u, content.triesBlockNumber());
        std::string value;
        EXPECT_FALSE(content.lastModified(&value));
        EXPECT_TRUE(content.etag(&value));
    }
    // The table is empty, so there are no blocks to count and the full progress has to come from
    // the completed state.
    KWDContent finished(Json("{\"content_id\":\"r\",\"state\":3,\"blocks\":\"\",\"checksum\":\"s\"}"));
    EXPECT_EQ(1.0f, finished.getProgress());
}

TEST_F(KWDContentTest, RestoreWithoutDataFails)
{
    // There is no gone.dat. A record that was downloading has lost its data and becomes an error,
    // while one still in the queue had none to lose and keeps its state.
    KWDContent content(Json("{\"content_id\":\"gone\",\"state\":2,\"blocks\":\"00\"}"));
    EXPECT_EQ((uint32_t)KWDContentStateError, content.state());
    KWDContent waiting(Json("{\"content_id\":\"gone\",\"state\":0}"));
    EXPECT_EQ((uint32_t)KWDContentStateInQueue, waiting.state());
}

TEST_F(KWDContentTest, BlockTablesOfDescriptorsMustFitTheirLength)
{
    // 10485760 bytes in blocks of 4194304 need three digits, so "00" does not fit. A block size of
    // 0 counts as 1024 here too: 5000 bytes then need five digits, and "0" is too short. The
    // completed row with an empty table and the queued row with seven digits and no length are
    // both accepted.
    struct Case
    {
        const char* m_Json;
        bool        m_Fits;
    } cases[] = {
        {"{\"state\":2,\"contentLength\":10485760,\"blockSize\":4194304,\"blocks\":\"000\"}", true},
        {"{\"state\":2,\"contentLength\":10485760,\"blockSize\":4194304,\"blocks\":\"00\"}", false},
        {"{\"state\":4,\"contentLength\":0,\"blockSize\":4194304,\"blocks\":\"0\"}", true},
        {"{\"state\":4,\"contentLength\":5000,\"blockSize\":0,\"blocks\":\"00000\"}", true},
        {"{\"state\":2,\"contentLength\":5000,\"blockSize\":0,\"blocks\":\"0\"}", false},
        {"{\"state\":3,\"contentLength\":5000,\"blocks\":\"\"}", true},
        {"{\"state\":0,\"blocks\":\"0000000\"}", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Fits, KWDContent::DescriptorBlocksMatch(Json(c.m_Json))) << c.m_Json;
}

TEST_F(KWDContentTest, ResourceStates)
{
    // The completed row with the right checksum needs this final file; the record "nofile" below
    // shows the answer without it.
    Write("s", "final");
    struct Case
    {
        uint32_t    m_State;
        // Compared with the record's own checksum, "sum". A different one gives RESOURCE_MD5_ERROR
        // while downloading or completed, but a queued content still answers RESOURCE_IN_QUEUE.
        const char* m_Asked;
        int32_t     m_Result;
    } cases[] = {
        {KWDContentStateInQueue, "other", RESOURCE_IN_QUEUE},
        {KWDContentStateGettingInfo, "sum", RESOURCE_IN_PROGRESS},
        {KWDContentStateDownloading, "other", RESOURCE_MD5_ERROR},
        {KWDContentStateCompleted, "sum", RESOURCE_COMPLETED},
        {KWDContentStateCompleted, "other", RESOURCE_MD5_ERROR},
        {KWDContentStateError, "sum", RESOURCE_ERROR},
        {KWDContentStateAuthError, "sum", RESOURCE_ERROR},
        {KWDContentStateRemoved, "sum", RESOURCE_IN_PROGRESS},
        // A checksum failure never reads as completed.
        {KWDContentStateMD5Error, "sum", RESOURCE_MD5_ERROR},
    };
    for (const Case& c : cases)
    {
        std::shared_ptr<KWDContent> content = NewContent("s");
        content->setState(c.m_State);
        EXPECT_EQ(c.m_Result, content->calcGettingStateWith(c.m_Asked)) << c.m_State << " " << c.m_Asked;
    }
    // A completed state alone is not enough: with the final file gone the answer is an error, so
    // the script is not sent to a file that is not there.
    std::shared_ptr<KWDContent> missing = NewContent("nofile");
    missing->setState(KWDContentStateCompleted);
    EXPECT_EQ(RESOURCE_ERROR, missing->calcGettingStateWith("sum"));
}

TEST_F(KWDContentTest, WaitingBlocksGoLowestFirst)
{
    // An empty cache file is enough for the record to restore as downloading.
    Write("w.dat", "");
    KWDContent content(Json("{\"content_id\":\"w\",\"state\":2,\"blocks\":\"20000\"}"));
    // Handing out a block marks it as in flight, so the next call goes on behind it: "20000"
    // becomes "21000", then "21110".
    EXPECT_EQ((std::vector<uint64_t>{1}), content.waitingBlocksWithLimit(1));
    EXPECT_EQ((std::vector<uint64_t>{2, 3}), content.waitingBlocksWithLimit(2));
    EXPECT_EQ("21110", Digits(content.blocksSnapshot()));
    // Block 2 goes back to waiting and can be handed out again; 1 and 3 become downloaded.
    // Together with block 0, which was restored as downloaded, that makes three.
    content.markAsNotStartedBlockNumber(2);
    content.markBlocksAsDownloaded({1, 3});
    EXPECT_EQ("22020", Digits(content.blocksSnapshot()));
    EXPECT_EQ(3u, content.downloadedBlocksCount());
    // The table has five blocks, so index 9 is outside it and gets UINT64_MAX instead of a
    // counter.
    EXPECT_EQ(UINT64_MAX, content.triesCounterForBlockNumber(9));
}

TEST_F(KWDContentTest, PauseRunsDownOrEndsOnResume)
{
    std::shared_ptr<KWDContent> content = NewContent("p");
    // The timer is in milliseconds and the delta in seconds: two updates of 1.0 leave 1000 ms, and
    // the third uses them up.
    content->setTriesPauseTimer(3000);
    for (int i = 0; i < 2; ++i)
        content->updatePauseWithDelta(1.0, false);
    EXPECT_TRUE(content->isPausedByTimer());
    content->updatePauseWithDelta(1.0, false);
    EXPECT_FALSE(content->isPausedByTimer());
    content->setTriesPauseTimer(3000);
    // The second argument ends the pause at once, although 2900 ms would still be left.
    content->updatePauseWithDelta(0.1, true);
    EXPECT_FALSE(content->isPausedByTimer());
}

// Blocks land at their offsets; the digest decides between the final file
// and a checksum failure; a final name that cannot be taken fails the
// content instead of reporting it complete.
TEST_F(KWDContentTest, CompletionChecksTheDigestAndMovesTheFile)
{
    // 2148 bytes in blocks of 1024 make three blocks, the last one of 100 bytes.
    std::string data = kwdtest::PatternBytes(2048 + 100);
    std::string digest = KWDUtils::md5OnData(data.data(), data.size());
    struct Case
    {
        const char* m_Id;
        std::string m_Checksum;
        bool        m_BlockFinalName;
        uint32_t    m_State;
    } cases[] = {
        {"good", digest, false, KWDContentStateCompleted},
        {"bad", "0123456789abcdef0123456789abcdef", false, KWDContentStateMD5Error},
        {"upper", "", false, KWDContentStateMD5Error},
        {"blocked", digest, true, KWDContentStateError},
    };
    // Index 2 is the "upper" row and has to follow it if rows are moved. The right digest in
    // capitals counts as a mismatch, since the comparison heeds case.
    cases[2].m_Checksum = digest;
    for (char& ch : cases[2].m_Checksum)
        ch = (char)toupper(ch);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Id);
        std::shared_ptr<KWDContent> content = std::make_shared<KWDContent>(
            c.m_Id, "http://127.0.0.1/x", c.m_Checksum, 1024, 1, 1, 1, 1, "", "", KWDStringDict(), 0);
        content->setContentLength(data.size());
        content->setState(KWDContentStateDownloading);
        content->configureBlocks();
        // The cache file gets its full size first, so that blocks can be written at their offsets
        // in any order.
        ASSERT_TRUE(KWDUtils::CreateEmptyFileWith(Path(std::string(c.m_Id) + ".dat"), data.size()));
        if (c.m_BlockFinalName)
        {
            // A directory holds the final name, so the finished file cannot be moved there. The
            // file inside keeps a plain remove() from clearing the directory away.
            mkdir(Path(c.m_Id).c_str(), 0700);
            Write(std::string(c.m_Id) + "/keep", "x");
        }
        std::vector<uint64_t> blocks = content->waitingBlocksWithLimit(3);
        ASSERT_EQ(3u, blocks.size());
        // Out of order on purpose: block 2 lands at offset 2048 while everything before it is
        // still unwritten. substr() cuts its piece to the 100 bytes that remain.
        for (uint64_t b : {2, 0, 1})
        {
            std::string piece = data.substr(b * 1024, 1024);
            // True even for the last block of a content that then fails its check: the result
            // speaks for the write, the state for the outcome.
            ASSERT_TRUE(content->writeBlockData(std::vector<uint8_t>(piece.begin(), piece.end()), b));
        }
        EXPECT_EQ(c.m_State, content->state());
        // Unless the content completes, the data stays under the .dat name, whole and unchanged.
        std::string kept = c.m_State == KWDContentStateCompleted ? c.m_Id : std::string(c.m_Id) + ".dat";
        EXPECT_EQ(data, kwdtest::ReadFile(Path(kept)));
        // After a mismatch checksum() returns the digest of the received data, no longer the one
        // that was asked for.
        if (c.m_State == KWDContentStateMD5Error)
            EXPECT_EQ(digest, content->checksum());
        // The test does not save the record itself; the last write has stored the final state.
        KWDValue json;
        ASSERT_TRUE(KWDUtils::LoadJsonByURL(Path(std::string(c.m_Id) + ".dtor"), &json));
        EXPECT_EQ((int64_t)c.m_State, json.Find("state")->AsInteger());
    }
}

// A HEAD without a length gives one block whose answer is taken whole, also
// when it is empty.
TEST_F(KWDContentTest, EmptyContentCompletes)
{
    // The checksum is the MD5 of no bytes at all.
    std::shared_ptr<KWDContent> content = std::make_shared<KWDContent>(
        "empty", "http://127.0.0.1/x", "d41d8cd98f00b204e9800998ecf8427e", 1024, 1, 1, 1, 1, "", "", KWDStringDict(), 0);
    // No length is set, so configureBlocks() makes a single block.
    content->setState(KWDContentStateDownloading);
    content->configureBlocks();
    ASSERT_TRUE(KWDUtils::CreateEmptyFileWith(Path("empty.dat"), 0));
    ASSERT_EQ((std::vector<uint64_t>{0}), content->waitingBlocksWithLimit(1));
    // An empty answer counts as that block's data, so this one write completes the content and the
    // empty file takes its final name.
    EXPECT_TRUE(content->writeBlockData(std::vector<uint8_t>(), 0));
    EXPECT_EQ((uint32_t)KWDContentStateCompleted, content->state());
    EXPECT_TRUE(Exists("empty"));
}

TEST_F(KWDContentTest, RemovalDeletesEveryFile)
{
    // The final file and the descriptor exist here, the cache file does not.
    std::shared_ptr<KWDContent> content = NewContent("gone");
    Write("gone", "final");
    content->saveToDescriptor();
    // No cache file: one deletion fails, the others still happen.
    EXPECT_FALSE(content->removeFiles());
    EXPECT_FALSE(Exists("gone"));
    EXPECT_FALSE(Exists("gone.dtor"));

    std::shared_ptr<KWDContent> working = NewContent("working");
    working->setContentLength(4096);
    working->configureBlocks();
    Write("working.dat", std::string(4096, 0));
    // No final file yet: reported, the other files go all the same.
    EXPECT_FALSE(working->remove());
    EXPECT_FALSE(Exists("working.dat"));
    EXPECT_FALSE(Exists("working.dtor"));
    EXPECT_EQ((uint32_t)KWDContentStateRemoved, working->state());
    // A save after the removal writes nothing; otherwise a late one would bring the descriptor
    // back.
    working->saveToDescriptor();
    EXPECT_FALSE(Exists("working.dtor"));
    // Data that arrives after the removal is refused as well.
    EXPECT_FALSE(working->writeBlockData(std::vector<uint8_t>(1024, 1), 0));
}
