/*
 * Declares the state behind the window module, one global Window holding the handles, the listener
 * and the size, with the entry points that take window changes from outside and the dimming calls
 * a platform implements.
 */
#ifndef DM_GAMESYS_SCRIPT_WINDOW_H
#define DM_GAMESYS_SCRIPT_WINDOW_H

// The Lua module "window": the window's size, safe area, title, position,
// mouse lock and dimming, and one listener for window events.

#include "gamesys/scripts/script_libs.h"

namespace dmScript { struct LuaCallbackInfo; }

namespace dmGameSystem
{
    enum WindowEvent
    {
        WINDOW_EVENT_FOCUS_LOST   = 0,
        WINDOW_EVENT_FOCUS_GAINED = 1,
        WINDOW_EVENT_RESIZED      = 2,
        WINDOW_EVENT_ICONIFIED    = 3,
        WINDOW_EVENT_DEICONIFIED  = 4,
    };

    enum DimMode
    {
        // PlatformSetDimMode ignores this value and PlatformGetDimMode does not return it.
        DIMMING_UNKNOWN = 0,
        DIMMING_ON      = 1,
        DIMMING_OFF     = 2,
    };

    struct Window
    {
        dmHID::HContext             m_HidContext;
        dmPlatform::HWindow         m_Window;
        dmScript::LuaCallbackInfo*  m_Listener;
        int32_t                     m_Width;
        int32_t                     m_Height;
    };

    extern Window g_Window;

    void ScriptWindowRegister(const ScriptLibContext& context);
    void ScriptWindowFinalize(const ScriptLibContext& context);
    void ScriptWindowOnWindowCreated(int32_t width, int32_t height);
    void ScriptWindowOnWindowResized(int32_t width, int32_t height);
    void ScriptWindowOnWindowIconify(bool iconified);
    void ScriptWindowOnWindowFocus(bool focused);

    // The platform's screen dimming.
    void PlatformSetDimMode(DimMode mode);
    // Asks the platform on each call; nothing is remembered from the last PlatformSetDimMode.
    DimMode PlatformGetDimMode();
}

#endif
