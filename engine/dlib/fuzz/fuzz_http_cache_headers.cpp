// Reads arbitrary bytes as the header block of a cached HTTP response, as
// the cache reads it back from disk. A block that is read must hand out only
// fields inside it, and building a block from what was read must give the
// same bytes back.
#include "dlib/array.h"
#include "dlib/http_cache_headers.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond)                                                                                                                        \
    do                                                                                                                                     \
    {                                                                                                                                      \
        if (!(cond))                                                                                                                       \
            abort();                                                                                                                       \
    } while (0)

namespace
{
    struct Rebuilt
    {
        const uint8_t* m_Begin;
        const uint8_t* m_End;
        dmArray<uint8_t>* m_Block;
    };

    void OnField(void* context, const char* name, const char* value)
    {
        Rebuilt* r = (Rebuilt*)context;
        CHECK((const uint8_t*)name >= r->m_Begin && (const uint8_t*)name + strlen(name) < r->m_End);
        CHECK((const uint8_t*)value >= r->m_Begin && (const uint8_t*)value + strlen(value) < r->m_End);
        CHECK(name[0] != 0 && !strpbrk(name, ": \r\n\t") && !strpbrk(value, "\r\n"));
        CHECK(dmHttpCacheHeaders::Add(*r->m_Block, name, value));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > dmHttpCacheHeaders::MAX_BLOCK_SIZE)
        return 0;
    // A copy of exactly the input's size, so that reads past it are caught.
    uint8_t* block = (uint8_t*)malloc(size ? size : 1);
    memcpy(block, data, size);
    dmArray<uint8_t> rebuilt;
    Rebuilt r = {block, block + size, &rebuilt};
    int status = 0;
    if (dmHttpCacheHeaders::Read(block, (uint32_t)size, &status, 0, 0))
    {
        CHECK(status == 200 || status == 206);
        dmHttpCacheHeaders::Begin(rebuilt, status);
        int again = 0;
        CHECK(dmHttpCacheHeaders::Read(block, (uint32_t)size, &again, OnField, &r));
        CHECK(again == status);
        CHECK(rebuilt.Size() == size && memcmp(rebuilt.Begin(), block, size) == 0);
    }
    free(block);
    return 0;
}
