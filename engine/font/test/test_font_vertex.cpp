#include <gtest/gtest.h>

#include <string.h>

#include "font/font_vertex.h"

namespace
{
    const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t FACE_COLORS[4] = {0x11, 0x22, 0x33, 0x44};

    FontGlyph Glyph()
    {
        FontGlyph g;
        memset(&g, 0, sizeof(g));
        g.m_BitmapWidth = 10;
        g.m_BitmapHeight = 14;
        g.m_Width = 8.0f;
        g.m_LeftBearing = 1.0f;
        g.m_Ascent = 10.0f;
        g.m_Descent = 4.0f;
        return g;
    }

    FontGlyphVertexParams Params(const FontGlyph* glyph, float scale)
    {
        FontGlyphVertexParams p;
        memset(&p, 0, sizeof(p));
        p.m_Glyph = glyph;
        p.m_Scale = scale;
        return p;
    }

    // The glyph at (100, 50) in a cell at (0, 32) with its baseline 12 rows
    // down, of a 64 × 64 texture, its quad as wide as its image.
    FontGlyphVertexParams CellParams(const FontGlyph* glyph, float scale)
    {
        FontGlyphVertexParams p = Params(glyph, scale);
        p.m_TextureScaleU = 1.0f / 64.0f;
        p.m_TextureScaleV = 1.0f / 64.0f;
        p.m_X = 100.0f;
        p.m_Y = 50.0f;
        p.m_CellY = 32;
        p.m_CellBaseline = 12;
        p.m_UseBitmapWidth = 1;
        return p;
    }

    FontVertexLayerParams Layers(FontGlyphVertex* face, uint32_t layer_count)
    {
        FontVertexLayerParams l;
        memset(&l, 0, sizeof(l));
        l.m_Transform = IDENTITY;
        l.m_FaceColors = FACE_COLORS;
        l.m_FaceVertices = face;
        l.m_OutlineColor = 0xAABBCCDD;
        l.m_ShadowColor = 0x01020304;
        l.m_SdfParams[0] = 0.75f;
        l.m_LayerCount = layer_count;
        return l;
    }

    void ExpectMask(const FontGlyphVertex* quad, float x, float y, float z)
    {
        for (uint32_t v = 0; v < FONT_QUAD_VERTEX_COUNT; ++v)
        {
            EXPECT_EQ(x, quad[v].m_LayerMask[0]) << v;
            EXPECT_EQ(y, quad[v].m_LayerMask[1]) << v;
            EXPECT_EQ(z, quad[v].m_LayerMask[2]) << v;
        }
    }
}

TEST(FontVertex, GlyphQuadLayout)
{
    FontGlyph glyph = Glyph();
    FontGlyphVertexParams p = CellParams(&glyph, 1.0f);
    p.m_CellPadding = 2;
    FontGlyphVertex face[FONT_QUAD_VERTEX_COUNT];
    FontPackGlyphVertices(p, Layers(face, 1));

    // Bitmap 10 wide for a glyph 8 wide: centred, one pixel to the left.
    EXPECT_FLOAT_EQ(100.0f - 1.0f + 1.0f, face[0].m_Position[0]);
    EXPECT_FLOAT_EQ(46.0f, face[0].m_Position[1]);
    EXPECT_FLOAT_EQ(110.0f, face[1].m_Position[0]);
    EXPECT_FLOAT_EQ(60.0f, face[2].m_Position[1]);
    EXPECT_FLOAT_EQ(110.0f, face[3].m_Position[0]);
    EXPECT_FLOAT_EQ(60.0f, face[3].m_Position[1]);
    EXPECT_EQ(0x11u, face[0].m_FaceColor);
    EXPECT_EQ(0x22u, face[1].m_FaceColor);
    EXPECT_EQ(0x33u, face[2].m_FaceColor);
    EXPECT_EQ(0x44u, face[3].m_FaceColor);
    EXPECT_EQ(0xAABBCCDDu, face[3].m_OutlineColor);
    EXPECT_EQ(0.75f, face[3].m_SdfParams[0]);
    // u: padding 2 to 12 texels; v: baseline row 46, bottom 50, top 36.
    EXPECT_EQ((uint16_t)(2 * (65535.0f / 64.0f) + 0.5f), face[0].m_UV[0]);
    EXPECT_EQ((uint16_t)(12 * (65535.0f / 64.0f) + 0.5f), face[1].m_UV[0]);
    EXPECT_EQ((uint16_t)(50 * (65535.0f / 64.0f) + 0.5f), face[0].m_UV[1]);
    EXPECT_EQ((uint16_t)(36 * (65535.0f / 64.0f) + 0.5f), face[2].m_UV[1]);
    // A face-only font drawing one layer: the face quad carries all three.
    ExpectMask(face, 1, 1, 1);

    // Texture coordinate 0 is 0, the texture size is 65535.
    p.m_CellX = 0;
    p.m_CellPadding = 0;
    p.m_TextureScaleU = 1.0f / 10.0f;
    FontPackGlyphVertices(p, Layers(face, 1));
    EXPECT_EQ(0, face[0].m_UV[0]);
    EXPECT_EQ(65535, face[1].m_UV[0]);

    // Rows above the texture clamp to its edge instead of wrapping.
    p.m_CellY = 0;
    p.m_CellBaseline = 0;
    FontPackGlyphVertices(p, Layers(face, 1));
    EXPECT_EQ(0, face[2].m_UV[1]);
}

TEST(FontVertex, MeasuredGlyphBorder)
{
    // 3 × 2, two channels: only channel 0 counts; lines past the image stay 255.
    const uint8_t image[] = {10, 99, 20, 99, 30, 99, 40, 99, 50, 99, 60, 99};
    uint8_t border[4 * FONT_GLYPH_TRIM_LINES];
    FontMeasureGlyphBorder(image, 3, 2, 2, border);
    const uint8_t* left = border + FONT_GLYPH_SIDE_LEFT * FONT_GLYPH_TRIM_LINES;
    const uint8_t* right = border + FONT_GLYPH_SIDE_RIGHT * FONT_GLYPH_TRIM_LINES;
    const uint8_t* top = border + FONT_GLYPH_SIDE_TOP * FONT_GLYPH_TRIM_LINES;
    const uint8_t* bottom = border + FONT_GLYPH_SIDE_BOTTOM * FONT_GLYPH_TRIM_LINES;
    const uint8_t expected[4][4] = {{40, 50, 60, 255}, {60, 60, 60, 255}, {30, 60, 255, 255}, {60, 60, 255, 255}};
    const uint8_t* sides[4] = {left, right, top, bottom};
    for (int side = 0; side < 4; ++side)
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(expected[side][n], sides[side][n]) << side << " " << n;
}

// A face-only quad over exactly its image leaves out, per side, the border
// lines but one whose values stay at or below edge - smoothing (bytes at most
// (edge - smoothing) * 255 - 0.5), positions and texture coordinates moved by
// the same texels; any other quad keeps its extent. Without smoothing the
// program draws coverage: only lines of zeros are invisible.
TEST(FontVertex, FaceOnlyQuadTrim)
{
    // Left: lines of 120, 150, 185, 200; right 100, 190, 191; top 0, 0, 0, 0, 0;
    // bottom 255.
    uint8_t border[4 * FONT_GLYPH_TRIM_LINES];
    memset(border, 255, sizeof(border));
    const uint8_t left[] = {120, 150, 185, 200}, right[] = {100, 190, 191};
    memcpy(border + FONT_GLYPH_SIDE_LEFT * FONT_GLYPH_TRIM_LINES, left, sizeof(left));
    memcpy(border + FONT_GLYPH_SIDE_RIGHT * FONT_GLYPH_TRIM_LINES, right, sizeof(right));
    memset(border + FONT_GLYPH_SIDE_TOP * FONT_GLYPH_TRIM_LINES, 0, 5);
    struct Case
    {
        const char* m_Name;
        float m_Smoothing;
        uint32_t m_OutlineColor;
        uint32_t m_LayerCount;
        uint8_t m_UseBitmapWidth;
        uint32_t m_Trim[4]; // left, right, top, bottom
    } cases[] = {
        {"smoothing 0.001: 190 and below", 0.001f, 0x00FFFFFF, 1, 1, {2, 1, 4, 0}},
        {"coverage: the faint outer columns show", 0.0f, 0x00FFFFFF, 1, 1, {0, 0, 4, 0}},
        {"smoothing 0.1: 165 and below", 0.1f, 0x00FFFFFF, 1, 1, {1, 0, 4, 0}},
        {"smoothing 0.75: nothing is invisible", 0.75f, 0x00FFFFFF, 1, 1, {0, 0, 0, 0}},
        {"a visible outline term", 0.0f, 0xFF000000, 1, 1, {0, 0, 0, 0}},
        {"a quad narrower than its image", 0.0f, 0x00FFFFFF, 1, 0, {0, 0, 0, 0}},
        {"smoothing 0.001 again", 0.001f, 0x00FFFFFF, 1, 1, {2, 1, 4, 0}},
    };
    // One memo through all cases: each packs twice, the second time from
    // the memo when the first made one for its edge and smoothing.
    FontGlyphFaceTrimMemo memo;
    memset(&memo, 0, sizeof(memo));
    for (const Case& c : cases)
    {
        FontGlyph glyph = Glyph(); // image 10 × 14, ascent 10, descent 4
        FontGlyphVertexParams p = CellParams(&glyph, 2.0f);
        p.m_UseBitmapWidth = c.m_UseBitmapWidth;
        FontGlyphVertex face[FONT_QUAD_VERTEX_COUNT], full[FONT_QUAD_VERTEX_COUNT];
        FontVertexLayerParams l = Layers(full, c.m_LayerCount);
        l.m_OutlineColor = c.m_OutlineColor;
        l.m_ShadowColor = 0;
        l.m_SdfParams[2] = c.m_Smoothing;
        FontPackGlyphVertices(p, l);
        p.m_FaceBorderMax = border;
        p.m_FaceTrimMemo = &memo;
        l.m_FaceVertices = face;
        FontPackGlyphVertices(p, l);
        FontPackGlyphVertices(p, l);
        const uint32_t* t = c.m_Trim;
        // Corners v0 (bottom left) and v3 (top right), 2 units per texel.
        EXPECT_FLOAT_EQ(full[0].m_Position[0] + 2.0f * t[0], face[0].m_Position[0]) << c.m_Name;
        EXPECT_FLOAT_EQ(full[0].m_Position[1] + 2.0f * t[3], face[0].m_Position[1]) << c.m_Name;
        EXPECT_FLOAT_EQ(full[3].m_Position[0] - 2.0f * t[1], face[3].m_Position[0]) << c.m_Name;
        EXPECT_FLOAT_EQ(full[3].m_Position[1] - 2.0f * t[2], face[3].m_Position[1]) << c.m_Name;
        const float texel = 65535.0f / 64.0f;
        const float u0 = 0.0f, u1 = c.m_UseBitmapWidth ? 10.0f : 8.0f;
        EXPECT_EQ((uint16_t)((u0 + t[0]) * texel + 0.5f), face[0].m_UV[0]) << c.m_Name;
        EXPECT_EQ((uint16_t)((u1 - t[1]) * texel + 0.5f), face[3].m_UV[0]) << c.m_Name;
        EXPECT_EQ((uint16_t)((48.0f - t[3]) * texel + 0.5f), face[0].m_UV[1]) << c.m_Name;
        EXPECT_EQ((uint16_t)((34.0f + t[2]) * texel + 0.5f), face[3].m_UV[1]) << c.m_Name;
    }

    // Separate layers: each quad gives up what its own layer cannot reach.
    // The face (edge 0.75) and a hard shadow of it give up the top's zeros
    // and, of a distance field with smoothing 0.1, the left's 120 and 150;
    // an outline edge of 0.6 keeps 150; a bitmap's outline and shadow
    // coverage and a blurred shadow (their own channels) keep everything.
    struct LayerCase
    {
        const char* m_Name;
        float m_Smoothing;
        float m_ShadowEdge;
        float m_Sizes[3][2]; // width and height of the face, outline and shadow quads
    } layer_cases[] = {
        {"coverage", 0.0f, 1.875f, {{10, 10}, {10, 14}, {10, 14}}},
        {"distance field, hard shadow 1.875", 0.1f, 1.875f, {{9, 10}, {10, 10}, {9, 10}}},
        {"distance field, hard shadow 1.0", 0.1f, 1.0f, {{9, 10}, {10, 10}, {9, 10}}},
        {"distance field, blurred shadow", 0.1f, 0.5f, {{9, 10}, {10, 10}, {10, 14}}},
    };
    // Each case packs its glyph three times through one memo, which keeps
    // the trims of the face's and the outline's edges apart.
    FontGlyphFaceTrimMemo layer_memo;
    memset(&layer_memo, 0, sizeof(layer_memo));
    for (const LayerCase& c : layer_cases)
    {
        FontGlyph glyph = Glyph();
        FontGlyphVertexParams p = Params(&glyph, 1.0f);
        p.m_TextureScaleU = p.m_TextureScaleV = 1.0f / 64.0f;
        p.m_UseBitmapWidth = 1;
        p.m_FaceBorderMax = border;
        p.m_FaceTrimMemo = &layer_memo;
        FontGlyphVertex quads[3][FONT_QUAD_VERTEX_COUNT];
        FontVertexLayerParams l = Layers(quads[0], 3);
        l.m_OutlineVertices = quads[1];
        l.m_ShadowVertices = quads[2];
        l.m_SdfParams[1] = 0.6f;
        l.m_SdfParams[2] = c.m_Smoothing;
        l.m_SdfParams[3] = c.m_ShadowEdge;
        for (int pass = 0; pass < 3; ++pass)
        {
            FontPackGlyphVertices(p, l);
            for (int q = 0; q < 3; ++q)
            {
                EXPECT_FLOAT_EQ(c.m_Sizes[q][0], quads[q][3].m_Position[0] - quads[q][0].m_Position[0])
                    << c.m_Name << ", quad " << q << ", pass " << pass;
                EXPECT_FLOAT_EQ(c.m_Sizes[q][1], quads[q][3].m_Position[1] - quads[q][0].m_Position[1])
                    << c.m_Name << ", quad " << q << ", pass " << pass;
            }
        }
    }

    // An image without a visible texel keeps its quad.
    uint8_t blank[4 * FONT_GLYPH_TRIM_LINES];
    memset(blank, 0, sizeof(blank));
    uint32_t trim[4];
    const float params[4] = {0.75f, 0.0f, 0.0f, 0.0f};
    FontGlyphFaceTrim(blank, params, 5, 5, trim);
    EXPECT_EQ(0u, trim[0] + trim[1] + trim[2] + trim[3]);
    FontGlyphFaceTrim(blank, params, 20, 20, trim);
    EXPECT_EQ(7u, trim[0]);
}

TEST(FontVertex, GlyphLayers)
{
    FontGlyph glyph = Glyph();
    FontGlyphVertexParams p = Params(&glyph, 2.0f);
    FontGlyphVertex face[FONT_QUAD_VERTEX_COUNT], outline[FONT_QUAD_VERTEX_COUNT], shadow[FONT_QUAD_VERTEX_COUNT];
    FontVertexLayerParams layers = Layers(face, 3);
    layers.m_OutlineVertices = outline;
    layers.m_ShadowVertices = shadow;
    layers.m_ShadowOffset[0] = 3.0f;
    layers.m_ShadowOffset[1] = -2.0f;
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 5, 1};
    layers.m_Transform = translate;
    FontPackGlyphVertices(p, layers);
    ExpectMask(face, 1, 0, 0);
    ExpectMask(outline, 0, 1, 0);
    ExpectMask(shadow, 0, 0, 1);
    EXPECT_FLOAT_EQ(face[0].m_Position[0], outline[0].m_Position[0]);
    EXPECT_FLOAT_EQ(face[0].m_Position[0] + 3.0f, shadow[0].m_Position[0]);  // offsets are not translated
    EXPECT_FLOAT_EQ(face[0].m_Position[1] - 2.0f, shadow[0].m_Position[1]);
    EXPECT_FLOAT_EQ(5.0f, face[0].m_Position[2]);
    // Scale 2, width 8 (no bitmap width): 16 wide, 28 high.
    EXPECT_FLOAT_EQ(16.0f, face[1].m_Position[0] - face[0].m_Position[0]);
    EXPECT_FLOAT_EQ(28.0f, face[2].m_Position[1] - face[0].m_Position[1]);
}

TEST(FontVertex, DecorationBands)
{
    FontDecorationVertexParams p;
    memset(&p, 0, sizeof(p));
    p.m_U = 1.0f;
    p.m_V = 0.0f;
    p.m_StartX = 10.0f;
    p.m_StartY = 5.0f;
    p.m_EndX = 30.0f;
    p.m_EndY = 5.0f;
    p.m_Thickness = 2.0f;
    FontGlyphVertex face[FONT_QUAD_VERTEX_COUNT], outline[FONT_QUAD_VERTEX_COUNT];
    FontVertexLayerParams layers = Layers(face, 2);
    layers.m_OutlineVertices = outline;
    FontPackDecorationVertices(p, layers);
    // A band of thickness 2 centred on y = 5.
    EXPECT_FLOAT_EQ(10.0f, face[0].m_Position[0]);
    EXPECT_FLOAT_EQ(4.0f, face[0].m_Position[1]);
    EXPECT_FLOAT_EQ(30.0f, face[1].m_Position[0]);
    EXPECT_FLOAT_EQ(6.0f, face[2].m_Position[1]);
    EXPECT_FLOAT_EQ(30.0f, face[3].m_Position[0]);
    EXPECT_FLOAT_EQ(6.0f, face[3].m_Position[1]);
    EXPECT_EQ(65535, face[0].m_UV[0]);
    EXPECT_EQ(0, face[0].m_UV[1]);
    ExpectMask(face, 1, 0, 0);
    ExpectMask(outline, 0, 1, 0);

    // Dashed: the pattern coordinate runs from the start side to the end side;
    // the outline is lengthened and widened by its width.
    p.m_DashStart = 1.0f;
    p.m_DashEnd = 5.0f;
    p.m_DashFraction = 0.6f;
    p.m_OutlineWidth = 1.0f;
    FontPackDecorationVertices(p, layers);
    EXPECT_EQ(1.0f, face[0].m_LayerMask[0]);
    EXPECT_FLOAT_EQ(1.0f, face[0].m_LayerMask[1]);
    EXPECT_FLOAT_EQ(5.0f, face[1].m_LayerMask[1]);
    EXPECT_FLOAT_EQ(-0.6f, face[3].m_LayerMask[2]);
    EXPECT_EQ(2.0f, outline[0].m_LayerMask[0]);
    EXPECT_FLOAT_EQ(1.0f - 1.0f * (4.0f / 20.0f), outline[0].m_LayerMask[1]);
    EXPECT_FLOAT_EQ(9.0f, outline[0].m_Position[0]);
    EXPECT_FLOAT_EQ(3.0f, outline[0].m_Position[1]);
    EXPECT_FLOAT_EQ(31.0f, outline[3].m_Position[0]);

    // A zero-length decoration collapses onto its start.
    p.m_EndX = p.m_StartX;
    p.m_EndY = p.m_StartY;
    FontPackDecorationVertices(p, Layers(face, 1));
    for (uint32_t v = 0; v < FONT_QUAD_VERTEX_COUNT; ++v)
    {
        EXPECT_FLOAT_EQ(10.0f, face[v].m_Position[0]);
        EXPECT_FLOAT_EQ(5.0f, face[v].m_Position[1]);
    }
}

TEST(FontVertex, PackedFaceColors)
{
    TextGlyphFaceColors colors;
    const float values[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {2, -1, 0.5f, 1}, {0, 0, 0, 0}};
    memcpy(colors.m_Colors, values, sizeof(values));
    uint32_t packed[4];
    FontPackGlyphFaceColors(colors, packed);
    EXPECT_EQ(0xFF0000FFu, packed[0]);
    EXPECT_EQ(0x7F00FF00u, packed[1]);
    EXPECT_EQ(0xFF7F00FFu, packed[2]);
    EXPECT_EQ(0u, packed[3]);
}

TEST(FontVertexDeathTest, Misuse)
{
    FontGlyph glyph = Glyph();
    glyph.m_BitmapWidth = 0;
    FontGlyphVertexParams p = Params(&glyph, 0.0f);
    FontGlyphVertex face[FONT_QUAD_VERTEX_COUNT];
    EXPECT_DEATH(FontPackGlyphVertices(p, Layers(face, 1)), "glyph->m_Bitmap.m_Width != 0");
    glyph.m_BitmapWidth = 4;
    EXPECT_DEATH(FontPackGlyphVertices(p, Layers(face, 4)), "layer_count > 0");
    EXPECT_DEATH(FontPackGlyphVertices(p, Layers(0, 1)), "face_vertices");
}

// The face-only program takes the distance-field parameters and the face
// weight from one vertex of each triangle: they must match at all four
// vertices of every quad the packer writes.
TEST(FontVertex, QuadConstants)
{
    const struct
    {
        const char* m_Name;
        bool m_Decoration;
        float m_DashFraction;
    } cases[] = {
        {"glyph", false, 0.0f},
        {"decoration", true, 0.0f},
        {"dashed decoration", true, 0.6f},
    };
    for (const auto& c : cases)
    {
        FontGlyphVertex quads[3][FONT_QUAD_VERTEX_COUNT];
        FontVertexLayerParams layers = Layers(quads[0], 3);
        layers.m_OutlineVertices = quads[1];
        layers.m_ShadowVertices = quads[2];
        layers.m_ShadowOffset[0] = 3.0f;
        const float sdf[4] = {0.7f, 0.5f, 0.05f, 0.4f};
        memcpy(layers.m_SdfParams, sdf, sizeof(sdf));
        if (c.m_Decoration)
        {
            FontDecorationVertexParams p;
            memset(&p, 0, sizeof(p));
            p.m_EndX = 20.0f;
            p.m_Thickness = 2.0f;
            p.m_DashStart = 1.0f;
            p.m_DashEnd = 5.0f;
            p.m_DashFraction = c.m_DashFraction;
            p.m_OutlineWidth = 1.0f;
            FontPackDecorationVertices(p, layers);
        }
        else
        {
            FontGlyph glyph = Glyph();
            FontPackGlyphVertices(Params(&glyph, 1.0f), layers);
        }
        for (int q = 0; q < 3; ++q)
            for (uint32_t v = 0; v < FONT_QUAD_VERTEX_COUNT; ++v)
            {
                EXPECT_EQ(0, memcmp(sdf, quads[q][v].m_SdfParams, sizeof(sdf))) << c.m_Name << " quad " << q << " vertex " << v;
                EXPECT_EQ(quads[q][0].m_LayerMask[0], quads[q][v].m_LayerMask[0]) << c.m_Name << " quad " << q << " vertex " << v;
            }
    }
}

TEST(FontVertex, QuadIndices)
{
    // Quad q is vertices 4q … 4q + 3, drawn as (v0, v1, v2) and (v2, v1, v3).
    const uint32_t expected[18] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11};
    for (uint32_t size : {2u, 4u})
    {
        uint8_t bytes[19 * 4];
        memset(bytes, 0xEE, sizeof(bytes));
        FontWriteQuadIndices(bytes, 3, size);
        for (uint32_t i = 0; i < 18; ++i)
        {
            uint32_t index = 0;
            memcpy(&index, bytes + i * size, size);
            EXPECT_EQ(expected[i], index) << size << "-byte index " << i;
        }
        EXPECT_EQ(0xEE, bytes[18 * size]) << size << "-byte indices write past the last quad";
    }
}
