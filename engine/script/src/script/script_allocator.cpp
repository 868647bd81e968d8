#include "script/script_allocator.h"

#include <stdlib.h>
#include <string.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define DM_LUA_BLOCKS_HIDDEN_FROM_LEAK_CHECKS 1
#endif
#endif

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace dmScript
{
    namespace
    {
        // Lua gives the exact old size with every call, so the size alone
        // tells which allocator owns a block. LuaJIT's allocator is only had
        // with a state of its own: the holder state owns it and, when closed,
        // unmaps it whole.
        struct SplitAllocator
        {
            lua_State* m_Holder;
            lua_Alloc  m_Small;
            void*      m_SmallData;
        };

        // Heap blocks are pointed at only from the Lua state's own memory,
        // which the leak checker does not scan: the state owns them.
        void* Owned(void* block)
        {
#if defined(DM_LUA_BLOCKS_HIDDEN_FROM_LEAK_CHECKS)
            if (block)
                __lsan_ignore_object(block);
#endif
            return block;
        }

        // Blocks the heap has or is to have; kept out of line so the small
        // path saves no registers.
        __attribute__((noinline)) void* AllocateLarge(SplitAllocator* a, void* block, size_t old_size, size_t new_size)
        {
            const bool was_large = old_size >= LUA_LARGE_BLOCK_SIZE;
            const bool large = new_size >= LUA_LARGE_BLOCK_SIZE;
            if (new_size == 0)
            {
                free(block);
                return 0;
            }
            if (was_large && large)
                return Owned(realloc(block, new_size));
            // Across the threshold: the block moves to the other allocator.
            void* moved = large ? Owned(malloc(new_size)) : a->m_Small(a->m_SmallData, 0, 0, new_size);
            if (!moved)
                return 0;
            if (old_size != 0)
            {
                memcpy(moved, block, old_size < new_size ? old_size : new_size);
                if (was_large)
                    free(block);
                else
                    a->m_Small(a->m_SmallData, block, old_size, 0);
            }
            return moved;
        }

        void* Allocate(void* user, void* block, size_t old_size, size_t new_size)
        {
            SplitAllocator* a = (SplitAllocator*)user;
            if (old_size < LUA_LARGE_BLOCK_SIZE && new_size < LUA_LARGE_BLOCK_SIZE)
                return a->m_Small(a->m_SmallData, block, old_size, new_size);
            return AllocateLarge(a, block, old_size, new_size);
        }
    }

    lua_State* NewLuaState()
    {
        lua_State* holder = luaL_newstate();
        if (!holder)
            return 0;
        // The record lives in the holder's own memory: only the states point
        // at it, and their memory is the holder's too.
        void* small_data = 0;
        lua_Alloc small = lua_getallocf(holder, &small_data);
        SplitAllocator* a = (SplitAllocator*)small(small_data, 0, 0, sizeof(SplitAllocator));
        if (!a)
        {
            lua_close(holder);
            return 0;
        }
        a->m_Holder = holder;
        a->m_Small = small;
        a->m_SmallData = small_data;
        lua_State* L = lua_newstate(Allocate, a);
        if (!L)
        {
            small(small_data, a, sizeof(SplitAllocator), 0);
            lua_close(holder);
            return 0;
        }
        // The auxiliary library's panic handler, as luaL_newstate sets it.
        lua_CFunction panic = lua_atpanic(holder, 0);
        lua_atpanic(holder, panic);
        lua_atpanic(L, panic);
        return L;
    }

    void CloseLuaState(lua_State* L)
    {
        void* user = 0;
        lua_getallocf(L, &user);
        lua_close(L);
        SplitAllocator* a = (SplitAllocator*)user;
        lua_State* holder = a->m_Holder;
        a->m_Small(a->m_SmallData, a, sizeof(SplitAllocator), 0);
        lua_close(holder);
    }
}
