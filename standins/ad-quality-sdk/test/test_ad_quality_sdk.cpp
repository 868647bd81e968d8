// The ad-quality stand-in: the recorded starts, the answers and where they
// are delivered.

#include <gtest/gtest.h>

#include <thread>

#include "adqualitysdk/ad_quality_sdk.h"
#include "foundation/call_record_check.h"
#include "foundation/foundation.h"

namespace
{
    class Delegate : public AdQualitySdk::InitDelegate
    {
    public:
        void DidInitialize() override
        {
            m_Text += "ok;";
            m_Thread = std::this_thread::get_id();
        }
        void DidFailToInitialize(int32_t code, const char* message) override
        {
            // A null message becomes "(none)", which keeps it apart from an empty one: code -2
            // without a message gives "failed -2 (none);".
            m_Text += "failed " + std::to_string(code) + " " + (message ? message : "(none)") + ";";
            m_Thread = std::this_thread::get_id();
        }
        std::string     m_Text;
        std::thread::id m_Thread;
    };

    class AdQualitySdkTest : public ::testing::Test
    {
    protected:
        void SetUp() override { AdQualityStandinReset(); }
        void TearDown() override { AdQualityStandinReset(); }

        void Start(const std::string& key, const std::string& user, AdQualitySdk::InitDelegate* delegate)
        {
            AdQualitySdk::Configuration configuration;
            configuration.m_UserId = user;
            configuration.m_Delegate = delegate;
            // Test mode and log level are set to values other than the defaults (on and 0), so the
            // recorded lines show that they were passed on.
            configuration.m_TestMode = false;
            configuration.m_LogLevel = 3;
            AdQualitySdk::AdQuality::SharedInstance()->Initialize(key, configuration);
        }
    };
}

TEST_F(AdQualitySdkTest, StartsAreRecordedWithTheDelegateOrder)
{
    Delegate a, b;
    // Delegates are numbered by first appearance: a gets 1, b gets 2, a's second start shows 1
    // again and a null delegate shows 0.
    Start("key1", "u1", &a);
    Start("key2", "u2", &b);
    Start("key1", "u3", &a);
    Start("key3", "", 0);
    std::vector<std::string> expected = {
        "start key=key1 user=u1 delegate=1 test_mode=off log_level=3",
        "start key=key2 user=u2 delegate=2 test_mode=off log_level=3",
        "start key=key1 user=u3 delegate=1 test_mode=off log_level=3",
        "start key=key3 user= delegate=0 test_mode=off log_level=3",
    };
    EXPECT_EQ(expected, AdQualityStandinTakeRecorded());
    EXPECT_TRUE(AdQualityStandinTakeRecorded().empty());
    // Two starts with the same delegate give two answers. They are read without a wait, which
    // relies on answers arriving inside Initialize after a reset.
    EXPECT_EQ("ok;ok;", a.m_Text);
    EXPECT_EQ("ok;", b.m_Text);

    AdQualitySdk::Configuration defaults;
    AdQualitySdk::AdQuality::SharedInstance()->Initialize("k", defaults);
    EXPECT_EQ(std::vector<std::string>{"start key=k user= delegate=0 test_mode=on log_level=0"}, AdQualityStandinTakeRecorded());
}

TEST_F(AdQualitySdkTest, AnswersAsTold)
{
    struct Case
    {
        int32_t     m_Code;
        bool        m_HasMessage;
        const char* m_Message;
        const char* m_Expected;
    };
    // Code 0 is success and its message is dropped. The last row has m_HasMessage false, so its ""
    // must reach the delegate as null.
    const Case cases[] = {
        {0, true, "ignored", "ok;"},
        {7, true, "bad key", "failed 7 bad key;"},
        {-2, false, "", "failed -2 (none);"},
    };
    for (const Case& c : cases)
    {
        // A new delegate for each row keeps earlier answers out of the compared text.
        Delegate delegate;
        AdQualityStandinSetAnswer(c.m_Code, c.m_HasMessage, c.m_Message);
        Start("k", "u", &delegate);
        EXPECT_EQ(c.m_Expected, delegate.m_Text) << c.m_Code;
    }
}

TEST_F(AdQualitySdkTest, AnswerThreads)
{
    Delegate delegate;
    AdQualityStandinSetThread(DISPATCH_CALLING_THREAD);
    Start("k", "u", &delegate);
    EXPECT_EQ(std::this_thread::get_id(), delegate.m_Thread);

    Delegate worker;
    AdQualityStandinSetThread(DISPATCH_BACKGROUND);
    Start("k", "u", &worker);
    // The wait must come before the reads: the worker thread writes m_Text without a lock, and the
    // delegate is a local that has to outlive the delivery.
    AdQualityStandinWaitIdle();
    EXPECT_EQ("ok;", worker.m_Text);
    EXPECT_NE(std::this_thread::get_id(), worker.m_Thread);

    Delegate main;
    AdQualityStandinSetThread(DISPATCH_MAIN_QUEUE);
    Start("k", "u", &main);
    // The answer is only queued at this point. The run loop turn below delivers it on the thread
    // that runs the turn, here the test's own.
    EXPECT_EQ("", main.m_Text);
    NSRunLoopRunMainTurn();
    EXPECT_EQ("ok;", main.m_Text);
    EXPECT_EQ(std::this_thread::get_id(), main.m_Thread);
}

// Starts made every frame for hours keep a bounded record: the latest
// calls, the last line cut.
TEST_F(AdQualitySdkTest, KeepsTheLatestCallsBounded)
{
    // The helper takes three functions: one makes a call with a given text, one builds the line
    // expected for that text, and one reads the record.
    ExpectLatestCallsBounded({[](const std::string& text)
                              { AdQualitySdk::AdQuality::SharedInstance()->Initialize(text, AdQualitySdk::Configuration()); },
                              [](const std::string& text) { return "start key=" + text + " user= delegate=0 test_mode=on log_level=0"; },
                              AdQualityStandinTakeRecorded});
    EXPECT_TRUE(AdQualityStandinTakeRecorded().empty());
}
