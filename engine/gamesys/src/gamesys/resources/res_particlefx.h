#ifndef DM_GAMESYS_RES_PARTICLEFX_H
#define DM_GAMESYS_RES_PARTICLEFX_H

// The "particlefxc" resource: a particle prototype holding one reference
// to each emitter's texture set and material. Registered by
// ResourceTypeParticleFX.

#include "particle/particle.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    dmResource::Result ResParticleFXPreload(const ResourcePreloadParams* params);
    dmResource::Result ResParticleFXCreate(const ResourceCreateParams* params);
    dmResource::Result ResParticleFXDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResParticleFXRecreate(const ResourceRecreateParams* params);
}

#endif
