#ifndef DM_GAMESYS_RES_COMPUTE_H
#define DM_GAMESYS_RES_COMPUTE_H

// The "computec" resource: a compute program with its shader program,
// constants, samplers and bound textures.

#include "gamesys/resources/res_program_resources.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    // Texture slots by sampler unit, and the compute program.
    struct ComputeResource : ProgramTextureSlots
    {
        dmRender::HComputeProgram m_Program;
    };

    dmResource::Result ResComputePreload(const ResourcePreloadParams* params);
    dmResource::Result ResComputeCreate(const ResourceCreateParams* params);
    dmResource::Result ResComputeDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResComputeRecreate(const ResourceRecreateParams* params);
}

#endif
