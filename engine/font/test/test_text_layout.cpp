/*
 * Lays out short strings with a fixed-advance test font and compares the result with numbers
 * worked out by hand. Text goes through code points into TextLayoutLegacyCreate with a bank's font
 * collection and a settings struct, and the resulting layout is read through its getters or its
 * own fields. Glyphs here advance 2 units at font size 10, with ascent 8 and descent 2, so most
 * expected widths are a glyph count times 2. Later tests set named styles on the collection, move
 * effect time forward with TextLayoutUpdate, or edit spans and styles and then rebuild the
 * decorations. Each test declares its bank before its layouts, so the layouts are destroyed first.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <thread>

#include "allocation_count.h"
#include "captured_log.h"
#include "dlib/hash.h"
#include "text_test_util.h"

namespace
{
    // Returns void because ASSERT_EQ can only be used in such a function, hence the out parameter.
    // A failed assert leaves only this helper and the calling test runs on. Settings come by
    // value, so one struct can serve several calls.
    void LayOut(FixedBank& bank, const char* text, TextLayoutSettings settings, Laid* out)
    {
        std::vector<uint32_t> cps = Codepoints(text);
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings,
                                                                &out->m_Layout));
    }

    struct LineCase
    {
        // Index into the layout's glyphs, where a swallowed space or newline still takes a slot:
        // the second line of "abc def" starts at 4, not 3.
        uint32_t m_Start;
        uint32_t m_Count;
        // Measured width of the line, without the space or newline it was broken at.
        float    m_Width;
    };

    struct WrapCase
    {
        const char*           m_Name;
        const char*           m_Text;
        // Limit the line may fill, used only when m_Flags asks for line breaks; the cases with
        // flags 0 run past it.
        float                 m_Width;
        uint8_t               m_Flags;
        std::vector<LineCase> m_Lines;
        // Newlines separate paragraphs but a final one opens no new paragraph: "foo\n" has 1, and
        // "ab\ncd\n\nef" has 4, counting the empty one.
        uint32_t              m_Paragraphs;
    };
}

TEST(TextLayoutLegacy, WrapTable)
{
    const uint8_t wrap = TEXT_LAYOUT_LINEBREAK;
    // A break swallows exactly one space: "abc  def" at width 10 gives "abc" and then " def", 4
    // glyphs and 8 wide. A line that exactly fills the limit stays whole ("ab cd" is 10 wide), and
    // a word with no space in it overflows rather than splitting (8 glyphs, 16 wide). A carriage
    // return is dropped from the line only before a newline; alone it remains an ordinary glyph of
    // width 2.
    const WrapCase cases[] = {
        {"empty", "", 10, wrap, {}, 0},
        {"trailing newline", "foo\n", 100, wrap, {{0, 3, 6}}, 1},
        {"lone newline", "\n", 100, wrap, {{0, 0, 0}}, 1},
        {"greedy", "abc def", 10, wrap, {{0, 3, 6}, {4, 3, 6}}, 1},
        {"two spaces", "abc  def", 10, wrap, {{0, 3, 6}, {4, 4, 8}}, 1},
        {"long word", "abcdefgh ab", 10, wrap, {{0, 8, 16}, {9, 2, 4}}, 1},
        {"fits", "ab cd", 10, wrap, {{0, 5, 10}}, 1},
        {"cr lf", "a\r\nb", 100, wrap, {{0, 1, 2}, {3, 1, 2}}, 2},
        {"lone cr", "a\rb", 100, wrap, {{0, 3, 6}}, 1},
        {"no wrap keeps spaces", "ab  ", 4, 0, {{0, 4, 8}}, 1},
        {"no wrap newlines", "abc def\nxy", 4, 0, {{0, 7, 14}, {8, 2, 4}}, 2},
        {"paragraphs", "ab\ncd\n\nef", 100, wrap, {{0, 2, 4}, {3, 2, 4}, {6, 0, 0}, {7, 2, 4}}, 4},
    };
    for (const WrapCase& c : cases)
    {
        FixedBank bank;
        Laid layout;
        LayOut(bank, c.m_Text, Settings(c.m_Width, c.m_Flags), &layout);
        // Fatal, because the loop below indexes the layout's lines by the expected count and would
        // read past the end if there were fewer.
        ASSERT_EQ(c.m_Lines.size(), TextLayoutGetLineCount(layout.m_Layout)) << c.m_Name;
        float widest = 0.0f;
        for (uint32_t i = 0; i < c.m_Lines.size(); ++i)
        {
            EXPECT_EQ(c.m_Lines[i].m_Start, layout.Line(i).m_GlyphStart) << c.m_Name << " line " << i;
            EXPECT_EQ(c.m_Lines[i].m_Count, layout.Line(i).m_GlyphCount) << c.m_Name << " line " << i;
            EXPECT_FLOAT_EQ(c.m_Lines[i].m_Width, layout.Line(i).m_Width) << c.m_Name << " line " << i;
            // The layout's width must equal its widest line, not the wrap limit. For the empty
            // text the loop never runs and the expected width stays 0.
            widest = fmaxf(widest, c.m_Lines[i].m_Width);
        }
        EXPECT_EQ(c.m_Paragraphs, layout->m_Paragraphs.Size()) << c.m_Name;
        EXPECT_FLOAT_EQ(widest, layout->m_Width) << c.m_Name;
    }
}

TEST(TextLayoutLegacy, LinesPastSixteenBits)
{
    FixedBank bank;
    Laid layout;
    // The text and its expectations are a matched pair of shared helpers, so a change to one needs
    // the same change to the other.
    LayOut(bank, LongParagraphs().c_str(), Settings(0.0f, TEXT_LAYOUT_LINEBREAK), &layout);
    ExpectLongParagraphs(layout);
}

TEST(TextLayoutLegacy, GlyphsAndFallback)
{
    FixedBank bank;
    Laid layout;
    LayOut(bank, "aZ b", Settings(), &layout);
    ASSERT_EQ(4u, TextLayoutGetGlyphCount(layout.m_Layout));
    const TextGlyph* g = TextLayoutGetGlyphs(layout.m_Layout);
    EXPECT_EQ((uint32_t)'~', g[1].m_Codepoint);  // missing: shown as "~"
    // The replacement glyph still points at the character it stands for, index 1 in the source
    // text.
    EXPECT_EQ(1u, g[1].m_TextIndex);
    EXPECT_FLOAT_EQ(2.0f, g[1].m_X);
    EXPECT_FLOAT_EQ(6.0f, g[3].m_X);
    EXPECT_EQ(3, layout->m_RenderGlyphCount);  // the space does not render
    EXPECT_EQ(bank.m_Font, g[0].m_Font);

    // With no "~" to fall back on, the missing character keeps its own code point and its slot in
    // the glyph array, so indices still match the text, but takes no room.
    FixedBank no_tilde(" ab");
    Laid bare;
    LayOut(no_tilde, "aZb", Settings(), &bare);
    g = TextLayoutGetGlyphs(bare.m_Layout);
    EXPECT_EQ((uint32_t)'Z', g[1].m_Codepoint);
    EXPECT_EQ(0.0f, g[1].m_Advance);
    EXPECT_EQ(0.0f, g[1].m_Width);
    EXPECT_FLOAT_EQ(2.0f, g[2].m_X);  // the pen did not move

    // Tracking 0.1 at scale 1: 0.1 × (8 + 2) between glyphs.
    TextLayoutSettings tracked = Settings();
    tracked.m_Tracking = 0.1f;
    Laid spaced;
    LayOut(bank, "ab", tracked, &spaced);
    // Advance 2 plus tracking 0.1 × 10 puts the second glyph at 3.
    EXPECT_FLOAT_EQ(3.0f, TextLayoutGetGlyphs(spaced.m_Layout)[1].m_X);
}

TEST(TextLayoutLegacy, MonospaceAndBaselines)
{
    FixedBank bank;
    TextLayoutSettings mono = Settings(100, TEXT_LAYOUT_LINEBREAK | TEXT_LAYOUT_MONOSPACE);
    mono.m_Padding = 4;
    Laid layout;
    LayOut(bank, "ab", mono, &layout);
    // Padding 4 counts once towards the line's width, not once per glyph: two advances of 2 alone
    // would give 4, and the line measures 8.
    EXPECT_FLOAT_EQ(4.0f + 2.0f + 2.0f, layout.Line(0).m_Width);
    EXPECT_FLOAT_EQ(4.0f, layout->m_Padding);

    // Leading 2, two lines of ascent 8 and descent 2.
    TextLayoutSettings leading = Settings(100, TEXT_LAYOUT_LINEBREAK);
    leading.m_Leading = 2.0f;
    Laid two;
    LayOut(bank, "ab\ncd", leading, &two);
    float w, h;
    TextLayoutGetBounds(two.m_Layout, &w, &h);
    // Leading scales the distance between baselines: 10 × 2 = 20, plus one plain line height of
    // 10, makes 30.
    EXPECT_FLOAT_EQ(30.0f, h);
    // Baselines are measured up from the bottom of the block: the last line sits at its descent,
    // 2, and the first one 20 higher at 22.
    EXPECT_FLOAT_EQ(22.0f, two.Line(0).m_Baseline);
    EXPECT_FLOAT_EQ(2.0f, two.Line(1).m_Baseline);
    EXPECT_EQ(0.0f, TextLayoutGetLineOriginX(two.m_Layout, 0));
    // The newline takes an advance too, so "c" has its pen at 3 × 2 = 6. Take the line's origin
    // away from a glyph's x to get its place within the line.
    EXPECT_EQ(6.0f, TextLayoutGetLineOriginX(two.m_Layout, 1));  // pens run on through the text

    Laid empty;
    LayOut(bank, "", Settings(), &empty);
    TextLayoutGetBounds(empty.m_Layout, &w, &h);
    EXPECT_EQ(0.0f, w);
    EXPECT_EQ(0.0f, h);
    EXPECT_EQ(0u, TextLayoutGetGlyphCount(empty.m_Layout));
}

TEST(TextLayout, CodePointsAndReferences)
{
    dmArray<uint32_t> cps;
    // Null text counts as empty text and leaves the array empty.
    EXPECT_EQ(0u, TextToCodePoints(0, cps));
    EXPECT_EQ(0u, cps.Size());
    // UTF-8 sequences of one, two and three bytes: six bytes in, three code points out.
    EXPECT_EQ(3u, TextToCodePoints("a\xC3\xA9\xE2\x82\xAC", cps));
    ASSERT_EQ(3u, cps.Size());
    EXPECT_EQ(0xE9u, cps[1]);
    EXPECT_EQ(0x20ACu, cps[2]);

    FixedBank bank;
    Laid layout;
    LayOut(bank, "ab", Settings(), &layout);
    TextLayoutAcquire(layout.m_Layout);
    // A new layout starts with one reference owned by its creator, so one acquire makes 2.
    EXPECT_EQ(2, layout->m_RefCount);
    TextLayoutRelease(layout.m_Layout);
    EXPECT_EQ(1, layout->m_RefCount);

    // Steps that are zero, negative or not finite must leave the effect clock untouched; a single
    // NaN added to it would stay there for good.
    const float steps[] = {0.0f, -1.0f, INFINITY, NAN};
    for (float dt : steps)
        TextLayoutUpdate(layout.m_Layout, dt);
    EXPECT_EQ(0.0, layout->m_EffectTime);
    TextLayoutUpdate(layout.m_Layout, 0.25f);
    EXPECT_DOUBLE_EQ(0.25, layout->m_EffectTime);

    std::vector<uint32_t> text = Codepoints("ab");
    TextLayoutSettings settings = Settings();
    // Starts as a non-null pointer on purpose, so the null check below shows that the failing call
    // clears its output.
    TextLayout* none = (TextLayout*)&settings;
    EXPECT_EQ(TEXT_LAYOUT_RESULT_NO_MARKUP, TextLayoutLegacyCreateMarkup(bank.m_Collection, 0, &settings, &none));
    EXPECT_EQ(nullptr, none);
}

namespace
{
    struct RelayCase
    {
        const char*        m_Name;
        const char*        m_Text;
        TextLayoutSettings m_Settings;
    };

    // The arrays a layout's drawing reads, byte for byte.
    template <typename T> bool SameArray(const dmArray<T>& a, const dmArray<T>& b)
    {
        // Empty arrays are settled before memcmp, which must not be given a null pointer even for
        // zero bytes. A byte comparison also covers padding inside T, so elements must be written
        // the same way down to their unused bytes.
        return a.Size() == b.Size() && (a.Size() == 0 || memcmp(a.Begin(), b.Begin(), a.Size() * sizeof(T)) == 0);
    }

    void ExpectSameLayout(TextLayout* a, TextLayout* b, const char* name)
    {
        EXPECT_TRUE(SameArray(a->m_Glyphs, b->m_Glyphs)) << name;
        EXPECT_TRUE(SameArray(a->m_Lines, b->m_Lines)) << name;
        EXPECT_TRUE(SameArray(a->m_Paragraphs, b->m_Paragraphs)) << name;
        EXPECT_TRUE(SameArray(a->m_StyleBaseFlags, b->m_StyleBaseFlags)) << name;
        // From here the styles, spans, runs and decorations are compared by count only, not by
        // content.
        EXPECT_EQ(a->m_Styles.Size(), b->m_Styles.Size()) << name;
        EXPECT_EQ(a->m_StyleSpans.Size(), b->m_StyleSpans.Size()) << name;
        EXPECT_EQ(a->m_DecorationRuns.Size(), b->m_DecorationRuns.Size()) << name;
        EXPECT_EQ(a->m_Decorations.Size(), b->m_Decorations.Size()) << name;
        // The released layout had its clock moved to 0.5, so this catches a reused layout that
        // does not start again from 0.
        EXPECT_EQ(a->m_EffectTime, b->m_EffectTime) << name;
        EXPECT_FLOAT_EQ(a->m_Width, b->m_Width) << name;
        EXPECT_FLOAT_EQ(a->m_Height, b->m_Height) << name;
    }
}

// A text laid out again after its layout was released reuses that layout's
// storage: no heap allocation, and each text laid out over the storage of
// another equals the same text laid out on a thread that reused nothing.
TEST(TextLayout, RelaidTextReusesReleasedStorage)
{
    FixedBank bank;
    // Outlives the table below, which builds one of its styles from it.
    const TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    const RelayCase cases[] = {
        {"label", "critter", DecoratedStyle(bank.m_Collection, "plain", {}, Settings(80.0f))},
        {"wrapped", "abc def ghi\njk", Settings(10.0f, TEXT_LAYOUT_LINEBREAK)},
        {"underlined", "ab cd ef", DecoratedStyle(bank.m_Collection, "under", underline, Settings(8.0f, TEXT_LAYOUT_LINEBREAK))},
        {"empty", "", Settings()},
    };
    for (const RelayCase& c : cases)
    {
        std::vector<uint32_t> cps = Codepoints(c.m_Text);
        TextLayoutSettings settings = c.m_Settings;
        Laid first;
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &first.m_Layout));
        // Moves the clock before the release, so the storage goes back in a used state.
        TextLayoutUpdate(first.m_Layout, 0.5f);
        TextLayoutRelease(first.m_Layout);
        // The reference has been given back already, so the holder must not keep the pointer.
        first.m_Layout = 0;
        // Taken after the code points are built and the first layout released, so only the second
        // creation falls between the two counts.
        const uint64_t before = AllocationCount();
        Laid again;
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &again.m_Layout));
        // Without a working allocation counter the comparison would mean nothing, so it is
        // skipped.
        if (AllocationsCounted())
            EXPECT_EQ(before, AllocationCount()) << c.m_Name;
    }
    // Every case over storage a different case left behind.
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        // The next case in the table, wrapping round at the end: "label" is laid out over
        // "wrapped", and "empty", the last, over "label".
        const RelayCase& previous = cases[(i + 1) % (sizeof(cases) / sizeof(cases[0]))];
        const RelayCase& c = cases[i];
        std::vector<uint32_t> previous_cps = Codepoints(previous.m_Text), cps = Codepoints(c.m_Text);
        TextLayoutSettings previous_settings = previous.m_Settings, settings = c.m_Settings;
        TextLayout* left = 0;
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutLegacyCreate(bank.m_Collection, previous_cps.data(), (uint32_t)previous_cps.size(),
                                                                &previous_settings, &left));
        TextLayoutUpdate(left, 0.5f);
        TextLayoutRelease(left);
        Laid reused, fresh;
        ASSERT_EQ(TEXT_LAYOUT_RESULT_OK, TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &settings, &reused.m_Layout));
        // A new thread has no released layout of its own to draw on, which makes its result the
        // reference. It is joined at once, so the bank is never used by two threads at the same
        // time.
        std::thread([&] {
            TextLayoutSettings s = c.m_Settings;
            TextLayoutLegacyCreate(bank.m_Collection, cps.data(), (uint32_t)cps.size(), &s, &fresh.m_Layout);
        }).join();
        // Checked out here because the call's result is not looked at inside the thread, and the
        // comparison reads through the pointer.
        ASSERT_NE(nullptr, fresh.m_Layout);
        ExpectSameLayout(fresh.m_Layout, reused.m_Layout, c.m_Name);
    }
}

TEST(TextLayoutDeathTest, ReleaseWithoutReference)
{
    FixedBank bank;
    Laid layout;
    LayOut(bank, "a", Settings(), &layout);
    // Forces the count to the state of a layout whose last reference is gone.
    layout->m_RefCount = 0;
    EXPECT_DEATH(TextLayoutRelease(layout.m_Layout), "");
    // EXPECT_DEATH runs the release in a child process, so here the layout is still alive and
    // needs its one reference back for normal cleanup.
    layout->m_RefCount = 1;
}

TEST(TextLayoutStyles, BaseNamedStyleSizeAndRefresh)
{
    FixedBank bank;
    const uint64_t name = dmHashString64("big");
    TextRenderStyle style;
    memset(&style, 0, sizeof(style));
    style.m_FontSize = 2.0f;
    style.m_FontSizeUnit = TEXT_FONT_SIZE_MULTIPLY;
    style.m_Flags = TEXT_STYLE_FONT_SIZE;
    FontCollectionSetNamedStyle(bank.m_Collection, name, style, 0, 0);

    TextLayoutSettings settings = Settings(100, TEXT_LAYOUT_LINEBREAK | TEXT_LAYOUT_BASE_STYLE);
    settings.m_Style = name;
    Laid layout;
    LayOut(bank, "abc", settings, &layout);
    const TextGlyph* g = TextLayoutGetGlyphs(layout.m_Layout);
    // Size 10 multiplied by 2 gives 20, so scale is 2, each advance grows from 2 to 4, and the
    // pens land at 0, 4 and 8.
    EXPECT_FLOAT_EQ(2.0f, g[0].m_Scale);
    EXPECT_FLOAT_EQ(4.0f, g[0].m_Advance);
    EXPECT_FLOAT_EQ(4.0f, g[1].m_X);
    EXPECT_FLOAT_EQ(8.0f, g[2].m_X);
    EXPECT_FLOAT_EQ(20.0f, layout->m_Styles[0].m_FontSize);
    EXPECT_TRUE(layout->m_HasStyles);

    // A named-style change restyles on the next update; no change, no work.
    EXPECT_FALSE(TextLayoutRefreshObjectStyles(layout.m_Layout));
    style.m_Flags |= TEXT_STYLE_FACE_COLOR;
    style.m_FaceColor[0] = 0.5f;
    style.m_FaceColor[3] = 1.0f;
    // Setting the same name again replaces the style the existing layout was built with.
    FontCollectionSetNamedStyle(bank.m_Collection, name, style, 0, 0);
    // A step of 0 does not move the effect clock, yet the update still picks up the changed style.
    TextLayoutUpdate(layout.m_Layout, 0.0f);
    const float white[4] = {1, 1, 1, 1};
    TextGlyphRenderData data;
    // The glyph is fetched again instead of through g, which was read before the restyle.
    TextLayoutGetGlyphRenderData(layout.m_Layout, TextLayoutGetGlyphs(layout.m_Layout)[0], white, &data);
    EXPECT_FLOAT_EQ(0.5f, data.m_FaceColors[0][0]);
    EXPECT_TRUE(data.m_Flags & TEXT_STYLE_FACE_COLOR);

    // Unit 2 with a size that ends below zero is refused.
    style.m_FontSize = -25.0f;
    style.m_FontSizeUnit = TEXT_FONT_SIZE_ADD;
    FontCollectionSetNamedStyle(bank.m_Collection, name, style, 0, 0);
    Laid refused;
    LayOut(bank, "abc", settings, &refused);
    // 10 + (-25) is -15, so the size change is dropped: the font size stays 10 and its flag is
    // cleared.
    EXPECT_FLOAT_EQ(10.0f, refused->m_Styles[0].m_FontSize);
    EXPECT_FALSE(refused->m_Styles[0].m_Flags & TEXT_STYLE_FONT_SIZE);

    // A missing style is named once per font collection and style, however
    // often text is laid out with it.
    CapturedLog log;
    settings.m_Style = dmHashString64("missing");
    Laid missing, again;
    LayOut(bank, "abc", settings, &missing);
    // A different text with the same missing style must not add a second warning; a different
    // style name, further down, must.
    LayOut(bank, "abcd", settings, &again);
    EXPECT_EQ(1, log.Count("WARNING:FONT: Font style '"));
    EXPECT_TRUE(log.Contains("is unavailable; using no base style"));
    settings.m_Style = dmHashString64("also missing");
    Laid other;
    LayOut(bank, "abc", settings, &other);
    EXPECT_EQ(2, log.Count("WARNING:FONT: Font style '"));
}

TEST(TextLayoutStyles, ApplyRules)
{
    TextRenderStyle base, span;
    memset(&base, 0, sizeof(base));
    memset(&span, 0, sizeof(span));
    base.m_Flags = TEXT_STYLE_OUTLINE_COLOR;
    base.m_OutlineColor[0] = 1.0f;
    span.m_Flags = TEXT_STYLE_OUTLINE_ALPHA;
    span.m_OutlineAlpha = 0.25f;
    TextRenderStyle merged = base;
    // Merging an alpha over a colour keeps both. The order matters, as the reverse merge below
    // shows.
    TextApplyStyle(&merged, span);
    EXPECT_EQ((uint32_t)(TEXT_STYLE_OUTLINE_COLOR | TEXT_STYLE_OUTLINE_ALPHA), merged.m_Flags);
    EXPECT_EQ(0.25f, merged.m_OutlineAlpha);

    // A colour given later drops the alpha given before.
    TextRenderStyle alpha_first = span, colour = base;
    TextApplyStyle(&alpha_first, colour);
    EXPECT_EQ((uint32_t)TEXT_STYLE_OUTLINE_COLOR, alpha_first.m_Flags);
}

TEST(TextLayoutStyles, Effects)
{
    FixedBank bank;
    const uint64_t name = dmHashString64("fx");
    TextRenderStyle style;
    memset(&style, 0, sizeof(style));
    TextEffect effects[4];
    memset(effects, 0, sizeof(effects));
    effects[0].m_Type = TEXT_EFFECT_WAVE;
    // Amplitude 2, one cycle per second and a wavelength of 4 glyphs, as the expected sine below
    // spells out.
    effects[0].m_Wave = {2.0f, 1.0f, 4.0f, 0};
    effects[1].m_Type = TEXT_EFFECT_GRADIENT;
    effects[1].m_Gradient.m_Mode = 1;
    for (int c = 0; c < 4; ++c)
        effects[1].m_Gradient.m_Colors[c][0] = effects[1].m_Gradient.m_Colors[c][3] = 1.0f;
    // Copies the red gradient, then swaps red for green in all four corners while alpha stays 1,
    // so the two can be told apart by channel.
    effects[2] = effects[1];
    for (int c = 0; c < 4; ++c)
        effects[2].m_Gradient.m_Colors[c][0] = 0.0f, effects[2].m_Gradient.m_Colors[c][1] = 1.0f;
    effects[3].m_Type = TEXT_EFFECT_JITTER;
    effects[3].m_Jitter = {1.5f, 3.0f, 1};
    FontCollectionSetNamedStyle(bank.m_Collection, name, style, effects, 4);

    TextLayoutSettings settings = Settings(100, TEXT_LAYOUT_BASE_STYLE);
    settings.m_Style = name;
    Laid layout;
    LayOut(bank, "abcd", settings, &layout);
    TextLayoutUpdate(layout.m_Layout, 0.3f);
    const float white[4] = {1, 1, 1, 1};
    TextGlyphRenderData d[4];
    for (int i = 0; i < 4; ++i)
        TextLayoutGetGlyphRenderData(layout.m_Layout, TextLayoutGetGlyphs(layout.m_Layout)[i], white, &d[i]);
    // Wave fit 0: a quarter period apart per glyph (wavelength 4), plus the
    // same jitter for all (fit 1).
    const double jitter_y = d[0].m_OffsetY - 2.0 * sin((0.0 / 4.0 + 0.3) * 2.0 * M_PI);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(2.0 * sin((i / 4.0 + 0.3) * 2.0 * M_PI) + jitter_y, d[i].m_OffsetY, 1e-4) << i;
        EXPECT_FLOAT_EQ(d[0].m_OffsetX, d[i].m_OffsetX);
        // Of the two gradients the later one colours the glyph.
        EXPECT_FLOAT_EQ(0.0f, d[i].m_FaceColors[0][0]);
        EXPECT_FLOAT_EQ(1.0f, d[i].m_FaceColors[0][1]);
    }
    // The wave moves glyphs only vertically, so a sideways offset comes from the jitter alone: it
    // must be present and stay within its 1.5 amplitude.
    EXPECT_NE(0.0f, d[0].m_OffsetX);
    EXPECT_LE(fabs(d[0].m_OffsetX), 1.5f);

    // Jitter is continuous in time.
    TextLayoutUpdate(layout.m_Layout, 0.0001f);
    TextGlyphRenderData later;
    TextLayoutGetGlyphRenderData(layout.m_Layout, TextLayoutGetGlyphs(layout.m_Layout)[0], white, &later);
    EXPECT_NEAR(d[0].m_OffsetX, later.m_OffsetX, 0.01);
}

TEST(TextLayoutDecorations, RunsSplitWhereSpansStopUnderlining)
{
    FixedBank bank;
    const TextNamedStyleDecoration both = {TEXT_DECORATION_UNDERLINE | TEXT_DECORATION_STRIKETHROUGH, 1, 0};
    TextLayoutSettings settings = DecoratedStyle(bank.m_Collection, "under", both, Settings(100, TEXT_LAYOUT_LINEBREAK));
    Laid layout;
    LayOut(bank, "abcdef", settings, &layout);
    // One decoration for the underline and one for the strike-through, each spanning six glyphs of
    // advance 2.
    ASSERT_EQ(2u, TextLayoutGetDecorationCount(layout.m_Layout));
    const TextDecoration& u = TextLayoutGetDecorations(layout.m_Layout)[0];
    EXPECT_FLOAT_EQ(0.0f, u.m_X);
    EXPECT_FLOAT_EQ(12.0f, u.m_Width);
    EXPECT_FLOAT_EQ(-1.0f, u.m_Y);
    EXPECT_FLOAT_EQ(1.0f, u.m_Thickness);  // 0.05 × 10 raised to 1
    EXPECT_EQ(1, u.m_Pattern);
    EXPECT_EQ(6, u.m_GlyphCount);
    EXPECT_FLOAT_EQ(3.0f, TextLayoutGetDecorations(layout.m_Layout)[1].m_Y);
    // The glyphs share one style, so the line can be drawn in one piece.
    EXPECT_FALSE(TextLayoutDecorationRequiresGlyphSegments(layout.m_Layout, u));

    // Glyphs 2 and 3 move to a span without decorations: the underline and
    // the strike-through each split in two around them.
    TextStyleSpan plain = layout->m_StyleSpans[layout->m_Glyphs[0].m_StyleSpan];
    plain.m_DecorationFlags = 0;
    // dmArray does not grow on Push, so room has to be made first.
    layout->m_StyleSpans.OffsetCapacity(1);
    layout->m_StyleSpans.Push(plain);
    layout->m_Glyphs[2].m_StyleSpan = layout->m_Glyphs[3].m_StyleSpan = (uint16_t)(layout->m_StyleSpans.Size() - 1);
    // Runs come from the glyphs' spans and geometry comes from the runs, so both rebuilds are
    // needed, in this order.
    RefreshDecorations(layout.m_Layout);
    TextLayoutInitializeDecorationGeometry(layout.m_Layout);
    ASSERT_EQ(4u, TextLayoutGetDecorationCount(layout.m_Layout));
    // Fetched again because the rebuild replaced the decorations that u referred to. The first two
    // entries are the pieces left and right of the gap: x 0 to 4 and x 8 to 12.
    const TextDecoration* d = TextLayoutGetDecorations(layout.m_Layout);
    EXPECT_FLOAT_EQ(0.0f, d[0].m_X);
    EXPECT_FLOAT_EQ(4.0f, d[0].m_Width);
    EXPECT_EQ(2, d[0].m_GlyphCount);
    EXPECT_FLOAT_EQ(8.0f, d[1].m_X);
    EXPECT_FLOAT_EQ(8.0f, d[1].m_PatternOrigin);
    EXPECT_FLOAT_EQ(4.0f, d[1].m_Width);
    EXPECT_EQ(4u, d[1].m_GlyphStart);

    // The dash pattern continues from the run's origin: dash 3, period 5.
    FontDecorationSegment seg;
    FontGetDecorationSegment(layout.m_Layout, d[1], 0, 1, &seg);
    FontDecorationPattern pattern;
    FontGetDecorationPattern(d[1], seg, &pattern);
    // Positions are given in dash periods: 8 / 5 = 1.6 at the start and 12 / 5 = 2.4 at the end.
    // The piece does not restart at 0, so dashes stay in step across the gap.
    EXPECT_FLOAT_EQ(8.0f / 5.0f, pattern.m_Start);
    EXPECT_FLOAT_EQ(12.0f / 5.0f, pattern.m_End);
    EXPECT_FLOAT_EQ(3.0f / 5.0f, pattern.m_DashFraction);
    EXPECT_EQ(1u, FontGetDecorationQuadCount(layout.m_Layout, d[1]));
}

TEST(TextLayoutDecorations, SegmentsTileTheDecoration)
{
    FixedBank bank;
    const TextNamedStyleDecoration underline = {TEXT_DECORATION_UNDERLINE, 0, 0};
    TextLayoutSettings settings = DecoratedStyle(bank.m_Collection, "under", underline, Settings(100));
    Laid layout;
    LayOut(bank, "a b", settings, &layout);
    // A second style on the last glyph makes the decoration per glyph.
    TextRenderStyle red = layout->m_Styles[0];
    red.m_Flags |= TEXT_STYLE_FACE_COLOR;
    red.m_FaceColor[0] = red.m_FaceColor[3] = 1.0f;
    // Only the glyph's style changes, not its decoration span, so there is still one underline and
    // only the geometry has to be rebuilt.
    layout->m_Glyphs[2].m_Style = AddLayoutStyle(layout.m_Layout, red, red.m_Flags);
    TextLayoutInitializeDecorationGeometry(layout.m_Layout);
    ASSERT_EQ(1u, TextLayoutGetDecorationCount(layout.m_Layout));
    const TextDecoration& d = TextLayoutGetDecorations(layout.m_Layout)[0];
    ASSERT_TRUE(TextLayoutDecorationRequiresGlyphSegments(layout.m_Layout, d));
    ASSERT_EQ(3u, FontGetDecorationQuadCount(layout.m_Layout, d));
    // Walks the segments from the left edge: each must start where the one before ended, and the
    // last must end at the decoration's right edge, so there are no gaps or overlaps.
    float covered = d.m_X;
    for (uint32_t i = 0; i < 3; ++i)
    {
        FontDecorationSegment s;
        FontGetDecorationSegment(layout.m_Layout, d, i, 3, &s);
        EXPECT_FLOAT_EQ(covered, s.m_X) << i;
        covered = s.m_X + s.m_Width;
    }
    EXPECT_FLOAT_EQ(d.m_X + d.m_Width, covered);

    const float white[4] = {1, 1, 1, 1};
    TextGlyphFaceColors colors;
    FontGetDecorationFaceColors(layout.m_Layout, d, white, &colors);
    // Green tells the two ends apart, as it is 1 in white and 0 in red, while the red channel is 1
    // in both.
    EXPECT_FLOAT_EQ(1.0f, colors.m_Colors[0][1]);  // left end: the white glyph
    EXPECT_FLOAT_EQ(0.0f, colors.m_Colors[1][1]);  // right end: the red one
}
