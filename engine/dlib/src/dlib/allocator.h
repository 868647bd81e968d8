#ifndef DM_ALLOCATOR_H
#define DM_ALLOCATOR_H

#include <stdint.h>

// Allocator interface: a pair of functions and their context. Code that takes
// a dmAllocator* uses the system heap when none is given.
typedef void* (*dmAllocatorAllocFn)(uint32_t size, void* context);
typedef void (*dmAllocatorFreeFn)(void* memory, void* context);

struct dmAllocator
{
    dmAllocatorAllocFn m_Alloc;
    dmAllocatorFreeFn  m_Free;
    void*              m_Context;
};

// Bump allocator inside a caller buffer (typically on the stack); it never
// touches the heap, returns null once the buffer is exhausted and its free
// does nothing.
struct dmFixedMemAllocator : dmAllocator
{
    uint8_t* m_Buffer;
    uint32_t m_Used;
    uint32_t m_Capacity;
};

void dmFixedMemAllocatorInit(dmFixedMemAllocator* allocator, uint32_t capacity, void* buffer);

// Allocates through 'allocator', or from the heap when it is null or has no
// allocate function.
void* dmMemAlloc(dmAllocator* allocator, uint32_t size);

// Returns memory from dmMemAlloc with the same allocator.
void dmMemFree(dmAllocator* allocator, void* memory);

#endif
