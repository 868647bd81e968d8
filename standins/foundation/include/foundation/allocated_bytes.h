#ifndef FOUNDATION_ALLOCATED_BYTES_H
#define FOUNDATION_ALLOCATED_BYTES_H

// The bytes the program holds allocated, from the sanitizer's allocator
// when one replaces the C library's.

#include <malloc.h>
#include <stddef.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

inline size_t AllocatedBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

#endif
