// The admediation Lua functions' arguments converted and passed to the plugin. Main thread.

#include "admediation_platform.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "am_event_parameters.h"
#include "am_vorkan_plugin.h"
#include "dlib/log.h"
#include "graphics/graphics.h"

namespace dmAdMediation
{
    static const char* LOG_DOMAIN = "ADMEDIATIONEXT";
    static const char* DEFAULT_VERSION = "0.0.0";

    // Holds one reference, given up in Finalize_Ext or when Initialize_Ext runs again. It stays
    // null when no root view was found, so each use tests it first.
    static AMVorkanPlugin* g_Plugin = 0;
    static char* g_Version = 0;

    // Decodes each sequence and checks the resulting code point, not just the bit patterns. For
    // example e2 82 ac starts with code 2, becomes 0x82 and then 0x20ac, which is above the
    // three-byte minimum of 0x800 and so passes.
    static bool IsValidUTF8(const unsigned char* s)
    {
        while (*s)
        {
            unsigned char c = *s;
            int extra;
            uint32_t code;
            if (c < 0x80) { ++s; continue; }
            else if ((c & 0xe0) == 0xc0) { extra = 1; code = c & 0x1f; }
            else if ((c & 0xf0) == 0xe0) { extra = 2; code = c & 0x0f; }
            else if ((c & 0xf8) == 0xf0) { extra = 3; code = c & 0x07; }
            else return false;
            ++s;
            for (int i = 0; i < extra; ++i, ++s)
            {
                // The terminating zero is no continuation byte, so a sequence cut short by the end
                // of the text fails here before the scan can run past it.
                if ((*s & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (*s & 0x3f);
            }
            // Indexed by the number of continuation bytes: the smallest code that needs that
            // length. It refuses overlong forms, such as c0 80, which decodes to 0 although two
            // bytes must give at least 0x80. Codes above 0x10ffff and the surrogates d800 to dfff
            // are refused as well.
            static const uint32_t MINIMUM[] = {0, 0x80, 0x800, 0x10000};
            if (code < MINIMUM[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
        }
        return true;
    }

    // Converts one argument; logs and answers false when it fails.
    static bool Convert(const char* text, const char* label, std::string* out)
    {
        // Must come before the UTF-8 check and the assignment, which both read through the
        // pointer. On either failure *out keeps its former value.
        if (!text)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdMediation %s cannot be null", label);
            return false;
        }
        if (!IsValidUTF8((const unsigned char*)text))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdMediation %s must be valid UTF-8", label);
            return false;
        }
        *out = text;
        return true;
    }

    void Initialize_Ext(const char* version)
    {
        free(g_Version);
        // A private copy, because Initialize reads the version later, when the caller's text may
        // be gone. It is stored even if the plugin cannot be created below.
        g_Version = strdup(version ? version : DEFAULT_VERSION);
        UIWindow* window = (UIWindow*)dmGraphics::GetNativeiOSUIWindow();
        // Each step depends on the one before, so a missing window or controller ends as a null
        // view and is handled in one place.
        UIViewController* controller = window ? window->RootViewController() : 0;
        UIView* view = controller ? controller->View() : 0;
        if (g_Plugin)
            g_Plugin->Release();
        // Cleared before the view is checked, so the early return leaves null and not a pointer to
        // the released plugin.
        g_Plugin = 0;
        if (!view)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdMediation cannot initialize without the Vorkan root view");
            return;
        }
        g_Plugin = new AMVorkanPlugin(view);
    }

    void Finalize_Ext()
    {
        if (g_Plugin)
        {
            // Destroy has to come before Release, since giving up the reference may end the
            // object's life.
            g_Plugin->Destroy();
            g_Plugin->Release();
            g_Plugin = 0;
        }
        free(g_Version);
        g_Version = 0;
    }

    AMVorkanPlugin* GetPlugin()
    {
        // No reference is added for the caller, so the pointer should not be kept beyond
        // Finalize_Ext or another Initialize_Ext.
        return g_Plugin;
    }

    void Initialize(const char* sdk_key)
    {
        std::string version;
        // A version that is not UTF-8 is logged and replaced by "0.0.0" rather than stopping the
        // set-up; a bad SDK key does stop it.
        if (!Convert(g_Version ? g_Version : DEFAULT_VERSION, "plugin version", &version))
            version = DEFAULT_VERSION;
        std::string key;
        // The key is converted before the plugin is tested, so a bad key is logged even when there
        // is no plugin.
        if (Convert(sdk_key, "SDK key", &key) && g_Plugin)
            g_Plugin->Initialize(version, key);
    }

    // Forwarding: a call without a plugin does nothing, a query answers false.
#define AM_FORWARD(call) do { if (g_Plugin) g_Plugin->call; } while (0)
// Expands to a whole return statement, so it can only be the last step of a function returning
// bool.
#define AM_QUERY(call) return g_Plugin && g_Plugin->call
// The text is checked before the plugin, so a bad argument is logged either way. The do/while
// wrapper makes the expansion a single statement and keeps "value" in its own scope.
#define AM_FORWARD_TEXT(method, text, label) \
    do { std::string value; if (Convert(text, label, &value) && g_Plugin) g_Plugin->method(value); } while (0)

    bool IsInitialized() { AM_QUERY(IsInitialized()); }
    void ShowMediationDebugger() { AM_FORWARD(ShowMediationDebugger()); }
    void SetHasUserConsent(bool consent) { AM_FORWARD(SetHasUserConsent(consent)); }
    bool HasUserConsent() { AM_QUERY(HasUserConsent()); }
    void SetDoNotSell(bool do_not_sell) { AM_FORWARD(SetDoNotSell(do_not_sell)); }
    bool IsDoNotSell() { AM_QUERY(IsDoNotSell()); }
    void SetTermsAndPrivacyPolicyFlowEnabled(bool enabled) { AM_FORWARD(SetTermsAndPrivacyPolicyFlowEnabled(enabled)); }
    void SetPrivacyPolicyUrl(const char* url) { AM_FORWARD_TEXT(SetPrivacyPolicyURL, url, "privacy policy URL"); }
    void SetTermsOfServiceUrl(const char* url) { AM_FORWARD_TEXT(SetTermsOfServiceURL, url, "terms of service URL"); }
    void SetConsentFlowDebugUserGeography(const char* geography)
    {
        AM_FORWARD_TEXT(SetConsentFlowDebugUserGeography, geography, "consent flow debug user geography");
    }
    void ShowCmpForExistingUser() { AM_FORWARD(ShowCMPForExistingUser()); }
    bool HasSupportedCmp() { AM_QUERY(HasSupportedCMP()); }
    bool IsTablet() { AM_QUERY(IsTablet()); }
    void SetUserId(const char* user_id) { AM_FORWARD_TEXT(SetUserId, user_id, "user ID"); }
    void SetMuted(bool muted) { AM_FORWARD(SetMuted(muted)); }
    bool IsMuted() { AM_QUERY(IsMuted()); }
    void SetVerboseLoggingEnabled(bool enabled) { AM_FORWARD(SetVerboseLoggingEnabled(enabled)); }
    bool IsVerboseLoggingEnabled() { AM_QUERY(IsVerboseLoggingEnabled()); }
    void SetCreativeDebuggerEnabled(bool enabled) { AM_FORWARD(SetCreativeDebuggerEnabled(enabled)); }

    void SetTestDeviceAdvertisingIds(const char** ids, int32_t count)
    {
        // A null array is accepted with a count of 0 and forwards an empty list. A negative count
        // must be stopped here, because the cast to size_t below would turn it into a huge size.
        if (count < 0 || (!ids && count != 0))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdMediation test device advertising ID array is invalid");
            return;
        }
        std::vector<std::string> list((size_t)count);
        // The first bad ID ends the call, so the plugin gets the full list or nothing.
        for (int32_t i = 0; i < count; ++i)
            if (!Convert(ids[i], "test device advertising ID", &list[i]))
                return;
        AM_FORWARD(SetTestDeviceAdvertisingIds(list));
    }

    void TrackEvent(const char* name, const char* parameters)
    {
        std::string event_name, text;
        // The name's result is kept instead of returning at once, so that a call with both texts
        // bad logs both.
        bool converted = Convert(name, "event name", &event_name);
        if (!Convert(parameters, "event parameters", &text) || !converted)
            return;
        EventParameters values;
        std::string error;
        // An empty text fails here too, since at least "{}" is needed for an object; the logged
        // reason includes the offset where reading stopped.
        if (!ReadEventParameters(text.data(), text.size(), &values, &error))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdMediation event parameters must be a JSON object: %s", error.c_str());
            return;
        }
        AM_FORWARD(TrackEvent(event_name, values));
    }

    // Ad calls: every text converted (each failure logged), then the call.
    static bool ConvertAll(std::initializer_list<std::pair<const char*, const char*>> texts, std::string* out)
    {
        // Convert stands before "&& ok" so that it still runs after an earlier failure; the other
        // way round, later bad texts would go unlogged. The array behind out needs one string for
        // each text, in the same order.
        bool ok = true;
        for (const auto& text : texts)
            ok = Convert(text.first, text.second, out++) && ok;
        return ok;
    }

// These macros define whole functions. The call argument is pasted in where v is in scope, so the
// table below can name v[0], v[1] and v[2]. Labels must be string literals because they are joined
// at compile time: "interstitial" gives "interstitial ad unit ID".
#define AM_AD_CALL1(function, label, call) \
    void function(const char* unit) \
    { \
        std::string v[1]; \
        if (ConvertAll({{unit, label " ad unit ID"}}, v) && g_Plugin) \
            g_Plugin->call; \
    }
// v[0] is the ad unit and v[1] the second text; the call argument decides the order in which the
// plugin receives them.
#define AM_AD_CALL2(function, label, second, call) \
    void function(const char* unit, const char* text) \
    { \
        std::string v[2]; \
        if (ConvertAll({{unit, label " ad unit ID"}, {text, label " " second}}, v) && g_Plugin) \
            g_Plugin->call; \
    }
#define AM_AD_EXTRA(function, label, call) \
    void function(const char* unit, const char* key, const char* value) \
    { \
        std::string v[3]; \
        if (ConvertAll({{unit, label " ad unit ID"}, {key, label " extra parameter key"}, {value, label " extra parameter value"}}, v) && \
            g_Plugin) \
            g_Plugin->call; \
    }
// A bad ad unit ID, a missing plugin and a plain "no" all come back as false; only the first is
// logged here.
#define AM_AD_QUERY(function, label, call) \
    bool function(const char* unit) \
    { \
        std::string v[1]; \
        return ConvertAll({{unit, label " ad unit ID"}}, v) && g_Plugin && g_Plugin->call; \
    }

    // In the table, some plugin methods take the ad unit first and others second: the ad view
    // placement and position updates pass v[1] before v[0]. AM_BANNER calls through g_Plugin,
    // which works because the macros paste it in behind their plugin test.
    AM_AD_CALL1(LoadInterstitial, "interstitial", LoadInterstitial(v[0]))
    AM_AD_QUERY(IsInterstitialReady, "interstitial", IsInterstitialReady(v[0]))
    AM_AD_CALL2(ShowInterstitial, "interstitial", "placement", ShowInterstitial(v[0], v[1]))
    AM_AD_EXTRA(SetInterstitialExtraParameter, "interstitial", SetInterstitialExtraParameter(v[0], v[1], v[2]))
    AM_AD_CALL1(LoadRewardedAd, "rewarded", LoadRewardedAd(v[0]))
    AM_AD_QUERY(IsRewardedAdReady, "rewarded", IsRewardedAdReady(v[0]))
    AM_AD_CALL2(ShowRewardedAd, "rewarded", "placement", ShowRewardedAd(v[0], v[1]))
    AM_AD_EXTRA(SetRewardedAdExtraParameter, "rewarded", SetRewardedAdExtraParameter(v[0], v[1], v[2]))

#define AM_BANNER g_Plugin->DeviceSpecificAdViewFormat()
#define AM_MREC AdMediationSdk::AdFormat::MREC()

    AM_AD_CALL2(CreateBanner, "banner", "position", CreateAdView(v[0], AM_BANNER, v[1]))
    AM_AD_CALL2(SetBannerBackgroundColor, "banner", "background color", SetAdViewBackgroundColor(v[0], AM_BANNER, v[1]))
    AM_AD_CALL2(SetBannerPlacement, "banner", "placement", SetAdViewPlacement(v[1], v[0], AM_BANNER))
    AM_AD_EXTRA(SetBannerExtraParameter, "banner", SetAdViewExtraParameter(v[0], AM_BANNER, v[1], v[2]))
    AM_AD_CALL2(UpdateBannerPosition, "banner", "position", UpdateAdViewPosition(v[1], v[0], AM_BANNER))
    AM_AD_CALL1(StartBannerAutoRefresh, "banner", StartAutoRefresh(v[0], AM_BANNER))
    AM_AD_CALL1(StopBannerAutoRefresh, "banner", StopAutoRefresh(v[0], AM_BANNER))
    AM_AD_CALL1(ShowBanner, "banner", ShowAdView(v[0], AM_BANNER))
    AM_AD_CALL1(HideBanner, "banner", HideAdView(v[0], AM_BANNER))
    AM_AD_CALL1(DestroyBanner, "banner", DestroyAdView(v[0], AM_BANNER))

    AM_AD_CALL2(CreateMRec, "MREC", "position", CreateAdView(v[0], AM_MREC, v[1]))
    AM_AD_CALL2(SetMRecPlacement, "MREC", "placement", SetAdViewPlacement(v[1], v[0], AM_MREC))
    AM_AD_EXTRA(SetMRecExtraParameter, "MREC", SetAdViewExtraParameter(v[0], AM_MREC, v[1], v[2]))
    AM_AD_CALL2(UpdateMRecPosition, "MREC", "position", UpdateAdViewPosition(v[1], v[0], AM_MREC))
    AM_AD_CALL1(StartMRecAutoRefresh, "MREC", StartAutoRefresh(v[0], AM_MREC))
    AM_AD_CALL1(StopMRecAutoRefresh, "MREC", StopAutoRefresh(v[0], AM_MREC))
    AM_AD_CALL1(ShowMRec, "MREC", ShowAdView(v[0], AM_MREC))
    AM_AD_CALL1(HideMRec, "MREC", HideAdView(v[0], AM_MREC))
    AM_AD_CALL1(DestroyMRec, "MREC", DestroyAdView(v[0], AM_MREC))
}
