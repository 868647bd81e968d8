#ifndef DM_POOL_ALLOCATOR_H
#define DM_POOL_ALLOCATOR_H

#include <stdint.h>

// String pool: strings are packed back to back, without padding, into heap
// pages and live until the pool is deleted.
namespace dmPoolAllocator
{
    typedef struct Pool* HPool;

    // A pool whose pages hold 'page_size' bytes of strings each.
    HPool New(uint32_t page_size);

    // Frees every page, and with them every string of the pool.
    void Delete(HPool pool);

    // Copies 'text' with its terminator into the pool. A text that does not
    // fit in one page is a fatal assertion.
    char* Duplicate(HPool pool, const char* text);
}

#endif
