// Lua syntax check at pack time through LuaJIT's loader.

#include "lua_syntax.h"

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace packer
{
    bool CheckLuaSyntax(const std::string& source, const std::string& file, std::string* error)
    {
        lua_State* L = luaL_newstate();
        if (!L)
        {
            *error = file + ": no Lua state could be made to parse it";
            return false;
        }
        // LuaJIT shortens long chunk names in its messages: the chunk is
        // named "source", and the message's "source:" becomes the file's name.
        const bool parsed = luaL_loadbuffer(L, source.data(), source.size(), "=source") == 0;
        if (!parsed)
        {
            const char* message = lua_tostring(L, -1);
            const std::string text = message ? message : "not Lua";
            const std::string prefix = "source:";
            *error = file + ":" + (text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : " " + text);
        }
        lua_close(L);
        return parsed;
    }
}
