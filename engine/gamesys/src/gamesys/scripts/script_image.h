#ifndef DM_GAMESYS_SCRIPT_IMAGE_H
#define DM_GAMESYS_SCRIPT_IMAGE_H

// The image Lua module: image.load, image.load_buffer, image.get_astc_header
// and the TYPE_* constants.

struct lua_State;

namespace dmGameSystem
{
    // What the extension's initialise step does on its Lua state.
    void ScriptImageRegister(lua_State* L);
}

// Registers the extension "ScriptImage".
void ScriptImageExt();

#endif
