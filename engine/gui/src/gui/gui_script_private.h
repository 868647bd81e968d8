#ifndef DM_GUI_SCRIPT_PRIVATE_H
#define DM_GUI_SCRIPT_PRIVATE_H

// Helpers shared by the gui module's sources. Main thread.

#include "gui/gui_private.h"

namespace dmGui
{
    struct NodeProxy
    {
        Scene*   m_Scene;
        uint32_t m_Node;
    };

    // Checks the node argument and returns its record.
    InternalNode* LuaCheckNodeInternal(lua_State* L, int index, HNode* out_handle);

    // Keeps the value at index alive in the scene's context table; returns its reference.
    int RefInSceneContext(lua_State* L, HScene scene, int index);
    void UnrefInSceneContext(lua_State* L, HScene scene, int reference);
    void PushFromSceneContext(lua_State* L, HScene scene, int reference);

    // The function groups of the module, each ending with {0, 0}.
    extern const luaL_Reg GUI_NODE_FUNCTIONS[];
    extern const luaL_Reg GUI_PROPERTY_FUNCTIONS[];
    extern const luaL_Reg GUI_ANIMATION_FUNCTIONS[];
    extern const luaL_Reg GUI_RESOURCE_FUNCTIONS[];
}

#endif
