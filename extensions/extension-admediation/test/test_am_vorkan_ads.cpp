// The plugin's ads over the SDK stand-in, with the events a script
// receives: fullscreen ads and their payloads, ad views with their proxies
// and generations, and their layout over a 390 x 844 view with insets top
// 47, bottom 34.

#include "script_test_util.h"

#include "admediation_callback.h"
#include "admediation_platform.h"
#include "am_ad_view_color.h"
#include "am_vorkan_plugin.h"
#include "oslog/oslog.h"
#include "uikit/device.h"
#include "uikit/shell_standin.h"

using AdMediationSdk::AdFormat;

namespace
{
    // Stands in front of each message that Logged looks for, so the tests spell out the message
    // alone.
    const char* LOG_PREFIX = "[AdMediationSdk] [AMVorkanPlugin] ";

    // Tests take this count before an action and expect one more after it, so lines logged earlier
    // do not matter.
    uint32_t Logged(const std::string& message)
    {
        return OSLogStandinCount((LOG_PREFIX + message).c_str());
    }

    // A view's frame as a plain value that the tests can compare and print. The comparison is
    // exact, which works because the expected numbers, such as 403.5, have exact binary forms.
    struct Frame
    {
        double x, y, width, height;
        bool operator==(const Frame& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    // Lets a failed EXPECT_EQ print the four numbers instead of raw bytes.
    std::ostream& operator<<(std::ostream& out, const Frame& f)
    {
        return out << "(" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << ")";
    }

    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    size_t Count(const std::string& text, const char* part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    Frame FrameOf(const UIView* view)
    {
        CGRect r = view->Frame();
        return Frame{r.origin.x, r.origin.y, r.size.width, r.size.height};
    }
}

class AdsTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        UIKitStandinParams params;
        UIKitStandinParamsInitialize(&params);
        params.m_ScreenWidth = 390;
        params.m_ScreenHeight = 844;
        params.m_SafeArea = UIKitSafeAreaEvent{47, 0, 34, 0};
        // Set before the window is made, since the window and the view inside it take their size
        // from the screen.
        UIKitStandinSetParams(&params);
        m_Window = (new UIWindow())->InitWithWindowScene(0);
        m_View = (new UIView())->InitWithFrame(m_Window->Bounds());
        m_Window->AddSubview(m_View);

        AdMediationSdk::StandinReset();
        AdMediationSdk::StandinScenario scenario = AdMediationSdk::StandinGetScenario();
        // With answers on the main queue nothing arrives until a test runs a turn, so each test
        // decides when the SDK replies.
        scenario.m_CallbackThread = DISPATCH_MAIN_QUEUE;
        AdMediationSdk::StandinSetScenario(scenario);

        dmAdMediation::InitializeCallback();
        // record sorts the keys because pairs() has no fixed order; the expected payloads below
        // therefore list their keys alphabetically.
        ASSERT_EQ("", Run("instance = test_instance.new('/ads') test_instance.set(instance) events = {}\n"
                          "function record(self, name, payload)\n"
                          "  local keys = {} for k, v in pairs(payload) do keys[#keys + 1] = tostring(k) .. '=' .. tostring(v) end\n"
                          "  table.sort(keys)\n"
                          "  events[#events + 1] = name .. '{' .. table.concat(keys, ',') .. '}'\n"
                          "end"));
        // The function is passed by its place on top of the stack and popped after the call.
        lua_getglobal(L, "record");
        dmAdMediation::SetLuaCallback(L, -1);
        lua_pop(L, 1);

        // Made last, when the view, the SDK scenario and the event callback it works with are all
        // in place.
        m_Plugin = new AMVorkanPlugin(m_View);
    }

    void TearDown() override
    {
        // The plugin goes first. The turns that follow run what it left on the main queue while
        // the event queue, the view and the window still exist; only then are those taken down.
        m_Plugin->Destroy();
        m_Plugin->Release();
        Turns();
        dmAdMediation::FinalizeCallback();
        ASSERT_EQ("", Run("test_instance.set(nil) instance = nil collectgarbage()"));
        m_View->Release();
        m_Window->Release();
        // The screen settings and the device idiom are global, so both go back to their defaults
        // or a later test would start with this test's device.
        UIKitStandinParams params;
        UIKitStandinParamsInitialize(&params);
        UIKitStandinSetParams(&params);
        UIKit::SetDeviceUserInterfaceIdiom(UIKit::IDIOM_PHONE);
        ScriptTest::TearDown();
    }

    // Runs the initialisation to its end and throws away the events it caused, so a test starts
    // with an empty list.
    void Initialize()
    {
        m_Plugin->Initialize("1.0.0", "key");
        Turns();
        Events();
    }

    // Main-queue turns (each SDK step is one), then the extension's update.
    void Turns(int n = 4)
    {
        // Steps can queue further steps, so several turns are needed to see a command through, for
        // instance a load and then its answer.
        for (int i = 0; i < n; ++i)
            NSRunLoopRunMainTurn();
        dmAdMediation::UpdateCallback();
        // Constraints turn into frames only in a layout pass; without it the frames read after
        // Turns() could be out of date.
        m_Window->LayoutIfNeeded();
    }

    // The events delivered so far, and forgets them.
    std::string Events()
    {
        // Does not run the queue itself, so call Turns() first to see the events of the latest
        // commands.
        std::string events = Eval("return table.concat(events, ' ')");
        Run("events = {}");
        return events;
    }

    // Reads the whole scenario, changes one unit and writes it back, so units set earlier keep
    // their scripts.
    void SetUnit(const std::string& unit, const AdMediationSdk::StandinUnit& script)
    {
        AdMediationSdk::StandinScenario scenario = AdMediationSdk::StandinGetScenario();
        scenario.m_Units[unit] = script;
        AdMediationSdk::StandinSetScenario(scenario);
    }

    // Returns a copy, which a test alters and gives to a single unit through SetUnit.
    AdMediationSdk::StandinUnit DefaultUnit()
    {
        return AdMediationSdk::StandinGetScenario().m_DefaultUnit;
    }

    // For a unit without an ad view the size is negative, which matches no expected frame, so the
    // test fails with a readable value instead of using a null pointer.
    Frame AdViewFrame(const char* unit)
    {
        AdMediationSdk::AdView* view = m_Plugin->RetrieveAdView(unit);
        return view ? FrameOf(view) : Frame{-1, -1, -1, -1};
    }

    UIWindow*       m_Window;
    UIView*         m_View;
    AMVorkanPlugin* m_Plugin;
};

// Commands given too early are dropped: after the turns there is no event, no SDK call and no ad
// view.
TEST_F(AdsTest, FullscreenQueriesAndCommandsWaitForInitialisation)
{
    EXPECT_FALSE(m_Plugin->IsInterstitialReady("inter"));
    EXPECT_FALSE(m_Plugin->IsRewardedAdReady("rewarded"));
    m_Plugin->LoadInterstitial("inter");
    m_Plugin->CreateAdView("banner", AdFormat::Banner(), "top_center");
    Turns();
    EXPECT_EQ("", Events());
    EXPECT_TRUE(AdMediationSdk::StandinObserve().m_Calls.empty());
    EXPECT_EQ(nullptr, m_Plugin->RetrieveAdView("banner"));
}

TEST_F(AdsTest, InterstitialEventsCarryTheElevenKeys)
{
    Initialize();
    AdMediationSdk::StandinUnit script = DefaultUnit();
    AdMediationSdk::StandinLoad load = AdMediationSdk::StandinGetScenario().m_DefaultLoad;
    load.m_Ad.m_CreativeIdentifier = "";
    // 0.2507 seconds is 250.7 milliseconds, and the payload below shows 250: the fraction is cut
    // off, not rounded.
    load.m_Ad.m_RequestLatency = 0.2507;
    load.m_Ad.m_DspName = "";
    AdMediationSdk::StandinLoad unknown_latency = load;
    unknown_latency.m_Ad.m_RequestLatency = -1;
    unknown_latency.m_Ad.m_NetworkPlacement = "np-7";
    // Used up in order: the first LoadInterstitial gets load, the second gets unknown_latency.
    script.m_Loads = {load, unknown_latency};
    script.m_Clicks = true;
    SetUnit("inter", script);

    m_Plugin->LoadInterstitial("inter");
    Turns();
    // every key present, empty texts for what the ad lacks
    EXPECT_EQ("OnInterstitialAdLoadedEvent{adUnitIdentifier=inter,creativeIdentifier=,dspIdentifier=,dspName=,format=INTER,"
              "networkName=StandinNetwork,networkPlacement=,placement=,requestLatencyMillis=250,revenue=0.01,revenuePrecision=exact}",
              Events());
    EXPECT_TRUE(m_Plugin->IsInterstitialReady("inter"));
    m_Plugin->ShowInterstitial("inter", "");
    Turns();
    std::string shown = Events();
    const char* order[] = {"OnInterstitialAdDisplayedEvent{", "OnInterstitialAdClickedEvent{", "OnInterstitialAdRevenuePaidEvent{",
                           "OnInterstitialAdHiddenEvent{"};
    // The position carries over from one name to the next, so the names must appear in this order
    // and not merely be present.
    size_t at = 0;
    for (const char* name : order)
    {
        at = shown.find(name, at);
        ASSERT_NE(std::string::npos, at) << name << " in " << shown;
    }
    // Each event text here holds one opening brace, so four braces mean that no fifth event came.
    EXPECT_EQ(4, (int)std::count(shown.begin(), shown.end(), '{'));

    m_Plugin->LoadInterstitial("inter");
    Turns();
    std::string second = Events();
    // A latency of -1 passes through as -1 and is not scaled to -1000.
    EXPECT_NE(std::string::npos, second.find("requestLatencyMillis=-1,")) << second;
    EXPECT_NE(std::string::npos, second.find("networkPlacement=np-7,")) << second;
    std::vector<std::string> calls = AdMediationSdk::StandinObserve().m_Calls;
    EXPECT_EQ(2, (int)std::count(calls.begin(), calls.end(), std::string("interstitial.load inter")));
}

TEST_F(AdsTest, RewardsFailuresAndDisplayErrors)
{
    Initialize();
    AdMediationSdk::StandinUnit no_reward = DefaultUnit();
    // The reward event comes all the same, with amount 0 and an empty label, as checked below.
    no_reward.m_HasReward = false;
    no_reward.m_PaysRevenue = false;
    SetUnit("plain", no_reward);
    AdMediationSdk::StandinUnit failing = DefaultUnit();
    failing.m_Loads = {AdMediationSdk::StandinFailingLoad(204, "No fill")};
    SetUnit("broken", failing);
    AdMediationSdk::StandinUnit refusing = DefaultUnit();
    refusing.m_DisplayFails = true;
    // The payload below shows where the fields go: -5 is code, "Timed out" is message, and 42 and
    // "network says no" are the error code and message of the mediated network.
    refusing.m_DisplayError = AdMediationSdk::AdError{-5, "Timed out", 0, 42, "network says no"};
    SetUnit("refusing", refusing);

    m_Plugin->LoadRewardedAd("rewarded");
    m_Plugin->LoadRewardedAd("plain");
    Turns();
    Events();
    m_Plugin->ShowRewardedAd("rewarded", "shop");
    m_Plugin->ShowRewardedAd("plain", "");
    Turns();
    std::string shown = Events();
    EXPECT_NE(std::string::npos, shown.find("OnRewardedAdReceivedRewardEvent{adUnitIdentifier=rewarded,amount=1,creativeIdentifier=creative,"
                                            "dspIdentifier=,dspName=,format=REWARDED,label=coin,networkName=StandinNetwork,"
                                            "networkPlacement=,placement=shop,"))
        << shown;
    EXPECT_NE(std::string::npos, shown.find("OnRewardedAdReceivedRewardEvent{adUnitIdentifier=plain,amount=0,"));
    EXPECT_NE(std::string::npos, shown.find(",format=REWARDED,label=,networkName="));
    EXPECT_EQ(std::string::npos, shown.find("OnRewardedAdRevenuePaidEvent{adUnitIdentifier=plain"));

    // an interstitial and a rewarded unit of one name: the failure is the interstitial's
    m_Plugin->LoadRewardedAd("broken");
    m_Plugin->LoadInterstitial("broken");
    Turns();
    std::string failed = Events();
    // Both loads are answered, yet neither answer carries the rewarded failure name, although one
    // of them was a rewarded load.
    EXPECT_EQ(2, (int)std::count(failed.begin(), failed.end(), '{'));
    EXPECT_NE(std::string::npos,
              failed.find("OnInterstitialAdLoadFailedEvent{adUnitIdentifier=broken,code=204,message=No fill,requestLatencyMillis=250}"))
        << failed;
    EXPECT_EQ(std::string::npos, failed.find("OnRewardedAdLoadFailedEvent"));

    m_Plugin->LoadInterstitial("refusing");
    Turns();
    Events();
    m_Plugin->ShowInterstitial("refusing", "menu");
    Turns();
    std::string refused = Events();
    // A display failure carries the ad's own keys together with the error's, whereas the load
    // failure above has only the unit, the error and the latency.
    EXPECT_NE(std::string::npos, refused.find("OnInterstitialAdDisplayFailedEvent{adUnitIdentifier=refusing,code=-5,"
                                              "creativeIdentifier=creative,dspIdentifier=,dspName=,format=INTER,"
                                              "mediatedNetworkErrorCode=42,mediatedNetworkErrorMessage=network says no,message=Timed out,"))
        << refused;
}

// Seconds from zero up are multiplied by 1000 and cut off, so 1.9999 gives 1999. Negative values
// are cut off without the factor, so -2.5 gives -2 and -0.5 gives 0. A value too large for the
// type stops at INT64_MAX, and NaN gives -1.
TEST(AdMediationPayloads, LatencyRoundsTowardZeroAndNegativeStaysUnscaled)
{
    const struct { double m_Seconds; int64_t m_Millis; } cases[] = {
        {-1, -1}, {0.2507, 250}, {0, 0}, {1.9999, 1999}, {-0.5, 0}, {-2.5, -2}, {1e300, INT64_MAX}, {NAN, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Millis, AMVorkanPlugin::RequestLatencyMillis(c.m_Seconds)) << c.m_Seconds;

    // AdInfoForAd accepts the NaN in this ad without complaint; the failure shows only when the
    // object is written as text.
    dmJson::Object info;
    AdMediationSdk::Ad ad = {"u", AdFormat::MREC(), "", "", "", "", NAN, "", 0, "", ""};
    AMVorkanPlugin::AdInfoForAd(ad, &info);
    std::string json, error;
    EXPECT_FALSE(info.Write(&json, &error));
    EXPECT_EQ("Invalid number value (NaN) in JSON write", error);
}

// Three or six digits are red, green and blue; four or eight put alpha first, so 8F00 is red with
// alpha 8/15. Other characters around the digits are ignored. FF000000 in capitals gives a blue of
// 1/255 instead of pure black, while the same digits in small letters give black, so the case of
// the text matters.
TEST(AdMediationColors, TextsGiveColors)
{
    const struct
    {
        const char* m_Text;
        bool        m_Valid;
        double      m_Red, m_Green, m_Blue, m_Alpha;
    } cases[] = {
        {"#FFF", true, 1, 1, 1, 1},
        {"8000FF00", true, 0, 1, 0, 128 / 255.0},
        {" #00ff00\n", true, 0, 1, 0, 1},
        {"8F00", true, 1, 0, 0, 8 / 15.0},
        {"F00F", true, 0, 0, 1, 1},
        {"FF000000", true, 0, 0, 1 / 255.0, 1},
        {"#FF000000", true, 0, 0, 1 / 255.0, 1},
        {"xxFF000000xx", true, 0, 0, 1 / 255.0, 1},
        {"ff000000", true, 0, 0, 0, 1},
        {"12345", false, 0, 0, 0, 0},
        {"GGG", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"12 45", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        // No colour has a component of -1, so a component the parser left unwritten would show.
        UIColor color = {-1, -1, -1, -1};
        ASSERT_EQ(c.m_Valid, dmAdMediation::ParseAdViewColor(c.m_Text, &color)) << c.m_Text;
        // A refused text is checked for its return value alone; the colour is not looked at.
        if (!c.m_Valid)
            continue;
        EXPECT_DOUBLE_EQ(c.m_Red, color.red) << c.m_Text;
        EXPECT_DOUBLE_EQ(c.m_Green, color.green) << c.m_Text;
        EXPECT_DOUBLE_EQ(c.m_Blue, color.blue) << c.m_Text;
        EXPECT_DOUBLE_EQ(c.m_Alpha, color.alpha) << c.m_Text;
    }
}

TEST_F(AdsTest, PositionsOverTheSafeArea)
{
    Initialize();
    const struct { const char* m_Position; Frame m_Frame; } cases[] = {
        {"top_left", {0, 47, 320, 50}},      {"top_center", {35, 47, 320, 50}},   {"top_right", {70, 47, 320, 50}},
        {"centered", {35, 403.5, 320, 50}},  {"bottom_left", {0, 760, 320, 50}},  {"bottom_center", {35, 760, 320, 50}},
        {"bottom_right", {70, 760, 320, 50}},
    };
    for (const auto& c : cases)
    {
        // Each position gets a unit of its own, so every case lays out a newly created ad view.
        std::string unit = std::string("banner-") + c.m_Position;
        m_Plugin->CreateAdView(unit, AdFormat::Banner(), c.m_Position);
        Turns();
        EXPECT_EQ(c.m_Frame, AdViewFrame(unit.c_str())) << c.m_Position;
    }
    // moving keeps the size and replaces the constraints
    m_Plugin->UpdateAdViewPosition("bottom_right", "banner-top_left", AdFormat::Banner());
    Turns();
    EXPECT_EQ((Frame{70, 760, 320, 50}), AdViewFrame("banner-top_left"));
}

TEST_F(AdsTest, ColouredBannersStretchOverABackground)
{
    Initialize();
    uint32_t invalid = Logged("Invalid ad view color \"GGG\"");
    // Colours are set before the ad views exist; the plugin keeps them for the unit and applies
    // them on creation.
    m_Plugin->SetAdViewBackgroundColor("top", AdFormat::Banner(), "#00ff00");
    m_Plugin->CreateAdView("top", AdFormat::Banner(), "top_center");
    m_Plugin->SetAdViewBackgroundColor("bottom", AdFormat::Banner(), "#00ff00");
    m_Plugin->CreateAdView("bottom", AdFormat::Banner(), "bottom_center");
    m_Plugin->SetAdViewBackgroundColor("mrec", AdFormat::MREC(), "#00ff00");
    m_Plugin->CreateAdView("mrec", AdFormat::MREC(), "bottom_center");
    // A text that is no colour is logged once.
    m_Plugin->SetAdViewBackgroundColor("mrec", AdFormat::MREC(), "GGG");
    EXPECT_EQ(invalid + 1, Logged("Invalid ad view color \"GGG\""));
    for (const char* unit : {"top", "bottom", "mrec"})
        m_Plugin->ShowAdView(unit, AdFormat::Banner());
    Turns();

    // A coloured banner at the top or bottom centre takes the full width of 390 and keeps its
    // height of 50. The background fills the strip beyond the safe area: 0 to 47 above the top
    // banner, 810 to 844 below the bottom one.
    EXPECT_EQ((Frame{0, 47, 390, 50}), AdViewFrame("top"));
    EXPECT_EQ((Frame{0, 0, 390, 47}), FrameOf(m_Plugin->SafeAreaBackgroundView("top")));
    EXPECT_FALSE(m_Plugin->SafeAreaBackgroundView("top")->IsHidden());
    EXPECT_EQ(1.0, m_Plugin->SafeAreaBackgroundView("top")->BackgroundColor().green);
    EXPECT_EQ((Frame{0, 760, 390, 50}), AdViewFrame("bottom"));
    EXPECT_EQ((Frame{0, 810, 390, 34}), FrameOf(m_Plugin->SafeAreaBackgroundView("bottom")));
    // An MREC is not stretched even with a colour: x is (390 - 300) / 2 = 45 and y is 844 - 34 -
    // 250 = 560. Its background stays hidden.
    EXPECT_EQ((Frame{45, 560, 300, 250}), AdViewFrame("mrec"));
    EXPECT_TRUE(m_Plugin->SafeAreaBackgroundView("mrec")->IsHidden());

    // the background lies right below its ad view
    const std::vector<UIView*>& order = m_View->Subviews();
    // Subviews run from back to front, so the index before the ad view is the view directly
    // beneath it. An index of 0 would make the read below run off the front, hence the assert.
    size_t ad = std::find(order.begin(), order.end(), m_Plugin->RetrieveAdView("top")) - order.begin();
    ASSERT_GT(ad, 0u);
    EXPECT_EQ(m_Plugin->SafeAreaBackgroundView("top"), order[ad - 1]);

    // hidden with its banner; a move to a corner drops the stretch
    m_Plugin->HideAdView("top", AdFormat::Banner());
    EXPECT_TRUE(m_Plugin->SafeAreaBackgroundView("top")->IsHidden());
    // Shown again first, so that the hidden background at the end comes from the move to a corner
    // and not from the hide above.
    m_Plugin->ShowAdView("top", AdFormat::Banner());
    m_Plugin->UpdateAdViewPosition("top_left", "top", AdFormat::Banner());
    Turns();
    EXPECT_EQ((Frame{0, 47, 320, 50}), AdViewFrame("top"));
    EXPECT_TRUE(m_Plugin->SafeAreaBackgroundView("top")->IsHidden());
}

TEST_F(AdsTest, ShowBeforeCreateAndHideInBetween)
{
    Initialize();
    uint32_t missing = Logged("BANNER does not exist for ad unit identifier early.");
    // The show is logged as a miss but remembered for the unit, and the later create makes a
    // visible view. The hide for the other unit takes that memory back.
    m_Plugin->ShowAdView("early", AdFormat::Banner());
    m_Plugin->ShowAdView("cancelled", AdFormat::Banner());
    m_Plugin->HideAdView("cancelled", AdFormat::Banner());
    EXPECT_EQ(missing + 1, Logged("BANNER does not exist for ad unit identifier early."));
    m_Plugin->CreateAdView("early", AdFormat::Banner(), "bottom_center");
    m_Plugin->CreateAdView("cancelled", AdFormat::Banner(), "top_center");
    // Read before any turn: visibility is settled within CreateAdView and does not wait for the
    // load.
    EXPECT_FALSE(m_Plugin->RetrieveAdView("early")->IsHidden());
    EXPECT_TRUE(m_Plugin->RetrieveAdView("cancelled")->IsHidden());
    // the load waits one turn, and the loaded view takes touches
    EXPECT_FALSE(m_Plugin->RetrieveAdView("early")->IsUserInteractionEnabled());
    Turns();
    EXPECT_NE(std::string::npos, Events().find("OnBannerAdLoadedEvent{adUnitIdentifier=early,"));
    EXPECT_TRUE(m_Plugin->RetrieveAdView("early")->IsUserInteractionEnabled());
    // a hidden banner stops refreshing once loaded; the shown one refreshes
    EXPECT_FALSE(m_Plugin->RetrieveAdView("cancelled")->AutoRefreshing());
    // Two ad views exist, but only the one that is auto-refreshing counts.
    EXPECT_EQ(1u, AdMediationSdk::StandinRefreshAdViews());
    EXPECT_EQ(1u, AdMediationSdk::StandinAdViewAction("early", "click"));
    Turns();
    std::string events = Events();
    // The first load event was already taken by the Events() call above, so this one comes from
    // the refresh.
    EXPECT_NE(std::string::npos, events.find("OnBannerAdLoadedEvent{adUnitIdentifier=early,"));
    EXPECT_NE(std::string::npos, events.find("OnBannerAdClickedEvent{adUnitIdentifier=early,"));
}

TEST_F(AdsTest, DestroyThenCreateDropsTheOldViewsCallbacksAndSettings)
{
    Initialize();
    // Placement, colour and auto-refresh are all set before there is an ad view and kept under the
    // unit's name. DestroyAdView has to clear all three, which the second view then shows.
    m_Plugin->SetAdViewPlacement("menu", "b", AdFormat::Banner());
    m_Plugin->SetAdViewBackgroundColor("b", AdFormat::Banner(), "FFF");
    m_Plugin->StopAutoRefresh("b", AdFormat::Banner());
    m_Plugin->CreateAdView("b", AdFormat::Banner(), "top_center");
    // Used only up to the destroy below; after that the pointer must not be touched.
    AdMediationSdk::AdView* old_view = m_Plugin->RetrieveAdView("b");
    EXPECT_EQ("menu", old_view->Placement());
    // destroyed before its load step ran; created again at once
    m_Plugin->DestroyAdView("b", AdFormat::Banner());
    m_Plugin->CreateAdView("b", AdFormat::Banner(), "top_center");
    AdMediationSdk::AdView* new_view = m_Plugin->RetrieveAdView("b");
    ASSERT_NE(nullptr, new_view);
    EXPECT_EQ("", new_view->Placement());
    EXPECT_TRUE(new_view->AutoRefreshing());
    // the two load steps: only the new view loads, its answer held back
    AdMediationSdk::StandinScenario scenario = AdMediationSdk::StandinGetScenario();
    scenario.m_HoldCallbacks = true;
    AdMediationSdk::StandinSetScenario(scenario);
    NSRunLoopRunMainTurn();
    std::vector<std::string> calls = AdMediationSdk::StandinObserve().m_Calls;
    EXPECT_EQ(1, (int)std::count(calls.begin(), calls.end(), std::string("adview.load b")));

    // replaced while its answer is on the way: the answer is dropped
    m_Plugin->DestroyAdView("b", AdFormat::Banner());
    m_Plugin->CreateAdView("b", AdFormat::Banner(), "bottom_center");
    scenario.m_HoldCallbacks = false;
    AdMediationSdk::StandinSetScenario(scenario);
    // Only the second view's answer is being held, since the third view's load step has had no
    // turn yet. It is released after its view was replaced, which is the case under test.
    EXPECT_EQ(1u, AdMediationSdk::StandinReleaseCallbacks());
    Turns();
    std::string events = Events();
    // the newest view's load and revenue only
    EXPECT_EQ(2, (int)std::count(events.begin(), events.end(), '{')) << events;
    EXPECT_EQ(1u, Count(events, "OnBannerAdLoadedEvent{"));
    Frame frame = AdViewFrame("b");
    // At x = 35 and 320 wide the banner is centred, where a coloured one would be at 0 and 390
    // wide.
    EXPECT_EQ((Frame{35, 760, 320, 50}), frame); // no colour any more: not stretched
}

TEST_F(AdsTest, ForceBannerOnATablet)
{
    // Set before the plugin is initialised and its format asked for, since the idiom decides
    // between banner and leaderboard.
    UIKit::SetDeviceUserInterfaceIdiom(UIKit::IDIOM_PAD);
    Initialize();
    const AdFormat* device = m_Plugin->DeviceSpecificAdViewFormat();
    EXPECT_EQ(AdFormat::Leader(), device);
    // Given before creation, the parameter changes the format the SDK view is made with, although
    // the caller still passes the leaderboard format.
    m_Plugin->SetAdViewExtraParameter("forced", device, "force_banner", "true");
    m_Plugin->CreateAdView("forced", device, "top_left");
    m_Plugin->CreateAdView("leader", device, "top_left");
    Turns();
    EXPECT_EQ(AdFormat::Banner(), m_Plugin->RetrieveAdView("forced")->Format());
    EXPECT_EQ((Frame{0, 47, 320, 50}), AdViewFrame("forced"));
    // 728 is wider than the view's 390: the ad view keeps its size and runs past the edge instead
    // of shrinking.
    EXPECT_EQ((Frame{0, 47, 728, 90}), AdViewFrame("leader"));
    // leaderboards report under the banner names
    std::string events = Events();
    EXPECT_NE(std::string::npos, events.find("OnBannerAdLoadedEvent{adUnitIdentifier=leader,")) << events;
    EXPECT_NE(std::string::npos, events.find("OnBannerAdRevenuePaidEvent{adUnitIdentifier=leader,")) << events;
    EXPECT_NE(std::string::npos, events.find("format=LEADER")) << events;
    // after creation the SDK view keeps its format; the layout changes
    m_Plugin->SetAdViewExtraParameter("leader", device, "FORCE_BANNER", "yes");
    Turns();
    EXPECT_EQ(AdFormat::Leader(), m_Plugin->RetrieveAdView("leader")->Format());
    EXPECT_EQ((Frame{0, 47, 320, 50}), AdViewFrame("leader"));
    EXPECT_EQ("yes", AdMediationSdk::StandinObserve().m_ExtraParameters["leader:FORCE_BANNER"]);
}

TEST_F(AdsTest, CustomEventsOnceInitialised)
{
    // Given before initialisation and not kept for later, as the single tracked event below shows.
    m_Plugin->TrackEvent("early", {});
    Initialize();
    uint32_t empty = Logged("Ignoring custom event with an empty event name");
    // The empty name is refused by the plugin with a log line, so it too is absent from the
    // tracked events.
    m_Plugin->TrackEvent("", {{"a", "1"}});
    m_Plugin->TrackEvent("level_up", {{"level", "3"}, {"hero", "wizard"}});
    EXPECT_EQ(empty + 1, Logged("Ignoring custom event with an empty event name"));
    std::vector<std::pair<std::string, std::string>> tracked = AdMediationSdk::StandinObserve().m_TrackedEvents;
    ASSERT_EQ(1u, tracked.size());
    EXPECT_EQ("level_up", tracked[0].first);
    // Key order, not the order given: hero comes before level.
    EXPECT_EQ("hero=wizard,level=3", tracked[0].second);
}

TEST_F(AdsTest, ConsentFlowCompletesWithOrWithoutError)
{
    Initialize();
    AdMediationSdk::StandinScenario scenario = AdMediationSdk::StandinGetScenario();
    scenario.m_HasSupportedCMP = true;
    AdMediationSdk::StandinSetScenario(scenario);
    EXPECT_TRUE(m_Plugin->HasSupportedCMP());
    m_Plugin->ShowCMPForExistingUser();
    Turns();
    // Success has an empty payload, so a script tells it from a failure by the missing code.
    EXPECT_EQ("OnCmpCompletedEvent{}", Events());

    scenario.m_CMPFails = true;
    scenario.m_CMPError = AdMediationSdk::CMPError{3, "Form unavailable", 17, ""};
    AdMediationSdk::StandinSetScenario(scenario);
    m_Plugin->ShowCMPForExistingUser();
    Turns();
    // The empty cmpMessage is still sent as a key, so a script finds the same four keys on each
    // failure with an error like this one.
    EXPECT_EQ("OnCmpCompletedEvent{cmpCode=17,cmpMessage=,code=3,message=Form unavailable}", Events());
    // started just before destroy: no event
    m_Plugin->ShowCMPForExistingUser();
    // TearDown calls Destroy once more, so it has to work on a plugin that was already destroyed.
    m_Plugin->Destroy();
    Turns();
    EXPECT_EQ("", Events());
}
