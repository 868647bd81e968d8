// The Lua module "spine" over spine model components.
#ifndef DM_SCRIPT_SPINE_H
#define DM_SCRIPT_SPINE_H

struct lua_State;

namespace dmSpine
{
    // Opens the table "spine" with its functions and constants.
    void ScriptSpineRegister(lua_State* L);
}

#endif
