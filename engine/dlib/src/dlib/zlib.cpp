// Deflate, inflate and gzip headers over zlib. Any thread.

#include "dlib/enum_names.h"
#include "dlib/zlib.h"

#include <string.h>

#include <zlib.h>

namespace dmZlib
{
    // Size of the stack output buffer, and so the most a writer receives in one call.
    static const uint32_t CHUNK_SIZE = 16 * 1024;
    // The fixed header and the trailer together, 10 + 8 bytes.
    static const uint32_t GZIP_MIN_SIZE = 18;
    static const uint32_t GZIP_HEADER_SIZE = 10;
    static const uint32_t GZIP_TRAILER_SIZE = 8;

    // Bits of the header's flag byte that announce optional fields. Bit 0 is only a text hint and
    // adds no bytes, so it needs no name.
    enum GzipFlag
    {
        GZIP_FLAG_HCRC    = 1 << 1,
        GZIP_FLAG_EXTRA   = 1 << 2,
        GZIP_FLAG_NAME    = 1 << 3,
        GZIP_FLAG_COMMENT = 1 << 4,
    };

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),           DM_ENUM_NAME(RESULT_NEED_DICTIONARY), DM_ENUM_NAME(RESULT_WRITE_ERROR),
        DM_ENUM_NAME(RESULT_STREAM_ERROR), DM_ENUM_NAME(RESULT_DATA_ERROR),      DM_ENUM_NAME(RESULT_MEMORY_ERROR),
        DM_ENUM_NAME(RESULT_BUFFER_ERROR), DM_ENUM_NAME(RESULT_VERSION_ERROR),   DM_ENUM_NAME(RESULT_UNKNOWN),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // zlib's own codes that have a name here, else RESULT_UNKNOWN.
    static Result FromZlib(int code)
    {
        switch (code)
        {
            case Z_OK: return RESULT_OK;
            case Z_NEED_DICT: return RESULT_NEED_DICTIONARY;
            case Z_ERRNO: return RESULT_WRITE_ERROR;
            case Z_STREAM_ERROR: return RESULT_STREAM_ERROR;
            case Z_DATA_ERROR: return RESULT_DATA_ERROR;
            case Z_MEM_ERROR: return RESULT_MEMORY_ERROR;
            case Z_BUF_ERROR: return RESULT_BUFFER_ERROR;
            case Z_VERSION_ERROR: return RESULT_VERSION_ERROR;
        }
        // Z_STREAM_END would land here as well, so callers handle it before converting.
        return RESULT_UNKNOWN;
    }

    static uint32_t ReadLE32(const uint8_t* p)
    {
        // Bytes 78 56 34 12 (hex) give 0x12345678. The casts come before the shifts so that the
        // top byte is not shifted into the sign bit of an int.
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }

    // Skips a NUL-terminated text that must end before 'end'.
    static bool SkipText(const uint8_t* data, uint32_t* pos, uint32_t end)
    {
        // The search is limited to end - *pos bytes, so *pos lands at most on end.
        const void* nul = memchr(data + *pos, 0, end - *pos);
        if (!nul)
            return false;
        *pos = (uint32_t)((const uint8_t*)nul - data) + 1;
        return true;
    }

    // Finds the raw deflate data of a gzip member: [*begin, trailer).
    static bool ParseGzipHeader(const uint8_t* data, uint32_t size, uint32_t* begin)
    {
        // The size check comes first because it makes the fixed bytes readable. Method 8 is
        // deflate, and flag bits above the five defined ones are refused.
        if (size < GZIP_MIN_SIZE || data[2] != 8 || (data[3] & ~0x1f) != 0)
            return false;
        uint8_t flags = data[3];
        // From here on pos never exceeds end, so end - pos cannot wrap. At the minimum size of 18
        // both are 10. The optional fields must be taken in the order below, as each starts where
        // the previous one stops.
        uint32_t end = size - GZIP_TRAILER_SIZE;
        uint32_t pos = GZIP_HEADER_SIZE;
        if (flags & GZIP_FLAG_EXTRA)
        {
            if (end - pos < 2)
                return false;
            uint32_t length = (uint32_t)data[pos] | ((uint32_t)data[pos + 1] << 8);
            pos += 2;
            // The length comes from the input, so it is compared with the bytes left before pos
            // moves.
            if (end - pos < length)
                return false;
            pos += length;
        }
        if ((flags & GZIP_FLAG_NAME) && !SkipText(data, &pos, end))
            return false;
        if ((flags & GZIP_FLAG_COMMENT) && !SkipText(data, &pos, end))
            return false;
        if (flags & GZIP_FLAG_HCRC)
        {
            if (end - pos < 2)
                return false;
            pos += 2;
        }
        *begin = pos;
        return true;
    }

    // Runs the stream to its end, handing each filled buffer to writer. The writer may therefore
    // have received data before an error is returned. 40000 bytes of output arrive as 16384, 16384
    // and 7232.
    static Result Inflate(z_stream* stream, bool gzip, uint32_t* crc, uint32_t* total, void* context, Writer writer)
    {
        uint8_t out[CHUNK_SIZE];
        for (;;)
        {
            stream->next_out = out;
            stream->avail_out = CHUNK_SIZE;
            int r = inflate(stream, Z_NO_FLUSH);
            // Cut-short input ends here too, with Z_BUF_ERROR.
            if (r < 0 || r == Z_NEED_DICT)
                return RESULT_DATA_ERROR;
            uint32_t produced = CHUNK_SIZE - stream->avail_out;
            if (produced > 0)
            {
                // Only gzip needs these sums; for zlib streams inflate checks the checksum itself.
                // The total wraps at 32 bits, as does the size stored in the trailer.
                if (gzip)
                {
                    *crc = (uint32_t)crc32(*crc, out, produced);
                    *total += produced;
                }
                if (!writer(context, out, produced))
                    return RESULT_WRITE_ERROR;
            }
            // Tested after writing, because the call that ends the stream can also deliver the
            // last bytes.
            if (r == Z_STREAM_END)
                return RESULT_OK;
        }
    }

    Result InflateBuffer(const void* input, uint32_t input_size, void* context, Writer writer)
    {
        if ((!input && input_size > 0) || !writer)
            return RESULT_STREAM_ERROR;

        const uint8_t* data = (const uint8_t*)input;
        // A zlib stream cannot be mistaken for gzip: the low four bits of its first byte are 8,
        // not 15. The size test also keeps empty input from being dereferenced.
        bool gzip = input_size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
        uint32_t begin = 0;
        uint32_t end = input_size;
        if (gzip)
        {
            if (!ParseGzipHeader(data, input_size, &begin))
                return RESULT_DATA_ERROR;
            end = input_size - GZIP_TRAILER_SIZE;
        }

        z_stream stream;
        // Zeroed allocator fields make zlib use its default allocation functions.
        memset(&stream, 0, sizeof(stream));
        stream.next_in = (Bytef*)(data + begin);
        stream.avail_in = end - begin;
        // Negative window bits mean raw deflate, since the gzip header has been skipped already;
        // positive ones expect the zlib wrapper.
        int r = inflateInit2(&stream, gzip ? -MAX_WBITS : MAX_WBITS);
        if (r != Z_OK)
            return FromZlib(r);

        uint32_t crc = (uint32_t)crc32(0, Z_NULL, 0);
        uint32_t total = 0;
        Result result = Inflate(&stream, gzip, &crc, &total, context, writer);
        // Runs whatever the result, so the stream state is also freed after data and writer
        // errors.
        inflateEnd(&stream);

        if (result == RESULT_OK && gzip)
        {
            // The last 8 bytes of the input: first the CRC-32, then the uncompressed size, both
            // little-endian. A mismatch is found only after the writer has received all output.
            const uint8_t* trailer = data + end;
            if (crc != ReadLE32(trailer) || total != ReadLE32(trailer + 4))
                return RESULT_DATA_ERROR;
        }
        return result;
    }

    // Produces a zlib-wrapped stream, which InflateBuffer reads back. Empty input still yields a
    // short valid stream.
    Result DeflateBuffer(const void* input, uint32_t input_size, int level, void* context, Writer writer)
    {
        if ((!input && input_size > 0) || !writer)
            return RESULT_STREAM_ERROR;

        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        // A level outside zlib's range is refused here and comes back as RESULT_STREAM_ERROR.
        int r = deflateInit2(&stream, level, Z_DEFLATED, MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        if (r != Z_OK)
            return FromZlib(r);
        stream.next_in = (Bytef*)input;
        stream.avail_in = input_size;

        uint8_t out[CHUNK_SIZE];
        Result result = RESULT_OK;
        do
        {
            stream.next_out = out;
            stream.avail_out = CHUNK_SIZE;
            // All input is supplied up front, so each call asks to finish. Z_OK means the output
            // buffer filled up and more is to come.
            r = deflate(&stream, Z_FINISH);
            if (r != Z_OK && r != Z_STREAM_END)
            {
                result = FromZlib(r);
                break;
            }
            uint32_t produced = CHUNK_SIZE - stream.avail_out;
            if (produced > 0 && !writer(context, out, produced))
            {
                // Leaves through break rather than return, so that deflateEnd still runs.
                result = RESULT_WRITE_ERROR;
                break;
            }
        } while (r != Z_STREAM_END);
        deflateEnd(&stream);
        return result;
    }
}
