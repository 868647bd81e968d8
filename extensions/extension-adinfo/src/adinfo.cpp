// The extension "AdInfoExt" and its Lua module adinfo: the advertising
// identifier and whether tracking is allowed, in one asynchronous call. The
// identifier is read once, after the permission answer, and kept for the run.

#include <mutex>
#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#define DLIB_LOG_DOMAIN "ADINFOEXT"
#include "adsupport/identifier_manager.h"
#include "apptrackingtransparency/tracking_manager.h"
#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"
#include "storekit/storekit.h"

namespace
{
    // Non-null from an accepted get() until its answer has been delivered or the extension is
    // finalised; it also serves as the mark that a request is pending.
    dmScript::LuaCallbackInfo* g_Callback;

    // Written by the permission answer on any thread, read by the update.
    std::mutex   g_Mutex;
    // A flag of its own is needed because an empty identifier is a valid answer: that is what a
    // refused permission stores.
    bool         g_HasIdentifier;
    std::string  g_Identifier;

    bool IsAuthorized(int32_t status)
    {
        return status == AppTrackingTransparency::STATUS_AUTHORIZED;
    }

    // Copies the text and reads the flag under one lock, so the caller sees a matching pair even
    // if the answer arrives meanwhile.
    bool CachedIdentifier(std::string* identifier)
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        *identifier = g_Identifier;
        return g_HasIdentifier;
    }

    void RequestIdentifier()
    {
        // The identifier is fetched before the lock is taken, so the update waits just for the two
        // assignments.
        AppTrackingTransparency::RequestTrackingAuthorization([](int32_t status) {
            std::string identifier = IsAuthorized(status) ? AdSupport::AdvertisingIdentifier() : std::string();
            std::lock_guard<std::mutex> lock(g_Mutex);
            g_Identifier = identifier;
            g_HasIdentifier = true;
        });
    }

    int Get(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TFUNCTION);
        // A second get() before delivery returns false and leaves the first callback untouched.
        if (g_Callback)
        {
            dmLogError("Callback already in progress");
            lua_pushboolean(L, 0);
            return 1;
        }
        g_Callback = dmScript::CreateCallback(L, 1);
        std::string identifier;
        // With an answer already cached no new request is made, but the callback is still called
        // from the next update and not from inside get().
        if (!CachedIdentifier(&identifier))
            RequestIdentifier();
        lua_pushboolean(L, 1);
        return 1;
    }

    void PushIdentifier(lua_State* L, void* user_data)
    {
        const std::string* identifier = (const std::string*)user_data;
        lua_createtable(L, 0, 2);
        dmScript::SetField(L, "ad_ident", identifier->data(), identifier->size());
        // The tracking flag is asked for afresh at delivery, while the identifier comes from the
        // cache.
        dmScript::SetField(L, "ad_tracking_enabled", IsAuthorized(AppTrackingTransparency::TrackingAuthorizationStatus()));
    }

    void Deliver()
    {
        std::string identifier;
        // Tried in every update; it does nothing until both a callback and an answer are there.
        if (!g_Callback || !CachedIdentifier(&identifier))
            return;
        dmScript::LuaCallbackInfo* callback = g_Callback;
        dmScript::InvokeCallback(callback, PushIdentifier, &identifier);
        dmScript::DestroyCallback(callback);
        // Cleared after the call, so a get() made inside the callback still finds a request in
        // progress and returns false.
        g_Callback = 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"get", Get},
        {0, 0},
    };

    ExtensionResult InitializeAdInfo(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        luaL_register(L, "adinfo", MODULE_FUNCTIONS);
        lua_pop(L, 1);
        // Attribution is off by default; any value other than 0 registers the app at each
        // initialisation.
        if (ConfigFileGetInt(params->m_ConfigFile, "adinfo.register_for_attribution", 0) != 0)
            SKAdNetworkRegisterAppForAdNetworkAttribution();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeAdInfo(ExtensionParams*)
    {
        // A callback still waiting is destroyed without being called, because its Lua state is
        // about to go.
        if (g_Callback)
            dmScript::DestroyCallback(g_Callback);
        g_Callback = 0;
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Identifier = std::string();
        // With the flag reset, the first get() after a new initialisation asks for permission
        // again.
        g_HasIdentifier = false;
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateAdInfo(ExtensionParams*)
    {
        Deliver();
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_AdInfoDesc;

void AdInfoExt()
{
    ExtensionRegister(&g_AdInfoDesc, sizeof(g_AdInfoDesc), "AdInfoExt", 0, 0, InitializeAdInfo, FinalizeAdInfo,
                      UpdateAdInfo, 0);
}
