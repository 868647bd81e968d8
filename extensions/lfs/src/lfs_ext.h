#ifndef VK_LFS_EXT_H
#define VK_LFS_EXT_H

// The Lua module lfs. Main thread.

struct lua_State;

namespace dmLfs
{
    // Opens the lfs module (a global of L) and its metatables; the stack is
    // left as found.
    void OpenModule(lua_State* L);
}

#endif
