#ifndef DM_TIME_H
#define DM_TIME_H

#include <stdint.h>

// Sleeps and clocks, in microseconds.
namespace dmTime
{
    // Suspends the calling thread for at least the given time.
    void Sleep(uint32_t microseconds);

    // Wall-clock microseconds since 1970-01-01 00:00 UTC; jumps when the
    // clock is set.
    uint64_t GetTime();

    // Microseconds of a clock that never decreases and does not advance
    // while the device sleeps.
    uint64_t GetMonotonicTime();
}

#endif
