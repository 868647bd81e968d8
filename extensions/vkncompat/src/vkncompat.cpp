// The extension "vkncompat" and its Lua module vkncompat: registration and
// life cycle, the function table, Base64, the current script instance, the
// log sub-table, the render callback and the stubs of services other
// platforms have.

#include <stdlib.h>

#include <vector>

// Registers the Lua module vkncompat and drives the services declared in vkncompat.h through the
// extension's life cycle. Initialize fills the module table and starts the log listener and the
// saver, Update delivers finished work to scripts on each call, and Finalize takes all of it down
// in a fixed order. The render callback is kept here as a Lua state and a registry reference,
// which are set and cleared together; PostRender uses them after rendering.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/crypt.h"
#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"

#include "vkncompat.h"

#define LOG_DOMAIN "VKNCOMPAT"

namespace
{
    // A null state means that no callback is set; the reference counts only while the state is not
    // null.
    lua_State* g_RenderCallbackL = 0;
    int        g_RenderCallbackRef = LUA_NOREF;

    // Returns no values to Lua, whereas Nil returns one nil. The table below uses the two so that
    // scripts can call those names here without testing for them.
    int Nothing(lua_State*)
    {
        return 0;
    }

    int Nil(lua_State* L)
    {
        lua_pushnil(L);
        return 1;
    }

    int GetCurrentScriptInstance(lua_State* L)
    {
        dmScript::GetInstance(L);
        return 1;
    }

    int SetCurrentScriptInstance(lua_State* L)
    {
        // Accepts a userdata of any kind; whether it is a usable instance is what the returned
        // boolean tells, asked after the instance has been set.
        luaL_checktype(L, 1, LUA_TUSERDATA);
        lua_pushvalue(L, 1);
        dmScript::SetInstance(L);
        lua_pushboolean(L, dmScript::IsInstanceValid(L));
        return 1;
    }

    int Base64Encode(lua_State* L)
    {
        // Checks the actual type, so a number is refused instead of being converted. The length
        // comes from Lua, so zero bytes inside the data are encoded too.
        luaL_checktype(L, 1, LUA_TSTRING);
        size_t length = 0;
        const uint8_t* data = (const uint8_t*)lua_tolstring(L, 1, &length);
        if (length == 0)
        {
            lua_pushstring(L, "");
            return 1;
        }
        // The outcome leaves the block in this flag because luaL_error may leave by longjmp, which
        // would skip the vector's destructor and leak the buffer.
        bool encoded;
        {
            uint32_t size = 0;
            // The call without an output buffer only obtains the size; the second call fills a
            // buffer of that size and sets size to what is pushed. The three bytes "Man", for
            // example, become the four characters "TWFu".
            dmCrypt::Base64Encode(data, (uint32_t)length, 0, &size);
            std::vector<uint8_t> out(size);
            encoded = dmCrypt::Base64Encode(data, (uint32_t)length, out.data(), &size);
            if (encoded)
                lua_pushlstring(L, (const char*)out.data(), size);
        }
        // raised with the buffer gone
        if (!encoded)
            return luaL_error(L, "Internal error in dmCrypt::Base64Encode");
        return 1;
    }

    int Base64Decode(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TSTRING);
        size_t length = 0;
        const uint8_t* text = (const uint8_t*)lua_tolstring(L, 1, &length);
        if (length == 0)
        {
            lua_pushstring(L, "");
            return 1;
        }
        bool decoded = false;
        {
            uint32_t size = 0;
            dmCrypt::Base64Decode(text, (uint32_t)length, 0, &size);
            // A size of 0 or 0xffffffff counts as a failed decode, so no buffer is made for it and
            // decoded stays false.
            if (size != 0 && size != 0xffffffffu)
            {
                std::vector<uint8_t> out(size);
                decoded = dmCrypt::Base64Decode(text, (uint32_t)length, out.data(), &size);
                if (decoded)
                    lua_pushlstring(L, (const char*)out.data(), size);
            }
        }
        // raised with the buffer gone
        if (!decoded)
        {
            // Logged before raising, so the input is on record even if the script catches the
            // error.
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Base64Decode failed: src_len=%u input='%.*s'", (unsigned)length,
                        (int)length, (const char*)text);
            return luaL_error(L, "Internal error in dmCrypt::Base64Decode");
        }
        return 1;
    }

    // Can be called at any time: without a callback it only resets both variables, so a second
    // call in a row changes nothing.
    void ReleaseRenderCallback()
    {
        if (g_RenderCallbackL)
            dmScript::Unref(g_RenderCallbackL, LUA_REGISTRYINDEX, g_RenderCallbackRef);
        g_RenderCallbackL = 0;
        g_RenderCallbackRef = LUA_NOREF;
    }

    int SetRenderCallback(lua_State* L)
    {
        // The old reference is released first whatever the argument is, so passing nil or nothing
        // clears the callback.
        ReleaseRenderCallback();
        if (lua_type(L, 1) == LUA_TFUNCTION)
        {
            // The caller may be a coroutine that is collected later, so the main thread is kept
            // for the calls. All threads of a Lua state share one registry, so a reference made
            // through L is valid there.
            g_RenderCallbackL = dmScript::GetMainThread(L);
            lua_pushvalue(L, 1);
            g_RenderCallbackRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
        }
        return 0;
    }

    static int PushRenderCallback(lua_State* L, void*)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_RenderCallbackRef);
        // The count of arguments pushed after the function, here none.
        return 0;
    }

    static void LogRenderCallbackError(const char* text, void*)
    {
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error in render callback: %s", text);
    }

    void PostRender(ExtensionParams*)
    {
        // The script may replace or clear the callback while it runs, which changes
        // g_RenderCallbackL; the local copy keeps the stack check on the state that was called.
        lua_State* L = g_RenderCallbackL;
        if (!L)
            return;
        int top = lua_gettop(L);
        dmScript::PCallPushedQuiet(L, PushRenderCallback, LogRenderCallbackError, 0);
        dmAssert(top == lua_gettop(L));
    }

    // A Lua C function gets no argument besides the state, so the severity is a template parameter
    // and each level becomes a function of its own. The text goes through "%s", so a message such
    // as "50% done" is not read as a format.
    template <LogSeverity SEVERITY>
    int Log(lua_State* L)
    {
        LogInternal(SEVERITY, LOG_DOMAIN, "%s", luaL_checkstring(L, 1));
        return 0;
    }

    // luaL_register reads up to the row with the null name, so new entries go before it.
    const luaL_Reg Vkncompat_methods[] = {
        {"crash", Nothing},
        {"open_url", Vkncompat::OpenURL},
        {"open_in_app_browser", Vkncompat::OpenInAppBrowser},
        {"close_in_app_browser", Vkncompat::CloseInAppBrowser},
        {"show_native_alert_window", Vkncompat::ShowNativeAlertWindow},
        {"are_push_notifications_enabled", Vkncompat::ArePushNotificationsEnabled},
        {"open_app_notifications_settings", Vkncompat::OpenAppNotificationsSettings},
        {"get_tandrel_experiment_info", Nil},
        {"get_install_store", Nil},
        {"getaddrinfo_async", Vkncompat::GetAddrInfoAsync},
        {"minimize_app", Nothing},
        {"get_obb_dir", Nil},
        {"get_files_dir", Nil},
        {"get_current_script_instance", GetCurrentScriptInstance},
        {"set_current_script_instance", SetCurrentScriptInstance},
        {"base64_decode", Base64Decode},
        {"base64_encode", Base64Encode},
        {"create_resource_limit_callback", Vkncompat::CreateResourceLimitCallback},
        {"patch_missed_api", Vkncompat::PatchMissedApi},
        {"set_alternate_icon", Vkncompat::SetAlternateIcon},
        {"async_save", Vkncompat::AsyncSave},
        {"async_save_flush", Vkncompat::AsyncSaveFlush},
        {"set_render_callback", SetRenderCallback},
        {0, 0},
    };

    const luaL_Reg Vkncompat_log_methods[] = {
        {"debug", Log<LOG_SEVERITY_USER_DEBUG>},
        {"info", Log<LOG_SEVERITY_INFO>},
        {"warn", Log<LOG_SEVERITY_WARNING>},
        {"error", Log<LOG_SEVERITY_ERROR>},
        {"fatal", Log<LOG_SEVERITY_FATAL>},
        {0, 0},
    };

    ExtensionResult AppInitializeVkncompat(ExtensionAppParams*)
    {
        // PostRender is registered here once for the application and not in Initialize; it returns
        // at once while no callback is set.
        dmExtension::RegisterCallback(dmExtension::CALLBACK_POST_RENDER, PostRender);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeVkncompat(ExtensionParams* params)
    {
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Extension '%s' is initialized", "vkncompat");
        lua_State* L = params->m_L;
        {
            DM_LUA_STACK_CHECK(L, 0);
            luaL_register(L, "vkncompat", Vkncompat_methods);
            lua_newtable(L);
            // With a null name luaL_register fills the table on top of the stack, the new one. The
            // module table lies below it at -2, receives it as "log" and is then popped, which
            // gives the net change of 0 that the check demands.
            luaL_register(L, 0, Vkncompat_log_methods);
            lua_setfield(L, -2, "log");
            lua_pop(L, 1);
        }
        dmLog::RegisterLogListener(Vkncompat::ResourceLimitHandler);
        Vkncompat::SetResourceLimitConfig(params->m_ConfigFile);
        Vkncompat::InitAsyncSaver();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeVkncompat(ExtensionParams* params)
    {
        // The saver goes first because its last callbacks still run Lua code. Such a callback may
        // set a new render or resource-limit callback, and the calls further down release that one
        // too.
        Vkncompat::ShutdownAsyncSaver(params->m_L);
        Vkncompat::ClearShowNativeAlertWindowCallbacks();
        // The listener is removed before the configuration is cleared, since the handler reads
        // settings through that handle.
        dmLog::UnregisterLogListener(Vkncompat::ResourceLimitHandler);
        Vkncompat::SetResourceLimitConfig(0);
        Vkncompat::FinalizeResourceLimitCallback();
        ReleaseRenderCallback();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateVkncompat(ExtensionParams* params)
    {
        // Work finished on other threads enters Lua from here, so script callbacks run on the
        // thread that calls Update.
        Vkncompat::UpdateGetAddrInfoAsync();
        Vkncompat::InvokeShowNativeAlertWindowCallbacks();
        Vkncompat::UpdateResourceLimitErrorCallback();
        Vkncompat::UpdateAsyncSaver(params->m_L);
        return EXTENSION_RESULT_OK;
    }

    void OnEventVkncompat(ExtensionParams*, const ExtensionEvent*) {}
}

static ExtensionDescBuffer g_VkncompatDesc;

void vkncompat()
{
    // The descriptor buffer has static storage, so the address given to registration stays valid
    // after this function returns.
    ExtensionRegister(&g_VkncompatDesc, sizeof(g_VkncompatDesc), "vkncompat", AppInitializeVkncompat, 0, InitializeVkncompat,
                      FinalizeVkncompat, UpdateVkncompat, OnEventVkncompat);
}
