// The metatable of a script type: each entry is a closure over the type's
// protocol record and its type hash. Main thread.

#include "script/script_type.h"

#include "dlib/hash.h"

namespace dmScript
{
    // Builds the metatable through which the runtime queries a script object, and answers each
    // query by calling into a ScriptTypeProtocol record. RegisterScriptType makes the metatable
    // and gives each entry the record and the type hash as upvalues, so one set of C functions
    // serves several types. A metamethod reads those upvalues, tests the value at index 1 against
    // the hash where it needs the object, and calls the matching function of the record.
    // Registration also notes the record in a small process-wide table, where C callers find it by
    // hash without a Lua state.
    static const ScriptTypeProtocol* Protocol(lua_State* L)
    {
        return (const ScriptTypeProtocol*)lua_touserdata(L, lua_upvalueindex(1));
    }

    // Upvalue 2 went in as a Lua number; a double holds every 32-bit hash exactly, so the cast
    // back loses nothing.
    static uint32_t TypeHash(lua_State* L)
    {
        return (uint32_t)lua_tonumber(L, lua_upvalueindex(2));
    }

    // The object at index 1, or a type error.
    static void* CheckObject(lua_State* L)
    {
        return CheckUserType(L, 1, TypeHash(L), 0);
    }

    // The object at index 1, or null for a value of another type.
    static void* ToObject(lua_State* L)
    {
        return ToUserType(L, 1, TypeHash(L));
    }

    static int ToString(lua_State* L)
    {
        lua_pushfstring(L, "%s: %p", Protocol(L)->m_Name, lua_touserdata(L, 1));
        return 1;
    }

    static int Index(lua_State* L)
    {
        void* object = CheckObject(L);
        DM_LUA_STACK_CHECK(L, 1);
        // m_DataTableRef gives a registry reference, so the object's fields live in an ordinary
        // Lua table and not in the userdata.
        lua_rawgeti(L, LUA_REGISTRYINDEX, Protocol(L)->m_DataTableRef(object));
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        return 1;
    }

    static int NewIndex(lua_State* L)
    {
        void* object = CheckObject(L);
        DM_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, Protocol(L)->m_DataTableRef(object));
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_settable(L, -3);
        lua_pop(L, 1);
        return 0;
    }

    static int GetURL(lua_State* L)
    {
        const ScriptTypeProtocol* protocol = Protocol(L);
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        // Without m_GetURL the reset URL is pushed and index 1 is not even checked.
        if (protocol->m_GetURL)
            protocol->m_GetURL(CheckObject(L), &url);
        PushURL(L, url);
        return 1;
    }

    static int ResolvePath(lua_State* L)
    {
        const ScriptTypeProtocol* protocol = Protocol(L);
        if (!protocol->m_ResolvePath)
        {
            PushHash(L, dmHashString64(luaL_checkstring(L, 2)));
            return 1;
        }
        void* object = CheckObject(L);
        size_t size = 0;
        const char* path = luaL_checklstring(L, 2, &size);
        PushHash(L, protocol->m_ResolvePath(object, path, (uint32_t)size));
        return 1;
    }

    // A value of another type answers false here, while __index raises a type error for it.
    static int IsValid(lua_State* L)
    {
        void* object = ToObject(L);
        lua_pushboolean(L, object != 0 && Protocol(L)->m_IsValid(object));
        return 1;
    }

    static int GetContextTableRef(lua_State* L)
    {
        void* object = ToObject(L);
        // LUA_NOREF tells the caller that the value is not of this type; no error is raised.
        lua_pushnumber(L, object ? Protocol(L)->m_ContextTableRef(object) : LUA_NOREF);
        return 1;
    }

    static int GetDataTableRef(lua_State* L)
    {
        void* object = ToObject(L);
        lua_pushnumber(L, object ? Protocol(L)->m_DataTableRef(object) : LUA_NOREF);
        return 1;
    }

    static int GetUniqueScriptId(lua_State* L)
    {
        lua_pushinteger(L, Protocol(L)->m_UniqueScriptId(CheckObject(L)));
        return 1;
    }

    static int GetUserData(lua_State* L)
    {
        lua_pushlightuserdata(L, Protocol(L)->m_GetUserData(CheckObject(L)));
        return 1;
    }

    // Expects the metatable on top of the stack. The push order fixes the upvalue numbers that
    // Protocol (1) and TypeHash (2) read; lua_pushcclosure pops both, so the table is at -2 when
    // the field is set.
    static void SetEntry(lua_State* L, const ScriptTypeProtocol* protocol, uint32_t type_hash, const char* name, lua_CFunction function)
    {
        lua_pushlightuserdata(L, (void*)protocol);
        lua_pushnumber(L, (lua_Number)type_hash);
        lua_pushcclosure(L, function, 2);
        lua_setfield(L, -2, name);
    }

    namespace
    {
        struct KnownType
        {
            uint32_t m_TypeHash;
            const ScriptTypeProtocol* m_Protocol; // null: names more than one
        };
        // A type registered after the table is full still gets its metatable, but
        // FindScriptTypeProtocol answers null for it.
        const uint32_t MAX_KNOWN_TYPES = 32;
        KnownType g_KnownTypes[MAX_KNOWN_TYPES];
        uint32_t g_KnownTypeCount = 0;

        KnownType* FindKnownType(uint32_t type_hash)
        {
            for (uint32_t i = 0; i < g_KnownTypeCount; ++i)
                if (g_KnownTypes[i].m_TypeHash == type_hash)
                    return &g_KnownTypes[i];
            return 0;
        }

        // Registering the same pair again changes nothing. A second protocol under a known hash
        // turns the entry to null, and it stays null, since no later protocol equals null.
        void RememberType(uint32_t type_hash, const ScriptTypeProtocol* protocol)
        {
            KnownType* known = FindKnownType(type_hash);
            if (known)
                known->m_Protocol = known->m_Protocol == protocol ? protocol : 0;
            else if (g_KnownTypeCount < MAX_KNOWN_TYPES)
                g_KnownTypes[g_KnownTypeCount++] = {type_hash, protocol};
        }
    }

    const ScriptTypeProtocol* FindScriptTypeProtocol(uint32_t type_hash)
    {
        const KnownType* known = type_hash ? FindKnownType(type_hash) : 0;
        return known ? known->m_Protocol : 0;
    }

    uint32_t RegisterScriptType(lua_State* L, const char* type_name, const ScriptTypeProtocol* protocol)
    {
        DM_LUA_STACK_CHECK(L, 0);
        static const luaL_Reg NONE[] = {{0, 0}};
        const uint32_t type_hash = RegisterUserType(L, type_name, NONE, NONE);
        // The entries below are set after RegisterUserType, so they replace any it put there under
        // the same names.
        luaL_getmetatable(L, type_name);
        const ScriptTypeProtocol* p = protocol;
        if (p->m_DataTableRef)
        {
            SetEntry(L, p, type_hash, "__tostring", ToString);
            SetEntry(L, p, type_hash, "__index", Index);
            SetEntry(L, p, type_hash, "__newindex", NewIndex);
            SetEntry(L, p, type_hash, META_GET_INSTANCE_DATA_TABLE_REF, GetDataTableRef);
        }
        SetEntry(L, p, type_hash, META_TABLE_GET_URL, GetURL);
        SetEntry(L, p, type_hash, META_TABLE_RESOLVE_PATH, ResolvePath);
        // Set without a test, so a protocol must always have m_IsValid.
        SetEntry(L, p, type_hash, META_TABLE_IS_VALID, IsValid);
        if (p->m_ContextTableRef)
            SetEntry(L, p, type_hash, META_GET_INSTANCE_CONTEXT_TABLE_REF, GetContextTableRef);
        if (p->m_UniqueScriptId)
            SetEntry(L, p, type_hash, META_GET_UNIQUE_SCRIPT_ID, GetUniqueScriptId);
        if (p->m_GetUserData)
            SetEntry(L, p, type_hash, META_TABLE_GET_USER_DATA, GetUserData);
        lua_pop(L, 1);
        RememberType(type_hash, p);
        return type_hash;
    }
}
