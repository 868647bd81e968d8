#ifndef DM_GAMESYS_RES_MATERIAL_H
#define DM_GAMESYS_RES_MATERIAL_H

// The "materialc" resource: a render material with its program, tags,
// constants, vertex attributes, samplers and bound textures.

#include <stdint.h>

#include "gamesys/resources/res_texture.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    static const uint32_t MAX_TEXTURE_COUNT = 16;

    struct MaterialResource
    {
        dmRender::HMaterial m_Material;
        TextureResource*    m_Textures[MAX_TEXTURE_COUNT];        // by sampler unit
        HashValue64         m_TextureResourcePaths[MAX_TEXTURE_COUNT];
        HashValue64         m_SamplerNames[MAX_TEXTURE_COUNT];
        uint32_t            m_NumTextures;
    };

    dmGraphics::TextureWrap WrapFromDDF(dmRenderDDF::MaterialDesc::WrapMode wrap);
    dmGraphics::TextureFilter MinFilterFromDDF(dmRenderDDF::MaterialDesc::FilterModeMin filter);
    dmGraphics::TextureFilter MagFilterFromDDF(dmRenderDDF::MaterialDesc::FilterModeMag filter);

    dmResource::Result ResMaterialPreload(const ResourcePreloadParams* params);
    dmResource::Result ResMaterialCreate(const ResourceCreateParams* params);
    dmResource::Result ResMaterialDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResMaterialRecreate(const ResourceRecreateParams* params);
}

#endif
