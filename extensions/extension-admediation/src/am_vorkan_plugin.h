#ifndef DM_ADMEDIATION_AM_VORKAN_PLUGIN_H
#define DM_ADMEDIATION_AM_VORKAN_PLUGIN_H

// The platform half of the AdMediation extension: drives the ad-mediation
// SDK and reports its results as events. Every operation may be called on
// any thread and runs on the main thread: queries, initialisation and
// destroy wait for it, setters and commands are posted to it.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admediationsdk/admediation_sdk.h"
#include "dlib/json_writer.h"
#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"

class AMVorkanPlugin;

// The delegate of one ad view: passes the SDK's callbacks on to the plugin
// on the main thread while it is the ad view's current proxy. Its plugin and
// ad-view references are weak: cleared by Invalidate, never retained (the
// plugin invalidates every proxy when it destroys the ad view or itself).
class AMAdViewDelegateProxy : public NSObject, public AdMediationSdk::AdDelegate, public AdMediationSdk::AdRevenueDelegate
{
public:
    AMAdViewDelegateProxy(AMVorkanPlugin* plugin, AdMediationSdk::AdView* ad_view, const std::string& ad_unit_identifier,
                          uint64_t generation);
    void Invalidate();
    AdMediationSdk::AdView* AdView() const { return m_AdView; }
    const std::string& AdUnitIdentifier() const { return m_AdUnitIdentifier; }
    uint64_t Generation() const { return m_Generation; }

    void DidLoadAd(const AdMediationSdk::Ad& ad) override;
    void DidFailToLoadAd(const std::string& ad_unit_identifier, const AdMediationSdk::AdError& error) override;
    void DidDisplayAd(const AdMediationSdk::Ad& ad) override;
    void DidFailToDisplayAd(const AdMediationSdk::Ad& ad, const AdMediationSdk::AdError& error) override;
    void DidHideAd(const AdMediationSdk::Ad& ad) override;
    void DidClickAd(const AdMediationSdk::Ad& ad) override;
    void DidExpandAd(const AdMediationSdk::Ad& ad) override;
    void DidCollapseAd(const AdMediationSdk::Ad& ad) override;
    void DidPayRevenueForAd(const AdMediationSdk::Ad& ad) override;

private:
    // Runs the action on the main thread when the plugin still has this proxy.
    void WithCurrentPlugin(const std::function<void(AMVorkanPlugin*)>& action);

    AMVorkanPlugin*         m_Plugin;
    AdMediationSdk::AdView* m_AdView;
    std::string             m_AdUnitIdentifier;
    uint64_t                m_Generation;
};

class AMVorkanPlugin : public NSObject, public AdMediationSdk::AdDelegate, public AdMediationSdk::AdRevenueDelegate
{
public:
    enum State : int32_t
    {
        STATE_CREATED      = 0,
        STATE_INITIALIZING = 1,
        STATE_INITIALIZED  = 2,
        STATE_DESTROYED    = 3,
    };

    explicit AMVorkanPlugin(UIView* view);

    bool IsInitialized();
    void Initialize(const std::string& plugin_version, const std::string& sdk_key);
    void Destroy();
    State GetState() const { return m_State; }

    void SetHasUserConsent(bool consent);
    bool HasUserConsent();
    void SetDoNotSell(bool do_not_sell);
    bool IsDoNotSell();
    void SetTermsAndPrivacyPolicyFlowEnabled(bool enabled);
    void SetPrivacyPolicyURL(const std::string& url);
    void SetTermsOfServiceURL(const std::string& url);
    void SetConsentFlowDebugUserGeography(const std::string& geography);
    void ShowCMPForExistingUser();
    bool HasSupportedCMP();
    bool IsTablet();
    void ShowMediationDebugger();
    void SetUserId(const std::string& user_id);
    void SetMuted(bool muted);
    bool IsMuted();
    void SetVerboseLoggingEnabled(bool enabled);
    bool IsVerboseLoggingEnabled();
    void SetCreativeDebuggerEnabled(bool enabled);
    void SetTestDeviceAdvertisingIds(const std::vector<std::string>& ids);
    void TrackEvent(const std::string& name, const std::map<std::string, std::string>& parameters);

    // Fullscreen ads.
    void LoadInterstitial(const std::string& ad_unit_identifier);
    bool IsInterstitialReady(const std::string& ad_unit_identifier);
    void ShowInterstitial(const std::string& ad_unit_identifier, const std::string& placement);
    void SetInterstitialExtraParameter(const std::string& ad_unit_identifier, const std::string& key, const std::string& value);
    void LoadRewardedAd(const std::string& ad_unit_identifier);
    bool IsRewardedAdReady(const std::string& ad_unit_identifier);
    void ShowRewardedAd(const std::string& ad_unit_identifier, const std::string& placement);
    void SetRewardedAdExtraParameter(const std::string& ad_unit_identifier, const std::string& key, const std::string& value);

    // Ad views: banners take the device's format (leaderboard on tablets),
    // MRECs theirs; each calls the generic operation below.
    const AdMediationSdk::AdFormat* DeviceSpecificAdViewFormat();
    void CreateAdView(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format, const std::string& position);
    void SetAdViewBackgroundColor(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format,
                                  const std::string& hex_color_code);
    void SetAdViewPlacement(const std::string& placement, const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void SetAdViewExtraParameter(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format,
                                 const std::string& key, const std::string& value);
    void UpdateAdViewPosition(const std::string& position, const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void StartAutoRefresh(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void StopAutoRefresh(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void ShowAdView(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void HideAdView(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void DestroyAdView(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);

    // The ad view of the unit, or null (main thread; for the tests too).
    AdMediationSdk::AdView* RetrieveAdView(const std::string& ad_unit_identifier) const;
    UIView* SafeAreaBackgroundView(const std::string& ad_unit_identifier) const;
    static CGSize AdViewSizeForAdFormat(const AdMediationSdk::AdFormat* format);
    bool IsCurrentAdViewDelegateProxy(const AMAdViewDelegateProxy* proxy) const;

    // SDK callbacks, from any thread.
    void DidLoadAd(const AdMediationSdk::Ad& ad) override;
    void DidFailToLoadAd(const std::string& ad_unit_identifier, const AdMediationSdk::AdError& error) override;
    void DidDisplayAd(const AdMediationSdk::Ad& ad) override;
    void DidFailToDisplayAd(const AdMediationSdk::Ad& ad, const AdMediationSdk::AdError& error) override;
    void DidHideAd(const AdMediationSdk::Ad& ad) override;
    void DidClickAd(const AdMediationSdk::Ad& ad) override;
    void DidExpandAd(const AdMediationSdk::Ad& ad) override;
    void DidCollapseAd(const AdMediationSdk::Ad& ad) override;
    void DidRewardUserForAd(const AdMediationSdk::Ad& ad, const AdMediationSdk::Reward* reward) override;
    void DidPayRevenueForAd(const AdMediationSdk::Ad& ad) override;

    // The payload parts of ad events.
    static void AdInfoForAd(const AdMediationSdk::Ad& ad, dmJson::Object* info);
    static void LoadErrorInfoForError(const AdMediationSdk::AdError& error, dmJson::Object* info);
    static void DisplayErrorInfoForError(const AdMediationSdk::AdError& error, dmJson::Object* info);
    // Seconds to whole milliseconds, truncated; negative values unscaled.
    static int64_t RequestLatencyMillis(double seconds);

    // The payload of "OnSdkInitializedEvent"; empty without a configuration.
    dmJson::Object InitializationMessage() const;

    // 1 for "GDPR", 2 for "OTHER" (any case), else 0.
    static int32_t ToConsentFlowUserGeography(const std::string& text);

    // Queues the event for the script callback (nothing once destroyed).
    void SendVorkanEvent(const char* name, const dmJson::Object& parameters);
    // One line to the system log: "[AdMediationSdk] [AMVorkanPlugin] <message>".
    static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void LogInvalidAdFormat(const AdMediationSdk::AdFormat* format);

private:
    ~AMVorkanPlugin() override;
    void RunSync(const std::function<void()>& body);
    void RunAsync(const std::function<void()>& body);
    bool Query(const std::function<bool()>& body);
    void Settings(const std::function<void(AdMediationSdk::Settings&)>& change);
    void OnInitialized(const AdMediationSdk::Configuration& configuration);
    // Callbacks hop to the main thread (retaining the plugin) and stop once
    // destroyed.
    void OnMain(const std::function<void()>& body);

    AdMediationSdk::InterstitialAd* RetrieveInterstitial(const std::string& ad_unit_identifier);
    AdMediationSdk::RewardedAd* RetrieveRewardedAd(const std::string& ad_unit_identifier);
    void DestroyFullscreenAds();

    // Ad views, main thread.
    typedef std::vector<NSLayoutConstraint*> ConstraintList;
    const AdMediationSdk::AdFormat* EffectiveAdFormat(const std::string& ad_unit_identifier,
                                                      const AdMediationSdk::AdFormat* requested) const;
    AdMediationSdk::AdView* RetrieveAdView(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format,
                                           const std::string* position);
    bool IsAutoRefreshEnabled(const std::string& ad_unit_identifier) const;
    void ApplyCachedExtraParameters(AdMediationSdk::AdView* ad_view, const std::string& ad_unit_identifier);
    void LoadCreatedAdView(const std::string& ad_unit_identifier, AdMediationSdk::AdView* ad_view, uint64_t generation);
    void TearDownAdView(const std::string& ad_unit_identifier);
    void DestroyAdViews();
    void PositionAdView(const std::string& ad_unit_identifier, const AdMediationSdk::AdFormat* format);
    void UpdateSafeAreaBackgroundVisibility();
    void AdViewDidLoad(const AdMediationSdk::Ad& ad);

    State                             m_State;
    AdMediationSdk::Sdk*              m_Sdk;
    UIView*                           m_VorkanMainView;
    bool                              m_HasConfiguration;
    AdMediationSdk::Configuration     m_SdkConfiguration;
    std::vector<std::string>          m_TestDeviceIdentifiersToSet;

    std::map<std::string, AdMediationSdk::InterstitialAd*>    m_Interstitials;       // retained
    std::map<std::string, AdMediationSdk::RewardedAd*>        m_RewardedAds;         // retained
    std::map<std::string, AdMediationSdk::AdView*>            m_AdViews;             // retained
    std::map<std::string, const AdMediationSdk::AdFormat*>    m_AdViewAdFormats;
    std::map<std::string, std::string>                        m_AdViewPositions;
    std::map<std::string, std::string>                        m_AdViewPlacements;
    std::map<std::string, std::map<std::string, std::string>> m_AdViewExtraParameters;
    std::map<std::string, bool>                               m_AdViewAutoRefreshEnabled;
    std::map<std::string, uint64_t>                           m_AdViewGenerations;
    std::map<std::string, AMAdViewDelegateProxy*>             m_AdViewDelegateProxies; // retained
    std::map<std::string, ConstraintList>                     m_AdViewConstraints;     // retained
    std::vector<std::string>                                  m_AdUnitIdentifiersToShowAfterCreate;
    std::map<std::string, UIView*>                            m_SafeAreaBackgroundViews; // retained
    std::map<std::string, UIColor>                            m_PublisherBannerBackgroundColors;
    std::map<std::string, ConstraintList>                     m_SafeAreaBackgroundConstraints; // retained
    uint64_t                                                  m_NextAdViewGeneration;
};

#endif
