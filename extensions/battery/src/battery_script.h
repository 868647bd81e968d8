#ifndef VK_BATTERY_SCRIPT_H
#define VK_BATTERY_SCRIPT_H

// The Lua module battery. Main thread.

struct lua_State;

namespace dmBattery
{
    // Enters the module table battery as a global of L.
    void OpenModule(lua_State* L);
}

#endif
