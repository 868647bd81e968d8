// The fixed-memory allocator and the default allocation hooks. Any thread.

#include "allocator.h"

#include <stdlib.h>

static void* FixedAlloc(uint32_t size, void* context)
{
    dmFixedMemAllocator* allocator = (dmFixedMemAllocator*)context;
    // Adds in 64 bits: with 16 bytes used, a request of 0xfffffff8 would wrap to 8 in 32 bits and
    // seem to fit.
    if ((uint64_t)allocator->m_Used + size > allocator->m_Capacity)
        return 0x0;
    void* memory = allocator->m_Buffer + allocator->m_Used;
    allocator->m_Used += size;
    return memory;
}

static void FixedFree(void* memory, void* context)
{
}

void dmFixedMemAllocatorInit(dmFixedMemAllocator* allocator, uint32_t capacity, void* buffer)
{
    allocator->m_Alloc = FixedAlloc;
    allocator->m_Free = FixedFree;
    // The context is the allocator's own address, so a copy of the struct would still allocate
    // from the original.
    allocator->m_Context = allocator;
    allocator->m_Buffer = (uint8_t*)buffer;
    allocator->m_Used = 0;
    allocator->m_Capacity = capacity;
}

void* dmMemAlloc(dmAllocator* allocator, uint32_t size)
{
    if (allocator && allocator->m_Alloc)
        return allocator->m_Alloc(size, allocator->m_Context);
    return malloc(size);
}

void dmMemFree(dmAllocator* allocator, void* memory)
{
    if (allocator && allocator->m_Alloc)
    {
        // Without a free function the memory is left alone, as it did not come from malloc.
        if (allocator->m_Free)
            allocator->m_Free(memory, allocator->m_Context);
        return;
    }
    free(memory);
}
