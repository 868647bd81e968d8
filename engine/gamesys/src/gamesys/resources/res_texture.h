#ifndef DM_GAMESYS_RES_TEXTURE_H
#define DM_GAMESYS_RES_TEXTURE_H

// The "texturec" resource: one graphics texture from a texture image file
// (a length-prefixed TextureImage message followed by the image data).

#include <stdint.h>

#include "graphics/graphics.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct TextureResource
    {
        dmGraphics::HTexture m_Texture; // 0 for an empty texture resource
        uint16_t             m_OriginalWidth;
        uint16_t             m_OriginalHeight;
        uint8_t              m_UploadPending : 1;
        uint8_t              m_DestroyRequested : 1;
        uint8_t              m_Borrowed : 1; // a render target's attachment: never deleted here
    };

    // Upload parameters of a recreate from memory.
    struct ResTextureUploadParams
    {
        uint16_t m_X;
        uint16_t m_Y;
        uint16_t m_Z;
        uint8_t  m_Page;
        uint8_t  m_MipLevel : 5;
        uint8_t  m_UploadSpecificMipLevel : 1;
        uint8_t  m_SubUpdate : 1;
        uint8_t  m_Unused : 1;
    };

    // The in-memory source of a recreate.
    struct ResTextureReCreateParams
    {
        dmGraphics::TextureImage* m_TextureImage;
        ResTextureUploadParams    m_UploadParams;
    };

    static const uint32_t MAX_MIPMAP_COUNT = 15;

    // False (logged) for a type outside 1-6.
    bool TextureImageToTextureType(dmGraphics::TextureImage::Type type, dmGraphics::TextureType* out);
    // False (logged) for a format of 39 or more.
    bool TextureImageToTextureFormat(dmGraphics::TextureImage::TextureFormat format, dmGraphics::TextureFormat* out);

    // Whether every alternative's levels lie inside its data block and the
    // blocks inside 'data_size' bytes; logs the first fault.
    bool ValidateTextureImage(const char* path, const dmGraphics::TextureImage* image, uint64_t data_size);

    // Parses a texture file and validates it against its own bytes;
    // FORMAT_ERROR when it does not hold.
    dmResource::Result ParseTextureFile(const char* path, const void* buffer, uint32_t size,
                                        dmGraphics::TextureImage** out, const uint8_t** out_data);

    dmResource::Result ResTexturePreload(const ResourcePreloadParams* params);
    dmResource::Result ResTextureCreate(const ResourceCreateParams* params);
    dmResource::Result ResTexturePostCreate(const ResourcePostCreateParams* params);
    dmResource::Result ResTextureDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResTextureRecreate(const ResourceRecreateParams* params);
}

#endif
