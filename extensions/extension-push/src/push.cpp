// The extension "Push" and its Lua module push: registration for remote
// notifications, the notification listener, the badge, and the delivery of
// the queued results on the main thread.

#include "push.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Carries push results from the application delegate to Lua callbacks. Delegate-side functions
// turn them into commands with heap texts and queue them; UpdatePush flushes the queues, and
// HandleCommand calls Lua and frees the texts. A registration callback is used once and moves from
// the shared State into its command, while the listener stays in State and serves many
// notifications. State outlives an engine, so FinalizePush destroys the callbacks and registration
// results but leaves queued notifications for the next engine.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"
#include "uikit/notifications.h"

#define LOG_DOMAIN "PUSHEXTEXTERNAL"

namespace dmPush
{
    State& GetState()
    {
        static State state;
        return state;
    }

    void OnRegistered(const uint8_t* token, uint32_t length)
    {
        State& s = GetState();
        if (!s.m_RegistrationCallback)
            return;
        // Two hex digits per byte plus the terminator: the bytes 0x0a and 0xff need 5 characters
        // and give "0aff". Each snprintf also writes a zero, which the next byte's digits
        // overwrite.
        char* text = (char*)malloc(length * 2 + 1);
        for (uint32_t i = 0; i < length; ++i)
            snprintf(text + i * 2, 3, "%02x", token[i]);
        text[length * 2] = 0;
        Command command = {s.m_RegistrationCallback, COMMAND_TYPE_REGISTRATION_RESULT, text, 0, false};
        s.m_CommandQueue.Push(command);
        // The command now owns the callback. Emptying the slot keeps Register and FinalizePush
        // from destroying it a second time, and makes a further result without a new registration
        // a no-op.
        s.m_RegistrationCallback = 0;
    }

    void OnRegistrationFailed(const char* description)
    {
        LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to register remote notifications: %s\n", description);
        State& s = GetState();
        if (!s.m_RegistrationCallback)
            return;
        Command command = {s.m_RegistrationCallback, COMMAND_TYPE_REGISTRATION_RESULT, 0, strdup(description), false};
        s.m_CommandQueue.Push(command);
        s.m_RegistrationCallback = 0;
    }

    void QueueNotification(const char* user_info, bool local, bool was_activated)
    {
        // the stand-in's user info is JSON text already; none is an empty object
        Command command = {0, local ? COMMAND_TYPE_LOCAL_MESSAGE_RESULT : COMMAND_TYPE_PUSH_MESSAGE_RESULT,
                           strdup(user_info && user_info[0] ? user_info : "{}"), 0, was_activated};
        GetState().m_NotificationQueue.Push(command);
    }
}

namespace
{
    using namespace dmPush;

    // Pushes the two arguments of the callback: the token and nil on success, or nil and a table
    // with an error field on failure.
    void PushRegistrationResult(lua_State* L, void* user_data)
    {
        const Command* command = (const Command*)user_data;
        if (command->m_Result)
            lua_pushstring(L, command->m_Result);
        else
            lua_pushnil(L);
        if (command->m_Error)
        {
            lua_newtable(L);
            dmScript::SetField(L, "error", command->m_Error);
        }
        else
            lua_pushnil(L);
    }

    void HandleRegistrationResult(Command* command)
    {
        dmScript::LuaCallbackInfo* callback = command->m_Callback;
        if (dmScript::IsCallbackValid(callback))
        {
            if (command->m_Error)
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "HandleRegistrationResult: %s", command->m_Error);
            dmScript::InvokeCallback(callback, PushRegistrationResult, command);
        }
        // Runs even if the callback was no longer valid, since the command owns it. A callback
        // that registers again is not affected, because the new one sits in State and not in this
        // command.
        dmScript::DestroyCallback(callback);
    }

    void PushNotification(lua_State* L, void* user_data)
    {
        const Command* command = (const Command*)user_data;
        // A payload that cannot be read as JSON reaches the listener as an empty table, so its
        // first argument is a table either way.
        if (!dmScript::JsonToLua(L, command->m_Result, strlen(command->m_Result)))
            lua_newtable(L);
        lua_pushinteger(L, command->m_Command == COMMAND_TYPE_PUSH_MESSAGE_RESULT ? ORIGIN_REMOTE : ORIGIN_LOCAL);
        lua_pushboolean(L, command->m_WasActivated);
    }

    void HandleNotification(Command* command)
    {
        // The listener is borrowed from State, so unlike a registration callback it is not
        // destroyed after the call.
        dmScript::LuaCallbackInfo* callback = command->m_Callback;
        if (dmScript::IsCallbackValid(callback))
            dmScript::InvokeCallback(callback, PushNotification, command);
    }

    void HandleCommand(Command* command)
    {
        switch (command->m_Command)
        {
        case COMMAND_TYPE_REGISTRATION_RESULT:
            HandleRegistrationResult(command);
            break;
        case COMMAND_TYPE_PUSH_MESSAGE_RESULT:
        case COMMAND_TYPE_LOCAL_MESSAGE_RESULT:
            HandleNotification(command);
            break;
        default:
            dmAssertMsg(false, "Unknown command type");
        }
        free(command->m_Result);
        free(command->m_Error);
    }

    // A notification met while no listener is set waits for one.
    void DeliverNotification(Command* command)
    {
        State& s = GetState();
        if (!s.m_Listener)
        {
            // The copy pushed back takes over the text pointers, so they must not be freed on this
            // path. HandleCommand frees them once the notification is delivered.
            s.m_NotificationQueue.Push(*command);
            return;
        }
        command->m_Callback = s.m_Listener;
        HandleCommand(command);
    }

    void FreeCommand(Command* command)
    {
        free(command->m_Result);
        free(command->m_Error);
        // Only registration commands own their callback. Destroying the one in a notification
        // command would destroy the listener that State still holds.
        if (command->m_Command == COMMAND_TYPE_REGISTRATION_RESULT && command->m_Callback)
            dmScript::DestroyCallback(command->m_Callback);
    }

    // Frees the texts and the owned callbacks of every queued command.
    void Discard(CommandQueue* queue)
    {
        queue->Flush([](Command& command) { FreeCommand(&command); });
    }

    void ReplaceCallback(dmScript::LuaCallbackInfo** slot, dmScript::LuaCallbackInfo* next)
    {
        if (*slot)
            dmScript::DestroyCallback(*slot);
        *slot = next;
    }

    int Register(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!lua_istable(L, 1))
            return DM_LUA_ERROR("First argument must be a table of notification types.");
        uint32_t types = 0;
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            // The values are flags joined into one mask: a table with NOTIFICATION_BADGE (1) and
            // NOTIFICATION_ALERT (4) gives 5. The mask with 7 further down drops bits outside the
            // three known types.
            types |= dmScript::CheckInteger<uint32_t>(L, -1, "notification type");
            lua_pop(L, 1);
        }
        State& s = GetState();
        // A registration still waiting for its result loses its callback here. The slot is emptied
        // before the new callback is created, so it does not point to a destroyed one if creation
        // ends in a Lua error.
        ReplaceCallback(&s.m_RegistrationCallback, 0);
        s.m_RegistrationCallback = dmScript::CreateCallback(L, 2);
        UIKit::ApplicationRegisterUserNotificationSettings(types & 7);
        UIKit::ApplicationRegisterForRemoteNotifications();
        return 0;
    }

    int SetListener(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::LuaCallbackInfo* listener = dmScript::CreateCallback(L, 1);
        ReplaceCallback(&GetState().m_Listener, listener);
        return 0;
    }

    int SetBadgeCount(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        UIKit::ApplicationSetIconBadgeNumber(luaL_checkinteger(L, 1));
        return 0;
    }

    // Setting the badge to 0 is how the issued notifications are cleared.
    int CancelAllIssued(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Passing through 1 makes the following 0 a real change even when the badge is at 0
        // already.
        UIKit::ApplicationSetIconBadgeNumber(1);
        UIKit::ApplicationSetIconBadgeNumber(0);
        return 0;
    }

    const luaL_Reg Push_methods[] = {
        {"register", Register},
        {"set_listener", SetListener},
        {"set_badge_count", SetBadgeCount},
        {"schedule", dmPush::Schedule},
        {"cancel", dmPush::Cancel},
        {"get_scheduled", dmPush::GetScheduled},
        {"get_all_scheduled", dmPush::GetAllScheduled},
        {"cancel_all_issued", CancelAllIssued},
        {0, 0},
    };

    const struct
    {
        const char* m_Name;
        int32_t     m_Value;
    } Push_constants[] = {
        {"NOTIFICATION_BADGE", 1}, {"NOTIFICATION_SOUND", 2}, {"NOTIFICATION_ALERT", 4},
        {"ORIGIN_REMOTE", ORIGIN_REMOTE}, {"ORIGIN_LOCAL", ORIGIN_LOCAL},
    };

    ExtensionResult InitializePush(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        DM_LUA_STACK_CHECK(L, 0);
        // Leaves the module table on the stack, where the loop adds the constants to it; the pop
        // afterwards restores the balance the stack check demands.
        luaL_register(L, "push", Push_methods);
        for (const auto& c : Push_constants)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizePush(ExtensionParams*)
    {
        State& s = GetState();
        // Queued registration results own callbacks tied to this engine's Lua state, so they go
        // now. The notification queue holds only texts and is kept.
        Discard(&s.m_CommandQueue);
        ReplaceCallback(&s.m_RegistrationCallback, 0);
        ReplaceCallback(&s.m_Listener, 0);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdatePush(ExtensionParams*)
    {
        State& s = GetState();
        // Without a listener the queue is not touched, so waiting notifications keep their order.
        if (s.m_Listener)
            s.m_NotificationQueue.Flush([](Command& command) { DeliverNotification(&command); });
        s.m_CommandQueue.Flush([](Command& command) { HandleCommand(&command); });
        return EXTENSION_RESULT_OK;
    }
}

namespace
{
    // The delegate and the queues live from static initialisation to exit,
    // across engine reboots.
    struct PushAppDelegateRegister
    {
        PushAppDelegateRegister()
        {
            // Creates the shared state before this constructor ends. Statics are destroyed in
            // reverse order, so the queues still exist when the destructor below discards them.
            GetState();
            dmPush::RegisterAppDelegate();
        }

        ~PushAppDelegateRegister()
        {
            // The delegate goes first, so that it cannot queue anything behind the discards.
            dmPush::UnregisterAppDelegate();
            State& s = GetState();
            Discard(&s.m_CommandQueue);
            Discard(&s.m_NotificationQueue);
        }
    };

    PushAppDelegateRegister g_PushAppDelegateRegister;
}

static ExtensionDescBuffer g_PushDesc;

void PushExtExternal()
{
    ExtensionRegister(&g_PushDesc, sizeof(g_PushDesc), "Push", ExtensionAppInitializeNothing, 0, InitializePush, FinalizePush, UpdatePush,
                      0);
}
