// The plugin's fullscreen ads and the SDK's ad callbacks turned into events.

#include "am_vorkan_plugin.h"

#include <execinfo.h>
#include <math.h>
#include <stdlib.h>

using AdMediationSdk::Ad;
using AdMediationSdk::AdError;
using AdMediationSdk::AdFormat;
using AdMediationSdk::Reward;

namespace
{
    // The current call stack as the platform prints a list of symbols.
    std::string CallStackSymbols()
    {
        // At most 32 frames are kept; anything deeper in the stack is left out of the text.
        void* frames[32];
        int count = backtrace(frames, 32);
        char** symbols = backtrace_symbols(frames, count);
        std::string text = "(";
        // backtrace_symbols may return null when it has no memory, and then the loop is skipped
        // and the text is just the two brackets. With two frames the first is preceded by a line
        // break only, the second by a comma and a line break.
        for (int i = 0; symbols && i < count; ++i)
            text += std::string(i ? ",\n    \"" : "\n    \"") + symbols[i] + "\"";
        // The strings lie in the same block as the array, so this one call frees them all; freeing
        // null does nothing.
        free(symbols);
        return text + "\n)";
    }

    // Event names by format kind.
    struct EventNames
    {
        // A null member means that this kind of format has no such event. The callers choose
        // whether that ends silently or with a log line.
        const char* m_Banner;
        const char* m_MRec;
        const char* m_Interstitial;
        const char* m_Rewarded;
    };

    const EventNames LOADED = {"OnBannerAdLoadedEvent", "OnMRecAdLoadedEvent", "OnInterstitialAdLoadedEvent", "OnRewardedAdLoadedEvent"};
    const EventNames LOAD_FAILED = {"OnBannerAdLoadFailedEvent", "OnMRecAdLoadFailedEvent", "OnInterstitialAdLoadFailedEvent",
                                    "OnRewardedAdLoadFailedEvent"};
    const EventNames CLICKED = {"OnBannerAdClickedEvent", "OnMRecAdClickedEvent", "OnInterstitialAdClickedEvent", "OnRewardedAdClickedEvent"};
    // The two zeros stand for banner and MREC: showing, hiding or failing to show an ad view sends
    // no event of its own.
    const EventNames DISPLAYED = {0, 0, "OnInterstitialAdDisplayedEvent", "OnRewardedAdDisplayedEvent"};
    const EventNames DISPLAY_FAILED = {0, 0, "OnInterstitialAdDisplayFailedEvent", "OnRewardedAdDisplayFailedEvent"};
    const EventNames HIDDEN = {0, 0, "OnInterstitialAdHiddenEvent", "OnRewardedAdHiddenEvent"};
    // The reverse of the tables above: only ad views expand and collapse, so both fullscreen slots
    // are null.
    const EventNames EXPANDED = {"OnBannerAdExpandedEvent", "OnMRecAdExpandedEvent", 0, 0};
    const EventNames COLLAPSED = {"OnBannerAdCollapsedEvent", "OnMRecAdCollapsedEvent", 0, 0};
    const EventNames REVENUE_PAID = {"OnBannerAdRevenuePaidEvent", "OnMRecAdRevenuePaidEvent", "OnInterstitialAdRevenuePaidEvent",
                                     "OnRewardedAdRevenuePaidEvent"};

    // The name for the format, null when the table has none or the format
    // is no known one (known set when it is).
    const char* EventName(const EventNames& names, const AdFormat* format, bool* known)
    {
        *known = true;
        // Formats are told apart by address, as each accessor gives a shared object. The
        // leaderboard shares the banner's names, so scripts see OnBannerAdClickedEvent for a click
        // on either.
        if (format == AdFormat::Banner() || format == AdFormat::Leader())
            return names.m_Banner;
        if (format == AdFormat::MREC())
            return names.m_MRec;
        if (format == AdFormat::Interstitial())
            return names.m_Interstitial;
        if (format == AdFormat::Rewarded())
            return names.m_Rewarded;
        *known = false;
        return 0;
    }
}

void AMVorkanPlugin::LogInvalidAdFormat(const AdFormat* format)
{
    // A null format is logged as "(null)" instead of being dereferenced, which matters because the
    // callers pass on ad.m_Format without a check of their own.
    Log("invalid ad format: %s, from %s", format ? format->Label() : "(null)", CallStackSymbols().c_str());
}

int64_t AMVorkanPlugin::RequestLatencyMillis(double seconds)
{
    // 0.25 seconds become 250 and 1.2345 seconds become 1234, the fraction being cut off. A
    // negative value keeps its size, so -1 stays -1 rather than turning into -1000.
    double millis = seconds < 0 ? seconds : seconds * 1000.0;
    // out-of-range latencies (and NaN) would be undefined to convert
    if (isnan(millis))
        return -1;
    // INT64_MAX, about 9.223e18, has no exact double, so the limit lies a little below it. A
    // latency of 1e16 seconds would be 1e19 milliseconds and is held at INT64_MAX, as is infinity.
    if (millis >= 9.2e18)
        return INT64_MAX;
    if (millis <= -9.2e18)
        return INT64_MIN;
    return (int64_t)millis;
}

void AMVorkanPlugin::AdInfoForAd(const Ad& ad, dmJson::Object* info)
{
    // The fields shared by the ad events; callers may add their own to the same object afterwards.
    // The latency goes through RequestLatencyMillis, and a null format is written as an empty text
    // so that the key is still there.
    info->Text("adUnitIdentifier", ad.m_AdUnitIdentifier)
        .Text("creativeIdentifier", ad.m_CreativeIdentifier)
        .Text("networkName", ad.m_NetworkName)
        .Text("networkPlacement", ad.m_NetworkPlacement)
        .Text("placement", ad.m_Placement)
        .Number("revenue", ad.m_Revenue)
        .Text("revenuePrecision", ad.m_RevenuePrecision)
        .Integer("requestLatencyMillis", RequestLatencyMillis(ad.m_RequestLatency))
        .Text("dspName", ad.m_DspName)
        .Text("dspIdentifier", ad.m_DspIdentifier)
        .Text("format", ad.m_Format ? ad.m_Format->Label() : "");
}

void AMVorkanPlugin::LoadErrorInfoForError(const AdError& error, dmJson::Object* info)
{
    // Holds no ad unit, because the error does not carry one; DidFailToLoadAd adds it to the same
    // object.
    info->Integer("code", error.m_Code)
        .Text("message", error.m_Message)
        .Integer("requestLatencyMillis", RequestLatencyMillis(error.m_RequestLatency));
}

void AMVorkanPlugin::DisplayErrorInfoForError(const AdError& error, dmJson::Object* info)
{
    // These four keys differ from those of AdInfoForAd, so both can fill one object. A key added
    // here must keep clear of that set, which already holds requestLatencyMillis.
    info->Integer("code", error.m_Code)
        .Text("message", error.m_Message)
        .Integer("mediatedNetworkErrorCode", error.m_MediatedNetworkErrorCode)
        .Text("mediatedNetworkErrorMessage", error.m_MediatedNetworkErrorMessage);
}

void AMVorkanPlugin::OnMain(const std::function<void()>& body)
{
    // SDK callbacks may arrive on any thread, so the body has to capture its arguments by value:
    // it can run after the callback has returned.
    RunAsync([this, body]() {
        // Checked on the main thread just before the body, since Destroy may have run after the
        // callback was posted. The bodies can therefore rely on the ad maps not having been torn
        // down.
        if (m_State != STATE_DESTROYED)
            body();
    });
}

// -- Callbacks --

void AMVorkanPlugin::DidLoadAd(const Ad& ad)
{
    OnMain([this, ad]() {
        // Ad views leave here for AdViewDidLoad, which takes over the whole handling of the load.
        // The lookup below serves the remaining formats, and a null format also falls through to
        // it and is logged.
        if (ad.m_Format && ad.m_Format->IsAdViewAd())
        {
            AdViewDidLoad(ad);
            return;
        }
        bool known;
        const char* name = EventName(LOADED, ad.m_Format, &known);
        if (!name)
        {
            LogInvalidAdFormat(ad.m_Format);
            return;
        }
        dmJson::Object info;
        AdInfoForAd(ad, &info);
        SendVorkanEvent(name, info);
    });
}

void AMVorkanPlugin::DidFailToLoadAd(const std::string& ad_unit_identifier, const AdError& error)
{
    // This callback brings no Ad and so no format. The kind is worked out from the map that holds
    // the unit: ad views first, then interstitials, then rewarded ads, with the first match
    // deciding.
    OnMain([this, ad_unit_identifier, error]() {
        if (ad_unit_identifier.empty())
        {
            Log("adUnitIdentifier cannot be nil from %s", CallStackSymbols().c_str());
            return;
        }
        const char* name;
        if (m_AdViews.count(ad_unit_identifier))
        {
            // The recorded format only separates MRECs from the rest; a unit with no record, or
            // with a banner or leaderboard format, is reported under the banner name.
            auto format = m_AdViewAdFormats.find(ad_unit_identifier);
            bool mrec = format != m_AdViewAdFormats.end() && format->second == AdFormat::MREC();
            name = mrec ? LOAD_FAILED.m_MRec : LOAD_FAILED.m_Banner;
        }
        else if (m_Interstitials.count(ad_unit_identifier))
            name = LOAD_FAILED.m_Interstitial;
        else if (m_RewardedAds.count(ad_unit_identifier))
            name = LOAD_FAILED.m_Rewarded;
        else
        {
            // Reached when none of the three maps knows the unit. No event is sent, as there is no
            // kind to name it by.
            Log("invalid adUnitId from %s", CallStackSymbols().c_str());
            return;
        }
        dmJson::Object info;
        LoadErrorInfoForError(error, &info);
        // Added here so that scripts can tell which unit failed, as LoadErrorInfoForError does not
        // write it.
        info.Text("adUnitIdentifier", ad_unit_identifier);
        SendVorkanEvent(name, info);
    });
}

// Displayed, hidden and display failed: fullscreen formats only, others end
// silently.
#define AM_FULLSCREEN_EVENT(method, names)                                                                                                 \
    void AMVorkanPlugin::method(const Ad& ad)                                                                                              \
    {                                                                                                                                      \
        OnMain(                                                                                                                            \
            [this, ad]()                                                                                                                   \
            {                                                                                                                              \
                bool known;                                                                                                                \
                if (const char* name = EventName(names, ad.m_Format, &known))                                                              \
                {                                                                                                                          \
                    dmJson::Object info;                                                                                                   \
                    AdInfoForAd(ad, &info);                                                                                                \
                    SendVorkanEvent(name, info);                                                                                           \
                }                                                                                                                          \
            });                                                                                                                            \
    }

// For an interstitial the first expansion finds OnInterstitialAdDisplayedEvent in DISPLAYED and
// sends it with the ad's fields; for a banner it finds null and the body ends there. DidHideAd
// takes the same path through HIDDEN.
AM_FULLSCREEN_EVENT(DidDisplayAd, DISPLAYED)
AM_FULLSCREEN_EVENT(DidHideAd, HIDDEN)

void AMVorkanPlugin::DidFailToDisplayAd(const Ad& ad, const AdError& error)
{
    OnMain([this, ad, error]() {
        bool known;
        // A format without a name is passed over without a log line, as in the two methods above.
        if (const char* name = EventName(DISPLAY_FAILED, ad.m_Format, &known))
        {
            dmJson::Object info;
            AdInfoForAd(ad, &info);
            // Added to the ad's own fields, so one flat object tells both which ad failed and why.
            DisplayErrorInfoForError(error, &info);
            SendVorkanEvent(name, info);
        }
    });
}

// Clicked, expanded, collapsed and revenue: a format without a name is logged.
#define AM_LOGGED_EVENT(method, names)                                                                                                     \
    void AMVorkanPlugin::method(const Ad& ad)                                                                                              \
    {                                                                                                                                      \
        OnMain(                                                                                                                            \
            [this, ad]()                                                                                                                   \
            {                                                                                                                              \
                bool known;                                                                                                                \
                const char* name = EventName(names, ad.m_Format, &known);                                                                  \
                if (!name)                                                                                                                 \
                {                                                                                                                          \
                    LogInvalidAdFormat(ad.m_Format);                                                                                       \
                    return;                                                                                                                \
                }                                                                                                                          \
                dmJson::Object info;                                                                                                       \
                AdInfoForAd(ad, &info);                                                                                                    \
                SendVorkanEvent(name, info);                                                                                               \
            });                                                                                                                            \
    }

// A leaderboard click finds the banner name and is sent; an interstitial reported as expanded
// finds null in EXPANDED and is logged with the call stack. DidPayRevenueForAd comes in through
// the separate revenue delegate but is handled in the same way.
AM_LOGGED_EVENT(DidClickAd, CLICKED)
AM_LOGGED_EVENT(DidExpandAd, EXPANDED)
AM_LOGGED_EVENT(DidCollapseAd, COLLAPSED)
AM_LOGGED_EVENT(DidPayRevenueForAd, REVENUE_PAID)

void AMVorkanPlugin::DidRewardUserForAd(const Ad& ad, const Reward* reward)
{
    // The reward is a pointer that may be null, so whether it was there and what it held are both
    // saved before the hop to the main thread. The posted body uses only these copies.
    bool has_reward = reward != 0;
    Reward granted = has_reward ? *reward : Reward{"", 0};
    OnMain([this, ad, has_reward, granted]() {
        // Compared directly instead of through a name table, because a single format can grant a
        // reward; every other one, null included, is logged.
        if (ad.m_Format != AdFormat::Rewarded())
        {
            LogInvalidAdFormat(ad.m_Format);
            return;
        }
        dmJson::Object info;
        AdInfoForAd(ad, &info);
        // Both keys are written even without a reward, as an empty label and the amount 0, so
        // scripts can read them without testing for their presence.
        info.Text("label", has_reward ? granted.m_Label : "").Integer("amount", has_reward ? granted.m_Amount : 0);
        SendVorkanEvent("OnRewardedAdReceivedRewardEvent", info);
    });
}

// -- Fullscreen ads --

AdMediationSdk::InterstitialAd* AMVorkanPlugin::RetrieveInterstitial(const std::string& ad_unit_identifier)
{
    // Indexing the map adds a null entry for a new unit, and the reference to that slot lets the
    // assignment below store the new ad without a second lookup. Later calls for the unit return
    // the same object.
    AdMediationSdk::InterstitialAd*& ad = m_Interstitials[ad_unit_identifier];
    if (!ad)
    {
        ad = new AdMediationSdk::InterstitialAd(ad_unit_identifier);
        // Both delegates are set before the ad is handed out, so they are in place by the time the
        // caller starts a load or shows it.
        ad->SetDelegate(this);
        ad->SetRevenueDelegate(this);
    }
    return ad;
}

AdMediationSdk::RewardedAd* AMVorkanPlugin::RetrieveRewardedAd(const std::string& ad_unit_identifier)
{
    AdMediationSdk::RewardedAd*& ad = m_RewardedAds[ad_unit_identifier];
    if (!ad)
    {
        ad = AdMediationSdk::RewardedAd::SharedWithAdUnitIdentifier(ad_unit_identifier);
        // The instance is shared and obtained rather than created here, so the plugin takes its
        // own reference. ReleaseFullscreenAds gives it back in the same way as the creation
        // reference of an interstitial.
        ad->Retain();
        ad->SetDelegate(this);
        ad->SetRevenueDelegate(this);
    }
    return ad;
}

// A template because the two maps hold different ad types that offer the same delegate and Release
// calls.
template <typename Ads>
static void ReleaseFullscreenAds(Ads& ads, AMVorkanPlugin* plugin)
{
    for (auto& entry : ads)
    {
        // A shared rewarded ad may have been given another delegate since, so only a link that
        // still points to this plugin is cut. This has to happen before the Release: an ad that
        // others keep alive would otherwise go on calling the plugin.
        if (entry.second->Delegate() == plugin)
            entry.second->SetDelegate(0);
        if (entry.second->RevenueDelegate() == plugin)
            entry.second->SetRevenueDelegate(0);
        entry.second->Release();
    }
    // The entries no longer own their ads, so they are removed and no later lookup can return a
    // released pointer.
    ads.clear();
}

void AMVorkanPlugin::DestroyFullscreenAds()
{
    // Destroy calls this after it has set the destroyed state, so the operations below, which need
    // the initialized state, cannot fill the maps again.
    ReleaseFullscreenAds(m_Interstitials, this);
    ReleaseFullscreenAds(m_RewardedAds, this);
}

// Commands and queries of one kind: only once initialised.
#define AM_FULLSCREEN_OPERATIONS(Kind, Retrieve)                                                                   \
    void AMVorkanPlugin::Load##Kind(const std::string& unit)                                                        \
    {                                                                                                               \
        RunAsync([this, unit]() {                                                                                   \
            if (m_State == STATE_INITIALIZED)                                                                       \
                Retrieve(unit)->LoadAd();                                                                           \
        });                                                                                                         \
    }                                                                                                               \
    bool AMVorkanPlugin::Is##Kind##Ready(const std::string& unit)                                                   \
    {                                                                                                               \
        return Query([this, unit]() { return m_State == STATE_INITIALIZED && Retrieve(unit)->IsReady(); });         \
    }                                                                                                               \
    void AMVorkanPlugin::Show##Kind(const std::string& unit, const std::string& placement)                          \
    {                                                                                                               \
        RunAsync([this, unit, placement]() {                                                                        \
            if (m_State == STATE_INITIALIZED)                                                                       \
                Retrieve(unit)->ShowAdForPlacement(placement);                                                      \
        });                                                                                                         \
    }                                                                                                               \
    void AMVorkanPlugin::Set##Kind##ExtraParameter(const std::string& unit, const std::string& key, const std::string& value) \
    {                                                                                                               \
        RunAsync([this, unit, key, value]() {                                                                       \
            if (m_State == STATE_INITIALIZED)                                                                       \
                Retrieve(unit)->SetExtraParameter(key, value);                                                      \
        });                                                                                                         \
    }

// Each use defines the load, ready, show and extra-parameter methods of one kind. A command that
// runs before the SDK is initialized is dropped, not kept for later, so callers should wait for
// OnSdkInitializedEvent. Once initialized, any of the four creates the unit's ad if there is none:
// even asking whether an unknown unit is ready adds it to the map.
AM_FULLSCREEN_OPERATIONS(Interstitial, RetrieveInterstitial)
AM_FULLSCREEN_OPERATIONS(RewardedAd, RetrieveRewardedAd)
