// Transcoding of texture data into the formats the adapter takes. Any thread.

#include "graphics/graphics.h"

#include <stdlib.h>
#include <string.h>

#include "basist/transcoder.h"
#include "dlib/dm_assert.h"
#include "dlib/log.h"

// Turns Basis Universal texture data into the pixel or block format the adapter asked for, with
// one output buffer per mip level. Transcode looks the format up in a table, checks that the
// listed piece sizes fit the data, inspects each piece's header, then transcodes level by level
// with a level's layers packed one after another. A piece is a basis file of its own for one layer
// of one level, so only its first level is used. On success the buffers, which come from malloc,
// belong to the caller.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    namespace
    {
        struct TargetFormat
        {
            TextureFormat                      m_Format;
            basist::transcoder_texture_format m_Transcoder;
            const char*                        m_Name;
        };

        const TargetFormat TARGET_FORMATS[] = {
            {TEXTURE_FORMAT_LUMINANCE, basist::cTFRGBA32, "cTFRGBA32"},
            {TEXTURE_FORMAT_LUMINANCE_ALPHA, basist::cTFRGBA32, "cTFRGBA32"},
            {TEXTURE_FORMAT_RGB, basist::cTFRGBA32, "cTFRGBA32"},
            {TEXTURE_FORMAT_RGBA, basist::cTFRGBA32, "cTFRGBA32"},
            {TEXTURE_FORMAT_RGB_16BPP, basist::cTFRGB565, "cTFRGB565"},
            {TEXTURE_FORMAT_RGBA_16BPP, basist::cTFRGBA4444, "cTFRGBA4444"},
            {TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, basist::cTFPVRTC1_4_RGB, "cTFPVRTC1_4_RGB"},
            {TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, basist::cTFPVRTC1_4_RGBA, "cTFPVRTC1_4_RGBA"},
            {TEXTURE_FORMAT_RGB_ETC1, basist::cTFETC1_RGB, "cTFETC1_RGB"},
            {TEXTURE_FORMAT_R_ETC2, basist::cTFETC2_EAC_R11, "cTFETC2_EAC_R11"},
            {TEXTURE_FORMAT_RG_ETC2, basist::cTFETC2_EAC_RG11, "cTFETC2_EAC_RG11"},
            {TEXTURE_FORMAT_RGBA_ETC2, basist::cTFETC2_RGBA, "cTFETC2_RGBA"},
            {TEXTURE_FORMAT_RGBA_ASTC_4X4, basist::cTFASTC_4x4_RGBA, "cTFASTC_4x4_RGBA"},
            {TEXTURE_FORMAT_RGB_BC1, basist::cTFBC1_RGB, "cTFBC1_RGB"},
            {TEXTURE_FORMAT_RGBA_BC3, basist::cTFBC3_RGBA, "cTFBC3_RGBA"},
            {TEXTURE_FORMAT_R_BC4, basist::cTFBC4_R, "cTFBC4_R"},
            {TEXTURE_FORMAT_RG_BC5, basist::cTFBC5_RG, "cTFBC5_RG"},
            {TEXTURE_FORMAT_RGBA_BC7, basist::cTFBC7_RGBA, "cTFBC7_RGBA"},
        };

        const TargetFormat* FindTarget(TextureFormat format)
        {
            for (uint32_t i = 0; i < sizeof(TARGET_FORMATS) / sizeof(TARGET_FORMATS[0]); ++i)
                if (TARGET_FORMATS[i].m_Format == format)
                    return &TARGET_FORMATS[i];
            return 0;
        }

        // Luminance, luminance-alpha and RGB are transcoded to RGBA and then
        // keep the first 1, 2 or 3 bytes of every pixel.
        bool IsCompacted(TextureFormat format)
        {
            // Transcode takes format + 1 as the bytes kept per pixel, so this set relies on the
            // three enum values being 0, 1 and 2 in this order.
            return format == TEXTURE_FORMAT_LUMINANCE || format == TEXTURE_FORMAT_LUMINANCE_ALPHA || format == TEXTURE_FORMAT_RGB;
        }

        struct Piece
        {
            const uint8_t* m_Data;
            uint32_t       m_Size;
            uint32_t       m_Width;       // of the piece's first level
            uint32_t       m_Height;
            uint32_t       m_TotalBlocks;
            uint64_t       m_OutputSize;  // transcoded size of the first level
        };

        // Bytes one layer takes in the transcoder's format, before any compaction. The 64-bit
        // result lets Transcode refuse a level that is too large for 32 bits.
        uint64_t LevelOutputSize(basist::transcoder_texture_format fmt, uint32_t width, uint32_t height, uint32_t total_blocks)
        {
            if (basist::basis_transcoder_format_is_uncompressed(fmt))
                return (uint64_t)width * height * basist::basis_get_uncompressed_bytes_per_pixel(fmt);
            uint64_t bytes_per_block = basist::basis_get_bytes_per_block_or_pixel(fmt);
            // PVRTC1 data covers at least 8x8 pixels, so a small level needs more room than its
            // own blocks. A 4x4 level has one 8-byte block but gives 8 * 8 / 2 = 32 bytes.
            if (fmt == basist::cTFPVRTC1_4_RGB || fmt == basist::cTFPVRTC1_4_RGBA)
            {
                uint64_t w = (width + 3) & ~3u, h = (height + 3) & ~3u;
                w = w < 8 ? 8 : w;
                h = h < 8 ? 8 : h;
                uint64_t required_size = w * h / 2;
                dmAssert(required_size >= total_blocks * bytes_per_block);
                return required_size;
            }
            return total_blocks * bytes_per_block;
        }

        // Covers first up to but not including end. It only resets the entries, so a buffer has to
        // be freed before its level is cleared.
        void ClearLevels(uint8_t** images, uint32_t* sizes, uint32_t first, uint32_t end)
        {
            for (uint32_t l = first; l < end; ++l)
            {
                images[l] = 0;
                sizes[l] = 0;
            }
        }
    }

    bool IsFormatTranscoded(TextureImage::CompressionType compression_type)
    {
        return compression_type == TextureImage::COMPRESSION_TYPE_BASIS_UASTC ||
               compression_type == TextureImage::COMPRESSION_TYPE_BASIS_ETC1S;
    }

    // num_transcoded_mips holds the room in images and sizes on entry and the number of levels
    // written on success; on failure it keeps its old value. image_count is the number of layers
    // in each level, and a sizes entry is the size of one layer, not of the whole buffer.
    bool Transcode(const char* path, TextureImage::Image* image, uint32_t image_count, const uint8_t* image_data,
                   TextureFormat format, uint8_t** images, uint32_t* sizes, uint32_t* num_transcoded_mips)
    {
        // With no layers piece_count would be 0, while the level loop still looks up a first layer
        // for each level.
        dmAssert(image_count > 0);
        static bool initialized = false;
        if (!initialized)
        {
            basist::basisu_transcoder_init();
            initialized = true;
        }

        uint32_t levels = *num_transcoded_mips;
        if (levels > image->m_MipMapSize.m_ArrayCount)
            levels = image->m_MipMapSize.m_ArrayCount;
        // Done before the first failure return, so an early failure leaves null pointers and zero
        // sizes instead of old values.
        ClearLevels(images, sizes, 0, levels);

        const TargetFormat* target = FindTarget(format);
        if (!target)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Failed to convert texture format %d to basis format %d for file '%s'",
                        (int)format, -1, path);
            return false;
        }
        const basist::transcoder_texture_format fmt = target->m_Transcoder;
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Transcoding: %s from %d to %d (%s -> %s)", path, (int)format, (int)fmt,
                    GetTextureFormatLiteral(format), target->m_Name);

        // Every piece must lie inside the image's data before any is read.
        const uint64_t piece_count = (uint64_t)levels * image_count;
        // Pieces are ordered by level, then by layer: with 6 layers, layer 2 of level 1 is piece 1
        // * 6 + 2 = 8. Entries past piece_count are ignored.
        if (piece_count > image->m_MipMapSizeCompressed.m_ArrayCount)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Texture '%s' describes %u compressed pieces, %u levels of %u layers need %llu", path,
                        image->m_MipMapSizeCompressed.m_ArrayCount, levels, image_count, (unsigned long long)piece_count);
            return false;
        }
        // 64 bits wide, so the running sum of 32-bit sizes does not wrap and pass the check
        // against m_DataSize.
        uint64_t offset = 0;
        for (uint64_t p = 0; p < piece_count; ++p)
        {
            uint32_t size = image->m_MipMapSizeCompressed.m_Data[p];
            // An empty piece or missing data is refused as well; a piece that ends exactly at
            // m_DataSize still fits.
            if (size == 0 || !image_data || offset + size > image->m_DataSize)
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                            "Texture '%s' piece %llu (offset %llu, size %u) does not fit its %u bytes of data", path,
                            (unsigned long long)p, (unsigned long long)offset, size, image->m_DataSize);
                return false;
            }
            offset += size;
        }

        // calloc(0) may return null, so at least one record is requested and null can only mean a
        // lack of memory. With no levels the loops below do nothing and the call succeeds with a
        // count of 0.
        Piece* pieces = (Piece*)calloc(piece_count ? piece_count : 1, sizeof(Piece));
        if (!pieces)
            return false;

        basist::basisu_transcoder transcoder;
        bool ok = true;
        offset = 0;
        // First pass: the pieces are checked and measured before any output buffer exists, so a
        // bad header in the last layer costs no transcoding.
        for (uint64_t p = 0; ok && p < piece_count; ++p)
        {
            Piece& piece = pieces[p];
            piece.m_Data = image_data + offset;
            piece.m_Size = image->m_MipMapSizeCompressed.m_Data[p];
            offset += piece.m_Size;

            basist::basisu_image_info info;
            if (!transcoder.validate_header(piece.m_Data, piece.m_Size) ||
                !transcoder.get_image_info(piece.m_Data, piece.m_Size, info, 0) ||
                !transcoder.start_transcoding(piece.m_Data, piece.m_Size))
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Failed to validate header (Basis) for file '%s'", path);
                ok = false;
                break;
            }
            for (uint32_t level = 0; level < info.m_total_levels; ++level)
            {
                uint32_t width, height, total_blocks;
                if (!transcoder.get_image_level_desc(piece.m_Data, piece.m_Size, 0, level, width, height, total_blocks))
                {
                    LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                                "Failed to get image descriptor at level %d for (Basis) file '%s'", (int)level, path);
                    ok = false;
                    break;
                }
                uint64_t output_size = LevelOutputSize(fmt, width, height, total_blocks);
                if (level == 0)
                {
                    piece.m_Width = width;
                    piece.m_Height = height;
                    piece.m_TotalBlocks = total_blocks;
                    piece.m_OutputSize = output_size;
                }
            }
        }

        uint8_t* scratch = 0;
        for (uint32_t l = 0; ok && l < levels; ++l)
        {
            const Piece& first = pieces[(uint64_t)l * image_count];
            uint64_t layer_size = first.m_OutputSize;
            // Compacted layers are stored without the dropped bytes: a 2x2 RGB layer takes 3 * 2 *
            // 2 = 12 bytes, its scratch copy 16.
            if (IsCompacted(format))
                layer_size = (uint64_t)(format + 1) * first.m_Width * first.m_Height;
            uint64_t total = layer_size * image_count;

            // A total above 32 bits gives a null buffer and fails like a lack of memory; malloc(1)
            // keeps an empty level from looking like one.
            uint8_t* buffer = (uint8_t*)(total <= 0xFFFFFFFFu ? malloc(total ? total : 1) : 0);
            if (IsCompacted(format))
            {
                free(scratch);
                // Holds one layer of RGBA pixels, reused for the layers of this level and
                // allocated anew for the next, whose size can differ.
                scratch = (uint8_t*)malloc((uint64_t)first.m_Width * first.m_Height * 4);
            }
            ok = buffer && (!IsCompacted(format) || scratch);
            images[l] = buffer;
            sizes[l] = (uint32_t)layer_size;

            for (uint32_t k = 0; ok && k < image_count; ++k)
            {
                // The transcoder holds the state of one basis file, so it is started again for
                // each piece although the first pass already did so.
                const Piece& piece = pieces[(uint64_t)l * image_count + k];
                // Each layer fills a slot sized by the level's first layer.
                ok = piece.m_Width == first.m_Width && piece.m_Height == first.m_Height &&
                     transcoder.start_transcoding(piece.m_Data, piece.m_Size);
                if (!ok)
                    break;
                uint8_t* slot = buffer + layer_size * k;
                if (basist::basis_transcoder_format_is_uncompressed(fmt))
                {
                    uint8_t* out = IsCompacted(format) ? scratch : slot;
                    // For uncompressed formats the size and row pitch arguments count pixels; the
                    // other branch passes a block count.
                    ok = transcoder.transcode_image_level(piece.m_Data, piece.m_Size, 0, 0, out, piece.m_Width * piece.m_Height, fmt, 0,
                                                          piece.m_Width, 0, piece.m_Height);
                    if (ok && IsCompacted(format))
                    {
                        // Drops the trailing bytes of each RGBA pixel: for RGB, pixel 5 moves from
                        // scratch byte 20 to slot byte 15.
                        const uint32_t bpp = format + 1;
                        const uint64_t pixels = (uint64_t)piece.m_Width * piece.m_Height;
                        for (uint64_t i = 0; i < pixels; ++i)
                            memcpy(slot + i * bpp, scratch + i * 4, bpp);
                    }
                }
                else
                {
                    ok = transcoder.transcode_image_level(piece.m_Data, piece.m_Size, 0, 0, slot, piece.m_TotalBlocks, fmt);
                }
            }
            if (!ok)
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Transcoding failed on level %d for %s", (int)l, path);
                // free accepts the null of a failed allocation. Only this level and the later ones
                // are cleared; levels finished earlier keep their buffers in images.
                free(images[l]);
                ClearLevels(images, sizes, l, levels);
            }
        }

        free(scratch);
        free(pieces);
        transcoder.stop_transcoding();
        if (!ok)
            return false;
        *num_transcoded_mips = levels;
        return true;
    }
}
