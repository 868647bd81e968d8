// The analytics platform stand-in: configuration, installation answers on
// each thread, and events as sent (default parameters merged).

#include <gtest/gtest.h>

#include <thread>

#include "foundation/foundation.h"
#include "foundation/call_record_check.h"
#include "insightsdk/insight_sdk.h"

namespace
{
    class InsightSdkTest : public ::testing::Test
    {
    protected:
        void SetUp() override { InsightStandinReset(); }
        void TearDown() override
        {
            // Has to come first: a reset doesn't clear the pending count, so an answer still on
            // its way would carry over into the next test.
            WaitIdle();
            InsightStandinReset();
        }
        static void WaitIdle()
        {
            // Gives up after 5000 sleeps of at least 1 ms, about five seconds, without failing by
            // itself; the test's own checks then show the missing answer.
            for (int i = 0; i < 5000 && InsightStandinPendingAnswers() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    struct Answered
    {
        std::mutex      m_Mutex;
        std::string     m_Text;
        std::thread::id m_Thread;

        InsightSdk::InstallationCompletion Completion()
        {
            // Captures this, so the Answered object has to outlive the completion. "(none)" marks
            // a null, which keeps it apart from an empty text.
            return [this](const char* value, const char* error) {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Text = std::string(value ? value : "(none)") + "/" + (error ? error : "(none)");
                m_Thread = std::this_thread::get_id();
            };
        }
    };
}

TEST_F(InsightSdkTest, OnlyTheFirstConfigurationTakesEffect)
{
    EXPECT_FALSE(InsightSdk::HasDefaultApp());
    std::string id;
    // Not configured yet, so there is no id, but the call still gives the first "instance_id" line
    // expected below.
    EXPECT_FALSE(InsightSdk::AppInstanceID(&id));
    InsightSdk::Options options;
    options.m_AppId = "app";
    options.m_StorageBucket = "bucket";
    InsightSdk::Configure(options);
    InsightSdk::Configure();
    EXPECT_TRUE(InsightSdk::HasDefaultApp());
    EXPECT_EQ("app", InsightSdk::DefaultAppOptions().m_AppId);
    EXPECT_TRUE(InsightSdk::AppInstanceID(&id));
    EXPECT_EQ("standin-instance", id);
    std::vector<std::string> expected = {
        "instance_id",
        "configure options app_id=app storage_bucket=bucket",
        "configure default api_key=standin-api-key app_id=1:standin:ios project_id=standin-project",
        "instance_id",
    };
    EXPECT_EQ(expected, InsightStandinTakeRecorded());
}

TEST_F(InsightSdkTest, InstallationAnswersAsToldOnTheChosenThread)
{
    struct Case
    {
        int32_t     m_Thread;
        bool        m_HasValue;
        const char* m_Error;
        const char* m_Expected;
    };
    // The last case has both a value and an error, and expects the error alone to arrive.
    const Case cases[] = {
        {DISPATCH_CALLING_THREAD, true, "", "v/(none)"},
        {DISPATCH_BACKGROUND, false, "", "(none)/(none)"},
        {DISPATCH_MAIN_QUEUE, true, "no network", "(none)/no network"},
    };
    for (const Case& c : cases)
    {
        InsightStandinSetThread(c.m_Thread);
        InsightStandinSetInstallationAnswer("id", c.m_HasValue, "v", c.m_Error);
        Answered answered;
        InsightSdk::InstallationID(answered.Completion());
        // The wait covers the background case and the main turn the queued one. Both come before
        // answered goes out of scope, since its completion writes into it.
        WaitIdle();
        NSRunLoopRunMainTurn();
        std::lock_guard<std::mutex> lock(answered.m_Mutex);
        EXPECT_EQ(c.m_Expected, answered.m_Text) << c.m_Thread;
        // The main queue is run by this very thread, so just the background case should show a
        // different thread id.
        EXPECT_EQ(c.m_Thread == DISPATCH_BACKGROUND, answered.m_Thread != std::this_thread::get_id()) << c.m_Thread;
    }
    // The thread is still the main queue from the last case, hence the turn before reading. The
    // loop changed the "id" answer alone, so the token keeps its default.
    Answered token;
    InsightSdk::InstallationAuthToken(true, token.Completion());
    NSRunLoopRunMainTurn();
    EXPECT_EQ("standin-token/(none)", token.m_Text);
    EXPECT_EQ((std::vector<std::string>{"id", "id", "id", "token force=1"}), InsightStandinTakeRecorded());
}

TEST_F(InsightSdkTest, EventsCarryTheDefaultParametersUnderTheirOwn)
{
    InsightSdk::SetDefaultEventParameters({{"level", InsightSdk::Value::Integer(3)},
                                           {"mode", InsightSdk::Value::Text("hard")}});
    // "mode" is in both sets and should keep the event's "easy"; "level" comes from the defaults
    // alone.
    InsightSdk::LogEvent("win", {{"mode", InsightSdk::Value::Text("easy")}, {"score", InsightSdk::Value::Number(2.5)}});
    InsightSdk::SetConsent({{InsightSdk::CONSENT_TYPE_AD_USER_DATA, InsightSdk::CONSENT_STATUS_DENIED},
                            {InsightSdk::CONSENT_TYPE_AD_PERSONALIZATION, InsightSdk::CONSENT_STATUS_GRANTED}});
    std::vector<std::string> expected = {
        "defaults {level=int:3, mode=text:hard}",
        "event win {level=int:3, mode=text:easy, score=double:2.5}",
        "consent ad_personalization=granted ad_user_data=denied",
    };
    EXPECT_EQ(expected, InsightStandinTakeRecorded());
}

// A user id set every frame for hours keeps a bounded record: the latest
// calls, the last line cut.
TEST_F(InsightSdkTest, KeepsTheLatestCallsBounded)
{
    // Gives the shared check a way to make a call with a text, the line that call should leave,
    // and the way to take the record.
    ExpectLatestCallsBounded({[](const std::string& text) { InsightSdk::SetUserID(text); },
                              [](const std::string& text) { return "user_id " + text; }, InsightStandinTakeRecorded});
    EXPECT_TRUE(InsightStandinTakeRecorded().empty());
}
