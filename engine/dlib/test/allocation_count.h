#ifndef DM_ALLOCATION_COUNT_H
#define DM_ALLOCATION_COUNT_H

// The process's heap allocations, counted through the sanitizer's malloc
// hook. Include it in one file of a test program. Without a sanitizer
// nothing counts and AllocationsCounted() is false.

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DM_ALLOCATIONS_COUNTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DM_ALLOCATIONS_COUNTED 1
#endif

inline std::atomic<uint64_t> g_AllocationCount{0};

#if defined(DM_ALLOCATIONS_COUNTED)
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t)
{
    g_AllocationCount.fetch_add(1, std::memory_order_relaxed);
}
#endif

inline bool AllocationsCounted()
{
#if defined(DM_ALLOCATIONS_COUNTED)
    return true;
#else
    return false;
#endif
}

inline uint64_t AllocationCount()
{
    return g_AllocationCount.load(std::memory_order_relaxed);
}

#endif
