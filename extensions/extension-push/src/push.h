#ifndef PUSH_H
#define PUSH_H

// The push extension's records: commands that carry platform results to
// the Lua side, their thread queues, and the extension state the platform
// delegate and the Lua module share.

#include <stdint.h>

#include "dlib/thread_queue.h"

struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmPush
{
    enum CommandType : uint32_t
    {
        COMMAND_TYPE_REGISTRATION_RESULT = 0,
        COMMAND_TYPE_PUSH_MESSAGE_RESULT = 1,
        COMMAND_TYPE_LOCAL_MESSAGE_RESULT = 2,
    };

    enum Origin : int32_t
    {
        ORIGIN_REMOTE = 0,
        ORIGIN_LOCAL = 1,
    };

    struct Command
    {
        dmScript::LuaCallbackInfo* m_Callback; // owned for registration results
        uint32_t                   m_Command;  // CommandType
        char*                      m_Result;   // token text or payload JSON (malloc'ed)
        char*                      m_Error;    // malloc'ed, or null
        bool                       m_WasActivated;
    };

    typedef dmThreadQueue<Command> CommandQueue;

    struct State
    {
        dmScript::LuaCallbackInfo* m_RegistrationCallback = 0;
        dmScript::LuaCallbackInfo* m_Listener = 0;
        CommandQueue               m_CommandQueue;      // registration results
        CommandQueue               m_NotificationQueue; // waiting for the listener
    };

    // Lives from its first use (static initialisation) to exit, across
    // engine reboots.
    State& GetState();

    // The delegate object of the application, its scenes and the
    // notification centre (push_delegate.cpp).
    void RegisterAppDelegate();
    void UnregisterAppDelegate();

    // Delegate side: the token text is the hex of every byte.
    void OnRegistered(const uint8_t* token, uint32_t length);
    void OnRegistrationFailed(const char* description);
    void QueueNotification(const char* user_info, bool local, bool was_activated);

    // Local notifications over the shared application (push_local.cpp).
    int Schedule(lua_State* L);
    int Cancel(lua_State* L);
    int GetScheduled(lua_State* L);
    int GetAllScheduled(lua_State* L);
}

#endif
