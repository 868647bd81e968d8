// Descriptor sets and messages from outside: the first two bytes give the
// length of a descriptor set, the rest is a message decoded as every type
// the set defines.
#include <stddef.h>
#include <stdint.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "pb_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaL_newstate();
    if (size < 2)
        return 0;
    size_t descriptor_size = (size_t)data[0] << 8 | data[1];
    data += 2;
    size -= 2;
    if (descriptor_size > size)
        descriptor_size = size;
    dmPb::State state;
    size_t pos = 0;
    dmPb::LoadDescriptorSet(&state, data, descriptor_size, &pos);
    for (const auto& entry : state.m_Types)
    {
        if (entry.second.m_IsEnum)
            continue;
        std::string error;
        dmPb::Decode(L, &state, &entry.second, dmPb::MakeSlice(data + descriptor_size, size - descriptor_size), 0, &error);
        lua_settop(L, 0);
    }
    return 0;
}
