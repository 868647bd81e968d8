#ifndef ADMEDIATIONSDK_ADMEDIATION_SDK_H
#define ADMEDIATIONSDK_ADMEDIATION_SDK_H

// The ad-mediation SDK as the AdMediation extension drives it: privacy and
// settings, initialisation, the consent flow, events, the mediation
// debugger, fullscreen ads and ad views with their delegates. This is the
// stand-in: ads load and show as its scenario scripts them per ad unit,
// every completion and delegate call comes on the thread it chooses, and
// every call is recorded.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"

namespace AdMediationSdk
{
    // Formats are compared by identity.
    class AdFormat
    {
    public:
        static const AdFormat* Banner();       // 320 x 50 points
        static const AdFormat* Leader();       // 728 x 90
        static const AdFormat* MREC();         // 300 x 250
        static const AdFormat* Interstitial();
        static const AdFormat* Rewarded();
        const char* Label() const { return m_Label; }
        bool IsAdViewAd() const { return m_Size.width > 0; }
        CGSize Size() const { return m_Size; }

    private:
        AdFormat(const char* label, CGSize size) : m_Label(label), m_Size(size) {}
        const char* m_Label;
        CGSize      m_Size;
    };

    struct Ad
    {
        std::string     m_AdUnitIdentifier;
        const AdFormat* m_Format;
        std::string     m_CreativeIdentifier;   // empty: none
        std::string     m_NetworkName;
        std::string     m_NetworkPlacement;
        std::string     m_Placement;
        double          m_Revenue;
        std::string     m_RevenuePrecision;
        double          m_RequestLatency;       // seconds; negative: unknown
        std::string     m_DspName;
        std::string     m_DspIdentifier;
    };

    struct AdError
    {
        int32_t     m_Code;
        std::string m_Message;
        double      m_RequestLatency;           // seconds
        int32_t     m_MediatedNetworkErrorCode;
        std::string m_MediatedNetworkErrorMessage;
    };

    struct Reward
    {
        std::string m_Label;
        int32_t     m_Amount;
    };

    class AdDelegate
    {
    public:
        virtual ~AdDelegate() {}
        virtual void DidLoadAd(const Ad& ad) = 0;
        virtual void DidFailToLoadAd(const std::string& ad_unit_identifier, const AdError& error) = 0;
        virtual void DidDisplayAd(const Ad& ad) = 0;
        virtual void DidFailToDisplayAd(const Ad& ad, const AdError& error) = 0;
        virtual void DidHideAd(const Ad& ad) = 0;
        virtual void DidClickAd(const Ad& ad) = 0;
        virtual void DidExpandAd(const Ad& ad) {}
        virtual void DidCollapseAd(const Ad& ad) {}
        // Null without a reward.
        virtual void DidRewardUserForAd(const Ad& ad, const Reward* reward) {}
    };

    class AdRevenueDelegate
    {
    public:
        virtual ~AdRevenueDelegate() {}
        virtual void DidPayRevenueForAd(const Ad& ad) = 0;
    };

    // The delegates of an ad object. They are not retained, except during a
    // call when they are objects (NSObject), so a delegate cleared on one
    // thread is never called after SetDelegate has returned.
    class AdDelegates
    {
    public:
        AdDelegates() : m_Delegate(0), m_RevenueDelegate(0) {}
        void SetDelegate(AdDelegate* delegate);
        void SetRevenueDelegate(AdRevenueDelegate* delegate);
        AdDelegate* Delegate() const;
        AdRevenueDelegate* RevenueDelegate() const;

    protected:
        void CallDelegate(const std::function<void(AdDelegate*)>& call);
        void CallRevenueDelegate(const std::function<void(AdRevenueDelegate*)>& call);

    private:
        mutable std::mutex m_Mutex;
        AdDelegate*        m_Delegate;
        AdRevenueDelegate* m_RevenueDelegate;
    };

    class FullscreenAd : public NSObject, public AdDelegates
    {
    public:
        const std::string& AdUnitIdentifier() const { return m_AdUnitIdentifier; }
        void LoadAd();
        bool IsReady() const;
        // Displayed, then as the unit's scenario says a click, revenue and
        // the reward (rewarded ads), then hidden; a display failure when
        // nothing is loaded or the scenario fails the display.
        void ShowAdForPlacement(const std::string& placement);
        void SetExtraParameter(const std::string& key, const std::string& value);

    protected:
        FullscreenAd(const std::string& ad_unit_identifier, const AdFormat* format);

    private:
        std::string        m_AdUnitIdentifier;
        const AdFormat*    m_Format;
        std::mutex         m_Mutex;
        bool               m_HasAd;
        Ad                 m_Ad;
    };

    class InterstitialAd : public FullscreenAd
    {
    public:
        explicit InterstitialAd(const std::string& ad_unit_identifier);
    };

    class RewardedAd : public FullscreenAd
    {
    public:
        // One shared object per ad unit (not retained for the caller).
        static RewardedAd* SharedWithAdUnitIdentifier(const std::string& ad_unit_identifier);

    private:
        explicit RewardedAd(const std::string& ad_unit_identifier);
    };

    // A platform view the caller adds to its own view. Auto refresh runs from
    // creation; a refresh (StandinRefreshAdViews) loads again.
    class AdView : public UIView, public AdDelegates
    {
    public:
        AdView(const std::string& ad_unit_identifier, const AdFormat* format);
        ~AdView() override;
        const std::string& AdUnitIdentifier() const { return m_AdUnitIdentifier; }
        const AdFormat* Format() const { return m_Format; }
        void LoadAd();
        void SetPlacement(const std::string& placement);
        const std::string& Placement() const { return m_Placement; }
        // An empty value (the null marker) removes the key.
        void SetExtraParameter(const std::string& key, const std::string& value);
        void StartAutoRefresh();
        void StopAutoRefresh();
        bool AutoRefreshing() const { return m_AutoRefresh; }

        // Stand-in: one refresh of a loaded ad view whose auto refresh runs,
        // or a click, expansion or collapse of the loaded ad; false when
        // there is nothing to do.
        bool StandinRefresh();
        bool StandinAct(const char* action);

    private:
        std::string        m_AdUnitIdentifier;
        const AdFormat*    m_Format;
        std::string        m_Placement;
        std::atomic<bool>  m_AutoRefresh;
        std::mutex         m_AdMutex;
        bool               m_Loaded;
        Ad                 m_Ad;
    };

    // Process-wide privacy flags.
    void SetHasUserConsent(bool consent);
    bool HasUserConsent();
    void SetDoNotSell(bool do_not_sell);
    bool IsDoNotSell();

    struct TermsAndPrivacyPolicyFlowSettings
    {
        bool        m_Enabled;
        std::string m_PrivacyPolicyURL;
        std::string m_TermsOfServiceURL;
        int32_t     m_DebugUserGeography; // 0 unknown, 1 GDPR, 2 other
    };

    struct Settings
    {
        std::string                       m_UserIdentifier;
        bool                              m_Muted;
        bool                              m_VerboseLogging;
        bool                              m_CreativeDebuggerEnabled;
        TermsAndPrivacyPolicyFlowSettings m_TermsAndPrivacyPolicyFlow;
    };

    const char* const MEDIATION_PROVIDER_SDK = "sdk";

    struct InitializationConfiguration
    {
        std::string              m_SdkKey;
        std::string              m_MediationProvider; // MEDIATION_PROVIDER_SDK for the SDK's own
        std::string              m_PluginVersion;
        std::vector<std::string> m_TestDeviceAdvertisingIdentifiers;
    };

    struct Configuration
    {
        std::string m_CountryCode;
        int32_t     m_AppTrackingTransparencyStatus; // 0 not determined .. 3 authorized
        int32_t     m_ConsentFlowUserGeography;
        bool        m_TestModeEnabled;
    };

    struct CMPError
    {
        int32_t     m_Code;
        std::string m_Message;
        int32_t     m_CMPCode;
        std::string m_CMPMessage;
    };

    // Main thread, except where a completion says otherwise.
    class Sdk
    {
    public:
        static Sdk* Shared();
        Settings& GetSettings() { return m_Settings; }
        // The completion is called once.
        void Initialize(const InitializationConfiguration& configuration,
                        const std::function<void(const Configuration&)>& completion);
        bool IsInitialized() const;
        // The completion is called once, with an error or null.
        void ShowCMPForExistingUser(const std::function<void(const CMPError* error)>& completion);
        bool HasSupportedCMP() const;
        void TrackEvent(const std::string& name, const std::map<std::string, std::string>& parameters);
        void ShowMediationDebugger();

    private:
        Settings m_Settings = Settings();
    };

    // Control ------------------------------------------------------------------

    // One load of an ad unit: an ad with these fields (unit, format and
    // placement are filled in by the load) or a failure.
    struct StandinLoad
    {
        bool    m_Fails;
        AdError m_Error;
        Ad      m_Ad;
    };

    // What the SDK does for one ad unit.
    struct StandinUnit
    {
        std::vector<StandinLoad> m_Loads;   // load n takes entry n, the last repeats; empty: the default load
        bool    m_DisplayFails;
        AdError m_DisplayError;
        bool    m_Clicks;                   // a show clicks the ad
        bool    m_PaysRevenue;
        bool    m_HasReward;
        Reward  m_Reward;
    };

    struct StandinScenario
    {
        int32_t       m_CallbackThread;   // DispatchTarget of completions and delegates
        bool          m_HoldCallbacks;    // they wait for StandinReleaseCallbacks
        Configuration m_Configuration;    // what initialisation hands back
        bool          m_HasSupportedCMP;
        bool          m_CMPFails;
        CMPError      m_CMPError;
        StandinLoad   m_DefaultLoad;
        StandinUnit   m_DefaultUnit;      // units not in m_Units
        std::map<std::string, StandinUnit> m_Units;
    };

    // Defaults: background callbacks, country "US", no CMP; every load
    // succeeds with creative "creative" from network "StandinNetwork" paying
    // 0.01 ("exact") after 0.25 s; shows display, pay and hide; rewarded
    // ads grant 1 "coin".
    void StandinDefaultScenario(StandinScenario* scenario);
    void StandinSetScenario(const StandinScenario& scenario);
    StandinScenario StandinGetScenario();
    // A load that fails with the error.
    StandinLoad StandinFailingLoad(int32_t code, const std::string& message);

    // Runs the held callbacks on the scenario's thread, in order; answers
    // how many there were.
    uint32_t StandinReleaseCallbacks();
    // Every ad view whose auto refresh runs and that has loaded loads again.
    uint32_t StandinRefreshAdViews();
    // "click", "expand" or "collapse" on the loaded ad views of the unit;
    // answers how many took it.
    uint32_t StandinAdViewAction(const std::string& ad_unit_identifier, const char* action);

    struct StandinObservation
    {
        uint32_t                                        m_Initializations;
        InitializationConfiguration                     m_LastConfiguration;
        std::vector<std::pair<std::string, std::string>> m_TrackedEvents; // the latest: name, "k=v,..." in key order
        std::map<std::string, std::string> m_ExtraParameters;             // "unit:key" -> value, the latest keys
        uint32_t                                        m_DebuggerShown;
        uint32_t                                        m_CMPShown;
        // The latest calls, in order: "interstitial.load unit", "rewarded.show
        // unit placement", "adview.create unit FORMAT", "adview.load unit", ...
        std::vector<std::string>                        m_Calls;
    };
    StandinObservation StandinObserve();
    void StandinReset();
}

#endif
