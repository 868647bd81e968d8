/*
 * Checks the dmEasing curves in two forms: the sample tables from GetTable, where entry i stands
 * for t = i / 63, and the values GetValue interpolates from them. Built-in curves are tested for
 * end points, known values and symmetry between variants, with loops that depend on the numbering
 * of the types. Curves over a caller's FloatVector have no name or table and are tested through
 * GetValue alone.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "dlib/easing.h"

using dmEasing::Curve;

// For built-in types only, as no vector is attached to the curve.
static float Value(uint32_t type, float t)
{
    Curve curve;
    curve.m_Type = type;
    return dmEasing::GetValue(curve, t);
}

TEST(Easing, Names)
{
    struct Case { uint32_t type; const char* name; };
    const Case cases[] = {
        {dmEasing::TYPE_LINEAR, "EASING_LINEAR"}, {dmEasing::TYPE_OUTINQUAD, "EASING_OUTINQUAD"},
        {dmEasing::TYPE_INSINE, "EASING_INSINE"}, {dmEasing::TYPE_OUTINCIRC, "EASING_OUTINCIRC"},
        {dmEasing::TYPE_INELASTIC, "EASING_INELASTIC"}, {dmEasing::TYPE_INOUTBACK, "EASING_INOUTBACK"},
        {dmEasing::TYPE_OUTINBOUNCE, "EASING_OUTINBOUNCE"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, dmEasing::GetName(c.type));
    EXPECT_EQ(nullptr, dmEasing::GetName(dmEasing::TYPE_FLOAT_VECTOR));
    EXPECT_EQ(nullptr, dmEasing::GetTable(dmEasing::TYPE_FLOAT_VECTOR));
}

TEST(Easing, EveryBuiltInCurveRunsFromZeroToOne)
{
    // Relies on the built-in types being numbered from 0 without gaps, with TYPE_FLOAT_VECTOR
    // right after them.
    for (uint32_t type = 0; type < dmEasing::TYPE_FLOAT_VECTOR; ++type)
    {
        SCOPED_TRACE(dmEasing::GetName(type));
        const float* table = dmEasing::GetTable(type);
        EXPECT_EQ(0.0f, table[0]);
        EXPECT_EQ(1.0f, table[63]);
        // Entry 64 repeats the sample for t = 1, so blending entry 63 with its right neighbour
        // still gives 1.
        EXPECT_EQ(1.0f, table[64]);
        EXPECT_EQ(0.0f, Value(type, 0.0f));
        EXPECT_EQ(1.0f, Value(type, 1.0f));
        // Clamped outside [0, 1]; NaN reads as 0.
        EXPECT_EQ(0.0f, Value(type, -0.5f));
        EXPECT_EQ(1.0f, Value(type, 7.0f));
        EXPECT_EQ(0.0f, Value(type, NAN));
    }
}

TEST(Easing, KnownSamples)
{
    // Classic equations at t = 1/3 (sample 21) and t = 2/3 (sample 42).
    struct Case { uint32_t type; int sample; double expected; };
    // Expected values come from the formulas: in-out quad at 1/3 is 2 * (1/3)^2 = 2/9, and out-in
    // quad there is half of out(2/3), 8/9 / 2 = 4/9. Samples 21, 42, 50 and 60 of out-bounce fall
    // on its four different arcs.
    const Case cases[] = {
        {dmEasing::TYPE_LINEAR, 21, 1.0 / 3.0},
        {dmEasing::TYPE_INQUAD, 1, 1.0 / 3969.0},
        {dmEasing::TYPE_OUTQUAD, 1, 0.0314941},
        {dmEasing::TYPE_INQUAD, 21, 1.0 / 9.0},
        {dmEasing::TYPE_INOUTQUAD, 21, 2.0 / 9.0},
        {dmEasing::TYPE_INOUTQUAD, 42, 7.0 / 9.0},
        {dmEasing::TYPE_OUTINQUAD, 21, 4.0 / 9.0},
        {dmEasing::TYPE_OUTINQUAD, 42, 5.0 / 9.0},
        {dmEasing::TYPE_OUTCUBIC, 21, 19.0 / 27.0},
        {dmEasing::TYPE_INQUART, 42, 16.0 / 81.0},
        {dmEasing::TYPE_INQUINT, 42, 32.0 / 243.0},
        {dmEasing::TYPE_INSINE, 21, 1.0 - sqrt(3.0) / 2.0},
        {dmEasing::TYPE_OUTSINE, 21, 0.5},
        {dmEasing::TYPE_INEXPO, 21, 0.0088431},
        {dmEasing::TYPE_OUTEXPO, 21, 0.9016882},
        {dmEasing::TYPE_INCIRC, 21, 1.0 - sqrt(8.0 / 9.0)},
        {dmEasing::TYPE_INELASTIC, 42, 0.0760021},
        {dmEasing::TYPE_INBACK, 21, -0.0890059},
        {dmEasing::TYPE_INOUTBACK, 21, -0.0440674},
        {dmEasing::TYPE_OUTBOUNCE, 21, 7.5625 / 9.0},
        {dmEasing::TYPE_OUTBOUNCE, 42, 7.5625 * (2.0 / 3.0 - 1.5 / 2.75) * (2.0 / 3.0 - 1.5 / 2.75) + 0.75},
        {dmEasing::TYPE_OUTBOUNCE, 50, 7.5625 * (50.0 / 63.0 - 2.25 / 2.75) * (50.0 / 63.0 - 2.25 / 2.75) + 0.9375},
        {dmEasing::TYPE_OUTBOUNCE, 60, 7.5625 * (60.0 / 63.0 - 2.625 / 2.75) * (60.0 / 63.0 - 2.625 / 2.75) + 0.984375},
        {dmEasing::TYPE_INBOUNCE, 42, 1.0 - 7.5625 / 9.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << dmEasing::GetName(c.type) << " sample " << c.sample);
        EXPECT_NEAR(c.expected, dmEasing::GetTable(c.type)[c.sample], 1e-6);
        // The division rounds to float, so t may land slightly beside the sample; the looser
        // tolerance allows for that.
        EXPECT_NEAR(c.expected, Value(c.type, c.sample / 63.0f), 1e-5);
    }
}

TEST(Easing, VariantsMirrorEachOther)
{
    // out(t) = 1 - in(1 - t); in-out and out-in are point-symmetric about the
    // middle. The exponential curves carry their small offsets.
    for (uint32_t in = dmEasing::TYPE_INQUAD; in < dmEasing::TYPE_FLOAT_VECTOR; in += 4)
    {
        SCOPED_TRACE(dmEasing::GetName(in));
        const double eps = in == dmEasing::TYPE_INEXPO ? 1.1e-3 : 1e-6;
        // Relies on each family being numbered in the order in, out, in-out, out-in, which is also
        // why the loop steps by 4.
        const float* t_in = dmEasing::GetTable(in);
        const float* t_out = dmEasing::GetTable(in + 1);
        const float* t_inout = dmEasing::GetTable(in + 2);
        const float* t_outin = dmEasing::GetTable(in + 3);
        for (int i = 1; i < 63; ++i)
        {
            SCOPED_TRACE(i);
            // Index 63 - i stands for 1 - t. For quad at i = 21, out is 5/9 and in[42] is 4/9,
            // which add up to 1.
            EXPECT_NEAR(1.0, t_out[i] + t_in[63 - i], eps);
            EXPECT_NEAR(1.0, t_inout[i] + t_inout[63 - i], eps);
            EXPECT_NEAR(1.0, t_outin[i] + t_outin[63 - i], eps);
        }
        // The first halves: in-out follows in (in-out back overshoots
        // further), out-in follows out, both scaled by half.
        if (in != dmEasing::TYPE_INBACK)
        {
            // Sample 21 of the combined curve is t = 1/3, where its first half has reached 2/3 of
            // the inner curve, sample 42. For quad, in[42] is 4/9 and half of it is 2/9.
            EXPECT_NEAR(0.5 * t_in[42], t_inout[21], 1e-6);
        }
        EXPECT_NEAR(0.5 * t_out[42], t_outin[21], 1e-6);
    }
}

TEST(Easing, InterpolatesBetweenSamples)
{
    // Halfway between samples 0 and 1 a linear blend gives half of 1/3969. The exact square would
    // give a quarter, so this tells interpolation from evaluating the formula.
    EXPECT_FLOAT_EQ(0.5f / 3969.0f, Value(dmEasing::TYPE_INQUAD, 0.5f / 63.0f));
    const float* table = dmEasing::GetTable(dmEasing::TYPE_OUTBOUNCE);
    // 10.75 lies three quarters of the way from sample 10 to 11, hence the weights 0.25 and 0.75.
    EXPECT_FLOAT_EQ(0.25f * table[10] + 0.75f * table[11], Value(dmEasing::TYPE_OUTBOUNCE, 10.75f / 63.0f));
    EXPECT_FLOAT_EQ(0.3f, Value(dmEasing::TYPE_LINEAR, 0.3f));
}

TEST(Easing, CustomCurve)
{
    float values[] = {0.0f, 10.0f, 4.0f};
    // The vector points at the local array and the curve at the vector, so the later changes to
    // the count and to values[0] reach the curve without rebuilding it.
    dmVMath::FloatVector vector = {3, values};
    Curve curve(dmEasing::TYPE_FLOAT_VECTOR);
    curve.m_Vector = &vector;

    struct Case { float t; float expected; };
    // Three values sit at t = 0, 0.5 and 1. At 0.25 the result is midway between 0 and 10, at 0.75
    // midway between 10 and 4, and outside [0, 1] the end values hold.
    const Case cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 5.0f}, {0.5f, 10.0f}, {0.75f, 7.0f}, {1.0f, 4.0f}, {3.0f, 4.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, dmEasing::GetValue(curve, c.t)) << c.t;

    // One value is constant; none gives 0.
    vector.m_Count = 1;
    // A non-zero value keeps the constant result distinct from the 0 of an empty vector.
    values[0] = 0.7f;
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f})
        EXPECT_EQ(0.7f, dmEasing::GetValue(curve, t)) << t;
    // With a count of 0 the null values pointer must not be read.
    dmVMath::FloatVector empty = {0, nullptr};
    curve.m_Vector = &empty;
    EXPECT_EQ(0.0f, dmEasing::GetValue(curve, 0.5f));
}

TEST(EasingDeathTest, InvalidCurves)
{
    Curve custom(dmEasing::TYPE_FLOAT_VECTOR);
    EXPECT_DEATH(dmEasing::GetValue(custom, 0.5f), "curve.m_Vector != 0");
    Curve unknown;
    // TYPE_COUNT is the first value that the asserted range excludes.
    unknown.m_Type = dmEasing::TYPE_COUNT;
    EXPECT_DEATH(dmEasing::GetValue(unknown, 0.5f), "curve.m_Type < TYPE_COUNT");
}
