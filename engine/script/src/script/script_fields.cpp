// Field setters for tables being filled on top of the Lua stack.

#include "script/script.h"

namespace dmScript
{
    void SetField(lua_State* L, const char* key, lua_Number value)
    {
        lua_pushnumber(L, value);
        // The pushed value is on top, so the table is at -2; lua_setfield pops the value and
        // leaves the table on top.
        lua_setfield(L, -2, key);
    }

    void SetField(lua_State* L, const char* key, bool value)
    {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    }

    void SetField(lua_State* L, const char* key, const char* value)
    {
        lua_pushstring(L, value);
        lua_setfield(L, -2, key);
    }

    void SetField(lua_State* L, const char* key, const char* text, size_t length)
    {
        // The explicit length keeps zero bytes inside the text, where lua_pushstring would stop.
        lua_pushlstring(L, text, length);
        lua_setfield(L, -2, key);
    }
}
