#include <gtest/gtest.h>

#include "font_test_util.h"

TEST(FontOutline, QuadraticSplitsOnlyAtInnerYExtremum)
{
    // Control halfway in y between the ends: d = 0, no split.
    Outline straight({Move(0, 0), Quad(5, 5, 10, 10)});
    ASSERT_EQ(FONT_RESULT_OK, FontOutlineMakeYMonotonic(&straight.m_Outline));
    EXPECT_EQ(2u, straight.Count());

    // Extremum at t = 0.5: two quadratics meeting at (5, 5).
    Outline arch({Move(0, 0), Quad(5, 10, 10, 0)});
    ASSERT_EQ(FONT_RESULT_OK, FontOutlineMakeYMonotonic(&arch.m_Outline));
    ASSERT_EQ(3u, arch.Count());
    EXPECT_EQ(FONT_OUTLINE_QUADRATIC_TO, arch[1].m_Type);
    EXPECT_FLOAT_EQ(5.0f, arch[1].m_Points[1].x);
    EXPECT_FLOAT_EQ(5.0f, arch[1].m_Points[1].y);
    EXPECT_FLOAT_EQ(7.5f, arch[2].m_Points[0].x);
    EXPECT_FLOAT_EQ(5.0f, arch[2].m_Points[0].y);
    EXPECT_FLOAT_EQ(10.0f, arch[2].m_Points[1].x);
}

TEST(FontOutline, CubicSplitsAtEachInnerYExtremum)
{
    // An S curve with both y extrema inside (0, 1): three monotonic pieces.
    Outline s({Move(0, 0), Cubic(0, 10, 10, -10, 10, 0)});
    ASSERT_EQ(FONT_RESULT_OK, FontOutlineMakeYMonotonic(&s.m_Outline));
    ASSERT_EQ(4u, s.Count());
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(FONT_OUTLINE_CUBIC_TO, s[i].m_Type);
    EXPECT_NEAR(10.0f, s[3].m_Points[2].x, 1e-5);
    EXPECT_NEAR(0.0f, s[3].m_Points[2].y, 1e-5);

    // y(t) = 1000 (1.5 r t^2 - t^3) has its extrema at t = 0 and t = r =
    // 0.9999995, both outside the split range: the curve is left whole.
    const double r = 0.9999995;
    float y1 = 0.0f, y2 = (float)(0.5 * r), y3 = (float)(1.5 * r - 1.0);
    Outline edge({Move(0, 0), Cubic(1, y1 * 1000, 2, y2 * 1000, 3, y3 * 1000)});
    ASSERT_EQ(FONT_RESULT_OK, FontOutlineMakeYMonotonic(&edge.m_Outline));
    EXPECT_EQ(2u, edge.Count());
}

TEST(FontOutline, BoundsIncludeCurveBulges)
{
    float x0, y0, x1, y1;
    Outline arc({Move(0, 0), Quad(5, 10, 10, 0)});
    ASSERT_TRUE(FontGetOutlineBounds(&arc.m_Outline, &x0, &y0, &x1, &y1));
    EXPECT_FLOAT_EQ(0.0f, x0);
    EXPECT_FLOAT_EQ(0.0f, y0);
    EXPECT_FLOAT_EQ(10.0f, x1);
    EXPECT_FLOAT_EQ(5.0f, y1);

    // A cubic bulging left and right past its ends in x.
    Outline cubic({Move(0, 0), Cubic(-10, 3, 20, 6, 10, 9), Close()});
    ASSERT_TRUE(FontGetOutlineBounds(&cubic.m_Outline, &x0, &y0, &x1, &y1));
    EXPECT_LT(x0, -1.0f);
    EXPECT_GT(x1, 11.0f);
    EXPECT_FLOAT_EQ(0.0f, y0);
    EXPECT_FLOAT_EQ(9.0f, y1);

    Outline point({Move(3, 4)});
    ASSERT_TRUE(FontGetOutlineBounds(&point.m_Outline, &x0, &y0, &x1, &y1));
    EXPECT_EQ(3.0f, x0);
    EXPECT_EQ(3.0f, x1);
    EXPECT_EQ(4.0f, y0);
    EXPECT_EQ(4.0f, y1);

    FontOutline empty = {0, 0};
    EXPECT_FALSE(FontGetOutlineBounds(&empty, &x0, &y0, &x1, &y1));
    EXPECT_EQ(FONT_RESULT_OK, FontOutlineMakeYMonotonic(&empty));
    EXPECT_EQ(0u, empty.m_CommandCount);
}

TEST(FontOutline, ResultNames)
{
    EXPECT_STREQ("FONT_RESULT_OK", FontResultToString(FONT_RESULT_OK));
    EXPECT_STREQ("FONT_RESULT_ERROR", FontResultToString(FONT_RESULT_ERROR));
    EXPECT_STREQ("RESULT_UNDEFINED", FontResultToString((FontResult)7));
}
