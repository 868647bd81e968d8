#ifndef VK_GZIP_SCRIPT_H
#define VK_GZIP_SCRIPT_H

// The Lua module gzip. Main thread.

struct lua_State;

namespace dmGzip
{
    // Enters the module table gzip as a global of L.
    void OpenModule(lua_State* L);
}

#endif
