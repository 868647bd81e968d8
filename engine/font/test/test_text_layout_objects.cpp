/*
 * Tests the objects that markup attaches to a text layout, links over ranges of text and inline
 * sprites, by laying out short strings and comparing hits, colours, underlines and positions with
 * hand-worked numbers. The first four tests push objects straight into a finished legacy layout
 * and then run the two initialise calls that derive styles and decorations from them. The sprite
 * tests pass the objects to TextLayoutCreateWithObjects instead, since a sprite takes up room on
 * the line, and run one shared check over both the legacy and the paragraph engine. The arithmetic
 * rests on a font size of 10 and, in the legacy tests, on glyphs 2 wide, so the glyph at index i
 * starts at 2 × i.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "data_file.h"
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
        // Declared after the bank, so it is destroyed before it: the layout goes while its
        // collection still exists.
        Laid      m_Layout;

        LinkedText()
        {
            std::vector<uint32_t> cps = Codepoints("ab cd ef");
            const TextNamedStyleDecoration none = {0, 0, 0};
            // The undecorated base style gives the glyphs a named style of their own before a link
            // restyles them.
            TextLayoutSettings settings = DecoratedStyle(m_Bank.m_Collection, "plain", none, Settings(100, TEXT_LAYOUT_LINEBREAK));
            TextLayoutLegacyCreate(m_Bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &m_Layout.m_Layout);
            TextLayout* layout = m_Layout.m_Layout;
            // The fifth and sixth values are the text start and length: the outer link covers
            // indices 0 to 7, the inner one 3 and 4. The outer is pushed first, so it has index 0
            // and the inner index 1, the numbers the hit tests expect.
            TextLayoutObject outer = {0, dmHashString64("outer"), 0, 0, 0, 8, 0, 0, dmHashString64("link")};
            TextLayoutObject inner = {0, dmHashString64("inner"), 0, 0, 3, 2, 0, 0, dmHashString64("link")};
            layout->m_Objects.SetCapacity(2);
            layout->m_Objects.Push(outer);
            layout->m_Objects.Push(inner);
            // TextLayoutLegacyCreate takes no objects, so what depends on them is set up here,
            // after the pushes. Styles come before decoration geometry, because an object's style
            // can change which glyphs are underlined.
            TextLayoutInitializeObjectStyles(layout);
            TextLayoutInitializeDecorationGeometry(layout);
        }
    };

    // Builds a hit test whose box is as high as the one line and aligned left and bottom, so x
    // counts from the line's start and y from its bottom. The zeroed m_Type sets no filter, so
    // links of the fixture are found.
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
    // "c" is at index 3 and covers x from 6 to 8. Both links contain it, and the inner one wins.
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
    // The parent is an index into the same object list; 0xFFFF marks an object with no parent.
    EXPECT_EQ(0, layout->m_ObjectBounds[1].m_Parent);
    EXPECT_EQ(0xFFFF, outer.m_Parent);

    // A type filter skips other types.
    TextLayoutHitTestParams sprites = Hit(7.0f, 5.0f);
    sprites.m_Type = dmHashString64("sprite");
    EXPECT_EQ(-1, TextLayoutHitTestObject(layout, sprites));

    // Only geometry parameters rebuild the cache.
    layout->m_ObjectBounds[1].m_MaxX = -1.0f;  // poisoned: a reuse shows
    // The point has moved but the box and alignment have not, so the poisoned bounds stay in use:
    // the inner link can't be hit and the outer one answers.
    EXPECT_EQ(0, TextLayoutHitTestObject(layout, Hit(7.5f, 5.0f)));
    // 53 is 11 from the centred line's start at 42. The inner link reaches from 6 to 8 + 3.5 =
    // 11.5 there, so it is hit only if the changed alignment rebuilt the poisoned bounds.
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
    // Green and blue stay 0. The checks below read green, which is 0 in this red and 1 in white;
    // the red channel is 1 in both and would tell nothing.
    red.m_FaceColor[0] = red.m_FaceColor[3] = 1.0f;
    const uint64_t name = dmHashString64("red");
    FontCollectionSetNamedStyle(text.m_Bank.m_Collection, name, red, 0, 0);
    TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    FontCollectionSetNamedStyleDecoration(text.m_Bank.m_Collection, name, underline);

    // The result is the number of objects changed: none has the first identifier, one has the
    // second, and setting the same style again changes nothing.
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
    // An empty sprite, 4 wide and 5 high, at index 8, just past the eight characters. It is never
    // added to the layout: the position comes from the object passed in.
    TextLayoutObject at_end = {0, 1, 4, 5, 8, 0, 0, 0, dmHashString64("sprite")};
    float x = 0, y = 0;
    ASSERT_EQ(1u, TextLayoutGetObjectPositionLocal(layout, &at_end, 100.0f, 0.0f, 0.0f, &x, &y));
    EXPECT_FLOAT_EQ(16.0f, x);  // after the last glyph of the paragraph
    // The baseline is 2 above the line's bottom and the sprite hangs 0.2 × 5 = 1 below it, which
    // leaves 1.
    EXPECT_FLOAT_EQ(2.0f - 0.2f * 5.0f, y);
    TextLayoutObject inside = at_end;
    inside.m_TextStart = 3;
    ASSERT_EQ(1u, TextLayoutGetObjectPositionLocal(layout, &inside, 100.0f, 0.5f, 0.5f, &x, &y));
    // The centred line starts at 42, half the box width of 100 takes off 50, and three glyphs add
    // 6: x is -2, left of the box's centre.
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
    // Covers "cd". Its type hash is also the name of the style registered further down, which is
    // what ties the two together; the identifier "middle" plays no part.
    TextLayoutObject link = {0, dmHashString64("middle"), 0, 0, 2, 2, 0, 0, dmHashString64("link")};
    layout->m_Objects.SetCapacity(1);
    layout->m_Objects.Push(link);
    TextLayoutInitializeObjectStyles(layout);
    TextLayoutInitializeDecorationGeometry(layout);
    // No style named "link" exists yet, so the base underline runs unbroken under all six glyphs.
    ASSERT_EQ(1u, TextLayoutGetDecorationCount(layout));

    // The links' named style appears and takes the underline off its glyphs.
    TextRenderStyle plain;
    memset(&plain, 0, sizeof(plain));
    FontCollectionSetNamedStyle(bank.m_Collection, dmHashString64("link"), plain, 0, 0);
    const TextNamedStyleDecoration off = {TEXT_DECORATION_UNDERLINE, 0xFF, 0};
    FontCollectionSetNamedStyleDecoration(bank.m_Collection, dmHashString64("link"), off);
    // No time passes, yet the update must notice that the collection's styles changed and rebuild
    // the decorations.
    TextLayoutUpdate(layout, 0.0f);
    ASSERT_EQ(2u, TextLayoutGetDecorationCount(layout));
    const TextDecoration* d = TextLayoutGetDecorations(layout);
    EXPECT_FLOAT_EQ(0.0f, d[0].m_X);
    // The glyphs of "cd" cover 4 to 8, so the pieces are "ab" from 0 to 4 and "ef" from 8 to 12.
    // The second piece starts its pattern at its own left edge, not at that of the former whole.
    EXPECT_FLOAT_EQ(4.0f, d[0].m_Width);
    EXPECT_FLOAT_EQ(8.0f, d[1].m_X);
    EXPECT_FLOAT_EQ(8.0f, d[1].m_PatternOrigin);
    EXPECT_FLOAT_EQ(4.0f, d[1].m_Width);
}

namespace
{
    // Counts the release callbacks per object identifier.
    struct Released
    {
        std::vector<uint64_t> m_Ids;
        // Static, so it fits a plain function pointer; the context must therefore be the Released
        // that collects the identifiers, in the order of the calls.
        static void Release(void* context, const TextLayoutObject* object) { ((Released*)context)->m_Ids.push_back(object->m_Id); }
    };

    // "#ab#cd#" with "#" U+FFFC: sprites at the start, the middle and the end
    // of one line, and a link that is no sprite.
    struct Sprites
    {
        // The literals are split because a hex escape takes in every hex digit after it: joined
        // up, the "ab" would become part of "\xBC".
        std::vector<uint32_t> m_Text = Codepoints("\xEF\xBF\xBC"
                                                  "ab"
                                                  "\xEF\xBF\xBC"
                                                  "cd"
                                                  "\xEF\xBF\xBC");
        std::vector<TextLayoutObject> m_Objects = {
            {0, 10, 12.0f, 20.0f, 0, 1, 0, 0, dmHashString64("sprite")},
            {0, 11, 6.0f, 10.0f, 3, 1, 0, 0, dmHashString64("sprite")},
            {0, 12, 8.0f, 5.0f, 6, 1, 0, 0, dmHashString64("sprite")},
            {0, 13, 0.0f, 0.0f, 1, 2, 0, 0, dmHashString64("link")},
        };
        // Layouts keep this address as their callback context and use it when they are destroyed,
        // so a Sprites must outlive each layout it makes.
        Released m_Released;

        // Returns void because ASSERT_EQ needs that to leave the function on failure; the layout
        // is handed back through out.
        void LayOut(FontCollection* collection, Laid* out)
        {
            TextLayoutSettings settings = Settings(100.0f, TEXT_LAYOUT_LINEBREAK);
            settings.m_ObjectRelease = Released::Release;
            settings.m_CallbackContext = &m_Released;
            ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutCreateWithObjects(collection, m_Text.data(), (uint32_t)m_Text.size(), &settings,
                                                                         m_Objects.data(), (uint32_t)m_Objects.size(), &out->m_Layout));
        }

        // Each sprite is one glyph of its size at its text index, an object
        // glyph on the line's baseline, with 0.8 of its height above the
        // baseline: the tallest (20) sets the line's ascent to 16 and its
        // descent to 4. Its sprite is placed 0.2 of its height below the
        // baseline, at its glyph.
        void Check(Laid& layout, const float* expected_x)
        {
            ASSERT_EQ(1u, TextLayoutGetLineCount(layout.m_Layout));
            ASSERT_EQ(7u, layout->m_Glyphs.Size());
            // Only "abcd" counts here: object glyphs are in m_Glyphs but are not rendered as text.
            EXPECT_EQ(4u, layout->m_RenderGlyphCount);
            const uint32_t sprite_glyphs[] = {0, 3, 6};
            // An object glyph has no font of its own and carries the collection's first.
            Font* font0 = FontCollectionGetFont(layout->m_FontCollection, 0);
            for (uint32_t s = 0; s < 3; ++s)
            {
                SCOPED_TRACE(s);
                const TextGlyph& g = layout->m_Glyphs[sprite_glyphs[s]];
                const TextLayoutObject& o = m_Objects[s];
                EXPECT_EQ(TEXT_GLYPH_OBJECT, g.m_Flags);
                EXPECT_EQ(o.m_TextStart, g.m_TextIndex);
                EXPECT_EQ(0xFFFCu, g.m_Codepoint);
                EXPECT_EQ(font0, g.m_Font);
                EXPECT_FLOAT_EQ(o.m_Width, g.m_Width);
                EXPECT_FLOAT_EQ(o.m_Height, g.m_Height);
                EXPECT_FLOAT_EQ(o.m_Width, g.m_Advance);
                EXPECT_FLOAT_EQ(1.0f, g.m_Scale);
                // Glyph 1 is the letter "a", so this puts the sprite on the same baseline as the
                // text.
                EXPECT_FLOAT_EQ(layout->m_Glyphs[1].m_Y, g.m_Y);
                EXPECT_NEAR(expected_x[s], g.m_X - TextLayoutGetLineOriginX(layout.m_Layout, 0), 0.01f);
                float x = 0, y = 0;
                ASSERT_EQ(1u, TextLayoutGetObjectPositionLocal(layout.m_Layout, &o, 100.0f, 0.0f, 0.0f, &x, &y));
                EXPECT_NEAR(expected_x[s], x, 0.01f);
                // For heights of 20, 10 and 5 this gives 0, 2 and 3 above the line's bottom.
                EXPECT_FLOAT_EQ(4.0f - 0.2f * o.m_Height, y);
            }
            for (uint32_t i : {1u, 2u, 4u, 5u})
                EXPECT_EQ(0, layout->m_Glyphs[i].m_Flags) << i;
            EXPECT_FLOAT_EQ(20.0f, layout->m_Height);
            EXPECT_FLOAT_EQ(4.0f, layout.Line(0).m_Baseline);
            EXPECT_EQ(4u, TextLayoutGetObjectCount(layout.m_Layout));
        }
    };
}

TEST(TextLayoutObjects, SpritesInTheLegacyEngine)
{
    FixedBank bank; // every glyph 2 wide
    Sprites sprites;
    {
        // The inner scope destroys the layout while sprites is still alive, so the identifiers can
        // be compared before and after.
        Laid layout;
        sprites.LayOut(bank.m_Collection, &layout);
        // The second sprite follows 12 + 2 × 2 = 16, the third 16 + 6 + 2 × 2 = 26, and its width
        // of 8 ends the line at 34.
        const float x[] = {0.0f, 16.0f, 26.0f};
        sprites.Check(layout, x);
        EXPECT_FLOAT_EQ(34.0f, layout.Line(0).m_Width);
        EXPECT_TRUE(sprites.m_Released.m_Ids.empty());
    }
    // The sprites, not the link, are released with the layout.
    EXPECT_EQ((std::vector<uint64_t>{10, 11, 12}), sprites.m_Released.m_Ids);
}

TEST(TextLayoutObjects, SpritesInTheParagraphEngine)
{
    std::vector<uint8_t> bytes = ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    Font* font = FontLoadFromMemory("DejaVuSans.ttf", bytes.data(), (uint32_t)bytes.size(), false);
    FontCollection* collection = FontCollectionCreate();
    FontCollectionAddFont(collection, font);
    // Makes sure that this font really selects the paragraph engine, or the test would repeat the
    // legacy one.
    ASSERT_EQ(FONT_LAYOUT_PARAGRAPH, FontCollectionGetLayoutType(collection));
    Sprites sprites;
    {
        Laid layout;
        sprites.LayOut(collection, &layout);
        const TextGlyph* g = layout->m_Glyphs.Begin();
        // The letters' widths depend on the font, so their advances are read from the layout; only
        // the sprite widths, 12 and then 12 + 6 = 18, are fixed.
        const float x[] = {0.0f, 12.0f + g[1].m_Advance + g[2].m_Advance,
                           18.0f + g[1].m_Advance + g[2].m_Advance + g[4].m_Advance + g[5].m_Advance};
        sprites.Check(layout, x);
        EXPECT_NEAR(x[2] + 8.0f, layout.Line(0).m_Width, 0.01f);
    }
    EXPECT_EQ((std::vector<uint64_t>{10, 11, 12}), sprites.m_Released.m_Ids);

    // A sprite over two code points is one glyph; the text after it keeps
    // its indices; an empty sprite and one inside another place nothing.
    std::vector<uint32_t> text = Codepoints("a"
                                            "\xEF\xBF\xBC\xEF\xBF\xBC"
                                            "b");
    // The text has four code points. The first sprite covers indices 1 and 2, the second lies
    // inside it at 2, and the third is empty at 3, which leaves three glyphs at text indices 0, 1
    // and 3.
    const TextLayoutObject objects[] = {
        {0, 1, 7.0f, 9.0f, 1, 2, 0, 0, dmHashString64("sprite")},
        {0, 2, 5.0f, 5.0f, 2, 1, 0, 0, dmHashString64("sprite")},
        {0, 3, 5.0f, 5.0f, 3, 0, 0, 0, dmHashString64("sprite")},
    };
    TextLayoutSettings settings = Settings();
    Laid wide;
    ASSERT_EQ(TEXT_LAYOUT_RESULT_OK,
              TextLayoutCreateWithObjects(collection, text.data(), (uint32_t)text.size(), &settings, objects, 3, &wide.m_Layout));
    ASSERT_EQ(3u, wide->m_Glyphs.Size());
    EXPECT_EQ(0u, wide->m_Glyphs[0].m_TextIndex);
    EXPECT_EQ(1u, wide->m_Glyphs[1].m_TextIndex);
    EXPECT_EQ(TEXT_GLYPH_OBJECT, wide->m_Glyphs[1].m_Flags);
    EXPECT_FLOAT_EQ(7.0f, wide->m_Glyphs[1].m_Advance);
    EXPECT_EQ(3u, wide->m_Glyphs[2].m_TextIndex);
    EXPECT_EQ((uint32_t)'b', wide->m_Glyphs[2].m_Codepoint);
    // "b" follows the sprite's width of 7 directly, so the two sprites that were not placed add no
    // width either.
    EXPECT_NEAR(wide->m_Glyphs[1].m_X + 7.0f, wide->m_Glyphs[2].m_X, 0.01f);

    FontCollectionDestroy(collection);
    FontDestroy(font);
}
