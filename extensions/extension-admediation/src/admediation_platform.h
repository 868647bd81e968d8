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
    // The parameters text must be a JSON object (see am_event_parameters.h).
    void TrackEvent(const char* name, const char* parameters);

    void LoadInterstitial(const char* ad_unit_id);
    bool IsInterstitialReady(const char* ad_unit_id);
    void ShowInterstitial(const char* ad_unit_id, const char* placement);
    void SetInterstitialExtraParameter(const char* ad_unit_id, const char* key, const char* value);
    void LoadRewardedAd(const char* ad_unit_id);
    bool IsRewardedAdReady(const char* ad_unit_id);
    void ShowRewardedAd(const char* ad_unit_id, const char* placement);
    void SetRewardedAdExtraParameter(const char* ad_unit_id, const char* key, const char* value);

    void CreateBanner(const char* ad_unit_id, const char* position);
    void SetBannerBackgroundColor(const char* ad_unit_id, const char* hex_color_code);
    void SetBannerPlacement(const char* ad_unit_id, const char* placement);
    void SetBannerExtraParameter(const char* ad_unit_id, const char* key, const char* value);
    void UpdateBannerPosition(const char* ad_unit_id, const char* position);
    void StartBannerAutoRefresh(const char* ad_unit_id);
    void StopBannerAutoRefresh(const char* ad_unit_id);
    void ShowBanner(const char* ad_unit_id);
    void HideBanner(const char* ad_unit_id);
    void DestroyBanner(const char* ad_unit_id);

    void CreateMRec(const char* ad_unit_id, const char* position);
    void SetMRecPlacement(const char* ad_unit_id, const char* placement);
    void SetMRecExtraParameter(const char* ad_unit_id, const char* key, const char* value);
    void UpdateMRecPosition(const char* ad_unit_id, const char* position);
    void StartMRecAutoRefresh(const char* ad_unit_id);
    void StopMRecAutoRefresh(const char* ad_unit_id);
    void ShowMRec(const char* ad_unit_id);
    void HideMRec(const char* ad_unit_id);
    void DestroyMRec(const char* ad_unit_id);
}

#endif
