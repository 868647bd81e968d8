#ifndef DM_ADMEDIATION_PLATFORM_H
#define DM_ADMEDIATION_PLATFORM_H

// The platform layer: checks the C texts the Lua module hands over (null or
// not UTF-8 is logged under "ADMEDIATIONEXT" and stops the call) and
// forwards each call to the one plugin. Main thread.

#include <stdint.h>

class AMVorkanPlugin;

namespace dmAdMediation
{
    // Stores the version ("0.0.0" for null) and creates the plugin over the
    // engine's root view.
    void Initialize_Ext(const char* version);
    void Finalize_Ext();
    // The plugin, or null (before set-up, or without a root view).
    AMVorkanPlugin* GetPlugin();

    void Initialize(const char* sdk_key);
    bool IsInitialized();
    void ShowMediationDebugger();
    void SetHasUserConsent(bool consent);
    bool HasUserConsent();
    void SetDoNotSell(bool do_not_sell);
    bool IsDoNotSell();
    void SetTermsAndPrivacyPolicyFlowEnabled(bool enabled);
    void SetPrivacyPolicyUrl(const char* url);
    void SetTermsOfServiceUrl(const char* url);
    void SetConsentFlowDebugUserGeography(const char* geography);
    void ShowCmpForExistingUser();
    bool HasSupportedCmp();
    bool IsTablet();
    void SetUserId(const char* user_id);
    void SetMuted(bool muted);
    bool IsMuted();
    void SetVerboseLoggingEnabled(bool enabled);
    bool IsVerboseLoggingEnabled();
    void SetCreativeDebuggerEnabled(bool enabled);
    void SetTestDeviceAdvertisingIds(const char** ids, int32_t count);
}

#endif
