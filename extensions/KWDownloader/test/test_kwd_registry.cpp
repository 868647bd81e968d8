// The content registry: adding, taking into work, order, queries, removal,
// restore from descriptors and the worker budget.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "kwd_content_manager.h"
#include "kwd_load_balancer.h"
#include "kwd_storage_fixture.h"
#include "kwd_utils.h"

namespace
{
    // Empty strings stand for user and password, and 4194304 is the block size. It is chosen well
    // away from the 2048 and 1024 used below, so a test can tell a request's own block size from
    // the settings' one.
    std::shared_ptr<KWDSettings> Settings()
    {
        return std::make_shared<KWDSettings>("", "", 5000, 5000, 3, 100, 4194304, 1);
    }

    // The tests only hand this address over and compare it as text.
    const char* URL = "http://127.0.0.1/x";

    // The pieces are joined with no JSON escaping, so an id, checksum or block string passed in
    // must hold no quote or backslash. The default checksum is the "sum" that the queries below
    // ask with, so a restored content matches them unless a test says otherwise.
    std::string Descriptor(const std::string& id, int state, uint64_t length, const std::string& blocks,
                           const std::string& checksum = "sum")
    {
        // The block size is fixed at 1024 and the block string has one digit per block. A length
        // of 3000 therefore needs three digits: two full blocks and a last one of 952 bytes.
        return "{\"content_id\":\"" + id + "\",\"url\":\"http://127.0.0.1/x\",\"checksum\":\"" + checksum +
               "\",\"headers\":{},\"lastModified\":\"\",\"etag\":\"\",\"blocks\":\"" + blocks +
               "\",\"blockSize\":1024,\"netTimeout\":1,\"blockTimeout\":1,\"triesBlockNumber\":1,\"triesPause\":1,"
               "\"contentLength\":" + std::to_string(length) + ",\"state\":" + std::to_string(state) +
               ",\"priority\":3}";
    }
}

class KWDRegistryTest : public KWDStorageTest
{
};

// Follows one id through its stages: waiting, in work, removed. A waiting request has no content
// object yet, which is why the queries before and after updateWithMainWorkerRunning answer
// differently.
TEST_F(KWDRegistryTest, RequestsWaitOnceThenWork)
{
    KWDContentManager manager(Settings());
    EXPECT_FALSE(manager.hasDownloadingContents());
    EXPECT_EQ(0, manager.tryToAddInQueue("a", URL, "sum", {}, {}, 1));
    // A second request for a waiting id also answers 0 but is dropped. The URL and the priority 1
    // checked further down are those of the first request.
    EXPECT_EQ(0, manager.tryToAddInQueue("a", "http://other/y", "other", {}, {}, 9));
    EXPECT_TRUE(manager.hasDownloadingContents());
    // While the request waits, the checksum plays no part in the state, so even "wrong" reads as
    // queued.
    EXPECT_EQ(RESOURCE_IN_QUEUE, manager.getStateFor("a", "wrong"));
    // Removal does not reach a request that still waits, and -1 is the same answer an id gets once
    // it has been removed.
    EXPECT_EQ(-1, manager.removeContentById("a", 0));

    // Takes the waiting request into work. Only from here on does getContent find it and does its
    // descriptor exist on disk.
    manager.updateWithMainWorkerRunning(true);
    std::shared_ptr<KWDContent> content = manager.getContent("a");
    ASSERT_TRUE(content);
    EXPECT_EQ(URL, content->urlString());
    EXPECT_EQ(1u, content->priority());
    EXPECT_EQ(RESOURCE_IN_QUEUE, manager.getStateFor("a", "sum"));
    EXPECT_TRUE(Exists("a.dtor"));
    // In work and not completed: accepted, nothing changes.
    EXPECT_EQ(0, manager.tryToAddInQueue("a", URL, "new", {}, {}, 0));
    // Enqueuing again must not replace a content already in work. Comparing the shared pointers
    // shows that it is the same object, not an equal copy.
    manager.enqueueContents();
    EXPECT_EQ(content, manager.getContent("a"));

    std::string checksum;
    // The checksum handed back is still "sum", which proves that the repeated request with "new"
    // left the content alone.
    EXPECT_EQ(0, manager.removeContentById("a", &checksum));
    EXPECT_EQ("sum", checksum);
    EXPECT_FALSE(manager.getContent("a"));
    EXPECT_FALSE(Exists("a.dtor"));
}

TEST_F(KWDRegistryTest, BadNumericParamsAreRefused)
{
    KWDContentManager manager(Settings());
    CapturedLog log;
    // Each unreadable value gets its own log line, so checking does not stop at the first one: two
    // bad values, two lines. The refusal comes before anything is queued, as the next check shows.
    EXPECT_EQ(-7, manager.tryToAddInQueue("p", URL, "sum", {}, {{"block_size", "abc"}, {"tries_pause", "1.2.3"}}, 0));
    EXPECT_EQ(2, log.Count("Failed to parse parameters")) << log.Text();
    EXPECT_FALSE(manager.hasDownloadingContents());
    // "1,500" is accepted as a number with a thousands separator. The key "other" is not a numeric
    // parameter, so its value "x" does not cause a refusal.
    EXPECT_EQ(0, manager.tryToAddInQueue("p", URL, "sum", {}, {{"block_size", "2048"}, {"net_timeout", "1,500"}, {"other", "x"}}, 0));
    manager.updateWithMainWorkerRunning(true);
    EXPECT_EQ(2048u, manager.getContent("p")->blockSize());
}

TEST_F(KWDRegistryTest, OrderFollowsPriority)
{
    KWDContentManager manager(Settings());
    // The priorities come in neither rising nor falling order, so a list kept in order of arrival
    // cannot pass for a sorted one.
    for (int p : {5, 0, 9})
        manager.tryToAddInQueue("p" + std::to_string(p), URL, "sum", {}, {}, (uint64_t)p);
    manager.updateWithMainWorkerRunning(true);
    EXPECT_EQ((std::vector<std::string>{"p9", "p5", "p0"}), manager.copySortedContentsIds());
    // Arrives after the others are in work and must land between 9 and 5, so the order has to be
    // renewed when contents join and not just on the first pass.
    manager.tryToAddInQueue("p7", URL, "sum", {}, {}, 7);
    manager.updateWithMainWorkerRunning(true);
    EXPECT_EQ((std::vector<std::string>{"p9", "p7", "p5", "p0"}), manager.copySortedContentsIds());
}

// A state-3 descriptor with its file is a finished content: answered from
// the finished table, removed with its files.
TEST_F(KWDRegistryTest, FinishedContentsAnswerQueries)
{
    // The five bytes match the contentLength of 5 in the descriptor. A file of another length
    // would make the restore drop the content, as the "truncated" row of the restore test shows.
    Write("done", "12345");
    Write("done.dtor", Descriptor("done", 3, 5, ""));
    KWDContentManager manager(Settings());
    manager.loadContentsFromCacheDir();
    // For a finished id, 1 means that it is already there with this checksum, and -4 that it is
    // there with another one. Neither starts new work.
    EXPECT_EQ(1, manager.tryToAddInQueue("done", URL, "sum", {}, {}, 0));
    EXPECT_EQ(-4, manager.tryToAddInQueue("done", URL, "other", {}, {}, 0));
    EXPECT_EQ(RESOURCE_COMPLETED, manager.getStateFor("done", "sum"));
    EXPECT_EQ(RESOURCE_MD5_ERROR, manager.getStateFor("done", "other"));
    // An unknown id gets the same state as a wrong checksum, so a caller cannot tell the two apart
    // by this answer. getProgressFor can: it returns false for "never".
    EXPECT_EQ(RESOURCE_MD5_ERROR, manager.getStateFor("never", "sum"));
    float progress = 0;
    EXPECT_TRUE(manager.getProgressFor("done", &progress));
    EXPECT_EQ(1.0f, progress);
    EXPECT_FALSE(manager.getProgressFor("never", &progress));

    // The answer is keyed by id, so the repeated "done" gives one member and the unknown "never"
    // gives none.
    KWDValue info = manager.getInfo({"done", "never", "done"});
    ASSERT_EQ(1u, info.Members().size());
    const KWDValue* entry = info.Find("done");
    ASSERT_TRUE(entry);
    // The state reported here is 0 although the descriptor stores 3, so the two numbers must not
    // be compared with each other.
    EXPECT_EQ(0, entry->Find("state")->AsInteger());
    EXPECT_EQ("sum", entry->Find("fileInfo")->StringMember("checksum"));
    EXPECT_EQ(Path("done"), entry->Find("fileInfo")->StringMember("path"));

    std::string checksum;
    EXPECT_EQ(0, manager.removeContentById("done", &checksum));
    EXPECT_EQ("sum", checksum);
    EXPECT_FALSE(Exists("done"));
    EXPECT_FALSE(Exists("done.dtor"));
    // The first removal took the content out of the finished table as well as off the disk, so the
    // second one finds nothing.
    EXPECT_EQ(-1, manager.removeContentById("done", &checksum));
}

// What the restore keeps, and what it drops with which files.
TEST_F(KWDRegistryTest, RestoreKeepsOnlyConsistentDescriptors)
{
    // Each row is one file stem in the cache folder. With blocks of 1024 bytes a length of 3000
    // makes three blocks, so "220" is consistent and "22" is one digit short.
    struct Case
    {
        const char* m_Name;       // file stem
        std::string m_Descriptor;
        const char* m_Files[2];   // other files of the stem
        // Stands for two results: whether the content is in work after the load, and whether its
        // descriptor is still on disk.
        bool        m_InWork;
        // Kept apart from m_InWork because a descriptor whose id does not match its file name goes
        // alone, while a bad one with a matching or unreadable body takes the stem's files with
        // it.
        bool        m_FilesKept;
    } cases[] = {
        {"waiting", Descriptor("waiting", 0, 0, ""), {0, 0}, true, true},
        {"going", Descriptor("going", 2, 3000, "220"), {"going.dat", 0}, true, true},
        {"nocache", Descriptor("nocache", 2, 3000, "220"), {0, 0}, false, false},
        {"short", Descriptor("short", 2, 3000, "22"), {"short.dat", 0}, false, false},
        {"failed", Descriptor("failed", 4, 3000, "000"), {"failed.dat", 0}, false, false},
        {"md5", Descriptor("md5", 6, 3000, "222"), {"md5.dat", 0}, false, false},
        {"auth", Descriptor("auth", 7, 0, "0"), {"auth.dat", 0}, false, false},
        {"truncated", Descriptor("truncated", 3, 1000, ""), {"truncated", 0}, false, false},
        {"garbage", "{not json", {"garbage.dat", 0}, false, false},
        // The id must name this very descriptor: only the descriptor goes.
        {"other", Descriptor("stranger", 0, 0, ""), {"other.dat", "stranger.dat"}, false, true},
        {"sneaky", Descriptor("../sneaky", 0, 0, ""), {"sneaky.dat", 0}, false, true},
        {"noid", "{\"state\":0}", {"noid.dat", 0}, false, true},
    };
    // All stems are written before the single load, so a row that wrongly removed a neighbour's
    // file would show up in that neighbour's checks.
    for (const Case& c : cases)
    {
        Write(std::string(c.m_Name) + ".dtor", c.m_Descriptor);
        // Every extra file gets 3000 zero bytes except "truncated", which gets 999, one less than
        // the 1000 its descriptor promises.
        for (const char* f : c.m_Files)
            if (f)
                Write(f, std::string(3000, 0).substr(0, std::string(f) == "truncated" ? 999 : 3000));
    }
    KWDContentManager manager(Settings());
    manager.loadContentsFromCacheDir();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_InWork, manager.getContent(c.m_Name) != 0);
        EXPECT_EQ(c.m_InWork, Exists(std::string(c.m_Name) + ".dtor"));
        for (const char* f : c.m_Files)
            if (f)
                EXPECT_EQ(c.m_FilesKept, Exists(f)) << f;
    }
    // The id inside other.dtor must not enter the registry under its own name either.
    EXPECT_FALSE(manager.getContent("stranger"));
    KWDValue info = manager.getContentsInfo();
    // The two are "waiting" and "going", the rows expected in work.
    EXPECT_EQ(2u, info.Members().size());
    // Written back as JSON, the priority is 3 without quotes, so it is kept as a number and not as
    // text.
    EXPECT_EQ("3", KWDWriteJson(*info.Find("going")->Find("priority")));
    // A content restored in state 2 reports itself in progress.
    EXPECT_EQ(RESOURCE_IN_PROGRESS, manager.getStateFor("going", "sum"));
}

TEST_F(KWDRegistryTest, FinishingMovesTheContentAndRebuildsAMissingDescriptor)
{
    KWDContentManager manager(Settings());
    manager.tryToAddInQueue("f", URL, "sum", {}, {}, 0);
    manager.updateWithMainWorkerRunning(true);
    std::shared_ptr<KWDContent> content = manager.getContent("f");
    // No worker runs in this test, so the state and the finished file are put in place by hand
    // before finishContentFor is called.
    content->setState(KWDContentStateCompleted);
    Write("f", "x");
    // The descriptor was written when the content was taken into work. Deleting it here forces the
    // finishing step to write a new one instead of updating the old.
    unlink(Path("f.dtor").c_str());
    manager.finishContentFor("f");
    EXPECT_FALSE(manager.getContent("f"));
    EXPECT_TRUE(manager.copySortedContentsIds().empty());
    EXPECT_EQ(RESOURCE_COMPLETED, manager.getStateFor("f", "sum"));
    KWDValue json;
    EXPECT_TRUE(KWDUtils::LoadJsonByURL(Path("f.dtor"), &json));
    // The answer 1 shows that the content now sits in the finished table, so the same request does
    // not queue it again.
    EXPECT_EQ(1, manager.tryToAddInQueue("f", URL, "sum", {}, {}, 0));
}

// Free workers are handed out in the order of the ids. With a budget of 1 and two contents, the
// first gets the worker and the second no entry; with 2 workers both in flight nobody gets one; a
// budget of 0 counts as 1.
TEST(KWDLoadBalancer, SharesFollowPriority)
{
    struct Case
    {
        uint64_t              m_Budget;
        uint64_t              m_InFlight;
        std::vector<uint64_t> m_Priorities;  // in the pass's order
        std::vector<uint64_t> m_Shares;      // 0: no entry
    } cases[] = {
        {4, 0, {2, 1, 0}, {2, 1, 1}},
        {3, 0, {0}, {3}},
        {1, 0, {0, 0}, {1, 0}},
        {2, 2, {5}, {0}},
        {0, 0, {9}, {1}},
    };
    for (const Case& c : cases)
    {
        nettest::TempDir dir;
        // Each row gets its own empty folder, and the variable is set before the manager is built.
        // Since dir is declared first, it is destroyed after the manager that uses it.
        setenv("XDG_DOCUMENTS_DIR", dir.m_Path.c_str(), 1);
        KWDContentManager manager(Settings());
        KWDLoadBalancer balancer(c.m_Budget);
        // Takes up part of the budget, as downloads already running would.
        for (uint64_t i = 0; i < c.m_InFlight; ++i)
            balancer.retainWorker();
        std::vector<std::string> ids;
        for (size_t i = 0; i < c.m_Priorities.size(); ++i)
        {
            ids.push_back("c" + std::to_string(i));
            // Puts the content straight into the registry, without the waiting stage, so the
            // balancer can look up its priority at once.
            manager.implAddContent(std::make_shared<KWDContent>(ids.back(), URL, "s", 1024, 1, 1, 1, 1, "", "",
                                                               KWDStringDict(), c.m_Priorities[i]));
        }
        std::map<std::string, uint64_t> shares = balancer.calculateWorkersDistributionBy(ids, &manager);
        for (size_t i = 0; i < ids.size(); ++i)
        {
            auto it = shares.find(ids[i]);
            EXPECT_EQ(c.m_Shares[i], it == shares.end() ? 0 : it->second) << c.m_Budget << " " << i;
            // The comparison above reads a missing entry as 0, so an entry holding 0 would pass
            // it. This one demands that a content without a share has no entry at all.
            EXPECT_EQ(c.m_Shares[i] != 0, it != shares.end());
        }
    }
    unsetenv("XDG_DOCUMENTS_DIR");
}

TEST(KWDLoadBalancer, CounterStaysInItsBounds)
{
    // A budget of zero is raised to one, otherwise no content could ever be given a worker.
    EXPECT_EQ(1u, KWDLoadBalancer(0).workersAmount());
    EXPECT_EQ(3u, KWDLoadBalancer(3).workersAmount());
    KWDLoadBalancer balancer(1);
    CapturedLog log;
    // The counter is unsigned, so a release at zero has to be caught; a plain decrement would wrap
    // to a huge number.
    balancer.releaseWorker();
    EXPECT_EQ(0u, balancer.workersCounter());
    EXPECT_TRUE(log.Contains("Workers counter is already zero"));
    balancer.retainWorker();
    // The second retain goes over the amount of 1. It is logged but still counted, giving 2, so
    // that each retain keeps its matching release.
    balancer.retainWorker();
    EXPECT_EQ(2u, balancer.workersCounter());
    EXPECT_TRUE(log.Contains("Workers counter is greater than workers amount"));
    EXPECT_FALSE(balancer.hasFreeWorkers());
    // With 2 in use out of 1, an unsigned subtraction would wrap, so the count of free workers has
    // to stop at 0.
    EXPECT_EQ(0u, balancer.countFreeWorkers());
}
