#ifndef DM_GAMEOBJECT_PRIORITIES_H
#define DM_GAMEOBJECT_PRIORITIES_H

// The update order of the component types, lowest first: every type's
// priority stands here, so the order reads in one place.

#include <stdint.h>

namespace dmGameObject
{
    enum ComponentPriority : uint16_t
    {
        PRIORITY_COLLECTION_PROXY = 100,
        PRIORITY_SCRIPT = 200,
        PRIORITY_ANIM = 250,
        PRIORITY_GUI = 300,
        PRIORITY_SPINE_MODEL = 350,
        PRIORITY_COLLISION_OBJECT = 400,
        PRIORITY_CAMERA = 500,
        PRIORITY_SOUND = 600,
        PRIORITY_MODEL = 700,
        PRIORITY_MESH = 725,
        PRIORITY_PARTICLEFX = 800,
        PRIORITY_FACTORY = 900,
        PRIORITY_COLLECTION_FACTORY = 950,
        PRIORITY_LIGHT = 1000,
        PRIORITY_SPRITE = 1100,
        PRIORITY_TILEGRID = 1200,
        PRIORITY_LABEL = 1400,
    };
}

#endif
