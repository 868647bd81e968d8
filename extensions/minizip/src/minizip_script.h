#ifndef VK_MINIZIP_SCRIPT_H
#define VK_MINIZIP_SCRIPT_H

// The Lua module minizip. Main thread.

struct lua_State;

namespace minizip_lua_utils
{
    // table[name] = function on the table at the top of the stack.
    void lua_pushtablestringfunction(lua_State* L, const char* name, int (*function)(lua_State*));
}

namespace dmMinizip
{
    // Enters the module table minizip (memory, file, open_file) as a global of L.
    void OpenModule(lua_State* L);
}

#endif
