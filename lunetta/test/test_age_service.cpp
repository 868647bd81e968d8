// KW_AgeService against the age-range service stand-in: version gates, the
// result dictionary, errors, the overlay window and the answer threads.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "declaredagerange/age_range_service.h"
#include "lunetta/KW_AgeService.h"
#include "oslog/oslog.h"
#include "uikit/device.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

using namespace DeclaredAgeRange;

namespace
{
    // "key=value" pairs in key order; texts quoted.
    std::string Describe(const KW_AgeResult& result)
    {
        // Entries are joined by single spaces. A text goes in quotes and an integer goes bare, so
        // a value of the wrong kind also fails a comparison: the integer 13 gives lowerBound=13, a
        // text would give lowerBound="13".
        std::string text;
        for (const auto& entry : result)
        {
            if (!text.empty())
                text += " ";
            text += entry.first + "=" + (entry.second.m_IsText ? "\"" + entry.second.m_Text + "\"" : std::to_string(entry.second.m_Integer));
        }
        return text;
    }

    // Blocks queued for the main thread run while this thread turns its run loop, so a plain
    // blocking wait would never see them. The condition is tested before each turn, so an answer
    // that is already there costs no turn. After 2000 turns with a 1 ms sleep each, two seconds or
    // more, it gives up silently; the caller has to check the outcome.
    template <typename Done>
    void TurnMainUntil(Done done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
        {
            NSRunLoopRunMainTurn();
            usleep(1000);
        }
    }
}

// The device version, scene, log, windows and service scenario are shared by the tests, so SetUp
// puts them into a known state and TearDown drains what a test left running. Tests edit m_Scenario
// and hand it over again with StandinSetScenario.
class AgeServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 26.2 is the lowest version that passes the gate, so a test that needs another one sets
        // it itself.
        UIKit::SetDeviceSystemVersion("26.2");
        // A scene connected by an earlier test is used again, so scene 0 exists in each test.
        if (UIKitStandinSceneCount() == 0)
            UIKitStandinConnectScene(UIKIT_SCENE_ROLE_APPLICATION, false);
        // WithoutAnActiveSceneNothingIsShown leaves scene 0 inactive, so the state is set again
        // for each test.
        UIKitStandinSetSceneActivationState(0, UISceneActivationStateForegroundActive);
        StandinDefaultScenario(&m_Scenario);
        StandinSetScenario(m_Scenario);
        StandinResetObservation();
        OSLogStandinClear();
        UIKitStandinClearPresentations();
        m_Controller = new UIViewController();
        m_MainThread = std::this_thread::get_id();
    }

    // Requests still held are answered first, then the run loop turns 50 times so that late
    // completions and overlay removals run while m_Controller still has this reference. There is
    // no single condition to wait for here, hence the fixed number of turns.
    void TearDown() override
    {
        StandinAnswerHeldRequests(100);
        for (int i = 0; i < 50; ++i)
        {
            NSRunLoopRunMainTurn();
            usleep(1000);
        }
        m_Controller->Release();
        // An overlay sits at UIWindowLevelAlert + 1.0 and is counted here too, so a request that
        // ended without hiding its window fails the test that made it.
        EXPECT_EQ(0u, UIKitStandinVisibleWindowCount(UIWindowLevelAlert));
    }

    // Runs a request and waits for its completion; checks it came on the
    // main thread (or at once for the early errors).
    std::string Request(const std::vector<int64_t>& gates, UIViewController* controller)
    {
        std::string text;
        bool done = false;
        // The thread is checked inside the callback, so each test that goes through Request also
        // proves delivery on the main thread, whichever thread the service answered on.
        KW_AgeService::requestAgeRangeWithAgeGates(gates, controller, [&](const KW_AgeResult& result) {
            EXPECT_EQ(m_MainThread, std::this_thread::get_id());
            text = Describe(result);
            done = true;
        });
        TurnMainUntil([&]() { return done; });
        // TurnMainUntil also returns when time runs out, so this tells a missing completion from
        // an empty result.
        EXPECT_TRUE(done);
        return text;
    }

    // Unlike Request, this accepts an answer on another thread and reports through
    // on_calling_thread whether it came on the test's own. The text is the flag, a space and the
    // error, with "nil" for a null error, as in "true nil".
    std::string Eligibility(bool* on_calling_thread = 0)
    {
        std::atomic<bool> done(false);
        std::string text;
        std::thread::id thread;
        KW_AgeService::isEligibleWithCallback([&](bool eligible, const char* error) {
            text = std::string(eligible ? "true" : "false") + " " + (error ? error : "nil");
            thread = std::this_thread::get_id();
            // The atomic is set last: once the waiting thread reads true, the writes to text and
            // thread before it are visible there as well.
            done = true;
        });
        TurnMainUntil([&]() { return done.load(); });
        EXPECT_TRUE(done.load());
        if (on_calling_thread)
            *on_calling_thread = thread == m_MainThread;
        return text;
    }

    Scenario           m_Scenario;
    UIViewController*  m_Controller;
    std::thread::id    m_MainThread;
};

TEST_F(AgeServiceTest, BelowTheRequiredVersionEverythingAnswersAtOnce)
{
    // One step below 26.2.
    UIKit::SetDeviceSystemVersion("26.1");
    EXPECT_FALSE(KW_AgeService::isAvailable());
    EXPECT_EQ(1u, OSLogStandinCount("Isn't available"));
    bool answered = false;
    // The controller is null as well, yet the version message is expected, which fixes the order
    // of the checks: version first, then controller.
    KW_AgeService::requestAgeRangeWithAgeGates({}, 0, [&](const KW_AgeResult& result) {
        EXPECT_EQ("errorCode=2 errorMessage=\"iOS 26.2 or later required.\"", Describe(result));
        answered = true;
    });
    EXPECT_TRUE(answered);
    bool calling = false;
    EXPECT_EQ("false iOS 26.2 or later required.", Eligibility(&calling));
    EXPECT_TRUE(calling);
    // Both counters are summed, so one zero shows that neither kind of request reached the
    // service.
    EXPECT_EQ(0u, StandinObservation().m_AgeRangeRequests + StandinObservation().m_EligibilityRequests);

    // A third component of zero must compare equal to 26.2 and not fall below it.
    UIKit::SetDeviceSystemVersion("26.2.0");
    EXPECT_TRUE(KW_AgeService::isAvailable());
    EXPECT_EQ(1u, OSLogStandinCount("Is available"));
}

TEST_F(AgeServiceTest, NullViewControllerIsRefusedWithoutAWindow)
{
    // The count is taken before the call because windows of earlier tests may still be included in
    // it; only the difference matters.
    uint32_t windows = UIKitStandinWindowCount();
    bool answered = false;
    KW_AgeService::requestAgeRangeWithAgeGates({13}, 0, [&](const KW_AgeResult& result) {
        EXPECT_EQ("errorCode=2 errorMessage=\"View controller is required for age range verification\"", Describe(result));
        answered = true;
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(windows, UIKitStandinWindowCount());
}

TEST_F(AgeServiceTest, AtMostThreeGatesReachTheService)
{
    struct Case
    {
        std::vector<int64_t> m_Gates;
        uint32_t             m_Count;
        int32_t              m_Expected[3];
    };
    // No gates at all become the single gate 16. Of four gates the first three are kept in their
    // order, so 21 is dropped, and slots that are not used read 0.
    const Case cases[] = {
        {{}, 1, {16, 0, 0}},
        {{13}, 1, {13, 0, 0}},
        {{13, 15}, 2, {13, 15, 0}},
        {{13, 16, 18, 21}, 3, {13, 16, 18}},
    };
    for (const Case& c : cases)
    {
        // Request returns after the completion, so the observation read next belongs to this case.
        Request(c.m_Gates, m_Controller);
        Observation o = StandinObservation();
        EXPECT_EQ(c.m_Count, o.m_GateCount);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.m_Expected[i], o.m_Gates[i]) << c.m_Gates.size();
    }
}

TEST_F(AgeServiceTest, ResponsesBecomeTheResultDictionary)
{
    struct Case
    {
        const char* m_Version;
        Response    m_Response;
        const char* m_Expected;
    };
    // A bound or declaration that is not there leaves its key out, while activeParentalControls is
    // written even when it is 0. The same confirmed declaration appears twice on purpose: 26.4
    // reports it as UNSPECIFIED and 26.5 as CONFIRMED. A declined or unknown response gives only
    // the two error keys, with code -100.
    const Case cases[] = {
        {"26.2", {RESPONSE_SHARING, {true, 13, true, 15, true, DECLARATION_SELF_DECLARED, 0}},
         "activeParentalControls=0 ageRangeDeclaration=\"AGE_RANGE_DECLARATION_SELF_DECLARED\" lowerBound=13 "
         "responseType=\"sharing\" upperBound=15"},
        {"26.2", {RESPONSE_SHARING, {true, 18, false, 0, false, DECLARATION_OTHER, 3}},
         "activeParentalControls=3 lowerBound=18 responseType=\"sharing\""},
        {"26.4", {RESPONSE_SHARING, {false, 0, true, 12, true, DECLARATION_CONFIRMED, 0}},
         "activeParentalControls=0 ageRangeDeclaration=\"AGE_RANGE_DECLARATION_UNSPECIFIED\" responseType=\"sharing\" upperBound=12"},
        {"26.5", {RESPONSE_SHARING, {false, 0, true, 12, true, DECLARATION_CONFIRMED, 0}},
         "activeParentalControls=0 ageRangeDeclaration=\"AGE_RANGE_DECLARATION_CONFIRMED\" responseType=\"sharing\" upperBound=12"},
        {"26.2", {RESPONSE_SHARING, {true, 21, false, 0, true, DECLARATION_GUARDIAN_PAYMENT_CHECKED, 0}},
         "activeParentalControls=0 ageRangeDeclaration=\"AGE_RANGE_DECLARATION_GUARDIAN_PAYMENT_CHECKED\" lowerBound=21 responseType=\"sharing\""},
        {"26.2", {RESPONSE_DECLINED_SHARING, {}}, "errorCode=-100 errorMessage=\"User declined to share age range\""},
        {"26.2", {RESPONSE_OTHER, {}}, "errorCode=-100 errorMessage=\"Unknown response type\""},
    };
    // The seven cases run once for each answer thread, 21 requests in all, and the dictionary must
    // not depend on the thread.
    const int32_t threads[] = {ANSWER_ON_CALLING_THREAD, ANSWER_ON_BACKGROUND, ANSWER_ON_MAIN_QUEUE};
    for (int32_t thread : threads)
    {
        for (const Case& c : cases)
        {
            UIKit::SetDeviceSystemVersion(c.m_Version);
            m_Scenario.m_Response = c.m_Response;
            m_Scenario.m_AnswerThread = thread;
            StandinSetScenario(m_Scenario);
            EXPECT_EQ(c.m_Expected, Request({13, 15}, m_Controller)) << c.m_Version << " thread " << thread;
        }
    }
}

TEST_F(AgeServiceTest, ServiceErrorsBecomeErrorResults)
{
    struct Case
    {
        Error       m_Error;
        const char* m_Expected;
        const char* m_LogLine;
    };
    // The first two kinds get fixed codes and texts; the code 1 in the invalid request is replaced
    // by -100. Another error passes its own code and message through, here 4099, and is expected
    // to log nothing.
    const Case cases[] = {
        {{ERROR_NOT_AVAILABLE, 0, "", ""}, "errorCode=-1 errorMessage=\"AgeRangeService not available.\"", "AgeRangeService not available"},
        {{ERROR_INVALID_REQUEST, 1, "", ""}, "errorCode=-100 errorMessage=\"Invalid request to AgeRangeService.\"", "Invalid request to AgeRangeService"},
        {{ERROR_OTHER, 4099, "NSCocoaErrorDomain", "The connection was interrupted."}, "errorCode=4099 errorMessage=\"The connection was interrupted.\"", 0},
    };
    for (const Case& c : cases)
    {
        // The log is cleared for each case, so the counts below belong to one request.
        OSLogStandinClear();
        m_Scenario.m_RequestFails = true;
        m_Scenario.m_RequestError = c.m_Error;
        StandinSetScenario(m_Scenario);
        EXPECT_EQ(c.m_Expected, Request({}, m_Controller));
        // With a log line given it must appear exactly once; with a null one the whole log must be
        // empty.
        EXPECT_EQ(c.m_LogLine ? 1u : 0u, c.m_LogLine ? OSLogStandinCount(c.m_LogLine) : OSLogStandinLineCount());
    }
}

TEST_F(AgeServiceTest, WithoutAnActiveSceneNothingIsShown)
{
    uint32_t windows = UIKitStandinWindowCount();
    // An inactive foreground scene is refused just like a background one; only the active state
    // will do.
    const int32_t states[] = {UISceneActivationStateBackground, UISceneActivationStateForegroundInactive};
    for (int32_t state : states)
    {
        UIKitStandinSetSceneActivationState(0, state);
        EXPECT_EQ("errorCode=-100 errorMessage=\"No active foreground scene found\"", Request({}, m_Controller));
        EXPECT_EQ(windows, UIKitStandinWindowCount());
    }
    // One line for each of the two states, and the service was asked in neither case.
    EXPECT_EQ(2u, OSLogStandinCount("[AgeVerification] Error: No active foreground scene found"));
    EXPECT_EQ(0u, StandinObservation().m_AgeRangeRequests);
}

TEST_F(AgeServiceTest, EachRequestHasOneOverlayAndOnlyHidesItsOwn)
{
    // Holding the answers keeps both requests open together, so their overlays can be looked at
    // while they overlap.
    m_Scenario.m_HoldRequests = true;
    StandinSetScenario(m_Scenario);
    int done = 0;
    // The lambda captures done by reference, so both requests add to the same counter.
    auto count = [&](const KW_AgeResult&) { ++done; };
    KW_AgeService::requestAgeRangeWithAgeGates({}, m_Controller, count);
    TurnMainUntil([]() { return StandinObservation().m_HeldRequests == 1; });
    // the overlay: key, visible, above alerts, with the sheet presented on it
    ASSERT_EQ(1u, UIKitStandinVisibleWindowCount(UIWindowLevelAlert + 1.0));
    UIKitWindowInfo info;
    // The overlay is the newest window, so it is the last in the list.
    ASSERT_TRUE(UIKitStandinWindowAt(UIKitStandinWindowCount() - 1, &info));
    EXPECT_TRUE(info.m_Key && info.m_HasScene && !info.m_Hidden);
    EXPECT_EQ(UIWindowLevelAlert + 1.0, info.m_Level);
    ASSERT_EQ(1u, UIKitStandinPresentationCount());
    EXPECT_EQ("present AgeRangeSheetController", std::string(UIKitStandinPresentationAt(0)));
    // The sheet must be presented in a controller of the overlay's own, not in the one the caller
    // passed.
    EXPECT_NE(m_Controller, StandinObservation().m_PresentedIn);

    // a second request hides the first overlay before making its own
    KW_AgeService::requestAgeRangeWithAgeGates({}, m_Controller, count);
    TurnMainUntil([]() { return StandinObservation().m_HeldRequests == 2; });
    EXPECT_EQ(1u, UIKitStandinVisibleWindowCount(UIWindowLevelAlert));

    // the first request ends: the second one's overlay stays
    EXPECT_EQ(1u, StandinAnswerHeldRequests(1));
    // Waiting for the completion first matters: only after the first request has cleaned up does
    // the next count show that it left the second overlay alone.
    TurnMainUntil([&]() { return done == 1; });
    EXPECT_EQ(1u, UIKitStandinVisibleWindowCount(UIWindowLevelAlert));
    EXPECT_EQ(1u, StandinAnswerHeldRequests(1));
    TurnMainUntil([&]() { return done == 2; });
    EXPECT_EQ(0u, UIKitStandinVisibleWindowCount(UIWindowLevelAlert));
    // There was one record when the first sheet had been shown; with both requests shown and ended
    // there are four, two for each.
    EXPECT_EQ(4u, UIKitStandinPresentationCount());
}

TEST_F(AgeServiceTest, EligibilityAnswersOnAnyThread)
{
    struct Case
    {
        bool        m_Eligible;
        bool        m_Fails;
        Error       m_Error;
        const char* m_Expected;
        const char* m_LogLine;
    };
    // When the service is not available the callback gets a short fixed text and nothing is
    // logged. Another error is passed on as the full description with domain, code and user info,
    // and the log line carries the same text.
    const Case cases[] = {
        {true, false, {}, "true nil", "Is Eligible: true"},
        {false, false, {}, "false nil", "Is Eligible: false"},
        {false, true, {ERROR_NOT_AVAILABLE, 0, "", ""}, "false AgeRangeService not available.", 0},
        {false, true, {ERROR_OTHER, 7, "AgeRangeErrorDomain", "Busy"},
         "false Error Domain=AgeRangeErrorDomain Code=7 \"Busy\" UserInfo={NSLocalizedDescription=Busy}",
         "Is Eligible error: Error Domain=AgeRangeErrorDomain Code=7 \"Busy\" UserInfo={NSLocalizedDescription=Busy}"},
    };
    for (const Case& c : cases)
    {
        OSLogStandinClear();
        m_Scenario.m_Eligible = c.m_Eligible;
        m_Scenario.m_EligibilityFails = c.m_Fails;
        m_Scenario.m_EligibilityError = c.m_Error;
        // Even when the service answers on the thread that called it, the callback is expected off
        // the test's thread, so the question itself must be asked from another thread.
        m_Scenario.m_AnswerThread = ANSWER_ON_CALLING_THREAD;
        StandinSetScenario(m_Scenario);
        // Starts as true, so the check below fails if Eligibility never wrote it.
        bool calling = true;
        EXPECT_EQ(c.m_Expected, Eligibility(&calling));
        EXPECT_FALSE(calling);
        EXPECT_EQ(c.m_LogLine ? 1u : 0u, c.m_LogLine ? OSLogStandinCount(c.m_LogLine) : OSLogStandinLineCount());
    }
}
