#ifndef DM_BLOCK_ALLOCATOR_H
#define DM_BLOCK_ALLOCATOR_H

#include <stdint.h>

// Allocator for many small, short-lived buffers: up to eight 16 KiB blocks
// (the first inside the context), each filled from both ends; requests that
// fit no block go to the heap. Every allocation has a 2-byte header in front
// of it naming its block (0-7) or HEAP_ALLOCATION for the heap.
namespace dmBlockAllocator
{
    static const uint32_t BLOCK_SIZE = 16384;
    static const uint32_t MAX_BLOCK_COUNT = 8;
    static const uint16_t HEAP_ALLOCATION = MAX_BLOCK_COUNT;

    struct BlockData
    {
        uint32_t m_AllocationCount;
        uint32_t m_LowWaterMark;   // [0, low) is free
        uint32_t m_HighWaterMark;  // [high, BLOCK_SIZE) is free
    };

    struct Context
    {
        BlockData m_BlockDatas[MAX_BLOCK_COUNT];
        uint8_t*  m_Blocks[MAX_BLOCK_COUNT];
        uint8_t   m_FirstBlock[BLOCK_SIZE];
    };

    typedef Context* HContext;

    HContext CreateContext();

    // Every allocation must have been freed.
    void DeleteContext(HContext context);

    void* Allocate(HContext context, uint32_t size);

    // 'size' is the size the allocation was made with.
    void Free(HContext context, void* pointer, uint32_t size);
}

#endif
