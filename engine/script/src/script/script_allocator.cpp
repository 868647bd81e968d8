// Lua states whose allocator keeps a few freed large blocks. The state's thread.

#include "script/script_allocator.h"
#include "script/script_private.h"

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace dmScript
{
    namespace
    {
        // Freed large blocks kept for the next: at most this many, holding at
        // most this many bytes of mappings.
        const uint32_t KEPT_BLOCKS_MAX = 4;
        const size_t   KEPT_BYTES_MAX = 32u << 20;
        const size_t   PAGE = 4096;
        // A large block's mapping starts with its length; the block follows,
        // aligned as malloc aligns.
        const size_t   HEADER = 16;

        // Lua gives the exact old size with every call, so the size alone
        // tells which allocator owns a block. LuaJIT's allocator is only had
        // with a state of its own: the holder state owns it and, when closed,
        // unmaps it whole.
        struct SplitAllocator
        {
            lua_State* m_Holder;
            lua_Alloc  m_Small;
            void*      m_SmallData;
            void*      m_Kept[KEPT_BLOCKS_MAX];
            uint32_t   m_KeptCount;
            size_t     m_KeptBytes;
        };

        size_t MappingOf(void* block)
        {
            return *(size_t*)((char*)block - HEADER);
        }

        void Unmap(void* block)
        {
            munmap((char*)block - HEADER, MappingOf(block));
        }

        // A kept block of at least new_size and at most twice that, or a new
        // mapping; kept blocks have their pages already, so reusing one
        // faults none in.
        void* MapLarge(SplitAllocator* a, size_t new_size)
        {
            const size_t needed = HEADER + new_size;
            for (uint32_t i = 0; i < a->m_KeptCount; ++i)
            {
                void* block = a->m_Kept[i];
                const size_t mapping = MappingOf(block);
                if (mapping >= needed && mapping / 2 <= needed)
                {
                    a->m_Kept[i] = a->m_Kept[--a->m_KeptCount];
                    a->m_KeptBytes -= mapping;
                    return block;
                }
            }
            const size_t mapping = (needed + PAGE - 1) & ~(PAGE - 1);
            void* base = mmap(0, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED)
                return 0;
            *(size_t*)base = mapping;
            return (char*)base + HEADER;
        }

        void ReleaseLarge(SplitAllocator* a, void* block)
        {
            const size_t mapping = MappingOf(block);
            if (a->m_KeptCount < KEPT_BLOCKS_MAX && a->m_KeptBytes + mapping <= KEPT_BYTES_MAX)
            {
                a->m_Kept[a->m_KeptCount++] = block;
                a->m_KeptBytes += mapping;
                return;
            }
            Unmap(block);
        }

        // Blocks that are or are to be large; kept out of line so the small
        // path saves no registers.
        __attribute__((noinline)) void* AllocateLarge(SplitAllocator* a, void* block, size_t old_size, size_t new_size)
        {
            const bool was_large = old_size >= LUA_LARGE_BLOCK_SIZE;
            const bool large = new_size >= LUA_LARGE_BLOCK_SIZE;
            if (new_size == 0)
            {
                ReleaseLarge(a, block);
                return 0;
            }
            if (was_large && large && HEADER + new_size <= MappingOf(block))
                return block;
            void* moved = large ? MapLarge(a, new_size) : a->m_Small(a->m_SmallData, 0, 0, new_size);
            if (!moved)
                return 0;
            if (old_size != 0)
            {
                memcpy(moved, block, old_size < new_size ? old_size : new_size);
                if (was_large)
                    ReleaseLarge(a, block);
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
        memset(a, 0, sizeof(*a));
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
        RemoveInterruptibleState(L);
        lua_close(L);
        SplitAllocator* a = (SplitAllocator*)user;
        for (uint32_t i = 0; i < a->m_KeptCount; ++i)
            Unmap(a->m_Kept[i]);
        lua_State* holder = a->m_Holder;
        a->m_Small(a->m_SmallData, a, sizeof(SplitAllocator), 0);
        lua_close(holder);
    }
}
