// The gzip container (one member) around raw deflate streams.
#ifndef VK_GZIP_CODEC_H
#define VK_GZIP_CODEC_H

#include <stdint.h>

#include <string>

namespace dmGzip
{
    // Compresses data into a gzip member: fixed header, raw deflate at
    // level 9, CRC-32 and length trailer. On failure returns false and sets
    // error to the message.
    bool Compress(const char* data, size_t size, std::string* out, std::string* error);

    // Decompresses one gzip member, checking header, CRC-32 and length.
    bool Decompress(const char* data, size_t size, std::string* out, std::string* error);

    uint32_t Crc32(const char* data, size_t size);
}

#endif
