#ifndef UIKIT_APPLICATION_H
#define UIKIT_APPLICATION_H

// The shared application object (UIApplication.sharedApplication): URL
// opening, the application icon and the idle timer. Without an installed hook no URL can be
// opened, as on a device where no application handles the URL's scheme.

#include <string>

// The URL of the application's page in the system settings.
extern const char* const UIApplicationOpenSettingsURLString;

namespace UIKit
{
    // The URL's scheme (the text before its first ':') in lower case; empty
    // when it has none.
    std::string URLScheme(const char* url);

    // Whether some application would open the URL.
    bool ApplicationCanOpenURL(const char* url);

    // Hands the URL to the application that opens it; nothing happens when
    // none would.
    void ApplicationOpenURL(const char* url);

    // What a test installs to play the applications of the device: m_CanOpen
    // answers ApplicationCanOpenURL, m_Open receives the opened URLs.
    struct URLHook
    {
        bool (*m_CanOpen)(void* context, const char* url);
        void (*m_Open)(void* context, const char* url);
        void* m_Context;
    };

    // Installs a copy of the hook; null removes it.
    void SetURLHook(const URLHook* hook);

    // Changes the icon to the alternate one with the name (null: the primary
    // icon); the completion receives null, or the failure's description for
    // a name that is empty.
    void ApplicationSetAlternateIconName(const char* name, void (*completion)(const char* error));
    // The alternate icon in use, or null for the primary one.
    const char* ApplicationAlternateIconName();

    // The idle timer (idleTimerDisabled): while disabled the screen does not
    // dim. Enabled at start.
    void ApplicationSetIdleTimerDisabled(bool disabled);
    bool ApplicationIsIdleTimerDisabled();
}

#endif
