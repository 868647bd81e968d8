#ifndef DM_GAMESYS_SCRIPT_PROBE_H
#define DM_GAMESYS_SCRIPT_PROBE_H

// The test side of "/scripting/probe.script": snippets queued in the Lua
// global "jobs" run in the script's next update as functions of self; the
// lines they report collect in the global "results".

#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace scriptprobe
{
    inline void Reset(lua_State* L)
    {
        lua_newtable(L);
        lua_setglobal(L, "jobs");
        lua_newtable(L);
        lua_setglobal(L, "results");
    }

    inline void Queue(lua_State* L, const std::string& code)
    {
        lua_getglobal(L, "jobs");
        lua_pushlstring(L, code.data(), code.size());
        lua_rawseti(L, -2, (int)lua_objlen(L, -2) + 1);
        lua_pop(L, 1);
    }

    // The lines reported since the last call.
    inline std::vector<std::string> Take(lua_State* L)
    {
        std::vector<std::string> out;
        lua_getglobal(L, "results");
        for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
        {
            lua_rawgeti(L, -1, i);
            out.push_back(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_newtable(L);
        lua_setglobal(L, "results");
        return out;
    }
}

#endif
