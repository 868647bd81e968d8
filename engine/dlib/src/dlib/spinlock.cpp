// Spinlocks. Any thread.

#include "spinlock.h"

#include "dm_assert.h"

#include <sched.h>
#include <stdlib.h>

namespace dmSpinlock
{
    // Spins before yielding the processor to the holder.
    static const int SPINS_BEFORE_YIELD = 64;

    // Tells the processor that this is a spin loop; on other architectures the body is empty and
    // the loop still works.
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    }

    void Create(Spinlock* lock)
    {
        // calloc leaves the word at 0, so the lock starts out free.
        uint32_t* native_lock = (uint32_t*)calloc(1, sizeof(uint32_t));
        dmAssert(native_lock != 0);
        lock->m_NativeHandle = native_lock;
    }

    void Destroy(Spinlock* lock)
    {
        free(lock->m_NativeHandle);
        lock->m_NativeHandle = 0;
    }

    void Lock(Spinlock* lock)
    {
        uint32_t* word = lock->m_NativeHandle;
        for (;;)
        {
            // The exchange stores 1 and returns the old value: 0 means this thread took the lock,
            // 1 that it was already held.
            if (__atomic_exchange_n(word, 1u, __ATOMIC_ACQUIRE) == 0)
                return;
            // Wait on plain reads until the word looks free.
            int spins = 0;
            while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0)
            {
                // 63 failed checks pause; the 64th yields and restarts the count.
                if (++spins < SPINS_BEFORE_YIELD)
                {
                    Pause();
                }
                else
                {
                    spins = 0;
                    sched_yield();
                }
            }
        }
    }

    void Unlock(Spinlock* lock)
    {
        // Release pairs with the acquire in Lock, so the next holder sees these writes.
        __atomic_store_n(lock->m_NativeHandle, 0u, __ATOMIC_RELEASE);
    }
}
