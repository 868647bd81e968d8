// Inline objects: their style overrides and named styles, sprite positions
// and the hit test over nested elements.

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "font/text_layout.h"
#include "font/text_layout_private.h"

namespace
{
    // Effect and span indices are stored in uint16_t, so the tables stop at 65535 entries. For
    // spans this also keeps 0xFFFF free to mean "no span".
    const uint32_t TABLE_LIMIT = 65535;

    // What the style lookup found for one object. The effects are a range in layout->m_Effects.
    // m_Active stays false when the lookup adds no flags, effects or decoration, and the glyph
    // pass then skips the object.
    struct ObjectStyle
    {
        bool                     m_Active;
        TextRenderStyle          m_Style;
        TextNamedStyleDecoration m_Decoration;
        uint32_t                 m_FirstEffect;
        uint32_t                 m_EffectCount;
    };

    // Returns the hash of the object's first usable "style" attribute, or 0 when it has none,
    // which lets the caller fall back to the object type.
    uint64_t AttributeStyle(TextLayout* layout, const TextLayoutObject& object)
    {
        for (uint32_t i = 0; i < object.m_AttributeCount; ++i)
        {
            const uint32_t index = object.m_FirstAttribute + i;
            if (index >= layout->m_ObjectAttributes.Size())
                break;
            const TextLayoutObjectAttribute& a = layout->m_ObjectAttributes[index];
            // The sums are made in 64 bits so that a large offset plus length cannot wrap and pass
            // the check.
            if ((uint64_t)a.m_NameOffset + a.m_NameLength > layout->m_ObjectSource.Size() ||
                (uint64_t)a.m_ValueOffset + a.m_ValueLength > layout->m_ObjectSource.Size())
                continue;
            if (a.m_NameLength == 5 && memcmp(layout->m_ObjectSource.Begin() + a.m_NameOffset, "style", 5) == 0)
                return dmHashBuffer64(layout->m_ObjectSource.Begin() + a.m_ValueOffset, a.m_ValueLength);
        }
        return 0;
    }

    uint32_t ObjectEnd(const TextLayoutObject& o)
    {
        return o.m_TextStart + o.m_TextLength;
    }
}

// Works in three passes: look up a style per object, find the owning object of each text index,
// then rewrite the style and span of each glyph under an active object. Shared spans are never
// edited. A changed copy is appended and the glyph is pointed at it, because glyphs outside the
// object may still use the source span. Only the innermost owner counts: if its style is inactive,
// the glyph takes nothing from the objects around it.
void ApplyObjectStyles(TextLayout* layout, const dmArray<uint16_t>& named_prefix)
{
    FontCollection* collection = layout->m_FontCollection;
    const uint32_t count = layout->m_Objects.Size();
    dmArray<ObjectStyle> styles;
    styles.SetCapacity(count);
    uint32_t text_end = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const TextLayoutObject& o = layout->m_Objects[i];
        ObjectStyle os;
        memset(&os, 0, sizeof(os));
        if (o.m_TextLength > 0)
        {
            // The first nonzero hash wins: the override set by TextLayoutSetObjectStyle, then the
            // "style" attribute, then the object type. An override of 0 therefore gives control
            // back to the attribute or type.
            uint64_t hash = i < layout->m_ObjectStyleOverrides.Size() ? layout->m_ObjectStyleOverrides[i] : 0;
            if (!hash)
                hash = AttributeStyle(layout, o);
            if (!hash)
                hash = o.m_Type;
            const TextRenderStyle* named = FontCollectionGetNamedStyle(collection, hash);
            if (named)
            {
                uint32_t n = 0;
                const TextEffect* effects = FontCollectionGetNamedStyleEffects(collection, hash, &n);
                os.m_FirstEffect = layout->m_Effects.Size();
                // Each effect is copied so its range can be set to this object's text. The loop
                // may stop early at the table limit, so the count below is taken from what was
                // really added.
                for (uint32_t k = 0; k < n && layout->m_Effects.Size() < TABLE_LIMIT; ++k)
                {
                    TextEffect e = effects[k];
                    e.m_RangeStart = o.m_TextStart;
                    e.m_RangeLength = o.m_TextLength;
                    PushGrow(layout->m_Effects, e);
                }
                os.m_EffectCount = layout->m_Effects.Size() - os.m_FirstEffect;
                const TextNamedStyleDecoration* decoration = FontCollectionGetNamedStyleDecoration(collection, hash);
                if (decoration)
                    os.m_Decoration = *decoration;
                os.m_Style = *named;
                os.m_Active = named->m_Flags != 0 || os.m_EffectCount > 0 || os.m_Decoration.m_Flags != 0;
            }
            if (ObjectEnd(o) > text_end)
                text_end = ObjectEnd(o);
        }
        styles.Push(os);
    }

    // The last object (in order) covering each text index owns it.
    dmArray<uint16_t> owner;
    owner.SetCapacity(text_end);
    owner.SetSize(text_end);
    for (uint32_t t = 0; t < text_end; ++t)
        owner[t] = 0xFFFF;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t t = layout->m_Objects[i].m_TextStart; t < ObjectEnd(layout->m_Objects[i]) && t < text_end; ++t)
            owner[t] = (uint16_t)i;

    // Remembers the last span built, so neighbouring glyphs with the same object and source span
    // share one copy. A glyph without an active object ends the sharing.
    uint32_t shared_object = UINT32_MAX, shared_source = UINT32_MAX, shared_span = 0;
    for (uint32_t gi = 0; gi < layout->m_Glyphs.Size(); ++gi)
    {
        TextGlyph& g = layout->m_Glyphs[gi];
        if (g.m_TextIndex >= text_end || owner[g.m_TextIndex] == 0xFFFF || !styles[owner[g.m_TextIndex]].m_Active)
        {
            shared_object = UINT32_MAX;
            continue;
        }
        const uint32_t object = owner[g.m_TextIndex];
        const ObjectStyle& os = styles[object];
        const bool base_known = g.m_BaseStyle < layout->m_BaseStyleCount;
        const uint32_t base_flags = base_known ? layout->m_StyleBaseFlags[g.m_BaseStyle] : 0;
        if (g.m_Style < layout->m_Styles.Size())
        {
            // Later styles win: the object's style goes over the glyph's current one, then the
            // glyph's base style goes on top again, so what the base style sets beats the object.
            TextRenderStyle merged = layout->m_Styles[g.m_Style];
            TextApplyStyle(&merged, os.m_Style);
            if (base_known)
                TextApplyStyle(&merged, layout->m_Styles[g.m_BaseStyle]);
            uint16_t index = AddLayoutStyle(layout, merged, os.m_Style.m_Flags | base_flags);
            if (index != 0xFFFF)
                g.m_Style = index;
        }

        const bool face = (os.m_Style.m_Flags & TEXT_STYLE_FACE_COLOR) != 0;
        if (!(os.m_EffectCount > 0 || os.m_Decoration.m_Flags || face) || g.m_StyleSpan >= layout->m_StyleSpans.Size())
            continue;
        if (object == shared_object && g.m_StyleSpan == shared_source)
        {
            g.m_StyleSpan = (uint16_t)shared_span;
            continue;
        }
        const TextStyleSpan source = layout->m_StyleSpans[g.m_StyleSpan];
        const uint32_t prefix = g.m_StyleSpan < named_prefix.Size() ? named_prefix[g.m_StyleSpan] : 0;
        const uint32_t needed = source.m_EffectCount + os.m_EffectCount;
        // When a table is full, the glyph keeps its source span and loses only the object's
        // effects and decoration. The merged style above has already been applied.
        if (layout->m_StyleSpans.Size() >= TABLE_LIMIT || layout->m_EffectIndices.Size() + needed >= 65536)
            continue;
        const bool glyph_face = (base_flags & TEXT_STYLE_FACE_COLOR) != 0;
        TextStyleSpan span = source;
        const uint16_t first = (uint16_t)layout->m_EffectIndices.Size();
        // Object effects go between the named-style effects and the rest. With source effects A,
        // B, C, a prefix of 1 and object effects X, Y, the result is A, X, Y, B, C. Gradients give
        // way to a stronger face color: one in the prefix is dropped if the object sets a face
        // color, and one of the object's is dropped if the glyph's base style does.
        for (uint32_t k = 0; k < source.m_EffectCount; ++k)
        {
            uint16_t effect = layout->m_EffectIndices[source.m_FirstEffect + k];
            if (k < prefix && face && layout->m_Effects[effect].m_Type == TEXT_EFFECT_GRADIENT)
                continue;
            if (k == prefix)
                break;
            PushGrow(layout->m_EffectIndices, effect);
        }
        for (uint32_t k = 0; k < os.m_EffectCount; ++k)
            if (!(glyph_face && layout->m_Effects[os.m_FirstEffect + k].m_Type == TEXT_EFFECT_GRADIENT))
                PushGrow(layout->m_EffectIndices, (uint16_t)(os.m_FirstEffect + k));
        for (uint32_t k = prefix; k < source.m_EffectCount; ++k)
            PushGrow(layout->m_EffectIndices, layout->m_EffectIndices[source.m_FirstEffect + k]);
        span.m_EffectCount = (uint16_t)(layout->m_EffectIndices.Size() - first);
        span.m_FirstEffect = span.m_EffectCount ? first : 0xFFFF;
        // Decorations add up, but a line pattern from the object is used only where the source
        // span did not ask for that line itself.
        span.m_DecorationFlags = os.m_Decoration.m_Flags | source.m_DecorationFlags;
        if ((os.m_Decoration.m_Flags & TEXT_DECORATION_UNDERLINE) && !(source.m_OwnDecorationFlags & TEXT_DECORATION_UNDERLINE))
            span.m_UnderlinePattern = os.m_Decoration.m_UnderlinePattern;
        if ((os.m_Decoration.m_Flags & TEXT_DECORATION_STRIKETHROUGH) && !(source.m_OwnDecorationFlags & TEXT_DECORATION_STRIKETHROUGH))
            span.m_StrikethroughPattern = os.m_Decoration.m_StrikethroughPattern;
        PushGrow(layout->m_StyleSpans, span);
        shared_object = object;
        shared_source = g.m_StyleSpan;
        shared_span = layout->m_StyleSpans.Size() - 1;
        g.m_StyleSpan = (uint16_t)shared_span;
    }
}

uint32_t TextLayoutGetObjectCount(TextLayout* layout)
{
    return layout->m_Objects.Size();
}

const TextLayoutObject* TextLayoutGetObjects(TextLayout* layout)
{
    return layout->m_Objects.Begin();
}

const TextLayoutObjectAttribute* TextLayoutGetObjectAttributes(TextLayout* layout)
{
    return layout->m_ObjectAttributes.Begin();
}

const char* TextLayoutGetObjectSource(TextLayout* layout)
{
    // The result is never null, so callers can add attribute offsets to it even for a layout
    // without markup.
    return layout->m_ObjectSource.Empty() ? "" : layout->m_ObjectSource.Begin();
}

// Sets the override on every object with this id, not just the first. Returns 1 only if a value
// really changed; id 0, an unknown id or an equal style gives 0 and costs no refresh.
uint32_t TextLayoutSetObjectStyle(TextLayout* layout, uint64_t object_id, uint64_t style)
{
    if (!layout || object_id == 0)
        return 0;
    bool changed = false;
    for (uint32_t i = 0; i < layout->m_Objects.Size() && i < layout->m_ObjectStyleOverrides.Size(); ++i)
    {
        if (layout->m_Objects[i].m_Id == object_id && layout->m_ObjectStyleOverrides[i] != style)
        {
            layout->m_ObjectStyleOverrides[i] = style;
            changed = true;
        }
    }
    if (!changed)
        return 0;
    // An override changes no named style in the collection, so the stored revision is reset before
    // the refresh is called.
    layout->m_NamedStyleRevision = -1;
    TextLayoutRefreshObjectStyles(layout);
    return 1;
}

// The line index is not checked. For a box of 200, a line of 120 and padding 4, right alignment
// gives 80 - 2 = 78, and so does left alignment in a right-to-left paragraph.
float TextLayoutLineStartX(TextLayout* layout, uint32_t line, float box_width, float padding, uint32_t horizontal_align)
{
    const TextLine& l = layout->m_Lines[line];
    uint32_t align = horizontal_align;
    if (l.m_Paragraph < layout->m_Paragraphs.Size() && layout->m_Paragraphs[l.m_Paragraph].m_Direction == TEXT_DIRECTION_RTL)
        align = align == TEXT_ALIGN_LEFT ? TEXT_ALIGN_RIGHT : (align == TEXT_ALIGN_RIGHT ? TEXT_ALIGN_LEFT : align);
    float a = align == TEXT_ALIGN_RIGHT ? box_width - l.m_Width : (align == TEXT_ALIGN_CENTER ? (box_width - l.m_Width) / 2.0f : 0.0f);
    return a - padding / 2.0f;
}

// Y grows upwards from the bottom of the box. A block of height 40 in a box of 100 gets 60 for
// top, 30 for middle and 0 otherwise.
float TextLayoutBlockOffsetY(TextLayout* layout, float box_height, uint32_t vertical_align)
{
    if (vertical_align == TEXT_VALIGN_TOP)
        return box_height - layout->m_Height;
    if (vertical_align == TEXT_VALIGN_MIDDLE)
        return (box_height - layout->m_Height) / 2.0f;
    return 0.0f;
}

// Gives the lower left corner of an object relative to the pivot point, not to a box corner. The
// line is found by text position, so it also works for objects that have no glyph. The bottom edge
// lies a fifth of the height under the baseline: an object of height 20 reaches 4 below and 16
// above. Returns 0, with the outputs untouched, if no line fits.
uint32_t TextLayoutGetObjectPositionLocal(TextLayout* layout, const TextLayoutObject* object, float box_width, float pivot_x, float pivot_y,
                                          float* out_x, float* out_y)
{
    if (!layout || !object || !out_x || !out_y || layout->m_Lines.Empty())
        return 0;
    for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
    {
        const TextLine& line = layout->m_Lines[li];
        if (line.m_Paragraph >= layout->m_Paragraphs.Size())
            continue;
        const TextParagraph& p = layout->m_Paragraphs[line.m_Paragraph];
        // The end is inclusive, so an object placed right after the last character still belongs
        // to this paragraph.
        if (object->m_TextStart < p.m_TextStart || object->m_TextStart > p.m_TextStart + p.m_TextLength)
            continue;
        const bool rtl = p.m_Direction == TEXT_DIRECTION_RTL;
        const float k = rtl ? 1.0f - pivot_x : pivot_x;
        // With a box of 200, a line of 120 and pivot_x 0.5 this is 0.5 * 80 - 100 = -60, less half
        // the padding.
        const float start = k * (box_width - line.m_Width) - box_width * pivot_x - layout->m_Padding / 2.0f;
        const float bottom = -pivot_y * layout->m_Height;
        float x = start;
        if (line.m_GlyphCount > 0)
        {
            // Glyphs are in visual order, so the whole line is searched for the smallest text
            // index at or after the object. If all of them come before it, the object is on a
            // later line, unless this is the paragraph's last, where it goes at the line's end.
            uint32_t largest = 0;
            const TextGlyph* best = 0;
            for (uint32_t i = 0; i < line.m_GlyphCount; ++i)
            {
                const TextGlyph& g = layout->m_Glyphs[line.m_GlyphStart + i];
                largest = g.m_TextIndex > largest ? g.m_TextIndex : largest;
                if (g.m_TextIndex >= object->m_TextStart && (!best || g.m_TextIndex < best->m_TextIndex))
                    best = &g;
            }
            const bool last_of_paragraph = li + 1 == (uint32_t)p.m_FirstLine + p.m_LineCount;
            if (largest < object->m_TextStart && !last_of_paragraph)
                continue;
            const float origin = TextLayoutGetLineOriginX(layout, li);
            x = best ? start + best->m_X - origin : start + line.m_Width;
        }
        *out_x = x;
        *out_y = bottom + line.m_Baseline - 0.2f * object->m_Height;
        return 1;
    }
    return 0;
}

// The point and type filter are left out on purpose: they do not affect the boxes, so moving the
// pointer reuses them.
static bool SameGeometry(const TextLayoutHitTestParams& a, const TextLayoutHitTestParams& b)
{
    return a.m_BoxWidth == b.m_BoxWidth && a.m_BoxHeight == b.m_BoxHeight && a.m_FontSize == b.m_FontSize && a.m_Padding == b.m_Padding &&
           a.m_HorizontalAlign == b.m_HorizontalAlign && a.m_VerticalAlign == b.m_VerticalAlign;
}

// Finds the innermost object for each text index, grows that object's box by its glyphs, then
// folds each box into its parent's. An object that wraps over two lines gets one rectangle around
// both.
static void BuildObjectBounds(TextLayout* layout, const TextLayoutHitTestParams& params)
{
    const uint32_t count = layout->m_Objects.Size();
    layout->m_ObjectBounds.SetCapacity(count);
    layout->m_ObjectBounds.SetSize(count);
    uint32_t end = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // An inverted box takes the first glyph's edges as they are, and if no glyph comes, it
        // contains no point.
        layout->m_ObjectBounds[i] = {INFINITY, INFINITY, -INFINITY, -INFINITY, 0xFFFF};
        end = ObjectEnd(layout->m_Objects[i]) > end ? ObjectEnd(layout->m_Objects[i]) : end;
    }
    // Nesting over the text: the innermost open object owns each index.
    dmArray<uint16_t> owner, stack;
    dmArray<uint8_t> visited;
    owner.SetCapacity(end);
    owner.SetSize(end);
    stack.SetCapacity(count);
    visited.SetCapacity(count);
    visited.SetSize(count);
    memset(visited.Begin(), 0, count);
    for (uint32_t t = 0; t < end; ++t)
    {
        while (!stack.Empty() && ObjectEnd(layout->m_Objects[stack.Back()]) <= t)
            stack.Pop();
        // Objects opening at the same index are pushed in array order, so an outer object must
        // stand before the ones inside it. Example: object 0 over 0..9 and object 1 over 3..4 give
        // owner 1 at 3 and 4, owner 0 elsewhere, and parent 0 for object 1.
        for (uint32_t i = 0; i < count; ++i)
        {
            const TextLayoutObject& o = layout->m_Objects[i];
            if (visited[i] || o.m_TextStart > t)
                continue;
            visited[i] = 1;
            if (o.m_TextLength == 0)
                continue;
            layout->m_ObjectBounds[i].m_Parent = stack.Empty() ? 0xFFFF : stack.Back();
            stack.Push((uint16_t)i);
        }
        owner[t] = stack.Empty() ? 0xFFFF : stack.Back();
    }

    const float v = TextLayoutBlockOffsetY(layout, params.m_BoxHeight, params.m_VerticalAlign);
    for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
    {
        const TextLine& line = layout->m_Lines[li];
        if (line.m_GlyphCount == 0)
            continue;
        const float x_start = TextLayoutLineStartX(layout, li, params.m_BoxWidth, params.m_Padding, params.m_HorizontalAlign);
        const float origin = TextLayoutGetLineOriginX(layout, li);
        const float first_y = layout->m_Glyphs[line.m_GlyphStart].m_Y;
        for (uint32_t i = 0; i < line.m_GlyphCount; ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[line.m_GlyphStart + i];
            if (g.m_TextIndex >= end || owner[g.m_TextIndex] == 0xFFFF)
                continue;
            TextLayoutObjectBounds& b = layout->m_ObjectBounds[owner[g.m_TextIndex]];
            const float x0 = x_start + g.m_X - origin;
            float min_x, min_y, max_x, max_y;
            if (g.m_Flags & TEXT_GLYPH_OBJECT)
            {
                min_x = x0;
                min_y = v + line.m_Baseline - 0.2f * g.m_Height;
                max_x = x0 + g.m_Width;
                max_y = min_y + g.m_Height;
            }
            else
            {
                const float fs = params.m_FontSize * g.m_Scale;
                const float s = FontGetScaleFromSize(g.m_Font, fs);
                const float ascent = FontGetAscent(g.m_Font, s), descent = fabsf(FontGetDescent(g.m_Font, s));
                const float baseline = v + line.m_Baseline + g.m_Y - first_y;
                min_x = x0 + fminf(g.m_Advance, 0.0f);
                min_y = baseline - descent;
                // Whitespace may have no visible width, so a glyph is at least 0.35 of its font
                // size wide, which is 7 at size 20.
                max_x = x0 + fmaxf(fmaxf(g.m_Width, 0.35f * fs), g.m_Advance);
                max_y = baseline + ascent;
            }
            b.m_MinX = fminf(b.m_MinX, min_x);
            b.m_MinY = fminf(b.m_MinY, min_y);
            b.m_MaxX = fmaxf(b.m_MaxX, max_x);
            b.m_MaxY = fmaxf(b.m_MaxY, max_y);
        }
    }
    // Runs backwards so that a child has collected its own children before it is added to its
    // parent. This needs parents to have lower indices.
    for (uint32_t i = count; i-- > 0;)
    {
        const TextLayoutObjectBounds& b = layout->m_ObjectBounds[i];
        if (b.m_Parent == 0xFFFF)
            continue;
        TextLayoutObjectBounds& parent = layout->m_ObjectBounds[b.m_Parent];
        parent.m_MinX = fminf(parent.m_MinX, b.m_MinX);
        parent.m_MinY = fminf(parent.m_MinY, b.m_MinY);
        parent.m_MaxX = fmaxf(parent.m_MaxX, b.m_MaxX);
        parent.m_MaxY = fmaxf(parent.m_MaxY, b.m_MaxY);
    }
    layout->m_HitTestParams = params;
}

// Returns the index of the object under the point, or -1. Boxes are rebuilt only when the object
// count or box geometry differs from the last build.
int32_t TextLayoutHitTestObject(TextLayout* layout, const TextLayoutHitTestParams& params)
{
    if (!layout || layout->m_Objects.Empty())
        return -1;
    TextLayoutRefreshObjectStyles(layout);
    if (layout->m_ObjectBounds.Size() != layout->m_Objects.Size() || !SameGeometry(layout->m_HitTestParams, params))
        BuildObjectBounds(layout, params);
    // Inner objects come later in the array, so going backwards finds the innermost first. With a
    // type filter, an inner object of another type is passed over and the one around it can still
    // be hit.
    for (uint32_t i = layout->m_Objects.Size(); i-- > 0;)
    {
        if (params.m_Type && layout->m_Objects[i].m_Type != params.m_Type)
            continue;
        const TextLayoutObjectBounds& b = layout->m_ObjectBounds[i];
        if (params.m_X >= b.m_MinX && params.m_X <= b.m_MaxX && params.m_Y >= b.m_MinY && params.m_Y <= b.m_MaxY)
            return (int32_t)i;
    }
    return -1;
}

bool TextLayoutObjectIsSprite(const TextLayoutObject& object)
{
    static const uint64_t sprite = dmHashString64("sprite");
    return object.m_Type == sprite;
}

// Hands each sprite to the release callback. The object list is left as it is, so a second call
// would release the sprites again.
void TextLayoutReleaseObjects(TextLayout* layout)
{
    if (!layout->m_ObjectRelease)
        return;
    for (uint32_t i = 0; i < layout->m_Objects.Size(); ++i)
        if (TextLayoutObjectIsSprite(layout->m_Objects[i]))
            layout->m_ObjectRelease(layout->m_ObjectReleaseContext, &layout->m_Objects[i]);
}

// Copies the records and takes over the duty to release their sprites. With a count of 0 neither
// settings nor objects is read, and the cleared callback turns TextLayoutReleaseObjects into a
// no-op.
void TextLayoutAdoptObjects(TextLayout* layout, const TextLayoutSettings* settings, const TextLayoutObject* objects, uint32_t count)
{
    TextLayoutReserve(layout->m_Objects, count);
    layout->m_Objects.SetSize(0);
    for (uint32_t i = 0; i < count; ++i)
        layout->m_Objects.Push(objects[i]);
    layout->m_ObjectRelease = count ? settings->m_ObjectRelease : 0;
    layout->m_ObjectReleaseContext = count ? settings->m_CallbackContext : 0;
}
