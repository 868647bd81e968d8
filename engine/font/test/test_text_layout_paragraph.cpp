#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "dlib/hash.h"
#include "font/text_bidi.h"
#include "font/text_kit.h"
#include "font/text_layout_skribidi.h"
#include "font/text_phrase.h"
#include "font_golden.h"
#include "text_test_util.h"

namespace
{
    // DejaVuSans (Latin, Arabic, Hebrew) in a paragraph-engine collection.
    struct Paragraph
    {
        std::vector<uint8_t> m_Bytes = ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        Font*                m_Font = FontLoadFromMemory("DejaVuSans.ttf", m_Bytes.data(), (uint32_t)m_Bytes.size(), false);
        FontCollection*      m_Collection = FontCollectionCreate();

        Paragraph() { FontCollectionAddFont(m_Collection, m_Font); }
        ~Paragraph()
        {
            FontCollectionDestroy(m_Collection);
            FontDestroy(m_Font);
        }

        void LayOut(const char* text, TextLayoutSettings settings, Laid* out)
        {
            std::vector<uint32_t> cps = Codepoints(text);
            ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutCreate(m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &out->m_Layout));
        }
    };

    const TextGlyph* GlyphOfText(const Laid& layout, uint32_t text_index)
    {
        for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
            if (layout->m_Glyphs[i].m_TextIndex == text_index)
                return &layout->m_Glyphs[i];
        return 0;
    }
}

TEST(TextLayoutParagraph, ArabicRunsRightToLeft)
{
    Paragraph p;
    ASSERT_EQ(FONT_LAYOUT_PARAGRAPH, FontCollectionGetLayoutType(p.m_Collection));
    Laid layout;
    // "salaam" in Arabic letters.
    p.LayOut("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", Settings(), &layout);
    ASSERT_EQ(1u, layout->m_Paragraphs.Size());
    EXPECT_EQ(TEXT_DIRECTION_RTL, layout->m_Paragraphs[0].m_Direction);
    ASSERT_EQ(1u, TextLayoutGetLineCount(layout.m_Layout));
    const TextGlyph* first = GlyphOfText(layout, 0);
    const TextGlyph* last = GlyphOfText(layout, 3);
    ASSERT_TRUE(first && last);
    EXPECT_GT(first->m_X, last->m_X);

    // With a newline each paragraph resolves its own direction.
    Laid mixed;
    p.LayOut("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\nabc", Settings(), &mixed);
    ASSERT_EQ(2u, mixed->m_Paragraphs.Size());
    EXPECT_EQ(TEXT_DIRECTION_RTL, mixed->m_Paragraphs[0].m_Direction);
    EXPECT_EQ(TEXT_DIRECTION_LTR, mixed->m_Paragraphs[1].m_Direction);
    EXPECT_EQ(2u, TextLayoutGetLineCount(mixed.m_Layout));
}

TEST(TextLayoutParagraph, LinesPastSixteenBits)
{
    Paragraph p;
    Laid layout;
    p.LayOut(LongParagraphs().c_str(), Settings(0.0f, TEXT_LAYOUT_LINEBREAK), &layout);
    ExpectLongParagraphs(layout);
}

TEST(TextLayoutParagraph, MixedLatinAndHebrewRunOrder)
{
    Paragraph p;
    Laid layout;
    // "ab " + alef bet gimel + " cd": indices 3..5 are Hebrew.
    p.LayOut("ab \xD7\x90\xD7\x91\xD7\x92 cd", Settings(), &layout);
    ASSERT_EQ(TEXT_DIRECTION_LTR, layout->m_Paragraphs[0].m_Direction);
    const TextGlyph* b = GlyphOfText(layout, 1);
    const TextGlyph* alef = GlyphOfText(layout, 3);
    const TextGlyph* gimel = GlyphOfText(layout, 5);
    const TextGlyph* c = GlyphOfText(layout, 7);
    ASSERT_TRUE(b && alef && gimel && c);
    EXPECT_LT(b->m_X, gimel->m_X);
    EXPECT_LT(gimel->m_X, alef->m_X);  // the Hebrew run is reversed
    EXPECT_LT(alef->m_X, c->m_X);
    EXPECT_EQ(9u, TextLayoutGetGlyphCount(layout.m_Layout));
    EXPECT_EQ(7, layout->m_RenderGlyphCount);
}

TEST(TextLayoutParagraph, LineWidthsAndSeparators)
{
    Paragraph p;
    Laid plain, trailing, kept;
    p.LayOut("abc", Settings(1000, TEXT_LAYOUT_LINEBREAK), &plain);
    p.LayOut("abc   ", Settings(1000, TEXT_LAYOUT_LINEBREAK), &trailing);
    p.LayOut("abc   ", Settings(1000, 0), &kept);
    EXPECT_GT(plain.Line(0).m_Width, 0.0f);
    EXPECT_FLOAT_EQ(plain.Line(0).m_Width, trailing.Line(0).m_Width);
    EXPECT_GT(kept.Line(0).m_Width, plain.Line(0).m_Width);

    // A final separator leaves no empty last line.
    Laid ended;
    p.LayOut("abc\n", Settings(1000, TEXT_LAYOUT_LINEBREAK), &ended);
    EXPECT_EQ(1u, TextLayoutGetLineCount(ended.m_Layout));
    EXPECT_EQ(3u, TextLayoutGetGlyphCount(ended.m_Layout));

    // Wrapping at a narrow width, each word on its own line.
    Laid wrapped;
    p.LayOut("one two three", Settings(1.0f, TEXT_LAYOUT_LINEBREAK), &wrapped);
    EXPECT_EQ(3u, TextLayoutGetLineCount(wrapped.m_Layout));

    // Letter spacing adds to every glyph and comes off the line once.
    TextLayoutSettings spaced = Settings(1000, TEXT_LAYOUT_LINEBREAK);
    spaced.m_Tracking = 0.2f;  // 2 px at size 10
    Laid tracked;
    p.LayOut("abc", spaced, &tracked);
    EXPECT_NEAR(plain.Line(0).m_Width + 2.0f * 2.0f, tracked.Line(0).m_Width, 1e-3);
}

// Unwrapped text ends lines exactly where the line breaker's must-breaks
// are: after every paragraph separator, but inside CR LF; form feed and
// vertical tab end none. The wrapping layout (the breaker's own breaks, at a
// width nothing exceeds) gives the same lines.
TEST(TextLayoutParagraph, SeparatorsEndUnwrappedLines)
{
    Paragraph p;
    const struct
    {
        const char* m_Name;
        const char* m_Text;
        uint32_t m_Lines;
    } cases[] = {
        {"LF", "ab\ncd", 2},         {"CR", "ab\rcd", 2},      {"CR LF", "ab\r\ncd", 2},
        {"LF CR", "ab\n\rcd", 3},    {"NEL", "ab\u0085cd", 2}, {"LS and PS", "a\u2028b\u2029c", 3},
        {"FF and VT", "a\fb\vc", 1}, {"none", "abc", 1},
    };
    for (const auto& c : cases)
    {
        Laid unwrapped, wrapped;
        p.LayOut(c.m_Text, Settings(1000, 0), &unwrapped);
        p.LayOut(c.m_Text, Settings(100000, TEXT_LAYOUT_LINEBREAK), &wrapped);
        ASSERT_EQ(c.m_Lines, TextLayoutGetLineCount(unwrapped.m_Layout)) << c.m_Name;
        ASSERT_EQ(c.m_Lines, TextLayoutGetLineCount(wrapped.m_Layout)) << c.m_Name;
        for (uint32_t i = 0; i < c.m_Lines; ++i)
            EXPECT_EQ(wrapped.Line(i).m_GlyphStart, unwrapped.Line(i).m_GlyphStart) << c.m_Name << " line " << i;
    }
}

// What layouts keep of a collection's fonts (fallback picks, extents,
// glyph bounds) follows the fonts: a font added or removed between two
// layouts, and another collection whose font has the same handle and glyph
// ids, are read afresh.
TEST(TextLayoutParagraph, FontCachesFollowTheCollection)
{
    Paragraph p;
    std::vector<uint8_t> free_bytes = ReadBytes("/usr/share/fonts/opentype/freefont/FreeSans.otf");
    Font* freesans = FontLoadFromMemory("FreeSans.otf", free_bytes.data(), (uint32_t)free_bytes.size(), false);
    // "a" and KA (U+0915), which DejaVu Sans lacks and FreeSans has.
    const char* text = "a\xE0\xA4\x95";
    const Font* picked[3];
    for (uint32_t step = 0; step < 3; ++step)
    {
        if (step == 1)
            ASSERT_EQ(FONT_RESULT_OK, FontCollectionAddFont(p.m_Collection, freesans));
        if (step == 2)
            ASSERT_EQ(FONT_RESULT_OK, FontCollectionRemoveFont(p.m_Collection, freesans));
        Laid layout;
        p.LayOut(text, Settings(), &layout);
        const TextGlyph* ka = GlyphOfText(layout, 1);
        ASSERT_TRUE(ka);
        picked[step] = ka->m_Font;
    }
    EXPECT_EQ(p.m_Font, picked[0]);
    EXPECT_EQ(freesans, picked[1]);
    EXPECT_EQ(p.m_Font, picked[2]);

    std::vector<uint8_t> mono_bytes = ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    Font* mono = FontLoadFromMemory("DejaVuSansMono.ttf", mono_bytes.data(), (uint32_t)mono_bytes.size(), false);
    FontCollection* monos = FontCollectionCreate();
    ASSERT_EQ(FONT_RESULT_OK, FontCollectionAddFont(monos, mono));
    {
        Laid sans_m, mono_m;
        p.LayOut("m", Settings(), &sans_m);
        std::vector<uint32_t> m = Codepoints("m");
        TextLayoutSettings settings = Settings();
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutCreate(monos, m.data(), 1, &settings, &mono_m.m_Layout));
        ASSERT_EQ(sans_m->m_Glyphs[0].m_GlyphIndex, mono_m->m_Glyphs[0].m_GlyphIndex) << "the fonts' glyph ids must meet";
        // The monospaced "m" is far narrower than the proportional one.
        EXPECT_LT(mono_m->m_Glyphs[0].m_Width, 0.8f * sans_m->m_Glyphs[0].m_Width);
    }
    FontCollectionDestroy(monos);
    FontDestroy(mono);
    FontDestroy(freesans);
}

TEST(TextLayoutParagraph, UnderlineFollowsTheNamedStyle)
{
    Paragraph p;
    const TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    TextLayoutSettings settings = DecoratedStyle(p.m_Collection, "link", underline, Settings(1000, TEXT_LAYOUT_LINEBREAK));
    const uint64_t name = settings.m_Style;
    Laid layout;
    p.LayOut("abc def", settings, &layout);
    ASSERT_EQ(1u, layout->m_DecorationRuns.Size());
    ASSERT_EQ(1u, TextLayoutGetDecorationCount(layout.m_Layout));
    const TextDecoration& d = TextLayoutGetDecorations(layout.m_Layout)[0];
    EXPECT_EQ(7, d.m_GlyphCount);
    EXPECT_FLOAT_EQ(-1.0f, d.m_Y);  // 0.1 × size below the baseline
    EXPECT_GT(d.m_Width, 0.0f);

    // A revision bump that drops the underline restyles the layout.
    TextNamedStyleDecoration none = {0, 0, 0};
    FontCollectionSetNamedStyleDecoration(p.m_Collection, name, none);
    TextLayoutUpdate(layout.m_Layout, 0.0f);
    EXPECT_EQ(0u, TextLayoutGetDecorationCount(layout.m_Layout));
    FontCollectionSetNamedStyleDecoration(p.m_Collection, name, underline);
    TextLayoutUpdate(layout.m_Layout, 0.0f);
    EXPECT_EQ(1u, TextLayoutGetDecorationCount(layout.m_Layout));
}

TEST(TextLayoutParagraph, SegmentationAndLanguages)
{
    dmArray<TextLayoutRun> runs;
    dmArray<TextParagraph> paragraphs;
    std::vector<uint32_t> ascii = Codepoints("ab\r\ncd");
    TextLayoutSegmentRuns(ascii.data(), (uint32_t)ascii.size(), "en", runs, paragraphs);
    ASSERT_EQ(3u, runs.Size());
    EXPECT_EQ(2u, runs[1].m_Length);  // CR LF is one separator
    EXPECT_EQ((uint32_t)SBScriptZYYY, runs[1].m_Script);
    EXPECT_EQ((uint32_t)SBScriptLATN, runs[0].m_Script);
    ASSERT_EQ(2u, paragraphs.Size());
    EXPECT_EQ(2u, paragraphs[0].m_TextLength);  // the separator is not part of it
    EXPECT_EQ(4u, paragraphs[1].m_TextStart);

    struct Case
    {
        const char* m_Text;
        const char* m_Default;
        const char* m_Language;
    } cases[] = {
        {"\xE6\xBC\xA2\xE5\xAD\x97", "ja-JP", "ja-JP"},              // Han only, Japanese default
        {"\xE6\xBC\xA2\xE5\xAD\x97", "en", "zh"},                    // Han only, English default
        {"\xE6\xBC\xA2\xE3\x81\x8B", "en", "ja"},                    // Han with kana
        {"\xD7\x90\xD7\x91", "en", "he"},                            // Hebrew
        {"123 \xD0\x96", "en", "ru"},                                // common then Cyrillic
    };
    SBScriptLocator* locator = SBScriptLocatorCreate();
    for (const Case& c : cases)
    {
        std::vector<uint32_t> cps = Codepoints(c.m_Text);
        dmArray<TextLayoutRun> out;
        const char* language = SegmentParagraph(cps.data(), 0, (uint32_t)cps.size(), c.m_Default, locator, out);
        EXPECT_STREQ(c.m_Language, language) << c.m_Text;
        ASSERT_GT(out.Size(), 0u);
        EXPECT_STREQ(c.m_Language, out[0].m_Language) << c.m_Text;
    }
    SBScriptLocatorRelease(locator);
}

// Flags (regional indicator pairs) and U+FFFF are laid out and broken like
// the text around them; the line-break library aborts on them given as they are.
TEST(TextLayoutParagraph, FlagsAndNoncharactersBreak)
{
    Paragraph p;
    const char* texts[] = {
        "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8",                  // a flag alone
        "a\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 b\xF0\x9F\x87\xAB", // after a letter, and half a flag
        " \xF0\x9F\x87\xAB\xEF\xBF\xBF",                      // after a space, then U+FFFF
    };
    for (const char* text : texts)
    {
        Laid layout;
        p.LayOut(text, Settings(), &layout);
        EXPECT_EQ(1u, TextLayoutGetLineCount(layout.m_Layout)) << text;
    }
    // A narrow box breaks at the space only: the flag stays with its word.
    Laid narrow;
    p.LayOut("a\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 b", Settings(1.0f, TEXT_LAYOUT_LINEBREAK), &narrow);
    EXPECT_EQ(2u, TextLayoutGetLineCount(narrow.m_Layout));
}

namespace
{
    // The text index each line starts at, and the text's end.
    std::vector<uint32_t> LineStarts(const Laid& layout, uint32_t count)
    {
        std::vector<uint32_t> starts;
        for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
        {
            const TextLine& line = layout.Line(li);
            uint32_t first = UINT32_MAX;
            for (uint32_t g = line.m_GlyphStart; g < line.m_GlyphStart + line.m_GlyphCount; ++g)
                first = layout->m_Glyphs[g].m_TextIndex < first ? layout->m_Glyphs[g].m_TextIndex : first;
            starts.push_back(first);
        }
        starts.push_back(count);
        return starts;
    }
}

// A Japanese sentence in a box six characters wide: every line ends where a
// phrase of the Japanese model ends, and is as full as whole phrases allow;
// at three characters wide, a phrase longer than the line breaks inside,
// where libunibreak allows.
TEST(TextLayoutParagraph, JapaneseWrapsAtPhrases)
{
    std::vector<uint8_t> bytes = ReadBytes("/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf");
    ASSERT_FALSE(bytes.empty()) << "the font of the package fonts-vlgothic is missing";
    Font* font = FontLoadFromMemory("VL-Gothic-Regular.ttf", bytes.data(), (uint32_t)bytes.size(), false);
    FontCollection* collection = FontCollectionCreate();
    FontCollectionAddFont(collection, font);
    // "I always called him Sensei. So here too I write only Sensei, and do
    // not reveal his real name."
    std::vector<uint32_t> text = Codepoints("私はその人を常に先生と呼んでいた。だからここでもただ先生と書くだけで本名は打ち明けない。");
    const uint32_t count = (uint32_t)text.size();
    std::vector<uint8_t> phrase(count);
    TextPhraseStarts(TextPhraseModelByName("ja"), text.data(), count, phrase.data());
    phrase[0] = 1;
    std::vector<uint32_t> phrase_start(count + 1, 0); // start of the phrase holding each index
    for (uint32_t i = 0; i < count; ++i)
        phrase_start[i] = phrase[i] ? i : phrase_start[i - 1];
    phrase_start[count] = count;

    for (float chars : {6.0f, 3.0f})
    {
        SCOPED_TRACE(chars);
        TextLayoutSettings settings = Settings(10.0f * chars, TEXT_LAYOUT_LINEBREAK); // full-width characters: 10 each
        Laid layout;
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutCreate(collection, text.data(), count, &settings, &layout.m_Layout));
        std::vector<uint32_t> starts = LineStarts(layout, count);
        ASSERT_GT(starts.size(), 3u);
        uint32_t short_lines = 0, inside = 0;
        for (size_t li = 0; li + 1 < starts.size(); ++li)
        {
            const uint32_t from = starts[li], to = starts[li + 1];
            EXPECT_LE(layout.Line((uint32_t)li).m_Width, 10.0f * chars + 0.01f) << "line " << li;
            if (to == count)
                continue;
            if (phrase[to])
            {
                // The next phrase did not fit.
                uint32_t next = to + 1;
                while (next < count && !phrase[next])
                    ++next;
                EXPECT_GT(next - from, (uint32_t)chars) << "line " << li << " could hold the next phrase";
                short_lines += to - from < (uint32_t)chars ? 1 : 0;
            }
            else
            {
                // Inside a phrase only when the phrase began before the line.
                EXPECT_LE(phrase_start[to], from) << "line " << li << " breaks inside a phrase that fits";
                ++inside;
            }
        }
        if (chars == 6.0f)
            EXPECT_GT(short_lines, 0u) << "whole phrases leave some lines short";
        else
            EXPECT_GT(inside, 0u) << "some phrase is longer than three characters";
    }
    FontCollectionDestroy(collection);
    FontDestroy(font);
}

// Each run's breaks follow its own language: German closes a quotation with
// U+2018, so "a‘bcdefgh" may break after the mark in a German run, not in an
// English one, whatever the language of the run before it.
TEST(TextLayoutParagraph, BreaksFollowEachRunsLanguage)
{
    Paragraph p;
    skb_font_collection_t* kit = skb_font_collection_create();
    skb_font_collection_add_hb_font(kit, "DejaVuSans.ttf", FontGetHarfbuzzFontFromTTF(p.m_Font), 0, 0);
    std::vector<uint32_t> english = Codepoints("xx "), quoted = Codepoints("a\xE2\x80\x98"
                                                                           "bcdefgh");
    skb_attribute_t base[2];
    memset(base, 0, sizeof(base));
    base[0].m_Kind = SKB_ATTRIBUTE_FONT_SIZE;
    base[0].m_Number = 10.0f;
    base[1].m_Kind = SKB_ATTRIBUTE_TEXT_WRAP;
    base[1].m_Value = 1;
    const skb_layout_params_t params = {kit, 50.0f, -1.0f, {base, 2}}; // "xx a‘" fits, the whole word does not
    struct Case
    {
        const char* m_First;
        const char* m_Second;
        uint32_t m_FirstLineEnd;
    };
    const Case cases[] = {{"en", "de", 5}, {"en", "en", 3}, {"de", "de", 5}, {"de", "en", 3}};
    for (const Case& c : cases)
    {
        skb_attribute_t langs[2];
        memset(langs, 0, sizeof(langs));
        langs[0].m_Kind = langs[1].m_Kind = SKB_ATTRIBUTE_LANG;
        langs[0].m_Lang = c.m_First;
        langs[1].m_Lang = c.m_Second;
        const skb_content_run_t runs[] = {
            skb_content_run_make_utf32(english.data(), (uint32_t)english.size(), {&langs[0], 1}, 1),
            skb_content_run_make_utf32(quoted.data(), (uint32_t)quoted.size(), {&langs[1], 1}, 2),
        };
        skb_layout_t* layout = skb_layout_create_from_runs(&params, runs, 2);
        ASSERT_GE(skb_layout_get_lines_count(layout), 2u);
        EXPECT_EQ(c.m_FirstLineEnd, skb_layout_get_lines(layout)[0].m_TextEnd) << c.m_First << " then " << c.m_Second;
        skb_layout_destroy(layout);
    }
    skb_font_collection_destroy(kit);
}

// Wrapped lines find their glyphs from their own range: filling the lines of
// 1 MB of words (and of right-to-left words, whose glyphs run backwards)
// looks at each shaped glyph once, however many lines the one run makes.
TEST(TextLayoutParagraph, WrappedLayoutVisitsEachGlyphOnce)
{
    Paragraph p;
    skb_font_collection_t* kit = skb_font_collection_create();
    skb_font_collection_add_hb_font(kit, "DejaVuSans.ttf", FontGetHarfbuzzFontFromTTF(p.m_Font), 0, 0);
    skb_attribute_t base[2];
    memset(base, 0, sizeof(base));
    base[0].m_Kind = SKB_ATTRIBUTE_FONT_SIZE;
    base[0].m_Number = 10.0f;
    base[1].m_Kind = SKB_ATTRIBUTE_TEXT_WRAP;
    base[1].m_Value = 1;
    const skb_layout_params_t params = {kit, 100.0f, -1.0f, {base, 2}};
    const struct
    {
        const char* m_Name;
        const char* m_Word;
        uint32_t m_Bytes;
    } cases[] = {
        {"hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ", 1 << 16},
        {"latin", "word ", 1 << 20},
    };
    for (const auto& c : cases)
    {
        std::string text;
        while (text.size() < c.m_Bytes)
            text += c.m_Word;
        const std::vector<uint32_t> cps = Codepoints(text.c_str());
        const skb_content_run_t run = skb_content_run_make_utf32(cps.data(), (uint32_t)cps.size(), {0, 0}, 1);
        skb_layout_t* layout = skb_layout_create_from_runs(&params, &run, 1);
        EXPECT_GT(skb_layout_get_lines_count(layout), 1000u) << c.m_Name;
        const uint64_t visits = skb_layout_get_glyph_visits(layout);
        const uint32_t glyphs = skb_layout_get_glyphs_count(layout);
        skb_layout_destroy(layout);
        // The smaller text first: scanning every glyph per line would take hours over the larger.
        ASSERT_EQ((uint64_t)glyphs, visits) << c.m_Name;
    }
    skb_font_collection_destroy(kit);
}
