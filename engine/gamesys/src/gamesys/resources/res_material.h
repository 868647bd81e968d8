#ifndef DM_GAMESYS_RES_MATERIAL_H
#define DM_GAMESYS_RES_MATERIAL_H

// The "materialc" resource: a render material with its program, tags,
// constants, vertex attributes, samplers and bound textures.

#include <stdint.h>

#include "gamesys/resources/res_program_resources.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    // Texture slots by sampler unit, and the material; a built-in text
    // material also holds its one-layer twins (MaterialResource*, or null).
    struct MaterialResource : ProgramTextureSlots
    {
        dmRender::HMaterial m_Material;
        void* m_TextTwins[2];
    };

    dmResource::Result ResMaterialPreload(const ResourcePreloadParams* params);
    dmResource::Result ResMaterialCreate(const ResourceCreateParams* params);
    dmResource::Result ResMaterialDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResMaterialRecreate(const ResourceRecreateParams* params);
}

#endif
