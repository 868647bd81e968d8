#ifndef DM_GAMESYS_SCRIPT_MODEL_H
#define DM_GAMESYS_SCRIPT_MODEL_H

// The model Lua module, registered by the ScriptModel extension.

struct lua_State;

namespace dmGameSystem
{
    // Registers the global table "model" in the Lua state.
    void ScriptModelRegister(lua_State* L);
}

#endif
