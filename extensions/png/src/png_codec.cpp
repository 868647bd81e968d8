#include "png_codec.h"

#include <stdlib.h>
#include <string.h>

#include <lodepng.h>

namespace dmPng
{
    static uint32_t Channels(ColorType type)
    {
        return type == COLOR_RGBA ? 4 : 3;
    }

    std::string Encode(const void* pixels, size_t size, int64_t width, int64_t height, ColorType type)
    {
        if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
            return std::string();
        // Sides up to 2^32 each: the product fits unsigned 64 bits with the channels.
        unsigned __int128 needed = (unsigned __int128)width * (unsigned __int128)height * Channels(type);
        if (needed > size)
            return std::string();
        unsigned char* out = 0;
        size_t out_size = 0;
        unsigned error = lodepng_encode_memory(&out, &out_size, (const unsigned char*)pixels, (unsigned)width,
                                               (unsigned)height, (LodePNGColorType)type, 8);
        std::string result;
        if (!error)
            result.assign((const char*)out, out_size);
        free(out);
        return result;
    }

    static void FlipRows(std::string* pixels, size_t row_size, uint32_t height)
    {
        std::string row(row_size, '\0');
        for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        {
            char* a = &(*pixels)[top * row_size];
            char* b = &(*pixels)[bottom * row_size];
            memcpy(&row[0], a, row_size);
            memcpy(a, b, row_size);
            memcpy(b, &row[0], row_size);
        }
    }

    static void Premultiply(std::string* pixels)
    {
        unsigned char* p = (unsigned char*)&(*pixels)[0];
        for (size_t i = 0; i + 3 < pixels->size(); i += 4)
        {
            uint32_t alpha = p[i + 3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[i + c] = (unsigned char)((p[i + c] * alpha) >> 8);
        }
    }

    bool Decode(const void* bytes, size_t size, ColorType type, bool premultiply, Image* image)
    {
        *image = Image();
        unsigned char* out = 0;
        unsigned width = 0, height = 0;
        unsigned error = lodepng_decode_memory(&out, &width, &height, (const unsigned char*)bytes, size,
                                               (LodePNGColorType)type, 8);
        if (error || width == 0 || height == 0)
        {
            free(out);
            return false;
        }
        size_t row_size = (size_t)width * Channels(type);
        image->m_Pixels.assign((const char*)out, row_size * height);
        free(out);
        image->m_Width = width;
        image->m_Height = height;
        FlipRows(&image->m_Pixels, row_size, height);
        if (premultiply && type == COLOR_RGBA)
            Premultiply(&image->m_Pixels);
        return true;
    }

    Info Inspect(const void* bytes, size_t size)
    {
        Info info;
        LodePNGState state;
        lodepng_state_init(&state);
        unsigned width = 0, height = 0;
        if (lodepng_inspect(&width, &height, &state, (const unsigned char*)bytes, size) == 0)
        {
            info.m_Width = width;
            info.m_Height = height;
            info.m_ColorType = state.info_png.color.colortype;
            info.m_BitDepth = state.info_png.color.bitdepth;
        }
        lodepng_state_cleanup(&state);
        return info;
    }
}
