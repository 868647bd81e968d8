// The push-service stand-in: its record of calls, the device state and the
// handlers run on the thread a test chooses.

#include <thread>

#include <gtest/gtest.h>

#include "foundation/call_record_check.h"
#include "foundation/foundation.h"
#include "pushservicesdk/push_service_sdk.h"

namespace
{
    class PushServiceSdkTest : public ::testing::Test
    {
    protected:
        void SetUp() override { PushServiceStandinReset(); }
        void TearDown() override { PushServiceStandinReset(); }
    };
}

TEST_F(PushServiceSdkTest, RecordsCallsInOrder)
{
    PushServiceSdk::SetRequiresUserPrivacyConsent(true);
    PushServiceSdk::Initialize(0);
    PushServiceSdk::SetAppId("app-1");
    PushServiceSdk::ConsentGranted(true);
    PushServiceSdk::SendTag("level", "3");
    // The tags go in as b, a and are expected back as "a=1 b=2", so the recorded line follows key
    // order and not the order written here.
    PushServiceSdk::SendTags({{"b", "2"}, {"a", "1"}});
    PushServiceSdk::DeleteTag("level");
    PushServiceSdk::SetLanguage("fi");
    PushServiceSdk::SetExternalUserId("u-9");
    std::vector<std::string> expected = {"requires_consent yes", "initialize", "app_id app-1", "consent yes", "tag level=3",
                                         "tags a=1 b=2", "delete_tag level", "language fi", "external_user_id u-9"};
    EXPECT_EQ(expected, PushServiceStandinTakeRecorded());
    // Taking the record also empties it, so a second take straight after the first finds nothing.
    EXPECT_TRUE(PushServiceStandinTakeRecorded().empty());
}

// Tags sent every frame for hours keep a bounded record: the latest calls,
// the last line cut.
TEST_F(PushServiceSdkTest, KeepsTheLatestCallsBounded)
{
    // The helper gets three parts: how to make a call with a given text, the line that call should
    // leave, and how to take the record.
    ExpectLatestCallsBounded({[](const std::string& text) { PushServiceSdk::SendTag("k", text); },
                              [](const std::string& text) { return "tag k=" + text; }, PushServiceStandinTakeRecorded});
    EXPECT_TRUE(PushServiceStandinTakeRecorded().empty());
}

TEST_F(PushServiceSdkTest, DeviceState)
{
    EXPECT_FALSE(PushServiceSdk::GetDeviceState().m_HasUserId);
    // A null push token means none is there, which m_HasPushToken reports below.
    PushServiceStandinSetDeviceState("user-1", 0);
    PushServiceSdk::DeviceState state = PushServiceSdk::GetDeviceState();
    EXPECT_TRUE(state.m_HasUserId);
    EXPECT_EQ("user-1", state.m_UserId);
    EXPECT_FALSE(state.m_HasPushToken);
}

TEST_F(PushServiceSdkTest, OpenedHandlerRunsOnTheChosenThread)
{
    PushServiceSdk::Notification notification;
    EXPECT_FALSE(PushServiceStandinOpen(notification, DISPATCH_CALLING_THREAD)) << "no handler yet";
    std::thread::id seen;
    std::string id;
    PushServiceSdk::SetNotificationOpenedHandler([&](const PushServiceSdk::OpenedResult& result) {
        seen = std::this_thread::get_id();
        id = result.m_Notification.m_NotificationId;
    });
    notification.m_NotificationId = "n-1";
    ASSERT_TRUE(PushServiceStandinOpen(notification, DISPATCH_CALLING_THREAD));
    EXPECT_EQ(std::this_thread::get_id(), seen);
    EXPECT_EQ("n-1", id);
    // A new id tells the second run of the handler from what the first one left in id.
    notification.m_NotificationId = "n-2";
    ASSERT_TRUE(PushServiceStandinOpen(notification, DISPATCH_BACKGROUND));
    // The handler writes seen and id on another thread without a lock, so they may be read only
    // after this wait.
    PushServiceStandinWaitIdle();
    EXPECT_NE(std::this_thread::get_id(), seen);
    EXPECT_EQ("n-2", id);
}

TEST_F(PushServiceSdkTest, ForegroundHandlerChoosesWhatIsShown)
{
    PushServiceSdk::Notification notification;
    EXPECT_FALSE(PushServiceStandinArriveInForeground(notification));
    // What the handler passes to the completion decides the answer: the notification itself gives
    // true, and null, as in the second handler, gives false. With no handler set the answer is
    // false too.
    PushServiceSdk::SetNotificationWillShowInForegroundHandler(
        [](const PushServiceSdk::Notification& n, const PushServiceSdk::ForegroundCompletion& completion) { completion(&n); });
    EXPECT_TRUE(PushServiceStandinArriveInForeground(notification));
    PushServiceSdk::SetNotificationWillShowInForegroundHandler(
        [](const PushServiceSdk::Notification&, const PushServiceSdk::ForegroundCompletion& completion) { completion(0); });
    EXPECT_FALSE(PushServiceStandinArriveInForeground(notification));
}
