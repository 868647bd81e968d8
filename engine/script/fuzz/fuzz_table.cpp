// Reads arbitrary images as tables; what reads back must write with the
// size its size pass promised and read again.

#include "fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static int ReadWriteRead(lua_State* L)
{
    const char* image = (const char*)lua_touserdata(L, 1);
    uint32_t size = (uint32_t)lua_tointeger(L, 2);
    dmScript::PushTable(L, image, size);
    uint32_t expected = dmScript::CheckTableSize(L, -1);
    std::vector<char> storage(expected + 16);
    char* buffer = (char*)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15);
    uint32_t written = dmScript::CheckTable(L, buffer, expected, -1);
    if (written != expected)
        abort();
    dmScript::PushTable(L, buffer, written);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = FuzzLuaState();
    // The reader needs a 4-byte aligned image.
    std::vector<uint32_t> image(size / 4 + 1);
    memcpy(image.data(), data, size);
    int top = lua_gettop(L);
    lua_pushcfunction(L, ReadWriteRead);
    lua_pushlightuserdata(L, image.data());
    lua_pushinteger(L, (lua_Integer)size);
    lua_pcall(L, 2, 0, 0);
    lua_settop(L, top);
    return 0;
}
