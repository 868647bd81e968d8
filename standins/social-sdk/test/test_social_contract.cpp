// What the social bridge relies on in the SDK: each completion and dialog
// result exactly once, on the thread the scenario chooses.

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <thread>

#include "foundation/call_record_check.h"
#include "socialsdk/social_sdk.h"

using namespace SocialSdk;

namespace
{
    // Runs the SDK's login, profile, dialog, event and app link calls and compares what comes back
    // with expected text. Callbacks and dialog delegate calls are turned into short words that
    // gather in one Answers object, together with the id of the thread that delivered them. A test
    // makes a call, then Take waits for the running number of answers and hands back the words
    // since the last Take. TearDown compares the gathered thread ids with the test's own thread.
    // An edit to m_Scenario counts for the next call only after StandinSetScenario has been given
    // it again.
    class Answers : public SharingDelegate
    {
    public:
        void DidCompleteWithResults(const std::map<std::string, std::string>& results) override
        {
            // A post id wins over a request id, and results with neither give "none". With just
            // "request" set to "req-1" the line is "completed:req-1"; with empty results it is
            // "completed:none".
            auto post = results.find("postId");
            auto request = results.find("request");
            Add("completed:" + (post != results.end() ? post->second : request != results.end() ? request->second : "none"));
        }
        void DidFailWithError(const Error& error) override { Add("failed:" + std::to_string(error.m_Code)); }
        void DidCancel() override { Add("cancelled"); }

        // Callable from whichever thread delivers the answer. Words are joined by a space, so an
        // answer that comes twice reads "cancelled cancelled" and fails the comparison with
        // "cancelled". One thread id is stored per call, which makes the size of m_Threads the
        // number of answers so far.
        void Add(const std::string& line)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines += (m_Lines.empty() ? "" : " ") + line;
            m_Threads.push_back(std::this_thread::get_id());
        }

        // Waits (bounded) for the nth answer in all, then a little longer.
        std::string Take(size_t n)
        {
            // At most 2000 rounds with a sleep of 1 ms each, so roughly two seconds. When the
            // answer does not come, the loop just ends and the caller's comparison fails on the
            // missing text instead of hanging.
            for (int i = 0; i < 2000; ++i)
            {
                // Must run without m_Mutex held: a callback delivered during this turn calls Add
                // on this same thread, and Add locks the same non-recursive mutex.
                NSRunLoopRunMainTurn();
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    // The count runs over the whole test, as m_Threads is not emptied between
                    // calls. Callers therefore pass 1, 2, 3 and so on, not the number of new
                    // answers.
                    if (m_Threads.size() >= n)
                        break;
                }
                usleep(1000);
            }
            // Leaves time for a second, unwanted answer to the same call. The extra turn after it
            // picks up one that waits on the main loop, and the surplus word then shows in the
            // returned text.
            usleep(20000);
            NSRunLoopRunMainTurn();
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string lines = m_Lines;
            // Only the text starts afresh. The thread ids stay, for the running count above and
            // for the check in TearDown.
            m_Lines.clear();
            return lines;
        }

        std::mutex                   m_Mutex;
        std::string                  m_Lines;
        std::vector<std::thread::id> m_Threads;
    };

    std::string Outcome(const LoginResult& result)
    {
        // Success carries the number of granted permissions, so a login granted "public_profile"
        // and "email" gives "login:2". An error carries its message in place of a number.
        if (result.m_Outcome == LOGIN_SUCCESS)
            return "login:" + std::to_string(result.m_GrantedPermissions.size());
        return result.m_Outcome == LOGIN_CANCELLED ? "login_cancelled" : "login_error:" + result.m_Error.m_Message;
    }
}

class SocialContract : public ::testing::TestWithParam<int32_t>
{
protected:
    // The reset comes first so that nothing from an earlier test is left, then the defaults are
    // read and only the callback thread is changed. m_Scenario stays as the test's working copy: a
    // test edits one field and sets the whole scenario again.
    void SetUp() override
    {
        StandinReset();
        StandinDefaultScenario(&m_Scenario);
        m_Scenario.m_CallbackThread = GetParam();
        StandinSetScenario(m_Scenario);
        m_Main = std::this_thread::get_id();
    }

    void TearDown() override
    {
        // Checks each answer of the test, not just the last. Calling-thread and main-queue
        // delivery both expect the test's thread, since that thread makes the calls and also turns
        // the main run loop in Take.
        for (std::thread::id id : m_Answers.m_Threads)
        {
            if (GetParam() == DISPATCH_BACKGROUND)
                EXPECT_NE(m_Main, id);
            else
                EXPECT_EQ(m_Main, id);
        }
    }

    StandinScenario m_Scenario;
    std::thread::id m_Main;
    Answers         m_Answers;
};

TEST_P(SocialContract, LoginTokensAndProfile)
{
    LoginManager* manager = new LoginManager();
    EXPECT_EQ(nullptr, CurrentAccessToken());
    manager->LogIn({{"public_profile", "email"}, TRACKING_LIMITED, "nonce-1"}, [&](const LoginResult& r) { m_Answers.Add(Outcome(r)); });
    EXPECT_EQ("login:2", m_Answers.Take(1));
    ASSERT_NE(nullptr, CurrentAccessToken());
    // Index 1 is the second permission asked for, so this also pins that the token keeps the order
    // of the request.
    EXPECT_EQ("email", CurrentAccessToken()->m_Permissions[1]);
    EXPECT_EQ("nonce-1", CurrentAuthenticationToken()->m_Nonce);
    EXPECT_EQ(TRACKING_LIMITED, StandinObserve().m_LastLogin.m_Tracking);

    LoadCurrentProfile([&](const Profile* p, const Error* e) { m_Answers.Add(p ? "profile:" + p->m_Name : "profile_error"); });
    EXPECT_EQ("profile:Quarry Tester", m_Answers.Take(2));

    m_Scenario.m_LoginOutcome = LOGIN_CANCELLED;
    StandinSetScenario(m_Scenario);
    manager->ReauthorizeDataAccess([&](const LoginResult& r) { m_Answers.Add(Outcome(r)); });
    EXPECT_EQ("login_cancelled", m_Answers.Take(3));
    m_Scenario.m_LoginOutcome = LOGIN_ERROR;
    StandinSetScenario(m_Scenario);
    manager->LogIn({{}, TRACKING_ENABLED, ""}, [&](const LoginResult& r) { m_Answers.Add(Outcome(r)); });
    EXPECT_EQ("login_error:The operation could not be completed", m_Answers.Take(4));

    manager->LogOut();
    EXPECT_EQ(nullptr, CurrentAccessToken());
    EXPECT_EQ(nullptr, CurrentProfile());
    // The lambda reads e whenever p is null, so a load without a login has to hand over an error.
    // Its code, 190, ends up in the expected text.
    LoadCurrentProfile([&](const Profile* p, const Error* e) { m_Answers.Add(p ? "profile" : "profile_error:" + std::to_string(e->m_Code)); });
    EXPECT_EQ("profile_error:190", m_Answers.Take(5));
    EXPECT_EQ(AUDIENCE_FRIENDS, manager->DefaultAudience());
    manager->Release();
}

TEST_P(SocialContract, DialogsAndAppLinksAnswerOnce)
{
    const int32_t outcomes[] = {DIALOG_COMPLETED, DIALOG_FAILED, DIALOG_CANCELLED};
    const char* expected[] = {"completed:req-1", "failed:1", "cancelled"};
    for (int i = 0; i < 3; ++i)
    {
        m_Scenario.m_DialogOutcome = outcomes[i];
        StandinSetScenario(m_Scenario);
        // The rounds alternate: 0 is a game request that completes, 1 a share that fails, 2 a game
        // request that is cancelled. Each adds one answer, hence Take(i + 1).
        if (i % 2)
            ShowShareDialog({"https://quarrytide.example/level/3", "Look"}, &m_Answers);
        else
            ShowGameRequestDialog({"Join me", "Invite", {"20002"}, "gift"}, &m_Answers);
        EXPECT_EQ(expected[i], m_Answers.Take(i + 1));
    }
    EXPECT_EQ(3u, StandinObserve().m_DialogsShown);

    // Here a null url gives "no_link" whether or not an error came with it.
    // DialogContentsResultsAndFailingLinks tells the two apart.
    FetchDeferredAppLink([&](const std::string* url, const Error* e) { m_Answers.Add(url ? *url : "no_link"); });
    EXPECT_EQ("no_link", m_Answers.Take(4));
    m_Scenario.m_DeferredAppLink = "quarrytide://level/7";
    StandinSetScenario(m_Scenario);
    FetchDeferredAppLink([&](const std::string* url, const Error* e) { m_Answers.Add(url ? *url : "no_link"); });
    EXPECT_EQ("quarrytide://level/7", m_Answers.Take(5));
}

TEST_P(SocialContract, EventsLinksAndApplicationDelegate)
{
    AppEvents::Shared()->LogEvent("level_complete", 2.5, {{"level", "3"}, {"mode", "hard"}});
    AppEvents::Shared()->ActivateApp();
    StandinObservation o = StandinObserve();
    ASSERT_EQ(1u, o.m_LoggedEvents.size());
    EXPECT_EQ("level_complete 2.5 level=3,mode=hard", o.m_LoggedEvents[0]);
    EXPECT_EQ(1u, o.m_Activations);

    InboundAppLink link;
    // Covers percent-decoding and the "extras." prefix: "%3A%2F%2F" becomes "://", "%20" becomes a
    // space, and "extras.ref" is stored under the key "ref".
    EXPECT_TRUE(ParseInboundAppLink("quarrytide://open?target_url=https%3A%2F%2Fq.example%2Fx&extras.ref=friend%20invite", &link));
    EXPECT_EQ("https://q.example/x", link.m_TargetURL);
    EXPECT_EQ("friend invite", link.m_Extras["ref"]);
    InboundAppLink none;
    EXPECT_FALSE(ParseInboundAppLink("quarrytide://open", &none));
    EXPECT_FALSE(ParseInboundAppLink("quarrytide://open?a=1&b", &none));

    EXPECT_TRUE(ApplicationDidFinishLaunching({}));
    EXPECT_TRUE(ApplicationOpenURL("social123://authorize", "com.example", ""));
    EXPECT_FALSE(ApplicationOpenURL("https://quarrytide.example", "", ""));
    SetLimitEventAndDataUsage(true);
    SetAdvertiserTrackingEnabled(true);
    EXPECT_TRUE(IsEventDataUsageLimited() && IsAdvertiserTrackingEnabled());
    EXPECT_STRNE("", SdkVersion());
}

TEST_P(SocialContract, ExpiringTokensAndProfileLoadedLater)
{
    // There is no token before the first login, so there is nothing to expire and the call answers
    // false. After the login below it answers true.
    EXPECT_FALSE(StandinExpireDataAccess());
    // With this set, a login leaves CurrentProfile null and sends no change notification. The
    // first LoadCurrentProfile brings the profile, and changes goes from 0 to 1.
    m_Scenario.m_ProfileOnLoad = true;
    m_Scenario.m_Profile.m_Email = "tester@quarrytide.example";
    StandinSetScenario(m_Scenario);
    int changes = 0;
    // The observer writes through a pointer to the local changes, so it has to be removed before
    // this function returns.
    NSObject* observer = NSNotificationCenter::DefaultCenter()->AddObserverForName(
        ProfileDidChangeNotification, 0, [](NSNotification*, void* count) { ++*(int*)count; }, &changes);

    LoginManager* manager = new LoginManager();
    manager->LogIn({{"public_profile"}, TRACKING_ENABLED, ""}, [&](const LoginResult& r) { m_Answers.Add(Outcome(r)); });
    EXPECT_EQ("login:1", m_Answers.Take(1));
    EXPECT_EQ(nullptr, CurrentProfile()) << "the profile comes with the first load";
    EXPECT_EQ(0, changes);
    LoadCurrentProfile([&](const Profile* p, const Error*) { m_Answers.Add(p ? "profile:" + p->m_Email : "profile_error"); });
    EXPECT_EQ("profile:tester@quarrytide.example", m_Answers.Take(2));
    EXPECT_EQ(1, changes);

    // Copied as a string, because reauthorising replaces the token and the old text is needed for
    // the comparison afterwards.
    std::string first = CurrentAccessToken()->m_TokenString;
    EXPECT_TRUE(StandinExpireDataAccess());
    EXPECT_TRUE(CurrentAccessToken()->m_DataAccessExpired);
    manager->ReauthorizeDataAccess([&](const LoginResult& r) { m_Answers.Add(Outcome(r)); });
    EXPECT_EQ("login:1", m_Answers.Take(3)) << "reauthorisation keeps the granted permissions";
    EXPECT_FALSE(CurrentAccessToken()->m_DataAccessExpired);
    EXPECT_NE(first, CurrentAccessToken()->m_TokenString);
    StandinObservation o = StandinObserve();
    // Logins and reauthorisations are counted apart: one LogIn and one ReauthorizeDataAccess give
    // 1 and 1, not 2 logins.
    EXPECT_EQ(1u, o.m_Logins);
    EXPECT_EQ(1u, o.m_Reauthorizations);
    EXPECT_EQ(1u, o.m_ProfileLoads);
    NSNotificationCenter::DefaultCenter()->RemoveObserver(observer);
    manager->Release();
}

TEST_P(SocialContract, DialogContentsResultsAndFailingLinks)
{
    // Only the share results are emptied. The share dialog therefore answers "completed:none",
    // while the game request dialog below still answers with "req-1".
    m_Scenario.m_ShareResults.clear();
    m_Scenario.m_DeferredAppLinkFails = true;
    m_Scenario.m_Error.m_UserInfo[ErrorDeveloperMessageKey] = "no install referrer";
    StandinSetScenario(m_Scenario);
    ShowShareDialog({"https://quarrytide.example/shop", "", {"a", "b"}, "place-1", "ref-1"}, &m_Answers);
    EXPECT_EQ("completed:none", m_Answers.Take(1));
    ShowGameRequestDialog({"m", "t", {"x", "y"}, "d", GAME_REQUEST_ACTION_TURN, GAME_REQUEST_FILTER_APP_USERS, "o", {"s"}},
                          &m_Answers);
    EXPECT_EQ("completed:req-1", m_Answers.Take(2));
    StandinObservation o = StandinObserve();
    EXPECT_EQ("ref-1", o.m_LastShare.m_Ref);
    EXPECT_EQ(2u, o.m_LastShare.m_PeopleIDs.size());
    EXPECT_EQ(GAME_REQUEST_ACTION_TURN, o.m_LastGameRequest.m_ActionType);
    EXPECT_EQ("s", o.m_LastGameRequest.m_RecipientSuggestions.at(0));

    FetchDeferredAppLink([&](const std::string* url, const Error* e) {
        // Tells three answers apart: a url, an error, and neither of them. at() throws when the
        // developer message is absent from the error's user info, so a lost message cannot pass
        // unnoticed.
        m_Answers.Add(url ? "link" : e ? e->m_UserInfo.at(ErrorDeveloperMessageKey) : "no_link");
    });
    EXPECT_EQ("no install referrer", m_Answers.Take(3));
}

INSTANTIATE_TEST_SUITE_P(CallbackThreads, SocialContract,
                         ::testing::Values(DISPATCH_CALLING_THREAD, DISPATCH_BACKGROUND, DISPATCH_MAIN_QUEUE));

// Events logged and links opened every frame for hours keep bounded
// observations: the latest of each.
TEST(SocialRecord, KeepsTheLatestCallsBounded)
{
    // Each case holds a call made with a given text, the entry expected for that text, and a
    // reader of the list it lands in. For the event case, value 1 without parameters turns "a"
    // into "a 1".
    const CallRecordCase cases[] = {
        {[](const std::string& text) { AppEvents::Shared()->LogEvent(text, 1, {}); }, [](const std::string& text) { return text + " 1"; },
         []() { return StandinObserve().m_LoggedEvents; }},
        {[](const std::string& text) { ApplicationOpenURL("other://" + text, "app", ""); },
         [](const std::string& text) { return "other://" + text; }, []() { return StandinObserve().m_OpenedURLs; }},
        {[](const std::string& text) { ApplicationOpenURL("other://", text, ""); }, [](const std::string& text) { return text; },
         []() { return StandinObserve().m_OpenedURLSources; }},
    };
    for (const CallRecordCase& c : cases)
    {
        // Two of the cases go through ApplicationOpenURL, so each case starts from emptied records
        // instead of what the one before it left.
        StandinReset();
        ExpectLatestCallsBounded(c);
    }
    StandinReset();
    StandinObservation o = StandinObserve();
    EXPECT_TRUE(o.m_LoggedEvents.empty());
    EXPECT_TRUE(o.m_OpenedURLs.empty());
    EXPECT_TRUE(o.m_OpenedURLSources.empty());
}
