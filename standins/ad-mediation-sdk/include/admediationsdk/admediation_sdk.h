#ifndef ADMEDIATIONSDK_ADMEDIATION_SDK_H
#define ADMEDIATIONSDK_ADMEDIATION_SDK_H

// The ad-mediation SDK as the AdMediation extension drives it: privacy and
// settings, initialisation, the consent flow, events, the mediation
// debugger, fullscreen ads and ad views with their delegates. This is the
// stand-in: ads "load" and "show" as its control functions say, and every
// completion and delegate call comes on the thread they choose.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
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
        std::string     m_NetworkName;
        std::string     m_Placement;
        std::string     m_CreativeIdentifier;
        double          m_Revenue;
        std::string     m_RevenuePrecision;
    };

    struct AdError
    {
        int32_t     m_Code;
        std::string m_Message;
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
        virtual void DidRewardUserForAd(const Ad& ad, const Reward& reward) {}
    };

    class AdRevenueDelegate
    {
    public:
        virtual ~AdRevenueDelegate() {}
        virtual void DidPayRevenueForAd(const Ad& ad) = 0;
    };

    // Delegates are not retained; they must outlive the ad object.
    class FullscreenAd : public NSObject
    {
    public:
        const std::string& AdUnitIdentifier() const { return m_AdUnitIdentifier; }
        void SetDelegate(AdDelegate* delegate) { m_Delegate = delegate; }
        void SetRevenueDelegate(AdRevenueDelegate* delegate) { m_RevenueDelegate = delegate; }
        void LoadAd();
        bool IsReady() const;
        // Displayed, then (for rewarded ads) the reward, revenue, hidden; or
        // a display failure when nothing is loaded.
        void ShowAdForPlacement(const std::string& placement);
        void SetExtraParameter(const std::string& key, const std::string& value);

    protected:
        FullscreenAd(const std::string& ad_unit_identifier, const AdFormat* format);

    private:
        std::string        m_AdUnitIdentifier;
        const AdFormat*    m_Format;
        AdDelegate*        m_Delegate;
        AdRevenueDelegate* m_RevenueDelegate;
        std::atomic<bool>  m_Ready;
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

    // A platform view the caller adds to its own view.
    class AdView : public UIView
    {
    public:
        AdView(const std::string& ad_unit_identifier, const AdFormat* format);
        const std::string& AdUnitIdentifier() const { return m_AdUnitIdentifier; }
        const AdFormat* Format() const { return m_Format; }
        void SetDelegate(AdDelegate* delegate) { m_Delegate = delegate; }
        void SetRevenueDelegate(AdRevenueDelegate* delegate) { m_RevenueDelegate = delegate; }
        void LoadAd();
        void SetPlacement(const std::string& placement) { m_Placement = placement; }
        void SetExtraParameter(const std::string& key, const std::string& value);
        void StartAutoRefresh() { m_AutoRefresh = true; }
        void StopAutoRefresh() { m_AutoRefresh = false; }
        bool AutoRefreshing() const { return m_AutoRefresh; }

    private:
        std::string        m_AdUnitIdentifier;
        const AdFormat*    m_Format;
        AdDelegate*        m_Delegate;
        AdRevenueDelegate* m_RevenueDelegate;
        std::string        m_Placement;
        bool               m_AutoRefresh;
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

    struct StandinScenario
    {
        int32_t       m_CallbackThread;   // DispatchTarget of completions and delegates
        Configuration m_Configuration;    // what initialisation hands back
        bool          m_HasSupportedCMP;
        bool          m_CMPFails;
        CMPError      m_CMPError;
        // Ad units whose loads fail, with the error.
        std::map<std::string, AdError> m_FailingUnits;
        std::string   m_NetworkName;
        double        m_Revenue;
        Reward        m_Reward;
    };

    // Defaults: background callbacks, country "US", no CMP, every load
    // succeeds from network "StandinNetwork" paying 0.01, reward 1 "coin".
    void StandinDefaultScenario(StandinScenario* scenario);
    void StandinSetScenario(const StandinScenario& scenario);

    struct StandinObservation
    {
        uint32_t                                        m_Initializations;
        InitializationConfiguration                     m_LastConfiguration;
        std::vector<std::pair<std::string, std::string>> m_TrackedEvents; // name, "k=v,..." in key order
        std::map<std::string, std::string>              m_ExtraParameters; // "unit:key" -> value
        uint32_t                                        m_DebuggerShown;
        uint32_t                                        m_CMPShown;
    };
    StandinObservation StandinObserve();
    void StandinReset();
}

#endif
