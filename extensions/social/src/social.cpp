// The extension "Social" and its Lua module social: registration and life
// cycle, initialisation, settings functions, and the delivery of queued SDK
// results to one-shot script callbacks.

#include "social_private.h"

#include <stdlib.h>
#include <string.h>

// Registers the Lua module, holds the SDK's login manager and carries queued results to Lua
// callbacks. MakeCommand copies the texts of a result and QueueCommand stores it; UpdateSocial
// later empties the queue through HandleCommand, which calls the script and frees the command. The
// state sits in the one Social object from GetSocial. There the app id lasts from application
// start to end and the login manager from Platform_SocialInit to AppFinalizeSocial, while
// FinalizeSocial drops the callbacks of a script context that ends.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"
#include "socialsdk/social_sdk.h"
#include "vwin/ios_extension.h"

#include "social_app_delegate.h"

#define LOG_DOMAIN "SOCIALEXTEXTERNAL"

namespace dmSocial
{
    static const char NOT_INITIALIZED[] = "Social has not been initialized, is social.appid set in game.project?";
    static const char MODULE_NAME[] = "social";

    // The local static is built on the first call, so SocialAppDelegateRegister can use it during
    // static initialisation whatever the order of the source files. It is complete before that
    // object is, and so is destroyed after it.
    Social& GetSocial()
    {
        static Social social;
        return social;
    }

    // The login manager doubles as the flag: it is null before Platform_SocialInit and after
    // AppFinalizeSocial.
    bool IsInitialized()
    {
        return GetSocial().m_Login != 0;
    }

    // luaL_error does not return, so the callers go on only with a login manager present.
    void CheckInitialized(lua_State* L)
    {
        if (!IsInitialized())
            luaL_error(L, "%s", NOT_INITIALIZED);
    }

    // The texts are duplicated so that the caller's strings may go away before the queue is
    // emptied. A null stays null, and the command owns the copies, which HandleCommand or
    // DropCommand frees.
    SocialCommand MakeCommand(uint8_t type, dmScript::LuaCallbackInfo* callback, int16_t state, const char* results, const char* error)
    {
        SocialCommand command;
        command.m_Callback = callback;
        command.m_Results = results ? strdup(results) : 0;
        command.m_Error = error ? strdup(error) : 0;
        command.m_Type = type;
        command.m_State = state;
        return command;
    }

    // Hands the texts and the callback over to the queue; the caller must not free them
    // afterwards.
    void QueueCommand(const SocialCommand& command)
    {
        GetSocial().m_Queue.Push(command);
    }

    // Takes a result to the push functions below. It lies on the stack of the Run function and
    // borrows its texts, so it must not be kept beyond the InvokeCallback call.
    struct CallbackResult
    {
        int16_t m_State;
        const char* m_Results;
        const char* m_Error;
    };

    // Pushes one table with the status and, if there is a message, the error; without one the
    // script reads the error field as nil.
    static void PushStatus(lua_State* L, void* user_data)
    {
        const CallbackResult* result = (const CallbackResult*)user_data;
        lua_createtable(L, 0, 2);
        dmScript::SetField(L, "status", result->m_State);
        if (result->m_Error)
        {
            dmScript::SetField(L, "error", result->m_Error);
        }
    }

    void RunStatusCallback(dmScript::LuaCallbackInfo* callback, int16_t state, const char* error)
    {
        CallbackResult result = {state, 0, error};
        dmScript::InvokeCallback(callback, PushStatus, &result);
    }

    // Pushes two values on either path, the data and then an error table, with nil where one is
    // missing, so the error stays the second argument even without data.
    static void PushJsonResult(lua_State* L, void* user_data)
    {
        const CallbackResult* result = (const CallbackResult*)user_data;
        // the bridge writes the results itself; text that does not decode
        // (logged by the decoder) reaches the script as no data
        if (!result->m_Results || dmScript::JsonToLua(L, result->m_Results, strlen(result->m_Results)) != 1)
            lua_pushnil(L);
        if (result->m_Error)
        {
            lua_createtable(L, 0, 1);
            dmScript::SetField(L, "error", result->m_Error);
        }
        else
        {
            lua_pushnil(L);
        }
    }

    void RunJsonResultCallback(dmScript::LuaCallbackInfo* callback, const char* results, const char* error)
    {
        CallbackResult result = {0, results, error};
        dmScript::InvokeCallback(callback, PushJsonResult, &result);
    }

    void HandleCommand(SocialCommand* command, void* lua_state)
    {
        // a command of an earlier script context (its callback went with it)
        // only frees its texts
        bool current = command->m_Callback && dmScript::GetCallbackLuaContext(command->m_Callback) == (lua_State*)lua_state;
        if (current)
        {
            if (command->m_Type == COMMAND_TYPE_JSON_RESULT)
                RunJsonResultCallback(command->m_Callback, command->m_Results, command->m_Error);
            else
                RunStatusCallback(command->m_Callback, command->m_State, command->m_Error);
            // The callback serves one result and is destroyed after its call. The texts are freed
            // last because the call reads them.
            dmScript::DestroyCallback(command->m_Callback);
        }
        free(command->m_Results);
        free(command->m_Error);
    }

    // Copies the strings and numbers of the table at index into out and returns their count, or -1
    // when a value of another type occurs. index must be absolute, as the pushed nil would shift a
    // relative one. Values past capacity are still type-checked but not stored, so 5 strings with
    // a capacity of 3 give 3. After success the caller frees the copies; after -1 they are freed
    // already and out must not be used.
    int luaTableToCArray(lua_State* L, int index, char** out, int capacity)
    {
        int count = 0;
        bool bad = false;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            int type = lua_type(L, -1);
            if (type != LUA_TSTRING && type != LUA_TNUMBER)
            {
                // Removes the value and the key, since after leaving the loop no lua_next call
                // takes the key off the stack.
                lua_pop(L, 2);
                bad = true;
                break;
            }
            if (count < capacity)
            {
                lua_pushvalue(L, -1); // a number becomes text on the copy only
                out[count++] = strdup(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        if (!bad)
            return count;
        for (int i = 0; i < count; ++i)
            free(out[i]);
        return -1;
    }

    // Creates the login manager, then hands over the URLs opened so far and
    // reports the activation.
    static void Platform_SocialInit()
    {
        Social& s = GetSocial();
        if (s.m_Login)
            s.m_Login->Release();
        s.m_Login = new SocialSdk::LoginManager();
        s.m_Delegate->HandlePendingURLs();
        s.m_Delegate->ActivateApp();
    }

    static int Social_Init(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // With an app id and social.autoinit left at its default of 1, InitializeSocial has
        // already created the login manager, so a script that calls init gets this error.
        if (IsInitialized())
            return DM_LUA_ERROR("Social has already been initialized");
        if (!GetSocial().m_AppId)
            return DM_LUA_ERROR("%s", NOT_INITIALIZED);
        Platform_SocialInit();
        return 0;
    }

    static int Social_GetVersion(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        const char* version = SocialSdk::SdkVersion();
        if (!version)
            return DM_LUA_ERROR("get_version not supported");
        char* copy = strdup(version);
        lua_pushstring(L, copy);
        free(copy);
        return 1;
    }

    static int Social_EnableEventUsage(lua_State* L)
    {
        CheckInitialized(L);
        // The SDK's switch limits the usage, so enabling passes false and Social_DisableEventUsage
        // passes true.
        SocialSdk::SetLimitEventAndDataUsage(false);
        return 0;
    }

    static int Social_DisableEventUsage(lua_State* L)
    {
        CheckInitialized(L);
        SocialSdk::SetLimitEventAndDataUsage(true);
        return 0;
    }

    static int Social_EnableAdvertiserTracking(lua_State* L)
    {
        CheckInitialized(L);
        SocialSdk::SetAdvertiserTrackingEnabled(true);
        return 0;
    }

    static int Social_DisableAdvertiserTracking(lua_State* L)
    {
        CheckInitialized(L);
        SocialSdk::SetAdvertiserTrackingEnabled(false);
        return 0;
    }

    static const luaL_Reg Social_methods[] = {
        {"init", Social_Init},
        {"get_version", Social_GetVersion},
        {"logout", Social_Logout},
        {"access_token", Social_AccessToken},
        {"permissions", Social_Permissions},
        {"post_event", Social_PostEvent},
        {"enable_event_usage", Social_EnableEventUsage},
        {"disable_event_usage", Social_DisableEventUsage},
        {"show_dialog", Social_ShowDialog},
        {"login_with_permissions", Social_LoginWithPermissions},
        {"deferred_deep_link", Social_DeferredDeepLink},
        {"enable_advertiser_tracking", Social_EnableAdvertiserTracking},
        {"disable_advertiser_tracking", Social_DisableAdvertiserTracking},
        {"set_default_audience", Social_SetDefaultAudience},
        {"login_with_tracking_preference", Social_LoginWithTrackingPreference},
        {"get_current_authentication_token", Social_GetCurrentAuthenticationToken},
        {"get_current_profile", Social_GetCurrentProfile},
        {"load_profile", Social_LoadProfile},
        {"get_user_id", Social_GetUserId},
        {"get_name", Social_GetName},
        {0, 0},
    };

    struct Constant
    {
        const char* m_Name;
        int32_t     m_Value;
    };

    // A value has meaning within its group alone: 1 is NONE for action types, filters and
    // audiences but LIMITED for login tracking. No end marker is needed, as InitializeSocial loops
    // over the array by its size.
    static const Constant Social_constants[] = {
        {"STATE_CREATED", STATE_CREATED},
        {"STATE_CREATED_TOKEN_LOADED", STATE_CREATED_TOKEN_LOADED},
        {"STATE_CREATED_OPENING", STATE_CREATED_OPENING},
        {"STATE_OPEN", STATE_OPEN},
        {"STATE_OPEN_TOKEN_EXTENDED", STATE_OPEN_TOKEN_EXTENDED},
        {"STATE_CLOSED", STATE_CLOSED},
        {"STATE_CLOSED_LOGIN_FAILED", STATE_CLOSED_LOGIN_FAILED},
        {"STATE_PROFILE_LOADED", STATE_PROFILE_LOADED},
        {"STATE_PROFILE_FAILED", STATE_PROFILE_FAILED},
        {"GAMEREQUEST_ACTIONTYPE_NONE", 1},
        {"GAMEREQUEST_ACTIONTYPE_SEND", 2},
        {"GAMEREQUEST_ACTIONTYPE_ASKFOR", 3},
        {"GAMEREQUEST_ACTIONTYPE_TURN", 4},
        {"GAMEREQUEST_FILTER_NONE", 1},
        {"GAMEREQUEST_FILTER_APPUSERS", 2},
        {"GAMEREQUEST_FILTER_APPNONUSERS", 3},
        {"AUDIENCE_NONE", 1},
        {"AUDIENCE_ONLYME", 2},
        {"AUDIENCE_FRIENDS", 3},
        {"AUDIENCE_EVERYONE", 4},
        {"LOGIN_TRACKING_LIMITED", 1},
        {"LOGIN_TRACKING_ENABLED", 2},
    };
}

namespace
{
    using namespace dmSocial;

    ExtensionResult AppInitializeSocial(ExtensionAppParams* params)
    {
        Social& s = GetSocial();
        const char* app_id = dmConfigFile::GetString(params->m_ConfigFile, "social.appid", 0);
        if (!app_id)
        {
            // The start still succeeds without an app id: InitializeSocial registers the module
            // but skips autoinit, and a script that calls init gets the NOT_INITIALIZED error.
            LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "No social.appid. Disabling module");
            return EXTENSION_RESULT_OK;
        }
        s.m_AppId = strdup(app_id);
        s.m_DisableEvents = dmConfigFile::GetInt(params->m_ConfigFile, "social.disable_events", 0);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult AppFinalizeSocial(ExtensionAppParams*)
    {
        Social& s = GetSocial();
        if (s.m_Login)
            s.m_Login->Release();
        s.m_Login = 0;
        free(s.m_AppId);
        // Cleared so that a next start without social.appid does not find the freed text.
        s.m_AppId = 0;
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeSocial(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        {
            DM_LUA_STACK_CHECK(L, 0);
            luaL_register(L, MODULE_NAME, Social_methods);
            for (const Constant& c : Social_constants)
            {
                dmScript::SetField(L, c.m_Name, c.m_Value);
            }
            lua_pop(L, 1);
            Analytics::RegisterConstants(L, MODULE_NAME);
        }
        Social& s = GetSocial();
        // The login manager outlives FinalizeSocial, so a new script context in the same run does
        // not create another one. A missing social.autoinit counts as 1.
        if (s.m_AppId && !s.m_Login && dmConfigFile::GetInt(params->m_ConfigFile, "social.autoinit", 1) != 0)
            Platform_SocialInit();
        return EXTENSION_RESULT_OK;
    }

    // Frees a command without calling its callback. Unlike HandleCommand it destroys the callback
    // without comparing contexts, as FinalizeSocial uses it while the Lua state still lives.
    void DropCommand(SocialCommand* command)
    {
        if (command->m_Callback)
            dmScript::DestroyCallback(command->m_Callback);
        free(command->m_Results);
        free(command->m_Error);
    }

    // The script context ends after this: callbacks still held are
    // released while their Lua state lives.
    ExtensionResult FinalizeSocial(ExtensionParams*)
    {
        Social& s = GetSocial();
        s.m_Queue.Flush([](SocialCommand& command) { DropCommand(&command); });
        // The pointer is taken and cleared under the mutex, so of two threads that do this just
        // one gets the callback. It is destroyed after the unlock, which keeps the locked stretch
        // short.
        dmMutex::Lock(s.m_ProfileMutex);
        dmScript::LuaCallbackInfo* pending = s.m_ProfileCallback;
        s.m_ProfileCallback = 0;
        dmMutex::Unlock(s.m_ProfileMutex);
        if (pending)
            dmScript::DestroyCallback(pending);
        s.m_Delegate->FinalizeSocial();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateSocial(ExtensionParams* params)
    {
        GetSocial().m_Queue.Flush([params](SocialCommand& command) { HandleCommand(&command, params->m_L); });
        return EXTENSION_RESULT_OK;
    }

    void OnEventSocial(ExtensionParams*, const ExtensionEvent*)
    {
    }

    // The delegate, the queue and the mutexes live from static
    // initialisation to exit: SDK completions may still arrive between an
    // engine shutdown and the next start.
    struct SocialAppDelegateRegister
    {
        // The mutex comes before the delegate, and the delegate before its registration, so that a
        // call from the engine finds both in place.
        SocialAppDelegateRegister()
        {
            NSAutoreleasePool pool;
            Social& s = GetSocial();
            s.m_ProfileMutex = dmMutex::New();
            s.m_Delegate = new SocialAppDelegate();
            dmExtension::RegisteriOSUIApplicationDelegate(s.m_Delegate);
            dmExtension::RegisteriOSUISceneDelegate(s.m_Delegate);
        }

        // Undoes the constructor in reverse: the delegate is unregistered before it is released,
        // so the engine is not left with a dead pointer, and the mutex goes last.
        ~SocialAppDelegateRegister()
        {
            Social& s = GetSocial();
            dmExtension::UnregisteriOSUISceneDelegate(s.m_Delegate);
            dmExtension::UnregisteriOSUIApplicationDelegate(s.m_Delegate);
            s.m_Delegate->Release();
            s.m_Delegate = 0;
            dmMutex::Delete(s.m_ProfileMutex);
            s.m_ProfileMutex = 0;
        }
    };

    SocialAppDelegateRegister g_SocialAppDelegateRegister;
}

static ExtensionDescBuffer g_SocialDesc;

void SocialExtExternal()
{
    ExtensionRegister(&g_SocialDesc, sizeof(g_SocialDesc), "Social", AppInitializeSocial, AppFinalizeSocial,
                      InitializeSocial, FinalizeSocial, UpdateSocial, OnEventSocial);
}
