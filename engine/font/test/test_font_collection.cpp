/*
 * Exercises a font collection from two sides: which layout engine it reports and which members
 * reach its paragraph kit as fonts come and go, and how named styles are stored, replaced and
 * looked up. A TrueType font goes in first, then a glyph bank, so the switch of engine can be seen
 * from both sides. The fixtures own the fonts, and the collection is destroyed at the end of the
 * test body, before their destructors run.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "font/font_collection.h"
#include "font/text_kit.h"
#include "font_golden.h"
#include "text_test_util.h"

namespace
{
    // The constructor loads the font from m_Bytes, so m_Bytes has to be declared first. The
    // destructor body runs before the vector is released, so the bytes outlive the font.
    struct TTF
    {
        std::vector<uint8_t> m_Bytes;
        Font*                m_Font;
        TTF(const char* file, const char* path)
        : m_Bytes(ReadBytes(file))
        , m_Font(FontLoadFromMemory(path, m_Bytes.data(), (uint32_t)m_Bytes.size(), false))
        {
        }
        ~TTF() { FontDestroy(m_Font); }
    };
}

TEST(FontCollection, LayoutTypeAndKitFonts)
{
    TTF dejavu("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans.ttf");
    TTF freesans("/usr/share/fonts/opentype/freefont/FreeSans.otf", "FreeSans.otf");
    FixedBank bank;
    FontCollection* c = FontCollectionCreate();
    EXPECT_EQ(FONT_LAYOUT_PARAGRAPH, FontCollectionGetLayoutType(c));
    ASSERT_EQ(FONT_RESULT_OK, FontCollectionAddFont(c, dejavu.m_Font));
    EXPECT_EQ(FONT_LAYOUT_PARAGRAPH, FontCollectionGetLayoutType(c));
    skb_font_collection_t* kit = FontCollectionGetSkribidiPtr(c);
    ASSERT_EQ(1u, skb_font_collection_get_font_count(kit));
    // Kept beyond the removal below, where the same handle must resolve to null.
    uint32_t handle = skb_font_collection_get_handle(kit, 0);
    EXPECT_EQ(dejavu.m_Font, FontCollectionGetFontFromHandle(c, handle));
    EXPECT_EQ(FontGetHarfbuzzFontFromTTF(dejavu.m_Font), skb_font_collection_get_hb_font(kit, handle));

    // A glyph bank switches the collection to the legacy engine for good.
    ASSERT_EQ(FONT_RESULT_OK, FontCollectionAddFont(c, bank.m_Font));
    EXPECT_EQ(FONT_LAYOUT_LEGACY, FontCollectionGetLayoutType(c));
    ASSERT_EQ(FONT_RESULT_OK, FontCollectionAddFont(c, freesans.m_Font));
    EXPECT_EQ(FONT_LAYOUT_LEGACY, FontCollectionGetLayoutType(c));
    // The kit still holds DejaVu alone. Neither the bank nor FreeSans, added after the switch,
    // entered it, although the collection counts three.
    EXPECT_EQ(1u, skb_font_collection_get_font_count(kit));
    EXPECT_EQ(3u, FontCollectionGetFontCount(c));
    EXPECT_EQ(nullptr, FontCollectionGetFontFromHandle(c, 12345));

    // Removing the first of three moves the last into its place.
    ASSERT_EQ(FONT_RESULT_OK, FontCollectionRemoveFont(c, dejavu.m_Font));
    ASSERT_EQ(2u, FontCollectionGetFontCount(c));
    EXPECT_EQ(freesans.m_Font, FontCollectionGetFont(c, 0));
    EXPECT_EQ(bank.m_Font, FontCollectionGetFont(c, 1));
    EXPECT_EQ(0u, skb_font_collection_get_font_count(kit));
    EXPECT_EQ(nullptr, FontCollectionGetFontFromHandle(c, handle));
    EXPECT_EQ(FONT_LAYOUT_LEGACY, FontCollectionGetLayoutType(c));
    FontCollectionDestroy(c);
}

TEST(FontCollection, NamedStyles)
{
    FontCollection* c = FontCollectionCreate();
    const uint64_t name = 0x1234;
    EXPECT_EQ(nullptr, FontCollectionGetNamedStyle(c, name));
    // Starts at 7 so that the 0 below shows the call wrote it for an unknown name.
    uint32_t count = 7;
    EXPECT_EQ(nullptr, FontCollectionGetNamedStyleEffects(c, name, &count));
    EXPECT_EQ(0u, count);

    TextRenderStyle style;
    memset(&style, 0, sizeof(style));
    style.m_FontSize = 12.0f;
    style.m_Flags = TEXT_STYLE_FONT_SIZE;
    TextEffect effects[2];
    memset(effects, 0, sizeof(effects));
    effects[1].m_Type = TEXT_EFFECT_WAVE;
    FontCollectionSetNamedStyle(c, name, style, effects, 2);
    // Setting the same name again replaces the entry: the size goes from 12 to 14 and the effects
    // from two to one.
    style.m_FontSize = 14.0f;
    FontCollectionSetNamedStyle(c, name, style, effects, 1);
    EXPECT_EQ(2u, FontCollectionGetNamedStyleRevision(c));
    ASSERT_NE(nullptr, FontCollectionGetNamedStyle(c, name));
    EXPECT_EQ(14.0f, FontCollectionGetNamedStyle(c, name)->m_FontSize);
    EXPECT_NE(nullptr, FontCollectionGetNamedStyleEffects(c, name, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(nullptr, FontCollectionGetNamedStyleDecoration(c, name));

    // With no decoration bit in the first field the style reads back as undecorated, whatever the
    // other fields hold. The two decoration calls still take the revision from 2 to 4.
    TextNamedStyleDecoration none = {0, 1, 1};
    FontCollectionSetNamedStyleDecoration(c, name, none);
    EXPECT_EQ(nullptr, FontCollectionGetNamedStyleDecoration(c, name));
    TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 1, 0};
    FontCollectionSetNamedStyleDecoration(c, name, underline);
    ASSERT_NE(nullptr, FontCollectionGetNamedStyleDecoration(c, name));
    EXPECT_EQ(1, FontCollectionGetNamedStyleDecoration(c, name)->m_UnderlinePattern);
    EXPECT_EQ(4u, FontCollectionGetNamedStyleRevision(c));

    // The markup back-end of this build compiles nothing.
    MarkupError error = {5, 5};
    EXPECT_FALSE(FontCollectionSetNamedStyleMarkup(c, name, "<b>", 3, &error));
    EXPECT_EQ(0u, error.m_Position);
    EXPECT_EQ(11u, error.m_Code);
    EXPECT_EQ(4u, FontCollectionGetNamedStyleRevision(c));
    // A pointer that is not null and is never followed, so the null below proves the failed call
    // cleared it.
    Markup* markup = (Markup*)&error;
    EXPECT_EQ(MARKUP_RESULT_UNSUPPORTED, MarkupCreate("<b>x</b>", 8, &markup, 0));
    EXPECT_EQ(nullptr, markup);
    FontCollectionDestroy(c);
}
