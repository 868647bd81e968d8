// Argument tables read once, before what they name is resolved. Main thread.

#include "script/script_private.h"

namespace dmScript
{
    // Nested tables deeper than this are refused (a table may hold itself).
    static const int MAX_ARGUMENT_DEPTH = 16;

    // Pushes the copy of the table at index (absolute); visited (absolute)
    // maps each table already copied to its copy.
    static void CopyTable(lua_State* L, int index, const char* const* fields, int visited, int depth)
    {
        lua_pushvalue(L, index);
        lua_rawget(L, visited);
        if (!lua_isnil(L, -1))
            return;
        lua_pop(L, 1);
        if (depth > MAX_ARGUMENT_DEPTH)
            luaL_error(L, "argument tables nested deeper than %d", MAX_ARGUMENT_DEPTH);
        luaL_checkstack(L, 8, "argument tables");
        lua_newtable(L);
        const int copy = lua_gettop(L);
        lua_pushvalue(L, index);
        lua_pushvalue(L, copy);
        lua_rawset(L, visited);

        // Every entry of its own, without running any code of the script.
        for (lua_pushnil(L); lua_next(L, index);)
        {
            lua_pushvalue(L, -2);
            if (lua_type(L, -2) == LUA_TTABLE)
            {
                CopyTable(L, lua_gettop(L) - 1, fields, visited, depth + 1);
                lua_remove(L, -3);
            }
            else
            {
                lua_insert(L, -2);
            }
            lua_rawset(L, copy);
        }
        // Then the named fields it only has through its metatable.
        if (!lua_getmetatable(L, index))
            return;
        lua_pop(L, 1);
        for (const char* const* field = fields; *field; ++field)
        {
            lua_getfield(L, copy, *field);
            const bool own = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (own)
                continue;
            lua_getfield(L, index, *field);
            if (lua_type(L, -1) == LUA_TTABLE)
            {
                CopyTable(L, lua_gettop(L), fields, visited, depth + 1);
                lua_remove(L, -2);
            }
            lua_setfield(L, copy, *field);
        }
    }

    void CopyArgumentTable(lua_State* L, int index, const char* const* fields)
    {
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        luaL_checktype(L, index, LUA_TTABLE);
        lua_newtable(L);
        const int visited = lua_gettop(L);
        CopyTable(L, index, fields, visited, 0);
        lua_remove(L, visited);
    }
}
