// The extension "AppleTrackingExt" and its Lua module appletracking: the
// tracking permission, its request and the names of its codes. Answers come
// on any thread; they wait in a locked queue for the update, which hands
// each to the one stored callback.

#include <assert.h>

#include <map>
#include <string>

// Turns the system's tracking status into the four codes scripts know, either at once as a return
// value or later through a callback. A request stores the script's function, then asks the system;
// the answer is converted and queued on whatever thread brings it. The extension's update empties
// the queue and calls into Lua, so Lua is not entered from the answering thread. Finalising drops
// answers still queued before it releases the callback.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "apptrackingtransparency/tracking_manager.h"
#include "dlib/thread_queue.h"
#include "extension/extension.h"
#include "ravix_lua_callback.h"

namespace AppleTracking
{
    // The codes scripts see.
    enum AuthorizationStatusCode : uint32_t
    {
        // Scripts see these numbers both as callback argument and as return value, so changing one
        // changes what existing scripts compare against.
        NOT_DETERMINED = 0,
        RESTRICTED     = 1,
        AUTHORIZED     = 2,
        DENIED         = 3,
    };

    // Keyed by the plain integer, so a number from a script can be looked up without first being
    // turned into an enumerator.
    const std::map<uint32_t, std::string> CODE_NAMES = {
        {NOT_DETERMINED, "NOT_DETERMINED"},
        {RESTRICTED, "RESTRICTED"},
        {AUTHORIZED, "AUTHORIZED"},
        {DENIED, "DENIED"},
    };

    struct StatusCode
    {
        // Goes by the framework's named constants, so the numbers scripts see do not depend on the
        // framework's own numbering. A status not listed here becomes NOT_DETERMINED.
        static AuthorizationStatusCode convert(int32_t system_status)
        {
            switch (system_status)
            {
            case AppTrackingTransparency::STATUS_RESTRICTED: return RESTRICTED;
            case AppTrackingTransparency::STATUS_DENIED: return DENIED;
            case AppTrackingTransparency::STATUS_AUTHORIZED: return AUTHORIZED;
            default: return NOT_DETERMINED;
            }
        }
    };

    class AuthCompletionHandlerParams : public ravix::Lua::CallbackParams
    {
    public:
        explicit AuthCompletionHandlerParams(AuthorizationStatusCode code) : m_Code(code) {}
        // Pushes the single argument of the script's function; the return value is the count of
        // values pushed.
        int32_t PushToStack(lua_State* L) override
        {
            lua_pushnumber(L, m_Code);
            return 1;
        }

    private:
        AuthorizationStatusCode m_Code;
    };

    ravix::Lua::Callback*               authCompletionHandler;
    dmThreadQueue<AuthorizationStatusCode> authResult;

    bool isOsSupported()
    {
        return true;
    }

    // The answers queued when the update began, run with the queue's lock
    // released. The callback is moved out before it runs: a request made
    // inside it stores a callback of its own.
    void update()
    {
        authResult.Flush(
            [](AuthorizationStatusCode code)
            {
                ravix::Lua::Callback callback(std::move(*authCompletionHandler));
                AuthCompletionHandlerParams params(code);
                callback.invoke(params);
            });
    }

    void clear()
    {
        // Answers that arrived after the last update end here without reaching Lua. The handler
        // object itself is kept, so a later initialise finds the pointer set and does not allocate
        // another.
        std::vector<AuthorizationStatusCode> dropped;
        authResult.TakeAll(&dropped);
        if (authCompletionHandler)
            authCompletionHandler->release();
    }
}

namespace
{
    int RequestTrackingAuthorization(lua_State* L)
    {
        using namespace AppleTracking;
        // Stored before the request goes out, so that even an immediate answer finds its callback
        // at the next update.
        authCompletionHandler->setup(L, 1);
        // May run on any thread, so it only converts and queues and leaves the Lua state alone.
        AppTrackingTransparency::RequestTrackingAuthorization([](int32_t status) { authResult.Push(StatusCode::convert(status)); });
        return 0;
    }

    int TrackingAuthorizationStatusCode(lua_State* L)
    {
        lua_pushnumber(L, AppleTracking::StatusCode::convert(AppTrackingTransparency::TrackingAuthorizationStatus()));
        return 1;
    }

    int AuthStatusCodeToString(lua_State* L)
    {
        // Checks the type itself, so the string "2" raises the error too, although Lua could
        // convert it to a number.
        if (lua_type(L, 1) != LUA_TNUMBER)
        {
            lua_pushstring(L, "Incorrect argument. Unsigned integer value expected.");
            return lua_error(L);
        }
        double number = lua_tonumber(L, 1);
        // Out of the unsigned range: no name (the conversion would be undefined).
        if (!(number >= 0 && number < 4294967296.0))
        {
            lua_pushnil(L);
            return 1;
        }
        // The cast drops a fraction: 2.7 looks up 2 and gives "AUTHORIZED". A whole number without
        // a name, such as 7, gives nil.
        auto found = AppleTracking::CODE_NAMES.find((uint32_t)number);
        if (found == AppleTracking::CODE_NAMES.end())
            lua_pushnil(L);
        else
            lua_pushstring(L, found->second.c_str());
        return 1;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"request_tracking_authorization", RequestTrackingAuthorization},
        {"tracking_authorization_status_code", TrackingAuthorizationStatusCode},
        {"auth_status_code_to_string", AuthStatusCodeToString},
        {0, 0},
    };

    ExtensionResult InitializeAppleTracking(ExtensionParams* params)
    {
        if (!AppleTracking::isOsSupported())
            return EXTENSION_RESULT_OK;
        lua_State* L = params->m_L;
        if (!AppleTracking::authCompletionHandler)
            AppleTracking::authCompletionHandler = new ravix::Lua::Callback(L, lua_gettop(L) + 1);
        // luaL_register leaves the module table on the stack; the pop removes it, and the assert
        // holds the function to leaving the stack as it found it.
        int top = lua_gettop(L);
        luaL_register(L, "appletracking", MODULE_FUNCTIONS);
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeAppleTracking(ExtensionParams*)
    {
        AppleTracking::clear();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateAppleTracking(ExtensionParams*)
    {
        AppleTracking::update();
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_AppleTrackingDesc;

void AppleTrackingExt()
{
    ExtensionRegister(&g_AppleTrackingDesc, sizeof(g_AppleTrackingDesc), "AppleTrackingExt", ExtensionAppInitializeNothing, 0,
                      InitializeAppleTracking, FinalizeAppleTracking, UpdateAppleTracking, 0);
}
