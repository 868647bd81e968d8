#ifndef DM_SCRIPT_TIMER_H
#define DM_SCRIPT_TIMER_H

// Timers: delayed and repeating script callbacks per world. Main thread.

#include <stdint.h>

#include "script/script.h"

// Delayed and repeating calls. One timer world per script world; it advances
// only when its script world is updated. Main thread only.
namespace dmScript
{
    typedef struct TimerWorld* HTimerWorld;
    typedef uint32_t HTimer;

    // (version << 16) | logical index; this value is never a timer.
    const HTimer INVALID_TIMER_HANDLE = 0xffffffffu;
    const uint32_t MAX_TIMER_COUNT = 8000;

    enum TimerEventType : int32_t
    {
        TIMER_EVENT_TRIGGER_WILL_DIE    = 0,
        TIMER_EVENT_TRIGGER_WILL_REPEAT = 1,
        TIMER_EVENT_CANCELLED           = 2,
    };

    typedef void (*TimerCallback)(HTimerWorld world, TimerEventType event_type, HTimer handle, float time_elapsed,
                                  uintptr_t owner, uintptr_t user_data);

    HTimerWorld NewTimerWorld();
    // Frees the world and every timer left in it; not during an update or
    // a callback.
    void DeleteTimerWorld(HTimerWorld world);

    // INVALID_TIMER_HANDLE (and an error line) when MAX_TIMER_COUNT timers exist.
    HTimer AddTimer(HTimerWorld world, float delay, bool repeat, TimerCallback callback, uintptr_t owner, uintptr_t user_data);
    // Cancels a live timer (its callback gets TIMER_EVENT_CANCELLED); false
    // for a handle that names no live timer.
    bool CancelTimer(HTimerWorld world, HTimer handle);
    // Kills every timer of owner without calling it; returns how many live
    // ones were killed.
    uint32_t KillTimers(HTimerWorld world, uintptr_t owner);
    void UpdateTimers(HTimerWorld world, float dt);
    // Number of timers held, live or waiting to be freed.
    uint32_t GetTimerCount(HTimerWorld world);

    // The timer world of a script world, or null.
    HTimerWorld GetTimerWorld(HScriptWorld world);

    // Registers the timer service's script extension with the context.
    void InitializeTimer(HContext context);
}

#endif
