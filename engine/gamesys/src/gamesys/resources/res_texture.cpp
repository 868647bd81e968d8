// The texture resource type: images, transcoding and asynchronous upload. Preloaded on the load
// thread, created and waited for on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_texture.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/log.h"

namespace dmGameSystem
{
    using namespace dmGraphics;

    // Maps the file's type, numbered from 1, to the graphics type by table position: type 2 reads
    // entry 1, the cube map. An unknown type is logged and leaves *out unset, so callers must test
    // the result unless the image has been validated.
    bool TextureImageToTextureType(TextureImage::Type type, TextureType* out)
    {
        static const TextureType TYPES[] = {TEXTURE_TYPE_2D, TEXTURE_TYPE_CUBE_MAP, TEXTURE_TYPE_2D_ARRAY,
                                            TEXTURE_TYPE_IMAGE_2D, TEXTURE_TYPE_3D, TEXTURE_TYPE_IMAGE_3D};
        // The cast to a signed number lets one test catch zero and negative values as well as
        // those above 6.
        if ((int32_t)type < 1 || (int32_t)type > 6)
        {
            dmLogError("Unknown texture image type %d.", (int32_t)type);
            return false;
        }
        *out = TYPES[type - 1];
        return true;
    }

    bool TextureImageToTextureFormat(TextureImage::TextureFormat format, TextureFormat* out)
    {
        // Image formats 0-38 in their order.
        static const int8_t FORMATS[] = {0, 2, 3, 8, 9, 10, 11, 12, 4, 5, 1, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                         24, 25, 26, 27, 28, 29, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45};
        // Entries are one byte each, so sizeof is also the number of entries, 39. Negative values
        // are ruled out first, before the unsigned comparison.
        if ((int32_t)format < 0 || (uint32_t)format >= sizeof(FORMATS))
        {
            dmLogError("Unknown texture image format %d.", (int32_t)format);
            return false;
        }
        *out = (TextureFormat)FORMATS[format];
        return true;
    }

    // Checks what the later steps rely on without testing again: known type and formats, level
    // counts that fit the fixed arrays, and level data that stays inside its alternative.
    // CreateImage and AcquireResources index and convert on the strength of this, so each image
    // must pass here before it reaches them.
    bool ValidateTextureImage(const char* path, const TextureImage* image, uint64_t data_size)
    {
        TextureType type;
        if (!TextureImageToTextureType(image->m_Type, &type))
            return false;
        // An upload reads six faces of a cube map and every layer of an array.
        const bool cube = type == TEXTURE_TYPE_CUBE_MAP;
        // The layer count is later cast to uint8_t, so 256 would turn into 0. A cube map needs its
        // six faces.
        if (image->m_Count > 255 || (cube && image->m_Count < 6))
        {
            dmLogError("%s: %u layers do not make a texture of type %s.", path, image->m_Count, GetTextureTypeLiteral(type));
            return false;
        }
        // Number of images stored per mipmap level: six for a cube map, the layer count for a 2D
        // array (0 counts as 1), and one for the other types.
        const uint64_t slices = cube ? 6 : (type == TEXTURE_TYPE_2D_ARRAY ? (image->m_Count ? image->m_Count : 1) : 1);
        uint64_t block_start = 0;
        for (uint32_t k = 0; k < image->m_Alternatives.m_ArrayCount; ++k)
        {
            const TextureImage::Image& alt = image->m_Alternatives.m_Data[k];
            TextureFormat format;
            if (!TextureImageToTextureFormat(alt.m_Format, &format))
                return false;
            const uint32_t levels = alt.m_MipMapOffset.m_ArrayCount;
            if (levels > MAX_MIPMAP_COUNT)
            {
                dmLogError("%s: %u mipmap levels, at most %u are supported.", path, levels, MAX_MIPMAP_COUNT);
                return false;
            }
            // Dimensions are stored as width and height pairs, so three levels need three sizes
            // and six dimensions.
            if (alt.m_MipMapSize.m_ArrayCount < levels || alt.m_MipMapDimensions.m_ArrayCount < 2 * levels)
            {
                dmLogError("%s: alternative %u lists fewer mipmap sizes or dimensions than levels.", path, k);
                return false;
            }
            // Alternatives lie one after another in the image data. With sizes 100 and 50, the
            // second block starts at 100 and needs data_size to be at least 150. The sum is
            // 64-bit, so large sizes cannot wrap around.
            if (block_start + alt.m_DataSize > data_size)
            {
                dmLogError("%s: alternative %u needs %u bytes beyond the %llu of image data.", path, k, alt.m_DataSize,
                           (unsigned long long)data_size);
                return false;
            }
            // The listed size covers one slice, so a level of 1024 bytes in an array of four
            // layers must have 4096 bytes from its offset. For a transcoded alternative the listed
            // size is counted once.
            const uint64_t read = IsFormatTranscoded(alt.m_CompressionType) ? 1 : slices;
            for (uint32_t i = 0; i < levels; ++i)
            {
                if ((uint64_t)alt.m_MipMapOffset.m_Data[i] + read * alt.m_MipMapSize.m_Data[i] > alt.m_DataSize)
                {
                    dmLogError("%s: mipmap %u of alternative %u lies outside its %u bytes.", path, i, k, alt.m_DataSize);
                    return false;
                }
            }
            block_start += alt.m_DataSize;
        }
        return true;
    }

    // Working state between choosing an alternative and finishing its upload. The transcoded
    // levels and the owned buffer belong to it and are freed by DestroyImage. The message is not
    // freed there, since in a recreate it can belong to the caller.
    struct ImageDesc
    {
        // The file buffer when its ownership was transferred, otherwise null. m_ImageData and
        // m_SelectedData may point into it, so it must outlive the upload.
        void*                m_OwnedBuffer;
        TextureImage*        m_DDF;
        const uint8_t*       m_ImageData;
        uint8_t*             m_Transcoded[MAX_MIPMAP_COUNT];
        uint32_t             m_TranscodedSizes[MAX_MIPMAP_COUNT];
        // The chosen alternative inside m_DDF, or null when none could be used; AcquireResources
        // then falls back to a blank texture.
        TextureImage::Image* m_Selected;
        const uint8_t*       m_SelectedData;
        TextureFormat        m_Format;
        // Levels to upload: the count reported by Transcode for a transcoded alternative,
        // otherwise the number of listed offsets.
        uint32_t             m_LevelCount;
    };

    // Clears the pointers and sizes as well as freeing them, so the arrays can be filled again for
    // another alternative or freed twice without harm.
    static void FreeTranscoded(ImageDesc* desc)
    {
        for (uint32_t i = 0; i < MAX_MIPMAP_COUNT; ++i)
        {
            free(desc->m_Transcoded[i]);
            desc->m_Transcoded[i] = 0;
            desc->m_TranscodedSizes[i] = 0;
        }
    }

    // Picks the first alternative, in file order, whose format the graphics context supports for
    // this texture type. Alternatives that need it are transcoded to a supported format first. It
    // returns a descriptor even when nothing fits, with m_Selected left null.
    static ImageDesc* CreateImage(const char* path, HContext context, TextureImage* image, void* owned_buffer,
                                  const uint8_t* image_data)
    {
        ImageDesc* desc = (ImageDesc*)calloc(1, sizeof(ImageDesc));
        desc->m_OwnedBuffer = owned_buffer;
        desc->m_DDF = image;
        desc->m_ImageData = image_data;
        desc->m_Format = TEXTURE_FORMAT_RGBA;
        if (!image)
            return desc;
        TextureType type;
        TextureImageToTextureType(image->m_Type, &type); // validated at parse
        uint32_t offset = 0;
        for (uint32_t k = 0; k < image->m_Alternatives.m_ArrayCount; ++k)
        {
            TextureImage::Image* alt = &image->m_Alternatives.m_Data[k];
            const uint8_t* data = image_data + offset;
            // Advanced before anything can skip this alternative, so the next one still finds its
            // own block.
            offset += alt->m_DataSize;
            TextureFormat format;
            TextureImageToTextureFormat(alt->m_Format, &format);
            uint32_t levels = alt->m_MipMapOffset.m_ArrayCount;
            if (IsFormatTranscoded(alt->m_CompressionType))
            {
                TextureFormat target = GetSupportedCompressionFormatForType(context, format, alt->m_Width, alt->m_Height, type);
                // Releases levels transcoded for an earlier alternative before Transcode writes
                // new pointers over them, which would otherwise leak them.
                FreeTranscoded(desc);
                // Passed in as the capacity of the output arrays and read back as the number of
                // levels produced.
                uint32_t count = MAX_MIPMAP_COUNT;
                if (!Transcode(path, alt, (uint8_t)image->m_Count, data, target, desc->m_Transcoded,
                               desc->m_TranscodedSizes, &count))
                {
                    dmLogError("Failed to transcode %s", path);
                    continue;
                }
                format = target;
                levels = count;
            }
            if (IsTextureFormatSupportedForType(context, type, format))
            {
                desc->m_Selected = alt;
                desc->m_SelectedData = data;
                desc->m_Format = format;
                desc->m_LevelCount = levels;
                return desc;
            }
        }
        return desc;
    }

    static void DestroyImage(ImageDesc* desc)
    {
        FreeTranscoded(desc);
        free(desc->m_OwnedBuffer);
        free(desc);
    }

    // Parses the length-prefixed message; the image data follows it unless
    // the message names its address.
    dmResource::Result ParseTextureFile(const char* path, const void* buffer, uint32_t size, TextureImage** out,
                                               const uint8_t** out_data)
    {
        uint32_t length = 0;
        // This test must come first: with fewer than 4 bytes, the subtraction in the next size
        // check would wrap around to a huge number.
        if (size < 4)
            return dmResource::RESULT_FORMAT_ERROR;
        memcpy(&length, buffer, 4);
        if (length > size - 4)
            return dmResource::RESULT_FORMAT_ERROR;
        TextureImage* image = 0;
        if (dmDDF::LoadMessage((const uint8_t*)buffer + 4, length, TextureImage::m_DDFDescriptor, (void**)&image) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        // A loaded buffer carries its data after the message; an address of
        // the running process cannot come from it.
        if (image->m_ImageDataAddress != 0)
        {
            dmLogError("%s: a texture file cannot name an image data address.", path);
            dmDDF::FreeMessage(image);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        // With a size of 100 and a length of 40, the message fills bytes 4 to 43 and the image
        // data starts at 44 with 56 bytes left.
        const uint8_t* data = (const uint8_t*)buffer + 4 + length;
        const uint64_t data_size = size - 4 - length;
        if (!ValidateTextureImage(path, image, data_size))
        {
            dmDDF::FreeMessage(image);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *out = image;
        *out_data = data;
        return dmResource::RESULT_OK;
    }

    // One RGBA pixel. It has static storage because the upload is asynchronous and may read it
    // after SetBlankTexture has returned.
    static const uint8_t BLANK_TEXTURE[4] = {0, 0, 0, 0};

    static void SetBlankTexture(HContext context, HTexture texture, const TextureParams& base)
    {
        TextureParams p = base;
        p.m_Data = BLANK_TEXTURE;
        p.m_DataSize = sizeof(BLANK_TEXTURE);
        p.m_Format = TEXTURE_FORMAT_RGBA;
        p.m_Width = 1;
        p.m_Height = 1;
        p.m_Depth = 1;
        p.m_MipMap = 0;
        SetTextureAsync(context, texture, p, 0, 0);
    }

    // Creates the texture, or reuses the one passed in, and queues its uploads. It does not wait:
    // the buffers in desc must stay alive until the texture has no data pending, which PostCreate
    // and Recreate see to before freeing them.
    static dmResource::Result AcquireResources(const char* path, HContext context, ImageDesc* desc,
                                               ResTextureUploadParams upload, HTexture texture, HTexture* out)
    {
        TextureImage* image = desc->m_DDF;
        TextureType type;
        TextureImageToTextureType(image->m_Type, &type);
        TextureParams p;
        GetDefaultTextureFilters(context, p.m_MinFilter, p.m_MagFilter);
        p.m_UWrap = TEXTURE_WRAP_CLAMP_TO_EDGE;
        p.m_VWrap = TEXTURE_WRAP_CLAMP_TO_EDGE;
        p.m_SubUpdate = upload.m_SubUpdate;
        // Reached when no alternative suits the device, and in a recreate also when the image
        // lists none. The result is a valid one-pixel texture and RESULT_OK, so a resource that
        // refers to it can still load.
        if (!desc->m_Selected)
        {
            dmLogError("No matching texture format found for %s. Using blank texture.", path);
            if (!texture)
            {
                TextureCreationParams cp;
                cp.m_Type = type;
                cp.m_Width = cp.m_Height = cp.m_Depth = 1;
                cp.m_OriginalWidth = cp.m_OriginalHeight = 1;
                cp.m_LayerCount = 1;
                cp.m_MipMapCount = 1;
                cp.m_UsageHintBits = TEXTURE_USAGE_FLAG_SAMPLE;
                texture = NewTexture(context, cp);
                if (!texture)
                    return dmResource::RESULT_FORMAT_ERROR;
            }
            SetBlankTexture(context, texture, p);
            *out = texture;
            return dmResource::RESULT_OK;
        }
        const TextureImage::Image* alt = desc->m_Selected;
        p.m_Format = desc->m_Format;
        p.m_X = upload.m_X;
        p.m_Y = upload.m_Y;
        p.m_Z = upload.m_Z;
        p.m_Slice = upload.m_Page;
        p.m_Width = (uint16_t)alt->m_Width;
        p.m_Height = (uint16_t)alt->m_Height;
        p.m_Depth = (uint16_t)alt->m_Depth;
        p.m_LayerCount = (uint8_t)image->m_Count;
        p.m_MipMap = upload.m_UploadSpecificMipLevel ? upload.m_MipLevel : 0;

        // An existing texture keeps its size, so an upload aimed at one level or region is checked
        // against it. Without one, the texture is created from the alternative's own dimensions.
        if (texture)
        {
            const uint16_t tw = GetTextureWidth(context, texture), th = GetTextureHeight(context, texture);
            const uint16_t lw = GetMipmapSize(tw, p.m_MipMap), lh = GetMipmapSize(th, p.m_MipMap);
            const uint8_t max_level = GetMipmapCount(tw > th ? tw : th);
            if (upload.m_UploadSpecificMipLevel && upload.m_MipLevel > max_level)
            {
                dmLogError("Texture mipmap level %u exceeds maximum mipmap level %u.", upload.m_MipLevel, max_level);
                return dmResource::RESULT_INVALID_DATA;
            }
            if (upload.m_SubUpdate)
            {
                // The limits are those of the target level, not of the whole texture. In a level
                // 128 wide, a region 32 wide at x 100 would end at 132 and is refused.
                if (p.m_X + p.m_Width > lw || p.m_Y + p.m_Height > lh)
                {
                    dmLogError("Texture size %ux%u at offset %u,%u exceeds maximum texture size (%ux%u) for mipmap level %u.",
                               p.m_Width, p.m_Height, p.m_X, p.m_Y, lw, lh, p.m_MipMap);
                    return dmResource::RESULT_INVALID_DATA;
                }
                if (upload.m_Page >= GetTexturePageCount(texture))
                {
                    dmLogError("Page index %u exceeds maximum texture page count %u", upload.m_Page, GetTexturePageCount(texture));
                    return dmResource::RESULT_INVALID_DATA;
                }
            }
        }
        else
        {
            TextureCreationParams cp;
            cp.m_Type = type;
            cp.m_Width = (uint16_t)alt->m_Width;
            cp.m_Height = (uint16_t)alt->m_Height;
            cp.m_Depth = (uint16_t)alt->m_Depth;
            cp.m_OriginalWidth = (uint16_t)alt->m_OriginalWidth;
            cp.m_OriginalHeight = (uint16_t)alt->m_OriginalHeight;
            cp.m_LayerCount = (uint8_t)image->m_Count;
            cp.m_MipMapCount = (uint8_t)desc->m_LevelCount;
            // No usage flags in the image means plain sampling.
            cp.m_UsageHintBits = image->m_UsageFlags ? (uint8_t)image->m_UsageFlags : (uint8_t)TEXTURE_USAGE_FLAG_SAMPLE;
            texture = NewTexture(context, cp);
            if (!texture)
                return dmResource::RESULT_FORMAT_ERROR;
        }
        // With a single level there are no mipmaps to sample, so the default minification filter
        // is swapped for its counterpart without mipmaps.
        if (alt->m_MipMapOffset.m_ArrayCount <= 1)
        {
            if (p.m_MinFilter == TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
                p.m_MinFilter = TEXTURE_FILTER_LINEAR;
            else if (p.m_MinFilter == TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST)
                p.m_MinFilter = TEXTURE_FILTER_NEAREST;
        }
        const uint32_t max_size = GetMaxTextureSize(context);
        // By now the texture exists, created above or passed in, so the blank pixel goes into it
        // and the call still succeeds.
        if (alt->m_Width > max_size || alt->m_Height > max_size)
        {
            dmLogError("Texture size %ux%u exceeds maximum supported texture size (%ux%u). Using blank texture.",
                       alt->m_Width, alt->m_Height, max_size, max_size);
            SetBlankTexture(context, texture, p);
            *out = texture;
            return dmResource::RESULT_OK;
        }
        const bool specific = upload.m_UploadSpecificMipLevel;
        // For an upload to one level above 0, the image holds only that level, so its expected
        // size comes from the full texture: level 2 of a 256 wide texture must be 64 wide. In the
        // other cases the alternative itself is the base.
        const uint32_t base_w = (specific && p.m_MipMap) ? GetTextureWidth(context, texture) : alt->m_Width;
        const uint32_t base_h = (specific && p.m_MipMap) ? GetTextureHeight(context, texture) : alt->m_Height;
        const uint32_t first = specific ? 0 : 0;
        // An upload to a specific level reads only entry 0 of the image and sends it to
        // m_MipLevel. An image with no levels queues nothing.
        const uint32_t count = specific ? (desc->m_LevelCount ? 1 : 0) : desc->m_LevelCount;
        for (uint32_t i = first; i < count; ++i)
        {
            const uint32_t level = specific ? upload.m_MipLevel : i;
            const bool transcoded = desc->m_Transcoded[i] != 0;
            p.m_Data = transcoded ? desc->m_Transcoded[i] : desc->m_SelectedData + alt->m_MipMapOffset.m_Data[i];
            p.m_DataSize = transcoded ? desc->m_TranscodedSizes[i] : alt->m_MipMapSize.m_Data[i];
            p.m_MipMap = (uint8_t)level;
            if (!specific)
            {
                // Every level has its own size in the file, and a zero dimension is raised to 1,
                // matching the minimum used in the check below.
                const uint32_t w = alt->m_MipMapDimensions.m_Data[2 * i], h = alt->m_MipMapDimensions.m_Data[2 * i + 1];
                p.m_Width = (uint16_t)(w ? w : 1);
                p.m_Height = (uint16_t)(h ? h : 1);
            }
            const uint32_t expected_w = GetMipmapSize((uint16_t)base_w, (uint8_t)level);
            const uint32_t expected_h = GetMipmapSize((uint16_t)base_h, (uint8_t)level);
            // A level is accepted only if its size follows from the base and its data is large
            // enough for the format. From a base 256 wide, level 3 must be 32 wide. Levels before
            // a bad one have already been queued.
            const bool valid = level <= GetMipmapCount((uint16_t)(base_w > base_h ? base_w : base_h)) &&
                               p.m_Width == (expected_w ? expected_w : 1) && p.m_Height == (expected_h ? expected_h : 1) &&
                               GetTextureFormatDataSize(p.m_Format, p.m_Width, p.m_Height) <= p.m_DataSize;
            if (!valid)
            {
                dmLogError("Unable to create mipmap %d, texture parameters are invalid.", (int)level);
                // Hands a newly created texture back despite the failure, so ResTextureCreate can
                // wait for the levels already queued and then delete it. In a recreate with an
                // existing texture, *out already holds it.
                if (texture != *out && !*out)
                    *out = texture;
                return dmResource::RESULT_FORMAT_ERROR;
            }
            SetTextureAsync(context, texture, p, 0, 0);
        }
        *out = texture;
        return dmResource::RESULT_OK;
    }

    // Blocks the calling thread until the texture has no upload pending; a null texture returns at
    // once. It is called before freeing memory that an upload may still read.
    static void WaitForUpload(HContext context, HTexture texture)
    {
        while (texture && (GetTextureStatusFlags(context, texture) & TEXTURE_STATUS_DATA_PENDING))
            dmTime::Sleep(250);
    }

    // Parses the file, picks an alternative and transcodes it if needed, leaving only graphics
    // work for ResTextureCreate. The descriptor reaches create and post-create through
    // m_PreloadData.
    dmResource::Result ResTexturePreload(const ResourcePreloadParams* params)
    {
        TextureImage* image = 0;
        const uint8_t* data = 0;
        dmResource::Result r = ParseTextureFile(params->m_Filename, params->m_Buffer, params->m_BufferSize, &image, &data);
        if (r != dmResource::RESULT_OK)
            return r;
        void* owned = 0;
        // Taken over only after parsing has succeeded, so on a failure the buffer still belongs to
        // the caller. Once the flag is set, DestroyImage frees the buffer.
        if (params->m_IsBufferOwnershipTransferrable && params->m_IsBufferTransferred)
        {
            owned = (void*)params->m_Buffer;
            *params->m_IsBufferTransferred = true;
        }
        *params->m_PreloadData = CreateImage(params->m_Filename, (HContext)params->m_Context, image, owned, data);
        return dmResource::RESULT_OK;
    }

    // For descriptors made by preload, whose message was parsed here and is owned along with them.
    // The message goes first because its pointer is stored in the descriptor.
    static void FreeImageDesc(ImageDesc* desc)
    {
        dmDDF::FreeMessage(desc->m_DDF);
        DestroyImage(desc);
    }

    dmResource::Result ResTextureCreate(const ResourceCreateParams* params)
    {
        HContext context = (HContext)params->m_Context;
        ImageDesc* desc = (ImageDesc*)params->m_PreloadData;
        TextureResource* resource = (TextureResource*)calloc(1, sizeof(TextureResource));
        if (desc->m_DDF->m_Alternatives.m_ArrayCount > 0)
        {
            // Tells PostCreate that the descriptor is still in use, and Destroy that it must not
            // free the record yet.
            resource->m_UploadPending = 1;
            HTexture texture = 0;
            dmResource::Result r = AcquireResources(params->m_Filename, context, desc, ResTextureUploadParams(), 0, &texture);
            if (r != dmResource::RESULT_OK)
            {
                // Earlier levels may still be uploading from the descriptor's buffers, so the wait
                // has to come before both the deletion and the freeing.
                WaitForUpload(context, texture);
                if (texture)
                    DeleteTexture(context, texture);
                free(resource);
                FreeImageDesc(desc);
                return r;
            }
            resource->m_Texture = texture;
            resource->m_OriginalWidth = GetOriginalTextureWidth(context, texture);
            resource->m_OriginalHeight = GetOriginalTextureHeight(context, texture);
        }
        else
        {
            // With no alternatives there is nothing to upload and m_Texture stays null. The
            // descriptor is freed here because PostCreate returns early when no upload is pending.
            FreeImageDesc(desc);
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    // Finishes what ResTextureCreate queued without blocking: it reports RESULT_PENDING while data
    // is in flight, then frees the descriptor and records the texture's size.
    dmResource::Result ResTexturePostCreate(const ResourcePostCreateParams* params)
    {
        HContext context = (HContext)params->m_Context;
        TextureResource* resource = (TextureResource*)ResourceDescriptorGetResource(params->m_Resource);
        // Must precede any use of m_PreloadData, which ResTextureCreate has already freed when it
        // had no upload to start.
        if (!resource->m_UploadPending)
            return dmResource::RESULT_OK;
        if (GetTextureStatusFlags(context, resource->m_Texture) & TEXTURE_STATUS_DATA_PENDING)
            return dmResource::RESULT_PENDING;
        resource->m_UploadPending = 0;
        FreeImageDesc((ImageDesc*)params->m_PreloadData);
        // Destroy came while the upload was running and left the deletion to this point. The
        // record is gone afterwards, so the size update below must not be reached.
        if (resource->m_DestroyRequested)
        {
            DeleteTexture(context, resource->m_Texture);
            free(resource);
            return dmResource::RESULT_OK;
        }
        ResourceDescriptorSetResourceSize(params->m_Resource, GetTextureResourceSize(context, resource->m_Texture));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTextureDestroy(const ResourceDestroyParams* params)
    {
        TextureResource* resource = (TextureResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The texture cannot be deleted during its upload, so the request is only noted and
        // ResTexturePostCreate deletes texture and record.
        if (resource->m_UploadPending)
        {
            resource->m_DestroyRequested = 1;
            return dmResource::RESULT_OK;
        }
        // A borrowed texture belongs to its render target; only the record is freed.
        if (resource->m_Texture && !resource->m_Borrowed)
            DeleteTexture((HContext)params->m_Context, resource->m_Texture);
        free(resource);
        return dmResource::RESULT_OK;
    }

    // Replaces the contents from a reloaded file or from an image built in memory and passed in
    // the message. Unlike create, it waits for the upload before returning, so its buffers can be
    // freed at once. The resource record stays in place.
    dmResource::Result ResTextureRecreate(const ResourceRecreateParams* params)
    {
        HContext context = (HContext)params->m_Context;
        TextureResource* resource = (TextureResource*)ResourceDescriptorGetResource(params->m_Resource);
        if (resource->m_Borrowed)
        {
            dmLogError("%s is a render target attachment and cannot be replaced.", params->m_Filename);
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        const ResTextureReCreateParams* message = (const ResTextureReCreateParams*)params->m_Message;
        TextureImage* image = 0;
        const uint8_t* data = 0;
        ResTextureUploadParams upload = ResTextureUploadParams();
        // Records who owns the image: a parsed message is freed at the end, while one from the
        // caller is left alone.
        const bool parsed = !(message && message->m_TextureImage);
        if (parsed)
        {
            dmResource::Result r = ParseTextureFile(params->m_Filename, params->m_Buffer, params->m_BufferSize, &image, &data);
            if (r != dmResource::RESULT_OK)
                return r;
        }
        else
        {
            image = message->m_TextureImage;
            data = (const uint8_t*)(uintptr_t)image->m_ImageDataAddress;
            upload = message->m_UploadParams;
            // Built in memory, but its type, formats and levels must hold as a file's do.
            uint64_t data_size = 0;
            // An image in memory comes without a total size, so the sum of its alternatives is
            // used. The caller must provide that many bytes at m_ImageDataAddress.
            for (uint32_t k = 0; k < image->m_Alternatives.m_ArrayCount; ++k)
                data_size += image->m_Alternatives.m_Data[k].m_DataSize;
            if (!ValidateTextureImage(params->m_Filename ? params->m_Filename : dmHashReverseSafe64(params->m_NameHash), image, data_size))
                return dmResource::RESULT_FORMAT_ERROR;
        }
        ImageDesc* desc = CreateImage(params->m_Filename, context, image, 0, data);
        // An earlier upload to this texture must finish before new data is queued for it.
        WaitForUpload(context, resource->m_Texture);
        // Starts as the current texture, so a failed acquire leaves the resource pointing at it
        // and not at null.
        HTexture texture = resource->m_Texture;
        dmResource::Result r = AcquireResources(params->m_Filename, context, desc, upload, resource->m_Texture, &texture);
        resource->m_Texture = texture;
        // Needed on failure too, since some levels may have been queued before the bad one, and
        // DestroyImage frees the transcoded data they read.
        WaitForUpload(context, resource->m_Texture);
        DestroyImage(desc);
        if (parsed)
            dmDDF::FreeMessage(image);
        if (r == dmResource::RESULT_OK)
            ResourceDescriptorSetResourceSize(params->m_Resource, GetTextureResourceSize(context, resource->m_Texture));
        return r;
    }
}
