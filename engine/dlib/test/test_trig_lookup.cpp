#include <math.h>

#include <gtest/gtest.h>

#include "dlib/trig_lookup.h"

TEST(TrigLookup, FollowsTheLibraryFunctions)
{
    for (float x = -20.0f; x <= 20.0f; x += 0.01f)
    {
        ASSERT_NEAR(cosf(x), dmTrigLookup::Cos(x), 5e-4f) << x;
        ASSERT_NEAR(sinf(x), dmTrigLookup::Sin(x), 5e-4f) << x;
    }
    EXPECT_FLOAT_EQ(1.0f, dmTrigLookup::Cos(0.0f));
}

TEST(TrigLookup, OutOfRangeArgumentsStayFinite)
{
    const float inputs[] = {1e12f, -1e30f, INFINITY, NAN};
    for (float x : inputs)
    {
        EXPECT_TRUE(isfinite(dmTrigLookup::Cos(x))) << x;
        EXPECT_TRUE(isfinite(dmTrigLookup::Sin(x))) << x;
    }
}
