// The application's notification services: registration answered on the
// next run-loop turn, the badge, and local notifications over the
// notification centre's pending requests.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "foundation/foundation.h"
#include "uikit/notifications.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"
#include "usernotifications/usernotifications.h"

namespace
{
    // Drives the application's notification calls and checks what comes back through delegate
    // messages or the notification centre. The fixture installs a fresh delegate on the shared
    // application, and that delegate turns each registration answer into text in its log. Tests
    // make a call, then turn the run loop or advance the clock, and only then compare, because the
    // effects arrive later. The last test replaces the delegate with one that configures scenes,
    // whose handlers report through two file-level variables.
    class Delegate : public NSObject
    {
    public:
        // The lambdas capture nothing, which is what lets them convert to the plain function
        // pointer IMP; the object therefore arrives as self and has to be cast back to reach
        // m_Log.
        IMP MethodForSelector(SEL selector) const override
        {
            if (sel_isEqual(selector, UIKitDidRegisterForRemoteNotifications))
                return [](NSObject* self, NSInvocation* invocation) {
                    // Index 1 is the message's second argument, as self and the selector are not
                    // counted; the word holds a pointer to the byte vector, not the bytes.
                    const std::vector<uint8_t>* token = invocation->Argument<const std::vector<uint8_t>*>(1);
                    ((Delegate*)self)->m_Log += "token:" + std::to_string(token->size()) + " ";
                };
            if (sel_isEqual(selector, UIKitDidFailToRegisterForRemoteNotifications))
                return [](NSObject* self, NSInvocation* invocation) {
                    ((Delegate*)self)->m_Log += std::string("failed:") + invocation->Argument<const char*>(1) + " ";
                };
            return NSObject::MethodForSelector(selector);
        }
        std::string m_Log;
    };

    class Notifications : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Pending and delivered notifications are shared by the whole process, so the reset
            // runs before and after each test; exact counts such as the two requests expected
            // below depend on it.
            UNStandinReset();
            m_Delegate = new Delegate();
            UIApplication::SharedApplication()->SetDelegate(m_Delegate);
        }
        void TearDown() override
        {
            // The application lets go of the delegate before the fixture gives up the reference it
            // got from new.
            UIApplication::SharedApplication()->SetDelegate(0);
            m_Delegate->Release();
            UNStandinReset();
        }
        Delegate* m_Delegate;
    };

    // The identifier is not filled in here; tests that need one read it back from the scheduled
    // list.
    UILocalNotification Local(double fire, const char* body)
    {
        UILocalNotification n;
        n.m_FireDate = fire;
        n.m_AlertTitle = "title";
        n.m_AlertBody = body;
        n.m_UserInfo = "{}";
        return n;
    }
}

TEST_F(Notifications, RegistrationAnswersOnTheNextTurn)
{
    // The 37 bytes without an initialiser are zero; the log records just the size, so the contents
    // do not matter to the result.
    const uint8_t token[40] = {1, 2, 3};
    UIKitStandinSetRemoteRegistration(token, sizeof(token), 0);
    UIKit::ApplicationRegisterUserNotificationSettings(UIUserNotificationTypeAlert | UIUserNotificationTypeSound);
    UIKit::ApplicationRegisterForRemoteNotifications();
    // Still empty: the answer must not arrive inside the registering call itself.
    EXPECT_EQ("", m_Delegate->m_Log);
    NSRunLoopRunMainTurn();
    // A zero length together with a message selects the failure answer for the next registration.
    UIKitStandinSetRemoteRegistration(token, 0, "No network");
    UIKit::ApplicationRegisterForRemoteNotifications();
    NSRunLoopRunMainTurn();
    EXPECT_EQ("token:40 failed:No network ", m_Delegate->m_Log);
    // Alert is 4 and sound is 2, so the combined mask is 6.
    EXPECT_EQ(6u, UIKitStandinNotificationTypes());
}

TEST_F(Notifications, LocalNotificationsArePendingRequests)
{
    UIKit::ApplicationScheduleLocalNotification(Local(5, "a"));
    UIKit::ApplicationScheduleLocalNotification(Local(9, "b"));
    std::vector<UILocalNotification> scheduled = UIKit::ApplicationScheduledLocalNotifications();
    ASSERT_EQ(2u, scheduled.size());
    EXPECT_EQ("a", scheduled[0].m_AlertBody);
    EXPECT_NE(scheduled[0].m_Identifier, scheduled[1].m_Identifier);
    // Cancels "b" using the entry read back from the list, since the value passed to scheduling
    // carried no identifier set by the test.
    UIKit::ApplicationCancelLocalNotification(scheduled[1]);
    // Ten seconds pass both fire times, 5 and 9, yet just "a" is delivered because "b" was
    // cancelled.
    EXPECT_EQ(1u, UNStandinAdvanceClock(10));
    EXPECT_TRUE(UIKit::ApplicationScheduledLocalNotifications().empty());
    ASSERT_EQ(1u, UNUserNotificationCenter::Current()->DeliveredNotifications().size());
    // setting the badge to 0 clears what was delivered
    UIKit::ApplicationSetIconBadgeNumber(1);
    UIKit::ApplicationSetIconBadgeNumber(0);
    EXPECT_EQ(0, UIKit::ApplicationIconBadgeNumber());
    EXPECT_TRUE(UNUserNotificationCenter::Current()->DeliveredNotifications().empty());
}

TEST_F(Notifications, IdentifiersStayUniqueAfterARestart)
{
    // mkdtemp writes the generated name over the X characters, so this must be a writable array;
    // the same array later names the directory to remove.
    char dir[] = "/tmp/uikit_notifications_XXXXXX";
    std::string file = std::string(mkdtemp(dir)) + "/pending";
    ASSERT_TRUE(UNStandinSetStoreFile(file.c_str()));
    UIKit::ApplicationScheduleLocalNotification(Local(5, "kept"));
    std::string first = UIKit::ApplicationScheduledLocalNotifications()[0].m_Identifier;
    // Reset followed by the same store file plays the part of a restart: "kept" has to come back
    // from the file.
    UNStandinReset();
    ASSERT_TRUE(UNStandinSetStoreFile(file.c_str()));
    // Numbering that began afresh after the restart would give this request the identifier "kept"
    // already has.
    UIKit::ApplicationScheduleLocalNotification(Local(5, "new"));
    std::vector<UILocalNotification> scheduled = UIKit::ApplicationScheduledLocalNotifications();
    ASSERT_EQ(2u, scheduled.size());
    EXPECT_EQ("kept", scheduled[0].m_AlertBody);
    EXPECT_EQ(first, scheduled[0].m_Identifier);
    EXPECT_NE(first, scheduled[1].m_Identifier);
    EXPECT_EQ(0, system(("rm -rf " + std::string(dir)).c_str()));
}

namespace
{
    UNNotificationResponse* g_SeenResponse = 0;
    uint32_t g_Connections = 0;

    class SceneDelegate : public NSObject
    {
    public:
        IMP MethodForSelector(SEL selector) const override
        {
            if (sel_isEqual(selector, "scene:willConnectToSession:options:"))
                return [](NSObject*, NSInvocation* invocation) {
                    // The count tells a scene that connected without a response from one that
                    // never connected, as both leave the pointer null.
                    ++g_Connections;
                    g_SeenResponse = invocation->Argument<UISceneConnectionOptions*>(2)->NotificationResponse();
                };
            return NSObject::MethodForSelector(selector);
        }
    };

    class LaunchDelegate : public NSObject
    {
    public:
        IMP MethodForSelector(SEL selector) const override
        {
            if (sel_isEqual(selector, "application:configurationForConnectingSceneSession:options:"))
                return [](NSObject*, NSInvocation* invocation) {
                    UISceneConfiguration* config = new UISceneConfiguration("Default", UIWindowSceneSessionRoleApplication);
                    config->SetDelegateClass([]() -> NSObject* { return new SceneDelegate(); });
                    // The result travels as a word-sized pointer, and Autorelease hands the
                    // creation reference to the current pool, so the receiver need not release it.
                    invocation->m_ReturnValue = (intptr_t)config->Autorelease();
                };
            return NSObject::MethodForSelector(selector);
        }
    };
}

TEST_F(Notifications, OnlyTheFirstSceneFindsTheLaunchResponse)
{
    // The scenes are connected directly from the test, so this pool collects the configurations
    // the delegate autoreleases.
    NSAutoreleasePool pool;
    LaunchDelegate* delegate = new LaunchDelegate();
    UIApplication::SharedApplication()->SetDelegate(delegate);
    UNStandinInjectRemote("opened", "{}");
    // Responding comes first because the launch response set next is taken from the last response.
    ASSERT_TRUE(UNStandinRespond("opened", 0));
    UIKitStandinSetLaunchResponse(UNStandinLastResponse());
    UIKitStandinConnectScene(UIKIT_SCENE_ROLE_APPLICATION, false);
    ASSERT_EQ(1u, g_Connections);
    ASSERT_NE(nullptr, g_SeenResponse);
    EXPECT_EQ("opened", g_SeenResponse->Notification().m_Request.m_Identifier);
    // The pointer was not null after the first connection, so null now shows that the second
    // handler ran and found no response.
    UIKitStandinConnectScene(UIKIT_SCENE_ROLE_APPLICATION, false);
    EXPECT_EQ(2u, g_Connections);
    EXPECT_EQ(nullptr, g_SeenResponse);
    // The fixture's delegate goes back in before the local one is released, so the application is
    // not left with the released object.
    UIApplication::SharedApplication()->SetDelegate(m_Delegate);
    delegate->Release();
}
