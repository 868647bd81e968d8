// Style state of a layout: the base named style, the refresh when named
// styles change, and per-glyph render data with animated effects.

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "font/text_layout.h"
#include "font/text_layout_private.h"

// Layout styles, spans and effects sit in tables addressed by 16-bit index: a base part, whose
// sizes TextLayoutInitializeObjectStyles records, and derived entries appended behind it. When the
// collection's named style revision changes, a refresh cuts the tables back to the base part,
// points the glyphs at their base entries again and rebuilds the rest, the named style first and
// objects after it. The render data functions then follow a glyph's style and span indices to its
// colours and effects. Effects are computed from m_EffectTime alone, with no state carried between
// frames. Initialization has to run before any refresh, because the restore step relies on the
// recorded sizes.
static const uint32_t TABLE_LIMIT = 65535;

// Lays b over m: fields flagged in b overwrite those in m, and the others keep their value. The
// later style in a chain of calls therefore wins.
void TextApplyStyle(TextRenderStyle* m, const TextRenderStyle& b)
{
    const uint32_t f = b.m_Flags;
    if (f & TEXT_STYLE_FACE_COLOR)
        memcpy(m->m_FaceColor, b.m_FaceColor, sizeof(m->m_FaceColor));
    if (f & TEXT_STYLE_FONT_SIZE)
    {
        // The value has no meaning without its unit, so the two are copied as a pair.
        m->m_FontSize = b.m_FontSize;
        m->m_FontSizeUnit = b.m_FontSizeUnit;
    }
    if (f & TEXT_STYLE_OUTLINE_COLOR)
    {
        // A separate alpha in m would otherwise override the alpha of the incoming colour when
        // render data is built. If b carries its own alpha, the final flag merge sets the bit
        // again.
        m->m_Flags &= ~(uint32_t)TEXT_STYLE_OUTLINE_ALPHA;
        memcpy(m->m_OutlineColor, b.m_OutlineColor, sizeof(m->m_OutlineColor));
    }
    if (f & TEXT_STYLE_SHADOW_COLOR)
    {
        m->m_Flags &= ~(uint32_t)TEXT_STYLE_SHADOW_ALPHA;
        memcpy(m->m_ShadowColor, b.m_ShadowColor, sizeof(m->m_ShadowColor));
    }
    if (f & TEXT_STYLE_OUTLINE_WIDTH)
        m->m_OutlineWidth = b.m_OutlineWidth;
    if (f & TEXT_STYLE_SHADOW_X)
        m->m_ShadowX = b.m_ShadowX;
    if (f & TEXT_STYLE_SHADOW_Y)
        m->m_ShadowY = b.m_ShadowY;
    if (f & TEXT_STYLE_SHADOW_BLUR)
        m->m_ShadowBlur = b.m_ShadowBlur;
    if (f & TEXT_STYLE_OUTLINE_ALPHA)
        m->m_OutlineAlpha = b.m_OutlineAlpha;
    if (f & TEXT_STYLE_SHADOW_ALPHA)
        m->m_ShadowAlpha = b.m_ShadowAlpha;
    m->m_Flags |= f;
}

// Replaces the style and span tables with one entry each, covering the whole text. Only the font
// size and the decoration are taken from the named style here; its colours and effects are merged
// later by RefreshObjectStyles.
void TextLayoutAdoptResolvedMarkup(TextLayout* layout, const TextLayoutSettings* settings, uint32_t glyph_count)
{
    FontCollection* collection = layout->m_FontCollection;
    const float base = settings->m_Size;
    float size = base;
    const TextRenderStyle* named = FontCollectionGetNamedStyle(collection, layout->m_BaseStyle);
    if (named && (named->m_Flags & TEXT_STYLE_FONT_SIZE))
    {
        // With a base size of 20, an add of 4 gives 24, a multiply by 1.5 gives 30, and any other
        // unit takes the value as the size itself.
        float s = named->m_FontSizeUnit == TEXT_FONT_SIZE_ADD        ? base + named->m_FontSize
                  : named->m_FontSizeUnit == TEXT_FONT_SIZE_MULTIPLY ? base * named->m_FontSize
                                                                     : named->m_FontSize;
        // A NaN, infinite, zero or negative result leaves the base size in force.
        if (isfinite(s) && s > 0.0f)
            size = s;
    }
    TextRenderStyle style;
    // Clearing the whole struct also clears padding, which matters because AddLayoutStyle compares
    // styles byte by byte.
    memset(&style, 0, sizeof(style));
    style.m_FontSize = size;
    style.m_Flags = size != base ? TEXT_STYLE_FONT_SIZE : 0;
    TextLayoutReserve(layout->m_Styles, 1);
    layout->m_Styles.SetSize(0);
    layout->m_Styles.Push(style);

    const TextNamedStyleDecoration* decoration = FontCollectionGetNamedStyleDecoration(collection, layout->m_BaseStyle);
    TextStyleSpan span;
    memset(&span, 0, sizeof(span));
    span.m_TextLength = glyph_count;
    // 0xFFFF marks a span without effects.
    span.m_FirstEffect = 0xFFFF;
    // m_OwnDecorationFlags stays zero, so these decorations count as inherited and
    // ApplyBaseDecoration may replace them later.
    span.m_DecorationFlags = decoration ? decoration->m_Flags : 0;
    span.m_UnderlinePattern = decoration ? decoration->m_UnderlinePattern : 0;
    span.m_StrikethroughPattern = decoration ? decoration->m_StrikethroughPattern : 0;
    TextLayoutReserve(layout->m_StyleSpans, 1);
    layout->m_StyleSpans.SetSize(0);
    layout->m_StyleSpans.Push(span);
}

// Returns the index of an identical style or appends a new one. base_flags are the flags the style
// had before the named style was merged in; they take part in the match, so equal looking styles
// with different explicit fields stay apart.
uint16_t AddLayoutStyle(TextLayout* layout, const TextRenderStyle& style, uint32_t base_flags)
{
    for (uint32_t i = 0; i < layout->m_Styles.Size(); ++i)
        if (layout->m_StyleBaseFlags[i] == base_flags && memcmp(&layout->m_Styles[i], &style, sizeof(style)) == 0)
            return (uint16_t)i;
    // The last index handed out is 65534, which keeps 0xFFFF free as the failure value that
    // callers test for.
    if (layout->m_Styles.Size() >= TABLE_LIMIT)
        return 0xFFFF;
    // The two arrays run in parallel and have to grow together.
    PushGrow(layout->m_Styles, style);
    PushGrow(layout->m_StyleBaseFlags, base_flags);
    return (uint16_t)(layout->m_Styles.Size() - 1);
}

// Records what belongs to the base part of the layout, then applies named and object styles for
// the first time. Call it once the glyphs, styles, spans and effects are filled in, since entries
// added later would be dropped by the next restore.
void TextLayoutInitializeObjectStyles(TextLayout* layout)
{
    FontCollection* collection = layout->m_FontCollection;
    if (layout->m_BaseStyle && !FontCollectionGetNamedStyle(collection, layout->m_BaseStyle) &&
        FontCollectionNoteMissingStyle(collection, layout->m_BaseStyle))
        LogInternal(LOG_SEVERITY_WARNING, "FONT", "Font style '%s' is unavailable; using no base style",
                    dmHashReverseSafe64(layout->m_BaseStyle));
    // These sizes must be taken before RefreshObjectStyles appends anything, or derived entries
    // would survive a restore.
    layout->m_BaseStyleCount = (uint16_t)layout->m_Styles.Size();
    layout->m_BaseEffectCount = (uint16_t)layout->m_Effects.Size();
    layout->m_BaseEffectIndexCount = (uint16_t)layout->m_EffectIndices.Size();
    layout->m_BaseStyleSpanCount = (uint16_t)layout->m_StyleSpans.Size();
    TextLayoutReserve(layout->m_StyleBaseFlags, layout->m_Styles.Capacity());
    layout->m_StyleBaseFlags.SetSize(layout->m_Styles.Size());
    for (uint32_t i = 0; i < layout->m_Styles.Size(); ++i)
        layout->m_StyleBaseFlags[i] = layout->m_Styles[i].m_Flags;
    TextLayoutReserve(layout->m_ObjectStyleOverrides, layout->m_Objects.Size());
    layout->m_ObjectStyleOverrides.SetSize(layout->m_Objects.Size());
    for (uint32_t i = 0; i < layout->m_Objects.Size(); ++i)
        layout->m_ObjectStyleOverrides[i] = 0;
    for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
    {
        // The refresh overwrites m_Style and m_StyleSpan, so the original indices are kept beside
        // them.
        layout->m_Glyphs[i].m_BaseStyle = layout->m_Glyphs[i].m_Style;
        layout->m_Glyphs[i].m_BaseStyleSpan = layout->m_Glyphs[i].m_StyleSpan;
    }
    if (!layout->m_Objects.Empty() || layout->m_BaseStyle)
    {
        // A revision of -1 differs from the collection's usual count and so forces the refresh.
        // Nothing has been appended yet, hence no restore.
        layout->m_NamedStyleRevision = -1;
        RefreshObjectStyles(layout, false);
    }
    else
    {
        // With no objects and no base style there is nothing to merge, so the current revision is
        // simply marked as handled.
        layout->m_NamedStyleRevision = (int32_t)FontCollectionGetNamedStyleRevision(collection);
    }
    RefreshDecorations(layout);
}

// Undoes a refresh by truncation, which works because derived entries are only appended. Glyph
// indices are reset in the same pass, as they may point into the part that was cut off.
static void RestoreBaseStyles(TextLayout* layout)
{
    layout->m_Styles.SetSize(layout->m_BaseStyleCount);
    layout->m_StyleBaseFlags.SetSize(layout->m_BaseStyleCount);
    layout->m_Effects.SetSize(layout->m_BaseEffectCount);
    layout->m_EffectIndices.SetSize(layout->m_BaseEffectIndexCount);
    layout->m_StyleSpans.SetSize(layout->m_BaseStyleSpanCount);
    for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
    {
        layout->m_Glyphs[i].m_Style = layout->m_Glyphs[i].m_BaseStyle;
        layout->m_Glyphs[i].m_StyleSpan = layout->m_Glyphs[i].m_BaseStyleSpan;
    }
}

// Edits the base spans in place, rebuilding the flags from m_OwnDecorationFlags each time so that
// repeated refreshes don't accumulate. It runs before ApplyBaseEffects, whose span copies then
// carry the result.
static void ApplyBaseDecoration(TextLayout* layout, const TextNamedStyleDecoration* named)
{
    for (uint32_t i = 0; i < layout->m_BaseStyleSpanCount; ++i)
    {
        TextStyleSpan& span = layout->m_StyleSpans[i];
        uint8_t flags = named ? named->m_Flags : 0;
        span.m_DecorationFlags = span.m_OwnDecorationFlags | flags;
        // A span that sets its own underline keeps its own pattern; the named pattern fills in
        // only for an inherited one.
        if (named && !(span.m_OwnDecorationFlags & TEXT_DECORATION_UNDERLINE))
            span.m_UnderlinePattern = named->m_UnderlinePattern;
        if (named && !(span.m_OwnDecorationFlags & TEXT_DECORATION_STRIKETHROUGH))
            span.m_StrikethroughPattern = named->m_StrikethroughPattern;
    }
}

// Old style index to new, kept per thread for its capacity.
static thread_local dmArray<uint16_t> t_StyleRemap;

// Puts the named style underneath each base style and redirects the glyphs. If the named style has
// a red face and outline width 2 and the base style a blue face, the merged style is blue with
// width 2.
static void ApplyBaseStyles(TextLayout* layout, const TextRenderStyle& named)
{
    const uint32_t count = layout->m_BaseStyleCount;
    dmArray<uint16_t>& remap = t_StyleRemap;
    TextLayoutReserve(remap, count);
    remap.SetSize(0);
    for (uint32_t i = 0; i < count; ++i)
    {
        TextRenderStyle merged = named;
        TextApplyStyle(&merged, layout->m_Styles[i]);
        uint16_t index = AddLayoutStyle(layout, merged, layout->m_StyleBaseFlags[i]);
        // When the table is full the glyph keeps its unmerged style, which is still a valid index.
        remap.Push(index == 0xFFFF ? (uint16_t)i : index);
    }
    for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
    {
        TextGlyph& g = layout->m_Glyphs[i];
        // The comparison keeps indices outside the remap table, such as 0xFFFF, unchanged.
        if (g.m_Style < count)
            g.m_Style = remap[g.m_Style];
    }
}

// named_prefix: per span, how many of its effects lead from the base style.
static void ApplyBaseEffects(TextLayout* layout, const TextEffect* named, uint32_t n, dmArray<uint16_t>& named_prefix)
{
    // named_prefix stays empty here and also when the limit check below gives up.
    if (n == 0)
        return;
    const uint32_t base_spans = layout->m_BaseStyleSpanCount;
    uint32_t indices = layout->m_EffectIndices.Size();
    uint32_t largest_end = 0;
    for (uint32_t i = 0; i < base_spans; ++i)
    {
        const TextStyleSpan& s = layout->m_StyleSpans[i];
        // This is an upper bound, because a gradient may be left out for some spans. It serves
        // both the limit check and the reservation.
        indices += n + s.m_EffectCount;
        if (s.m_TextStart + s.m_TextLength > largest_end)
            largest_end = s.m_TextStart + s.m_TextLength;
    }
    // The check comes before any change, so the named effects are added as a whole or not at all
    // and no 16-bit index can wrap.
    if (layout->m_Effects.Size() + n >= 65536 || layout->m_StyleSpans.Size() + base_spans >= 65536 || indices >= 65536)
    {
        LogInternal(LOG_SEVERITY_WARNING, "FONT", "Base font style effects exceed the text layout limit");
        return;
    }
    const uint32_t first_named = layout->m_Effects.Size();
    layout->m_Effects.OffsetCapacity((int32_t)n);
    for (uint32_t i = 0; i < n; ++i)
    {
        TextEffect e = named[i];
        // Named effects run over the whole text instead of restarting in each span. Spans 0 to 5
        // and 5 to 12 give a range of 0 to 12.
        e.m_RangeStart = 0;
        e.m_RangeLength = largest_end;
        layout->m_Effects.Push(e);
    }
    const uint32_t first_new_span = layout->m_StyleSpans.Size();
    layout->m_StyleSpans.OffsetCapacity((int32_t)base_spans);
    layout->m_EffectIndices.SetCapacity(indices);
    for (uint32_t i = 0; i < base_spans; ++i)
    {
        // The span is copied so that the base entry stays intact for RestoreBaseStyles.
        TextStyleSpan span = layout->m_StyleSpans[i];
        // An explicit face colour beats an inherited gradient, which would otherwise paint over
        // it.
        const bool face_set = span.m_Style < layout->m_StyleBaseFlags.Size() &&
                              (layout->m_StyleBaseFlags[span.m_Style] & TEXT_STYLE_FACE_COLOR);
        uint16_t first = (uint16_t)layout->m_EffectIndices.Size();
        for (uint32_t k = 0; k < n; ++k)
            if (!(face_set && named[k].m_Type == TEXT_EFFECT_GRADIENT))
                layout->m_EffectIndices.Push((uint16_t)(first_named + k));
        // For a named wave and gradient on a span with its own face colour and jitter, the list
        // becomes wave, jitter: the prefix is 1 and the effect count 2.
        const uint16_t prefix = (uint16_t)(layout->m_EffectIndices.Size() - first);
        // Own effects follow the named ones, so an own gradient wins, as the last gradient in the
        // list is the one drawn.
        for (uint32_t k = 0; k < span.m_EffectCount; ++k)
            layout->m_EffectIndices.Push(layout->m_EffectIndices[span.m_FirstEffect + k]);
        span.m_EffectCount = (uint16_t)(layout->m_EffectIndices.Size() - first);
        span.m_FirstEffect = span.m_EffectCount ? first : 0xFFFF;
        layout->m_StyleSpans.Push(span);
        named_prefix.SetCapacity(layout->m_StyleSpans.Size());
        // Spans before the new ones have no named effects, so their places are filled with zero to
        // keep the array indexed by span.
        while (named_prefix.Size() < layout->m_StyleSpans.Size())
            named_prefix.Push(0);
        named_prefix[layout->m_StyleSpans.Size() - 1] = prefix;
    }
    for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
    {
        TextGlyph& g = layout->m_Glyphs[i];
        // One copy was pushed per base span in the same order, so a fixed offset finds it: with
        // three base spans and copies starting at 3, span 1 becomes 4.
        if (g.m_StyleSpan < base_spans)
            g.m_StyleSpan = (uint16_t)(first_new_span + g.m_StyleSpan);
    }
}

// Rebuilds the derived styles and returns true, or returns false at once if the revision is
// unchanged. Pass restore as false only when nothing has been derived yet.
bool RefreshObjectStyles(TextLayout* layout, bool restore)
{
    FontCollection* collection = layout->m_FontCollection;
    const int32_t revision = (int32_t)FontCollectionGetNamedStyleRevision(collection);
    if (revision == layout->m_NamedStyleRevision)
        return false;
    if (restore)
        RestoreBaseStyles(layout);
    const TextRenderStyle* named = layout->m_BaseStyle ? FontCollectionGetNamedStyle(collection, layout->m_BaseStyle) : 0;
    dmArray<uint16_t> named_prefix;
    if (named)
    {
        ApplyBaseDecoration(layout, FontCollectionGetNamedStyleDecoration(collection, layout->m_BaseStyle));
        ApplyBaseStyles(layout, *named);
        uint32_t n = 0;
        const TextEffect* effects = FontCollectionGetNamedStyleEffects(collection, layout->m_BaseStyle, &n);
        ApplyBaseEffects(layout, effects, n, named_prefix);
    }
    // Objects come last because they build on the merged base styles, and named_prefix tells them
    // which effects were inherited.
    if (!layout->m_Objects.Empty())
        ApplyObjectStyles(layout, named_prefix);
    layout->m_NamedStyleRevision = revision;
    return true;
}

// Decorations are rebuilt after the styles and spans they draw on, and their geometry after that.
// False means the layout was left as it was.
bool TextLayoutRefreshObjectStyles(TextLayout* layout)
{
    if (!RefreshObjectStyles(layout, true))
        return false;
    RefreshDecorations(layout);
    TextLayoutInitializeDecorationGeometry(layout);
    return true;
}

// Render data before effects: the style's fields where it sets them, the
// base colour elsewhere.
static void InitializeGlyphRenderData(const TextRenderStyle* style, const float* base_colors, TextGlyphRenderData* out)
{
    memset(out, 0, sizeof(*out));
    const uint32_t flags = style ? style->m_Flags : 0;
    const float* face = (flags & TEXT_STYLE_FACE_COLOR) ? style->m_FaceColor : base_colors;
    for (int c = 0; c < 4; ++c)
        memcpy(out->m_FaceColors[c], face, sizeof(float) * 4);
    memcpy(out->m_OutlineColor, (flags & TEXT_STYLE_OUTLINE_COLOR) ? style->m_OutlineColor : base_colors, sizeof(float) * 4);
    memcpy(out->m_ShadowColor, (flags & TEXT_STYLE_SHADOW_COLOR) ? style->m_ShadowColor : base_colors, sizeof(float) * 4);
    // The separate alpha is written after the colour copy, which would overwrite it. Colour alpha
    // 1.0 with outline alpha 0.5 ends up as 0.5.
    if (flags & TEXT_STYLE_OUTLINE_ALPHA)
        out->m_OutlineColor[3] = style->m_OutlineAlpha;
    if (flags & TEXT_STYLE_SHADOW_ALPHA)
        out->m_ShadowColor[3] = style->m_ShadowAlpha;
    if (flags & TEXT_STYLE_OUTLINE_WIDTH)
        out->m_OutlineWidth = style->m_OutlineWidth;
    if (flags & TEXT_STYLE_SHADOW_X)
        out->m_ShadowX = style->m_ShadowX;
    if (flags & TEXT_STYLE_SHADOW_Y)
        out->m_ShadowY = style->m_ShadowY;
    if (flags & TEXT_STYLE_SHADOW_BLUR)
        out->m_ShadowBlur = style->m_ShadowBlur;
    out->m_Flags = flags;
}

// Scrambles the bits so that neighbouring inputs give unrelated results. Each step is reversible,
// so different inputs never collide; 0 stays 0.
static uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A pure function of its inputs, so a glyph gets the same angle for the same step in every frame.
// The masked value is below 2^24, which puts the result in the range from 0 up to but not
// including 2 pi.
static double JitterAngle(uint32_t seed, uint32_t step, uint32_t effect)
{
    uint32_t h = seed ^ Mix(step) ^ Mix(effect);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return (double)((h >> 16) ^ (h & 0xFFFFFF)) * 2.0 * M_PI / 16777216.0;
}

static void ApplyJitter(const TextEffect& e, uint32_t effect_index, const TextGlyph& glyph, double time, TextGlyphRenderData* out)
{
    const TextEffectJitter& j = e.m_Jitter;
    if (!(j.m_Amplitude > 0.0f))
        return;
    double t = time * j.m_Speed;
    // At time 0.25 and speed 10, t is 2.5: the glyph is halfway between its positions for steps 2
    // and 3. The next step starts from the angle this one ends on, so the motion has no jumps.
    double k = floor(t), f = t - k;
    // Going through int64_t lets a negative step wrap, where a direct conversion to unsigned would
    // be undefined.
    uint32_t step = (uint32_t)(int64_t)k;
    // Fit 1 seeds by the range, so its glyphs move as one; otherwise each text index moves on its
    // own.
    uint32_t seed = j.m_Fit == 1 ? e.m_RangeStart : glyph.m_TextIndex;
    uint32_t salt = effect_index + 0x9E3779B9u;
    double a0 = JitterAngle(seed, step, salt), a1 = JitterAngle(seed, step + 1, salt);
    // The blend is between two points on the circle, not between angles, so the offset never
    // exceeds the amplitude. It is added, letting several effects stack.
    out->m_OffsetX += (float)((sin(a0) + (sin(a1) - sin(a0)) * f) * j.m_Amplitude);
    out->m_OffsetY += (float)((cos(a0) + (cos(a1) - cos(a0)) * f) * j.m_Amplitude);
}

static void ApplyWave(const TextEffect& e, const TextGlyph& glyph, double time, TextGlyphRenderData* out)
{
    const TextEffectWave& w = e.m_Wave;
    if (w.m_Amplitude == 0.0f)
        return;
    double t = time * w.m_Speed;
    // Converting before subtracting avoids unsigned wrap if the glyph lies before the range. Fit 1
    // drops the position, so the whole range rises and falls together.
    double p = w.m_Fit == 1 ? 0.0 : (double)glyph.m_TextIndex - (double)e.m_RangeStart;
    // Whole turns of t are removed to keep the sine argument small after long running times. With
    // wavelength 8 at time 0, the third glyph is a quarter turn in and gets the full amplitude.
    out->m_OffsetY += (float)(sin((p / w.m_Wavelength + (t - floor(t))) * 2.0 * M_PI) * w.m_Amplitude);
}

// Folds v into a 0 to 1 to 0 ramp with period 2, so gradients run back and forth without a seam:
// 1.25 gives 0.75 and -0.25 gives 0.25.
static double Triangle(double v)
{
    v = v - 2.0 * floor(v / 2.0);
    return v > 1.0 ? 2.0 - v : v;
}

// Blends four colours: a moves from colour 0 to 1 and from 2 to 3, b from the first pair to the
// second.
static void Bilerp(const TextEffectGradient& g, double a, double b, float out[4])
{
    for (int i = 0; i < 4; ++i)
    {
        double top = g.m_Colors[0][i] + (g.m_Colors[1][i] - g.m_Colors[0][i]) * a;
        double bottom = g.m_Colors[2][i] + (g.m_Colors[3][i] - g.m_Colors[2][i]) * a;
        out[i] = (float)(top + (bottom - top) * b);
    }
}

static void SetCorner(float corner[4], const float color[4])
{
    corner[0] = color[0];
    corner[1] = color[1];
    corner[2] = color[2];
    // The gradient replaces the colour but can only lower the alpha already there, so faded text
    // stays faded.
    corner[3] = fminf(corner[3], color[3]);
}

// Overwrites the face colours set earlier. The range length must not be zero, since it is a
// divisor; the caller filters such effects out.
static void ApplyGradient(const TextEffect& e, const TextGlyph& glyph, double time, TextGlyphRenderData* out)
{
    const TextEffectGradient& g = e.m_Gradient;
    // The factor 2 matches the period of Triangle, so speed 1 makes one full cycle per unit of
    // time.
    const double d = time * g.m_Speed * 2.0;
    const double length = e.m_RangeLength;
    const double u = (double)glyph.m_TextIndex - (double)e.m_RangeStart;
    float color[4];
    if ((g.m_Mode == 0 && !g.m_Fit) || g.m_Mode == 1)
    {
        // Each glyph gets a single colour sampled at its centre: in a range of 4, the second glyph
        // samples at 1.5 / 4 = 0.375 at time 0.
        if (g.m_Mode == 0)
            Bilerp(g, Triangle((u + 0.5) / length + d), 0.5, color);
        else
        {
            // Mode 1 ignores the glyph position, so the range shares one colour. Triangle is
            // symmetric around zero, so a negative speed needs the explicit flip to start from the
            // opposite end.
            double m = g.m_Fit ? Triangle(0.5 / length + d) : (g.m_Speed < 0 ? 1.0 - Triangle(fabs(d)) : Triangle(fabs(d)));
            Bilerp(g, m, Triangle(d + 0.5), color);
        }
        color[3] = fminf(color[3], 1.0f);
        for (int c = 0; c < 4; ++c)
            SetCorner(out->m_FaceColors[c], color);
        return;
    }
    double h = 0.0, l = 1.0;
    if (g.m_Mode == 2)
    {
        // In mode 2 each glyph shows its own slice of the gradient: in a range of 4 the second
        // glyph spans 0.25 to 0.5. In the other cases that get here, each glyph spans it in full.
        h = fmin(fmax(u / length, 0.0), 1.0);
        l = fmin(fmax((u + 1.0) / length, 0.0), 1.0);
    }
    // The corners are listed in the same order as the gradient's colours, so at time 0 a full span
    // reproduces those four colours.
    const double params[4][2] = {{h, 0.0}, {l, 0.0}, {h, 1.0}, {l, 1.0}};
    for (int c = 0; c < 4; ++c)
    {
        Bilerp(g, Triangle(params[c][0] + d), Triangle(d + params[c][1]), color);
        SetCorner(out->m_FaceColors[c], color);
    }
}

// Reads the tables as the last refresh left them and doesn't refresh them itself. A style or span
// index outside its table falls back to the base colours or to no effects.
void TextLayoutGetGlyphRenderData(TextLayout* layout, const TextGlyph& glyph, const float* base_colors, TextGlyphRenderData* out)
{
    if (!layout)
    {
        InitializeGlyphRenderData(0, base_colors, out);
        // Without a layout, outline and shadow are white, not the base colour used for unstyled
        // glyphs.
        const float white[4] = {1, 1, 1, 1};
        memcpy(out->m_OutlineColor, white, sizeof(white));
        memcpy(out->m_ShadowColor, white, sizeof(white));
        return;
    }
    const TextRenderStyle* style = glyph.m_Style < layout->m_Styles.Size() ? &layout->m_Styles[glyph.m_Style] : 0;
    InitializeGlyphRenderData(style, base_colors, out);
    if (glyph.m_StyleSpan >= layout->m_StyleSpans.Size())
        return;
    const TextStyleSpan& span = layout->m_StyleSpans[glyph.m_StyleSpan];
    if (span.m_FirstEffect == 0xFFFF || span.m_EffectCount == 0)
        return;
    const TextEffect* gradient = 0;
    for (uint32_t i = 0; i < span.m_EffectCount; ++i)
    {
        dmAssert((uint32_t)span.m_FirstEffect + i < layout->m_EffectIndices.Size());
        uint32_t index = layout->m_EffectIndices[span.m_FirstEffect + i];
        dmAssert(index < layout->m_Effects.Size());
        const TextEffect& e = layout->m_Effects[index];
        if (e.m_Type == TEXT_EFFECT_JITTER)
            ApplyJitter(e, index, glyph, layout->m_EffectTime, out);
        else if (e.m_Type == TEXT_EFFECT_WAVE)
            ApplyWave(e, glyph, layout->m_EffectTime, out);
        else if (e.m_Type == TEXT_EFFECT_GRADIENT && e.m_RangeLength > 0)
            gradient = &e;
    }
    if (gradient)
        ApplyGradient(*gradient, glyph, layout->m_EffectTime, out);
}

// Goes through the full render data so that the colours include any gradient.
void TextLayoutGetGlyphFaceColors(TextLayout* layout, const TextGlyph& glyph, const float* base_colors, TextGlyphFaceColors* out)
{
    TextGlyphRenderData data;
    TextLayoutGetGlyphRenderData(layout, glyph, base_colors, &data);
    memcpy(out->m_Colors, data.m_FaceColors, sizeof(out->m_Colors));
}
