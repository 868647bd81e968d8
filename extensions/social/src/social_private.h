#ifndef DM_SOCIAL_PRIVATE_H
#define DM_SOCIAL_PRIVATE_H

// The extension "Social": its state, the command queue that carries SDK
// results to the main thread, and the parts of the Lua module social.

#include <stdint.h>

#include "dlib/mutex.h"
#include "dlib/thread_queue.h"

struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace SocialSdk
{
    class LoginManager;
}

namespace dmSocial
{
    class SocialAppDelegate;

    enum CommandType : uint8_t
    {
        COMMAND_TYPE_JSON_RESULT = 4,   // dialogs, deferred deep link
        COMMAND_TYPE_LOGIN       = 5,
        COMMAND_TYPE_PROFILE     = 101,
    };

    enum SessionState : int16_t
    {
        STATE_CREATED              = 1,
        STATE_CREATED_TOKEN_LOADED = 2,
        STATE_CREATED_OPENING      = 3,
        STATE_OPEN                 = 4,
        STATE_OPEN_TOKEN_EXTENDED  = 5,
        STATE_CLOSED_LOGIN_FAILED  = 6,
        STATE_CLOSED               = 7,
        STATE_PROFILE_LOADED       = 101,
        STATE_PROFILE_FAILED       = 102,
    };

    struct SocialCommand
    {
        dmScript::LuaCallbackInfo* m_Callback; // owned
        char*                      m_Results;  // JSON text (malloc'ed), or null
        char*                      m_Error;    // malloc'ed, or null
        uint8_t                    m_Type;     // CommandType
        int16_t                    m_State;    // SessionState
    };

    // A command with copies of the texts (either may be null).
    SocialCommand MakeCommand(uint8_t type, dmScript::LuaCallbackInfo* callback, int16_t state, const char* results,
                              const char* error);

    struct Social
    {
        SocialSdk::LoginManager* m_Login; // the extension is initialised while it exists
        dmThreadQueue<SocialCommand> m_Queue;
        SocialAppDelegate* m_Delegate;
        int32_t m_DisableEvents;
        char* m_AppId; // null: the extension is disabled
        dmScript::LuaCallbackInfo* m_ProfileCallback;
        dmMutex::HMutex m_ProfileMutex;
    };

    Social& GetSocial();
    bool IsInitialized();
    void QueueCommand(const SocialCommand& command);
    // Answers the pending profile callback, when there is one (any thread).
    void QueueProfileResult(int16_t state, const char* error);

    // Script callbacks; the callback is not destroyed here.
    void RunStatusCallback(dmScript::LuaCallbackInfo* callback, int16_t state, const char* error);
    void RunJsonResultCallback(dmScript::LuaCallbackInfo* callback, const char* results, const char* error);
    // Main thread: delivers the command to its callback, then frees it.
    void HandleCommand(SocialCommand* command, void* lua_state);

    // Copies the table's values (texts, numbers in text form) into new C
    // strings, at most capacity of them; -1 (nothing kept) when a value is
    // of another type. The caller frees the copies.
    int luaTableToCArray(lua_State* L, int index, char** out, int capacity);

    // Lua functions, each first checking that the extension is initialised.
    int Social_PostEvent(lua_State* L);
    int Social_Logout(lua_State* L);
    int Social_AccessToken(lua_State* L);
    int Social_Permissions(lua_State* L);
    int Social_LoginWithPermissions(lua_State* L);
    int Social_LoginWithTrackingPreference(lua_State* L);
    int Social_SetDefaultAudience(lua_State* L);
    int Social_GetCurrentAuthenticationToken(lua_State* L);
    int Social_GetCurrentProfile(lua_State* L);
    int Social_LoadProfile(lua_State* L);
    int Social_GetUserId(lua_State* L);
    int Social_GetName(lua_State* L);
    int Social_ShowDialog(lua_State* L);
    int Social_DeferredDeepLink(lua_State* L);
    // Raises the not-initialised error unless the extension is initialised.
    void CheckInitialized(lua_State* L);

    namespace Analytics
    {
        // Adds the event and parameter constants to the module table named
        // module (fetched from the globals).
        void RegisterConstants(lua_State* L, const char* module);
    }
}

#endif
