#ifndef DM_GAMESYS_RES_SHADER_PROGRAM_H
#define DM_GAMESYS_RES_SHADER_PROGRAM_H

// The "spc" resource: a graphics program from a shader description.

#include "resource/resource.h"

namespace dmGameSystem
{
    dmResource::Result ResShaderProgramPreload(const ResourcePreloadParams* params);
    dmResource::Result ResShaderProgramCreate(const ResourceCreateParams* params);
    dmResource::Result ResShaderProgramDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResShaderProgramRecreate(const ResourceRecreateParams* params);
}

#endif
