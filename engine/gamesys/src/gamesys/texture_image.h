#ifndef DM_GAMESYS_TEXTURE_IMAGE_H
#define DM_GAMESYS_TEXTURE_IMAGE_H

// Texture descriptions built at run time (scripts creating or updating
// textures): a TextureImage message of one alternative, its serialised form
// and the texture resource made or updated from it.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/buffer.h"
#include "graphics/graphics.h"
#include "graphics/graphics_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    // Most layers (pages, six per page of a cube map) a texture has.
    static const uint32_t MAX_TEXTURE_LAYERS = 255;

    struct CreateTextureResourceParams
    {
        const char*                                 m_Path = 0;
        HashValue64                                 m_PathHash = 0;
        uint32_t                                    m_Collection = 0;
        dmGraphics::TextureType                     m_Type = dmGraphics::TEXTURE_TYPE_2D;
        dmGraphics::TextureFormat                   m_Format = dmGraphics::TEXTURE_FORMAT_RGBA;
        dmGraphics::TextureImage::Type              m_TextureType = dmGraphics::TextureImage::TYPE_2D;
        dmGraphics::TextureImage::TextureFormat     m_TextureFormat = dmGraphics::TextureImage::TEXTURE_FORMAT_RGBA;
        uint32_t                                    m_CompressionType = 0;
        dmBuffer::HBuffer                           m_Buffer = 0;
        const void*                                 m_Data = 0;
        uint32_t                                    m_DataSize = 0;
        uint16_t                                    m_Width = 0;
        uint16_t                                    m_Height = 0;
        uint16_t                                    m_Depth = 1;
        uint16_t                                    m_MaxMipMaps = 1;
        uint16_t                                    m_UsageFlags = 0;
        uint8_t                                     m_LayerCount = 1;
    };

    struct SetTextureResourceParams
    {
        HashValue64               m_PathHash = 0;
        dmGraphics::TextureType   m_TextureType = dmGraphics::TEXTURE_TYPE_2D;
        dmGraphics::TextureFormat m_TextureFormat = dmGraphics::TEXTURE_FORMAT_RGBA;
        uint32_t                  m_CompressionType = 0;
        const void*               m_Data = 0;
        uint64_t                  m_DataSize = 0;
        uint16_t                  m_Width = 0;
        uint16_t                  m_Height = 0;
        uint16_t                  m_Depth = 1;
        uint16_t                  m_MipMap = 0;
        uint16_t                  m_X = 0;
        uint16_t                  m_Y = 0;
        uint16_t                  m_Z = 0;
        uint8_t                   m_Page = 0;
        uint8_t                   m_SubUpdate = 0;
    };

    // One alternative describing the pixels of 'params'; the arrays (and,
    // without buffer or data, a zeroed pixel block) are freed by DestroyTextureImage.
    void MakeTextureImage(CreateTextureResourceParams params, dmGraphics::TextureImage* out);
    void DestroyTextureImage(dmGraphics::TextureImage& image, bool destroy_data);

    // A texture file of the image: the 32-bit message length, the message,
    // then the pixels the message names, which the file carries in place of
    // their address.
    void FillTextureResourceBuffer(const dmGraphics::TextureImage* image, dmArray<uint8_t>& out);

    // The image format of a graphics format, -1 without one.
    int32_t GraphicsTextureFormatToImageFormat(dmGraphics::TextureFormat format);
    dmGraphics::TextureImage::Type GraphicsTextureTypeToImageType(dmGraphics::TextureType type);

    dmResource::Result CreateTextureResource(HResourceFactory factory, const CreateTextureResourceParams& params, void** out_resource);
    dmResource::Result SetTextureResource(HResourceFactory factory, const SetTextureResourceParams& params);
}

#endif
