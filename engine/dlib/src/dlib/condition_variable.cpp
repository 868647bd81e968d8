// Condition variables over pthreads. Any thread.

#include "condition_variable.h"

#include "dm_assert.h"

#include <pthread.h>

namespace dmConditionVariable
{
    // Wraps one pthread condition in a heap object that New makes and Delete releases. Each
    // pthread error is a failed assertion, so callers get no result to test.
    struct ConditionVariable
    {
        pthread_cond_t m_NativeHandle;
    };

    HConditionVariable New()
    {
        ConditionVariable* condition = new ConditionVariable();
        int ret = pthread_cond_init(&condition->m_NativeHandle, 0);
        dmAssert(ret == 0);
        return condition;
    }

    // No thread may still be waiting. The result is kept and asserted only after the memory is
    // released.
    void Delete(HConditionVariable condition)
    {
        dmAssert(condition);
        int ret = pthread_cond_destroy(&condition->m_NativeHandle);
        delete condition;
        dmAssert(ret == 0);
    }

    // May return without a signal, so the caller has to test its condition again.
    void Wait(HConditionVariable condition, dmMutex::HMutex mutex)
    {
        dmAssert(condition);
        int ret = pthread_cond_wait(&condition->m_NativeHandle, dmMutex::GetNativeHandle(mutex));
        dmAssert(ret == 0);
    }

    // Wakes at least one waiter, if there are any; a signal without waiters is not remembered.
    void Signal(HConditionVariable condition)
    {
        dmAssert(condition);
        int ret = pthread_cond_signal(&condition->m_NativeHandle);
        dmAssert(ret == 0);
    }

    void Broadcast(HConditionVariable condition)
    {
        dmAssert(condition);
        int ret = pthread_cond_broadcast(&condition->m_NativeHandle);
        dmAssert(ret == 0);
    }
}
