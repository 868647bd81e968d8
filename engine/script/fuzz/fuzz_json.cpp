// Decodes arbitrary bytes as JSON (no terminating NUL); what decodes is
// encoded, where the encoder accepts it, and decoded again.

#include "fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = FuzzLuaState();
    // An exact-size copy, so a read past the end is caught.
    std::vector<char> text(data, data + size);
    int top = lua_gettop(L);
    if (dmScript::JsonToLua(L, text.data(), text.size()))
    {
        lua_getglobal(L, "json");
        lua_getfield(L, -1, "encode");
        lua_pushvalue(L, -3);
        if (lua_pcall(L, 1, 1, 0) == 0)
        {
            size_t length = 0;
            const char* encoded = lua_tolstring(L, -1, &length);
            if (!dmScript::JsonToLua(L, encoded, length))
                abort();
        }
    }
    lua_settop(L, top);
    return 0;
}
