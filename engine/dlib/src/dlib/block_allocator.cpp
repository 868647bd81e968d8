// A block allocator for many small allocations, with a heap fallback. One thread per context.

#include "block_allocator.h"

#include <stdlib.h>
#include <string.h>

#include "dm_assert.h"

namespace dmBlockAllocator
{
    // Each allocation starts with the 16-bit index of its block, or HEAP_ALLOCATION, which is how
    // Free finds where it came from.
    static const uint32_t HEADER_SIZE = 2;
    // Largest request served from a block: its header plus data take at most
    // half a block.
    static const uint32_t MAX_BLOCK_ALLOCATION = BLOCK_SIZE / 2 - HEADER_SIZE;

    // Header plus data, rounded up to an even size.
    static uint32_t AllocationSize(uint32_t size)
    {
        // Adding 1 and clearing the lowest bit rounds up: 4 bytes take 6, and 5 bytes take 8.
        return (size + HEADER_SIZE + 1) & ~1u;
    }

    static void* Finish(uint8_t* allocation, uint16_t block_index)
    {
        memcpy(allocation, &block_index, sizeof(block_index));
        return allocation + HEADER_SIZE;
    }

    static void* HeapAllocate(uint32_t size)
    {
        uint8_t* allocation = (uint8_t*)malloc((size_t)size + HEADER_SIZE);
        dmAssert(allocation != 0x0);
        return Finish(allocation, HEAP_ALLOCATION);
    }

    HContext CreateContext()
    {
        Context* context = (Context*)malloc(sizeof(Context));
        dmAssert(context != 0x0);
        memset(context->m_BlockDatas, 0, sizeof(context->m_BlockDatas));
        memset(context->m_Blocks, 0, sizeof(context->m_Blocks));
        // Block 0 lives inside the context, so it needs no allocation of its own and is never
        // passed to free.
        context->m_Blocks[0] = context->m_FirstBlock;
        return context;
    }

    void DeleteContext(HContext context)
    {
        // Everything taken from blocks must have been freed by now. Heap allocations are not
        // counted here.
        dmAssert(context->m_BlockDatas[0].m_AllocationCount == 0);
        // Free releases a later block when its last allocation goes, so any block still set means
        // a live allocation.
        for (uint32_t i = 1; i < MAX_BLOCK_COUNT; ++i)
            dmAssert(context->m_Blocks[i] == 0x0);
        free(context);
    }

    void* Allocate(HContext context, uint32_t size)
    {
        if (size > MAX_BLOCK_ALLOCATION)
            return HeapAllocate(size);
        uint32_t a = AllocationSize(size);

        // Takes the first block with room. Live data lies between the two marks, with free space
        // below the low mark and from the high mark to the end.
        for (uint16_t i = 0; i < MAX_BLOCK_COUNT; ++i)
        {
            uint8_t* block = context->m_Blocks[i];
            if (block == 0x0)
                continue;
            BlockData* block_data = &context->m_BlockDatas[i];
            uint8_t* allocation;
            if (block_data->m_LowWaterMark >= a)
            {
                // Carves from the top of the lower space, so the new allocation touches the live
                // data and the space below stays in one piece.
                block_data->m_LowWaterMark -= a;
                allocation = block + block_data->m_LowWaterMark;
            }
            else if (block_data->m_HighWaterMark + a <= BLOCK_SIZE)
            {
                allocation = block + block_data->m_HighWaterMark;
                block_data->m_HighWaterMark += a;
            }
            else
            {
                continue;
            }
            block_data->m_AllocationCount++;
            return Finish(allocation, i);
        }

        // No existing block has room, so the first empty slot gets a new one. The size limit above
        // ensures that the request fits.
        for (uint16_t i = 1; i < MAX_BLOCK_COUNT; ++i)
        {
            if (context->m_Blocks[i] != 0x0)
                continue;
            uint8_t* block = (uint8_t*)malloc(BLOCK_SIZE);
            dmAssert(block != 0x0);
            context->m_Blocks[i] = block;
            BlockData* block_data = &context->m_BlockDatas[i];
            block_data->m_AllocationCount = 1;
            block_data->m_LowWaterMark = 0;
            block_data->m_HighWaterMark = a;
            return Finish(block, i);
        }

        // Every block slot is in use and too full, so even a small request goes to the heap.
        return HeapAllocate(size);
    }

    // size must be the one given to Allocate, because the marks move by the amount computed from
    // it. The pointer must come from the same context.
    void Free(HContext context, void* pointer, uint32_t size)
    {
        uint8_t* allocation = (uint8_t*)pointer - HEADER_SIZE;
        uint16_t block_index;
        memcpy(&block_index, allocation, sizeof(block_index));
        if (block_index == HEAP_ALLOCATION)
        {
            free(allocation);
            return;
        }

        dmAssert(block_index < MAX_BLOCK_COUNT);
        uint8_t* block = context->m_Blocks[block_index];
        dmAssert(block != 0x0);
        BlockData* block_data = &context->m_BlockDatas[block_index];
        dmAssert(block_data->m_AllocationCount > 0);

        block_data->m_AllocationCount--;
        if (block_data->m_AllocationCount == 0)
        {
            // An empty block is all free space again.
            block_data->m_LowWaterMark = 0;
            block_data->m_HighWaterMark = 0;
            // Only blocks after the first are returned to the heap.
            if (block_index > 0)
            {
                free(block);
                context->m_Blocks[block_index] = 0x0;
            }
            return;
        }

        uint32_t a = AllocationSize(size);
        uint32_t offset = (uint32_t)(allocation - block);
        // Only an allocation at either edge of the live data gives its space back at once. With
        // three of 8 bytes at 0, 8 and 16, freeing the first moves the low mark to 8, and freeing
        // the last moves the high mark from 24 to 16. One freed in the middle stays unusable until
        // the block is empty.
        if (offset == block_data->m_LowWaterMark)
            block_data->m_LowWaterMark += a;
        else if (offset + a == block_data->m_HighWaterMark)
            block_data->m_HighWaterMark -= a;
    }
}
