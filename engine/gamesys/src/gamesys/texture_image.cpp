// Texture images: conversions between graphics and image formats and texture resources.
// Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/texture_image.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_texture.h"

namespace dmGameSystem
{
    using dmGraphics::TextureImage;

    // Compressed pixels are handed over as one level.
    static const uint32_t COMPRESSION_TYPE_SINGLE_LEVEL = 5;

    // Maps single formats by name and, inside a run, by distance from the run's first member. A
    // format that matches neither falls through to -1.
    int32_t GraphicsTextureFormatToImageFormat(dmGraphics::TextureFormat format)
    {
        const int32_t f = (int32_t)format;
        switch (f)
        {
            case dmGraphics::TEXTURE_FORMAT_LUMINANCE:         return TextureImage::TEXTURE_FORMAT_LUMINANCE;
            case dmGraphics::TEXTURE_FORMAT_RGB:               return TextureImage::TEXTURE_FORMAT_RGB;
            case dmGraphics::TEXTURE_FORMAT_RGBA:              return TextureImage::TEXTURE_FORMAT_RGBA;
            case dmGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1:  return TextureImage::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1;
            case dmGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:  return TextureImage::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1;
            case dmGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1: return TextureImage::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1;
            case dmGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1: return TextureImage::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1;
            case dmGraphics::TEXTURE_FORMAT_RGB_ETC1:          return TextureImage::TEXTURE_FORMAT_RGB_ETC1;
            default: break;
        }
        // Two runs keep their order in both enumerations.
        if (f >= dmGraphics::TEXTURE_FORMAT_RGBA_ETC2 && f <= dmGraphics::TEXTURE_FORMAT_RG32F)
            return TextureImage::TEXTURE_FORMAT_RGBA_ETC2 + (f - dmGraphics::TEXTURE_FORMAT_RGBA_ETC2);
        // The third member of this run, ASTC_5X4 + 2, gives the image's ASTC_5X4 + 2. A format
        // added inside either run must go in the same place in both enumerations, or the later
        // ones map wrongly.
        if (f >= dmGraphics::TEXTURE_FORMAT_RGBA_ASTC_5X4 && f <= dmGraphics::TEXTURE_FORMAT_RGBA_ASTC_12X12)
            return TextureImage::TEXTURE_FORMAT_RGBA_ASTC_5X4 + (f - dmGraphics::TEXTURE_FORMAT_RGBA_ASTC_5X4);
        return -1;
    }

    TextureImage::Type GraphicsTextureTypeToImageType(dmGraphics::TextureType type)
    {
        switch (type)
        {
            case dmGraphics::TEXTURE_TYPE_2D:       return TextureImage::TYPE_2D;
            case dmGraphics::TEXTURE_TYPE_2D_ARRAY: return TextureImage::TYPE_2D_ARRAY;
            case dmGraphics::TEXTURE_TYPE_3D:       return TextureImage::TYPE_3D;
            case dmGraphics::TEXTURE_TYPE_CUBE_MAP: return TextureImage::TYPE_CUBEMAP;
            case dmGraphics::TEXTURE_TYPE_IMAGE_2D: return TextureImage::TYPE_2D_IMAGE;
            case dmGraphics::TEXTURE_TYPE_IMAGE_3D: return TextureImage::TYPE_3D_IMAGE;
        }
        // Where asserts are compiled out, an unlisted type is treated as a plain 2D texture.
        assert(false && "unknown texture type");
        return TextureImage::TYPE_2D;
    }

    // Works on the message's array fields, which need just m_Data and m_ArrayCount. The entries
    // are left uninitialised, so MakeTextureImage must write each one before the message is
    // serialised.
    template <typename T>
    static void AllocArray(T& array, uint32_t count)
    {
        array.m_Data = new uint32_t[count];
        array.m_ArrayCount = count;
    }

    // Lays out the level table first, then finds the pixels and lets their real size replace the
    // computed one. Whatever out held is overwritten without being freed. Pixels from params are
    // referenced, not copied, so they must outlive the image.
    void MakeTextureImage(CreateTextureResourceParams params, TextureImage* out)
    {
        // Callers hold the layers to MAX_TEXTURE_LAYERS and the pixels to 32 bits.
        uint32_t layers = params.m_LayerCount ? params.m_LayerCount : 1;
        // The six faces of a cube count as layers: 2 cubes become 12 layers. 42 cubes give 252 and
        // pass the assert below, 43 give 258 and do not.
        if (params.m_Type == dmGraphics::TEXTURE_TYPE_CUBE_MAP)
            layers *= 6;
        assert(layers <= MAX_TEXTURE_LAYERS);
        const bool single_level = params.m_CompressionType == COMPRESSION_TYPE_SINGLE_LEVEL;
        if (single_level && params.m_MaxMipMaps > 1)
            dmLogWarning("%s: Currently only support 1 mipmap for compressed textures", "MakeTextureImage");
        const uint32_t levels = single_level ? 1 : params.m_MaxMipMaps;
        assert(levels >= 1);

        TextureImage::Image* alt = new TextureImage::Image();
        memset((void*)alt, 0, sizeof(*alt));
        AllocArray(alt->m_MipMapOffset, levels);
        AllocArray(alt->m_MipMapSize, levels);
        AllocArray(alt->m_MipMapSizeCompressed, 1);
        AllocArray(alt->m_MipMapDimensions, 2 * levels);

        uint32_t total = 0;
        if (single_level)
        {
            alt->m_MipMapOffset.m_Data[0] = 0;
            alt->m_MipMapSize.m_Data[0] = params.m_DataSize;
            alt->m_MipMapDimensions.m_Data[0] = params.m_Width;
            alt->m_MipMapDimensions.m_Data[1] = params.m_Height;
            total = params.m_DataSize;
        }
        else
        {
            uint32_t w = params.m_Width, h = params.m_Height;
            for (uint32_t i = 0; i < levels; ++i)
            {
                // size is for one layer, while the offset steps over the level of all layers. With
                // 6 layers and level sizes of 64 and 16 bytes, the offsets are 0 and 384 and total
                // reaches 480.
                const uint32_t size = (uint32_t)dmGraphics::GetTextureFormatDataSize(params.m_Format, w, h);
                alt->m_MipMapOffset.m_Data[i] = total;
                alt->m_MipMapSize.m_Data[i] = size;
                alt->m_MipMapDimensions.m_Data[2 * i] = w;
                alt->m_MipMapDimensions.m_Data[2 * i + 1] = h;
                total += layers * size;
                w >>= 1;
                h >>= 1;
            }
            assert(total != 0);
            // A depth of 0 counts as 1, so it can't wipe out the total.
            total *= params.m_Depth ? params.m_Depth : 1;
        }

        const void* pixels = 0;
        // A buffer wins over m_Data when both are given. Either way total becomes the byte count
        // supplied, since FillTextureResourceBuffer copies m_DataSize bytes from this address and
        // a larger figure would read past the end.
        if (params.m_Buffer)
        {
            void* bytes = 0;
            uint32_t size = 0;
            dmBuffer::GetBytes(params.m_Buffer, &bytes, &size);
            pixels = bytes;
            total = size;
        }
        else if (params.m_Data)
        {
            pixels = params.m_Data;
            total = params.m_DataSize;
        }
        else
        {
            // With no pixels given the texture starts zeroed. This block belongs to the image and
            // is the one case in which DestroyTextureImage must be told to free the data.
            pixels = calloc(1, total);
        }
        alt->m_MipMapSizeCompressed.m_Data[0] = total;

        alt->m_Width = alt->m_OriginalWidth = params.m_Width;
        alt->m_Height = alt->m_OriginalHeight = params.m_Height;
        alt->m_Depth = alt->m_OriginalDepth = params.m_Depth;
        alt->m_Format = (TextureImage::TextureFormat)params.m_TextureFormat;
        alt->m_CompressionType = (TextureImage::CompressionType)params.m_CompressionType;
        alt->m_DataSize = total;

        memset((void*)out, 0, sizeof(*out));
        out->m_Alternatives.m_Data = alt;
        out->m_Alternatives.m_ArrayCount = 1;
        out->m_Type = params.m_TextureType;
        out->m_Count = layers;
        out->m_UsageFlags = params.m_UsageFlags;
        out->m_ImageDataAddress = (uint64_t)(uintptr_t)pixels;
    }

    // Takes apart an image from MakeTextureImage; the one SetTextureResource builds has its arrays
    // on the stack and must not come here. The pointers are cleared, so a second call on the same
    // image does nothing.
    void DestroyTextureImage(TextureImage& image, bool destroy_data)
    {
        for (uint32_t i = 0; i < image.m_Alternatives.m_ArrayCount; ++i)
        {
            TextureImage::Image& alt = image.m_Alternatives.m_Data[i];
            delete[] alt.m_MipMapOffset.m_Data;
            delete[] alt.m_MipMapSize.m_Data;
            delete[] alt.m_MipMapSizeCompressed.m_Data;
            delete[] alt.m_MipMapDimensions.m_Data;
        }
        delete image.m_Alternatives.m_Data;
        image.m_Alternatives.m_Data = 0;
        image.m_Alternatives.m_ArrayCount = 0;
        // free pairs with the calloc in MakeTextureImage, so pass true for that block and false
        // for a caller's buffer or data.
        if (destroy_data)
            free((void*)(uintptr_t)image.m_ImageDataAddress);
        image.m_ImageDataAddress = 0;
    }

    void FillTextureResourceBuffer(const TextureImage* image, dmArray<uint8_t>& out)
    {
        // The loader takes pixels only from inside the buffer, never from an address.
        TextureImage message = *image;
        // The copy is shallow and shares its alternatives with image, so clearing the address here
        // leaves the caller's pixel pointer intact for the last memcpy.
        message.m_ImageDataAddress = 0;
        dmArray<uint8_t> bytes;
        const dmDDF::Result r = dmDDF::SaveMessageToArray(&message, TextureImage::m_DDFDescriptor, bytes);
        assert(r == dmDDF::DDF_RESULT_OK);
        (void)r;
        uint32_t data_size = 0;
        for (uint32_t i = 0; i < image->m_Alternatives.m_ArrayCount; ++i)
            data_size += image->m_Alternatives.m_Data[i].m_DataSize;
        const uint32_t length = bytes.Size();
        // A 40-byte message with 16 bytes of pixels makes 60 bytes: the length at 0, the message
        // at 4 and the pixels at 44. The length is written in the machine's own byte order.
        out.SetCapacity(4 + length + data_size);
        out.SetSize(4 + length + data_size);
        memcpy(out.Begin(), &length, 4);
        memcpy(out.Begin() + 4, bytes.Begin(), length);
        if (data_size)
            memcpy(out.Begin() + 4 + length, (const void*)(uintptr_t)image->m_ImageDataAddress, data_size);
    }

    // The pixels are copied into bytes before the factory sees them, so the resource does not
    // depend on the caller's pixels afterwards. out_resource is left untouched on failure.
    dmResource::Result CreateTextureResource(HResourceFactory factory, const CreateTextureResourceParams& params, void** out_resource)
    {
        TextureImage image;
        MakeTextureImage(params, &image);
        dmArray<uint8_t> bytes;
        FillTextureResourceBuffer(&image, bytes);
        void* resource = 0;
        const dmResource::Result r = dmResource::CreateResource(factory, params.m_Path, bytes.Begin(), bytes.Size(), &resource);
        // True exactly when MakeTextureImage allocated the pixels itself; the wrong value would
        // free the caller's memory or leak the block.
        DestroyTextureImage(image, params.m_Buffer == 0 && params.m_Data == 0);
        if (r == dmResource::RESULT_OK)
        {
            assert(params.m_Collection != 0);
            *out_resource = resource;
        }
        return r;
    }

    // Updates one mip level of an existing texture, found by its path hash. Unlike
    // CreateTextureResource it serialises nothing: the image, its arrays and the record live on
    // the stack and the pixels stay the caller's, so all must hold until SetResource returns.
    dmResource::Result SetTextureResource(HResourceFactory factory, const SetTextureResourceParams& params)
    {
        assert((int32_t)params.m_TextureType >= 0 && (int32_t)params.m_TextureType <= dmGraphics::TEXTURE_TYPE_IMAGE_3D);
        const bool cube = params.m_TextureType == dmGraphics::TEXTURE_TYPE_CUBE_MAP;
        uint32_t mip_offset = 0;
        // A cube map's data carries all six faces, so the level size is that of one face: 1536
        // bytes give 256. m_DataSize below stays the full 1536.
        uint32_t mip_size = (uint32_t)(cube ? params.m_DataSize / 6 : params.m_DataSize);
        uint32_t mip_dimensions[2] = {params.m_Width, params.m_Height};

        TextureImage::Image alt;
        memset((void*)&alt, 0, sizeof(alt));
        alt.m_Width = alt.m_OriginalWidth = params.m_Width;
        alt.m_Height = alt.m_OriginalHeight = params.m_Height;
        alt.m_Depth = alt.m_OriginalDepth = params.m_Depth;
        alt.m_Format = (TextureImage::TextureFormat)GraphicsTextureFormatToImageFormat(params.m_TextureFormat);
        alt.m_MipMapOffset.m_Data = &mip_offset;
        alt.m_MipMapOffset.m_ArrayCount = 1;
        alt.m_MipMapSize.m_Data = &mip_size;
        alt.m_MipMapSize.m_ArrayCount = 1;
        alt.m_MipMapSizeCompressed.m_Data = &mip_size;
        alt.m_MipMapSizeCompressed.m_ArrayCount = 1;
        alt.m_MipMapDimensions.m_Data = mip_dimensions;
        alt.m_MipMapDimensions.m_ArrayCount = 2;
        alt.m_CompressionType = (TextureImage::CompressionType)params.m_CompressionType;
        alt.m_DataSize = (uint32_t)params.m_DataSize;

        TextureImage image;
        memset((void*)&image, 0, sizeof(image));
        image.m_Alternatives.m_Data = &alt;
        image.m_Alternatives.m_ArrayCount = 1;
        image.m_Type = GraphicsTextureTypeToImageType(params.m_TextureType);
        image.m_Count = 1;
        image.m_ImageDataAddress = (uint64_t)(uintptr_t)params.m_Data;

        ResTextureReCreateParams record;
        memset((void*)&record, 0, sizeof(record));
        record.m_TextureImage = &image;
        record.m_UploadParams.m_X = params.m_X;
        record.m_UploadParams.m_Y = params.m_Y;
        record.m_UploadParams.m_Z = params.m_Z;
        record.m_UploadParams.m_Page = params.m_Page;
        // The low five bits are kept, so levels 0 to 31 pass unchanged.
        record.m_UploadParams.m_MipLevel = params.m_MipMap & 0x1f;
        record.m_UploadParams.m_UploadSpecificMipLevel = 1;
        record.m_UploadParams.m_SubUpdate = params.m_SubUpdate ? 1 : 0;
        return dmResource::SetResource(factory, params.m_PathHash, &record);
    }
}
