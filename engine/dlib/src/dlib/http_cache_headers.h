#ifndef DM_HTTP_CACHE_HEADERS_H
#define DM_HTTP_CACHE_HEADERS_H

// The header block stored with a cached HTTP response: the response's
// status and the header fields it carried. All numbers little-endian:
//
//   status (16 bits), field count (16 bits), then per field: name length
//   and value length (16 bits each), the name, a NUL byte, the value and a
//   NUL byte.
//
// The NUL bytes let a reader hand names and values out in place.

#include <stdint.h>

#include "dlib/array.h"

namespace dmHttpCacheHeaders
{
    // No block is larger: the client's receive buffer bounds a response head.
    const uint32_t MAX_BLOCK_SIZE = 256 * 1024;

    // Starts an empty block of a response with status (200 or 206).
    void Begin(dmArray<uint8_t>& block, int status);
    // Appends a field; false, with the block unchanged, when a length does
    // not fit 16 bits, the count is full or the block would pass
    // MAX_BLOCK_SIZE.
    bool Add(dmArray<uint8_t>& block, const char* name, const char* value);

    typedef void (*FieldFn)(void* context, const char* name, const char* value);

    // Checks a whole block as read from disk and hands out its status and
    // fields in order, NUL-terminated in place. False, without a call, when
    // the block is cut or has bytes left over, its status is not 200 or 206,
    // a name is empty or holds a colon, a blank or a control byte, or a value
    // holds CR, LF or NUL.
    bool Read(const uint8_t* block, uint32_t size, int* status, FieldFn fn, void* context);
}

#endif
