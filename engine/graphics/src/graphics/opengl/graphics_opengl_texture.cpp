// Textures of the OpenGL ES adapter: creation, format mapping, synchronous
// and queued uploads, sampler state, texture units and deletion.

#include "graphics_opengl_private.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "dlib/profile.h"

#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

#ifndef GL_ETC1_RGB8_OES
// Some GL headers already define the token, so the guard avoids a redefinition.
#define GL_ETC1_RGB8_OES 0x8D64
#endif
// These extension tokens carry their own prefix, so they cannot clash with a GL header that
// defines the plain names.
#define DM_GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG  0x8C00
#define DM_GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG  0x8C01
#define DM_GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#define DM_GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG 0x8C03
#define DM_GL_COMPRESSED_RGB_S3TC_DXT1_EXT     0x83F0
#define DM_GL_COMPRESSED_RGBA_S3TC_DXT5_EXT    0x83F3
#define DM_GL_COMPRESSED_RED_RGTC1             0x8DBB
#define DM_GL_COMPRESSED_RG_RGTC2              0x8DBD
#define DM_GL_COMPRESSED_RGBA_BPTC_UNORM       0x8E8C
#define DM_GL_COMPRESSED_RGBA_ASTC_4x4_KHR     0x93B0
#define DM_GL_COMPRESSED_RGBA_ASTC_5x4_KHR     0x93B1

namespace dmGraphics
{
    // -- Mappings --

    GLenum GetOpenGLTextureType(TextureType type)
    {
        switch (type)
        {
        case TEXTURE_TYPE_2D:       return GL_TEXTURE_2D;
        case TEXTURE_TYPE_2D_ARRAY: return GL_TEXTURE_2D_ARRAY;
        case TEXTURE_TYPE_3D:       return GL_TEXTURE_3D;
        case TEXTURE_TYPE_CUBE_MAP: return GL_TEXTURE_CUBE_MAP;
        case TEXTURE_TYPE_IMAGE_2D: return GL_TEXTURE_2D;
        case TEXTURE_TYPE_IMAGE_3D: return GL_TEXTURE_3D;
        default:                    return GL_FALSE;
        }
    }

    static GLenum GetOpenGLFilter(TextureFilter filter)
    {
        switch (filter)
        {
        case TEXTURE_FILTER_NEAREST:                return GL_NEAREST;
        case TEXTURE_FILTER_LINEAR:                 return GL_LINEAR;
        case TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST: return GL_NEAREST_MIPMAP_NEAREST;
        case TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:  return GL_NEAREST_MIPMAP_LINEAR;
        case TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:  return GL_LINEAR_MIPMAP_NEAREST;
        case TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:   return GL_LINEAR_MIPMAP_LINEAR;
        default:                                    return 0;
        }
    }

    // Resolves the default filter first, then drops the mipmap part while fewer than two levels
    // exist. GL treats a texture as incomplete when its filter needs levels it lacks. With one
    // level LINEAR_MIPMAP_LINEAR becomes GL_LINEAR and NEAREST_MIPMAP_LINEAR becomes GL_NEAREST;
    // with two levels both stay as requested.
    GLenum GetOpenGLMinFilter(OpenGLContext* context, TextureFilter filter, uint8_t mipmap_count)
    {
        if (filter == TEXTURE_FILTER_DEFAULT)
            filter = context->m_DefaultTextureMinFilter;
        GLenum gl_filter = GetOpenGLFilter(filter);
        if (mipmap_count < 2)
        {
            const bool nearest = gl_filter == GL_NEAREST || gl_filter == GL_NEAREST_MIPMAP_NEAREST || gl_filter == GL_NEAREST_MIPMAP_LINEAR;
            gl_filter = nearest ? GL_NEAREST : GL_LINEAR;
        }
        return gl_filter;
    }

    // No mipmap variant is stripped here, although GL accepts only GL_NEAREST and GL_LINEAR for
    // magnification, so callers and the context default have to supply one of those.
    GLenum GetOpenGLMagFilter(OpenGLContext* context, TextureFilter filter)
    {
        return GetOpenGLFilter(filter == TEXTURE_FILTER_DEFAULT ? context->m_DefaultTextureMagFilter : filter);
    }

    GLenum GetOpenGLTextureWrap(TextureWrap wrap)
    {
        switch (wrap)
        {
        case TEXTURE_WRAP_CLAMP_TO_BORDER: return GL_CLAMP_TO_BORDER;
        case TEXTURE_WRAP_CLAMP_TO_EDGE:   return GL_CLAMP_TO_EDGE;
        case TEXTURE_WRAP_MIRRORED_REPEAT: return GL_MIRRORED_REPEAT;
        case TEXTURE_WRAP_REPEAT:          return GL_REPEAT;
        default:
            dmAssertMsg(0, "Unsupported texture wrap");
            return GL_REPEAT;
        }
    }

    // Holds the arguments GL needs to upload one front-end format. For compressed formats only the
    // internal format matters, and the format field stays 0.
    struct GLTextureFormat
    {
        GLint  m_InternalFormat; // or the compressed format
        GLenum m_Format;
        GLenum m_Type;
        bool   m_Compressed;
    };

    // False for a format this adapter cannot upload.
    static bool GetOpenGLSetTextureParams(OpenGLContext* context, TextureFormat format, GLTextureFormat* out)
    {
        // The compressed cases below start from these values and set just the internal format and
        // the flag.
        GLTextureFormat f = {0, 0, GL_UNSIGNED_BYTE, false};
        switch (format)
        {
        case TEXTURE_FORMAT_LUMINANCE:       f = {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, false}; break;
        case TEXTURE_FORMAT_LUMINANCE_ALPHA: f = {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, false}; break;
        case TEXTURE_FORMAT_RGB:             f = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, false}; break;
        case TEXTURE_FORMAT_RGBA:            f = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, false}; break;
        case TEXTURE_FORMAT_RGB_16BPP:       f = {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false}; break;
        case TEXTURE_FORMAT_RGBA_16BPP:      f = {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, false}; break;
        // The stored precision follows the context's depth buffer: 16 bits gives a 16-bit texture,
        // any other value a 24-bit one. The client data type is GL_UNSIGNED_INT in both cases.
        case TEXTURE_FORMAT_DEPTH:
            f = {context->m_DepthBufferBits == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, false};
            break;
        // OpenGL ES takes half-float and float data only with sized internal formats, unlike the
        // byte formats above, where the internal format repeats the pixel format.
        case TEXTURE_FORMAT_RGB16F:          f = {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, false}; break;
        case TEXTURE_FORMAT_RGB32F:          f = {GL_RGB32F, GL_RGB, GL_FLOAT, false}; break;
        case TEXTURE_FORMAT_RGBA16F:         f = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false}; break;
        case TEXTURE_FORMAT_RGBA32F:         f = {GL_RGBA32F, GL_RGBA, GL_FLOAT, false}; break;
        case TEXTURE_FORMAT_R16F:            f = {GL_R16F, GL_RED, GL_HALF_FLOAT, false}; break;
        case TEXTURE_FORMAT_RG16F:           f = {GL_RG16F, GL_RG, GL_HALF_FLOAT, false}; break;
        case TEXTURE_FORMAT_R32F:            f = {GL_R32F, GL_RED, GL_FLOAT, false}; break;
        case TEXTURE_FORMAT_RG32F:           f = {GL_RG32F, GL_RG, GL_FLOAT, false}; break;

        case TEXTURE_FORMAT_RGB_PVRTC_2BPPV1:  f.m_InternalFormat = DM_GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:  f.m_InternalFormat = DM_GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1: f.m_InternalFormat = DM_GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1: f.m_InternalFormat = DM_GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGB_ETC1:
            // ETC2 decoders can read ETC1 blocks, so a context with that ability passes the data
            // under the ETC2 token and needs no ETC1 extension.
            f.m_InternalFormat = context->m_IsETC2DecodesETC1 ? GL_COMPRESSED_RGB8_ETC2 : GL_ETC1_RGB8_OES;
            f.m_Compressed = true;
            break;
        case TEXTURE_FORMAT_R_ETC2:            f.m_InternalFormat = GL_COMPRESSED_R11_EAC; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RG_ETC2:           f.m_InternalFormat = GL_COMPRESSED_RG11_EAC; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGBA_ETC2:         f.m_InternalFormat = GL_COMPRESSED_RGBA8_ETC2_EAC; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGBA_ASTC_4X4:     f.m_InternalFormat = DM_GL_COMPRESSED_RGBA_ASTC_4x4_KHR; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGB_BC1:           f.m_InternalFormat = DM_GL_COMPRESSED_RGB_S3TC_DXT1_EXT; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGBA_BC3:          f.m_InternalFormat = DM_GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_R_BC4:             f.m_InternalFormat = DM_GL_COMPRESSED_RED_RGTC1; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RG_BC5:            f.m_InternalFormat = DM_GL_COMPRESSED_RG_RGTC2; f.m_Compressed = true; break;
        case TEXTURE_FORMAT_RGBA_BC7:          f.m_InternalFormat = DM_GL_COMPRESSED_RGBA_BPTC_UNORM; f.m_Compressed = true; break;
        default:
            if (format >= TEXTURE_FORMAT_RGBA_ASTC_5X4 && format <= TEXTURE_FORMAT_RGBA_ASTC_12X12)
            {
                // 5x4 .. 12x12 are consecutive in both enumerations.
                f.m_InternalFormat = DM_GL_COMPRESSED_RGBA_ASTC_5x4_KHR + (format - TEXTURE_FORMAT_RGBA_ASTC_5X4);
                // As an example, the format two places after 5X4 maps to 0x93B1 + 2 = 0x93B3.
                // Inserting a value inside the front end's range would shift the later block sizes
                // to wrong tokens.
                f.m_Compressed = true;
                break;
            }
            // The output is left untouched on failure, so a caller must test the result before
            // reading it.
            return false;
        }
        *out = f;
        return true;
    }

    // -- Sizes the device can hold --

    static bool Is3D(TextureType type)
    {
        return type == TEXTURE_TYPE_3D || type == TEXTURE_TYPE_IMAGE_3D;
    }

    // Array textures use the plain 2D limit for width and height; their layer count has a separate
    // limit, which IsSizeSupported checks.
    static uint32_t GetMaxSizeForType(OpenGLContext* context, TextureType type)
    {
        if (type == TEXTURE_TYPE_CUBE_MAP)
            return context->m_ContextLimits.m_MaxTextureSizeCube;
        if (Is3D(type))
            return context->m_ContextLimits.m_MaxTextureSize3D;
        return context->m_MaxTextureSize;
    }

    // Checks the dimensions against the limit for the type, so creation and upload refuse a size
    // before it reaches GL. Depth counts only for 3D types and layers only for arrays; for other
    // types these arguments are ignored.
    static bool IsSizeSupported(OpenGLContext* context, TextureType type, uint32_t width, uint32_t height, uint32_t depth, uint32_t layers)
    {
        const uint32_t max_size = GetMaxSizeForType(context, type);
        if (width > max_size || height > max_size || (Is3D(type) && depth > max_size))
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Texture size %u x %u x %u exceeds the device maximum of %u.", width, height, Is3D(type) ? depth : 1, max_size);
            return false;
        }
        const uint32_t max_layers = context->m_ContextLimits.m_MaxTextureArrayLayers;
        if (type == TEXTURE_TYPE_2D_ARRAY && layers > max_layers)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Texture layer count %u exceeds the device maximum of %u.", layers, max_layers);
            return false;
        }
        return true;
    }

    // Halves the size once per level, rounding down, and never goes below 1. A width of 100 is 12
    // at level 3 and 1 at level 7, where the shift gives 0.
    static uint32_t LevelSize(uint32_t size, uint32_t level)
    {
        // Shifting a 32-bit value by 32 or more is undefined in C++, hence the guard.
        size = level < 32 ? size >> level : 0;
        return size ? size : 1;
    }

    // Refuses uploads the device cannot take; under the asset lock.
    static TextureResult CheckUpload(OpenGLContext* context, HTexture texture, const OpenGLTexture* tex, const TextureParams& p)
    {
        if (!tex)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Texture upload to an invalid texture handle %llu.", (unsigned long long)texture);
            return TEXTURE_RESULT_INVALID_HANDLE;
        }
        GLTextureFormat gl_format;
        // The cast turns a negative enum value into a large number, so one comparison rejects both
        // ends. The mapping must succeed before the size computation further down uses the format.
        if ((uint32_t)p.m_Format >= TEXTURE_FORMAT_COUNT || !GetOpenGLSetTextureParams(context, p.m_Format, &gl_format))
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Texture format %s cannot be uploaded on this device.",
                        GetTextureFormatLiteral(p.m_Format));
            return TEXTURE_RESULT_FORMAT_NOT_SUPPORTED;
        }
        if (!IsSizeSupported(context, tex->m_Type, p.m_Width, p.m_Height, p.m_Depth, p.m_LayerCount))
            return TEXTURE_RESULT_SIZE_NOT_SUPPORTED;
        // GL reads one image of the format's size per slice (each layer and
        // face; the whole depth of a 3D texture) from the data.
        const uint64_t needed = GetTextureFormatDataSize(p.m_Format, p.m_Width, p.m_Height) * (Is3D(tex->m_Type) ? p.m_Depth : 1);
        // Null data passes, since GL then allocates a level without filling it. For a 3D texture
        // the requirement covers all depth slices: 4 x 4 x 2 texels of RGBA need 64 + 64 = 128
        // bytes.
        if (p.m_Data && p.m_DataSize < needed)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Texture upload of %u x %u %s holds %u bytes per slice; %llu are needed.", p.m_Width, p.m_Height,
                        GetTextureFormatLiteral(p.m_Format), p.m_DataSize, (unsigned long long)needed);
            return TEXTURE_RESULT_DATA_TOO_SHORT;
        }
        // Counts how often the largest size can be halved before reaching 0. A limit of 4096 gives
        // 13 levels, so the highest accepted mip index is 12.
        uint32_t max_levels = 0;
        for (uint32_t size = GetMaxSizeForType(context, tex->m_Type); size; size >>= 1)
            ++max_levels;
        if (p.m_MipMap >= max_levels)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Texture mip level %u exceeds the device maximum of %u.", (uint32_t)p.m_MipMap, max_levels - 1);
            return TEXTURE_RESULT_SIZE_NOT_SUPPORTED;
        }
        // A full upload defines its level anew, so there is no existing extent to stay inside.
        if (!p.m_SubUpdate)
            return TEXTURE_RESULT_OK;

        // Bounds come from the base size recorded on the texture, scaled to the level. At level 2
        // a 64 x 64 texture has 16 x 16 texels, so an 8-wide update may start at x = 8 but not at
        // x = 9.
        const uint32_t level_width = LevelSize(tex->m_Width, p.m_MipMap);
        const uint32_t level_height = LevelSize(tex->m_Height, p.m_MipMap);
        // The sums are made in 64 bits so that a large offset cannot wrap past 32 bits and appear
        // to lie inside the level.
        bool inside = (uint64_t)p.m_X + p.m_Width <= level_width && (uint64_t)p.m_Y + p.m_Height <= level_height;
        if (Is3D(tex->m_Type))
            inside = inside && (uint64_t)p.m_Z + p.m_Depth <= LevelSize(tex->m_Depth, p.m_MipMap);
        // Layers do not shrink with the mip level, so the slice range is compared with the full
        // layer count.
        if (tex->m_Type == TEXTURE_TYPE_2D_ARRAY)
            inside = inside && (uint64_t)p.m_Slice + p.m_LayerCount <= tex->m_PageCount;
        if (!inside)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Texture sub-update of %u x %u at (%u, %u) lies outside the %u x %u mip level %u.",
                        p.m_Width, p.m_Height, p.m_X, p.m_Y, level_width, level_height, (uint32_t)p.m_MipMap);
            return TEXTURE_RESULT_SIZE_NOT_SUPPORTED;
        }
        return TEXTURE_RESULT_OK;
    }

    // -- Creation --

    static void ApplySamplerAtCreation(OpenGLContext* context, OpenGLTexture* tex, GLuint name)
    {
        const GLenum target = GetOpenGLTextureType(tex->m_Type);
        glBindTexture(target, name);
        CHECK_GL_ERROR(context);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GetOpenGLMinFilter(context, tex->m_Sampler.m_MinFilter, tex->m_MipMapCount));
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GetOpenGLMagFilter(context, tex->m_Sampler.m_MagFilter));
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GetOpenGLTextureWrap(tex->m_Sampler.m_UWrap));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GetOpenGLTextureWrap(tex->m_Sampler.m_VWrap));
        // The third wrap direction is sent only for 3D textures, the ones sampled with an R
        // coordinate that wraps.
        if (Is3D(tex->m_Type))
            glTexParameteri(target, GL_TEXTURE_WRAP_R, GetOpenGLTextureWrap(tex->m_Sampler.m_WWrap));
        CHECK_GL_ERROR(context);
        glBindTexture(target, 0);
    }

    // Creates the GL name and its bookkeeping but no image storage, which comes with the first
    // full upload. Returns 0 when the size is refused or no asset handle can be made.
    HTexture OpenGLNewTexture(HContext _context, const TextureCreationParams& p)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        if (!IsSizeSupported(context, p.m_Type, p.m_Width, p.m_Height, p.m_Depth, p.m_LayerCount))
            return 0;

        GLuint name = 0;
        glGenTextures(1, &name);
        CHECK_GL_ERROR(context);

        OpenGLTexture* tex = new OpenGLTexture();
        tex->m_Type = p.m_Type;
        tex->m_Width = p.m_Width;
        tex->m_Height = p.m_Height;
        tex->m_Depth = p.m_Depth;
        // A zero original width or height means the caller gave none, so the actual size stands
        // in.
        tex->m_OriginalWidth = p.m_OriginalWidth ? p.m_OriginalWidth : p.m_Width;
        tex->m_OriginalHeight = p.m_OriginalHeight ? p.m_OriginalHeight : p.m_Height;
        tex->m_OriginalDepth = p.m_OriginalDepth;
        tex->m_PageCount = p.m_LayerCount;
        tex->m_UsageHintFlags = p.m_UsageHintBits;
        tex->m_NumTextureIds = 1;
        // With zero levels, the creation filter is reduced to its non-mipmap form by
        // GetOpenGLMinFilter.
        tex->m_MipMapCount = 0;
        tex->m_AdapterFormat = TEXTURE_FORMAT_RGBA;
        tex->m_DataState.store(0);
        tex->m_TextureIds = (uint32_t*)malloc(sizeof(uint32_t) * tex->m_NumTextureIds);
        // The texture stores an index into the context's handle table, not the GL name, so users
        // of the name go through GetGLHandle.
        tex->m_TextureIds[0] = AddNewGLHandle(context, name);

        tex->m_Sampler.m_MinFilter = tex->m_Params.m_MinFilter;
        tex->m_Sampler.m_MagFilter = tex->m_Params.m_MagFilter;
        tex->m_Sampler.m_UWrap = tex->m_Params.m_UWrap;
        tex->m_Sampler.m_VWrap = tex->m_Params.m_VWrap;
        tex->m_Sampler.m_WWrap = tex->m_Params.m_WWrap;
        // Starts at 1, meaning no anisotropic filtering, unless the device limit is lower still.
        tex->m_Sampler.m_MaxAnisotropy = context->m_MaxAnisotropy < 1.0f ? context->m_MaxAnisotropy : 1.0f;
        tex->m_RequestedSampler = tex->m_Sampler;

        // An image type without the sample usage flag is not read through a sampler, so it needs
        // no filter or wrap settings. The recorded sampler values are still filled in.
        const bool storage_only = (p.m_Type == TEXTURE_TYPE_IMAGE_2D || p.m_Type == TEXTURE_TYPE_IMAGE_3D) &&
                                  !(p.m_UsageHintBits & TEXTURE_USAGE_FLAG_SAMPLE);
        if (!storage_only)
            ApplySamplerAtCreation(context, tex, name);

        const HTexture handle = InsertAsset(context, tex, ASSET_TYPE_TEXTURE);
        // Without a handle nobody could delete the texture later, so the table entry, GL name, id
        // array and object are given back here. The array came from malloc and the object from
        // new, so each needs its matching release.
        if (!handle)
        {
            CleanupGLHandle(context, tex->m_TextureIds[0]);
            glDeleteTextures(1, &name);
            free(tex->m_TextureIds);
            delete tex;
        }
        return handle;
    }

    // -- Synchronous upload --

    static uint32_t EstimateResourceSize(const OpenGLTexture* tex, TextureFormat format)
    {
        uint32_t total = 0;
        if (tex->m_AdapterDataSize)
        {
            uint32_t size = tex->m_AdapterDataSize;
            for (uint32_t level = 0; level < tex->m_MipMapCount; ++level, size /= 4)
                total += size;
        }
        else
        {
            for (uint32_t level = 0; level < tex->m_MipMapCount; ++level)
            {
                uint32_t w = GetMipmapSize(tex->m_Width, (uint8_t)level);
                // Each dimension is held at 1 or more, so a long, thin texture still counts bytes
                // for its last levels.
                uint32_t h = GetMipmapSize(tex->m_Height, (uint8_t)level);
                uint32_t size = (uint32_t)GetTextureFormatDataSize(format, w ? w : 1, h ? h : 1);
                total += size ? size : 1;
            }
        }
        const uint32_t faces = tex->m_Type == TEXTURE_TYPE_CUBE_MAP ? 6 : (tex->m_Depth > 1 ? tex->m_Depth : 1);
        return faces * total + 160;
    }

    // Sends one level through the GL call that fits the type. A sub-update writes into existing
    // storage, while a full upload reallocates the level. Null data on a full upload allocates
    // without filling. The texture must already be bound, because only the target is named here.
    static void UploadUncompressed(OpenGLContext* context, TextureType type, const TextureParams& p, const GLTextureFormat& f)
    {
        const GLint level = p.m_MipMap;
        const uint8_t* data = (const uint8_t*)p.m_Data;
        switch (type)
        {
        case TEXTURE_TYPE_2D:
        case TEXTURE_TYPE_IMAGE_2D:
            if (p.m_SubUpdate)
                glTexSubImage2D(GL_TEXTURE_2D, level, p.m_X, p.m_Y, p.m_Width, p.m_Height, f.m_Format, f.m_Type, data);
            else
                glTexImage2D(GL_TEXTURE_2D, level, f.m_InternalFormat, p.m_Width, p.m_Height, 0, f.m_Format, f.m_Type, data);
            break;
        case TEXTURE_TYPE_3D:
        case TEXTURE_TYPE_IMAGE_3D:
            if (p.m_SubUpdate)
                glTexSubImage3D(GL_TEXTURE_3D, level, p.m_X, p.m_Y, p.m_Z, p.m_Width, p.m_Height, p.m_Depth, f.m_Format, f.m_Type, data);
            else
                glTexImage3D(GL_TEXTURE_3D, level, f.m_InternalFormat, p.m_Width, p.m_Height, p.m_Depth, 0, f.m_Format, f.m_Type, data);
            break;
        case TEXTURE_TYPE_2D_ARRAY:
            // Layers take the place of depth in the 3D call, and the slice is the first layer
            // written. GL reads the layers one after another from the same pointer.
            if (p.m_SubUpdate)
                glTexSubImage3D(GL_TEXTURE_2D_ARRAY, level, p.m_X, p.m_Y, p.m_Slice, p.m_Width, p.m_Height, p.m_LayerCount, f.m_Format, f.m_Type, data);
            else
                glTexImage3D(GL_TEXTURE_2D_ARRAY, level, f.m_InternalFormat, p.m_Width, p.m_Height, p.m_LayerCount, 0, f.m_Format, f.m_Type, data);
            break;
        case TEXTURE_TYPE_CUBE_MAP:
            // An upload covers all six faces, stored one after another with the given data size as
            // stride. With 65536 bytes per face, face 2 starts at byte 131072.
            for (uint32_t face = 0; face < 6; ++face)
            {
                // Null stays null for each face; adding the offset to it would hand GL a bogus
                // address.
                const uint8_t* face_data = data ? data + face * p.m_DataSize : 0;
                const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
                if (p.m_SubUpdate)
                    glTexSubImage2D(target, level, p.m_X, p.m_Y, p.m_Width, p.m_Height, f.m_Format, f.m_Type, face_data);
                else
                    glTexImage2D(target, level, f.m_InternalFormat, p.m_Width, p.m_Height, 0, f.m_Format, f.m_Type, face_data);
            }
            break;
        default:
            dmAssertMsg(0, "Unsupported texture type");
        }
        CHECK_GL_ERROR(context);
    }

    static void UploadCompressed(OpenGLContext* context, TextureType type, const TextureParams& p, const GLTextureFormat& f)
    {
        // GL demands the exact block data size for a compressed image, so an empty upload cannot
        // be used to reserve storage and is skipped.
        if (p.m_DataSize == 0)
            return;
        const GLint level = p.m_MipMap;
        const GLenum format = (GLenum)f.m_InternalFormat;
        const uint8_t* data = (const uint8_t*)p.m_Data;
        switch (type)
        {
        case TEXTURE_TYPE_2D:
        case TEXTURE_TYPE_IMAGE_2D:
            if (p.m_SubUpdate)
                glCompressedTexSubImage2D(GL_TEXTURE_2D, level, p.m_X, p.m_Y, p.m_Width, p.m_Height, format, p.m_DataSize, data);
            else
                glCompressedTexImage2D(GL_TEXTURE_2D, level, format, p.m_Width, p.m_Height, 0, p.m_DataSize, data);
            break;
        case TEXTURE_TYPE_2D_ARRAY:
            if (p.m_SubUpdate)
                glCompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, level, p.m_X, p.m_Y, p.m_Slice, p.m_Width, p.m_Height, p.m_LayerCount, format, p.m_DataSize, data);
            else
                glCompressedTexImage3D(GL_TEXTURE_2D_ARRAY, level, format, p.m_Width, p.m_Height, p.m_LayerCount, 0, p.m_DataSize * p.m_LayerCount, data);
            break;
        case TEXTURE_TYPE_3D:
            if (p.m_SubUpdate)
                glCompressedTexSubImage3D(GL_TEXTURE_3D, level, p.m_X, p.m_Y, p.m_Z, p.m_Width, p.m_Height, p.m_Depth, format, p.m_DataSize, data);
            else
                glCompressedTexImage3D(GL_TEXTURE_3D, level, format, p.m_Width, p.m_Height, p.m_Depth, 0, p.m_DataSize * p.m_Depth, data);
            break;
        case TEXTURE_TYPE_CUBE_MAP:
            for (uint32_t face = 0; face < 6; ++face)
            {
                const uint8_t* face_data = data ? data + face * p.m_DataSize : 0;
                const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
                if (p.m_SubUpdate)
                    glCompressedTexSubImage2D(target, level, p.m_X, p.m_Y, p.m_Width, p.m_Height, format, p.m_DataSize, face_data);
                else
                    glCompressedTexImage2D(target, level, format, p.m_Width, p.m_Height, 0, p.m_DataSize, face_data);
            }
            break;
        default:
            dmAssertMsg(0, "Unsupported texture type");
        }
        CHECK_GL_ERROR(context);
    }

    // Uploads on the calling thread with the asset lock held throughout, so the texture cannot be
    // deleted halfway. A refused upload returns before any texture field or GL state changes.
    TextureResult OpenGLSetTexture(HContext _context, HTexture texture, const TextureParams& p)
    {
        DM_PROFILE("OpenGLSetTexture");
        OpenGLContext* context = (OpenGLContext*)_context;
        ScopedAssetLock lock(context);
        OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);
        TextureResult result = CheckUpload(context, texture, tex, p);
        if (result != TEXTURE_RESULT_OK)
            return result;

        GLTextureFormat f;
        // The result needs no test, because CheckUpload has already accepted the format.
        GetOpenGLSetTextureParams(context, p.m_Format, &f);
        // GL assumes rows start at multiples of 4 bytes, whereas the data here is tightly packed.
        // An RGB row of 5 pixels has 15 bytes and needs alignment 1, one of 2 pixels has 6 and
        // needs 2, one of 4 has 12 and keeps 4. RGBA rows always divide by 4.
        GLint unpack_alignment = 4;
        if (p.m_Format != TEXTURE_FORMAT_RGBA && !f.m_Compressed)
        {
            uint32_t pixel_bytes = GetTextureFormatBitsPerPixel(p.m_Format) / 8;
            uint32_t row_bytes = (pixel_bytes ? pixel_bytes : 1) * p.m_Width;
            if (row_bytes % 4)
                unpack_alignment = (row_bytes & 1) ? 1 : 2;
        }
        if (unpack_alignment != 4)
            glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);

        // The count covers the highest level seen and never shrinks. Uploading level 3 first gives
        // 4, even though lower levels are still missing.
        if (p.m_MipMap + 1 > tex->m_MipMapCount)
            tex->m_MipMapCount = p.m_MipMap + 1;
        tex->m_Params = p;
        tex->m_AdapterFormat = p.m_Format;

        if (!p.m_SubUpdate)
        {
            // Only level 0 defines the texture's size, since the sizes of the other levels are
            // derived from it. Taking a smaller level's size would break the sub-update bounds.
            if (p.m_MipMap == 0)
            {
                tex->m_Width = p.m_Width;
                tex->m_Height = p.m_Height;
                tex->m_Depth = p.m_Depth;
                // An upload without a byte count keeps the earlier one, or leaves the estimate to
                // be made from the format.
                if (p.m_DataSize)
                    tex->m_AdapterDataSize = p.m_DataSize;
            }
            tex->m_ResourceSize = EstimateResourceSize(tex, p.m_Format);
        }

        // Records the wanted sampler values only; no sampler parameter is sent to GL here.
        tex->m_RequestedSampler.m_MinFilter = p.m_MinFilter;
        tex->m_RequestedSampler.m_MagFilter = p.m_MagFilter;
        tex->m_RequestedSampler.m_UWrap = p.m_UWrap;
        tex->m_RequestedSampler.m_VWrap = p.m_VWrap;
        tex->m_RequestedSampler.m_WWrap = p.m_WWrap;
        tex->m_RequestedSampler.m_MaxAnisotropy = context->m_MaxAnisotropy < 1.0f ? context->m_MaxAnisotropy : 1.0f;

        const GLenum target = GetOpenGLTextureType(tex->m_Type);
        glBindTexture(target, GetGLHandle(context, tex->m_TextureIds[0]));
        CHECK_GL_ERROR(context);
        if (f.m_Compressed)
            UploadCompressed(context, tex->m_Type, p, f);
        else
            UploadUncompressed(context, tex->m_Type, p, f);
        glBindTexture(target, 0);
        // Unpack alignment is global to the GL context, and uploads that need 4 do not set it, so
        // it has to be put back.
        if (unpack_alignment != 4)
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        CHECK_GL_ERROR(context);
        return TEXTURE_RESULT_OK;
    }

    // -- Sampler state and texture units --

    void OpenGLSetTextureParams(HContext _context, HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap, TextureWrap wwrap, float max_anisotropy)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        ScopedAssetLock lock(context);
        OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);
        if (!tex)
            return;
        tex->m_RequestedSampler.m_MinFilter = min_filter;
        tex->m_RequestedSampler.m_MagFilter = mag_filter;
        tex->m_RequestedSampler.m_UWrap = uwrap;
        tex->m_RequestedSampler.m_VWrap = vwrap;
        tex->m_RequestedSampler.m_WWrap = wwrap;
        tex->m_RequestedSampler.m_MaxAnisotropy = max_anisotropy < context->m_MaxAnisotropy ? max_anisotropy : context->m_MaxAnisotropy;
    }

    // Notes which texture and which of its ids belong to the unit; no GL bind happens here. The
    // handle's type is asserted, but whether the texture still exists is not checked.
    void OpenGLEnableTexture(HContext _context, uint32_t unit, uint8_t id_index, HTexture texture)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        dmAssertMsg(GetAssetType(texture) == ASSET_TYPE_TEXTURE, "GetAssetType(texture) == ASSET_TYPE_TEXTURE");
        dmAssertMsg(unit < DM_MAX_TEXTURE_UNITS, "unit < DM_MAX_TEXTURE_UNITS");
        context->m_TextureUnits[unit].m_Texture = texture;
        context->m_TextureUnits[unit].m_IdIndex = id_index;
    }

    // Clears the unit whatever it holds; the texture argument is not compared with the recorded
    // one.
    void OpenGLDisableTexture(HContext _context, uint32_t unit, HTexture texture)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        dmAssertMsg(unit < DM_MAX_TEXTURE_UNITS, "unit < DM_MAX_TEXTURE_UNITS");
        context->m_TextureUnits[unit].m_Texture = 0;
        context->m_TextureUnits[unit].m_IdIndex = 0;
    }

    uint32_t OpenGLGetMaxTextureSize(HContext context)
    {
        return ((OpenGLContext*)context)->m_MaxTextureSize;
    }

    // Takes the context from the global because the signature has none. The result points at the
    // texture's entry in the handle table, so the caller reads the GL name through it. On failure
    // the output is null.
    HandleResult OpenGLGetTextureHandle(HTexture texture, void** out_handle)
    {
        OpenGLContext* context = g_Context;
        ScopedAssetLock lock(context);
        *out_handle = 0;
        OpenGLTexture* tex = texture ? (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE) : 0;
        if (!tex)
            return HANDLE_RESULT_ERROR;
        *out_handle = &context->m_GLHandles[tex->m_TextureIds[0]];
        return HANDLE_RESULT_OK;
    }

    // -- Queued uploads (on the one job worker, with the auxiliary context) --

    static int32_t AsyncProcessCallback(JobContext*, HJob, void* job_context, void* data)
    {
        OpenGLContext* context = (OpenGLContext*)job_context;
        const uint16_t index = (uint16_t)(uintptr_t)data;
        SetTextureAsyncParams entry = GetSetTextureAsyncParams(context->m_SetTextureAsyncState, index);
        // Once context deletion is requested the upload is skipped. The job still returns
        // normally, and the pending bit stays set.
        if (context->m_DeleteContextRequested.load())
            return 0;
        SetTexture(context, entry.m_Texture, entry.m_Params);
        // Pushes the upload commands to the driver before the level is reported as done, because
        // another context does not see work that still sits in this context's queue.
        glFlush();

        ScopedAssetLock lock(context);
        // The lookup is repeated because SetTexture has returned and the texture may be gone by
        // now.
        OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, entry.m_Texture, ASSET_TYPE_TEXTURE);
        // The atomic update clears this level's bit alone, so other levels still in the queue stay
        // marked. Level 3 clears the value 8.
        if (tex)
            tex->m_DataState.fetch_and(~(1u << (entry.m_Params.m_MipMap % 32)));
        return 0;
    }

    // Tells the caller that its data is no longer needed, also when the upload was skipped, since
    // neither job status nor result is looked at.
    static void AsyncCompleteCallback(JobContext*, HJob, JobSystemStatus, void* job_context, void* data, int32_t)
    {
        OpenGLContext* context = (OpenGLContext*)job_context;
        const uint16_t index = (uint16_t)(uintptr_t)data;
        SetTextureAsyncParams entry = GetSetTextureAsyncParams(context->m_SetTextureAsyncState, index);
        if (entry.m_Callback)
            entry.m_Callback(entry.m_Texture, entry.m_UserData);
        // The slot is returned last, since from then on its index can be given to another upload.
        ReturnSetTextureAsyncIndex(context->m_SetTextureAsyncState, index);
    }

    // Checks the upload at once and leaves the GL work to the worker, so a refusal is known on
    // return. The data must stay valid until the callback runs.
    TextureResult OpenGLSetTextureAsync(HContext _context, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        // Without a worker the upload runs here, and the callback fires before the function
        // returns, whether the upload succeeded or not.
        if (!context->m_AsyncProcessingSupport)
        {
            TextureResult result = SetTexture(context, texture, params);
            if (callback)
                callback(texture, user_data);
            return result;
        }

        TextureResult result;
        {
            // One lock spans the check, the pending mark and the push, so the texture cannot be
            // deleted between being accepted and being marked.
            ScopedAssetLock lock(context);
            OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);
            result = CheckUpload(context, texture, tex, params);
            if (result == TEXTURE_RESULT_OK)
            {
                // The bit is set before the job is pushed. The other way round, a fast worker
                // could clear it first and leave the level marked as pending for good.
                tex->m_DataState.fetch_or(1u << (params.m_MipMap % 32));
                uint16_t index = PushSetTextureAsyncState(context->m_SetTextureAsyncState, texture, params, callback, user_data);
                JobDesc desc = {AsyncProcessCallback, AsyncCompleteCallback, context, (void*)(uintptr_t)index};
                HJob job = JobSystemCreateJob(context->m_JobContext, &desc);
                JobSystemPushJob(context->m_JobContext, job);
            }
        }
        // A refused upload completes at once, so the caller can release its data.
        if (result != TEXTURE_RESULT_OK && callback)
            callback(texture, user_data);
        return result;
    }

    // -- Deletion --

    static void DoDeleteTexture(OpenGLContext* context, HTexture texture)
    {
        ScopedAssetLock lock(context);
        OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);
        if (!tex)
            return;
        GLuint names[255];
        const uint32_t count = tex->m_NumTextureIds < 255 ? tex->m_NumTextureIds : 255;
        for (uint32_t i = 0; i < count; ++i)
        {
            // The name has to be read before its table entry is cleaned up, because it is still
            // needed for the GL call below.
            names[i] = GetGLHandle(context, tex->m_TextureIds[i]);
            CleanupGLHandle(context, tex->m_TextureIds[i]);
        }
        glDeleteTextures(count, names);
        CHECK_GL_ERROR(context);
        free(tex->m_TextureIds);
        // The handle is released before the object is destroyed, so a lookup cannot return a freed
        // texture.
        ReleaseAsset(context, texture);
        delete tex;
    }

    static int32_t AsyncDeleteTextureProcess(JobContext*, HJob, void* job_context, void* data)
    {
        DoDeleteTexture((OpenGLContext*)job_context, (HTexture)(uintptr_t)data);
        return 0;
    }

    // Deletes directly when there is no worker, otherwise queues a job without a completion
    // callback. The handle stays valid until that job has run.
    static void OpenGLDeleteTextureAsync(OpenGLContext* context, HTexture texture)
    {
        if (!context->m_AsyncProcessingSupport)
        {
            DoDeleteTexture(context, texture);
            return;
        }
        ScopedAssetLock lock(context);
        JobDesc desc = {AsyncDeleteTextureProcess, 0, context, (void*)(uintptr_t)texture};
        HJob job = JobSystemCreateJob(context->m_JobContext, &desc);
        JobSystemPushJob(context->m_JobContext, job);
    }

    // A zero handle is a caller error and asserts, while a stale one is ignored. A texture with
    // uploads pending is set aside instead of deleted, so that queued work still finds it;
    // PostDeleteTextures picks it up later.
    void OpenGLDeleteTexture(HContext _context, HTexture texture)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        dmAssertMsg(texture, "texture");
        if (!IsAssetHandleValid(context, texture))
            return;
        if (GetTextureStatusFlags(context, texture) & TEXTURE_STATUS_DATA_PENDING)
            PushSetTextureAsyncDeleteTexture(context->m_SetTextureAsyncState, texture);
        else
            OpenGLDeleteTextureAsync(context, texture);
    }

    // Goes through the textures whose deletion had to wait and deletes those with no upload
    // pending. It has to be called repeatedly, because a texture that is still busy simply stays
    // in the list.
    void PostDeleteTextures(OpenGLContext* context, bool force)
    {
        DM_PROFILE("OpenGLPostDeleteTextures");
        dmArray<HTexture>& textures = context->m_SetTextureAsyncState.m_PostDeleteTextures;
        // Forced deletion ignores pending uploads and does the work on the calling thread instead
        // of queueing jobs.
        if (force)
        {
            for (uint32_t i = 0; i < textures.Size(); ++i)
                DoDeleteTexture(context, textures[i]);
            return;
        }
        // The index advances only past entries that stay. EraseSwap moves the last entry into the
        // freed place, so the same index must be examined again: with A busy and B and C idle,
        // removing B puts C at index 1, where it is checked next.
        for (uint32_t i = 0; i < textures.Size();)
        {
            if (GetTextureStatusFlags(context, textures[i]) & TEXTURE_STATUS_DATA_PENDING)
            {
                ++i;
                continue;
            }
            OpenGLDeleteTextureAsync(context, textures[i]);
            textures.EraseSwap(i);
        }
    }
}
