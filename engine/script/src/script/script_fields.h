#ifndef DM_SCRIPT_FIELDS_H
#define DM_SCRIPT_FIELDS_H

// Field setters for tables being filled on top of the Lua stack: the one
// way to set a number, whole number, string or boolean field. Header only
// (target script_fields), so that modules below the script runtime, such
// as graphics, set fields without linking it.

#include <stddef.h>

#include <type_traits>

extern "C"
{
#include <lua.h>
}

namespace dmScript
{
    // Each sets key of the table on top of the stack.

    inline void SetField(lua_State* L, const char* key, lua_Number value)
    {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, key);
    }

    inline void SetField(lua_State* L, const char* key, bool value)
    {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    }

    inline void SetField(lua_State* L, const char* key, const char* value)
    {
        lua_pushstring(L, value);
        lua_setfield(L, -2, key);
    }

    inline void SetField(lua_State* L, const char* key, const char* text, size_t length)
    {
        lua_pushlstring(L, text, length);
        lua_setfield(L, -2, key);
    }

    // Whole numbers of any width and enumeration values, pushed with
    // lua_pushinteger.
    template <typename T, typename = typename std::enable_if<(std::is_integral<T>::value && !std::is_same<T, bool>::value) ||
                                                             std::is_enum<T>::value>::type>
    void SetField(lua_State* L, const char* key, T value)
    {
        lua_pushinteger(L, (lua_Integer)value);
        lua_setfield(L, -2, key);
    }
}

#endif
