#ifndef DM_GAMEOBJECT_PROPS_LUA_H
#define DM_GAMEOBJECT_PROPS_LUA_H

#include "gameobject/gameobject_props.h"

// Property values to and from Lua values.

namespace dmGameObject
{
    // The property type of the Lua value at index; out_value (may be null)
    // receives a pointer to a hash, URL or vector math value. Values that
    // are no property log an error and give PROPERTY_TYPE_COUNT.
    PropertyType GetPropertyType(lua_State* L, int index, void** out_value);
    // Texts point into the Lua string.
    PropertyResult LuaToVar(lua_State* L, int index, PropertyVar& out);
    // Pushes nothing for PROPERTY_TYPE_COUNT.
    void LuaPushVar(lua_State* L, const PropertyVar& var);
    // A container of the table's entries keyed by text or number; null when
    // a value cannot be held. The stack is left as found.
    HPropertyContainer PropertyContainerCreateFromLua(lua_State* L, int index);
}

#endif
