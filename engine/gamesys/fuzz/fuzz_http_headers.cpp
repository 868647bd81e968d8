// Response header text as http.request's callback receives it: split into
// names and values, then into the Lua table of lower-cased names, whose
// repeated names join their lines in order (Set-Cookie with "\n", others
// with ", ").

#include <ctype.h>
#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include <map>
#include <string>

// Checks two readers of the same header text against each other: ForEachHttpHeader feeds Check,
// which joins its pairs in a std::map, and the table PushHttpHeaders leaves on the Lua stack must
// then match that map exactly. Any mismatch traps.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "gamesys/scripts/script_http.h"
#include "gamesys/scripts/script_http_headers.h"

namespace
{
    struct Expected
    {
        const char* m_Begin;
        const char* m_End;
        std::map<std::string, std::string> m_Joined;
    };

    void Check(void* context, const char* name, uint32_t name_length, const char* value, uint32_t value_length)
    {
        Expected* e = (Expected*)context;
        // Both ranges must lie inside the input, the value starting no earlier than the name's
        // end.
        if (name < e->m_Begin || name + name_length > e->m_End || value < name + name_length || value + value_length > e->m_End)
            __builtin_trap();
        if (memchr(name, '\n', name_length) || memchr(value, '\n', value_length) || memchr(name, ':', name_length))
            __builtin_trap();
        if (value_length && (value[0] == ' ' || value[value_length - 1] == '\r'))
            __builtin_trap();
        std::string key(name, name_length);
        // The cast keeps bytes above 127 from reaching tolower as negative values, which is
        // undefined.
        for (char& c : key)
            c = (char)tolower((unsigned char)c);
        auto it = e->m_Joined.find(key);
        // "A: 1" then "a: 2" gives one entry, a = "1, 2".
        if (it == e->m_Joined.end())
            e->m_Joined[key] = std::string(value, value_length);
        else
            it->second += (key == "set-cookie" ? "\n" : ", ") + std::string(value, value_length);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaL_newstate();
    const char* text = (const char*)data;
    Expected expected = {text, text + size, {}};
    dmGameSystem::ForEachHttpHeader(text, (uint32_t)size, Check, &expected);
    dmGameSystem::PushHttpHeaders(L, text, (uint32_t)size);
    if (!lua_istable(L, -1))
        __builtin_trap();
    size_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        size_t key_length = 0, value_length = 0;
        const char* key = lua_tolstring(L, -2, &key_length);
        const char* value = lua_tolstring(L, -1, &value_length);
        auto it = expected.m_Joined.find(std::string(key, key_length));
        if (it == expected.m_Joined.end() || it->second != std::string(value, value_length))
            __builtin_trap();
        ++count;
        // Drops the value but keeps the key, which lua_next needs to continue.
        lua_pop(L, 1);
    }
    // The loop finds wrong or extra entries; only the count reveals missing ones.
    if (count != expected.m_Joined.size())
        __builtin_trap();
    // The state outlives this input, so its stack must be emptied.
    lua_settop(L, 0);
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
