// Sleep and wall-clock and monotonic time. Any thread.

#include "dmtime.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

namespace dmTime
{
    void Sleep(uint32_t microseconds)
    {
        struct timespec request;
        request.tv_sec = microseconds / 1000000;
        request.tv_nsec = (long)(microseconds % 1000000) * 1000;
        // A signal cuts the sleep short; sleep the rest.
        while (nanosleep(&request, &request) == -1 && errno == EINTR)
        {
        }
    }

    uint64_t GetTime()
    {
        struct timeval tv;
        gettimeofday(&tv, 0);
        return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
    }

    uint64_t GetMonotonicTime()
    {
        // CLOCK_MONOTONIC does not count time spent in suspend on Linux.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ((uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec) / 1000u;
    }
}
