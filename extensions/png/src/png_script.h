#ifndef VK_PNG_SCRIPT_H
#define VK_PNG_SCRIPT_H

// The Lua module png. Main thread.

#include <stdint.h>

struct lua_State;

namespace dmPng
{
    // Enters the module table png (functions and colour-type constants) as
    // a global of L.
    void OpenModule(lua_State* L);

    // Pushes a Lua-owned buffer of count elements with the one stream
    // "pixels" of components unsigned bytes each, filled from pixels, then
    // width and height; three nils when the buffer cannot be made.
    void PushPixelsBuffer(lua_State* L, const void* pixels, uint32_t count, uint8_t components, uint32_t width,
                          uint32_t height);
}

#endif
