#ifndef DM_ADMEDIATION_AM_VORKAN_PLUGIN_H
#define DM_ADMEDIATION_AM_VORKAN_PLUGIN_H

// The platform half of the AdMediation extension: drives the ad-mediation
// SDK and reports its results as events. Every operation may be called on
// any thread and runs on the main thread: queries, initialisation and
// destroy wait for it, setters and commands are posted to it.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "admediationsdk/admediation_sdk.h"
#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"

class AMVorkanPlugin : public NSObject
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

    // The payload of "OnSdkInitializedEvent"; "{}" without a configuration.
    std::string InitializationMessage() const;

    // 1 for "GDPR", 2 for "OTHER" (any case), else 0.
    static int32_t ToConsentFlowUserGeography(const std::string& text);

    // Queues the event for the script callback.
    void SendVorkanEvent(const char* name, const std::string& json);
    // One line to the system log: "[AdMediationSdk] [AMVorkanPlugin] <message>".
    static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    ~AMVorkanPlugin() override;
    void RunSync(const std::function<void()>& body);
    void RunAsync(const std::function<void()>& body);
    bool Query(const std::function<bool()>& body);
    void Settings(const std::function<void(AdMediationSdk::Settings&)>& change);
    void OnInitialized(const AdMediationSdk::Configuration& configuration);

    State                             m_State;
    AdMediationSdk::Sdk*              m_Sdk;
    UIView*                           m_VorkanMainView;
    bool                              m_HasConfiguration;
    AdMediationSdk::Configuration     m_SdkConfiguration;
    std::vector<std::string>          m_TestDeviceIdentifiersToSet;
};

#endif
