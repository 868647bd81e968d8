#ifndef VK_PNG_SCRIPT_H
#define VK_PNG_SCRIPT_H

struct lua_State;

namespace dmPng
{
    // Enters the module table png (functions and colour-type constants) as
    // a global of L.
    void OpenModule(lua_State* L);
}

#endif
