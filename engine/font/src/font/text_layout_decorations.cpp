// Underlines and strike-throughs: decorations from the engines' runs split
// where the glyphs' current spans stop enabling them, and their per-glyph
// segment geometry.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "font/text_layout.h"

namespace
{
    // Turns the entries of m_DecorationRuns into m_Decorations, then cuts a decoration into one
    // tile per glyph where its glyphs differ in style or certain gradients apply.
    // RefreshDecorations comes first and TextLayoutInitializeDecorationGeometry after it, because
    // the geometry offsets match m_Decorations entry by entry. The remaining functions read the
    // result for drawing: how many quads, where each lies, the dash phase and the corner colors.
    // Segment lookups identify a decoration by its address, so callers pass a reference into
    // m_Decorations and not a copy.
    struct Extent
    {
        float m_Left;
        float m_Right;
    };

    // Spans the pen positions and advances, not the visible glyph boxes. Taking the minimum and
    // maximum of both ends keeps the extent ordered when an advance is negative. With a count of 0
    // the result stays inverted (left at infinity, right at minus infinity), so it must not be
    // used for positions.
    Extent GlyphExtent(const TextLayout* layout, uint32_t first, uint32_t count)
    {
        Extent e = {INFINITY, -INFINITY};
        for (uint32_t i = first; i < first + count; ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[i];
            e.m_Left = fminf(e.m_Left, fminf(g.m_X, g.m_X + g.m_Advance));
            e.m_Right = fmaxf(e.m_Right, fmaxf(g.m_X, g.m_X + g.m_Advance));
        }
        return e;
    }

    // The decoration bit and pattern a glyph's current span gives a run, or
    // false when its span does not enable it.
    bool SpanDecoration(const TextLayout* layout, const TextGlyph& g, uint8_t kind, uint8_t* pattern)
    {
        // Glyphs outside every span carry 0xFFFF here, which fails this range test. The pattern is
        // left unwritten in that case, so callers may read it only after a true result.
        if (g.m_StyleSpan >= layout->m_StyleSpans.Size())
            return false;
        const TextStyleSpan& span = layout->m_StyleSpans[g.m_StyleSpan];
        const uint8_t bit = kind == TEXT_DECORATION_KIND_UNDERLINE ? TEXT_DECORATION_UNDERLINE : TEXT_DECORATION_STRIKETHROUGH;
        *pattern = kind == TEXT_DECORATION_KIND_UNDERLINE ? span.m_UnderlinePattern : span.m_StrikethroughPattern;
        // A pattern of 0xFF turns the decoration off even when its flag bit is set.
        return (span.m_DecorationFlags & bit) && *pattern != 0xFF;
    }

    // Growing can move the array, so references to earlier decorations do not survive a push.
    void PushDecoration(TextLayout* layout, const TextDecoration& d)
    {
        if (layout->m_Decorations.Full())
            layout->m_Decorations.OffsetCapacity(8);
        layout->m_Decorations.Push(d);
    }

    // Orders by left edge, then the wider segment first, then by glyph index. The last key makes
    // the order total, which matters because qsort is not stable.
    int CompareSegments(const void* a, const void* b)
    {
        const FontDecorationSegment* sa = (const FontDecorationSegment*)a;
        const FontDecorationSegment* sb = (const FontDecorationSegment*)b;
        if (sa->m_X != sb->m_X)
            return sa->m_X < sb->m_X ? -1 : 1;
        if (sa->m_Width != sb->m_Width)
            return sa->m_Width > sb->m_Width ? -1 : 1;
        return sa->m_Glyph < sb->m_Glyph ? -1 : (sa->m_Glyph > sb->m_Glyph ? 1 : 0);
    }

    // Decides between one quad and one segment per glyph. Segments are needed when a glyph's style
    // or span differs from the first one's, or when the shared span has a gradient of the kinds
    // tested at the end. A single glyph is its own quad, so it needs none.
    bool NeedsSegments(TextLayout* layout, const TextDecoration& d)
    {
        if (d.m_GlyphCount <= 1)
            return false;
        const TextGlyph& first = layout->m_Glyphs[d.m_GlyphStart];
        for (uint32_t i = 1; i < d.m_GlyphCount; ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[d.m_GlyphStart + i];
            if (g.m_Style != first.m_Style || g.m_StyleSpan != first.m_StyleSpan)
                return true;
        }
        if (first.m_StyleSpan >= layout->m_StyleSpans.Size())
            return false;
        const TextStyleSpan& span = layout->m_StyleSpans[first.m_StyleSpan];
        const TextEffect* gradient = 0;
        // A first effect of 0xFFFF means the span has no effects. The loop does not stop at a
        // match, so the last gradient with a non-empty range decides.
        for (uint32_t i = 0; span.m_FirstEffect != 0xFFFF && i < span.m_EffectCount; ++i)
        {
            const TextEffect& e = layout->m_Effects[layout->m_EffectIndices[span.m_FirstEffect + i]];
            if (e.m_Type == TEXT_EFFECT_GRADIENT && e.m_RangeLength > 0)
                gradient = &e;
        }
        if (!gradient)
            return false;
        const TextEffectGradient& g = gradient->m_Gradient;
        return g.m_Mode == 0 || (g.m_Mode == 2 && (g.m_Colors[0][3] != g.m_Colors[1][3] || g.m_Colors[2][3] != g.m_Colors[3][3]));
    }

    // Gets the index from the reference's address, so a copied decoration trips the first assert.
    // The second one catches offsets that were built for a shorter list.
    uint32_t DecorationIndex(TextLayout* layout, const TextDecoration& d)
    {
        const TextDecoration* decorations = layout->m_Decorations.Begin();
        dmAssertMsg(&d >= decorations && &d < decorations + layout->m_Decorations.Size(),
                    "&decoration >= decorations && &decoration < decorations + layout->m_Decorations.Size()");
        uint32_t index = (uint32_t)(&d - decorations);
        dmAssertMsg(index < layout->m_DecorationGeometryOffsets.Size(), "decoration_index < layout->m_DecorationGeometryOffsets.Size()");
        return index;
    }
}

// Rebuilds the list from the runs, so it can be repeated after span changes. It leaves the
// geometry offsets alone; they have to be rebuilt before segments are read again.
void RefreshDecorations(TextLayout* layout)
{
    layout->m_Decorations.SetSize(0);
    for (uint32_t r = 0; r < layout->m_DecorationRuns.Size(); ++r)
    {
        const TextDecorationRun& run = layout->m_DecorationRuns[r];
        Extent whole = GlyphExtent(layout, run.m_GlyphStart, run.m_GlyphCount);
        const uint32_t end = run.m_GlyphStart + run.m_GlyphCount;
        uint32_t j = run.m_GlyphStart;
        while (j < end)
        {
            uint8_t pattern;
            if (!SpanDecoration(layout, layout->m_Glyphs[j], run.m_Kind, &pattern))
            {
                ++j;
                continue;
            }
            uint32_t k = j + 1;
            uint8_t next;
            // A piece goes on over span borders as long as the decoration stays enabled with the
            // same pattern.
            while (k < end && SpanDecoration(layout, layout->m_Glyphs[k], run.m_Kind, &next) && next == pattern)
                ++k;
            TextDecoration d;
            memset(&d, 0, sizeof(d));
            d.m_Y = run.m_Y;
            d.m_Thickness = run.m_Thickness;
            d.m_Line = run.m_Line;
            d.m_GlyphStart = j;
            d.m_GlyphCount = (uint32_t)(k - j);
            memcpy(d.m_Reserved, run.m_Reserved, sizeof(d.m_Reserved));
            // An unbroken run keeps the engine's own numbers, which may differ from the glyph
            // extent, for example by padding.
            if (j == run.m_GlyphStart && k == end)
            {
                d.m_X = run.m_X;
                d.m_Width = run.m_Width;
                d.m_PatternOrigin = run.m_PatternOrigin;
                d.m_Pattern = run.m_Pattern;
            }
            else
            {
                // A piece is inset from the run by as much as its glyphs are inset from the run's
                // glyphs. With a run at 12 of width 100, glyphs from 10 to 110 and a piece from 40
                // to 70, x is 12 + 30 = 42 and the width is 112 - 40 - 42 = 30.
                Extent piece = GlyphExtent(layout, j, k - j);
                const float run_end = run.m_X + run.m_Width;
                d.m_X = fminf(run_end, run.m_X + (piece.m_Left - whole.m_Left));
                // Moving the origin along with x keeps the dash phase the piece would have had
                // inside the whole run.
                d.m_PatternOrigin = run.m_PatternOrigin + (d.m_X - run.m_X);
                d.m_Width = fmaxf(run_end - (whole.m_Right - piece.m_Right) - d.m_X, 0.0f);
                d.m_Pattern = pattern;
            }
            PushDecoration(layout, d);
            j = k;
        }
    }
}

// Works in two passes: the first assigns offsets and adds up the segments, the second fills them
// in. Knowing the total up front lets the pushes stay within the reserved capacity.
void TextLayoutInitializeDecorationGeometry(TextLayout* layout)
{
    const uint32_t count = layout->m_Decorations.Size();
    TextLayoutReserve(layout->m_DecorationGeometryOffsets, count);
    layout->m_DecorationGeometryOffsets.SetSize(count);
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const TextDecoration& d = layout->m_Decorations[i];
        if (NeedsSegments(layout, d))
        {
            layout->m_DecorationGeometryOffsets[i] = total;
            total += d.m_GlyphCount;
        }
        else
        {
            // UINT32_MAX marks a decoration drawn as a single quad without stored segments.
            layout->m_DecorationGeometryOffsets[i] = UINT32_MAX;
        }
    }
    TextLayoutReserve(layout->m_DecorationGeometry, total);
    layout->m_DecorationGeometry.SetSize(0);
    for (uint32_t i = 0; i < count; ++i)
    {
        const TextDecoration& d = layout->m_Decorations[i];
        uint32_t geometry_start = layout->m_DecorationGeometryOffsets[i];
        if (geometry_start == UINT32_MAX)
            continue;
        dmAssertMsg(geometry_start == layout->m_DecorationGeometry.Size(), "geometry_start == layout->m_DecorationGeometry.Size()");
        const float end = d.m_X + d.m_Width;
        for (uint32_t k = 0; k < d.m_GlyphCount; ++k)
        {
            const TextGlyph& g = layout->m_Glyphs[d.m_GlyphStart + k];
            FontDecorationSegment s;
            s.m_Glyph = d.m_GlyphStart + k;
            // Clamps the glyph's advance to the decoration. For a decoration from 10 to 30, a
            // glyph at 5 with advance 10 gives x = 10 and width 5; one wholly outside gets width
            // 0.
            s.m_X = fmaxf(d.m_X, fminf(end, fminf(g.m_X, g.m_X + g.m_Advance)));
            s.m_Width = fmaxf(s.m_X, fminf(end, fmaxf(g.m_X, g.m_X + g.m_Advance))) - s.m_X;
            layout->m_DecorationGeometry.Push(s);
        }
        FontDecorationSegment* segs = layout->m_DecorationGeometry.Begin() + geometry_start;
        const uint32_t n = d.m_GlyphCount;
        // Glyph order need not be left-to-right order, and the tiling below walks from left to
        // right. Each segment keeps its glyph index, so the link to the glyph survives sorting.
        qsort(segs, n, sizeof(FontDecorationSegment), CompareSegments);

        uint32_t first_nonzero = n;
        for (uint32_t k = 0; k < n && first_nonzero == n; ++k)
            if (segs[k].m_Width != 0.0f)
                first_nonzero = k;
        // When no glyph covers any width, the first segment takes the whole decoration so that it
        // still shows.
        if (first_nonzero == n)
        {
            segs[0].m_X = d.m_X;
            segs[0].m_Width = d.m_Width;
            continue;
        }
        // Tile: each non-empty segment runs to the midpoint between its end
        // and the next non-empty segment's start, the last one to the end.
        float u = d.m_X;
        uint32_t k = first_nonzero;
        // For a decoration from 0 to 30 with segments 0 to 8 and 12 to 20, the first becomes 0 to
        // 10 and the second 10 to 30. Empty segments stay in the list with width 0, so the count
        // remains equal to the glyph count.
        while (k < n)
        {
            uint32_t next = k + 1;
            while (next < n && segs[next].m_Width == 0.0f)
                ++next;
            float own_end = segs[k].m_X + segs[k].m_Width;
            float stop = next < n ? (own_end + segs[next].m_X) * 0.5f : end;
            // Clamping to the current position and the end keeps widths from going negative when
            // segments overlap.
            stop = fminf(fmaxf(stop, u), end);
            segs[k].m_X = u;
            segs[k].m_Width = stop - u;
            u = stop;
            k = next;
        }
    }
}

uint32_t TextLayoutGetDecorationCount(TextLayout* layout)
{
    return layout->m_Decorations.Size();
}

const TextDecoration* TextLayoutGetDecorations(TextLayout* layout)
{
    return layout->m_Decorations.Begin();
}

bool TextLayoutDecorationRequiresGlyphSegments(TextLayout* layout, const TextDecoration& decoration)
{
    return layout->m_DecorationGeometryOffsets[DecorationIndex(layout, decoration)] != UINT32_MAX;
}

// The segment index counts from left to right, not in glyph order; m_Glyph in the result names the
// glyph. Valid only for decorations that have stored segments.
FontDecorationSegment TextLayoutGetDecorationGeometry(TextLayout* layout, const TextDecoration& decoration, uint32_t segment_index)
{
    uint32_t offset = layout->m_DecorationGeometryOffsets[DecorationIndex(layout, decoration)];
    dmAssertMsg(segment_index < decoration.m_GlyphCount, "segment_index < decoration.m_GlyphCount");
    dmAssertMsg(offset != UINT32_MAX, "geometry_offset != UINT32_MAX");
    uint32_t index = offset + segment_index;
    dmAssertMsg(index < layout->m_DecorationGeometry.Size(), "geometry_index < layout->m_DecorationGeometry.Size()");
    return layout->m_DecorationGeometry[index];
}

bool FontDecorationRequiresGlyphSegments(TextLayout* layout, const TextDecoration& decoration)
{
    return TextLayoutDecorationRequiresGlyphSegments(layout, decoration);
}

uint32_t FontGetDecorationQuadCount(TextLayout* layout, const TextDecoration& decoration)
{
    return FontDecorationRequiresGlyphSegments(layout, decoration) ? decoration.m_GlyphCount : 1;
}

// The segment count should be the one from FontGetDecorationQuadCount. A count of 1 returns the
// full decoration without touching the stored geometry.
void FontGetDecorationSegment(TextLayout* layout, const TextDecoration& decoration, uint32_t segment_index, uint32_t segment_count,
                              FontDecorationSegment* out)
{
    dmAssertMsg(segment_index < segment_count, "segment_index < segment_count");
    dmAssertMsg(segment_count == 1 || segment_count == decoration.m_GlyphCount, "segment_count == 1 || segment_count == decoration.m_GlyphCount");
    if (segment_count == 1)
    {
        out->m_Glyph = decoration.m_GlyphStart;
        out->m_X = decoration.m_X;
        out->m_Width = decoration.m_Width;
        return;
    }
    *out = TextLayoutGetDecorationGeometry(layout, decoration, segment_index);
}

// Expresses the segment's ends in dash periods, measured from the pattern origin so that
// neighboring segments continue the same dashes. Patterns other than 1 leave all fields at zero.
void FontGetDecorationPattern(const TextDecoration& d, const FontDecorationSegment& segment, FontDecorationPattern* out)
{
    memset(out, 0, sizeof(*out));
    if (d.m_Pattern != 1)
        return;
    // Thickness 2 gives a dash of 6 and a gap of 4, so the period is 10 and the fraction 0.6; an
    // offset of 25 then starts at 2.5. The minimum of 1 for dash and gap keeps the period at 2 or
    // more for thin lines.
    float dash = fmaxf(3.0f * d.m_Thickness, 1.0f);
    float period = dash + fmaxf(2.0f * d.m_Thickness, 1.0f);
    float o = d.m_PatternOrigin + segment.m_X - d.m_X;
    out->m_Start = o / period;
    out->m_End = (o + segment.m_Width) / period;
    out->m_DashFraction = dash / period;
}

// Gives one quad the colors of its outermost glyphs: corners 0 and 2 come from the leftmost glyph,
// 1 and 3 from the rightmost. The decoration must hold at least one glyph, which
// RefreshDecorations ensures.
void FontGetDecorationFaceColors(TextLayout* layout, const TextDecoration& d, const float* base_colors, TextGlyphFaceColors* out)
{
    uint32_t left = d.m_GlyphStart, right = d.m_GlyphStart;
    // Searches by position because the first and last glyph by index need not be the outermost
    // ones.
    for (uint32_t i = d.m_GlyphStart; i < d.m_GlyphStart + d.m_GlyphCount; ++i)
    {
        const TextGlyph& g = layout->m_Glyphs[i];
        if (g.m_X < layout->m_Glyphs[left].m_X)
            left = i;
        if (g.m_X + g.m_Width > layout->m_Glyphs[right].m_X + layout->m_Glyphs[right].m_Width)
            right = i;
    }
    TextGlyphFaceColors l, r;
    TextLayoutGetGlyphFaceColors(layout, layout->m_Glyphs[left], base_colors, &l);
    TextLayoutGetGlyphFaceColors(layout, layout->m_Glyphs[right], base_colors, &r);
    for (int c = 0; c < 4; ++c)
        memcpy(out->m_Colors[c], (c == 0 || c == 2) ? l.m_Colors[c] : r.m_Colors[c], sizeof(float) * 4);
}
