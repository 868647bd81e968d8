/*
 * Declares the record kept for a loaded sprite and the callbacks that parse, create, destroy and
 * replace it. The record owns its message, its texture array and a reference to each resource it
 * names.
 */
#ifndef DM_GAMESYS_RES_SPRITE_H
#define DM_GAMESYS_RES_SPRITE_H

// The "spritec" resource: a sprite description with its material and the
// texture sets bound to the material's samplers.

#include <stdint.h>

#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/sprite_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct SpriteTexture
    {
        HashValue64         m_SamplerNameHash;
        TextureSetResource* m_TextureSet;
    };

    struct SpriteResource
    {
        dmGameSystemDDF::SpriteDesc* m_DDF = 0;
        MaterialResource*            m_Material = 0;
        // Hash of the name in the description, looked up in the first texture set when there is
        // one.
        HashValue64                  m_DefaultAnimation = 0;
        SpriteTexture*               m_Textures = 0;
        // Length of m_Textures; after a failed acquire, later entries may still have a null set.
        uint32_t                     m_TexturesCount = 0;
    };

    dmResource::Result ResSpritePreload(const ResourcePreloadParams* params);
    dmResource::Result ResSpriteCreate(const ResourceCreateParams* params);
    dmResource::Result ResSpriteDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResSpriteRecreate(const ResourceRecreateParams* params);
}

#endif
