#ifndef DM_MUTEX_H
#define DM_MUTEX_H

#include <pthread.h>

// Recursive mutexes: the owning thread may lock again and unlocks as often
// as it locked.
namespace dmMutex
{
    struct Mutex;
    typedef Mutex* HMutex;

    HMutex New();
    void Delete(HMutex mutex);
    void Lock(HMutex mutex);
    // True when the lock was taken, false when another thread holds it.
    bool TryLock(HMutex mutex);
    void Unlock(HMutex mutex);
    pthread_mutex_t* GetNativeHandle(HMutex mutex);

    // Holds the mutex for the lifetime of the scope.
    class ScopedLock
    {
    public:
        explicit ScopedLock(HMutex mutex) : m_Mutex(mutex) { Lock(m_Mutex); }
        ~ScopedLock() { Unlock(m_Mutex); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;
    private:
        HMutex m_Mutex;
    };
}

#define DM_MUTEX_PASTE_(a, b) a##b
#define DM_MUTEX_PASTE(a, b) DM_MUTEX_PASTE_(a, b)
#define DM_MUTEX_SCOPED_LOCK(mutex) dmMutex::ScopedLock DM_MUTEX_PASTE(dm_scoped_lock_, __LINE__)(mutex)

#endif
