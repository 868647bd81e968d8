/*
 * Turns small laid-out texts into quads and checks their count, layer order, position and colour.
 * Generation takes two steps: FontGetLayoutVertexMetrics counts the quads and applies the vertex
 * budget, then FontCreateLayoutVertices fills a buffer using those metrics. Config supplies plain
 * settings that a test adjusts before it measures, and a change that affects the count calls for
 * measuring again. Resolver stands in for a glyph cache and gives every accepted glyph the same
 * cell, so positions depend on the layout alone.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <vector>

#include "font/font_layout_vertices.h"
#include "text_test_util.h"

namespace
{
    const uint32_t QUAD = FONT_QUAD_VERTEX_COUNT;

    // Ascent 8 plus descent 2 equals the bitmap height of 10, and the ascent matches the cell
    // baseline of 8 in Config.
    FontGlyph CachedGlyph()
    {
        FontGlyph g;
        memset(&g, 0, sizeof(g));
        g.m_BitmapWidth = 2;
        g.m_BitmapHeight = 10;
        g.m_Width = 2.0f;
        g.m_Ascent = 8.0f;
        g.m_Descent = 2.0f;
        return g;
    }

    struct Resolver
    {
        FontGlyph m_Glyph = CachedGlyph();
        uint32_t  m_Refuse = 0;  // code point refused, 0: none
        uint32_t  m_Calls = 0;

        // Static, so it can be passed as a plain function pointer, with the object travelling as
        // the context. The result points into that object, which therefore has to live until the
        // vertices are written.
        static bool Resolve(void* context, const TextGlyph* glyph, FontLayoutCachedGlyph* out)
        {
            Resolver* r = (Resolver*)context;
            r->m_Calls++;
            if (glyph->m_Codepoint == r->m_Refuse)
                return false;
            out->m_Glyph = &r->m_Glyph;
            out->m_CellX = 0;
            out->m_CellY = 0;
            return true;
        }
    };

    FontLayoutVertexConfig Config(TextLayout* layout, Resolver* resolver, uint8_t layer_mask)
    {
        FontLayoutVertexConfig c;
        // Zero is a working default for the fields not set below: no vertex limit, no decorations,
        // no snapping to pixels and no resolver calls while counting.
        memset(&c, 0, sizeof(c));
        c.m_Layout = layout;
        c.m_GlyphResolver = Resolver::Resolve;
        c.m_ResolverContext = resolver;
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        memcpy(c.m_Transform, identity, sizeof(identity));
        for (int i = 0; i < 4; ++i)
            c.m_FaceColor[i] = c.m_OutlineColor[i] = c.m_ShadowColor[i] = 1.0f;
        c.m_BoxWidth = 100.0f;
        c.m_BoxHeight = 10.0f;
        c.m_TextureScaleU = c.m_TextureScaleV = 1.0f / 256.0f;
        c.m_Edge = 0.75f;
        c.m_Spread = 3.0f;
        // Outline width and shadow alpha follow the mask, so a layer that was not asked for has no
        // strength either.
        c.m_OutlineWidth = (layer_mask & FONT_LAYER_OUTLINE) ? 1.0f : 0.0f;
        c.m_ShadowAlpha = (layer_mask & FONT_LAYER_SHADOW) ? 1.0f : 0.0f;
        c.m_ShadowX = 2.0f;
        c.m_LayerMask = layer_mask;
        c.m_VerticalAlign = TEXT_VALIGN_BOTTOM;
        c.m_CellBaseline = 8;
        return c;
    }

    void Legacy(FixedBank& bank, const char* text, TextLayoutSettings settings, Laid* out)
    {
        std::vector<uint32_t> cps = Codepoints(text);
        TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &out->m_Layout);
    }

    std::vector<FontGlyphVertex> Generate(const FontLayoutVertexConfig& config, FontLayoutVertexMetrics* metrics)
    {
        EXPECT_TRUE(FontGetLayoutVertexMetrics(config, metrics));
        // The buffer is one vertex larger than needed, so a returned count equal to the metrics
        // cannot just be the capacity handed in. Its elements start at zero, which
        // RefusedGlyphsAndAlignment uses to recognise a quad that was never written.
        std::vector<FontGlyphVertex> vertices(metrics->m_VertexCount + 1);
        EXPECT_EQ(metrics->m_VertexCount, FontCreateLayoutVertices(config, *metrics, vertices.data(), (uint32_t)vertices.size()));
        return vertices;
    }

    // Looks at the first vertex of the quad only.
    void ExpectQuadMask(const FontGlyphVertex* quad, float x, float y, float z)
    {
        EXPECT_EQ(x, quad[0].m_LayerMask[0]);
        EXPECT_EQ(y, quad[0].m_LayerMask[1]);
        EXPECT_EQ(z, quad[0].m_LayerMask[2]);
    }
}

TEST(FontLayoutVertices, FaceOnlyFont)
{
    FixedBank bank;
    Laid layout;
    Legacy(bank, "ab c", Settings(), &layout);
    Resolver resolver;
    FontLayoutVertexMetrics m;
    std::vector<FontGlyphVertex> v = Generate(Config(layout.m_Layout, &resolver, FONT_LAYER_FACE), &m);
    EXPECT_EQ(3u, m.m_GlyphFaceQuads);  // the space draws nothing
    EXPECT_EQ(3u, m.m_TotalQuads);
    EXPECT_EQ(1u, m.m_LayerCount);
    EXPECT_EQ(3u * QUAD * sizeof(FontGlyphVertex), m.m_ByteSize);
    EXPECT_FALSE(m.m_Truncated);
    // When the face is the single layer its mask is 1, 1, 1. With three layers, each quad sets
    // just the component of its own layer.
    for (uint32_t q = 0; q < 3; ++q)
        ExpectQuadMask(&v[q * QUAD], 1, 1, 1);
    // Glyphs advance by 2 units and the space advances too: a at 0, b at 2, the space at 4 and c
    // at 6. Having no quad, the space leaves c in slot 2.
    EXPECT_FLOAT_EQ(6.0f, v[2 * QUAD].m_Position[0]); // "c" after the space
}

TEST(FontLayoutVertices, LayersInShadowOutlineFaceOrder)
{
    FixedBank bank;
    Laid layout;
    Legacy(bank, "ab", Settings(), &layout);
    Resolver resolver;
    FontLayoutVertexMetrics m;
    const uint8_t all = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
    std::vector<FontGlyphVertex> v = Generate(Config(layout.m_Layout, &resolver, all), &m);
    ASSERT_EQ(6u, m.m_TotalQuads);
    EXPECT_EQ(3u, m.m_LayerCount);
    EXPECT_EQ(all, m.m_LayerMask);
    // Quads are grouped by layer and not by glyph: slots 0 and 1 hold the shadows of a and b, 2
    // and 3 the outlines, 4 and 5 the faces. Faces come last, so they are drawn over the rest.
    ExpectQuadMask(&v[0], 0, 0, 1);
    ExpectQuadMask(&v[QUAD], 0, 0, 1);
    ExpectQuadMask(&v[2 * QUAD], 0, 1, 0);
    ExpectQuadMask(&v[3 * QUAD], 0, 1, 0);
    ExpectQuadMask(&v[4 * QUAD], 1, 0, 0);
    ExpectQuadMask(&v[5 * QUAD], 1, 0, 0);
    EXPECT_FLOAT_EQ(v[4 * QUAD].m_Position[0] + 2.0f, v[0].m_Position[0]); // shadow offset
    EXPECT_FLOAT_EQ(v[5 * QUAD].m_Position[0], v[3 * QUAD].m_Position[0]);
}

TEST(FontLayoutVertices, BudgetTruncatesAtTheExactGlyph)
{
    FixedBank bank;
    const TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    TextLayoutSettings settings = DecoratedStyle(bank.m_Collection, "u", underline, Settings(100));
    Laid layout;
    Legacy(bank, "abcd", settings, &layout);
    ASSERT_EQ(1u, TextLayoutGetDecorationCount(layout.m_Layout));
    // Unstyled rules give every glyph three layers: a styled layout without
    // outline or shadow fields gives faces only, so use an unstyled one.
    Laid plain;
    Legacy(bank, "abcd", Settings(), &plain);
    Resolver resolver;
    const uint8_t all = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
    FontLayoutVertexConfig config = Config(plain.m_Layout, &resolver, all);
    // Each glyph needs three quads, so ten hold three whole glyphs and the tenth stays unused. A
    // glyph is never left with only some of its layers.
    config.m_VertexCapacity = 10 * QUAD;
    FontLayoutVertexMetrics m;
    ASSERT_TRUE(FontGetLayoutVertexMetrics(config, &m));
    EXPECT_TRUE(m.m_Truncated);
    EXPECT_EQ(3u, m.m_GlyphFaceQuads);
    EXPECT_EQ(9u, m.m_TotalQuads);
    std::vector<FontGlyphVertex> v(m.m_VertexCount);
    // A buffer one vertex too small gets nothing written, not a shortened text.
    EXPECT_EQ(0u, FontCreateLayoutVertices(config, m, v.data(), m.m_VertexCount - 1));
    EXPECT_EQ(m.m_VertexCount, FontCreateLayoutVertices(config, m, v.data(), m.m_VertexCount));
    // With three glyphs, the faces fill slots 6 to 8 after three shadows and three outlines.
    EXPECT_FLOAT_EQ(4.0f, v[8 * QUAD].m_Position[0]); // the last face is "c"

    // Decorations get only the room the glyphs leave: 4 faces, 1 underline.
    FontLayoutVertexConfig decorated = Config(layout.m_Layout, &resolver, FONT_LAYER_FACE);
    decorated.m_DrawDecorations = 1;
    // The four faces use up the whole budget, so the underline is dropped and the result is marked
    // as truncated.
    decorated.m_VertexCapacity = 4 * QUAD;
    ASSERT_TRUE(FontGetLayoutVertexMetrics(decorated, &m));
    EXPECT_EQ(4u, m.m_GlyphFaceQuads);
    EXPECT_EQ(0u, m.m_DecorationQuads);
    EXPECT_TRUE(m.m_Truncated);
    decorated.m_VertexCapacity = 0;  // unlimited never truncates
    std::vector<FontGlyphVertex> all_quads = Generate(decorated, &m);
    EXPECT_EQ(1u, m.m_DecorationQuads);
    EXPECT_FALSE(m.m_Truncated);
    // Slot 4 is the first one after the four faces, which is where decorations begin.
    EXPECT_FLOAT_EQ(-1.0f - 0.5f, all_quads[4 * QUAD].m_Position[1] - layout->m_Lines[0].m_Baseline); // band under the baseline
}

TEST(FontLayoutVertices, RefusedGlyphsAndAlignment)
{
    FixedBank bank;
    Laid layout;
    Legacy(bank, "abc", Settings(), &layout);
    Resolver resolver;
    resolver.m_Refuse = 'b';
    FontLayoutVertexConfig config = Config(layout.m_Layout, &resolver, FONT_LAYER_FACE);
    FontLayoutVertexMetrics m;
    std::vector<FontGlyphVertex> v = Generate(config, &m);
    ASSERT_EQ(3u, m.m_TotalQuads);  // counted without asking
    // The refused glyph leaves no hole in the buffer, so c moves up to slot 1. Its position stays
    // at 4, with the gap for b still in the line.
    EXPECT_FLOAT_EQ(4.0f, v[QUAD].m_Position[0]); // "c" follows "a"
    EXPECT_EQ(0.0f, v[2 * QUAD].m_LayerMask[0]);  // the unwritten quad is zero
    // Asking while counting brings the number down to the two quads that will be written, at the
    // price of resolver calls in both steps.
    config.m_AskResolverWhenCounting = 1;
    ASSERT_TRUE(FontGetLayoutVertexMetrics(config, &m));
    EXPECT_EQ(2u, m.m_TotalQuads);

    // Centre alignment with padding 4: the line of 6 in 100 starts at 47 - 2.
    resolver.m_Refuse = 0;
    // Building the config again also switches off the resolver calls while counting.
    config = Config(layout.m_Layout, &resolver, FONT_LAYER_FACE);
    config.m_HorizontalAlign = TEXT_ALIGN_CENTER;
    config.m_Padding = 4.0f;
    v = Generate(config, &m);
    EXPECT_FLOAT_EQ(45.0f, v[0].m_Position[0]);

    // The face bit is gone and the outline width is still 0 from Config, so the metrics call
    // reports failure.
    config.m_LayerMask = FONT_LAYER_OUTLINE;
    EXPECT_FALSE(FontGetLayoutVertexMetrics(config, &m));
}

TEST(FontLayoutVertices, StyledOutlines)
{
    FixedBank bank;
    TextRenderStyle style;
    memset(&style, 0, sizeof(style));
    // Sets an outline colour and no other field. The layout therefore has outlines but no shadows,
    // even though the mask below asks for both.
    style.m_Flags = TEXT_STYLE_OUTLINE_COLOR;
    style.m_OutlineColor[0] = 1.0f;
    style.m_OutlineColor[3] = 1.0f;
    FontCollectionSetNamedStyle(bank.m_Collection, 77, style, 0, 0);
    TextLayoutSettings settings = Settings(100, TEXT_LAYOUT_BASE_STYLE);
    settings.m_Style = 77;
    Laid layout;
    Legacy(bank, "ab cd", settings, &layout);
    // "cd" falls back to a style without the outline.
    TextRenderStyle bare = layout->m_Styles[0];
    // The space has a glyph of its own, so a and b are 0 and 1, the space is 2, and c and d are 3
    // and 4.
    layout->m_Glyphs[3].m_Style = layout->m_Glyphs[4].m_Style = AddLayoutStyle(layout.m_Layout, bare, 0);
    Resolver resolver;
    FontLayoutVertexMetrics m;
    const uint8_t all = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
    std::vector<FontGlyphVertex> v = Generate(Config(layout.m_Layout, &resolver, all), &m);
    EXPECT_EQ(4u, m.m_GlyphFaceQuads);
    EXPECT_EQ(2u, m.m_OutlineQuads);  // only the outlined word
    EXPECT_EQ(0u, m.m_ShadowQuads);
    // The shadow layer has no quads and is not counted, although it was in the mask.
    EXPECT_EQ(2u, m.m_LayerCount);
    // With no shadows in front, the first slot is an outline quad. Red sits in the low byte and
    // alpha in the high one, so the colour (1, 0, 0, 1) packs to 0xFF0000FF.
    EXPECT_EQ(0xFF0000FFu, v[0].m_OutlineColor);  // the style's red outline
}

TEST(FontLayoutVertices, GlyphOriginsSnapToWholePixels)
{
    FixedBank bank;
    TextLayoutSettings settings = Settings();
    settings.m_Tracking = 0.017f; // advances of a fraction of a unit
    Laid layout;
    Legacy(bank, "abcdefg", settings, &layout);
    Resolver resolver;
    FontLayoutVertexConfig config = Config(layout.m_Layout, &resolver, FONT_LAYER_FACE);
    // A fractional height with top alignment also puts the vertical positions between pixels,
    // where the tracking affects only the horizontal ones.
    config.m_BoxHeight = 10.3f;
    config.m_VerticalAlign = TEXT_VALIGN_TOP;
    FontLayoutVertexMetrics m;
    // Made while m_PixelsPerUnit is still 0, so these are the unsnapped positions that the later
    // runs are compared with.
    const std::vector<FontGlyphVertex> laid = Generate(config, &m);
    ASSERT_EQ(7u, m.m_GlyphFaceQuads);
    auto on_grid = [](float v, float pixels_per_unit) { return fabsf(v * pixels_per_unit - roundf(v * pixels_per_unit)) < 1e-3f; };
    uint32_t off_grid = 0;
    // Tested against quarter units, the finest grid used below. Whole and half units are also
    // quarter units, so a position that misses this grid misses the coarser two as well.
    for (uint32_t q = 0; q < m.m_GlyphFaceQuads; ++q)
        off_grid += !on_grid(laid[q * QUAD].m_Position[0], 4.0f) + !on_grid(laid[q * QUAD].m_Position[1], 4.0f);
    ASSERT_GT(off_grid, 4u) << "the fixture's glyphs must lie between pixels";

    // Pixels per text unit: 1:1, a text shown at 2x and at 4x.
    for (float pixels_per_unit : {1.0f, 2.0f, 4.0f})
    {
        config.m_PixelsPerUnit = pixels_per_unit;
        const std::vector<FontGlyphVertex> v = Generate(config, &m);
        for (uint32_t q = 0; q < m.m_GlyphFaceQuads; ++q)
            for (int axis = 0; axis < 2; ++axis)
            {
                const float at = v[q * QUAD].m_Position[axis], was = laid[q * QUAD].m_Position[axis];
                EXPECT_TRUE(on_grid(at, pixels_per_unit)) << "glyph " << q << " axis " << axis << " at " << at << ", " << pixels_per_unit;
                // Rounding to the nearest pixel moves a glyph by at most half of one: 0.5 units at
                // 1x, 0.25 at 2x and 0.125 at 4x. The small extra term allows for float error.
                EXPECT_LE(fabsf(at - was), 0.5f / pixels_per_unit + 1e-4f) << "glyph " << q << " axis " << axis;
                // The quad keeps its size.
                EXPECT_FLOAT_EQ(laid[q * QUAD + 3].m_Position[axis] - was, v[q * QUAD + 3].m_Position[axis] - at);
            }
    }
}
