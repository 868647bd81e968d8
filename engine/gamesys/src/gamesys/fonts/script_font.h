#ifndef DM_GAMESYS_SCRIPT_FONT_H
#define DM_GAMESYS_SCRIPT_FONT_H

// The font Lua module, registered by the extension "ScriptFont".

#include "resource/resource.h"

struct lua_State;

namespace dmGameSystem
{
    // Registers the global table "font" and keeps the factory it gets font
    // resources from until ScriptFontFinalize.
    void ScriptFontRegister(lua_State* L, HResourceFactory factory);
    void ScriptFontFinalize();
}

#endif
