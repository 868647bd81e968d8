// The compressed-texture transcoder: file header and levels to device formats.

#include "basist/transcoder.h"

#include <string.h>

namespace basist
{
    namespace
    {
        // Checks a texture file and turns one of its levels into a device format. The format
        // queries stand alone, but each query or transcode that takes file data goes through
        // GetLevel, which checks the whole file again, because no parsed state is kept between
        // calls. A transcode then either copies stored BC1 blocks or sends decoded pixels through
        // ForEachPixel to Store, which packs them for the target. The calls must come in order:
        // basisu_transcoder_init, then a successful start_transcoding, then transcode_image_level.
        struct Level
        {
            uint32_t m_Width;
            uint32_t m_Height;
            uint32_t m_Offset;
            uint32_t m_Size;
        };

        uint32_t Read16(const uint8_t* p)
        {
            return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
        }

        uint32_t Read32(const uint8_t* p)
        {
            return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        }

        // Rounds a pixel size up to whole 4-pixel blocks: 4 gives 1, 5 gives (5 + 3) / 4 = 2.
        uint32_t Blocks(uint32_t size)
        {
            return (size + 3) / 4;
        }

        // The exact byte count a level must have. A 5 x 5 level takes 5 * 5 * 4 = 100 bytes as
        // RGBA32 and 2 * 2 * 8 = 32 bytes as BC1. The first cast makes the whole product 64 bits
        // wide.
        uint64_t PayloadSize(uint8_t payload, uint32_t width, uint32_t height)
        {
            if (payload == cPayloadRGBA32)
                return (uint64_t)width * height * 4;
            return (uint64_t)Blocks(width) * Blocks(height) * 8;
        }

        // Checks the header and returns the level count, with 0 standing for any failure,
        // including null data. Callers may read the level table only after a nonzero result, since
        // this is where the table is shown to fit in the data.
        uint32_t LevelCount(const void* data, uint32_t data_size)
        {
            const uint8_t* bytes = (const uint8_t*)data;
            if (!bytes || data_size < HEADER_SIZE)
                return 0;
            if (memcmp(bytes, "VKBT", 4) != 0 || bytes[5] != 0)
                return 0;
            if (bytes[4] != cPayloadRGBA32 && bytes[4] != cPayloadBC1)
                return 0;
            for (uint32_t i = 8; i < HEADER_SIZE; ++i)
                if (bytes[i] != 0)
                    return 0;
            uint32_t levels = Read16(bytes + 6);
            if (levels == 0 || levels > MAX_LEVELS)
                return 0;
            // Three levels, for example, need 16 + 3 * 16 = 64 bytes before any payload.
            if ((uint64_t)HEADER_SIZE + (uint64_t)levels * LEVEL_ENTRY_SIZE > data_size)
                return 0;
            return levels;
        }

        // Does no bounds check of its own: index must be below a count that LevelCount returned
        // for the same data.
        Level ReadLevel(const void* data, uint32_t index)
        {
            const uint8_t* entry = (const uint8_t*)data + HEADER_SIZE + index * LEVEL_ENTRY_SIZE;
            Level level = {Read32(entry), Read32(entry + 4), Read32(entry + 8), Read32(entry + 12)};
            return level;
        }

        // The level's entry when the whole file is valid.
        bool GetLevel(const void* data, uint32_t data_size, uint32_t image_index, uint32_t level_index, Level* out)
        {
            uint32_t levels = LevelCount(data, data_size);
            if (levels == 0 || image_index != 0 || level_index >= levels)
                return false;
            uint8_t payload = ((const uint8_t*)data)[4];
            uint64_t table_end = HEADER_SIZE + (uint64_t)levels * LEVEL_ENTRY_SIZE;
            // Every level is checked, not just the requested one, so a bad level 2 also makes
            // level 0 unavailable. The entry may already be in 'out' when a later level fails, so
            // callers must use it only after a true result.
            for (uint32_t i = 0; i < levels; ++i)
            {
                Level level = ReadLevel(data, i);
                if (level.m_Width == 0 || level.m_Height == 0 || level.m_Width > MAX_DIMENSION || level.m_Height > MAX_DIMENSION)
                    return false;
                // A payload may not overlap the header or table. The sum is taken in 64 bits
                // because an offset of 0xFFFFFFF0 plus a size of 0x20 would wrap to 0x10 in 32
                // bits and pass.
                if (level.m_Offset < table_end || (uint64_t)level.m_Offset + level.m_Size > data_size)
                    return false;
                // An exact match lets the pixel loops work from width and height alone without
                // running past the payload. The dimensions were bounded above, which also keeps
                // block counts well inside 32 bits.
                if (level.m_Size != PayloadSize(payload, level.m_Width, level.m_Height))
                    return false;
                if (i == level_index)
                    *out = level;
            }
            return true;
        }

        struct Rgba
        {
            uint8_t r, g, b, a;
        };

        // Widens each channel to 8 bits by repeating its top bits in the low ones, so that full
        // intensity stays full: 31 becomes 248 | 7 = 255, where a plain shift would stop at 248. A
        // 5-bit 16 becomes 128 | 4 = 132.
        Rgba Expand565(uint32_t c)
        {
            uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
            Rgba out = {(uint8_t)((r << 3) | (r >> 2)), (uint8_t)((g << 2) | (g >> 4)), (uint8_t)((b << 3) | (b >> 2)), 255};
            return out;
        }

        // Weighted average of two colors, rounded down. The weights must add up to div, or the
        // result can leave the 8-bit range; alpha is set opaque whatever the inputs hold.
        Rgba Mix(Rgba x, Rgba y, uint32_t wx, uint32_t wy, uint32_t div)
        {
            Rgba out = {(uint8_t)((x.r * wx + y.r * wy) / div), (uint8_t)((x.g * wx + y.g * wy) / div),
                        (uint8_t)((x.b * wx + y.b * wy) / div), 255};
            return out;
        }

        // The 16 pixels of a BC1 block, row by row.
        void DecodeBC1(const uint8_t* block, Rgba* out)
        {
            uint32_t c0 = Read16(block), c1 = Read16(block + 2);
            Rgba palette[4];
            palette[0] = Expand565(c0);
            palette[1] = Expand565(c1);
            // The order of the two stored colors selects the mode. With c0 = 0xF800 (red) and c1 =
            // 0x001F (blue), c0 is larger and the extra entries are (170, 0, 85) and (85, 0, 170).
            // Swapped or equal colors give one midpoint, here (127, 0, 127), and a transparent
            // fourth entry. The comparison must use the packed values, not the expanded ones.
            if (c0 > c1)
            {
                palette[2] = Mix(palette[0], palette[1], 2, 1, 3);
                palette[3] = Mix(palette[0], palette[1], 1, 2, 3);
            }
            else
            {
                palette[2] = Mix(palette[0], palette[1], 1, 1, 2);
                Rgba transparent = {0, 0, 0, 0};
                palette[3] = transparent;
            }
            // Two bits per pixel, lowest first: pixel 5, which is row 1, column 1, takes bits 10
            // and 11.
            uint32_t bits = Read32(block + 4);
            for (uint32_t i = 0; i < 16; ++i)
                out[i] = palette[(bits >> (2 * i)) & 3];
        }

        // Packs by dropping low bits, without rounding or dithering. Alpha is lost in RGB565, so a
        // transparent BC1 pixel comes out black there. The default branch takes any other format
        // as RGBA4444, so the caller must have refused unsupported targets first.
        void Store(uint8_t* out, Rgba c, transcoder_texture_format fmt)
        {
            uint32_t packed;
            switch (fmt)
            {
            case cTFRGBA32:
                out[0] = c.r;
                out[1] = c.g;
                out[2] = c.b;
                out[3] = c.a;
                return;
            case cTFRGB565:
                packed = ((uint32_t)(c.r >> 3) << 11) | ((uint32_t)(c.g >> 2) << 5) | (uint32_t)(c.b >> 3);
                break;
            default: // cTFRGBA4444
                packed = ((uint32_t)(c.r >> 4) << 12) | ((uint32_t)(c.g >> 4) << 8) | ((uint32_t)(c.b >> 4) << 4) | (uint32_t)(c.a >> 4);
                break;
            }
            // 16-bit pixels are written low byte first on any host: opaque red in RGB565 is
            // 0xF800, stored as 00 then F8.
            out[0] = (uint8_t)packed;
            out[1] = (uint8_t)(packed >> 8);
        }

        // Writes every pixel of a level's payload through 'store'.
        template <typename F>
        void ForEachPixel(uint8_t payload, const uint8_t* src, const Level& level, F store)
        {
            if (payload == cPayloadRGBA32)
            {
                for (uint32_t y = 0; y < level.m_Height; ++y)
                    for (uint32_t x = 0; x < level.m_Width; ++x)
                    {
                        const uint8_t* p = src + ((uint64_t)y * level.m_Width + x) * 4;
                        Rgba c = {p[0], p[1], p[2], p[3]};
                        store(x, y, c);
                    }
                return;
            }
            // Pixels arrive block by block here, not in row order, so 'store' has to place each
            // one by its coordinates.
            const uint32_t blocks_x = Blocks(level.m_Width), blocks_y = Blocks(level.m_Height);
            for (uint32_t by = 0; by < blocks_y; ++by)
                for (uint32_t bx = 0; bx < blocks_x; ++bx)
                {
                    Rgba pixels[16];
                    DecodeBC1(src + ((uint64_t)by * blocks_x + bx) * 8, pixels);
                    for (uint32_t i = 0; i < 16; ++i)
                    {
                        // Blocks at the right and bottom edges may reach past the level. In a 6 x
                        // 6 level, pixel 6 of block (1, 1) lands at x = 4 + 2 = 6 and is skipped,
                        // while pixel 5 lands at (5, 5) and is kept.
                        uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                        if (x < level.m_Width && y < level.m_Height)
                            store(x, y, pixels[i]);
                    }
                }
        }
    }

    // Set once and not cleared again; start_transcoding fails until it is true.
    static bool g_Initialized = false;

    void basisu_transcoder_init()
    {
        g_Initialized = true;
    }

    bool basis_transcoder_format_is_uncompressed(transcoder_texture_format fmt)
    {
        return fmt == cTFRGBA32 || fmt == cTFRGB565 || fmt == cTFRGBA4444;
    }

    uint32_t basis_get_uncompressed_bytes_per_pixel(transcoder_texture_format fmt)
    {
        switch (fmt)
        {
        case cTFRGBA32:   return 4;
        case cTFRGB565:   return 2;
        case cTFRGBA4444: return 2;
        default:          return 0;
        }
    }

    uint32_t basis_get_bytes_per_block_or_pixel(transcoder_texture_format fmt)
    {
        switch (fmt)
        {
        case cTFETC1_RGB:
        case cTFBC1_RGB:
        case cTFBC4_R:
        case cTFPVRTC1_4_RGB:
        case cTFPVRTC1_4_RGBA:
        case cTFETC2_EAC_R11:
            return 8;
        case cTFETC2_RGBA:
        case cTFBC3_RGBA:
        case cTFBC5_RG:
        case cTFBC7_RGBA:
        case cTFASTC_4x4_RGBA:
        case cTFETC2_EAC_RG11:
            return 16;
        default:
            return basis_get_uncompressed_bytes_per_pixel(fmt);
        }
    }

    basisu_transcoder::basisu_transcoder()
    : m_ready(false)
    {
    }

    // Asking for level 0 is enough, since GetLevel checks all levels whichever one is requested.
    bool basisu_transcoder::validate_header(const void* data, uint32_t data_size) const
    {
        Level level;
        return GetLevel(data, data_size, 0, 0, &level);
    }

    // Describes the image by its level 0. Only image index 0 exists, and 'info' is left untouched
    // on failure.
    bool basisu_transcoder::get_image_info(const void* data, uint32_t data_size, basisu_image_info& info, uint32_t image_index) const
    {
        Level level;
        if (!GetLevel(data, data_size, image_index, 0, &level))
            return false;
        info.m_image_index = image_index;
        info.m_total_levels = LevelCount(data, data_size);
        info.m_width = level.m_Width;
        info.m_height = level.m_Height;
        info.m_num_blocks_x = Blocks(level.m_Width);
        info.m_num_blocks_y = Blocks(level.m_Height);
        info.m_total_blocks = info.m_num_blocks_x * info.m_num_blocks_y;
        return true;
    }

    bool basisu_transcoder::get_image_level_desc(const void* data, uint32_t data_size, uint32_t image_index, uint32_t level_index,
                                                 uint32_t& orig_width, uint32_t& orig_height, uint32_t& total_blocks) const
    {
        Level level;
        if (!GetLevel(data, data_size, image_index, level_index, &level))
            return false;
        orig_width = level.m_Width;
        orig_height = level.m_Height;
        total_blocks = Blocks(level.m_Width) * Blocks(level.m_Height);
        return true;
    }

    // Keeps only the ready flag, not the data, so transcode_image_level needs the data passed
    // again. A failed start also clears the readiness left by an earlier successful one.
    bool basisu_transcoder::start_transcoding(const void* data, uint32_t data_size)
    {
        m_ready = g_Initialized && validate_header(data, data_size);
        return m_ready;
    }

    bool basisu_transcoder::stop_transcoding()
    {
        m_ready = false;
        return true;
    }

    bool basisu_transcoder::transcode_image_level(const void* data, uint32_t data_size, uint32_t image_index, uint32_t level_index,
                                                  void* output, uint32_t output_size, transcoder_texture_format fmt,
                                                  uint32_t decode_flags, uint32_t row_pitch, void* state, uint32_t rows)
    {
        Level level;
        if (!m_ready || !output || !GetLevel(data, data_size, image_index, level_index, &level))
            return false;
        const uint8_t* bytes = (const uint8_t*)data;
        uint8_t payload = bytes[4];
        const uint8_t* src = bytes + level.m_Offset;

        if (fmt == cTFBC1_RGB)
        {
            // Sizes are in 8-byte blocks here: a 5 x 5 level needs an output_size of 4 or more.
            // GetLevel has already matched m_Size to this block count, so the copy stays within
            // the checked output.
            uint32_t blocks = Blocks(level.m_Width) * Blocks(level.m_Height);
            if (payload != cPayloadBC1 || output_size < blocks)
                return false;
            memcpy(output, src, level.m_Size);
            return true;
        }
        if (!basis_transcoder_format_is_uncompressed(fmt))
            return false;

        // The defaults must be filled in before the capacity check below, which multiplies them.
        if (row_pitch == 0)
            row_pitch = level.m_Width;
        if (rows == 0)
            rows = level.m_Height;
        // The output must hold full pitch for every row, the last included: a 5 x 3 level with a
        // pitch of 8 needs 24 pixels. The product is 64-bit so that large caller values can't wrap
        // and pass.
        if (row_pitch < level.m_Width || rows < level.m_Height || (uint64_t)row_pitch * rows > output_size)
            return false;
        uint32_t bpp = basis_get_uncompressed_bytes_per_pixel(fmt);
        uint8_t* out = (uint8_t*)output;
        // With a pitch of 8 in RGB565, pixel (1, 2) goes to byte (2 * 8 + 1) * 2 = 34. Padding
        // between the level's width and the pitch is not written.
        ForEachPixel(payload, src, level, [&](uint32_t x, uint32_t y, Rgba c) {
            Store(out + ((uint64_t)y * row_pitch + x) * bpp, c, fmt);
        });
        return true;
    }
}
