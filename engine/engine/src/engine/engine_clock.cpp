// The frame clock the engine reads its time from. Main thread.

#include "engine/engine_clock.h"

#include "dlib/dmtime.h"

namespace dmEngine
{
    static FFrameClock g_FrameClock = 0;

    void SetFrameClock(FFrameClock clock)
    {
        g_FrameClock = clock;
    }

    uint64_t GetFrameTime()
    {
        return g_FrameClock ? g_FrameClock() : dmTime::GetMonotonicTime();
    }
}
