// The native stack left to the thread that runs Lua. LuaJIT bounds Lua's own
// recursion but cannot see the engine's frames between two Lua levels, so
// engine entries that run Lua before they return check what is left.

#include "script/script.h"

#include <pthread.h>
#include <stdint.h>
#include <string.h>

namespace dmScript
{
    // Bounds of the stack of the thread that read them (the one that runs
    // Lua); 0 when unknown.
    static uintptr_t g_StackLow = 0;
    static uintptr_t g_StackHigh = 0;
    static uintptr_t g_StackMargin = 0;

    static const uintptr_t MIN_MARGIN = 256 * 1024;

    void ReadNativeStackBounds()
    {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return;
        void* address = 0;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &address, &size) == 0 && address && size > 2 * MIN_MARGIN)
        {
            g_StackLow = (uintptr_t)address;
            g_StackHigh = g_StackLow + size;
            // An eighth, for the deepest engine path between two checks, the
            // error's unwinding and its report (larger frames under ASan).
            g_StackMargin = size / 8 > MIN_MARGIN ? size / 8 : MIN_MARGIN;
        }
        pthread_attr_destroy(&attr);
    }

    static uintptr_t NativeStackLeft()
    {
        const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
        if (here <= g_StackLow || here >= g_StackHigh)
            return UINTPTR_MAX; // another thread, or bounds unknown
        return here - g_StackLow;
    }

    void CheckNativeStack(lua_State* L)
    {
        if (NativeStackLeft() < g_StackMargin)
            luaL_error(L, "C stack overflow");
    }

    bool NativeStackNearEnd()
    {
        return NativeStackLeft() < g_StackMargin / 2;
    }

    // Lua's own libraries: LuaJIT runs their functions itself.
    static const char* const OWN_LIBRARIES[] = {"_G",    "string",  "table", "math", "coroutine", "io", "os",
                                                "debug", "package", "jit",   "bit",  "ffi",       0};

    // An engine function called from Lua: the check, then the function (its
    // address in upvalue 1), in the same frame.
    static int CheckedCall(lua_State* L)
    {
        CheckNativeStack(L);
        return ((lua_CFunction)lua_touserdata(L, lua_upvalueindex(1)))(L);
    }

    static bool OwnLibrary(const char* name)
    {
        for (const char* const* own = OWN_LIBRARIES; *own; ++own)
            if (strcmp(*own, name) == 0)
                return true;
        return false;
    }

    static bool HasMetatable(lua_State* L, int index)
    {
        if (!lua_getmetatable(L, index))
            return false;
        lua_pop(L, 1);
        return true;
    }

    static bool HasUpvalues(lua_State* L, int index)
    {
        if (!lua_getupvalue(L, index, 1))
            return false;
        lua_pop(L, 1);
        return true;
    }

    // Replaces each C function of the table on top (one without upvalues)
    // by the checked call of it; depth 0 goes on into plain tables.
    static void CheckFunctionsOf(lua_State* L, int depth)
    {
        const int table = lua_gettop(L);
        for (lua_pushnil(L); lua_next(L, table);)
        {
            if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1) && lua_tocfunction(L, -1) != CheckedCall && !HasUpvalues(L, -1))
            {
                lua_pushvalue(L, -2);
                lua_pushlightuserdata(L, (void*)lua_tocfunction(L, -2));
                lua_pushcclosure(L, CheckedCall, 1);
                lua_rawset(L, table); // an existing key: the walk goes on
            }
            else if (depth == 0 && lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) && !HasMetatable(L, -1))
            {
                CheckFunctionsOf(L, depth + 1);
            }
            lua_pop(L, 1);
        }
    }

    void CheckNativeStackInModules(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        for (lua_pushnil(L); lua_next(L, LUA_GLOBALSINDEX);)
        {
            if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) && !OwnLibrary(lua_tostring(L, -2)) && !HasMetatable(L, -1))
                CheckFunctionsOf(L, 0);
            lua_pop(L, 1);
        }
    }
}
