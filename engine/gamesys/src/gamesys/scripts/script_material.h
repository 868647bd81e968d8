#ifndef DM_GAMESYS_SCRIPT_MATERIAL_H
#define DM_GAMESYS_SCRIPT_MATERIAL_H

// The material and compute Lua modules, registered by the extensions
// "ScriptMaterial" and "ScriptCompute".

#include "resource/resource.h"

struct lua_State;

namespace dmGameSystem
{
    // Registers the global table "material" (with its constants) and keeps
    // the factory it resolves resources in until ScriptMaterialFinalize.
    void ScriptMaterialRegister(lua_State* L, HResourceFactory factory);
    void ScriptMaterialFinalize();

    // The same for the global table "compute".
    void ScriptComputeRegister(lua_State* L, HResourceFactory factory);
    void ScriptComputeFinalize();
}

#endif
