#ifndef DM_TRIG_LOOKUP_H
#define DM_TRIG_LOOKUP_H

#include <math.h>
#include <stdint.h>

// Cosine and sine from a table of 128 samples over one turn, linearly
// interpolated: cheaper than the library functions, accurate to about 3e-4.
namespace dmTrigLookup
{
    // Sample k is cos(2 pi k / 128).
    extern const float COS_TABLE[128];

    inline float Cos(float radians)
    {
        float steps = radians * (65536.0f / 6.28318531f);
        // One turn is 65536 steps; out-of-range values wrap (NaN and infinity give 0).
        if (!(fabsf(steps) < 2147483648.0f))
            steps = isfinite(steps) ? fmodf(steps, 65536.0f) : 0.0f;
        const int32_t i = (int32_t)steps;
        const uint32_t e = ((uint32_t)i >> 9) & 127;
        const float f = (float)((uint32_t)i & 511) * (1.0f / 512.0f);
        return COS_TABLE[e] * (1.0f - f) + COS_TABLE[(e + 1) & 127] * f;
    }

    inline float Sin(float radians)
    {
        return Cos(radians - 1.5707964f);
    }
}

#endif
