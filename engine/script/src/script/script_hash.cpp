// The hash user type and hash functions of scripts. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "dlib/allocator.h"
#include "dlib/crypt.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"

#include <stddef.h>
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

    // A hash value's memory: the hash, then its memo word.
    struct HashValue
    {
        HashValue64 m_Hash;
        uint64_t m_Memo;
    };
    static_assert(offsetof(HashValue, m_Hash) == 0, "ToHash points at the hash");

    uint64_t* HashMemo(HashValue64* hash)
    {
        return &((HashValue*)hash)->m_Memo;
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

    // The values made last stay anchored in a ring of this many slots of
    // the anchor table, so that a name made anew every frame is not made
    // anew every frame; any other value lives only while Lua holds it.
    static const uint32_t RECENT_HASHES = 256;

    // Pushes the weak table's key for hash: its 8 bytes in memory order.
    static void PushHashKey(lua_State* L, HashValue64 hash)
    {
        lua_pushlstring(L, (const char*)&hash, sizeof(hash));
    }

    // Anchors the value on top in the ring's next slot; the value it
    // replaces there is anchored no more. Returns the slot.
    static uint32_t AnchorRecent(lua_State* L, Context* context)
    {
        const uint32_t slot = context->m_HashRingNext % RECENT_HASHES + 1;
        context->m_HashRingNext = slot % RECENT_HASHES;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        lua_rawgeti(L, -1, (int)slot);
        HashValue64* replaced = ToHash(L, -1);
        HashEntry* entry = replaced ? context->m_HashInstances.Get(*replaced) : 0;
        if (entry && entry->m_Slot == slot)
            entry->m_Slot = 0;
        lua_pop(L, 1);
        lua_pushvalue(L, -2);
        lua_rawseti(L, -2, (int)slot);
        lua_pop(L, 1);
        return slot;
    }

    // A weak table keeps the room of its collected entries: once most of
    // the values it held are gone, it is made anew with those left.
    static const uint32_t COMPACT_FROM = 4096;

    static void CompactWeakTable(lua_State* L, Context* context)
    {
        // First, so that a finalizer that runs meanwhile does not start again.
        context->m_HashPeak = context->m_HashInstances.Size();
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
        const int old = lua_gettop(L);
        lua_createtable(L, 0, (int)context->m_HashInstances.Size());
        lua_getmetatable(L, old);
        lua_setmetatable(L, -2);
        for (lua_pushnil(L); lua_next(L, old);)
        {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -4);
        }
        lua_rawseti(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
        lua_pop(L, 1);
    }

    // Pushes the interned value of hash; owns_text: the caller recorded
    // the hash's reverse text for it.
    static void PushInterned(lua_State* L, HashValue64 hash, bool owns_text)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Context* context = CheckOpenScriptContext(L);

        HashEntry* known = context->m_HashInstances.Get(hash);
        if (known)
        {
            known->m_OwnsText |= owns_text;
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

        dmHashTable64<HashEntry>& instances = context->m_HashInstances;
        if (context->m_HashPeak >= COMPACT_FROM && instances.Size() < context->m_HashPeak / 4)
            CompactWeakTable(L, context);

        HashValue* value = (HashValue*)lua_newuserdata(L, sizeof(HashValue));
        value->m_Hash = hash;
        value->m_Memo = 0;
        luaL_getmetatable(L, SCRIPT_TYPE_NAME_HASH);
        lua_setmetatable(L, -2);
        const uint32_t slot = AnchorRecent(L, context);

        // A collected value's entry may still wait for its finalizer: the
        // new value takes it over.
        HashEntry* entry = instances.Get(hash);
        if (entry)
        {
            entry->m_Slot = slot;
            entry->m_OwnsText |= owns_text;
        }
        else
        {
            if (instances.Full())
                instances.SetCapacity(instances.Size(), instances.Size() + 256);
            HashEntry fresh = {slot, owns_text};
            instances.Put(hash, fresh);
            if (instances.Size() > context->m_HashPeak)
                context->m_HashPeak = instances.Size();
        }

        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
        PushHashKey(L, hash);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    void PushHash(lua_State* L, HashValue64 hash)
    {
        PushInterned(L, hash, false);
    }

    void ReleaseHash(lua_State* L, HashValue64 hash)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Context* context = GetScriptContext(L);
        if (!context || context->m_ContextTableRef == LUA_NOREF)
            return;
        HashEntry* entry = context->m_HashInstances.Get(hash);
        if (!entry)
            return;
        // The id is done with: its reverse text goes with its last value.
        entry->m_OwnsText = true;
        if (entry->m_Slot == 0)
            return;
        const uint32_t slot = entry->m_Slot;
        entry->m_Slot = 0;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        lua_rawgeti(L, -1, (int)slot);
        HashValue64* anchored = ToHash(L, -1);
        lua_pop(L, 1);
        if (anchored && *anchored == hash)
        {
            lua_pushnil(L);
            lua_rawseti(L, -2, (int)slot);
        }
        lua_pop(L, 1);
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
        // A text that no one recorded before goes with the value.
        const bool recorded = dmHashReverse64(dmHashBufferNoReverse64(text, (uint32_t)strlen(text)), 0) != 0;
        PushInterned(L, dmHashString64(text), !recorded);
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
        // Looked up again: pushing the key may have run other finalizers.
        HashEntry* entry = context->m_HashInstances.Get(hash);
        if (lua_isnil(L, -1) && entry)
        {
            const bool owns_text = entry->m_OwnsText;
            context->m_HashInstances.Erase(hash);
            if (owns_text)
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
