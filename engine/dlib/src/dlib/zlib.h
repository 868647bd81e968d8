#ifndef DM_ZLIB_H
#define DM_ZLIB_H

#include <stdint.h>

// zlib and gzip inflate and zlib deflate, streamed to a writer in chunks of
// at most 16 KiB.
namespace dmZlib
{
    enum Result : int32_t
    {
        RESULT_OK              = 0,
        RESULT_NEED_DICTIONARY = 2,
        RESULT_WRITE_ERROR     = -1,  // the writer returned false
        RESULT_STREAM_ERROR    = -2,  // stream error or invalid parameter
        RESULT_DATA_ERROR      = -3,  // malformed, truncated or mismatching input
        RESULT_MEMORY_ERROR    = -4,
        RESULT_BUFFER_ERROR    = -5,
        RESULT_VERSION_ERROR   = -6,
        RESULT_UNKNOWN         = -1000,
    };

    const char* ResultToString(Result result);

    // Receives each produced chunk; false aborts.
    typedef bool (*Writer)(void* context, const void* data, uint32_t size);

    // Inflates a gzip member (input starting with 1F 8B: header, raw deflate
    // data, and an 8-byte trailer whose CRC-32 and size are checked after
    // all data was written) or else a zlib stream.
    Result InflateBuffer(const void* input, uint32_t input_size, void* context, Writer writer);

    // Deflates into a zlib stream at the given level (0-9, or -1 default).
    Result DeflateBuffer(const void* input, uint32_t input_size, int level, void* context, Writer writer);
}

#endif
