// The window module and the window events it hands to its listener.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_window.h"

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "hid/hid.h"
#include "platform/window.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Zero until the module is registered or an event arrives, and the functions below treat a
    // null window, HID context or listener as absent.
    Window g_Window = {};

    // May be called with no listener set; clearing the pointer keeps a second call from destroying
    // the same callback twice.
    static void DestroyListener()
    {
        if (g_Window.m_Listener)
            dmScript::DestroyCallback(g_Window.m_Listener);
        g_Window.m_Listener = 0;
    }

    // Carries one event through InvokeCallback's untyped user data; it lives on RunCallback's
    // stack, so it is valid only during that call.
    struct WindowEventArguments
    {
        WindowEvent m_Event;
        int32_t m_Width;
        int32_t m_Height;
    };

    // Pushes the event and a table. The table is there for every event but holds a size only for a
    // resize, so the zeros passed with focus and iconify events never reach the script.
    static void PushWindowEvent(lua_State* L, void* user_data)
    {
        const WindowEventArguments* args = (const WindowEventArguments*)user_data;
        lua_pushinteger(L, args->m_Event);
        lua_newtable(L);
        if (args->m_Event == WINDOW_EVENT_RESIZED)
        {
            dmScript::SetField(L, "width", args->m_Width);
            dmScript::SetField(L, "height", args->m_Height);
        }
    }

    static void RunCallback(WindowEvent event, int32_t width, int32_t height)
    {
        dmScript::LuaCallbackInfo* listener = g_Window.m_Listener;
        // Events that arrive while no listener is set are dropped, not kept for a later one.
        if (!listener)
            return;
        WindowEventArguments args = {event, width, height};
        dmScript::InvokeCallback(listener, PushWindowEvent, &args);
    }

    // Records the first size without raising an event, so that get_size has an answer before any
    // resize.
    void ScriptWindowOnWindowCreated(int32_t width, int32_t height)
    {
        g_Window.m_Width = width;
        g_Window.m_Height = height;
    }

    void ScriptWindowOnWindowResized(int32_t width, int32_t height)
    {
        // Stored before the callback runs, so that a listener calling window.get_size sees the new
        // size.
        g_Window.m_Width = width;
        g_Window.m_Height = height;
        RunCallback(WINDOW_EVENT_RESIZED, width, height);
    }

    void ScriptWindowOnWindowIconify(bool iconified)
    {
        RunCallback(iconified ? WINDOW_EVENT_ICONIFIED : WINDOW_EVENT_DEICONIFIED, 0, 0);
    }

    void ScriptWindowOnWindowFocus(bool focused)
    {
        RunCallback(focused ? WINDOW_EVENT_FOCUS_GAINED : WINDOW_EVENT_FOCUS_LOST, 0, 0);
    }

    static int Window_SetListener(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_checkany(L, 1);
        // The argument check comes first, so a call without arguments raises an error and keeps
        // the old listener. From here on the old one is gone, even if creating the new one fails.
        DestroyListener();
        // An explicit nil just removes the listener.
        if (lua_isnil(L, 1))
            return 0;
        dmScript::LuaCallbackInfo* listener = dmScript::CreateCallback(L, 1);
        if (!dmScript::IsCallbackValid(listener))
        {
            if (listener)
                dmScript::DestroyCallback(listener);
            return DM_LUA_ERROR("Failed to create callback");
        }
        g_Window.m_Listener = listener;
        return 0;
    }

    static int Window_SetDimMode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const lua_Integer mode = luaL_checkinteger(L, 1);
        // Compared as a Lua integer before the cast to DimMode. DIMMING_UNKNOWN is exported to
        // scripts but refused here; it can only be a result.
        if (mode != DIMMING_ON && mode != DIMMING_OFF)
            return DM_LUA_ERROR("The dim mode specified is not supported.");
        PlatformSetDimMode((DimMode)mode);
        return 0;
    }

    static int Window_GetDimMode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushinteger(L, PlatformGetDimMode());
        return 1;
    }

    static int Window_SetMouseLock(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Read before the context is tested, so a wrong argument raises an error even where there
        // is no HID context.
        const bool lock = dmScript::CheckBoolean(L, 1);
        if (!g_Window.m_HidContext)
            return 0;
        if (lock)
            dmHID::HideMouseCursor(g_Window.m_HidContext);
        else
            dmHID::ShowMouseCursor(g_Window.m_HidContext);
        return 0;
    }

    static int Window_GetMouseLock(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // The lock is not stored anywhere: it is derived from the cursor's visibility, and reads
        // as false without a HID context.
        lua_pushboolean(L, g_Window.m_HidContext && !dmHID::GetCursorVisible(g_Window.m_HidContext));
        return 1;
    }

    static int Window_SetTitle(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* title = luaL_checkstring(L, 1);
        if (g_Window.m_Window)
            dmPlatform::SetWindowTitle(g_Window.m_Window, title);
        return 0;
    }

    // Returns the size recorded by the created and resized handlers instead of asking the
    // platform.
    static int Window_GetSize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 2);
        lua_pushnumber(L, g_Window.m_Width);
        lua_pushnumber(L, g_Window.m_Height);
        return 2;
    }

    static int Window_GetSafeArea(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmPlatform::WindowSafeArea area = {};
        if (!g_Window.m_Window || !dmPlatform::GetSafeArea(g_Window.m_Window, &area))
        {
            // Cleared again in case the failed call wrote part of it. The fallback is the whole
            // window at 0, 0 with zero insets, so scripts need no special case.
            area = {};
            area.m_Width = g_Window.m_Width;
            area.m_Height = g_Window.m_Height;
        }
        lua_newtable(L);
        dmScript::SetField(L, "x", area.m_X);
        dmScript::SetField(L, "y", area.m_Y);
        dmScript::SetField(L, "width", (uint32_t)area.m_Width);
        dmScript::SetField(L, "height", (uint32_t)area.m_Height);
        dmScript::SetField(L, "inset_left", area.m_InsetLeft);
        dmScript::SetField(L, "inset_top", area.m_InsetTop);
        dmScript::SetField(L, "inset_right", area.m_InsetRight);
        dmScript::SetField(L, "inset_bottom", area.m_InsetBottom);
        return 1;
    }

    // Passes the request on without changing the stored size; get_size follows once
    // ScriptWindowOnWindowResized reports the new one.
    static int Window_SetSize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const lua_Integer width = luaL_checkinteger(L, 1);
        const lua_Integer height = luaL_checkinteger(L, 2);
        if (g_Window.m_Window)
            dmPlatform::SetWindowSize(g_Window.m_Window, (uint32_t)width, (uint32_t)height);
        return 0;
    }

    static int Window_SetPosition(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const lua_Integer x = luaL_checkinteger(L, 1);
        const lua_Integer y = luaL_checkinteger(L, 2);
        // Without a window the call does nothing, though the arguments have already been checked.
        if (g_Window.m_Window)
            dmPlatform::SetWindowPosition(g_Window.m_Window, (int32_t)x, (int32_t)y);
        return 0;
    }

    static int Window_GetDisplayScale(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // Without a window the scale is 1, so scripts can multiply by the result in any case.
        lua_pushnumber(L, g_Window.m_Window ? dmPlatform::GetDisplayScaleFactor(g_Window.m_Window) : 1.0f);
        return 1;
    }

    static const luaL_Reg WINDOW_FUNCTIONS[] = {
        {"set_listener", Window_SetListener},
        {"set_dim_mode", Window_SetDimMode},
        {"get_dim_mode", Window_GetDimMode},
        {"set_mouse_lock", Window_SetMouseLock},
        {"get_mouse_lock", Window_GetMouseLock},
        {"set_title", Window_SetTitle},
        {"get_size", Window_GetSize},
        {"get_safe_area", Window_GetSafeArea},
        {"set_size", Window_SetSize},
        {"set_position", Window_SetPosition},
        {"get_display_scale", Window_GetDisplayScale},
        {0, 0},
    };

    void ScriptWindowRegister(const ScriptLibContext& context)
    {
        // The two spellings of the iconified event share one value, so a listener may compare with
        // either.
        static const ScriptConstant constants[] = {
            {"WINDOW_EVENT_FOCUS_LOST", WINDOW_EVENT_FOCUS_LOST},
            {"WINDOW_EVENT_FOCUS_GAINED", WINDOW_EVENT_FOCUS_GAINED},
            {"WINDOW_EVENT_RESIZED", WINDOW_EVENT_RESIZED},
            {"WINDOW_EVENT_ICONFIED", WINDOW_EVENT_ICONIFIED},
            {"WINDOW_EVENT_ICONIFIED", WINDOW_EVENT_ICONIFIED},
            {"WINDOW_EVENT_DEICONIFIED", WINDOW_EVENT_DEICONIFIED},
            {"DIMMING_UNKNOWN", DIMMING_UNKNOWN},
            {"DIMMING_ON", DIMMING_ON},
            {"DIMMING_OFF", DIMMING_OFF},
        };
        RegisterScriptModule(context.m_LuaState, "window", WINDOW_FUNCTIONS, constants, sizeof(constants) / sizeof(constants[0]));
        // Until these are set, the functions that need a window or a HID context do nothing or
        // return their fallback values.
        g_Window.m_HidContext = context.m_HidContext;
        g_Window.m_Window = context.m_Window;
    }

    // Releases the listener, so later events find none, and drops the HID context, after which the
    // mouse lock functions have no effect and report false.
    void ScriptWindowFinalize(const ScriptLibContext&)
    {
        DestroyListener();
        g_Window.m_HidContext = 0;
    }
}
