// The shared application object: URL opening, the icon badge and the idle
// timer.

#include "uikit/application.h"

#include <ctype.h>
#include <string.h>

#include <string>

// Holds the application-wide settings in plain globals: the URL hook, the alternate icon and the
// idle timer flag. Opening a URL first asks the hook whether it can be opened and hands it over
// only on a yes, so without a hook nothing opens.
const char* const UIApplicationOpenSettingsURLString = "app-settings:";

namespace UIKit
{
    static URLHook g_URLHook = {0, 0, 0};
    static bool g_HasAlternateIcon = false;
    static std::string g_AlternateIcon;
    static bool g_IdleTimerDisabled = false;

    std::string URLScheme(const char* url)
    {
        const char* colon = strchr(url, ':');
        std::string scheme;
        for (const char* c = url; colon && c < colon; ++c)
            scheme += (char)tolower((unsigned char)*c);
        return scheme;
    }

    bool ApplicationCanOpenURL(const char* url)
    {
        return g_URLHook.m_CanOpen && g_URLHook.m_CanOpen(g_URLHook.m_Context, url);
    }

    void ApplicationOpenURL(const char* url)
    {
        if (ApplicationCanOpenURL(url) && g_URLHook.m_Open)
            g_URLHook.m_Open(g_URLHook.m_Context, url);
    }

    void SetURLHook(const URLHook* hook)
    {
        g_URLHook = hook ? *hook : URLHook{0, 0, 0};
    }

    void ApplicationSetAlternateIconName(const char* name, void (*completion)(const char* error))
    {
        const char* error = 0;
        // An empty name is reported as an error and leaves the current icon as it was; null goes
        // back to no alternate icon.
        if (name && !name[0])
            error = "The requested icon is not available.";
        else
        {
            g_HasAlternateIcon = name != 0;
            g_AlternateIcon = name ? name : "";
        }
        if (completion)
            completion(error);
    }

    const char* ApplicationAlternateIconName()
    {
        return g_HasAlternateIcon ? g_AlternateIcon.c_str() : 0;
    }

    void ApplicationSetIdleTimerDisabled(bool disabled)
    {
        g_IdleTimerDisabled = disabled;
    }

    bool ApplicationIsIdleTimerDisabled()
    {
        return g_IdleTimerDisabled;
    }
}
