// The json module. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"
#include "script/lua_json.h"

#include "dlib/log.h"

#include <stdlib.h>

namespace dmScript
{
    // Gives Lua json.decode, json.encode and json.null, and gives the engine JsonToLua. The two
    // Lua functions test for an empty argument list first, to raise their own message. JsonToLua
    // has a failure written to a buffer instead, logs it and returns 0.
    static int Json_Decode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        if (lua_gettop(L) == 0)
            return DM_LUA_ERROR("json.decode requires one argument.");
        size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        lua_json_decode(L, text, length, 2, true, 0, 0);
        return 1;
    }

    static int Json_Encode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        if (lua_gettop(L) == 0)
            return DM_LUA_ERROR("json.encode requires one argument.");
        char* text = 0;
        size_t length = 0;
        lua_json_encode(L, 1, 2, &text, &length);
        lua_pushlstring(L, text, length);
        // lua_pushlstring has made its own copy of the bytes, so the encoder's buffer ends here.
        free(text);
        return 1;
    }

    static const luaL_Reg JSON_FUNCTIONS[] =
    {
        {"decode", Json_Decode},
        {"encode", Json_Encode},
        {0, 0},
    };

    void InitializeJson(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "json", JSON_FUNCTIONS);
        // A null light userdata is not nil, so a table can hold it as a value.
        lua_pushlightuserdata(L, 0);
        lua_setfield(L, -2, "null");
        lua_pop(L, 1);
    }

    int JsonToLua(lua_State* L, const char* text, size_t length)
    {
        char error[JSON_ERROR_BUFFER_SIZE];
        if (lua_json_decode(L, text, length, 0, false, error, sizeof(error)))
            return 1;
        dmLogError("%s", error);
        return 0;
    }
}
