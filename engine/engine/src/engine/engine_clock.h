#ifndef DM_ENGINE_CLOCK_H
#define DM_ENGINE_CLOCK_H

// The clock that times frames: the monotonic clock unless the program sets
// another (an exact run's clock, which advances one display period per
// tick). Main thread only.

#include <stdint.h>

namespace dmEngine
{
    typedef uint64_t (*FFrameClock)(); // microseconds, never decreasing

    // Null sets the monotonic clock back. Particle emitters are seeded from
    // the clock set here (the wall clock when none is).
    void SetFrameClock(FFrameClock clock);
    uint64_t GetFrameTime();
    // Whether a clock is set: frames then do not depend on how fast threads run.
    bool IsFrameClockSet();
}

#endif
