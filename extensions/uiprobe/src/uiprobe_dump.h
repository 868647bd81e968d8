#ifndef UIPROBE_DUMP_H
#define UIPROBE_DUMP_H

// The scene as a Lua tree of {name, payload, children} tables, positions
// and sizes mapped to normalised screen coordinates.

#include "dlib/vmath.h"
#include "gameobject/gameobject.h"

struct lua_State;

namespace dmUiProbe
{
    // Pushes the root node's table, or nil when the scene has no root. A NaN
    // or infinite value raises a Lua error, after the walk has ended.
    void PushSceneDump(lua_State* L, dmGameObject::HRegister regist, const dmVMath::Matrix4& world,
                       const dmVMath::Matrix4& gui);
}

#endif
