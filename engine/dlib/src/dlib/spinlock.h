#ifndef DM_SPINLOCK_H
#define DM_SPINLOCK_H

#include <stdint.h>

// A small non-recursive lock for critical sections of a few instructions
// with no blocking calls inside. Released by the thread that took it.
namespace dmSpinlock
{
    struct Spinlock
    {
        // Heap-allocated 4-byte lock word (0 = free), owned by Create/Destroy.
        uint32_t* m_NativeHandle;
    };

    void Create(Spinlock* lock);
    // Frees the lock word and clears the pointer.
    void Destroy(Spinlock* lock);
    void Lock(Spinlock* lock);
    void Unlock(Spinlock* lock);
}

#endif
