#ifndef DM_GAMESYS_SCRIPT_TILEMAP_H
#define DM_GAMESYS_SCRIPT_TILEMAP_H

// The Lua module "tilemap", registered as the extension "ScriptTileMap".

#include "gamesys/scripts/script_libs.h"

namespace dmGameSystem
{
    void ScriptTileMapRegister(const ScriptLibContext& context);
}

#endif
