// Script instances and user types: registration, checks and the instance slot. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"
#include "script/script_type.h"

#include "dlib/dm_assert.h"
#include "dlib/hash.h"

#include <string.h>

#include <atomic>

namespace dmScript
{
    const uint32_t SCRIPT_METATABLE_TYPE_HASH_KEY = dmHashBufferNoReverse32("__dmengine_type", 15);

    // Registry keys (their addresses, as light userdata, which no Lua code
    // can make): the current instance, the registered metatables and the
    // metatables of PushOwnMetatable (weak keys), both mapped to their type
    // hashes. A type is known by its metatable's identity, never by a field
    // a script could have written into a metatable of its own.
    static char INSTANCE_KEY;
    static char TYPE_METATABLES_KEY;
    static char OWN_METATABLES_KEY;

    const char* META_TABLE_GET_URL = "__get_url";
    const char* META_TABLE_RESOLVE_PATH = "__resolve_path";
    const char* META_TABLE_IS_VALID = "__is_valid";
    const char* META_GET_INSTANCE_CONTEXT_TABLE_REF = "__get_instance_context_table_ref";
    const char* META_GET_UNIQUE_SCRIPT_ID = "__get_unique_script_id";
    const char* META_GET_INSTANCE_DATA_TABLE_REF = "__get_instance_data_table_ref";
    const char* META_TABLE_GET_USER_DATA = "__get_user_data";

    // Names of the tagged types, for type errors when the reverse-hash table
    // does not know them (reverse hashing is off in release runs).
    static const uint32_t MAX_TYPE_NAMES = 64;
    static const uint32_t MAX_TYPE_NAME_LENGTH = 64;
    static struct
    {
        uint32_t m_Hash;
        char     m_Name[MAX_TYPE_NAME_LENGTH];
    } g_TypeNames[MAX_TYPE_NAMES];
    static uint32_t g_TypeNameCount = 0;

    static void RememberTypeName(uint32_t hash, const char* name)
    {
        for (uint32_t i = 0; i < g_TypeNameCount; ++i)
        {
            if (g_TypeNames[i].m_Hash == hash)
                return;
        }
        if (g_TypeNameCount == MAX_TYPE_NAMES)
            return;
        g_TypeNames[g_TypeNameCount].m_Hash = hash;
        strncpy(g_TypeNames[g_TypeNameCount].m_Name, name, MAX_TYPE_NAME_LENGTH - 1);
        ++g_TypeNameCount;
    }

    static const char* TypeName(uint32_t hash)
    {
        const char* name = (const char*)dmHashReverse32(hash, 0);
        if (name)
            return name;
        for (uint32_t i = 0; i < g_TypeNameCount; ++i)
        {
            if (g_TypeNames[i].m_Hash == hash)
                return g_TypeNames[i].m_Name;
        }
        return "<unknown>";
    }

    // User types

    // The type hashes of the tagged metatables seen last, per thread. Tagged
    // metatables are registry entries that live as long as their state; a
    // state closing moves the generation on, which empties every cache.
    static const uint32_t USER_TYPE_CACHE_SIZE = 8;
    struct UserTypeCache
    {
        const void* m_Metatables[USER_TYPE_CACHE_SIZE];
        uint32_t    m_TypeHashes[USER_TYPE_CACHE_SIZE];
        uint32_t    m_Generation;
    };
    static std::atomic<uint32_t> g_UserTypeGeneration(1);
    static thread_local UserTypeCache t_UserTypeCache;

    void ForgetUserTypes()
    {
        g_UserTypeGeneration.fetch_add(1);
    }

    static UserTypeCache& CurrentUserTypeCache()
    {
        UserTypeCache& cache = t_UserTypeCache;
        const uint32_t generation = g_UserTypeGeneration.load(std::memory_order_relaxed);
        if (cache.m_Generation != generation)
        {
            memset(&cache, 0, sizeof(cache));
            cache.m_Generation = generation;
        }
        return cache;
    }

    static uint32_t UserTypeSlot(const void* metatable)
    {
        return (uint32_t)(((uintptr_t)metatable >> 6) % USER_TYPE_CACHE_SIZE);
    }

    static void RememberUserType(const void* metatable, uint32_t type_hash)
    {
        UserTypeCache& cache = CurrentUserTypeCache();
        const uint32_t slot = UserTypeSlot(metatable);
        cache.m_Metatables[slot] = metatable;
        cache.m_TypeHashes[slot] = type_hash;
    }

    uint32_t RegisterUserType(lua_State* L, const char* name, const luaL_Reg methods[], const luaL_Reg meta[])
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, name, methods);
        luaL_newmetatable(L, name);
        uint32_t type_hash = SetUserType(L, -1, name);
        luaL_register(L, 0, meta);
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 2);
        return type_hash;
    }

    // Pushes the registry table under key, made on first use (with weak
    // keys for weak).
    static void PushTypeTable(lua_State* L, char* key, bool weak)
    {
        lua_pushlightuserdata(L, key);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1))
            return;
        lua_pop(L, 1);
        lua_newtable(L);
        if (weak)
        {
            lua_createtable(L, 0, 1);
            SetField(L, "__mode", "k");
            lua_setmetatable(L, -2);
        }
        lua_pushlightuserdata(L, key);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }

    // Records the table at index (absolute) as a metatable of type_hash.
    static void RecordMetatable(lua_State* L, int index, char* key, uint32_t type_hash)
    {
        PushTypeTable(L, key, key == &OWN_METATABLES_KEY);
        lua_pushvalue(L, index);
        lua_pushnumber(L, (lua_Number)type_hash);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    // The type hash recorded for the metatable on top in the table under
    // key; 0 when it has none. Allocates nothing.
    static uint32_t RecordedType(lua_State* L, char* key)
    {
        lua_pushlightuserdata(L, key);
        lua_rawget(L, LUA_REGISTRYINDEX);
        uint32_t type_hash = 0;
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, -2);
            lua_rawget(L, -2);
            type_hash = (uint32_t)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return type_hash;
    }

    uint32_t SetUserType(lua_State* L, int index, const char* name)
    {
        DM_LUA_STACK_CHECK(L, 0);
        uint32_t type_hash = dmHashString32(name);
        RememberTypeName(type_hash, name);
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        lua_pushnumber(L, (lua_Number)type_hash);
        RawSetHashKey(L, index, SCRIPT_METATABLE_TYPE_HASH_KEY);
        RecordMetatable(L, index, &TYPE_METATABLES_KEY, type_hash);
        RememberUserType(lua_topointer(L, index), type_hash);
        return type_hash;
    }

    uint32_t GetUserType(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            return 0;
        if (!lua_getmetatable(L, index))
            return 0;
        const void* metatable = lua_topointer(L, -1);
        const UserTypeCache& cache = CurrentUserTypeCache();
        const uint32_t slot = UserTypeSlot(metatable);
        if (cache.m_Metatables[slot] == metatable)
        {
            lua_pop(L, 1);
            return cache.m_TypeHashes[slot];
        }
        // Only the registered metatables are remembered: those of single
        // values are collected with them.
        uint32_t type_hash = RecordedType(L, &TYPE_METATABLES_KEY);
        if (type_hash)
            RememberUserType(metatable, type_hash);
        else
            type_hash = RecordedType(L, &OWN_METATABLES_KEY);
        lua_pop(L, 1);
        return type_hash;
    }

    // Runs protected (PCallStep): the copy allocates.
    static int PushOwnMetatableProtected(lua_State* L)
    {
        const char* name = (const char*)lua_touserdata(L, 1);
        luaL_getmetatable(L, name);
        dmAssertMsg(lua_istable(L, -1), "no registered user type");
        const int type = lua_gettop(L);
        int count = 1;
        for (lua_pushnil(L); lua_next(L, type); lua_pop(L, 1))
            ++count;
        lua_createtable(L, 0, count);
        for (lua_pushnil(L); lua_next(L, type);)
        {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, type + 1);
        }
        RecordMetatable(L, type + 1, &OWN_METATABLES_KEY, dmHashString32(name));
        return 1;
    }

    void PushOwnMetatable(lua_State* L, const char* name)
    {
        DM_LUA_STACK_CHECK(L, 1);
        PCallStep(L, PushOwnMetatableProtected, (void*)name, 1);
    }

    void* ToUserType(lua_State* L, int index, uint32_t type_hash)
    {
        if (GetUserType(L, index) != type_hash)
            return 0;
        return lua_touserdata(L, index);
    }

    void* CheckUserType(lua_State* L, int index, uint32_t type_hash, const char* message)
    {
        void* data = ToUserType(L, index, type_hash);
        if (data)
            return data;
        if (message)
            luaL_error(L, "%s", message);
        TypeError(L, index, TypeName(type_hash));
        return 0;
    }

    int TypeError(lua_State* L, int index, const char* expected)
    {
        // The argument error resolves a relative index only after it has
        // pushed its message.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        return luaL_typerror(L, index, expected);
    }

    // Current instance

    void GetInstance(lua_State* L)
    {
        lua_pushlightuserdata(L, &INSTANCE_KEY);
        lua_rawget(L, LUA_REGISTRYINDEX);
    }

    // The pointer of the value SetInstance stored last and the state it
    // stored it in, so that the current instance's id needs no table read.
    // Another thread of the state (a coroutine) reads the table.
    static lua_State* g_InstanceState = 0;
    static void*      g_InstancePointer = 0;
    static uint64_t g_InstanceGeneration = 0;

    void SetInstance(lua_State* L)
    {
        ++g_InstanceGeneration;
        g_InstanceState = L;
        g_InstancePointer = lua_touserdata(L, -1);
        lua_pushlightuserdata(L, &INSTANCE_KEY);
        lua_insert(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }

    uint64_t GetInstanceGeneration()
    {
        return g_InstanceGeneration;
    }

    void ForgetInstance(lua_State* L)
    {
        // A new state may be made at the same address.
        ++g_InstanceGeneration;
        if (L == g_InstanceState)
            g_InstanceState = 0;
    }

    uintptr_t GetInstanceId(lua_State* L)
    {
        if (L == g_InstanceState)
            return (uintptr_t)g_InstancePointer;
        DM_LUA_STACK_CHECK(L, 0);
        GetInstance(L);
        uintptr_t id = (uintptr_t)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return id;
    }

    // Leaves the current instance's meta function and the instance on the
    // stack (ready for lua_call); false with the stack unchanged when the
    // instance has no metatable or no such function.
    static bool PushInstanceMetaFunction(lua_State* L, const char* name)
    {
        GetInstance(L);
        if (!lua_getmetatable(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        RawGetName(L, -1, name);
        lua_remove(L, -2);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 2);
            return false;
        }
        lua_insert(L, -2);
        return true;
    }

    bool IsInstanceValid(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!PushInstanceMetaFunction(L, META_TABLE_IS_VALID))
            return false;
        lua_call(L, 1, 1);
        bool valid = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return valid;
    }

    bool GetURL(lua_State* L, dmMessage::URL* url)
    {
        DM_LUA_STACK_CHECK(L, 0);
        GetInstance(L);
        // A script type answers from C what its metatable's entry would.
        const ScriptTypeProtocol* protocol = FindScriptTypeProtocol(GetUserType(L, -1));
        if (protocol && protocol->m_GetURL)
        {
            dmMessage::ResetURL(url);
            protocol->m_GetURL(lua_touserdata(L, -1), url);
            lua_pop(L, 1);
            return true;
        }
        bool found = false;
        if (lua_getmetatable(L, -1))
        {
            RawGetName(L, -1, META_TABLE_GET_URL);
            lua_remove(L, -2);
            found = !lua_isnil(L, -1);
            if (!found)
                lua_pop(L, 1);
        }
        if (!found)
        {
            lua_pop(L, 1);
            return false;
        }
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        *url = *CheckURL(L, -1);
        lua_pop(L, 2);
        return true;
    }

    bool ResolvePath(lua_State* L, const char* path, uint32_t path_size, HashValue64* out_hash)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!PushInstanceMetaFunction(L, META_TABLE_RESOLVE_PATH))
            return false;
        lua_pushlstring(L, path, path_size);
        lua_call(L, 2, 1);
        *out_hash = CheckHash(L, -1);
        lua_pop(L, 1);
        return true;
    }

    // Instance context table

    // The registry reference of the current instance's context table, or
    // NO_REF when it has none.
    static int GetInstanceContextTableRef(lua_State* L)
    {
        if (!PushInstanceMetaFunction(L, META_GET_INSTANCE_CONTEXT_TABLE_REF))
            return LUA_NOREF;
        lua_call(L, 1, 1);
        dmAssertMsg(lua_type(L, -1) == LUA_TNUMBER, "__get_instance_context_table_ref must return a number");
        int ref = (int)lua_tointeger(L, -1);
        lua_pop(L, 1);
        return ref;
    }

    // Pushes the current instance's context table; false (nothing pushed)
    // when there is none.
    static bool PushInstanceContextTable(lua_State* L)
    {
        int ref = GetInstanceContextTableRef(L);
        if (ref == LUA_NOREF)
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        return true;
    }

    bool SetInstanceContextValue(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, -2);
        if (!PushInstanceContextTable(L))
        {
            lua_pop(L, 2);
            return false;
        }
        lua_insert(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        return true;
    }

    void GetInstanceContextValue(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!PushInstanceContextTable(L))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_insert(L, -2);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }

    int RefInInstance(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, -1);
        if (!PushInstanceContextTable(L))
        {
            lua_pop(L, 1);
            return LUA_NOREF;
        }
        lua_insert(L, -2);
        int ref = luaL_ref(L, -2);
        lua_pop(L, 1);
        return ref;
    }

    void UnrefInInstance(lua_State* L, int reference)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!PushInstanceContextTable(L))
            return;
        luaL_unref(L, -1, reference);
        lua_pop(L, 1);
    }

    void ResolveInInstance(lua_State* L, int reference)
    {
        DM_LUA_STACK_CHECK(L, 1);
        if (!PushInstanceContextTable(L))
        {
            lua_pushnil(L);
            return;
        }
        lua_rawgeti(L, -1, reference);
        lua_remove(L, -2);
    }

    // The types module

#define DM_TYPES_FUNCTION(_name_, _test_)            \
    static int Types_##_name_(lua_State* L)          \
    {                                                \
        DM_LUA_STACK_CHECK(L, 1);                    \
        lua_pushboolean(L, _test_(L, 1));            \
        return 1;                                    \
    }

    DM_TYPES_FUNCTION(is_vector, IsVector)
    DM_TYPES_FUNCTION(is_matrix4, IsMatrix4)
    DM_TYPES_FUNCTION(is_vector3, IsVector3)
    DM_TYPES_FUNCTION(is_vector4, IsVector4)
    DM_TYPES_FUNCTION(is_quat, IsQuat)
    DM_TYPES_FUNCTION(is_hash, IsHash)
    DM_TYPES_FUNCTION(is_url, IsURL)

#undef DM_TYPES_FUNCTION

    static const luaL_Reg TYPES_FUNCTIONS[] =
    {
        {"is_vector", Types_is_vector},
        {"is_matrix4", Types_is_matrix4},
        {"is_vector3", Types_is_vector3},
        {"is_vector4", Types_is_vector4},
        {"is_quat", Types_is_quat},
        {"is_hash", Types_is_hash},
        {"is_url", Types_is_url},
        {0, 0},
    };

    void InitializeTypes(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "types", TYPES_FUNCTIONS);
        lua_pop(L, 1);
    }
}
