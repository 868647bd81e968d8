// PNG encoding and decoding over LodePNG with zlib. Any thread.

#include "png_codec.h"

#include <stdlib.h>
#include <string.h>

#include <lodepng.h>
#include <zlib.h>

#include "dlib/memory.h"

namespace dmPng
{
    // Turns 8-bit RGB or RGBA pixels into PNG bytes and back, with LodePNG handling the format and
    // zlib doing the compression through two hooks. Encode checks the sides against the buffer
    // before it lets LodePNG read the pixels. Decode reads the header first, derives the size of
    // the raw rows from it and passes that to ZlibDecompress through the settings' context
    // pointer. The decoded block is then flipped and, if asked, premultiplied in place, and the
    // Image owns it from there. Each call sets up and cleans up its own LodePNG state.
    static uint32_t Channels(ColorType type)
    {
        return type == COLOR_RGBA ? 4 : 3;
    }

    // LodePNG's zlib hooks, backed by zlib; LodePNG frees the output.
    static unsigned ZlibCompress(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                                 const LodePNGCompressSettings*)
    {
        // compressBound is the worst case, so compress2 cannot run out of room; it then overwrites
        // size with the length actually written.
        uLongf size = compressBound((uLong)in_size);
        unsigned char* buffer = (unsigned char*)malloc(size);
        if (!buffer)
            return 83;
        if (compress2(buffer, &size, in, (uLong)in_size, Z_DEFAULT_COMPRESSION) != Z_OK)
        {
            free(buffer);
            return 1;
        }
        *out = buffer;
        *out_size = size;
        return 0;
    }

    // The context holds the size the image's rows need: the output starts
    // there and may grow to twice that (interlaced passes), no further.
    static unsigned ZlibDecompress(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                                   const LodePNGDecompressSettings* settings)
    {
        // Points at a local of Decode, which stays alive for the whole lodepng_decode call.
        const size_t expected = *(const size_t*)settings->custom_context;
        // For 1000 expected bytes the capacity goes from 1001 to 2002 to 3024 and then stops, so a
        // small input cannot inflate without bound.
        const size_t limit = expected * 2 + 1024;
        // The spare byte leaves output room after exactly the expected data, so inflate can reach
        // the end of the stream without a reallocation.
        size_t capacity = expected + 1;
        void* block = 0;
        if (dmMemory::AlignedMallocFilled(&block, 16, capacity) != dmMemory::RESULT_OK)
            block = 0;
        unsigned char* buffer = (unsigned char*)block;
        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        if (!buffer || inflateInit(&stream) != Z_OK)
        {
            free(buffer);
            return 83;
        }
        stream.next_in = (Bytef*)in;
        int result = Z_OK;
        size_t produced = 0;
        for (;;)
        {
            // Reached only when the stream has not ended yet. At the limit grown equals capacity,
            // nothing is allocated and the loop ends without Z_STREAM_END, which counts as failure
            // below. A failed realloc leaves the old buffer valid, and it is freed there too.
            if (produced == capacity)
            {
                const size_t grown = capacity * 2 < limit ? capacity * 2 : limit;
                unsigned char* larger = grown > capacity ? (unsigned char*)realloc(buffer, grown) : 0;
                if (!larger)
                    break;
                buffer = larger;
                capacity = grown;
            }
            // zlib counts in 32 bits, so both lengths are recomputed and capped on every pass, and
            // longer data goes through in several.
            const size_t in_left = in_size - (size_t)(stream.next_in - in);
            const size_t out_left = capacity - produced;
            stream.avail_in = (uInt)(in_left < UINT32_MAX ? in_left : UINT32_MAX);
            stream.next_out = buffer + produced;
            stream.avail_out = (uInt)(out_left < UINT32_MAX ? out_left : UINT32_MAX);
            result = inflate(&stream, Z_NO_FLUSH);
            produced = (size_t)(stream.next_out - buffer);
            // Z_BUF_ERROR with a full output only means that more room is needed. With room left
            // it means the input is used up, so a truncated stream ends here instead of looping.
            if (result == Z_STREAM_END || !(result == Z_OK || (result == Z_BUF_ERROR && stream.avail_out == 0)))
                break;  // done, damaged, or the input ended first
        }
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
        {
            free(buffer);
            return 1;
        }
        *out = buffer;
        *out_size = produced;
        return 0;
    }

    std::string Encode(const void* pixels, size_t size, int64_t width, int64_t height, ColorType type)
    {
        // The upper limits also keep the casts to unsigned below from cutting off bits.
        if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
            return std::string();
        // Sides up to 2^32 each: the product fits unsigned 64 bits with the channels.
        unsigned __int128 needed = (unsigned __int128)width * (unsigned __int128)height * Channels(type);
        // A buffer larger than needed is accepted, and the bytes past the last row are not used.
        if (needed > size)
            return std::string();
        // As lodepng_encode_memory, with zlib compressing.
        LodePNGState state;
        lodepng_state_init(&state);
        state.info_raw.colortype = (LodePNGColorType)type;
        state.info_raw.bitdepth = 8;
        state.info_png.color.colortype = (LodePNGColorType)type;
        state.info_png.color.bitdepth = 8;
        state.encoder.zlibsettings.custom_zlib = ZlibCompress;
        unsigned char* out = 0;
        size_t out_size = 0;
        lodepng_encode(&out, &out_size, (const unsigned char*)pixels, (unsigned)width, (unsigned)height, &state);
        const unsigned error = state.error;
        lodepng_state_cleanup(&state);
        std::string result;
        if (!error)
            result.assign((const char*)out, out_size);
        free(out);
        return result;
    }

    // Scales each colour by alpha / 256, rounding down: 200 at alpha 128 becomes 100. Opaque
    // pixels are skipped because the shift would darken them, 255 * 255 >> 8 being 254.
    static void Premultiply(unsigned char* p, size_t size)
    {
        for (size_t i = 0; i + 3 < size; i += 4)
        {
            uint32_t alpha = p[i + 3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[i + c] = (unsigned char)((p[i + c] * alpha) >> 8);
        }
    }

    // Swaps rows top for bottom through a small bounce buffer.
    static void ReverseRows(unsigned char* pixels, size_t row_size, uint32_t height)
    {
        unsigned char bounce[4096];
        // Stops at half the height, so the middle row of an odd count stays in place: of 5 rows, 0
        // swaps with 4 and 1 with 3.
        for (uint32_t y = 0; y < height / 2; ++y)
        {
            unsigned char* top = pixels + (size_t)y * row_size;
            unsigned char* bottom = pixels + (size_t)(height - 1 - y) * row_size;
            // Rows longer than the buffer are swapped in pieces: 10000 bytes go as 4096, 4096 and
            // 1808.
            for (size_t at = 0; at < row_size; at += sizeof(bounce))
            {
                const size_t n = row_size - at < sizeof(bounce) ? row_size - at : sizeof(bounce);
                memcpy(bounce, top + at, n);
                memcpy(top + at, bottom + at, n);
                memcpy(bottom + at, bounce, n);
            }
        }
    }

    // The block is released with free, so m_Pixels must come from the malloc family; null is fine.
    Image::~Image()
    {
        free(m_Pixels);
    }

    void Image::Reset()
    {
        free(m_Pixels);
        m_Pixels = 0;
        m_Size = 0;
        m_Width = 0;
        m_Height = 0;
    }

    // Decoded images have fewer than 2^28 pixels.
    static const uint64_t MAX_PIXELS = 1ull << 28;

    bool Decode(const void* bytes, size_t size, ColorType type, bool premultiply, Image* image)
    {
        // Frees an earlier picture and makes sure that every failure below leaves the image empty.
        image->Reset();
        // As lodepng_decode_memory, with zlib inflating into the size the
        // header gives, which is checked before anything is allocated.
        LodePNGState state;
        lodepng_state_init(&state);
        state.info_raw.colortype = (LodePNGColorType)type;
        state.info_raw.bitdepth = 8;
        state.decoder.remember_unknown_chunks = 0;
        state.decoder.read_text_chunks = 0;
        unsigned width = 0, height = 0;
        unsigned char* out = 0;
        unsigned error = lodepng_inspect(&width, &height, &state, (const unsigned char*)bytes, size);
        // The product is taken in 64 bits so that it cannot wrap. 16384 x 16384 is exactly 2^28
        // and is already refused.
        if (!error && (width == 0 || height == 0 || (uint64_t)width * height >= MAX_PIXELS))
            error = 1;
        size_t expected = 0;
        if (!error)
        {
            const uint64_t bits = lodepng_get_bpp(&state.info_png.color);
            // Each row is its bits rounded up to whole bytes plus one filter byte: 10 pixels of 1
            // bit take 2 + 1 = 3 bytes. The PNG's own bit depth counts here, not that of the
            // requested output.
            expected = (size_t)(((uint64_t)width * bits + 7) / 8 + 1) * height;
            state.decoder.zlibsettings.custom_zlib = ZlibDecompress;
            state.decoder.zlibsettings.custom_context = &expected;
            error = lodepng_decode(&out, &width, &height, &state, (const unsigned char*)bytes, size);
        }
        lodepng_state_cleanup(&state);
        if (error || width == 0 || height == 0)
        {
            // LodePNG may have allocated a block before it failed; if not, out is still null.
            free(out);
            return false;
        }
        // The decoder's block is kept: rows bottom up in place.
        const size_t row_size = (size_t)width * Channels(type);
        ReverseRows(out, row_size, height);
        // The image takes over the block, which Reset or the destructor frees.
        image->m_Pixels = out;
        image->m_Size = row_size * height;
        image->m_Width = width;
        image->m_Height = height;
        // Premultiply steps four bytes at a time, so it must not run on RGB pixels.
        if (premultiply && type == COLOR_RGBA)
            Premultiply(out, image->m_Size);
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
            // This is the type stored in the PNG, such as 3 for a palette picture, not the one
            // Decode converts to.
            info.m_ColorType = state.info_png.color.colortype;
            info.m_BitDepth = state.info_png.color.bitdepth;
        }
        lodepng_state_cleanup(&state);
        return info;
    }
}
