/*
 * Reads block and image sizes from an ASTC file header without decoding pixels. Both public
 * functions validate through AstcHeader first and leave their outputs untouched when it fails.
 */
#include "image/image.h"

namespace dmImage
{
    // Magic (4 bytes, 0x5CA1AB13 little-endian), block x, y, z (1 byte
    // each), then width, height and depth (24-bit little-endian each).
    static const uint32_t ASTC_HEADER_SIZE = 16;

    static const uint8_t* AstcHeader(const void* data, uint32_t data_size)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        if (bytes == 0 || data_size < ASTC_HEADER_SIZE)
            return 0;
        if (bytes[0] != 0x13 || bytes[1] != 0xAB || bytes[2] != 0xA1 || bytes[3] != 0x5C)
            return 0;
        return bytes;
    }

    // Assembling single bytes works for unaligned data and any host byte order: 0x00, 0x04, 0x00
    // gives 1024.
    static uint32_t Read24(const uint8_t* p)
    {
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    }

    bool GetAstcBlockSize(const void* data, uint32_t data_size, uint32_t* x, uint32_t* y, uint32_t* z)
    {
        const uint8_t* header = AstcHeader(data, data_size);
        if (!header)
            return false;
        *x = header[4];
        *y = header[5];
        *z = header[6];
        return true;
    }

    // The sizes start at byte 7, after the magic and three block bytes; the last ends at byte 15,
    // inside the checked header.
    bool GetAstcDimensions(const void* data, uint32_t data_size, uint32_t* width, uint32_t* height, uint32_t* depth)
    {
        const uint8_t* header = AstcHeader(data, data_size);
        if (!header)
            return false;
        *width = Read24(header + 7);
        *height = Read24(header + 10);
        *depth = Read24(header + 13);
        return true;
    }
}
