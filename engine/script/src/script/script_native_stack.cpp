// The native stack left to the thread that runs Lua. LuaJIT bounds Lua's own
// recursion but cannot see the engine's frames between two Lua levels, so
// engine entries that run Lua before they return check what is left.

#include "script/script.h"

#include <pthread.h>
#include <stdint.h>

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
}
