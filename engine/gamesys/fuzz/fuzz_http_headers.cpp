// Response header text as http.request's callback receives it: split into
// names and values, then into the Lua table of lower-cased names.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "gamesys/scripts/script_http.h"
#include "gamesys/scripts/script_http_headers.h"

namespace
{
    struct Bounds
    {
        const char* m_Begin;
        const char* m_End;
    };

    void Check(void* context, const char* name, uint32_t name_length, const char* value, uint32_t value_length)
    {
        const Bounds* b = (const Bounds*)context;
        if (name < b->m_Begin || name + name_length > b->m_End || value < name + name_length || value + value_length > b->m_End)
            __builtin_trap();
        if (memchr(name, '\n', name_length) || memchr(value, '\n', value_length) || memchr(name, ':', name_length))
            __builtin_trap();
        if (value_length && (value[0] == ' ' || value[value_length - 1] == '\r'))
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaL_newstate();
    const char* text = (const char*)data;
    Bounds bounds = {text, text + size};
    dmGameSystem::ForEachHttpHeader(text, (uint32_t)size, Check, &bounds);
    dmGameSystem::PushHttpHeaders(L, text, (uint32_t)size);
    if (!lua_istable(L, -1))
        __builtin_trap();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
