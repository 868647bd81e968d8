#include <gtest/gtest.h>

#include <string.h>

#include "dlib/hash.h"
#include "text_test_util.h"

namespace
{
    // A legacy layout of "ab cd ef" with a base style, an outer link over
    // everything and an inner link over "cd", as resolved markup would hand
    // them over.
    struct LinkedText
    {
        FixedBank m_Bank;
        Laid      m_Layout;

        LinkedText()
        {
            std::vector<uint32_t> cps = Codepoints("ab cd ef");
            const TextNamedStyleDecoration none = {0, 0, 0};
            TextLayoutSettings settings = DecoratedStyle(m_Bank.m_Collection, "plain", none, Settings(100, TEXT_LAYOUT_LINEBREAK));
            TextLayoutLegacyCreate(m_Bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &m_Layout.m_Layout);
            TextLayout* layout = m_Layout.m_Layout;
            TextLayoutObject outer = {0, dmHashString64("outer"), 0, 0, 0, 8, 0, 0, dmHashString64("link")};
            TextLayoutObject inner = {0, dmHashString64("inner"), 0, 0, 3, 2, 0, 0, dmHashString64("link")};
            layout->m_Objects.SetCapacity(2);
            layout->m_Objects.Push(outer);
            layout->m_Objects.Push(inner);
            TextLayoutInitializeObjectStyles(layout);
            TextLayoutInitializeDecorationGeometry(layout);
        }
    };

    TextLayoutHitTestParams Hit(float x, float y)
    {
        TextLayoutHitTestParams p;
        memset(&p, 0, sizeof(p));
        p.m_X = x;
        p.m_Y = y;
        p.m_BoxWidth = 100.0f;
        p.m_BoxHeight = 10.0f;
        p.m_FontSize = 10.0f;
        p.m_HorizontalAlign = TEXT_ALIGN_LEFT;
        p.m_VerticalAlign = TEXT_VALIGN_BOTTOM;
        return p;
    }
}

TEST(TextLayoutObjects, HitTestNestedLinks)
{
    LinkedText text;
    TextLayout* layout = text.m_Layout.m_Layout;
    ASSERT_EQ(2u, TextLayoutGetObjectCount(layout));
    EXPECT_EQ(1, TextLayoutHitTestObject(layout, Hit(7.0f, 5.0f)));   // on "c"
    EXPECT_EQ(0, TextLayoutHitTestObject(layout, Hit(1.0f, 5.0f)));   // on "a"
    EXPECT_EQ(0, TextLayoutHitTestObject(layout, Hit(15.0f, 5.0f)));  // on "f"
    EXPECT_EQ(-1, TextLayoutHitTestObject(layout, Hit(40.0f, 5.0f)));
    EXPECT_EQ(-1, TextLayoutHitTestObject(layout, Hit(1.0f, 11.0f)));  // above the ascent

    // The outer bounds contain the inner; a narrow glyph is hit across
    // 0.35 × the font size.
    const TextLayoutObjectBounds& outer = layout->m_ObjectBounds[0];
    EXPECT_FLOAT_EQ(0.0f, outer.m_MinX);
    EXPECT_FLOAT_EQ(14.0f + 3.5f, outer.m_MaxX);
    EXPECT_FLOAT_EQ(0.0f, outer.m_MinY);
    EXPECT_FLOAT_EQ(10.0f, outer.m_MaxY);
    EXPECT_EQ(0, layout->m_ObjectBounds[1].m_Parent);
    EXPECT_EQ(0xFFFF, outer.m_Parent);

    // A type filter skips other types.
    TextLayoutHitTestParams sprites = Hit(7.0f, 5.0f);
    sprites.m_Type = dmHashString64("sprite");
    EXPECT_EQ(-1, TextLayoutHitTestObject(layout, sprites));

    // Only geometry parameters rebuild the cache.
    layout->m_ObjectBounds[1].m_MaxX = -1.0f;  // poisoned: a reuse shows
    EXPECT_EQ(0, TextLayoutHitTestObject(layout, Hit(7.5f, 5.0f)));
    TextLayoutHitTestParams centred = Hit(7.0f + 46.0f, 5.0f);
    centred.m_HorizontalAlign = TEXT_ALIGN_CENTER;  // line of 16 in 100: starts at 42
    EXPECT_EQ(1, TextLayoutHitTestObject(layout, centred));
}

TEST(TextLayoutObjects, StyleOverridesRestyleTheirGlyphs)
{
    LinkedText text;
    TextLayout* layout = text.m_Layout.m_Layout;
    TextRenderStyle red;
    memset(&red, 0, sizeof(red));
    red.m_Flags = TEXT_STYLE_FACE_COLOR;
    red.m_FaceColor[0] = red.m_FaceColor[3] = 1.0f;
    const uint64_t name = dmHashString64("red");
    FontCollectionSetNamedStyle(text.m_Bank.m_Collection, name, red, 0, 0);
    TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    FontCollectionSetNamedStyleDecoration(text.m_Bank.m_Collection, name, underline);

    EXPECT_EQ(0u, TextLayoutSetObjectStyle(layout, dmHashString64("nobody"), name));
    EXPECT_EQ(1u, TextLayoutSetObjectStyle(layout, dmHashString64("inner"), name));
    EXPECT_EQ(0u, TextLayoutSetObjectStyle(layout, dmHashString64("inner"), name));
    const float white[4] = {1, 1, 1, 1};
    TextGlyphRenderData c, a;
    TextLayoutGetGlyphRenderData(layout, layout->m_Glyphs[3], white, &c);
    TextLayoutGetGlyphRenderData(layout, layout->m_Glyphs[0], white, &a);
    EXPECT_FLOAT_EQ(0.0f, c.m_FaceColors[0][1]);
    EXPECT_FLOAT_EQ(1.0f, a.m_FaceColors[0][1]);
    EXPECT_NE(layout->m_Glyphs[3].m_StyleSpan, layout->m_Glyphs[0].m_StyleSpan);
    EXPECT_EQ(layout->m_Glyphs[3].m_StyleSpan, layout->m_Glyphs[4].m_StyleSpan);  // one span per object and source span
}

TEST(TextLayoutObjects, SpritePositions)
{
    LinkedText text;
    TextLayout* layout = text.m_Layout.m_Layout;
    TextLayoutObject at_end = {0, 1, 4, 5, 8, 0, 0, 0, dmHashString64("sprite")};
    float x = 0, y = 0;
    ASSERT_EQ(1u, TextLayoutGetObjectPositionLocal(layout, &at_end, 100.0f, 0.0f, 0.0f, &x, &y));
    EXPECT_FLOAT_EQ(16.0f, x);  // after the last glyph of the paragraph
    EXPECT_FLOAT_EQ(2.0f - 0.2f * 5.0f, y);
    TextLayoutObject inside = at_end;
    inside.m_TextStart = 3;
    ASSERT_EQ(1u, TextLayoutGetObjectPositionLocal(layout, &inside, 100.0f, 0.5f, 0.5f, &x, &y));
    EXPECT_FLOAT_EQ(0.5f * (100.0f - 16.0f) - 50.0f + 6.0f, x);
    EXPECT_EQ(0u, TextLayoutGetObjectPositionLocal(layout, 0, 100.0f, 0, 0, &x, &y));
    EXPECT_STREQ("", TextLayoutGetObjectSource(layout));
}

TEST(TextLayoutObjects, RevisionBumpSplitsAnUnderline)
{
    FixedBank bank;
    const TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    TextLayoutSettings settings = DecoratedStyle(bank.m_Collection, "base", underline, Settings(100, TEXT_LAYOUT_LINEBREAK));
    std::vector<uint32_t> cps = Codepoints("abcdef");
    Laid laid;
    TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &laid.m_Layout);
    TextLayout* layout = laid.m_Layout;
    TextLayoutObject link = {0, dmHashString64("middle"), 0, 0, 2, 2, 0, 0, dmHashString64("link")};
    layout->m_Objects.SetCapacity(1);
    layout->m_Objects.Push(link);
    TextLayoutInitializeObjectStyles(layout);
    TextLayoutInitializeDecorationGeometry(layout);
    ASSERT_EQ(1u, TextLayoutGetDecorationCount(layout));

    // The links' named style appears and takes the underline off its glyphs.
    TextRenderStyle plain;
    memset(&plain, 0, sizeof(plain));
    FontCollectionSetNamedStyle(bank.m_Collection, dmHashString64("link"), plain, 0, 0);
    const TextNamedStyleDecoration off = {TEXT_DECORATION_UNDERLINE, 0xFF, 0};
    FontCollectionSetNamedStyleDecoration(bank.m_Collection, dmHashString64("link"), off);
    TextLayoutUpdate(layout, 0.0f);
    ASSERT_EQ(2u, TextLayoutGetDecorationCount(layout));
    const TextDecoration* d = TextLayoutGetDecorations(layout);
    EXPECT_FLOAT_EQ(0.0f, d[0].m_X);
    EXPECT_FLOAT_EQ(4.0f, d[0].m_Width);
    EXPECT_FLOAT_EQ(8.0f, d[1].m_X);
    EXPECT_FLOAT_EQ(8.0f, d[1].m_PatternOrigin);
    EXPECT_FLOAT_EQ(4.0f, d[1].m_Width);
}
