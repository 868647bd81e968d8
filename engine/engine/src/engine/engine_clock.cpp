// The frame clock the engine reads its time from. Main thread.

#include "engine/engine_clock.h"

#include "dlib/dmtime.h"
#include "particle/particle.h"

namespace dmEngine
{
    static FFrameClock g_FrameClock = 0;

    void SetFrameClock(FFrameClock clock)
    {
        g_FrameClock = clock;
        // Particles repeat under a clock that repeats.
        dmParticle::SetSeedClock(clock);
    }

    bool IsFrameClockSet()
    {
        return g_FrameClock != 0;
    }

    uint64_t GetFrameTime()
    {
        return g_FrameClock ? g_FrameClock() : dmTime::GetMonotonicTime();
    }
}
