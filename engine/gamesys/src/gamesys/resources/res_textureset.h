#ifndef DM_GAMESYS_RES_TEXTURESET_H
#define DM_GAMESYS_RES_TEXTURESET_H

// The "texturesetc" resource: an atlas or tile source over one texture,
// with its frames and flip-book animations looked up by id hash.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/texture_set_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct TextureSetResource
    {
        dmArray<HashValue64>           m_HullCollisionGroups;
        dmHashTable64<uint32_t>        m_AnimationIds; // id hash -> animation index
        dmHashTable64<uint32_t>        m_FrameIds;     // image name hash -> frame index
        TextureResource*               m_Texture = 0;
        HashValue64                    m_TexturePath = 0;
        dmGameSystemDDF::TextureSet*   m_TextureSet = 0;
        void*                          m_HullSet = 0; // 2D back end's; none without hulls or with the null back end
        uint8_t                        m_Version = 0;
    };

    // Whether animations and frame slots stay within the message's arrays;
    // logs the first fault.
    bool ValidateTextureSet(const char* path, const dmGameSystemDDF::TextureSet* set);
    // Fills the animation and frame lookups of a validated set.
    void FillTextureSetLookups(const dmGameSystemDDF::TextureSet* set, TextureSetResource* out);

    dmResource::Result ResTextureSetPreload(const ResourcePreloadParams* params);
    dmResource::Result ResTextureSetCreate(const ResourceCreateParams* params);
    dmResource::Result ResTextureSetDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResTextureSetRecreate(const ResourceRecreateParams* params);
}

#endif
