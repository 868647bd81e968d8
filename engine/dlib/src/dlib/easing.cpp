// Easing curves: built-in tables and sampled custom curves. Any thread.

#include "easing.h"

#include <math.h>

#include "dm_assert.h"

namespace dmEasing
{
    // Turns a curve and a time into an eased value. Ease computes a built-in curve in double
    // precision; the Tables constructor samples it on first use, and from then on GetValue only
    // interpolates between the stored floats. A custom curve skips the tables and has its own
    // vector interpolated by the same Sample. Type numbers tie the parts together: they index
    // TYPE_NAMES and the tables, and arithmetic splits them into Family and Variant, so the order
    // of the types, these names and both enums must change together.
    static const char* const TYPE_NAMES[TYPE_FLOAT_VECTOR] =
    {
        "EASING_LINEAR",
        "EASING_INQUAD", "EASING_OUTQUAD", "EASING_INOUTQUAD", "EASING_OUTINQUAD",
        "EASING_INCUBIC", "EASING_OUTCUBIC", "EASING_INOUTCUBIC", "EASING_OUTINCUBIC",
        "EASING_INQUART", "EASING_OUTQUART", "EASING_INOUTQUART", "EASING_OUTINQUART",
        "EASING_INQUINT", "EASING_OUTQUINT", "EASING_INOUTQUINT", "EASING_OUTINQUINT",
        "EASING_INSINE", "EASING_OUTSINE", "EASING_INOUTSINE", "EASING_OUTINSINE",
        "EASING_INEXPO", "EASING_OUTEXPO", "EASING_INOUTEXPO", "EASING_OUTINEXPO",
        "EASING_INCIRC", "EASING_OUTCIRC", "EASING_INOUTCIRC", "EASING_OUTINCIRC",
        "EASING_INELASTIC", "EASING_OUTELASTIC", "EASING_INOUTELASTIC", "EASING_OUTINELASTIC",
        "EASING_INBACK", "EASING_OUTBACK", "EASING_INOUTBACK", "EASING_OUTINBACK",
        "EASING_INBOUNCE", "EASING_OUTBOUNCE", "EASING_INOUTBOUNCE", "EASING_OUTINBOUNCE",
    };

    // Curve families in type order; each has the in, out, in-out and out-in
    // variants at 1 + 4 * family + variant.
    enum Family
    {
        // The order is part of the type arithmetic: type 31 gives (31 - 1) / 4 = 7,
        // FAMILY_ELASTIC, and (31 - 1) % 4 = 2, VARIANT_INOUT.
        FAMILY_QUAD, FAMILY_CUBIC, FAMILY_QUART, FAMILY_QUINT, FAMILY_SINE,
        FAMILY_EXPO, FAMILY_CIRC, FAMILY_ELASTIC, FAMILY_BACK, FAMILY_BOUNCE,
        FAMILY_COUNT,
    };

    enum Variant { VARIANT_IN, VARIANT_OUT, VARIANT_INOUT, VARIANT_OUTIN };

    static const double PI = 3.14159265358979323846;
    static const double BACK_OVERSHOOT = 1.70158;
    static const double ELASTIC_PERIOD = 0.3;

    // Four parabolas of equal steepness that meet at 1, since 7.5625 is 2.75 squared. At t = 2 /
    // 2.75 the second piece gives 0.25 + 0.75 and the third 0.0625 + 0.9375.
    static double BounceOut(double t)
    {
        const double k = 7.5625;
        if (t < 1.0 / 2.75)
            return k * t * t;
        if (t < 2.0 / 2.75)
        {
            t -= 1.5 / 2.75;
            return k * t * t + 0.75;
        }
        if (t < 2.5 / 2.75)
        {
            t -= 2.25 / 2.75;
            return k * t * t + 0.9375;
        }
        t -= 2.625 / 2.75;
        return k * t * t + 0.984375;
    }

    // Expects t in [0, 1]: beyond 1 the square root in FAMILY_CIRC would get a negative argument.
    // Only FAMILY_BACK uses overshoot.
    static double EaseIn(Family family, double t, double overshoot)
    {
        switch (family)
        {
        case FAMILY_QUAD:  return t * t;
        case FAMILY_CUBIC: return t * t * t;
        case FAMILY_QUART: return t * t * t * t;
        case FAMILY_QUINT: return t * t * t * t * t;
        case FAMILY_SINE:  return 1.0 - cos(t * PI * 0.5);
        // The offset makes the curve start near 0 but end at 0.999; the table's fixed last samples
        // hide that gap.
        case FAMILY_EXPO:  return t == 0.0 ? 0.0 : pow(2.0, 10.0 * (t - 1.0)) - 0.001;
        case FAMILY_CIRC:  return 1.0 - sqrt(1.0 - t * t);
        case FAMILY_ELASTIC:
        {
            // The formula would give about -0.0005 at t = 0, so the ends are returned exactly.
            if (t == 0.0 || t == 1.0)
                return t;
            // Amplitude 1: the phase shift is a quarter period.
            const double shift = ELASTIC_PERIOD / 4.0;
            const double u = t - 1.0;
            return -(pow(2.0, 10.0 * u) * sin((u - shift) * 2.0 * PI / ELASTIC_PERIOD));
        }
        // Negative while t < overshoot / (overshoot + 1), about 0.63 for 1.70158, so results can
        // leave [0, 1].
        case FAMILY_BACK:   return t * t * ((overshoot + 1.0) * t - overshoot);
        case FAMILY_BOUNCE: return 1.0 - BounceOut(1.0 - t);
        default:            return t;
        }
    }

    static double EaseOut(Family family, double t, double overshoot)
    {
        switch (family)
        {
        // Scaled on its own so that it starts at exactly 0; mirroring the in curve would start at
        // 1 - 0.999 = 0.001.
        case FAMILY_EXPO:   return 1.001 * (1.0 - pow(2.0, -10.0 * t));
        case FAMILY_BOUNCE: return BounceOut(t);
        // The out curve is the in curve turned by half a turn: FAMILY_QUAD at 0.25 gives 1 - 0.75
        // * 0.75 = 0.4375.
        default:            return 1.0 - EaseIn(family, 1.0 - t, overshoot);
        }
    }

    static double Ease(Family family, Variant variant, double t)
    {
        switch (variant)
        {
        case VARIANT_IN:  return EaseIn(family, t, BACK_OVERSHOOT);
        case VARIANT_OUT: return EaseOut(family, t, BACK_OVERSHOOT);
        case VARIANT_INOUT:
        {
            // Each half is scaled by 0.5, which also halves the overshoot, so a larger constant of
            // about 2.595 is used here.
            const double overshoot = BACK_OVERSHOOT * 1.525;
            if (t < 0.5)
                return 0.5 * EaseIn(family, 2.0 * t, overshoot);
            return 0.5 + 0.5 * EaseOut(family, 2.0 * t - 1.0, overshoot);
        }
        case VARIANT_OUTIN:
            if (t < 0.5)
                return 0.5 * EaseOut(family, 2.0 * t, BACK_OVERSHOOT);
            return 0.5 + 0.5 * EaseIn(family, 2.0 * t - 1.0, BACK_OVERSHOOT);
        }
        return t;
    }

    struct Tables
    {
        float m_Values[TYPE_FLOAT_VECTOR][TABLE_SIZE];

        Tables()
        {
            for (uint32_t type = 0; type < TYPE_FLOAT_VECTOR; ++type)
            {
                float* values = m_Values[type];
                for (uint32_t i = 1; i < TABLE_SIZE - 2; ++i)
                {
                    const double t = i / 63.0;
                    if (type == TYPE_LINEAR)
                        values[i] = (float)t;
                    else
                        values[i] = (float)Ease((Family)((type - 1) / 4), (Variant)((type - 1) % 4), t);
                }
                // The ends are set rather than computed, so every built-in curve starts at exactly
                // 0 and ends at exactly 1.
                values[0] = 0.0f;
                values[TABLE_SIZE - 2] = 1.0f;
                values[TABLE_SIZE - 1] = 1.0f;
            }
        }
    };

    static const Tables& GetTables()
    {
        // Built once by the first caller, with the language guarding concurrent first calls;
        // read-only afterwards, so readers need no lock.
        static const Tables tables;
        return tables;
    }

    // Linear interpolation over count >= 2 evenly spaced samples on [0, 1].
    static float Sample(const float* values, int32_t count, float t)
    {
        const float last = (float)(count - 1);
        const int32_t i = (int32_t)(t * last);
        // At t = 1, i is already the last sample, and i + 1 would read past the end.
        const int32_t j = i + 1 < count ? i + 1 : count - 1;
        const float f = (t - (float)i / last) * last;
        return values[i] * (1.0f - f) + values[j] * f;
    }

    float GetValue(const Curve& curve, float t)
    {
        // The negated test also catches NaN, which would otherwise reach the integer conversion in
        // Sample.
        if (!(t > 0.0f))
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;

        dmAssert(curve.m_Type < TYPE_COUNT);
        if (curve.m_Type == TYPE_FLOAT_VECTOR)
        {
            dmAssert(curve.m_Vector != 0);
            const dmVMath::FloatVector& vector = *curve.m_Vector;
            if (vector.m_Count <= 0)
                return 0.0f;
            if (vector.m_Count == 1)
                return vector.m_Values[0];
            // With 5 values and t = 0.3 the position is 0.3 * 4 = 1.2, so the result is 0.8 of
            // value 1 plus 0.2 of value 2.
            return Sample(vector.m_Values, vector.m_Count, t);
        }
        // The repeated last sample is left out: 64 samples make the 63 steps the table was built
        // with.
        return Sample(GetTables().m_Values[curve.m_Type], TABLE_SIZE - 1, t);
    }

    const char* GetName(uint32_t type)
    {
        return type < TYPE_FLOAT_VECTOR ? TYPE_NAMES[type] : 0;
    }

    const float* GetTable(uint32_t type)
    {
        return type < TYPE_FLOAT_VECTOR ? GetTables().m_Values[type] : 0;
    }
}
