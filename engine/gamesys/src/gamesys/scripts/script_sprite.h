#ifndef DM_GAMESYS_SCRIPT_SPRITE_H
#define DM_GAMESYS_SCRIPT_SPRITE_H

// The Lua module "sprite".

#include "gamesys/scripts/script_libs.h"

namespace dmGameSystem
{
    void ScriptSpriteRegister(const ScriptLibContext& context);
}

#endif
