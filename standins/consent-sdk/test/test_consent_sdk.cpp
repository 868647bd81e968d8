// The consent SDK stand-in: starts that succeed or fail on the chosen
// thread, the downloaded location, and the statuses that banner choices
// and data-sale opt-outs leave.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "consentsdk/consent_sdk.h"
#include "foundation/foundation.h"

namespace
{
    // Checks the SDK through its shared instance, with the injected settings steering each answer.
    // Because that state is process-wide, the fixture resets it before and after every test, and
    // waits for background answers before the closing reset. The tests cover start answers on each
    // kind of thread, the statuses left by consent calls, and the bounded call record.
    class ConsentSdkTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ConsentStandinReset(); }
        void TearDown() override
        {
            // Polls in 1 ms sleeps, up to 5000 times, so a lost answer can't hang the run.
            // Resetting earlier would let a late start write its location into the next test.
            for (int i = 0; i < 5000 && ConsentStandinPendingAnswers() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ConsentStandinReset();
        }
        ConsentSdk::ConsentManager* m_Sdk = ConsentSdk::ConsentManager::Shared();
    };
}

TEST_F(ConsentSdkTest, StartAnswersWithTheLocationOrTheError)
{
    struct Case
    {
        int32_t     m_Thread;
        const char* m_Error;
        const char* m_Expected;
    };
    // The order matters: the failing second case expects US/CA because the download of the first
    // case must survive a failed start.
    const Case cases[] = {
        {DISPATCH_CALLING_THREAD, "", "200 {\"culture\":\"en\"} (none) US/CA"},
        {DISPATCH_MAIN_QUEUE, "offline", "0 (none) offline US/CA"},
        {DISPATCH_BACKGROUND, "", "200 {\"culture\":\"en\"} (none) DE/-"},
    };
    EXPECT_FALSE(m_Sdk->LastDownloadedLocation().m_HasCountry);
    for (const Case& c : cases)
    {
        ConsentSdk::Location location;
        location.m_HasCountry = true;
        // The background case uses a different country, so its result can't be mistaken for the
        // location left by the earlier cases. Its m_State is still "CA", but m_HasState is false
        // and the text shows "-".
        location.m_Country = c.m_Thread == DISPATCH_BACKGROUND ? "DE" : "US";
        location.m_HasState = c.m_Thread != DISPATCH_BACKGROUND;
        location.m_State = "CA";
        ConsentStandinSetStart(c.m_Error, location);
        ConsentStandinSetThread(c.m_Thread);
        std::mutex mutex;
        std::string text;
        // Captures locals of this loop pass by reference, so the answer has to arrive before the
        // pass ends; the wait and the main-queue turn below see to that.
        m_Sdk->StartSDK("cdn", "domain", "en", 0, 0, [&](int32_t status, const char* response, const char* error) {
            ConsentSdk::Location l = m_Sdk->LastDownloadedLocation();
            std::lock_guard<std::mutex> lock(mutex);
            text = std::to_string(status) + " " + (response ? response : "(none)") + " " + (error ? error : "(none)") +
                   " " + l.m_Country + "/" + (l.m_HasState ? l.m_State : "-");
        });
        for (int i = 0; i < 5000 && ConsentStandinPendingAnswers() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Main-queue answers are not in the pending count, so the wait above doesn't cover them;
        // this turn lets the queued completion run.
        NSRunLoopRunMainTurn();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(c.m_Expected, text) << c.m_Thread;
    }
    std::map<std::string, std::string> params = {{"a", "b"}};
    std::string offline = "{}";
    // The thread is still the background one from the last case. The completion captures nothing,
    // so it may outlive this test body, and TearDown waits for it.
    m_Sdk->StartSDK("s", "d", "fr", &params, &offline, [](int32_t, const char*, const char*) {});
    std::vector<std::string> recorded = ConsentStandinTakeRecorded();
    // Three starts from the table plus this one. Lines are logged when StartSDK is called, so
    // there is no need to wait for the last answer.
    ASSERT_EQ(4u, recorded.size());
    EXPECT_EQ("start storage=cdn domain=domain language=en params=none offline=none", recorded[0]);
    EXPECT_EQ("start storage=s domain=d language=fr params=1 offline=data", recorded[3]);
}

TEST_F(ConsentSdkTest, BannerChoicesAndDataSaleSetTheStatuses)
{
    ConsentStandinSetCategory("C0009", 7);
    EXPECT_EQ(7, m_Sdk->ConsentStatusForCategory("C0009"));
    EXPECT_EQ(-1, m_Sdk->ConsentStatusForCategory("C0002"));
    // Asking about an unknown category gives the same -1 as a known one without a choice.
    EXPECT_EQ(-1, m_Sdk->ConsentStatusForCategory("nothing"));
    int completions = 0;
    m_Sdk->SaveConsent(ConsentSdk::INTERACTION_REJECT_ALL, [&]() { ++completions; });
    EXPECT_EQ(1, m_Sdk->ConsentStatusForCategory("C0001"));  // always active
    EXPECT_EQ(0, m_Sdk->ConsentStatusForCategory("C0002"));
    m_Sdk->SaveConsent(ConsentSdk::INTERACTION_ALLOW_ALL, [&]() { ++completions; });
    EXPECT_EQ(1, m_Sdk->ConsentStatusForCategory("C0004"));
    // Code 9 is neither choice: C0004 keeps the 1 from the previous save, yet the completion still
    // runs.
    m_Sdk->SaveConsent(9, [&]() { ++completions; });
    EXPECT_EQ(1, m_Sdk->ConsentStatusForCategory("C0004"));
    m_Sdk->OptOutOfSaleOfData();
    EXPECT_EQ(0, m_Sdk->ConsentStatusForCategory(ConsentSdk::SALE_OF_DATA_CATEGORY));
    m_Sdk->OptIntoSaleOfData([&]() { ++completions; });
    EXPECT_EQ(1, m_Sdk->ConsentStatusForCategory(ConsentSdk::SALE_OF_DATA_CATEGORY));
    // Three saves and one opt-in; opting out takes no completion.
    EXPECT_EQ(4, completions);
    std::vector<std::string> recorded = ConsentStandinTakeRecorded();
    std::vector<std::string> actions;
    // Status queries are logged too, so they are filtered out to leave the consent actions in call
    // order. ConsentStandinSetCategory leaves no line.
    for (const std::string& line : recorded)
        if (line.compare(0, 7, "status ") != 0)
            actions.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"save 2", "save 1", "save 9", "opt_out", "opt_in"}), actions);
}

// A status read every frame for hours keeps a bounded record: the latest
// calls, each line cut to a bounded length.
TEST_F(ConsentSdkTest, KeepsTheLatestCallsBounded)
{
    // With the long call below, 5002 lines are logged and 1024 kept, so the first 5002 - 1024 =
    // 3978 are dropped and the oldest one left is "status 3978".
    for (int i = 0; i < 5001; ++i)
        m_Sdk->ConsentStatusForCategory(std::to_string(i));
    m_Sdk->ConsentStatusForCategory(std::string(100000, 'c'));
    std::vector<std::string> recorded = ConsentStandinTakeRecorded();
    ASSERT_EQ(1024u, recorded.size());
    EXPECT_EQ("status 3978", recorded.front());
    EXPECT_EQ("status 5000", recorded[recorded.size() - 2]);
    // The 100000-character name must be cut, but its line keeps its beginning, as the next check
    // shows.
    EXPECT_LT(recorded.back().size(), 4200u);
    EXPECT_EQ(0u, recorded.back().find("status ccc"));
    // The first take emptied the record.
    EXPECT_TRUE(ConsentStandinTakeRecorded().empty());
}
