// Gzip members written and read over zlib, with CRC and length checks. Any thread.

#include "gzip_codec.h"

#include <string.h>

#include <zlib.h>

namespace dmGzip
{
    // Writes and reads the gzip framing by hand and leaves the raw deflate stream between header
    // and trailer to zlib. Compress emits header, stream, CRC and size in that order. Decompress
    // steps over the header's optional fields, inflates up to the trailer and accepts the result
    // only when CRC and size agree. Both work through a stack buffer of this size and share no
    // changing state.
    static const size_t CHUNK = 32768;
    static const size_t HEADER_SIZE = 10;
    static const size_t TRAILER_SIZE = 8;

    // Bits of the header's flag byte, each announcing an optional field. A value of 12 is 4 + 8,
    // an extra field followed by a name.
    enum HeaderFlag
    {
        FLAG_HCRC = 2,
        FLAG_EXTRA = 4,
        FLAG_NAME = 8,
        FLAG_COMMENT = 16,
    };

    uint32_t Crc32(const char* data, size_t size)
    {
        uLong crc = crc32(0L, Z_NULL, 0);
        // crc32 takes an unsigned int length; feed large inputs in parts.
        while (size > 0)
        {
            // An input of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB, with the running CRC
            // carried from part to part.
            uInt part = size > 0x40000000u ? 0x40000000u : (uInt)size;
            crc = crc32(crc, (const Bytef*)data, part);
            data += part;
            size -= part;
        }
        return (uint32_t)crc;
    }

    // Lowest byte first, as the gzip trailer requires: 0x12345678 is appended as 78 56 34 12.
    static void AppendLE32(std::string* out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out->push_back((char)((v >> (8 * i)) & 0xff));
    }

    static uint32_t ReadLE32(const unsigned char* p)
    {
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }

    static std::string CodeError(const char* what, int code)
    {
        return std::string("gzip error: ") + what + " failed. Error code: " + std::to_string(code);
    }

    bool Compress(const char* data, size_t size, std::string* out, std::string* error)
    {
        static const unsigned char header[HEADER_SIZE] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff};
        out->assign((const char*)header, HEADER_SIZE);

        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        // Negative window bits select raw deflate without zlib's own header and checksum, since
        // the gzip ones are written here.
        int r = deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        if (r != Z_OK)
        {
            *error = CodeError("deflateInit2", r);
            return false;
        }
        unsigned char buffer[CHUNK];
        size_t remaining = size;
        stream.next_in = (Bytef*)data;
        do
        {
            // The next part is handed over only when zlib has used up the last one; zlib advances
            // next_in itself.
            if (stream.avail_in == 0 && remaining > 0)
            {
                uInt part = remaining > 0x40000000u ? 0x40000000u : (uInt)remaining;
                stream.avail_in = part;
                remaining -= part;
            }
            stream.next_out = buffer;
            stream.avail_out = CHUNK;
            // Z_FINISH is used as soon as the last part has been handed over, and the loop goes on
            // until zlib reports the end of the stream. An empty input finishes from the first
            // call.
            r = deflate(&stream, remaining > 0 ? Z_NO_FLUSH : Z_FINISH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            {
                deflateEnd(&stream);
                *error = CodeError("deflate", r);
                return false;
            }
            out->append((const char*)buffer, CHUNK - stream.avail_out);
        } while (r != Z_STREAM_END);
        deflateEnd(&stream);

        AppendLE32(out, Crc32(data, size));
        // The format stores the length modulo 2^32, so an input of 5 GiB is recorded as 1 GiB.
        AppendLE32(out, (uint32_t)size);
        return true;
    }

    // Skips one zero-terminated header field; false when it runs into the
    // trailer.
    static bool SkipString(const unsigned char* data, size_t end, size_t* at)
    {
        while (*at < end && data[*at] != 0)
            ++*at;
        if (*at >= end)
            return false;
        // Steps over the terminating zero, leaving the position at the next field.
        ++*at;
        return true;
    }

    bool Decompress(const char* input, size_t size, std::string* out, std::string* error)
    {
        const unsigned char* data = (const unsigned char*)input;
        // A ten-byte header and an eight-byte trailer make 18 bytes the least possible, which also
        // keeps the subtraction below from wrapping.
        if (size <= 17 || data[0] != 0x1f || data[1] != 0x8b || data[2] != 0x08)
        {
            *error = "gzip error: invalid gzip header";
            return false;
        }
        const size_t end = size - TRAILER_SIZE;
        const unsigned char flags = data[3];
        size_t at = HEADER_SIZE;
        bool ok = true;
        // The optional fields are stepped over in the order the format lays them out: extra, name,
        // comment, header CRC. A wrong order would misplace the start of the stream.
        if (flags & FLAG_EXTRA)
        {
            // Two bytes give the length, low byte first: 05 00 at offset 10 means five bytes, so
            // the position moves to 17. If even these two bytes do not fit, the next line fails
            // the check.
            size_t length = at + 2 <= end ? (size_t)data[at] | ((size_t)data[at + 1] << 8) : 0;
            ok = at + 2 + length <= end;
            at += 2 + length;
        }
        if (ok && (flags & FLAG_NAME))
            ok = SkipString(data, end, &at);
        if (ok && (flags & FLAG_COMMENT))
            ok = SkipString(data, end, &at);
        if (ok && (flags & FLAG_HCRC))
        {
            // The header CRC is skipped, not compared.
            ok = at + 2 <= end;
            at += 2;
        }
        if (!ok)
        {
            *error = "gzip error: truncated";
            return false;
        }
        // Taken from the last eight bytes of the input, which must therefore hold a single member
        // with nothing after it.
        const uint32_t expected_crc = ReadLE32(data + end);
        const uint32_t expected_size = ReadLE32(data + end + 4);

        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        int r = inflateInit2(&stream, -15);
        if (r != Z_OK)
        {
            *error = CodeError("inflateInit2", r);
            return false;
        }
        out->clear();
        unsigned char buffer[CHUNK];
        stream.next_in = (Bytef*)(data + at);
        stream.avail_in = (uInt)(end - at);
        uLong crc = crc32(0L, Z_NULL, 0);
        do
        {
            stream.next_out = buffer;
            stream.avail_out = CHUNK;
            r = inflate(&stream, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END)
            {
                inflateEnd(&stream);
                // Input that ends before the stream does shows as a stall.
                *error = CodeError("inflate", r);
                return false;
            }
            size_t produced = CHUNK - stream.avail_out;
            // The CRC grows with each chunk, so the output need not be read a second time.
            crc = crc32(crc, buffer, (uInt)produced);
            out->append((const char*)buffer, produced);
        } while (r != Z_STREAM_END);
        inflateEnd(&stream);

        // The size is compared modulo 2^32, in the way Compress stores it. On a mismatch the
        // output is cleared, so the caller does not get data that failed the check.
        if ((uint32_t)crc != expected_crc || (uint32_t)out->size() != expected_size)
        {
            *error = "gzip error: CRC32 or size mismatch";
            out->clear();
            return false;
        }
        return true;
    }
}
