#ifndef DM_GAMESYS_COMP_SPRITE_H
#define DM_GAMESYS_COMP_SPRITE_H

// The sprite component "spritec".

#include "gamesys/components/comp_sprite_private.h"

namespace dmGameSystem
{
    // Fills the callbacks of the sprite component type.
    void FillSpriteComponentType(dmGameObject::ComponentType* type);
}

#endif
