// The hash user type and hash functions of scripts. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "dlib/allocator.h"
#include "dlib/crypt.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"

#include <string.h>

namespace dmScript
{
    static const char SCRIPT_TYPE_NAME_HASH[] = "hash";
    uint32_t SCRIPT_HASH_TYPE_HASH = dmHashString32(SCRIPT_TYPE_NAME_HASH);

    // The reverse text of hash in an arena of ARENA bytes: the recorded text
    // when it fits, else "<unknown:%llu>".
    template <uint32_t ARENA> struct ReverseText
    {
        uint8_t             m_Arena[ARENA];
        dmFixedMemAllocator m_Allocator;
        const char*         m_Text;

        explicit ReverseText(HashValue64 hash)
        {
            dmFixedMemAllocatorInit(&m_Allocator, ARENA, m_Arena);
            m_Text = dmHashReverseSafe64Alloc(&m_Allocator, hash);
        }
    };

    bool IsHash(lua_State* L, int index)
    {
        return GetUserType(L, index) == SCRIPT_HASH_TYPE_HASH;
    }

    HashValue64* ToHash(lua_State* L, int index)
    {
        return (HashValue64*)ToUserType(L, index, SCRIPT_HASH_TYPE_HASH);
    }

    HashValue64 CheckHash(lua_State* L, int index)
    {
        HashValue64* hash = ToHash(L, index);
        if (!hash)
            TypeError(L, index, SCRIPT_TYPE_NAME_HASH);
        return *hash;
    }

    HashValue64 CheckHashOrString(lua_State* L, int index)
    {
        HashValue64* hash = ToHash(L, index);
        if (hash)
            return *hash;
        if (lua_type(L, index) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return dmHashBuffer64(text, (uint32_t)length);
        }
        TypeError(L, index, "hash or string");
        return 0;
    }

    const char* GetStringFromHashOrString(lua_State* L, int index, char* buffer, uint32_t size)
    {
        HashValue64* hash = ToHash(L, index);
        if (hash)
        {
            ReverseText<128> text(*hash);
            dmStrlCpy(buffer, text.m_Text, size);
        }
        else if (lua_type(L, index) == LUA_TSTRING)
        {
            dmStrlCpy(buffer, lua_tostring(L, index), size);
        }
        else
        {
            dmStrlCpy(buffer, "<unknown type>", size);
        }
        return buffer;
    }

    // Pushes the weak table's key for hash: its 8 bytes in memory order.
    static void PushHashKey(lua_State* L, HashValue64 hash)
    {
        lua_pushlstring(L, (const char*)&hash, sizeof(hash));
    }

    void PushHash(lua_State* L, HashValue64 hash)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Context* context = CheckOpenScriptContext(L);

        if (context->m_HashInstances.Get(hash))
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
            PushHashKey(L, hash);
            lua_rawget(L, -2);
            if (!lua_isnil(L, -1))
            {
                lua_remove(L, -2);
                return;
            }
            lua_pop(L, 2);
        }

        HashValue64* value = (HashValue64*)lua_newuserdata(L, sizeof(HashValue64));
        *value = hash;
        luaL_getmetatable(L, SCRIPT_TYPE_NAME_HASH);
        lua_setmetatable(L, -2);

        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        lua_pushvalue(L, -2);
        int ref = luaL_ref(L, -2);
        lua_pop(L, 1);

        dmHashTable64<int>& instances = context->m_HashInstances;
        if (instances.Full())
            instances.SetCapacity(instances.Size(), instances.Size() + 256);
        instances.Put(hash, ref);

        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
        PushHashKey(L, hash);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    void ReleaseHash(lua_State* L, HashValue64 hash)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Context* context = GetScriptContext(L);
        if (!context || context->m_ContextTableRef == LUA_NOREF)
            return;
        int* ref = context->m_HashInstances.Get(hash);
        if (!ref || *ref == LUA_NOREF)
            return;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        lua_rawgeti(L, -1, *ref);
        HashValue64* anchored = ToHash(L, -1);
        if (anchored && *anchored == hash)
            luaL_unref(L, -2, *ref);
        // The anchor slot is free (or was never this value's): forget it so
        // that a later release cannot free a slot reused by another hash.
        *ref = LUA_NOREF;
        lua_pop(L, 2);
    }

    // Lua functions

    static int Script_Hash(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64* hash = ToHash(L, 1);
        if (hash)
        {
            PushHash(L, *hash);
            return 1;
        }
        const char* text = luaL_checklstring(L, 1, 0);
        PushHash(L, dmHashString64(text));
        return 1;
    }

    static int Script_HashToHex(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64 hash = CheckHash(L, 1);
        char buffer[17];
        dmSnPrintf(buffer, sizeof(buffer), "%016llx", (unsigned long long)hash);
        lua_pushstring(L, buffer);
        return 1;
    }

    static int Script_HashMD5(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* data = luaL_checklstring(L, 1, &length);
        uint8_t digest[16];
        dmCrypt::HashMd5((const uint8_t*)data, (uint32_t)length, digest);
        char hex[33];
        for (uint32_t i = 0; i < sizeof(digest); ++i)
            dmSnPrintf(hex + 2 * i, 3, "%02x", digest[i]);
        lua_pushlstring(L, hex, 32);
        return 1;
    }

    // Meta functions

    static int Hash_eq(lua_State* L)
    {
        lua_pushboolean(L, lua_rawequal(L, 1, 2));
        return 1;
    }

    static int Hash_lt(lua_State* L)
    {
        HashValue64 a = CheckHash(L, 1);
        HashValue64 b = CheckHash(L, 2);
        lua_pushboolean(L, a < b);
        return 1;
    }

    static int Hash_tostring(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        ReverseText<64> text(CheckHash(L, 1));
        char buffer[256];
        dmSnPrintf(buffer, sizeof(buffer), "%s: [%s]", SCRIPT_TYPE_NAME_HASH, text.m_Text);
        lua_pushstring(L, buffer);
        return 1;
    }

    // Pushes the concatenation text of one operand.
    static void PushConcatOperand(lua_State* L, int index)
    {
        HashValue64* hash = ToHash(L, index);
        if (hash)
        {
            ReverseText<256> text(*hash);
            char buffer[256];
            dmSnPrintf(buffer, sizeof(buffer), "[%s]", text.m_Text);
            lua_pushstring(L, buffer);
            return;
        }
        size_t length = 0;
        const char* text = luaL_checklstring(L, index, &length);
        lua_pushlstring(L, text, length);
    }

    static int Hash_concat(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        PushConcatOperand(L, 1);
        PushConcatOperand(L, 2);
        lua_concat(L, 2);
        return 1;
    }

    static int Hash_gc(lua_State* L)
    {
        // A value of another metatable that holds this __gc is left alone.
        HashValue64* value = ToHash(L, 1);
        if (!value)
            return 0;
        HashValue64 hash = *value;
        Context* context = GetScriptContext(L);
        if (!context || context->m_ContextWeakTableRef == LUA_NOREF || !context->m_HashInstances.Get(hash))
            return 0;
        DM_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
        PushHashKey(L, hash);
        lua_rawget(L, -2);
        if (lua_isnil(L, -1))
        {
            context->m_HashInstances.Erase(hash);
            dmHashReverseErase64(hash);
        }
        lua_pop(L, 2);
        return 0;
    }

    static const luaL_Reg ScriptHash_methods[] =
    {
        {"hash", Script_Hash},
        {0, 0},
    };

    void InitializeHash(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_newmetatable(L, SCRIPT_TYPE_NAME_HASH);
        SCRIPT_HASH_TYPE_HASH = SetUserType(L, -1, SCRIPT_TYPE_NAME_HASH);
        luaL_register(L, 0, ScriptHash_methods);

        lua_pushcfunction(L, Hash_eq);
        lua_setfield(L, -2, "__eq");
        lua_pushcfunction(L, Hash_tostring);
        lua_setfield(L, -2, "__tostring");
        lua_pushcfunction(L, Hash_concat);
        lua_setfield(L, -2, "__concat");
        lua_pushcfunction(L, Hash_lt);
        lua_setfield(L, -2, "__lt");
        lua_pushcfunction(L, Hash_gc);
        lua_setfield(L, -2, "__gc");
        // getmetatable gives a table of the constructor, and setmetatable
        // is refused, as for the other types.
        lua_newtable(L);
        luaL_register(L, 0, ScriptHash_methods);
        lua_setfield(L, -2, "__metatable");

        lua_register(L, "hash", Script_Hash);
        lua_register(L, "hash_to_hex", Script_HashToHex);
        lua_register(L, "hashmd5", Script_HashMD5);
        lua_pop(L, 1);
    }
}
