#ifndef DM_EASING_H
#define DM_EASING_H

// Easing curves: built-in tables and sampled custom curves. Any thread.

#include <stdint.h>

#include "dlib/vmath.h"

namespace dmEasing
{
    // Built-in curves 0-40 (published to scripts as "EASING_<NAME>") and the
    // custom curve over a float vector.
    enum Type
    {
        TYPE_LINEAR         = 0,
        TYPE_INQUAD         = 1,
        TYPE_OUTQUAD        = 2,
        TYPE_INOUTQUAD      = 3,
        TYPE_OUTINQUAD      = 4,
        TYPE_INCUBIC        = 5,
        TYPE_OUTCUBIC       = 6,
        TYPE_INOUTCUBIC     = 7,
        TYPE_OUTINCUBIC     = 8,
        TYPE_INQUART        = 9,
        TYPE_OUTQUART       = 10,
        TYPE_INOUTQUART     = 11,
        TYPE_OUTINQUART     = 12,
        TYPE_INQUINT        = 13,
        TYPE_OUTQUINT       = 14,
        TYPE_INOUTQUINT     = 15,
        TYPE_OUTINQUINT     = 16,
        TYPE_INSINE         = 17,
        TYPE_OUTSINE        = 18,
        TYPE_INOUTSINE      = 19,
        TYPE_OUTINSINE      = 20,
        TYPE_INEXPO         = 21,
        TYPE_OUTEXPO        = 22,
        TYPE_INOUTEXPO      = 23,
        TYPE_OUTINEXPO      = 24,
        TYPE_INCIRC         = 25,
        TYPE_OUTCIRC        = 26,
        TYPE_INOUTCIRC      = 27,
        TYPE_OUTINCIRC      = 28,
        TYPE_INELASTIC      = 29,
        TYPE_OUTELASTIC     = 30,
        TYPE_INOUTELASTIC   = 31,
        TYPE_OUTINELASTIC   = 32,
        TYPE_INBACK         = 33,
        TYPE_OUTBACK        = 34,
        TYPE_INOUTBACK      = 35,
        TYPE_OUTINBACK      = 36,
        TYPE_INBOUNCE       = 37,
        TYPE_OUTBOUNCE      = 38,
        TYPE_INOUTBOUNCE    = 39,
        TYPE_OUTINBOUNCE    = 40,
        TYPE_FLOAT_VECTOR   = 41,
        TYPE_COUNT          = 42,
    };

    // Samples per built-in curve: 64 at t = i/63, then the last one repeated.
    const uint32_t TABLE_SIZE = 65;

    struct Curve;
    typedef void (*ReleaseFunction)(Curve* curve);

    // Copied by value into each animation. The release function, when set,
    // is called by the owner when it drops the curve and frees what the
    // curve holds (a custom curve's vector).
    struct Curve
    {
        uint32_t              m_Type;
        dmVMath::FloatVector* m_Vector;
        ReleaseFunction       m_ReleaseCallback;
        void*                 m_UserData1;
        void*                 m_UserData2;

        Curve() : Curve(TYPE_LINEAR) {}
        explicit Curve(Type type) : m_Type(type), m_Vector(0), m_ReleaseCallback(0), m_UserData1(0), m_UserData2(0) {}
    };

    // The curve's value at t, clamped to [0, 1] (NaN counts as 0): linear
    // interpolation over the built-in table, or over the custom vector's
    // values (none gives 0, one gives that value). A custom curve must carry
    // a vector.
    float GetValue(const Curve& curve, float t);

    // The script constant of a built-in type ("EASING_LINEAR", ...), or null.
    const char* GetName(uint32_t type);

    // The TABLE_SIZE samples of a built-in type, or null.
    const float* GetTable(uint32_t type);
}

#endif
