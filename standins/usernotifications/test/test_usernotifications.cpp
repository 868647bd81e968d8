// The notification-centre stand-in: local requests on its clock, foreground
// presentation, responses and the pending requests kept in a file.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "usernotifications/usernotifications.h"

namespace
{
    // Drives the notification centre as an application and its user would, with a delegate that
    // logs its calls as text and answers presentation with preset options. Requests and the clock
    // go in through the public functions; the checks read the log, the delivered identifiers and
    // the pending list. The centre is shared by the whole process, so the fixture resets it around
    // each test and gives each one its own temporary directory for the store file. A reset
    // followed by loading the same file plays the part of a restart.
    class Delegate : public UNUserNotificationCenterDelegate
    {
    public:
        void WillPresentNotification(UNUserNotificationCenter*, const UNNotification& notification,
                                     const std::function<void(uint32_t)>& completion) override
        {
            m_Log += "present:" + notification.m_Request.m_Identifier + " ";
            // Completing inside the call means the delivered list is already settled when the
            // injecting or advancing function returns.
            completion(m_Options);
        }
        void DidReceiveNotificationResponse(UNUserNotificationCenter*, UNNotificationResponse* response,
                                            const std::function<void()>& completion) override
        {
            m_Log += "response:" + response->Notification().m_Request.m_Identifier + ":" + response->ActionIdentifier() + " ";
            completion();
        }
        uint32_t    m_Options = UNNotificationPresentationOptionNone;
        std::string m_Log;
    };

    UNNotificationRequest Request(const char* id, double fire, const char* body = "b", const char* info = "{}")
    {
        UNNotificationRequest r;
        r.m_Identifier = id;
        r.m_Title = "t";
        r.m_Body = body;
        r.m_UserInfo = info;
        r.m_FireDate = fire;
        return r;
    }

    // Each identifier is followed by a space, so the expected texts end in one, and a remote one
    // is marked, as in "early r1(remote) ".
    std::string DeliveredIds()
    {
        std::string ids;
        for (const UNNotification& n : UNUserNotificationCenter::Current()->DeliveredNotifications())
            ids += n.m_Request.m_Identifier + (n.m_Request.m_PushTrigger ? "(remote) " : " ");
        return ids;
    }

    class UserNotifications : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            UNStandinReset();
            UNUserNotificationCenter::Current()->SetDelegate(&m_Delegate);
            // mkdtemp writes the final name into its argument, so this must be a writable array
            // and not a pointer to a literal.
            char dir[] = "/tmp/usernotifications_XXXXXX";
            m_Dir = mkdtemp(dir);
            m_File = m_Dir + "/pending";
        }
        void TearDown() override
        {
            // The reset makes the centre drop its pointer to m_Delegate before the fixture is
            // destroyed, and forgets the store path before the directory goes.
            UNStandinReset();
            EXPECT_EQ(0, system(("rm -rf " + m_Dir).c_str()));
        }
        Delegate    m_Delegate;
        std::string m_Dir, m_File;
    };
}

TEST_F(UserNotifications, LocalRequestsFireWhenDueInFireDateOrder)
{
    UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
    center->AddNotificationRequest(Request("late", 5));
    center->AddNotificationRequest(Request("early", 2));
    center->AddNotificationRequest(Request("never", 100));
    // The clock stands at 1, short of the earliest date, 2.
    EXPECT_EQ(0u, UNStandinAdvanceClock(1));
    // The clock jumps from 1 to 6 and passes both 2 and 5. "late" was added first, so the order
    // checked next comes from the sort and not from the list.
    EXPECT_EQ(2u, UNStandinAdvanceClock(5));
    EXPECT_EQ("early late ", DeliveredIds());
    // in the background nothing is asked of the delegate
    EXPECT_EQ("", m_Delegate.m_Log);
    ASSERT_EQ(1u, center->PendingNotificationRequests().size());
    EXPECT_EQ("never", center->PendingNotificationRequests()[0].m_Identifier);
    UNStandinInjectRemote("r1", "{\"aps\":{}}");
    EXPECT_EQ("early late r1(remote) ", DeliveredIds());
}

TEST_F(UserNotifications, ForegroundShowsOnlyWithPresentationOptions)
{
    struct Case { uint32_t options; const char* shown; };
    const Case cases[] = {
        {UNNotificationPresentationOptionNone, ""},
        {UNNotificationPresentationOptionAlert, "a(remote) "},
        {UNNotificationPresentationOptionSound, "a(remote) "},
    };
    for (const Case& c : cases)
    {
        // The centre lives on through the loop, so list and log are emptied for each case;
        // otherwise the second "a" would be seen beside the first.
        UNUserNotificationCenter::Current()->RemoveAllDeliveredNotifications();
        m_Delegate.m_Log.clear();
        m_Delegate.m_Options = c.options;
        UNStandinSetForeground(true);
        UNStandinInjectRemote("a", "{}");
        // The delegate is asked in all three cases, even when its answer keeps the notification
        // off the list.
        EXPECT_EQ("present:a ", m_Delegate.m_Log) << c.options;
        EXPECT_EQ(c.shown, DeliveredIds()) << c.options;
    }
}

TEST_F(UserNotifications, RespondingTakesTheNotificationFromTheList)
{
    UNStandinInjectRemote("a", "{}");
    UNStandinInjectRemote("b", "{}");
    EXPECT_EQ(nullptr, UNStandinLastResponse());
    EXPECT_TRUE(UNStandinRespond("a", 0));
    EXPECT_TRUE(UNStandinRespond("b", UNNotificationDismissActionIdentifier));
    // The first answer took "a" off the list, so a second finds nothing, and the log below shows
    // that the delegate was not called for it.
    EXPECT_FALSE(UNStandinRespond("a", 0));
    EXPECT_EQ("response:a:UNNotificationDefaultActionIdentifier response:b:UNNotificationDismissActionIdentifier ",
              m_Delegate.m_Log);
    ASSERT_NE(nullptr, UNStandinLastResponse());
    // Only the latest successful answer is kept; the failed one for "a" did not disturb it.
    EXPECT_EQ("b", UNStandinLastResponse()->Notification().m_Request.m_Identifier);
    EXPECT_EQ("", DeliveredIds());
}

TEST_F(UserNotifications, PendingRequestsSurviveARestart)
{
    ASSERT_TRUE(UNStandinSetStoreFile(m_File.c_str()));
    UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
    // The body holds a tab, a newline and a backslash, the three characters the store escapes, and
    // the badge is negative to check that its sign survives.
    UNNotificationRequest four = Request("4", 10, "tab\there\nnew \\line", "{\"id\":4}");
    four.m_Sound = "default";
    four.m_Action = "Play";
    four.m_Badge = -3;
    center->AddNotificationRequest(four);
    center->AddNotificationRequest(Request("7", 3));
    center->AddNotificationRequest(Request("gone", 20));
    center->RemovePendingNotificationRequest("gone");
    // At clock 2 the requests for 10 and 3 have 8 and 1 seconds left, and the advance writes these
    // to the file though nothing is due yet.
    UNStandinAdvanceClock(2);

    // the next run: the clock starts again, the time left is kept
    UNStandinReset();
    // Loading must follow the reset, which forgets the path and puts the clock back to 0. The
    // times left, 8 and 1, then serve as the fire dates.
    ASSERT_TRUE(UNStandinSetStoreFile(m_File.c_str()));
    std::vector<UNNotificationRequest> pending = center->PendingNotificationRequests();
    ASSERT_EQ(2u, pending.size());
    EXPECT_EQ("4", pending[0].m_Identifier);
    EXPECT_EQ("tab\there\nnew \\line", pending[0].m_Body);
    EXPECT_EQ("{\"id\":4}", pending[0].m_UserInfo);
    EXPECT_EQ("default", pending[0].m_Sound);
    EXPECT_EQ("Play", pending[0].m_Action);
    EXPECT_EQ(-3, pending[0].m_Badge);
    EXPECT_DOUBLE_EQ(8, pending[0].m_FireDate);
    EXPECT_DOUBLE_EQ(1, pending[1].m_FireDate);

    // what fired is gone from the file
    EXPECT_EQ(1u, UNStandinAdvanceClock(1));
    UNStandinReset();
    ASSERT_TRUE(UNStandinSetStoreFile(m_File.c_str()));
    ASSERT_EQ(1u, center->PendingNotificationRequests().size());
    EXPECT_EQ("4", center->PendingNotificationRequests()[0].m_Identifier);
}

TEST_F(UserNotifications, DamagedStoreFileIsRefused)
{
    // In order: seven fields instead of eight, a time left that is no number, a last line without
    // its newline, an unknown escape, and a badge that is no number.
    const char* damaged[] = {"1\ta\tb\tc\td\te\tf\n", "x\ta\tb\tc\td\te\tf\t0\n", "1\ta\tb\tc\td\te\tf\t0",
                             "1\ta\\q\tb\tc\td\te\tf\t0\n", "1\ta\tb\tc\td\te\tf\tnone\n"};
    for (const char* text : damaged)
    {
        FILE* file = fopen(m_File.c_str(), "wb");
        fputs(text, file);
        fclose(file);
        EXPECT_FALSE(UNStandinSetStoreFile(m_File.c_str())) << text;
        // Refusing a file also leaves the pending list empty rather than half filled.
        EXPECT_TRUE(UNUserNotificationCenter::Current()->PendingNotificationRequests().empty()) << text;
    }
    // A file that does not exist yet is a valid, empty store, as on a first run.
    EXPECT_TRUE(UNStandinSetStoreFile((m_Dir + "/absent").c_str()));
}

// A game scheduling a notification every frame keeps 64 pending, the
// soonest-firing, in memory and in the file; the list of delivered ones
// keeps its latest 64.
TEST_F(UserNotifications, KeepsTheSoonestPendingAndTheLatestDelivered)
{
    ASSERT_TRUE(UNStandinSetStoreFile(m_File.c_str()));
    UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
    // The dates run down from 500 to 1, so within each pass a new request fires sooner than those
    // before it and pushes out the latest kept.
    for (int i = 0; i < 1000; ++i)
    {
        // fire dates 1..500 twice over: the later copies of a date go
        center->AddNotificationRequest(Request(std::to_string(i).c_str(), 500 - i % 500));
    }
    std::vector<UNNotificationRequest> pending = center->PendingNotificationRequests();
    ASSERT_EQ(64u, pending.size());
    std::vector<std::string> ids;
    for (const UNNotificationRequest& r : pending)
        ids.push_back(r.m_Identifier);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> soonest;
    // 64 places hold the dates 1 to 32 twice. Date 32 belongs to i = 468 and 968, since 500 - 468
    // is 32, and date 1 to i = 499 and 999.
    for (int i = 468; i < 500; ++i)
        soonest.push_back(std::to_string(i));
    for (int i = 968; i < 1000; ++i)
        soonest.push_back(std::to_string(i));
    // Both lists are sorted as text, where "968" comes after "499", so they can be compared
    // without regard to the order of adding.
    std::sort(soonest.begin(), soonest.end());
    EXPECT_EQ(soonest, ids);
    UNStandinReset();
    ASSERT_TRUE(UNStandinSetStoreFile(m_File.c_str()));
    EXPECT_EQ(64u, center->PendingNotificationRequests().size());

    center->RemoveAllPendingNotificationRequests();
    for (int i = 0; i < 100; ++i)
    {
        // The fire date is 1 throughout. From the second round on it is already past when added,
        // so the request goes out at the next advance.
        center->AddNotificationRequest(Request(("d" + std::to_string(i)).c_str(), 1));
        UNStandinAdvanceClock(1);
    }
    std::string ids_delivered = DeliveredIds();
    EXPECT_EQ(64u, center->DeliveredNotifications().size());
    // Of d0 to d99 the first 36 have been pushed out, so the list starts with d36.
    EXPECT_EQ(0u, ids_delivered.find("d36 "));
    // "d99 " is four characters long, so finding it four before the end shows that it comes last.
    EXPECT_EQ(ids_delivered.size() - 4, ids_delivered.rfind("d99 "));
}
