// What the AdMediation extension relies on in the SDK: every completion
// once, every callback naming its ad or ad unit, callbacks on the thread
// the scenario chooses.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "admediationsdk/admediation_sdk.h"
#include "foundation/call_record_check.h"

using namespace AdMediationSdk;

namespace
{
    // Records "event:unit" lines and the threads they came on.
    class Recorder : public AdDelegate, public AdRevenueDelegate
    {
    public:
        void DidLoadAd(const Ad& ad) override { Add("loaded:" + ad.m_AdUnitIdentifier); }
        void DidFailToLoadAd(const std::string& unit, const AdError& error) override
        {
            // Joins unit and code with a slash, so error 204 on unit "broken" becomes
            // "load_failed:broken/204".
            Add("load_failed:" + unit + "/" + std::to_string(error.m_Code));
        }
        void DidDisplayAd(const Ad& ad) override { Add("displayed:" + ad.m_AdUnitIdentifier + "@" + ad.m_Placement); }
        void DidFailToDisplayAd(const Ad& ad, const AdError&) override { Add("display_failed:" + ad.m_AdUnitIdentifier); }
        void DidHideAd(const Ad& ad) override { Add("hidden:" + ad.m_AdUnitIdentifier); }
        void DidClickAd(const Ad& ad) override { Add("clicked:" + ad.m_AdUnitIdentifier); }
        // The reward pointer may be null and is then written as "none". Otherwise label and amount
        // are joined with an x, so one "coin" reads "coinx1".
        void DidRewardUserForAd(const Ad& ad, const Reward* reward) override
        {
            Add("reward:" + ad.m_AdUnitIdentifier + "/" +
                (reward ? reward->m_Label + "x" + std::to_string(reward->m_Amount) : std::string("none")));
        }
        void DidPayRevenueForAd(const Ad& ad) override { Add("revenue:" + ad.m_AdUnitIdentifier); }

        // Callbacks may arrive on another thread while the test thread reads in Take, so both
        // members change under one lock. Each call adds one line and one thread id, which makes
        // the size of m_Threads the number of lines ever recorded.
        void Add(const std::string& line)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines += (m_Lines.empty() ? "" : " ") + line;
            m_Threads.push_back(std::this_thread::get_id());
        }

        // Waits (bounded) for n lines, turning the main run loop.
        std::string Take(size_t n)
        {
            for (int i = 0; i < 2000; ++i)
            {
                // Runs before the lock is taken: callbacks delivered by this turn call Add, which
                // locks the same non-recursive mutex.
                NSRunLoopRunMainTurn();
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    if (m_Threads.size() >= n)
                        break;
                }
                usleep(1000);
            }
            usleep(20000); // anything beyond n would show now
            // One more turn delivers surplus callbacks that were queued for the main thread during
            // the sleep. Without it a duplicate completion there would go unnoticed.
            NSRunLoopRunMainTurn();
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string lines = m_Lines;
            m_Lines.clear();
            return lines;
        }

        std::mutex                   m_Mutex;
        std::string                  m_Lines;
        // Keeps the ids of all callbacks so far, for the totals in Take and for ExpectThreads at
        // the end of a test.
        std::vector<std::thread::id> m_Threads;
    };
}

class AdMediationContract : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
        // The reset comes first, so state from an earlier test is gone before the new scenario is
        // set. The scenario is filled with defaults, then adjusted, and takes its final form
        // before it is handed over.
        StandinReset();
        StandinDefaultScenario(&m_Scenario);
        m_Scenario.m_CallbackThread = GetParam();
        m_Scenario.m_Units["broken"].m_Loads = {StandinFailingLoad(204, "No fill")};
        StandinSetScenario(m_Scenario);
        // SetUp runs on the same thread as the test body, so this is the thread that calls the SDK
        // and turns the main run loop.
        m_Main = std::this_thread::get_id();
    }

    // Every callback came on the chosen thread.
    void ExpectThreads(const Recorder& recorder)
    {
        for (std::thread::id id : recorder.m_Threads)
        {
            // Both other targets end on the test thread: direct callbacks run inside the SDK call,
            // and queued ones run when Take turns the run loop.
            if (GetParam() == DISPATCH_BACKGROUND)
                EXPECT_NE(m_Main, id);
            else
                EXPECT_EQ(m_Main, id);
        }
    }

    StandinScenario m_Scenario;
    std::thread::id m_Main;
};

TEST_P(AdMediationContract, InitialisationAndConsentCompleteOnce)
{
    Recorder recorder;
    InitializationConfiguration config = {"key-123", "vorkan", "1.0.0", {"test-idfa"}};
    // The lambdas hold the local recorder by reference, so both completions have to arrive before
    // the test returns. Take(2) waits for them.
    Sdk::Shared()->Initialize(config, [&](const Configuration& c) { recorder.Add("initialized:" + c.m_CountryCode); });
    Sdk::Shared()->ShowCMPForExistingUser([&](const CMPError* error) { recorder.Add(error ? "cmp_error" : "cmp_done"); });
    std::string lines = recorder.Take(2);
    // Searches for each line instead of comparing the whole text, so the order of the two
    // independent completions does not matter.
    EXPECT_NE(std::string::npos, lines.find("initialized:US"));
    EXPECT_NE(std::string::npos, lines.find("cmp_error"));
    // Take lingers after the second line, so a completion called twice would raise this count
    // above two.
    EXPECT_EQ(2u, recorder.m_Threads.size());
    EXPECT_TRUE(Sdk::Shared()->IsInitialized());
    EXPECT_EQ("key-123", StandinObserve().m_LastConfiguration.m_SdkKey);
    ExpectThreads(recorder);
}

TEST_P(AdMediationContract, FullscreenAdsNameTheirUnits)
{
    Recorder recorder;
    InterstitialAd* inter = new InterstitialAd("inter-1");
    inter->SetDelegate(&recorder);
    inter->SetRevenueDelegate(&recorder);
    inter->ShowAdForPlacement("menu");
    // Showing before any load has to end in a display failure that still names the unit.
    EXPECT_EQ("display_failed:inter-1", recorder.Take(1));
    inter->LoadAd();
    EXPECT_EQ("loaded:inter-1", recorder.Take(2));
    EXPECT_TRUE(inter->IsReady());
    inter->ShowAdForPlacement("level_end");
    // Two lines came before, and this show adds three, hence 5. The text also fixes their order:
    // displayed, revenue, hidden.
    EXPECT_EQ("displayed:inter-1@level_end revenue:inter-1 hidden:inter-1", recorder.Take(5));
    // A shown ad is used up, so another show needs another load.
    EXPECT_FALSE(inter->IsReady());

    RewardedAd* rewarded = RewardedAd::SharedWithAdUnitIdentifier("rew-1");
    // Asking twice for the same unit gives the same object. It is shared, so the test does not
    // release it, unlike the ads it creates with new.
    EXPECT_EQ(rewarded, RewardedAd::SharedWithAdUnitIdentifier("rew-1"));
    rewarded->SetDelegate(&recorder);
    rewarded->SetRevenueDelegate(&recorder);
    rewarded->LoadAd();
    EXPECT_EQ("loaded:rew-1", recorder.Take(6));
    rewarded->ShowAdForPlacement("shop");
    // The reward comes before the ad is hidden. Four lines on top of the six so far make 10.
    EXPECT_EQ("displayed:rew-1@shop revenue:rew-1 reward:rew-1/coinx1 hidden:rew-1", recorder.Take(10));

    InterstitialAd* broken = new InterstitialAd("broken");
    broken->SetDelegate(&recorder);
    broken->LoadAd();
    EXPECT_EQ("load_failed:broken/204", recorder.Take(11));
    ExpectThreads(recorder);
    // The shared rewarded ad outlives this test while the recorder is a local, so both pointers
    // are cleared before the recorder goes away.
    rewarded->SetDelegate(0);
    rewarded->SetRevenueDelegate(0);
    inter->Release();
    broken->Release();
}

TEST_P(AdMediationContract, AdViewsFormatsAndRecords)
{
    Recorder recorder;
    AdView* banner = new AdView("banner-1", AdFormat::Banner());
    EXPECT_EQ(320, banner->Frame().size.width);
    EXPECT_EQ(50, banner->Frame().size.height);
    EXPECT_TRUE(AdFormat::MREC()->IsAdViewAd());
    EXPECT_FALSE(AdFormat::Rewarded()->IsAdViewAd());
    EXPECT_EQ(728, AdFormat::Leader()->Size().width);
    banner->SetDelegate(&recorder);
    banner->SetRevenueDelegate(&recorder);
    banner->SetPlacement("bottom");
    banner->SetExtraParameter("adaptive_banner", "true");
    banner->StopAutoRefresh();
    EXPECT_FALSE(banner->AutoRefreshing());
    banner->LoadAd();
    // A banner reports revenue straight after loading, with no show call in between.
    EXPECT_EQ("loaded:banner-1 revenue:banner-1", recorder.Take(2));
    ExpectThreads(recorder);

    Sdk::Shared()->TrackEvent("level_up", {{"level", "3"}, {"character", "wizard"}});
    Sdk::Shared()->ShowMediationDebugger();
    SetHasUserConsent(true);
    SetDoNotSell(false);
    StandinObservation o = StandinObserve();
    EXPECT_EQ("true", o.m_ExtraParameters["banner-1:adaptive_banner"]);
    ASSERT_EQ(1u, o.m_TrackedEvents.size());
    // The parameters were passed with level first but are recorded in key order, so the expected
    // text starts with character.
    EXPECT_EQ("character=wizard,level=3", o.m_TrackedEvents[0].second);
    EXPECT_EQ(1u, o.m_DebuggerShown);
    EXPECT_TRUE(HasUserConsent());
    EXPECT_FALSE(IsDoNotSell());
    banner->Release();
}

// Runs each AdMediationContract test three times, once per callback thread. GetParam supplies the
// value to SetUp and ExpectThreads.
INSTANTIATE_TEST_SUITE_P(CallbackThreads, AdMediationContract,
                         ::testing::Values(DISPATCH_CALLING_THREAD, DISPATCH_BACKGROUND, DISPATCH_MAIN_QUEUE));

// An ad view placed anew every frame for hours keeps a bounded record: the
// latest calls, each line cut to a bounded length.
TEST(AdMediationRecord, KeepsTheLatestCallsBounded)
{
    StandinReset();
    AdView* banner = new AdView("b", AdFormat::Banner());
    for (int i = 0; i < 5000; ++i)
        banner->SetPlacement(std::to_string(i));
    banner->SetPlacement(std::string(100000, 'p'));
    std::vector<std::string> calls = StandinObserve().m_Calls;
    ASSERT_EQ(1024u, calls.size());
    // The loop and the long call after it make 5001 placements, numbered 0 to 5000. Keeping the
    // last 1024 leaves 5001 - 1024 = 3977 as the oldest.
    EXPECT_EQ("adview.placement b 3977", calls.front());
    EXPECT_EQ("adview.placement b 4999", calls[calls.size() - 2]);
    // The placement of 100000 characters is cut, while the start of its line survives, as the next
    // check shows.
    EXPECT_LT(calls.back().size(), 4200u);
    EXPECT_EQ(0u, calls.back().find("adview.placement b ppp"));
    banner->Release();
    StandinReset();
    EXPECT_TRUE(StandinObserve().m_Calls.empty());
}

// Events tracked and extra parameters under ever new unit:key names from a
// script keep bounded observations: the latest events, the keys set last.
TEST(AdMediationRecord, KeepsTheLatestEventsAndParametersBounded)
{
    StandinReset();
    // Hands the shared check three functions: one that tracks an event named by the text, one
    // giving the text expected back, and one reading the recorded names.
    ExpectLatestCallsBounded({[](const std::string& text) { Sdk::Shared()->TrackEvent(text, {}); },
                              [](const std::string& text) { return text; },
                              []()
                              {
                                  std::vector<std::string> names;
                                  for (const auto& event : StandinObserve().m_TrackedEvents)
                                      names.push_back(event.first);
                                  return names;
                              }});
    AdView* banner = new AdView("b", AdFormat::Banner());
    for (size_t i = 0; i < 5 * CALL_RECORD_MAX_CALLS; ++i)
    {
        // Set again on every pass, so this key stays among the latest although it was first set
        // before all the others.
        banner->SetExtraParameter("hot", std::to_string(i));
        banner->SetExtraParameter("k" + std::to_string(i), "v");
    }
    banner->SetExtraParameter(std::string(100000, 'k'), std::string(100000, 'v'));
    std::map<std::string, std::string> parameters = StandinObserve().m_ExtraParameters;
    ASSERT_EQ(CALL_RECORD_MAX_CALLS, parameters.size());
    // A key set again stays; of the rest the ones set last.
    EXPECT_EQ("5119", parameters["b:hot"]);
    // Of the 1024 places, one goes to the oversized key and one to "hot", leaving 1022 for the
    // numbered keys. The last is k5119, so the oldest kept is 5119 - 1022 + 1 = 4098.
    EXPECT_EQ(1u, parameters.count("b:k4098"));
    EXPECT_EQ(0u, parameters.count("b:k4097"));
    size_t longest = 0;
    // Checks names and values alike, since the last parameter had 100000 characters in both.
    for (const auto& entry : parameters)
        longest = std::max(longest, std::max(entry.first.size(), entry.second.size()));
    EXPECT_LE(longest, CALL_RECORD_MAX_LINE + 3);
    banner->Release();
    StandinReset();
    EXPECT_TRUE(StandinObserve().m_TrackedEvents.empty());
    EXPECT_TRUE(StandinObserve().m_ExtraParameters.empty());
}
