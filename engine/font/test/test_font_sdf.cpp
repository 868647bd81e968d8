#include <gtest/gtest.h>

#include <math.h>
#include <string>

#include "font/font_sdf.h"
#include "font_test_util.h"

namespace
{
    // A generated image with its origin.
    struct Field
    {
        FontResult      m_Result;
        FontGlyphBitmap m_Bitmap;
        int             m_X0;
        int             m_Y0;

        Field(const std::vector<FontOutlineCommand>& commands, FontSDFParams params)
        {
            Outline outline(commands);
            m_Result = FontSDFGenerate(&outline.m_Outline, &params, &m_Bitmap, &m_X0, &m_Y0);
        }
        ~Field() { FontSDFFree(&m_Bitmap); }

        // Byte of the pixel whose centre is (x + 0.5, y + 0.5) in y-down glyph space.
        uint8_t At(int x, int y, int channel = 0) const
        {
            return m_Bitmap.m_Data[((y - m_Y0) * m_Bitmap.m_Width + (x - m_X0)) * m_Bitmap.m_Channels + channel];
        }
    };

    FontSDFParams DistanceField(float spread = 3.0f, uint8_t edge = 191)
    {
        return FontSDFParams{1.0f, spread, edge, FONT_SDF_MODE_DISTANCE_FIELD, 0.0f, 0};
    }

    std::vector<FontOutlineCommand> Square(float x0, float y0, float x1, float y1)
    {
        std::vector<FontOutlineCommand> commands;
        AddSquare(&commands, x0, y0, x1, y1);
        return commands;
    }

    // Largest byte difference between two images of the same size.
    int MaxDifference(const Field& a, const Field& b)
    {
        EXPECT_EQ(a.m_Bitmap.m_DataSize, b.m_Bitmap.m_DataSize);
        EXPECT_EQ(a.m_X0, b.m_X0);
        EXPECT_EQ(a.m_Y0, b.m_Y0);
        int worst = 0;
        for (uint32_t i = 0; i < a.m_Bitmap.m_DataSize && i < b.m_Bitmap.m_DataSize; ++i)
            worst = std::max(worst, abs((int)a.m_Bitmap.m_Data[i] - (int)b.m_Bitmap.m_Data[i]));
        return worst;
    }
}

TEST(FontSDF, ImageOriginAndSize)
{
    Field field(Square(0, 0, 10, 20), DistanceField());
    ASSERT_EQ(FONT_RESULT_OK, field.m_Result);
    EXPECT_EQ(-3, field.m_X0);
    EXPECT_EQ(-23, field.m_Y0);
    EXPECT_EQ(16, field.m_Bitmap.m_Width);
    EXPECT_EQ(26, field.m_Bitmap.m_Height);
    EXPECT_EQ(1, field.m_Bitmap.m_Channels);
    EXPECT_EQ(16u * 26u, field.m_Bitmap.m_DataSize);
}

TEST(FontSDF, EdgeAndSaturationBytes)
{
    // Left edge at x = 0.5 runs through the centres of column 0; pixel rows
    // span y-down -20.5 .. -0.5.
    Field field(Square(0.5f, 0.5f, 20.5f, 20.5f), DistanceField());
    ASSERT_EQ(FONT_RESULT_OK, field.m_Result);
    EXPECT_EQ(191, field.At(0, -11));   // on the edge
    EXPECT_EQ(255, field.At(10, -11));  // deep inside
    EXPECT_EQ(127, field.At(field.m_X0, field.m_Y0));  // corner, beyond the spread
    // One pixel outside the left edge: 191 - 21.25 rounded.
    EXPECT_EQ(170, field.At(-1, -11));

    Field low(Square(0.5f, 0.5f, 20.5f, 20.5f), DistanceField(4.0f, 100));
    EXPECT_EQ(100, low.At(0, -11));
    EXPECT_EQ(36, low.At(low.m_X0, -11));  // 100 - 63.75 rounded
}

TEST(FontSDF, CoverageMode)
{
    FontSDFParams params = {1.0f, 3.0f, 191, FONT_SDF_MODE_BITMAP, 0.0f, 1};
    Field aa(Square(0.25f, 0.25f, 20.25f, 20.25f), params);
    ASSERT_EQ(FONT_RESULT_OK, aa.m_Result);
    EXPECT_EQ(1, aa.m_Bitmap.m_Channels);
    EXPECT_EQ(191, aa.At(0, -11));  // centre 0.25 px inside
    EXPECT_EQ(255, aa.At(10, -11));
    EXPECT_EQ(0, aa.At(-2, -11));

    params.m_Antialias = 0;
    params.m_OutlineWidth = 2.0f;
    Field hard(Square(0.25f, 0.25f, 20.25f, 20.25f), params);
    ASSERT_EQ(2, hard.m_Bitmap.m_Channels);
    EXPECT_EQ(255, hard.At(0, -11, 0));
    EXPECT_EQ(0, hard.At(-1, -11, 0));
    EXPECT_EQ(255, hard.At(-1, -11, 1));  // 1.25 px outside, within the outline
    EXPECT_EQ(0, hard.At(-3, -11, 1));
}

TEST(FontSDF, BadSpreadsAndOversizedImagesFail)
{
    const float spreads[] = {0.0f, -1.0f, NAN, INFINITY, 2147483648.0f};
    for (float spread : spreads)
    {
        Field field(Square(0, 0, 10, 10), DistanceField(spread));
        EXPECT_EQ(FONT_RESULT_ERROR, field.m_Result) << spread;
        EXPECT_EQ(nullptr, field.m_Bitmap.m_Data);
    }
    FontSDFParams huge = DistanceField();
    huge.m_Scale = 1e6f;
    Field oversized(Square(0, 0, 10, 10), huge);
    EXPECT_EQ(FONT_RESULT_ERROR, oversized.m_Result);

    // No segments: success without image.
    Field empty({Move(1, 1), Line(1, 1), Close()}, DistanceField());
    EXPECT_EQ(FONT_RESULT_OK, empty.m_Result);
    EXPECT_EQ(nullptr, empty.m_Bitmap.m_Data);
}

TEST(FontSDF, OverlappingSquaresHaveNoInnerEdge)
{
    std::vector<FontOutlineCommand> two;
    AddSquare(&two, 0, 0, 10, 10);
    AddSquare(&two, 5, 5, 15, 15);
    std::vector<FontOutlineCommand> union_outline;
    AddPolygon(&union_outline, {{0, 0}, {10, 0}, {10, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 10}, {0, 10}});

    Field overlapped(two, DistanceField());
    Field single(union_outline, DistanceField());
    ASSERT_EQ(FONT_RESULT_OK, overlapped.m_Result);
    EXPECT_LE(MaxDifference(overlapped, single), 1);
    // Inside the overlap, near where the inner edges would run.
    EXPECT_EQ(255, overlapped.At(7, -8));
}

TEST(FontSDF, NestedAndDuplicateContours)
{
    std::vector<FontOutlineCommand> outer;
    AddSquare(&outer, 0, 0, 20, 20);
    Field alone(outer, DistanceField());

    // Same direction inside: hidden, the field is the outer square's.
    std::vector<FontOutlineCommand> nested = outer;
    AddSquare(&nested, 5, 5, 15, 15);
    Field hidden(nested, DistanceField());
    EXPECT_EQ(0, MaxDifference(alone, hidden));

    // Opposite direction: a counter, like the hole of an O.
    std::vector<FontOutlineCommand> holed = outer;
    AddSquare(&holed, 5, 5, 15, 15, true);
    Field counter(holed, DistanceField());
    EXPECT_EQ(127, counter.At(9, -11));
    EXPECT_EQ(255, alone.At(9, -11));

    // The same contour twice: coincident, the field of one.
    std::vector<FontOutlineCommand> twice = outer;
    AddSquare(&twice, 0, 0, 20, 20);
    Field duplicate(twice, DistanceField());
    EXPECT_LE(MaxDifference(alone, duplicate), 1);
}
