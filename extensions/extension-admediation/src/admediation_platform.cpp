#include "admediation_platform.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "am_vorkan_plugin.h"
#include "dlib/log.h"
#include "graphics/graphics.h"

namespace dmAdMediation
{
    static const char* LOG_DOMAIN = "ADMEDIATIONEXT";
    static const char* DEFAULT_VERSION = "0.0.0";

    static AMVorkanPlugin* g_Plugin = 0;
    static char* g_Version = 0;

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
                if ((*s & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (*s & 0x3f);
            }
            static const uint32_t MINIMUM[] = {0, 0x80, 0x800, 0x10000};
            if (code < MINIMUM[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
        }
        return true;
    }

    // Converts one argument; logs and answers false when it fails.
    static bool Convert(const char* text, const char* label, std::string* out)
    {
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
        g_Version = strdup(version ? version : DEFAULT_VERSION);
        UIWindow* window = (UIWindow*)dmGraphics::GetNativeiOSUIWindow();
        UIViewController* controller = window ? window->RootViewController() : 0;
        UIView* view = controller ? controller->View() : 0;
        if (g_Plugin)
            g_Plugin->Release();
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
            g_Plugin->Destroy();
            g_Plugin->Release();
            g_Plugin = 0;
        }
        free(g_Version);
        g_Version = 0;
    }

    AMVorkanPlugin* GetPlugin()
    {
        return g_Plugin;
    }

    void Initialize(const char* sdk_key)
    {
        std::string version;
        if (!Convert(g_Version ? g_Version : DEFAULT_VERSION, "plugin version", &version))
            version = DEFAULT_VERSION;
        std::string key;
        if (Convert(sdk_key, "SDK key", &key) && g_Plugin)
            g_Plugin->Initialize(version, key);
    }

    // Forwarding: a call without a plugin does nothing, a query answers false.
#define AM_FORWARD(call) do { if (g_Plugin) g_Plugin->call; } while (0)
#define AM_QUERY(call) return g_Plugin && g_Plugin->call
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
        if (count < 0 || (!ids && count != 0))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdMediation test device advertising ID array is invalid");
            return;
        }
        std::vector<std::string> list((size_t)count);
        for (int32_t i = 0; i < count; ++i)
            if (!Convert(ids[i], "test device advertising ID", &list[i]))
                return;
        AM_FORWARD(SetTestDeviceAdvertisingIds(list));
    }
}
