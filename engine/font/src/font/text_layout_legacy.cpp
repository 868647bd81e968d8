// The legacy engine: the collection's first font only, one glyph per code
// point and a greedy word-wrapping line breaker.

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "font/text_layout.h"

namespace
{
    // Builds a complete layout by filling the arrays of one TextLayout step by step. Glyphs are
    // first placed on a single endless line, then styled and shifted, and only then broken into
    // lines, so the breaker measures final positions. Lines refer to glyph ranges and do not move
    // the glyphs; paragraphs and decoration runs are derived from those ranges. A glyph's index
    // equals its code point's index throughout, which lets text offsets from spans, objects and
    // paragraphs be used directly as glyph indices.
    struct LayoutMetrics
    {
        const TextGlyph* m_Glyphs;
        bool             m_Monospace;
        float            m_Padding;
        float            m_Tracking;
    };

    // A glyph range found by the breaker, turned into a TextLine later.
    struct BrokenLine
    {
        float    m_Width;
        uint32_t m_Start;
        // Leaves out the break character that ended the line.
        uint32_t m_Count;
    };

    // What stops a word, which decides whether the line may go on after it.
    enum BreakKind
    {
        // The end of the glyphs, or a code point 0 before it.
        BREAK_END,
        BREAK_NEWLINE,
        // A space, a zero width space, or a carriage return without a line feed after it.
        BREAK_SPACE,
    };

    const uint32_t SPACE = 0x20;
    const uint32_t ZERO_WIDTH_SPACE = 0x200B;

    // Finds line ends by extending a line one word at a time for as long as it fits. It reads only
    // the glyphs given through the metrics and keeps no state between runs.
    template <typename Metrics>
    class Layout
    {
    public:
        Layout(const Metrics& metrics, uint32_t count, float max_width, bool keep_spaces)
        : m_Metrics(metrics)
        , m_Count(count)
        , m_MaxWidth(max_width)
        , m_KeepSpaces(keep_spaces)
        {
        }

        // Breaks the glyphs into lines; returns the widest line's width.
        float Run(dmArray<BrokenLine>& lines) const
        {
            float widest = 0.0f;
            uint32_t start = 0;
            for (;;)
            {
                BrokenLine line = {0.0f, start, 0};
                uint32_t next = start;
                bool ended = false, have = false;
                uint32_t pos = start;
                // Each turn tries the line with one more word. For "ab cd ef" with room for "ab
                // cd", the third try is too wide, so the line keeps start 0 and count 5, and the
                // next one starts at 6.
                for (;;)
                {
                    uint32_t b = pos;
                    while (b < m_Count && !IsBreak(b))
                        ++b;
                    BreakKind kind = Kind(b);
                    uint32_t len = b - start;
                    float width = Measure(start, len);
                    uint32_t after = kind == BREAK_END ? b : b + BreakLength(b);
                    // The last accepted candidate stands when the longer one does not fit. Because
                    // of the have test the first word is accepted at any width: a word is never
                    // split, and each line moves the start forward, so the loop ends. The negated
                    // comparison also treats a NaN width as too wide.
                    if (have && !(fabsf(width) <= m_MaxWidth))
                        break;
                    have = true;
                    line.m_Count = len;
                    line.m_Width = width;
                    next = after;
                    if (kind == BREAK_END)
                    {
                        ended = true;
                        break;
                    }
                    // The width test here catches a first word that is too wide by itself, which
                    // then gets its own line.
                    if (kind == BREAK_NEWLINE || !(fabsf(width) <= m_MaxWidth))
                        break;
                    pos = after;
                    // Treats several spaces in a row as one chance to break. The next line's start
                    // was already fixed just after the first of them.
                    if (!m_KeepSpaces)
                        while (pos < m_Count && (Codepoint(pos) == SPACE || Codepoint(pos) == ZERO_WIDTH_SPACE))
                            ++pos;
                }
                // Empty text gives no line, and a trailing newline adds no empty one. An empty
                // line between two newlines is kept, because it ends in a newline and not at the
                // end.
                if (ended && line.m_Count == 0)
                    break;
                if (lines.Full())
                    lines.OffsetCapacity(8);
                lines.Push(line);
                widest = line.m_Width < 0.0f ? fminf(widest, line.m_Width) : fmaxf(widest, line.m_Width);
                if (ended)
                    break;
                start = next;
            }
            return widest;
        }

    private:
        uint32_t Codepoint(uint32_t i) const { return m_Metrics.m_Glyphs[i].m_Codepoint; }

        bool IsBreak(uint32_t i) const
        {
            uint32_t c = Codepoint(i);
            return c == 0 || c == 0x0A || c == 0x0D || c == SPACE || c == ZERO_WIDTH_SPACE;
        }

        BreakKind Kind(uint32_t b) const
        {
            if (b >= m_Count || Codepoint(b) == 0)
                return BREAK_END;
            uint32_t c = Codepoint(b);
            if (c == 0x0A || (c == 0x0D && b + 1 < m_Count && Codepoint(b + 1) == 0x0A))
                return BREAK_NEWLINE;
            return BREAK_SPACE;
        }

        // A carriage return and line feed pair is consumed as one break, so it does not make two
        // lines. The index must be below the count; Run makes sure of that by asking only when the
        // kind is not BREAK_END.
        uint32_t BreakLength(uint32_t b) const
        {
            return Codepoint(b) == 0x0D && b + 1 < m_Count && Codepoint(b + 1) == 0x0A ? 2 : 1;
        }

        // Width from the first glyph's origin to the right edge of the last one that is not a
        // space, plus the advances of the spaces after it.
        float Measure(uint32_t start, uint32_t n) const
        {
            if (n == 0)
                return 0.0f;
            const TextGlyph* g = m_Metrics.m_Glyphs;
            // Only one trailing space is dropped; further ones are added up below.
            if (!m_KeepSpaces && g[start + n - 1].m_Codepoint == SPACE)
                --n;
            if (n == 0)
                return 0.0f;
            const TextGlyph& first = g[start];
            const TextGlyph& last = g[start + n - 1];
            // Monospaced text uses the last glyph's advance instead of its visible edge, so equal
            // cell counts give equal widths.
            if (m_Metrics.m_Monospace)
                return m_Metrics.m_Padding + last.m_Advance + last.m_X - first.m_X;
            float spaces = 0.0f;
            for (uint32_t i = start + n; i-- > start;)
            {
                if (g[i].m_Codepoint != SPACE)
                    return g[i].m_LeftBearing + g[i].m_Width + g[i].m_X - first.m_X + spaces;
                spaces += g[i].m_Advance;
            }
            // Reached when the range holds nothing but spaces, which have no visible edge to
            // measure to.
            return last.m_Advance + last.m_X - first.m_X;
        }

        Metrics  m_Metrics;
        uint32_t m_Count;
        float    m_MaxWidth;
        bool     m_KeepSpaces;
    };

    // Returns the first sprite whose text start is this index, or null. Objects that are not
    // sprites take no room and are passed over.
    const TextLayoutObject* SpriteAt(const TextLayout* layout, uint32_t index)
    {
        for (uint32_t i = 0; i < layout->m_Objects.Size(); ++i)
            if (TextLayoutObjectIsSprite(layout->m_Objects[i]) && layout->m_Objects[i].m_TextStart == index)
                return &layout->m_Objects[i];
        return 0;
    }

    // Puts the glyphs on one line from x = 0 and counts those that draw something. The objects
    // must be in the layout already, as SpriteAt looks them up there.
    void PlaceGlyphs(TextLayout* layout, Font* font, const uint32_t* codepoints, uint32_t count, const TextLayoutSettings* settings)
    {
        const float s = FontGetScaleFromSize(font, settings->m_Size);
        // Tracking is a fraction of the font's height, with ascent and descent cut to whole units
        // first. Tracking 0.1, scale 0.02, ascent 800.7 and descent -200.3 give 0.1 * 0.02 * 1000
        // = 2.
        const float spacing = settings->m_Tracking * s *
                              (float)((int32_t)FontGetAscent(font, 1.0f) + (int32_t)fabsf(FontGetDescent(font, 1.0f)));
        const FontGlyphOptions options = {1.0f, 0, 3.0f, 190};
        uint32_t non_rendering = 0;
        float pen = 0.0f;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t cp = codepoints[i];
            TextGlyph& g = layout->m_Glyphs[i];
            memset(&g, 0, sizeof(g));
            g.m_Font = font;
            g.m_X = pen;
            g.m_Scale = 1.0f;
            g.m_TextIndex = i;
            // 0xFFFF means no span; ApplySpans replaces it where one covers the glyph.
            g.m_StyleSpan = 0xFFFF;
            g.m_BaseStyleSpan = 0xFFFF;
            // The placeholder 0xFFFC without a sprite at its index falls through and is looked up
            // in the font like other characters.
            const TextLayoutObject* object = cp == 0xFFFC ? SpriteAt(layout, i) : 0;
            if (object)
            {
                g.m_Width = object->m_Width;
                g.m_Height = object->m_Height;
                g.m_Codepoint = 0xFFFC;
                g.m_Flags = TEXT_GLYPH_OBJECT;
                g.m_Advance = object->m_Width;
                pen += spacing + object->m_Width;
                ++non_rendering;
                continue;
            }
            FontGlyph fg;
            // A code point the font lacks is shown as a tilde. If that is missing too, the glyph
            // stays in the array with zero size and the pen does not move, so the indices still
            // match the text.
            bool found = FontGetGlyph(font, cp, &options, &fg) == FONT_RESULT_OK || FontGetGlyph(font, '~', &options, &fg) == FONT_RESULT_OK;
            g.m_Codepoint = cp;
            if (found)
            {
                g.m_Width = fg.m_Width * s;
                g.m_Height = fg.m_Height * s;
                g.m_Advance = fg.m_Advance * s;
                g.m_LeftBearing = fg.m_LeftBearing * s;
                // Whitespace keeps its own code point even when the fallback glyph was used,
                // because the breaker recognizes breaks by this field.
                g.m_Codepoint = TextIsWhitespace(cp) ? cp : fg.m_Codepoint;
                g.m_GlyphIndex = (uint16_t)fg.m_GlyphIndex;
                pen += spacing + g.m_Advance;
                FontFreeGlyph(font, &fg);
            }
            if (TextIsWhitespace(cp))
                ++non_rendering;
        }
        // Whitespace and sprites are left out of this count but remain in m_Glyphs.
        layout->m_RenderGlyphCount = (uint32_t)(count - non_rendering);
    }

    // Assigns spans and styles and rescales glyphs whose style sets a font size. The span cursor
    // only moves forward, so the spans have to be in text order.
    void ApplySpans(TextLayout* layout, const TextLayoutSettings* settings)
    {
        float shift = 0.0f;
        uint32_t span = 0;
        const uint32_t spans = layout->m_StyleSpans.Size();
        for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
        {
            TextGlyph& g = layout->m_Glyphs[i];
            while (span < spans && layout->m_StyleSpans[span].m_TextStart + layout->m_StyleSpans[span].m_TextLength <= i)
                ++span;
            if (span < spans && layout->m_StyleSpans[span].m_TextStart <= i)
            {
                g.m_StyleSpan = (uint16_t)span;
                g.m_Style = layout->m_StyleSpans[span].m_Style;
            }
            // Applied before the glyph's own scaling, since a size change moves only the glyphs
            // after it. Sprites are shifted too, but not resized.
            g.m_X += shift;
            if (g.m_Flags & TEXT_GLYPH_OBJECT || g.m_Style >= layout->m_Styles.Size())
                continue;
            const TextRenderStyle& style = layout->m_Styles[g.m_Style];
            if (!(style.m_Flags & TEXT_STYLE_FONT_SIZE))
                continue;
            // Style size 24 in a layout of size 12 gives a factor of 2; an advance of 10 becomes
            // 20 and later glyphs move right by 10.
            const float f = style.m_FontSize / settings->m_Size;
            const float advance = g.m_Advance;
            g.m_Scale = f;
            g.m_Width *= f;
            g.m_Height *= f;
            g.m_Advance *= f;
            g.m_LeftBearing *= f;
            shift += advance * f - advance;
        }
    }

    // Splits the text at line feeds, then assigns each line to a paragraph, so the lines have to
    // exist before this runs.
    void BuildParagraphs(TextLayout* layout, const uint32_t* codepoints, uint32_t count)
    {
        // Each paragraph uses up at least one code point, so this capacity is enough for the
        // pushes below.
        TextLayoutReserve(layout->m_Paragraphs, count);
        uint32_t v = 0;
        while (v < count)
        {
            uint32_t end = v;
            while (end < count && codepoints[end] != 0x0A)
                ++end;
            // An empty paragraph covers its own line feed, so its length is never 0. The text
            // "a\n\nb" gives start and length 0, 1, then 2, 1, then 3, 1.
            if (end < v + 1)
                end = v + 1;
            TextParagraph p = {v, end - v, 0, 0, TEXT_DIRECTION_LTR};
            layout->m_Paragraphs.Push(p);
            v = end + (end < count && codepoints[end] == 0x0A ? 1 : 0);
            if (end >= count)
                break;
        }
        const uint32_t paragraphs = layout->m_Paragraphs.Size();
        for (uint32_t li = 0; li < layout->m_Lines.Size() && paragraphs > 0; ++li)
        {
            TextLine& line = layout->m_Lines[li];
            uint32_t j = 0;
            // Picks the last paragraph that starts at or before the line's first glyph.
            while (j + 1 < paragraphs && line.m_GlyphStart >= layout->m_Paragraphs[j + 1].m_TextStart)
                ++j;
            TextParagraph& p = layout->m_Paragraphs[j];
            if (p.m_LineCount == 0)
                p.m_FirstLine = (uint32_t)li;
            p.m_LineCount++;
            line.m_Paragraph = j;
        }
    }

    void PushRun(TextLayout* layout, const TextDecorationRun& run)
    {
        if (layout->m_DecorationRuns.Full())
            layout->m_DecorationRuns.OffsetCapacity(8);
        layout->m_DecorationRuns.Push(run);
    }

    // Makes a run for each line, span and decoration kind, since a decoration cannot continue
    // across a line end.
    void BuildDecorationRuns(TextLayout* layout, const TextLayoutSettings* settings)
    {
        const float padding = (float)settings->m_Padding;
        for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
        {
            const TextLine& line = layout->m_Lines[li];
            if (line.m_GlyphCount == 0)
                continue;
            const uint32_t l0 = line.m_GlyphStart, l1 = l0 + line.m_GlyphCount;
            for (uint32_t si = 0; si < layout->m_StyleSpans.Size(); ++si)
            {
                const TextStyleSpan& span = layout->m_StyleSpans[si];
                // Forcing adds both low bits to the span's own flags, so a run can exist while the
                // span does not enable the decoration. RefreshDecorations leaves it out until it
                // does.
                uint8_t flags = span.m_DecorationFlags | (span.m_ForcedDecoration ? 3 : 0);
                // Clips the span to the line: a span from 3 to 9 on a line from 5 to 15 gives
                // glyphs 5 to 8.
                uint32_t g0 = span.m_TextStart > l0 ? span.m_TextStart : l0;
                uint32_t g1 = span.m_TextStart + span.m_TextLength < l1 ? span.m_TextStart + span.m_TextLength : l1;
                if (!flags || g0 >= g1)
                    continue;
                const TextGlyph& first = layout->m_Glyphs[g0];
                const TextGlyph& last = layout->m_Glyphs[g1 - 1];
                // The first glyph's scale sets the size for the whole run.
                const float m = settings->m_Size * first.m_Scale;
                TextDecorationRun run;
                memset(&run, 0, sizeof(run));
                // Size 40 gives a thickness of 2; below size 20 the minimum of 1 applies.
                run.m_Thickness = fmaxf(0.05f * m, 1.0f);
                run.m_Width = (last.m_X + last.m_Advance) - first.m_X;
                run.m_X = first.m_X + (run.m_Width > padding ? padding : 0.0f);
                run.m_PatternOrigin = run.m_X;
                run.m_GlyphStart = g0;
                run.m_GlyphCount = (uint32_t)(g1 - g0);
                run.m_Line = li;
                if (flags & TEXT_DECORATION_UNDERLINE)
                {
                    run.m_Y = -0.1f * m;
                    run.m_Pattern = span.m_UnderlinePattern;
                    run.m_Kind = TEXT_DECORATION_KIND_UNDERLINE;
                    PushRun(layout, run);
                }
                if (flags & TEXT_DECORATION_STRIKETHROUGH)
                {
                    run.m_Y = 0.3f * m;
                    run.m_Pattern = span.m_StrikethroughPattern;
                    run.m_Kind = TEXT_DECORATION_KIND_STRIKETHROUGH;
                    PushRun(layout, run);
                }
            }
        }
    }

    // The line breaker's output, kept per thread for its capacity.
    thread_local dmArray<BrokenLine> t_BrokenLines;

    void FreeLegacy(TextLayout* layout)
    {
        TextLayoutFreeStorage(layout);
    }
}

// Without objects no sprite is ever found, so 0xFFFC is treated as an ordinary character.
TextLayoutResult TextLayoutLegacyCreate(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                        TextLayout** out)
{
    return TextLayoutLegacyCreateWithObjects(collection, codepoints, count, settings, 0, 0, out);
}

TextLayoutResult TextLayoutLegacyCreateWithObjects(FontCollection* collection, uint32_t* codepoints, uint32_t count,
                                                   TextLayoutSettings* settings, const TextLayoutObject* objects, uint32_t object_count,
                                                   TextLayout** out)
{
    TextLayout* layout = TextLayoutAllocate(FreeLegacy, collection, settings, false);
    // Has to precede PlaceGlyphs, which looks for sprites in the layout's own copy.
    TextLayoutAdoptObjects(layout, settings, objects, object_count);
    TextLayoutReserve(layout->m_Glyphs, count);
    layout->m_Glyphs.SetSize(count);
    if (settings->m_Flags & TEXT_LAYOUT_BASE_STYLE)
        TextLayoutAdoptResolvedMarkup(layout, settings, count);

    Font* font = FontCollectionGetFont(collection, 0);
    PlaceGlyphs(layout, font, codepoints, count, settings);
    ApplySpans(layout, settings);

    const bool linebreak = (settings->m_Flags & TEXT_LAYOUT_LINEBREAK) != 0;
    // The metrics hold a pointer into m_Glyphs, so that array must not be resized until the
    // breaker has run.
    LayoutMetrics metrics = {layout->m_Glyphs.Begin(), (settings->m_Flags & TEXT_LAYOUT_MONOSPACE) != 0, (float)settings->m_Padding,
                             settings->m_Tracking};
    dmArray<BrokenLine>& broken = t_BrokenLines;
    broken.SetSize(0);
    // Without line breaking a very large width leaves, in practice, only newlines to end a line,
    // and spaces are kept in the measured width.
    Layout<LayoutMetrics> breaker(metrics, count, linebreak ? settings->m_Width : 1000000.0f, !linebreak);
    layout->m_Width = breaker.Run(broken);
    TextLayoutReserve(layout->m_Lines, broken.Size());
    for (uint32_t i = 0; i < broken.Size(); ++i)
    {
        TextLine line = {broken[i].m_Width, 0.0f, broken[i].m_Start, broken[i].m_Count, 0};
        layout->m_Lines.Push(line);
    }
    BuildParagraphs(layout, codepoints, count);
    TextLayoutFinalizeLineBaselines(layout, settings);
    BuildDecorationRuns(layout, settings);
    TextLayoutInitializeObjectStyles(layout);
    // Comes last, because it stores one offset for each decoration present at this point.
    TextLayoutInitializeDecorationGeometry(layout);
    *out = layout;
    return TEXT_LAYOUT_RESULT_OK;
}

TextLayoutResult TextLayoutLegacyCreateMarkup(FontCollection* collection, Markup* markup, TextLayoutSettings* settings, TextLayout** out)
{
    *out = 0;
    return TEXT_LAYOUT_RESULT_NO_MARKUP;
}
