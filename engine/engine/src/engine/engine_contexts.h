#ifndef DM_ENGINE_CONTEXTS_H
#define DM_ENGINE_CONTEXTS_H

// Helpers of the host for the records of the game system's component types.

#include <stdint.h>

#include "dlib/configfile.h"
#include "gamesys/gamesys.h"
#include "physics/physics.h"

namespace dmEngine
{
    // The physics record from the "physics.*" and "box2d.*" settings.
    void SetupPhysicsContextParams(dmGameSystem::PhysicsContext* record, HConfigFile settings);

    // "nearest" 1 ... "linear_mipmap_linear" 6; anything else -1.
    int32_t ConvertMinTextureFilter(const char* name);
}

#endif
