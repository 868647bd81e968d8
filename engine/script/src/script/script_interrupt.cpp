// Stopping the Lua code that runs now, from a signal handler: a count hook
// on each open state raises "interrupted" (naming where the code was) until
// the scripts are resumed between frames. The engine runs LuaJIT's
// interpreter only, so the hook is seen by every loop.

#include "script/script_private.h"

#include <atomic>

namespace dmScript
{
    static const uint32_t MAX_STATES = 8;
    // Instructions between two checks of the hook.
    static const int INTERRUPT_COUNT = 1000;

    static std::atomic<lua_State*> g_States[MAX_STATES];

    static void InterruptHook(lua_State* L, lua_Debug* ar)
    {
        lua_Debug where;
        if (lua_getstack(L, 0, &where) && lua_getinfo(L, "Sl", &where) && where.currentline > 0)
            luaL_error(L, "interrupted at %s:%d", where.short_src, where.currentline);
        luaL_error(L, "interrupted");
    }

    void AddInterruptibleState(lua_State* L)
    {
        for (std::atomic<lua_State*>& slot : g_States)
        {
            lua_State* empty = 0;
            if (slot.compare_exchange_strong(empty, L))
                return;
        }
    }

    void RemoveInterruptibleState(lua_State* L)
    {
        for (std::atomic<lua_State*>& slot : g_States)
        {
            lua_State* expected = L;
            if (slot.compare_exchange_strong(expected, (lua_State*)0))
            {
                lua_sethook(L, 0, 0, 0);
                return;
            }
        }
    }

    void InterruptScripts()
    {
        for (std::atomic<lua_State*>& slot : g_States)
        {
            lua_State* L = slot.load();
            if (L)
                lua_sethook(L, InterruptHook, LUA_MASKCOUNT, INTERRUPT_COUNT);
        }
    }

    void ResumeScripts()
    {
        for (std::atomic<lua_State*>& slot : g_States)
        {
            lua_State* L = slot.load();
            if (L && lua_gethook(L) == InterruptHook)
                lua_sethook(L, 0, 0, 0);
        }
    }
}
