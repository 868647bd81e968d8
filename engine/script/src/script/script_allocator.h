#ifndef DM_SCRIPT_ALLOCATOR_H
#define DM_SCRIPT_ALLOCATOR_H

// Lua states whose allocator keeps a few freed large blocks. The state's thread.

#include <stddef.h>

struct lua_State;

// Lua states that keep a few freed large blocks for the next. LuaJIT maps
// each block of 128 KiB and up on its own and unmaps it when it is freed, so
// every large string or table costs a page fault per 4 KiB. Here large blocks
// are mappings too, but up to four freed ones (32 MiB) are kept and reused
// with their pages. Smaller blocks stay with LuaJIT's own allocator.
namespace dmScript
{
    // Blocks of this size and up are mappings of their own.
    const size_t LUA_LARGE_BLOCK_SIZE = 128 * 1024;

    // A new state on that allocator, or 0 when out of memory. On x86-64 only
    // LuaJIT builds with 64-bit object references (Debian's) take an
    // allocator of the host's; others refuse and this returns 0.
    lua_State* NewLuaState();
    // Closes a state made by NewLuaState and releases all its allocator holds.
    void CloseLuaState(lua_State* L);
}

#endif
