// Text layouts: creation, update and release into a per-thread pool. Any thread (one layout each).

#include "font/text_layout.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include <sanitizer/asan_interface.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/utf8.h"
#include "font/text_layout_skribidi.h"

// Text layouts are made by one of two engines, chosen by the collection's layout type, and this
// code also keeps the storage they use. TextLayoutAllocate hands out a record with one reference
// and the engine's own free function, which TextLayoutRelease calls when the last reference goes.
// TextLayoutFreeStorage empties the record and parks it in the thread's pool, where the next
// TextLayoutAllocate on that thread finds it. TextLayoutFinalizeLineBaselines reads the finished
// lines and glyphs, so it must run after both are filled in.
bool TextIsWhitespace(uint32_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x200B || c == 0x3000;
}

TextLayoutResult TextLayoutCreate(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                  TextLayout** out)
{
    // Any layout type other than FONT_LAYOUT_PARAGRAPH falls through to the legacy engine, and the
    // two creators below choose the same way.
    if (FontCollectionGetLayoutType(collection) == FONT_LAYOUT_PARAGRAPH)
        return TextLayoutSkribidiCreate(collection, codepoints, count, settings, out);
    return TextLayoutLegacyCreate(collection, codepoints, count, settings, out);
}

TextLayoutResult TextLayoutCreateMarkup(FontCollection* collection, Markup* markup, TextLayoutSettings* settings, TextLayout** out)
{
    if (FontCollectionGetLayoutType(collection) == FONT_LAYOUT_PARAGRAPH)
        return TextLayoutSkribidiCreateMarkup(collection, markup, settings, out);
    return TextLayoutLegacyCreateMarkup(collection, markup, settings, out);
}

TextLayoutResult TextLayoutCreateWithObjects(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                             const TextLayoutObject* objects, uint32_t object_count, TextLayout** out)
{
    if (FontCollectionGetLayoutType(collection) == FONT_LAYOUT_PARAGRAPH)
        return TextLayoutSkribidiCreateWithObjects(collection, codepoints, count, settings, objects, object_count, out);
    return TextLayoutLegacyCreateWithObjects(collection, codepoints, count, settings, objects, object_count, out);
}

// Overwrites out with the decoded text. A null string counts as empty, giving 0 and an empty
// array. The capacity of out only grows, so a caller can reuse one array for many strings.
uint32_t TextToCodePoints(const char* utf8, dmArray<uint32_t>& out)
{
    const char* text = utf8 ? utf8 : "";
    uint32_t count = dmUtf8::StrLen(text);
    if (out.Capacity() < count)
        out.SetCapacity(count);
    out.SetSize(0);
    const char* cursor = text;
    uint32_t c;
    // The terminating zero normally ends the loop. The capacity test keeps Push from running past
    // the storage reserved above.
    while ((c = dmUtf8::NextChar(&cursor)) != 0 && out.Size() < out.Capacity())
        out.Push(c);
    return count;
}

namespace
{
    // Released layouts of this thread with their arrays emptied but kept: a
    // text laid out every frame reuses the storage of one released before.
    // Grows as layouts are released, to at most POOL_LIMIT layouts each
    // keeping at most POOL_STORAGE_LIMIT bytes.
    const uint32_t POOL_LIMIT = 1024;
    const size_t   POOL_STORAGE_LIMIT = 8192;

    struct LayoutPool
    {
        dmArray<TextLayout*> m_Free;
        ~LayoutPool();
    };
    thread_local LayoutPool t_Pool;
    thread_local bool       t_PoolGone = false;  // after this thread's pool is destroyed

    void PoisonStorage(TextLayout* l, bool poison);

    LayoutPool::~LayoutPool()
    {
        for (uint32_t i = 0; i < m_Free.Size(); ++i)
        {
            // The arrays must be readable again before delete, because their destructors give the
            // storage back.
            PoisonStorage(m_Free[i], false);
            delete m_Free[i];
        }
        m_Free.SetSize(0);
        // Other thread-local destructors may still release layouts after this one has run. The
        // flag, a plain bool with no destructor, sends those to delete instead of the dead pool.
        t_PoolGone = true;
    }

    // The one list of a layout's arrays, used for both emptying and poisoning. An array missing
    // here would carry its old contents into the next layout that reuses the record.
    template <typename F> void ForEachArray(TextLayout* l, F f)
    {
        f(l->m_Glyphs); f(l->m_Lines); f(l->m_LineOrigins); f(l->m_Paragraphs); f(l->m_Styles); f(l->m_StyleBaseFlags);
        f(l->m_Effects); f(l->m_EffectIndices); f(l->m_StyleSpans); f(l->m_DecorationRuns); f(l->m_Decorations);
        f(l->m_DecorationGeometry); f(l->m_DecorationGeometryOffsets); f(l->m_ObjectSource); f(l->m_Objects);
        f(l->m_ObjectAttributes); f(l->m_ObjectStyleOverrides); f(l->m_ObjectBounds);
    }

    // Empties every array of the layout; the bytes of storage they keep.
    size_t EmptyArrays(TextLayout* l)
    {
        size_t kept = 0;
        ForEachArray(l, [&kept](auto& array) {
            array.SetSize(0);
            // Counts capacity, not size, since SetSize(0) keeps the allocation. The sizeof operand
            // is not evaluated, so an array without storage is fine.
            kept += (size_t)array.Capacity() * sizeof(*array.Begin());
        });
        return kept;
    }

    // The kept storage of a pooled layout is poisoned, so that reading a
    // released layout's glyphs is caught under the address sanitizer. The
    // record itself stays readable: the leak checker does not follow
    // pointers through poisoned memory, and would report the storage.
    void PoisonStorage(TextLayout* l, bool poison)
    {
        ForEachArray(l, [poison](auto& array) {
            const size_t bytes = (size_t)array.Capacity() * sizeof(*array.Begin());
            if (poison)
                ASAN_POISON_MEMORY_REGION(array.Begin(), bytes);
            else
                ASAN_UNPOISON_MEMORY_REGION(array.Begin(), bytes);
        });
        (void)poison;
    }
}

// A serial no layout had before: each thread takes blocks of 2^32 from one
// counter, so making a layout locks nothing.
static uint64_t NextSerial()
{
    static std::atomic<uint64_t> blocks(0);
    static thread_local uint64_t next = 0, end = 0;
    // Both start at 0, so a thread's first call takes a block. The first block handed out starts
    // at 1 << 32, so serial 0 is never used and can't match a real layout.
    if (next == end)
    {
        next = (++blocks) << 32;
        end = next + (1ull << 32);
    }
    return next++;
}

TextLayout* TextLayoutAllocate(void (*free_function)(TextLayout*), FontCollection* collection, const TextLayoutSettings* settings,
                               bool has_markup)
{
    TextLayout* layout = 0;
    if (!t_PoolGone && !t_Pool.m_Free.Empty())
    {
        // Takes the most recently released record. Its arrays were emptied on release, but its
        // plain fields still hold the previous layout's values, so each one needs resetting below.
        layout = t_Pool.m_Free.Back();
        t_Pool.m_Free.Pop();
        PoisonStorage(layout, false);
    }
    else
    {
        layout = new TextLayout;
    }
    layout->m_Free = free_function;
    layout->m_RefCount = 1;
    memset(&layout->m_HitTestParams, 0, sizeof(layout->m_HitTestParams));
    layout->m_FontCollection = collection;
    const bool base_style = (settings->m_Flags & TEXT_LAYOUT_BASE_STYLE) != 0;
    layout->m_BaseStyle = base_style ? settings->m_Style : 0;
    layout->m_NamedStyleRevision = -1;
    layout->m_BaseStyleCount = 0;
    layout->m_BaseEffectCount = 0;
    layout->m_BaseEffectIndexCount = 0;
    layout->m_BaseStyleSpanCount = 0;
    layout->m_RenderGlyphCount = 0;
    layout->m_HasStyles = has_markup || base_style;
    layout->m_Width = 0.0f;
    layout->m_Height = 0.0f;
    layout->m_Padding = (settings->m_Flags & TEXT_LAYOUT_MONOSPACE) ? (float)settings->m_Padding : 0.0f;
    layout->m_EffectTime = 0.0;
    layout->m_ObjectRelease = 0;
    layout->m_ObjectReleaseContext = 0;
    // A recycled record can come back at the same address, so the serial, not the pointer, tells
    // two layouts apart.
    layout->m_Serial = NextSerial();
    return layout;
}

void TextLayoutFreeStorage(TextLayout* layout)
{
    // Objects are released first, while the object arrays still have their entries.
    TextLayoutReleaseObjects(layout);
    const size_t kept = EmptyArrays(layout);
    // t_PoolGone is tested first so that a destroyed pool is not read. A layout keeping exactly
    // POOL_STORAGE_LIMIT bytes is still pooled.
    if (t_PoolGone || kept > POOL_STORAGE_LIMIT || t_Pool.m_Free.Size() >= POOL_LIMIT)
    {
        delete layout;
        return;
    }
    dmArray<TextLayout*>& pool = t_Pool.m_Free;
    // OffsetCapacity takes an increase, so the pool starts at 64 and then doubles: 128, 256, 512
    // and finally 1024, which is POOL_LIMIT.
    if (pool.Full())
        pool.OffsetCapacity(pool.Capacity() < 64 ? 64 : (int32_t)pool.Capacity());
    pool.Push(layout);
    PoisonStorage(layout, true);
}

void TextLayoutAcquire(TextLayout* layout)
{
    dmAssert(layout && layout->m_RefCount > 0);
    layout->m_RefCount++;
}

void TextLayoutRelease(TextLayout* layout)
{
    dmAssert(layout && layout->m_RefCount > 0);
    // The free function may delete or recycle the record, so the caller must not touch it after
    // giving up its reference.
    if (--layout->m_RefCount == 0)
        layout->m_Free(layout);
}

void TextLayoutUpdate(TextLayout* layout, float dt)
{
    dmAssert(layout);
    TextLayoutRefreshObjectStyles(layout);
    // Zero, negative, infinite or NaN steps leave the effect time alone; a single NaN added here
    // would stay in the sum for good. Object styles are refreshed either way.
    if (isfinite(dt) && dt > 0.0f)
        layout->m_EffectTime += dt;
}

uint32_t TextLayoutGetGlyphCount(TextLayout* layout)
{
    return layout->m_Glyphs.Size();
}

// Points straight into the layout's own array, so it is usable only while the caller holds a
// reference.
const TextGlyph* TextLayoutGetGlyphs(TextLayout* layout)
{
    return layout->m_Glyphs.Begin();
}

uint32_t TextLayoutGetLineCount(TextLayout* layout)
{
    return layout->m_Lines.Size();
}

const TextLine* TextLayoutGetLines(TextLayout* layout)
{
    return layout->m_Lines.Begin();
}

const TextParagraph* TextLayoutGetParagraphs(TextLayout* layout)
{
    return layout->m_Paragraphs.Begin();
}

void TextLayoutGetBounds(TextLayout* layout, float* width, float* height)
{
    *width = layout->m_Width;
    *height = layout->m_Height;
}

// Stored line origins win when there are any. Otherwise the origin is the smallest m_X on the
// line, as the first glyph need not be the leftmost: 12, 4, 9 gives 4. A line without glyphs gives
// 0.
float TextLayoutGetLineOriginX(TextLayout* layout, uint32_t line)
{
    if (!layout->m_LineOrigins.Empty())
    {
        dmAssert(line < layout->m_LineOrigins.Size());
        return layout->m_LineOrigins[line];
    }
    dmAssert(line < layout->m_Lines.Size());
    const TextLine& l = layout->m_Lines[line];
    if (l.m_GlyphCount == 0)
        return 0.0f;
    dmAssert((uint32_t)l.m_GlyphStart + l.m_GlyphCount <= layout->m_Glyphs.Size());
    float origin = layout->m_Glyphs[l.m_GlyphStart].m_X;
    for (uint32_t i = 1; i < l.m_GlyphCount; ++i)
        origin = fminf(origin, layout->m_Glyphs[l.m_GlyphStart + i].m_X);
    return origin;
}

void TextLayoutFinalizeLineBaselines(TextLayout* layout, TextLayoutSettings* settings)
{
    const float size = settings->m_Size;
    // Metrics of the collection's first font, for lines whose glyphs give no height. They stay 0
    // if the collection has no fonts.
    float fallback_ascent = 0.0f, fallback_descent = 0.0f;
    if (FontCollectionGetFontCount(layout->m_FontCollection) > 0)
    {
        Font* font = FontCollectionGetFont(layout->m_FontCollection, 0);
        float scale = FontGetScaleFromSize(font, size);
        fallback_ascent = FontGetAscent(font, scale);
        fallback_descent = fabsf(FontGetDescent(font, scale));
    }
    float pen = 0.0f, last_height = 0.0f;
    for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
    {
        TextLine& line = layout->m_Lines[li];
        float ascent = 0.0f, descent = 0.0f;
        Font* prev_font = 0;
        float prev_scale = -1.0f, glyph_ascent = 0.0f, glyph_descent = 0.0f;
        for (uint32_t i = 0; i < line.m_GlyphCount; ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[line.m_GlyphStart + i];
            if (g.m_Flags & TEXT_GLYPH_OBJECT)
            {
                // An object sits across the baseline: with a height of 20 it takes 16 above and 4
                // below. It skips the font lookup.
                ascent = fmaxf(ascent, 0.8f * g.m_Height);
                descent = fmaxf(descent, 0.2f * g.m_Height);
                continue;
            }
            // Font metrics are recomputed only when the font or scale changes, so a run of like
            // glyphs costs one lookup.
            if (g.m_Font != prev_font || g.m_Scale != prev_scale)
            {
                float scale = FontGetScaleFromSize(g.m_Font, size) * g.m_Scale;
                glyph_ascent = FontGetAscent(g.m_Font, scale);
                glyph_descent = fabsf(FontGetDescent(g.m_Font, scale));
                prev_font = g.m_Font;
                prev_scale = g.m_Scale;
            }
            ascent = fmaxf(ascent, glyph_ascent);
            descent = fmaxf(descent, glyph_descent);
        }
        if (ascent == 0.0f && descent == 0.0f)
        {
            ascent = fallback_ascent;
            descent = fallback_descent;
        }
        // In this pass baselines are measured downwards from the top. Leading scales the step to
        // the next line, not the line's own height.
        line.m_Baseline = pen + ascent;
        last_height = ascent + descent;
        pen += last_height * settings->m_Leading;
    }
    // Takes back the extra leading after the last line. Two lines with ascent 8, descent 2 and
    // leading 1.5 get baselines 8 and 23 and pen 30, so the height is 30 - 10 * 0.5 = 25.
    float height = layout->m_Lines.Empty() ? 0.0f : pen - last_height * (settings->m_Leading - 1.0f);
    // Turns the baselines to measure upwards from the bottom, which needs the total height and so
    // a second pass. In the same example 8 and 23 become 17 and 2, the last being that line's
    // descent.
    for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
        layout->m_Lines[li].m_Baseline = height - layout->m_Lines[li].m_Baseline;
    layout->m_Height = height;
}
