// The extension "EngineLogHooks" and its Lua module engine_log_hooks: named
// listeners on one log domain from a minimum severity. Lines arrive on the
// log thread, wait in per-listener queues and are delivered in the update.

#include <assert.h>
#include <string.h>

#include <string>
#include <vector>

// The Lua headers declare plain C functions without a C++ guard of their own; without this wrapper
// the names would be mangled and fail to link.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/mutex.h"
#include "extension/extension.h"
#include "script/script.h"

namespace
{
    const char LOG_DOMAIN[] = "EngineLogHooks";

    // One line on its way to a script. The text is an owned copy, so it outlives the log call; the
    // callback is borrowed from the listener, and 0 marks a line that must no longer be delivered.
    struct LogCommand
    {
        uint32_t                   m_Severity;
        std::string                m_Text;
        dmScript::LuaCallbackInfo* m_Callback;
    };

    // Owns its callback, but has no destructor that frees it: ReleaseListener has to run before an
    // entry is overwritten or erased.
    struct LogListenerHookData
    {
        std::string                m_Name;
        std::string                m_Domain;
        uint32_t                   m_Severity;
        dmScript::LuaCallbackInfo* m_Callback;
        std::vector<LogCommand>    m_Commands;
    };

    // Guards the listeners and their queues; the log thread fills them.
    dmMutex::HMutex                  g_Mutex = dmMutex::New();
    // Never destroyed: threads that log may still reach it while exit() runs.
    std::vector<LogListenerHookData>& g_Listeners = *new std::vector<LogListenerHookData>();
    // Main thread only.
    std::vector<LogCommand>          g_MainBuffer;
    // Set while Deliver is inside InvokeCallback, so ReleaseListener can tell that a script is
    // removing the very listener that is being called.
    dmScript::LuaCallbackInfo*       g_Delivering;
    bool                             g_DestroyDelivering;

    // UpdateLogHooks lets go of this lock before it invokes callbacks, so module functions called
    // from a callback can take it.
    struct ScopedLock
    {
        ScopedLock() { dmMutex::Lock(g_Mutex); }
        ~ScopedLock() { dmMutex::Unlock(g_Mutex); }
    };

    // Drops the listener's lines already taken for delivery, then its
    // callback (after the call when it is the one running now).
    void ReleaseListener(LogListenerHookData& listener)
    {
        // Lines still queued in the listener vanish with it, but those already moved to
        // g_MainBuffer would later invoke a destroyed callback unless their pointer is cleared.
        for (LogCommand& command : g_MainBuffer)
        {
            if (command.m_Callback == listener.m_Callback)
                command.m_Callback = 0;
        }
        // Destroying the running callback would pull it from under InvokeCallback, so Deliver is
        // told to do it after the call returns.
        if (listener.m_Callback == g_Delivering)
            g_DestroyDelivering = true;
        else
            dmScript::DestroyCallback(listener.m_Callback);
        listener.m_Callback = 0;
    }

    void GameLogListener(LogSeverity severity, const char* domain, const char* line)
    {
        // The extension's own lines are dropped before the lock is taken. A listener registered on
        // this domain therefore receives nothing.
        if (strcmp(domain, LOG_DOMAIN) == 0)
            return;
        ScopedLock lock;
        for (LogListenerHookData& listener : g_Listeners)
        {
            // The whole domain name must match, and the minimum is inclusive: with m_Severity 3, a
            // line of severity 3 or 4 is queued and one of 2 is not. Several matching listeners
            // each get their own copy.
            if (listener.m_Domain == domain && listener.m_Severity <= (uint32_t)severity)
                listener.m_Commands.push_back(LogCommand{(uint32_t)severity, line, listener.m_Callback});
        }
    }

    // register_listener(name, domain, severity, callback)
    int RegisterListener(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        const char* domain = luaL_checkstring(L, 2);
        uint32_t severity = dmScript::CheckInteger<uint32_t>(L, 3);
        // A wrong callback is logged and the script carries on, unlike the argument checks above,
        // which raise a Lua error. Nothing has been created yet, so nothing needs freeing.
        if (lua_type(L, 4) != LUA_TFUNCTION)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to register listener '%s' because the callback is invalid", name);
            return 0;
        }
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 4);
        // The checks that can raise a Lua error come before the lock, because such an error may
        // jump past the destructor and leave the mutex held.
        ScopedLock lock;
        // Room grows by at least 8 entries at a time: the first listener reserves 8, and a ninth
        // would ask for 16.
        if (g_Listeners.capacity() == g_Listeners.size())
            g_Listeners.reserve(g_Listeners.size() + 8);
        // Names are not checked for duplicates; a second listener of the same name is added beside
        // the first.
        g_Listeners.push_back(LogListenerHookData{name, domain, severity, callback, {}});
        return 0;
    }

    // unregister_listener(name): the first listener of that name.
    int UnregisterListener(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        ScopedLock lock;
        for (size_t i = 0; i < g_Listeners.size(); ++i)
        {
            if (g_Listeners[i].m_Name != name)
                continue;
            ReleaseListener(g_Listeners[i]);
            // The last listener fills the gap, so order is not kept: removing A from A, B, C
            // leaves C, B. This can change which of two equal names is found first next time.
            g_Listeners[i] = std::move(g_Listeners.back());
            g_Listeners.pop_back();
            break;
        }
        return 0;
    }

    int CleanListeners(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ScopedLock lock;
        // Callbacks are released before the vector is cleared, as clearing frees the entries but
        // not what m_Callback points to.
        for (LogListenerHookData& listener : g_Listeners)
            ReleaseListener(listener);
        g_Listeners.clear();
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"register_listener", RegisterListener},
        {"unregister_listener", UnregisterListener},
        {"clean_listeners", CleanListeners},
        {0, 0},
    };

    const struct
    {
        const char* m_Name;
        int         m_Value;
    } MODULE_CONSTANTS[] = {
        {"LOG_SEVERITY_DEBUG", LOG_SEVERITY_DEBUG},     {"LOG_SEVERITY_USER_DEBUG", LOG_SEVERITY_USER_DEBUG},
        {"LOG_SEVERITY_INFO", LOG_SEVERITY_INFO},       {"LOG_SEVERITY_WARNING", LOG_SEVERITY_WARNING},
        {"LOG_SEVERITY_ERROR", LOG_SEVERITY_ERROR},     {"LOG_SEVERITY_FATAL", LOG_SEVERITY_FATAL},
    };

    // Runs inside InvokeCallback to push the script's arguments, severity first and then the text,
    // from the command that Deliver passed as user_data.
    void PushLogLine(lua_State* L, void* user_data)
    {
        const LogCommand* command = (const LogCommand*)user_data;
        lua_pushinteger(L, command->m_Severity);
        lua_pushlstring(L, command->m_Text.data(), command->m_Text.size());
    }

    void Deliver(LogCommand& command)
    {
        if (!command.m_Callback)
            return;
        g_Delivering = command.m_Callback;
        dmScript::InvokeCallback(command.m_Callback, PushLogLine, &command);
        // The command is a local of UpdateLogHooks, not an entry of g_MainBuffer, so
        // ReleaseListener did not clear its pointer and the postponed destruction can still use
        // it.
        if (g_DestroyDelivering)
            dmScript::DestroyCallback(command.m_Callback);
        g_Delivering = 0;
        g_DestroyDelivering = false;
    }

    // Undoes RegisterLogListener when the application ends; there is no matching step when a
    // single extension instance is finalised.
    ExtensionResult AppFinalizeLogHooks(ExtensionAppParams*)
    {
        dmLog::UnregisterLogListener(GameLogListener);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeLogHooks(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "engine_log_hooks", MODULE_FUNCTIONS);
        for (const auto& c : MODULE_CONSTANTS)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        // luaL_register leaves the module table on the stack, where the loop above fills in the
        // constants; it is popped to restore the height the assert checks.
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        dmLog::RegisterLogListener(GameLogListener);
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Extension '%s' is initialized", "engine_log_hooks");
        return EXTENSION_RESULT_OK;
    }

    // Works in two steps: the queues are emptied into g_MainBuffer under the lock, then scripts
    // are called without it. Logging threads wait for the short move, not for Lua code.
    ExtensionResult UpdateLogHooks(ExtensionParams*)
    {
        {
            ScopedLock lock;
            for (LogListenerHookData& listener : g_Listeners)
            {
                for (LogCommand& command : listener.m_Commands)
                    g_MainBuffer.push_back(std::move(command));
                listener.m_Commands.clear();
            }
        }
        // Callbacks may unregister listeners, which clears their entries here.
        for (size_t i = 0; i < g_MainBuffer.size(); ++i)
        {
            LogCommand command = std::move(g_MainBuffer[i]);
            // Moving a command copies its raw pointer, so the slot is zeroed by hand and the local
            // command alone stands for the line being delivered.
            g_MainBuffer[i].m_Callback = 0;
            Deliver(command);
        }
        g_MainBuffer.clear();
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_LogHooksDesc;

void EngineLogHooks()
{
    ExtensionRegister(&g_LogHooksDesc, sizeof(g_LogHooksDesc), "EngineLogHooks", ExtensionAppInitializeNothing, AppFinalizeLogHooks,
                      InitializeLogHooks, 0, UpdateLogHooks, 0);
}
