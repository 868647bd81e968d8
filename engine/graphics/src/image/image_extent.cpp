// Checks that uncompressed and run-length image data covers every pixel. Any thread.

#include "image/image_extent.h"

#include <string.h>

namespace dmImage
{
    static uint32_t U16LE(const uint8_t* p)
    {
        return p[0] | (uint32_t)p[1] << 8;
    }

    static uint32_t U32LE(const uint8_t* p)
    {
        return U16LE(p) | U16LE(p + 2) << 16;
    }

    static uint32_t U16BE(const uint8_t* p)
    {
        return (uint32_t)p[0] << 8 | p[1];
    }

    static uint32_t U32BE(const uint8_t* p)
    {
        return U16BE(p) << 16 | U16BE(p + 2);
    }

    // Raw types 1-3 store every pixel; run-length types 9-11 at least one
    // count byte and one pixel per 128 pixels.
    static bool TgaCovers(const uint8_t* d, uint64_t size, uint64_t pixels)
    {
        if (size < 18)
            return false;
        const uint64_t pixel_bytes = (d[16] + 7u) / 8u;
        uint64_t offset = 18 + (uint64_t)d[0];
        if (d[1] == 1)
            offset += (uint64_t)U16LE(d + 5) * ((d[7] + 7u) / 8u);
        const uint8_t type = d[2];
        uint64_t needed = pixels * pixel_bytes;
        if (type >= 9)
            needed = (pixels + 127) / 128 * (1 + pixel_bytes);
        return offset + needed <= size;
    }

    // Rows padded to 4 bytes after the file and info headers.
    static bool BmpCovers(const uint8_t* d, uint64_t size, uint64_t width, uint64_t height)
    {
        if (size < 30)
            return false;
        const uint32_t info_size = U32LE(d + 14);
        const uint64_t bits = info_size == 12 ? U16LE(d + 24) : U16LE(d + 28);
        const uint32_t compression = info_size >= 40 && size >= 34 ? U32LE(d + 30) : 0;
        if (compression != 0 && compression != 3)
            return true;  // the decoder refuses these itself
        const uint64_t row = (width * bits + 31) / 32 * 4;
        return 14 + (uint64_t)info_size + row * height <= size;
    }

    // "P5" / "P6": width, height and maximum value, then one whitespace byte.
    static bool PnmCovers(const uint8_t* d, uint64_t size, uint64_t pixels)
    {
        uint64_t at = 2, values[3] = {0, 0, 0};
        for (int v = 0; v < 3; ++v)
        {
            while (at < size && (d[at] == ' ' || d[at] == '\t' || d[at] == '\n' || d[at] == '\r' || d[at] == '#'))
            {
                if (d[at] == '#')
                    while (at < size && d[at] != '\n' && d[at] != '\r')
                        ++at;
                else
                    ++at;
            }
            while (at < size && d[at] >= '0' && d[at] <= '9' && values[v] < (1u << 30))
                values[v] = values[v] * 10 + (d[at++] - '0');
        }
        const uint64_t channels = d[1] == '6' ? 3 : 1;
        const uint64_t depth = values[2] > 255 ? 2 : 1;
        return at + 1 + pixels * channels * depth <= size;
    }

    // Header, three length-prefixed sections, the compression word, then
    // raw planes or (run-length) a table of row sizes and the rows.
    static bool PsdCovers(const uint8_t* d, uint64_t size, uint64_t width, uint64_t height)
    {
        if (size < 26)
            return false;
        const uint64_t channels = U16BE(d + 12);
        const uint64_t depth = U16BE(d + 22) / 8 ? U16BE(d + 22) / 8 : 1;
        uint64_t at = 26;
        for (int section = 0; section < 3; ++section)
        {
            if (at + 4 > size)
                return false;
            at += 4 + (uint64_t)U32BE(d + at);
        }
        if (at + 2 > size)
            return false;
        const uint32_t compression = U16BE(d + at);
        at += 2;
        const uint64_t rows = channels * height;
        const uint64_t needed = compression == 1 ? rows * 2 + rows * ((width + 127) / 128) * 2 : rows * width * depth;
        return at + needed <= size;
    }

    // Skips a chain of length-prefixed sub-blocks up to its empty one; the
    // offset past it, or 0 when the data ends first.
    static uint64_t SkipSubBlocks(const uint8_t* d, uint64_t size, uint64_t at)
    {
        while (at < size)
        {
            const uint64_t n = d[at];
            at += 1 + n;
            if (n == 0)
                return at;
        }
        return 0;
    }

    // Counts the pixels the LZW codes of the sub-blocks from 'at' produce,
    // stopping at the end code, the empty sub-block or 'wanted' pixels.
    // Only the length of each table entry is tracked.
    static uint64_t GifLzwPixels(const uint8_t* d, uint64_t size, uint64_t at, uint32_t min_bits, uint64_t wanted)
    {
        if (min_bits < 1 || min_bits > 11)
            return 0;
        static const uint32_t MAX_CODES = 4096;
        uint32_t lengths[MAX_CODES];
        const uint32_t clear = 1u << min_bits, end = clear + 1;
        uint32_t bits = min_bits + 1, next = clear + 2, prev = end;
        for (uint32_t i = 0; i < clear; ++i)
            lengths[i] = 1;
        uint64_t pixels = 0, block_end = at;
        uint32_t buffer = 0, buffered = 0;
        while (pixels < wanted)
        {
            while (buffered < bits)
            {
                if (at == block_end)
                {
                    if (at >= size || d[at] == 0)
                        return pixels;
                    block_end = at + 1 + d[at];
                    ++at;
                    continue;
                }
                if (at >= size)
                    return pixels;
                buffer |= (uint32_t)d[at++] << buffered;
                buffered += 8;
            }
            const uint32_t code = buffer & ((1u << bits) - 1);
            buffer >>= bits;
            buffered -= bits;
            if (code == clear)
            {
                bits = min_bits + 1;
                next = clear + 2;
                prev = end;
                continue;
            }
            if (code == end)
                return pixels;
            if (prev == end)
            {
                if (code >= clear)
                    return pixels;  // the decoder refuses this
                pixels += 1;
                prev = code;
                continue;
            }
            if (code > next)
                return pixels;  // the decoder refuses this
            const uint32_t produced = code < next ? lengths[code] : lengths[prev] + 1;
            if (next < MAX_CODES)
            {
                lengths[next] = lengths[prev] + 1;
                ++next;
                if (next == (1u << bits) && bits < 12)
                    ++bits;
            }
            pixels += produced;
            prev = code;
        }
        return pixels;
    }

    // Header, screen descriptor and colour table, extensions, then the
    // first image: its descriptor, colour table and LZW codes, which must
    // produce every pixel of the frame.
    static bool GifCovers(const uint8_t* d, uint64_t size)
    {
        if (size < 13)
            return false;
        uint64_t at = 13;
        if (d[10] & 0x80)
            at += 3ull << ((d[10] & 7) + 1);
        while (at < size && d[at] == 0x21)
        {
            at = at + 2 <= size ? SkipSubBlocks(d, size, at + 2) : 0;
            if (at == 0)
                return false;
        }
        if (at + 10 > size || d[at] != 0x2C)
            return at < size;  // no image: the decoder refuses what it cannot read
        const uint64_t frame = (uint64_t)U16LE(d + at + 5) * U16LE(d + at + 7);
        const uint8_t flags = d[at + 9];
        at += 10;
        if (flags & 0x80)
            at += 3ull << ((flags & 7) + 1);
        if (at + 1 >= size)
            return false;
        return GifLzwPixels(d, size, at + 1, d[at], frame) >= frame;
    }

    bool DataCoversPixels(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height)
    {
        const uint64_t pixels = (uint64_t)width * height;
        if (size >= 2 && data[0] == 'B' && data[1] == 'M')
            return BmpCovers(data, size, width, height);
        if (size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6'))
            return PnmCovers(data, size, pixels);
        if (size >= 4 && memcmp(data, "8BPS", 4) == 0)
            return PsdCovers(data, size, width, height);
        if (size >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0))
            return GifCovers(data, size);
        // Every other format the decoder knows has a second byte other than
        // a TGA colour-map type (0 or 1).
        if (size >= 3 && data[1] <= 1)
            return TgaCovers(data, size, pixels);
        return true;
    }
}
