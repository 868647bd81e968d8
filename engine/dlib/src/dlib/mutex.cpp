// Recursive mutexes over pthreads. Any thread.

#include "mutex.h"

#include "dm_assert.h"
#include "log.h"

#include <new>

namespace dmMutex
{
    struct Mutex
    {
        pthread_mutex_t m_NativeHandle;
    };

    // Logs the failed call with its line and error code, then stops.
    #define DM_MUTEX_CHECK(call_name)                                       \
        do {                                                                \
            if (ret != 0)                                                   \
                dmLogError("%s:%d failed: %d", call_name, __LINE__, ret);   \
            dmAssert(ret == 0);                                             \
        } while (0)

    HMutex New()
    {
        pthread_mutexattr_t attr;
        int ret = pthread_mutexattr_init(&attr);
        dmAssert(ret == 0);
        // Without this type, a thread locking a mutex it already holds could deadlock.
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);

        Mutex* mutex = new Mutex();
        ret = pthread_mutex_init(&mutex->m_NativeHandle, &attr);
        DM_MUTEX_CHECK("pthread_mutex_init");
        // The attributes are only read by pthread_mutex_init, so destroying them leaves the mutex
        // unaffected.
        ret = pthread_mutexattr_destroy(&attr);
        DM_MUTEX_CHECK("pthread_mutexattr_destroy");
        return mutex;
    }

    // The mutex must be unlocked and no longer in use by any thread; the handle is invalid
    // afterwards.
    void Delete(HMutex mutex)
    {
        dmAssert(mutex);
        int ret = pthread_mutex_destroy(&mutex->m_NativeHandle);
        DM_MUTEX_CHECK("pthread_mutex_destroy");
        delete mutex;
    }

    void Lock(HMutex mutex)
    {
        dmAssert(mutex);
        int ret = pthread_mutex_lock(&mutex->m_NativeHandle);
        DM_MUTEX_CHECK("pthread_mutex_lock");
    }

    // Failure is an expected outcome here, so it is neither logged nor asserted. The owning thread
    // succeeds again and then owes one more Unlock.
    bool TryLock(HMutex mutex)
    {
        dmAssert(mutex);
        return pthread_mutex_trylock(&mutex->m_NativeHandle) == 0;
    }

    void Unlock(HMutex mutex)
    {
        dmAssert(mutex);
        int ret = pthread_mutex_unlock(&mutex->m_NativeHandle);
        DM_MUTEX_CHECK("pthread_mutex_unlock");
    }

    // For pthread calls that need the raw mutex, such as a condition wait. The pointer stays owned
    // by the Mutex and is valid until Delete.
    pthread_mutex_t* GetNativeHandle(HMutex mutex)
    {
        dmAssert(mutex);
        return &mutex->m_NativeHandle;
    }
}
