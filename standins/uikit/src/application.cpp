#include "uikit/application.h"

namespace UIKit
{
    static URLHook g_URLHook = {0, 0, 0};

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
}
