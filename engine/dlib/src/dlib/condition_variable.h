#ifndef DM_CONDITION_VARIABLE_H
#define DM_CONDITION_VARIABLE_H

#include "mutex.h"

// Condition variables over dmMutex. Waits are made in a loop that re-tests
// the predicate under the mutex; the mutex is held exactly once by the waiter.
namespace dmConditionVariable
{
    struct ConditionVariable;
    typedef ConditionVariable* HConditionVariable;

    HConditionVariable New();
    void Delete(HConditionVariable condition);
    // Atomically releases mutex, blocks, and holds it again on return.
    void Wait(HConditionVariable condition, dmMutex::HMutex mutex);
    void Signal(HConditionVariable condition);
    void Broadcast(HConditionVariable condition);
}

#endif
