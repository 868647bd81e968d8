// 8-bit RGB and RGBA pictures to and from PNG bytes.
#ifndef VK_PNG_CODEC_H
#define VK_PNG_CODEC_H

#include <stdint.h>

#include <string>

namespace dmPng
{
    // Colour types of a PNG header.
    enum ColorType
    {
        COLOR_GREY = 0,
        COLOR_RGB = 2,
        COLOR_PALETTE = 3,
        COLOR_GREY_ALPHA = 4,
        COLOR_RGBA = 6,
    };

    // Encodes width x height pixels of 3 (RGB) or 4 (RGBA) bytes, rows as
    // given. Empty when a side is not positive, the pixels are fewer than
    // the sides need, or encoding fails.
    std::string Encode(const void* pixels, size_t size, int64_t width, int64_t height, ColorType type);

    // Decoded pixels: the decoder's own block, reordered in place.
    struct Image
    {
        Image() = default;
        ~Image();
        Image(const Image&) = delete;
        Image& operator=(const Image&) = delete;
        // Frees the pixels and zeroes the sizes.
        void Reset();

        unsigned char* m_Pixels = 0;
        size_t m_Size = 0;
        uint32_t m_Width = 0;
        uint32_t m_Height = 0;
    };

    // Decodes into 8-bit RGB or RGBA whatever the PNG holds, rows from
    // bottom to top; RGBA pixels with partial alpha are premultiplied when
    // asked. False (and an empty image) for bytes that do not decode.
    bool Decode(const void* bytes, size_t size, ColorType type, bool premultiply, Image* image);

    struct Info
    {
        uint32_t m_Width = 0;
        uint32_t m_Height = 0;
        uint32_t m_ColorType = 0;
        uint32_t m_BitDepth = 0;
    };

    // Reads the header only; zero sizes for bytes that are not a PNG.
    Info Inspect(const void* bytes, size_t size);
}

#endif
