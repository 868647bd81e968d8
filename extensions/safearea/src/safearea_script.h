#ifndef VK_SAFEAREA_SCRIPT_H
#define VK_SAFEAREA_SCRIPT_H

// The Lua module safearea. Main thread.

struct lua_State;

namespace dmSafeArea
{
    // Enters the module table safearea (get_insets, status constants) as a
    // global of L.
    void OpenModule(lua_State* L);
}

#endif
