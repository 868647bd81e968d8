// The paragraph engine: paragraphs and script runs with their languages,
// style spans cut into attributed content runs, laid out by the paragraph
// kit and read back into the layout records.

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "dlib/sys.h"
#include "font/text_bidi.h"
#include "font/text_kit.h"
#include "font/text_layout.h"
#include "font/text_layout_skribidi.h"

namespace
{
    // Line feed, carriage return, next line, line separator and paragraph separator all end a
    // paragraph here.
    bool IsSeparator(uint32_t c)
    {
        return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
    }

    // CR followed by LF counts as one separator of length 2, so it does not create an empty
    // paragraph between them. LF followed by CR is two separators.
    uint32_t SeparatorLength(const uint32_t* cps, uint32_t count, uint32_t i)
    {
        return cps[i] == 0x0D && i + 1 < count && cps[i + 1] == 0x0A ? 2 : 1;
    }

    // Returns null for scripts that name no single language, such as Latin or Han.
    // SegmentParagraph settles those from the paragraph or the system language.
    const char* ScriptLanguage(uint32_t script)
    {
        switch (script)
        {
        case SBScriptARAB: return "ar";
        case SBScriptARMN: return "hy";
        case SBScriptBENG: return "bn";
        case SBScriptBOPO: return "zh-Hant";
        case SBScriptCYRL: return "ru";
        case SBScriptDEVA: return "hi";
        case SBScriptGEOR: return "ka";
        case SBScriptGREK: return "el";
        case SBScriptGURU: return "pa";
        case SBScriptHANG: return "ko";
        case SBScriptHEBR: return "he";
        case SBScriptKNDA: return "kn";
        case SBScriptLAOO: return "lo";
        case SBScriptMLYM: return "ml";
        case SBScriptORYA: return "or";
        case SBScriptTAML: return "ta";
        case SBScriptTELU: return "te";
        case SBScriptTHAI: return "th";
        case SBScriptTIBT: return "bo";
        case SBScriptETHI: return "am";
        case SBScriptKHMR: return "km";
        case SBScriptMYMR: return "my";
        case SBScriptSINH: return "si";
        case SBScriptGUJR: return "gu";
        }
        return 0;
    }

    bool StartsWith(const char* text, const char* prefix)
    {
        return strncmp(text, prefix, strlen(prefix)) == 0;
    }

    template <typename T>
    void PushGrow(dmArray<T>& array, const T& value, uint32_t step = 32)
    {
        if (array.Full())
            array.OffsetCapacity((int32_t)step);
        array.Push(value);
    }

    // Range of one content run in the attribute array. It holds an index, not a pointer, because
    // the array can still move while pieces are being added.
    struct Piece
    {
        uint32_t m_AttributeStart;
        uint32_t m_AttributeCount;
    };

    struct CachedGlyphBounds
    {
        skb_rect2_t m_Bounds;
        uint32_t    m_FontHandle;  // 0: empty
        float       m_FontSize;
        uint32_t    m_GlyphId;
    };
    const uint32_t GLYPH_BOUNDS_CACHE_SIZE = 256;

    // Working storage of one layout call, kept per thread for its capacity.
    struct LayoutScratch
    {
        dmArray<TextLayoutRun>     m_Segments;
        dmArray<uint16_t>          m_SpanMap;
        dmArray<skb_attribute_t>   m_Attributes;
        dmArray<Piece>             m_Pieces;
        dmArray<skb_content_run_t> m_Content;
        dmArray<uint32_t> m_Sprites;            // objects with text, in text order
        dmArray<uint32_t> m_TextOfKit;          // kit text index -> code-point index
        dmArray<uint32_t>          m_GlyphMap;  // kit glyph -> layout glyph (UINT32_MAX: dropped)
        CachedGlyphBounds          m_Bounds[GLYPH_BOUNDS_CACHE_SIZE];
        uint64_t m_BoundsSerial; // of the kit collection the bounds were read from
    };
    thread_local LayoutScratch t_Scratch;

    // A direct-mapped cache: each glyph has one slot, and a miss overwrites whatever is there.
    // Glyph 10 of font handle 1 goes to (310 + 1) & 255 = 55. The mask works only while the cache
    // size is a power of two.
    skb_rect2_t GlyphBounds(CachedGlyphBounds* cache, const skb_font_collection_t* kit, uint32_t handle, float size, uint32_t glyph)
    {
        CachedGlyphBounds& entry = cache[(glyph * 31u + handle) & (GLYPH_BOUNDS_CACHE_SIZE - 1)];
        if (entry.m_FontHandle != handle || entry.m_FontSize != size || entry.m_GlyphId != glyph)
            entry = {skb_font_get_glyph_bounds(kit, handle, glyph, size), handle, size, glyph};
        return entry.m_Bounds;
    }

    // The kit layout is destroyed before creation returns, so the layout's own storage is all that
    // is left to free.
    void FreeSkribidi(TextLayout* layout)
    {
        TextLayoutFreeStorage(layout);
    }

    // Clears the whole struct first, so the language, style and color fields are zero unless the
    // caller sets them afterwards.
    skb_attribute_t Attribute(skb_attribute_kind_t kind, uint32_t value = 0, float number = 0.0f)
    {
        skb_attribute_t a;
        memset(&a, 0, sizeof(a));
        a.m_Kind = kind;
        a.m_Value = value;
        a.m_Number = number;
        return a;
    }

    // Compares just the span properties that become kit attributes: font size and decorations.
    // Spans that differ in something else, such as color, can then share one content run and be
    // shaped together. A style index out of range counts as size 0.
    bool SameDecorationStyle(const TextLayout* layout, const TextStyleSpan& a, const TextStyleSpan& b)
    {
        float sa = a.m_Style < layout->m_Styles.Size() ? layout->m_Styles[a.m_Style].m_FontSize : 0.0f;
        float sb = b.m_Style < layout->m_Styles.Size() ? layout->m_Styles[b.m_Style].m_FontSize : 0.0f;
        return sa == sb && a.m_ForcedDecoration == b.m_ForcedDecoration && a.m_DecorationFlags == b.m_DecorationFlags &&
               a.m_UnderlinePattern == b.m_UnderlinePattern && a.m_StrikethroughPattern == b.m_StrikethroughPattern;
    }
}

// Asks the system once and keeps the answer. The returned pointer refers to static storage, so
// text runs can hold on to it without a copy. The device language is preferred, with the general
// language used if it is empty.
const char* GetSystemLanguage()
{
    static dmSys::SystemInfo info;
    static bool loaded = false;
    if (!loaded)
    {
        dmSys::GetSystemInfo(&info);
        loaded = true;
    }
    return info.m_DeviceLanguage[0] ? info.m_DeviceLanguage : info.m_Language;
}

// Appends the script runs of one paragraph, gives each a language and returns the language of the
// paragraph. Runs already in the array are left alone. The returned string is a literal or the
// language argument itself, so nobody has to free it, but the argument must outlive the runs.
const char* SegmentParagraph(const uint32_t* codepoints, uint32_t start, uint32_t length, const char* language, SBScriptLocator* locator,
                             dmArray<TextLayoutRun>& runs)
{
    const uint32_t first = runs.Size();
    SBScriptLocatorLoadCodepoints(locator, codepoints + start, length);
    while (SBScriptLocatorMoveNext(locator))
    {
        const SBScriptAgent* agent = SBScriptLocatorGetAgent(locator);
        // The locator counts from the paragraph start, so the offset is moved back to a position
        // in the whole text.
        TextLayoutRun run = {start + agent->offset, agent->length, agent->script, 0};
        PushGrow(runs, run);
    }
    const char* paragraph = 0;
    bool han = false;
    // Han characters alone do not tell Chinese, Japanese and Korean apart, so the first Bopomofo,
    // Hangul or kana run decides. On an English system, Han followed by Hiragana makes the
    // paragraph "ja", and the Han run gets "ja" as well.
    for (uint32_t i = first; i < runs.Size() && !paragraph; ++i)
    {
        uint32_t s = runs[i].m_Script;
        if (s == SBScriptBOPO)
            paragraph = "zh-Hant";
        else if (s == SBScriptHANG)
            paragraph = "ko";
        else if (s == SBScriptHIRA || s == SBScriptKANA)
            paragraph = "ja";
        else if (s == SBScriptHANI)
            han = true;
    }
    // With Han and no deciding script, the system language is used if it is one of the three,
    // otherwise "zh". This comes before the next loop, so Latin words in front of the Han text do
    // not change the result.
    if (!paragraph && han)
        paragraph = (StartsWith(language, "zh") || StartsWith(language, "ko") || StartsWith(language, "ja")) ? language : "zh";
    // Without East Asian scripts, the first run that is neither inherited nor common decides. A
    // script without its own tag, such as Latin, gives the system language.
    for (uint32_t i = first; i < runs.Size() && !paragraph; ++i)
        if (runs[i].m_Script != SBScriptZINH && runs[i].m_Script != SBScriptZYYY)
        {
            const char* tag = ScriptLanguage(runs[i].m_Script);
            paragraph = tag ? tag : language;
        }
    if (!paragraph)
        paragraph = language;
    for (uint32_t i = first; i < runs.Size(); ++i)
    {
        uint32_t s = runs[i].m_Script;
        const char* tag = ScriptLanguage(s);
        // Shared scripts follow the paragraph, so punctuation and Han glyphs match the text around
        // them. Other scripts keep their own tag, and a Greek word in a Japanese paragraph stays
        // "el".
        if (s == SBScriptZINH || s == SBScriptZYYY || s == SBScriptHANI || s == SBScriptHIRA || s == SBScriptKANA)
            runs[i].m_Language = paragraph;
        else
            runs[i].m_Language = tag ? tag : language;
    }
    return paragraph;
}

// Splits the text at separators and fills both arrays from scratch. A paragraph's length leaves
// out its separator, which gets a run of its own. For "a\n\nb" the paragraphs start at 0, 2 and 3
// with lengths 1, 0 and 1. A separator at the very end adds no empty paragraph after it.
void TextLayoutSegmentRuns(const uint32_t* codepoints, uint32_t count, const char* language, dmArray<TextLayoutRun>& runs,
                           dmArray<TextParagraph>& paragraphs)
{
    uint32_t separators = 0;
    for (uint32_t i = 0; i < count; ++i)
        separators += IsSeparator(codepoints[i]) ? 1 : 0;
    runs.SetSize(0);
    // Each run covers at least one code point, so this capacity is enough for all of them.
    if (runs.Capacity() < count)
        runs.SetCapacity(count);
    paragraphs.SetSize(0);
    if (paragraphs.Capacity() < separators + 1)
        paragraphs.SetCapacity(separators + 1);
    bool ascii = true;
    for (uint32_t i = 0; i < count && ascii; ++i)
        ascii = codepoints[i] <= 127;

    // Pure ASCII has no right-to-left letters and needs no script search, so neither object is
    // created and each paragraph becomes one Latin run.
    SBAlgorithm* algorithm = ascii ? 0 : SBAlgorithmCreate(codepoints, count);
    SBScriptLocator* locator = ascii ? 0 : SBScriptLocatorCreate();
    // These two live outside the loop because an empty paragraph has no text to derive them from.
    // It takes over the direction, and its separator the language, of the last paragraph that had
    // text.
    uint32_t direction = TEXT_DIRECTION_LTR;
    const char* paragraph_language = language;
    uint32_t e = 0;
    while (e < count)
    {
        uint32_t i = e;
        while (i < count && !IsSeparator(codepoints[i]))
            ++i;
        if (i > e)
        {
            if (ascii)
            {
                TextLayoutRun run = {e, i - e, SBScriptLATN, language};
                PushGrow(runs, run);
                direction = TEXT_DIRECTION_LTR;
            }
            else
            {
                SBParagraph* paragraph = SBAlgorithmCreateParagraph(algorithm, e, i - e, SBLevelDefaultLTR);
                // An odd base level means right to left. The bit is stored directly, which relies
                // on the direction constants being 0 and 1.
                direction = SBParagraphGetBaseLevel(paragraph) & 1;
                SBParagraphRelease(paragraph);
                paragraph_language = SegmentParagraph(codepoints, e, i - e, language, locator, runs);
            }
        }
        uint32_t separator = i < count ? SeparatorLength(codepoints, count, i) : 0;
        TextParagraph p = {e, i - e, 0, 0, direction};
        PushGrow(paragraphs, p);
        if (separator)
        {
            TextLayoutRun run = {i, separator, SBScriptZYYY, ascii ? language : paragraph_language};
            PushGrow(runs, run);
        }
        e = i + separator;
    }
    if (locator)
        SBScriptLocatorRelease(locator);
    if (algorithm)
        SBAlgorithmRelease(algorithm);
}

TextLayoutResult TextLayoutSkribidiCreate(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                          TextLayout** out)
{
    return TextLayoutSkribidiCreateWithObjects(collection, codepoints, count, settings, 0, 0, out);
}

// Adopts objects and markup, segments the text, cuts it into content runs, lets the kit shape and
// break them, then copies the result into the layout's own records and drops the kit layout. Kit
// text positions differ from code-point positions once a sprite is present, because a sprite
// counts as one character there. Everything read back goes through text_of_kit for that reason.
// The scratch arrays belong to the thread and are reset before use.
TextLayoutResult TextLayoutSkribidiCreateWithObjects(FontCollection* collection, uint32_t* codepoints, uint32_t count,
                                                     TextLayoutSettings* settings, const TextLayoutObject* objects, uint32_t object_count,
                                                     TextLayout** out)
{
    TextLayout* layout = TextLayoutAllocate(FreeSkribidi, collection, settings, false);
    TextLayoutAdoptObjects(layout, settings, objects, object_count);
    if (settings->m_Flags & TEXT_LAYOUT_BASE_STYLE)
        TextLayoutAdoptResolvedMarkup(layout, settings, count);
    // Empty text still gets its styles and decorations initialized, so the caller receives a
    // complete layout without lines.
    if (count == 0)
    {
        TextLayoutInitializeObjectStyles(layout);
        TextLayoutInitializeDecorationGeometry(layout);
        *out = layout;
        return TEXT_LAYOUT_RESULT_OK;
    }

    const float size = settings->m_Size;
    const bool linebreak = (settings->m_Flags & TEXT_LAYOUT_LINEBREAK) != 0;
    // Without a positive width there is nothing to wrap against. Line breaking alone still affects
    // how trailing whitespace is measured below.
    const bool wrap = linebreak && settings->m_Width > 0.0f;
    const float letter_spacing = settings->m_Tracking * size;
    // Defaults for the whole layout. Each content run adds its own language and font size. The
    // count passed with m_LayoutAttributes must match this array.
    const skb_attribute_t base_attributes[14] = {
        Attribute(SKB_ATTRIBUTE_TEXT_BASE_DIRECTION, 0),
        Attribute(SKB_ATTRIBUTE_FONT_FAMILY, 0),
        Attribute(SKB_ATTRIBUTE_FONT_SIZE, 0, size),
        Attribute(SKB_ATTRIBUTE_FONT_WEIGHT, 0),
        Attribute(SKB_ATTRIBUTE_FONT_STYLE, 0),
        Attribute(SKB_ATTRIBUTE_FONT_STRETCH, 0),
        Attribute(SKB_ATTRIBUTE_LINE_HEIGHT, 1, settings->m_Leading),
        Attribute(SKB_ATTRIBUTE_LETTER_SPACING, 0, letter_spacing),
        Attribute(SKB_ATTRIBUTE_TEXT_WRAP, wrap ? 1 : 0),
        Attribute(SKB_ATTRIBUTE_TEXT_OVERFLOW, 0),
        Attribute(SKB_ATTRIBUTE_VERTICAL_TRIM, 0),
        Attribute(SKB_ATTRIBUTE_HORIZONTAL_ALIGN, 0),
        Attribute(SKB_ATTRIBUTE_VERTICAL_ALIGN, 0),
        Attribute(SKB_ATTRIBUTE_BASELINE_ALIGN, 5),
    };
    skb_layout_params_t params;
    params.m_FontCollection = FontCollectionGetSkribidiPtr(collection);
    params.m_LayoutWidth = wrap ? settings->m_Width : -1.0f;
    params.m_LayoutHeight = -1.0f;
    params.m_LayoutAttributes = {base_attributes, 14};
    LayoutScratch& scratch = t_Scratch;

    // Segmentation.
    const char* language = GetSystemLanguage();
    dmArray<TextLayoutRun>& segments = scratch.m_Segments;
    bool separators = false, ascii = true;
    for (uint32_t i = 0; i < count; ++i)
    {
        separators = separators || IsSeparator(codepoints[i]);
        ascii = ascii && codepoints[i] <= 127;
    }
    // Non-ASCII text without separators skips the separate bidi pass. The kit resolves the
    // direction anyway, and it is copied into the paragraph once the kit layout exists, so the LTR
    // set here is only a start value.
    const bool single_paragraph = !separators && !ascii;
    if (!single_paragraph)
        TextLayoutSegmentRuns(codepoints, count, language, segments, layout->m_Paragraphs);
    else
    {
        SBScriptLocator* locator = SBScriptLocatorCreate();
        segments.SetSize(0);
        if (segments.Capacity() < count)
            segments.SetCapacity(count);
        SegmentParagraph(codepoints, 0, count, language, locator, segments);
        SBScriptLocatorRelease(locator);
        TextParagraph p = {0, count, 0, 0, TEXT_DIRECTION_LTR};
        TextLayoutReserve(layout->m_Paragraphs, 1);
        layout->m_Paragraphs.Push(p);
    }

    // Span map.
    dmArray<uint16_t>& span_map = scratch.m_SpanMap;
    if (span_map.Capacity() < count)
        span_map.SetCapacity(count);
    span_map.SetSize(count);
    // Where spans overlap, the later one wins, because it overwrites the entry. 0xFFFF marks text
    // outside all spans.
    for (uint32_t i = 0; i < count; ++i)
        span_map[i] = 0xFFFF;
    for (uint32_t s = 0; s < layout->m_StyleSpans.Size(); ++s)
    {
        const TextStyleSpan& span = layout->m_StyleSpans[s];
        for (uint32_t i = span.m_TextStart; i < span.m_TextStart + span.m_TextLength && i < count; ++i)
            span_map[i] = (uint16_t)s;
    }

    // Sprites with text, in text order (a stable sort by start).
    dmArray<uint32_t>& sprites = scratch.m_Sprites;
    sprites.SetSize(0);
    for (uint32_t i = 0; i < layout->m_Objects.Size(); ++i)
    {
        const TextLayoutObject& o = layout->m_Objects[i];
        if (!TextLayoutObjectIsSprite(o) || o.m_TextLength == 0 || o.m_TextStart >= count)
            continue;
        PushGrow(sprites, i);
        // Moves the new sprite forward past those that start later. The strict comparison leaves
        // sprites with the same start in object order. With starts 8 and 3 already sorted as 3, 8,
        // a new start of 5 moves one place to give 3, 5, 8.
        for (uint32_t k = sprites.Size() - 1; k > 0 && layout->m_Objects[sprites[k - 1]].m_TextStart > o.m_TextStart; --k)
        {
            sprites[k] = sprites[k - 1];
            sprites[k - 1] = i;
        }
    }

    // Content runs: segment runs cut at style spans and sprites.
    const uint32_t initial = 2 * sprites.Size() + 1 + layout->m_StyleSpans.Size() + segments.Size();
    dmArray<skb_attribute_t>& attributes = scratch.m_Attributes;
    dmArray<Piece>& pieces = scratch.m_Pieces;
    dmArray<skb_content_run_t>& content = scratch.m_Content;
    attributes.SetSize(0);
    pieces.SetSize(0);
    content.SetSize(0);
    if (attributes.Capacity() < initial * 5)
        attributes.SetCapacity(initial * 5);
    if (pieces.Capacity() < initial)
        pieces.SetCapacity(initial);
    if (content.Capacity() < initial)
        content.SetCapacity(initial);
    dmArray<uint32_t>& text_of_kit = scratch.m_TextOfKit;
    text_of_kit.SetSize(0);
    if (text_of_kit.Capacity() < count)
        text_of_kit.SetCapacity(count);
    uint32_t next_sprite = 0;
    // Cuts each segment into pieces with one language, font size and decoration. Attributes,
    // pieces, content and text_of_kit are filled in step, and a piece never crosses a segment end.
    for (uint32_t r = 0; r < segments.Size(); ++r)
    {
        const TextLayoutRun& seg = segments[r];
        uint32_t start = seg.m_Start;
        const uint32_t end = seg.m_Start + seg.m_Length;
        while (start < end)
        {
            uint16_t span_index = span_map[start];
            uint32_t piece_end = end;
            if (span_index != 0xFFFF)
            {
                const TextStyleSpan* span = &layout->m_StyleSpans[span_index];
                piece_end = span->m_TextStart + span->m_TextLength;
                // Joins directly following spans that look the same to the kit, so that shaping is
                // not broken at, say, a color change. Nothing is lost by it: each glyph later
                // finds its own span through span_map.
                while (piece_end < end && span_map[piece_end] != 0xFFFF &&
                       layout->m_StyleSpans[span_map[piece_end]].m_TextStart == piece_end &&
                       SameDecorationStyle(layout, *span, layout->m_StyleSpans[span_map[piece_end]]))
                {
                    const TextStyleSpan& next = layout->m_StyleSpans[span_map[piece_end]];
                    piece_end = next.m_TextStart + next.m_TextLength;
                }
                if (piece_end > end)
                    piece_end = end;
            }
            else
            {
                piece_end = start + 1;
                while (piece_end < end && span_map[piece_end] == 0xFFFF)
                    ++piece_end;
            }
            // A sprite begun before the piece (inside an earlier one) is
            // not placed; one starting here makes an object piece over its
            // text, one starting later ends the piece before it.
            while (next_sprite < sprites.Size() && layout->m_Objects[sprites[next_sprite]].m_TextStart < start)
                ++next_sprite;
            const TextLayoutObject* sprite = 0;
            if (next_sprite < sprites.Size())
            {
                const TextLayoutObject& o = layout->m_Objects[sprites[next_sprite]];
                if (o.m_TextStart == start)
                {
                    sprite = &o;
                    // The piece covers the sprite's whole text, which is how that text is replaced
                    // by the object instead of being shaped. It is clipped to the segment.
                    piece_end = o.m_TextLength < end - start ? start + o.m_TextLength : end;
                    ++next_sprite;
                }
                else if (o.m_TextStart < piece_end)
                    piece_end = o.m_TextStart;
            }
            Piece piece = {attributes.Size(), 0};
            skb_attribute_t lang = Attribute(SKB_ATTRIBUTE_LANG);
            lang.m_Lang = seg.m_Language;
            PushGrow(attributes, lang);
            float font_size = size;
            if (span_index != 0xFFFF)
            {
                const TextStyleSpan& span = layout->m_StyleSpans[span_index];
                if (span.m_Style < layout->m_Styles.Size())
                    font_size = layout->m_Styles[span.m_Style].m_FontSize;
                PushGrow(attributes, Attribute(SKB_ATTRIBUTE_FONT_SIZE, 0, font_size));
                // A forced decoration requests both the underline and the strikethrough, whatever
                // the flags say.
                if (span.m_ForcedDecoration || (span.m_DecorationFlags & TEXT_DECORATION_UNDERLINE))
                {
                    skb_attribute_t a = Attribute(SKB_ATTRIBUTE_DECORATION, SKB_DECORATION_UNDERLINE);
                    a.m_Style = span.m_UnderlinePattern == 1 ? SKB_DECORATION_STYLE_DASHED : SKB_DECORATION_STYLE_SOLID;
                    a.m_Color = 0x756C696E;
                    PushGrow(attributes, a);
                }
                if (span.m_ForcedDecoration || (span.m_DecorationFlags & TEXT_DECORATION_STRIKETHROUGH))
                {
                    skb_attribute_t a = Attribute(SKB_ATTRIBUTE_DECORATION, SKB_DECORATION_THROUGHLINE);
                    a.m_Style = span.m_StrikethroughPattern == 1 ? SKB_DECORATION_STYLE_DASHED : SKB_DECORATION_STYLE_SOLID;
                    a.m_Color = 0x7374726B;
                    PushGrow(attributes, a);
                }
            }
            else
            {
                PushGrow(attributes, Attribute(SKB_ATTRIBUTE_FONT_SIZE, 0, font_size));
            }
            // This 0.8 goes with the 0.2 of the height that the object position and bounds code
            // puts below the baseline. Change them together.
            if (sprite)
                PushGrow(attributes, Attribute(SKB_ATTRIBUTE_OBJECT_ALIGN, 0, 0.8f));
            piece.m_AttributeCount = attributes.Size() - piece.m_AttributeStart;
            PushGrow(pieces, piece);
            // The pointer stays null for now because attributes may still be reallocated. It is
            // filled in after the loop.
            const skb_attribute_set_t set = {0, piece.m_AttributeCount};
            const intptr_t id = sprite ? (intptr_t)sprite->m_Id : 0;
            PushGrow(content, sprite ? skb_content_run_make_object(id, sprite->m_Width, sprite->m_Height, set, id)
                                     : skb_content_run_make_utf32(codepoints + start, piece_end - start, set, (intptr_t)start + 1));
            // An object is one kit character, so only its first text index is recorded. For two
            // letters, a sprite over six code points and two more letters, the map is 0, 1, 2, 8,
            // 9.
            for (uint32_t t = start; t < (sprite ? start + 1 : piece_end); ++t)
                PushGrow(text_of_kit, t);
            start = piece_end;
        }
    }
    // Attribute pointers are fixed once the array no longer grows.
    for (uint32_t i = 0; i < content.Size(); ++i)
        content[i].m_Attributes.m_Attributes = attributes.Begin() + pieces[i].m_AttributeStart;

    skb_layout_t* kit = skb_layout_create_from_runs(&params, content.Begin(), content.Size());
    if (single_paragraph)
        layout->m_Paragraphs[0].m_Direction = skb_layout_get_resolved_direction(kit) == SKB_DIRECTION_RTL ? TEXT_DIRECTION_RTL
                                                                                                            : TEXT_DIRECTION_LTR;

    const skb_glyph_t* kit_glyphs = skb_layout_get_glyphs(kit);
    const uint32_t kit_glyph_count = skb_layout_get_glyphs_count(kit);
    const skb_cluster_t* clusters = skb_layout_get_clusters(kit);
    const skb_layout_run_t* kit_runs = skb_layout_get_layout_runs(kit);
    const skb_layout_line_t* kit_lines = skb_layout_get_lines(kit);
    const uint32_t kit_line_count = skb_layout_get_lines_count(kit);
    const skb_decoration_t* kit_decorations = skb_layout_get_decorations(kit);
    const skb_text_property_t* properties = skb_layout_get_text_properties(kit);
    TextLayoutReserve(layout->m_Glyphs, kit_glyph_count);
    TextLayoutReserve(layout->m_Lines, kit_line_count);
    TextLayoutReserve(layout->m_LineOrigins, kit_line_count);

    CachedGlyphBounds* cache = scratch.m_Bounds;
    const uint64_t font_serial = skb_font_collection_get_serial(params.m_FontCollection);
    // Cached bounds hold only for the font collection state they were read from, so a different
    // serial clears them all.
    if (scratch.m_BoundsSerial != font_serial)
    {
        memset(cache, 0, sizeof(scratch.m_Bounds));
        scratch.m_BoundsSerial = font_serial;
    }
    dmArray<uint32_t>& glyph_map = scratch.m_GlyphMap;
    if (glyph_map.Capacity() < kit_glyph_count)
        glyph_map.SetCapacity(kit_glyph_count);
    // The entries are not cleared here. The glyph loop sets those of a line before that line's
    // decorations read them.
    glyph_map.SetSize(kit_glyph_count);
    uint32_t non_rendering = 0;
    uint32_t paragraph = 0;
    float widest = 0.0f;
    // The content runs cover the text in order, one kit character per code
    // point of a text run and one per object run: text_of_kit maps back.
    const uint32_t kit_text_count = text_of_kit.Size();
    for (uint32_t li = 0; li < kit_line_count; ++li)
    {
        const skb_layout_line_t& kl = kit_lines[li];
        // One past the last visible kit character of the line. With line breaking, trailing
        // whitespace and control characters are cut off, but a tab counts as visible. For "ab"
        // plus two spaces it is 2; a line of spaces has nothing visible.
        uint32_t visible_end = kl.m_TextEnd; // kit text
        if (linebreak)
        {
            visible_end = kl.m_TextStart;
            for (uint32_t t = kl.m_TextEnd; t > kl.m_TextStart; --t)
            {
                uint8_t f = properties[t - 1].m_Flags;
                if (codepoints[text_of_kit[t - 1]] == 0x09 || !(f & (SKB_TEXT_PROP_WHITESPACE | SKB_TEXT_PROP_CONTROL)))
                {
                    visible_end = t;
                    break;
                }
            }
        }
        const uint32_t first_glyph = layout->m_Glyphs.Size();
        int32_t first_counted = -1, last_counted = -1;
        for (uint32_t r = kl.m_LayoutRunStart; r < kl.m_LayoutRunEnd; ++r)
        {
            const skb_layout_run_t& run = kit_runs[r];
            Font* font = run.m_Type == SKB_CONTENT_RUN_OBJECT ? FontCollectionGetFont(collection, 0)
                                                              : FontCollectionGetFontFromHandle(collection, run.m_FontHandle);
            for (uint32_t gi = run.m_GlyphStart; gi < run.m_GlyphEnd; ++gi)
            {
                // Marked as dropped first, so a separator glyph skipped below is not counted as
                // part of a decoration.
                glyph_map[gi] = UINT32_MAX;
                const skb_glyph_t& kg = kit_glyphs[gi];
                const uint32_t kit_t = clusters[kg.m_Cluster].m_TextOffset;
                const uint32_t t = text_of_kit[kit_t];
                const uint32_t cp = codepoints[t];
                if (IsSeparator(cp) && run.m_Type != SKB_CONTENT_RUN_OBJECT)
                    continue;
                TextGlyph g;
                memset(&g, 0, sizeof(g));
                g.m_Font = font ? font : FontCollectionGetFont(collection, 0);
                g.m_X = kg.m_X;
                // The sign changes because y grows upwards in the layout records.
                g.m_Y = -kg.m_Y;
                if (run.m_Type == SKB_CONTENT_RUN_OBJECT)
                {
                    g.m_Width = run.m_ContentWidth;
                    g.m_Height = run.m_ContentHeight;
                    g.m_Flags = TEXT_GLYPH_OBJECT;
                }
                else
                {
                    skb_rect2_t b = GlyphBounds(cache, params.m_FontCollection, run.m_FontHandle, run.m_FontSize, kg.m_GlyphId);
                    g.m_Width = b.width;
                    g.m_Height = b.height;
                }
                // Scale is relative to the layout's font size: a run of size 30 in a layout of
                // size 20 gets 1.5. The bounds code multiplies it back by the font size it is
                // given.
                g.m_Scale = run.m_Type == SKB_CONTENT_RUN_OBJECT ? 1.0f : run.m_FontSize / size;
                g.m_Codepoint = cp;
                g.m_TextIndex = t;
                g.m_GlyphIndex = (uint16_t)kg.m_GlyphId;
                // The index is that of the cluster's text offset, so a glyph made from several
                // code points takes its style from that one.
                g.m_StyleSpan = span_map[t];
                g.m_Style = g.m_StyleSpan != 0xFFFF ? layout->m_StyleSpans[g.m_StyleSpan].m_Style : 0;
                g.m_BaseStyleSpan = 0;
                g.m_Advance = kg.m_AdvanceX;
                // Whitespace and objects draw no font glyph. They stay in m_Glyphs for positions
                // and hit tests but are left out of the render count.
                if (TextIsWhitespace(cp) || (g.m_Flags & TEXT_GLYPH_OBJECT))
                    ++non_rendering;
                glyph_map[gi] = layout->m_Glyphs.Size();
                PushGrow(layout->m_Glyphs, g);
                if (!linebreak || kit_t < visible_end)
                {
                    // Remembers the first and last visible glyph in visual order, which the width
                    // calculation needs for mixed directions.
                    if (first_counted < 0)
                        first_counted = (int32_t)layout->m_Glyphs.Size() - 1;
                    last_counted = (int32_t)layout->m_Glyphs.Size() - 1;
                }
            }
        }
        const uint32_t glyph_count = layout->m_Glyphs.Size() - first_glyph;
        const uint32_t visible_end_text = visible_end < kit_text_count ? text_of_kit[visible_end] : count;
        const uint32_t line_start_text = kl.m_TextStart < kit_text_count ? text_of_kit[kl.m_TextStart] : count;
        float width = 0.0f, origin = INFINITY, any_origin = INFINITY;
        // Sums the advances of the visible text. A trailing space in logical order can sit between
        // visible glyphs when directions are mixed, and it then takes up room and is counted too.
        // The origin is the leftmost visible glyph, so trailing spaces at the left of
        // right-to-left text do not shift the line.
        for (uint32_t i = first_glyph; i < layout->m_Glyphs.Size(); ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[i];
            any_origin = fminf(any_origin, g.m_X);
            bool counted = !linebreak || g.m_TextIndex < visible_end_text;
            bool between = first_counted >= 0 && (int32_t)i > first_counted && (int32_t)i < last_counted;
            if (counted)
                origin = fminf(origin, g.m_X);
            if (counted || between)
                width += g.m_Advance;
        }
        // Tracking after the last glyph is not part of the line: advances of 12 and 12 with a
        // spacing of 2 give 22. Negative spacing is not added back, and the width never falls
        // below 0.
        width = fmaxf(width - fmaxf(letter_spacing, 0.0f), 0.0f);
        // A line of only whitespace uses its leftmost glyph, and a line without glyphs uses 0, so
        // infinity never reaches m_LineOrigins.
        if (!isfinite(origin))
            origin = isfinite(any_origin) ? any_origin : 0.0f;

        // Lines come in text order, so the paragraph index only moves forward. Wrapped lines stay
        // in the same paragraph until the next one's start is reached.
        while (paragraph + 1 < layout->m_Paragraphs.Size() && layout->m_Paragraphs[paragraph + 1].m_TextStart <= line_start_text)
            ++paragraph;
        TextParagraph& p = layout->m_Paragraphs[paragraph];
        if (p.m_LineCount == 0)
            p.m_FirstLine = (uint32_t)layout->m_Lines.Size();
        p.m_LineCount++;
        // The baseline is still 0 here. Baselines are finalized after the loop, when the full set
        // of lines is known.
        TextLine line = {width, 0.0f, first_glyph, glyph_count, paragraph};
        PushGrow(layout->m_Lines, line);
        PushGrow(layout->m_LineOrigins, origin);
        widest = fmaxf(widest, width);

        for (uint32_t di = kl.m_DecorationStart; di < kl.m_DecorationEnd; ++di)
        {
            const skb_decoration_t& kd = kit_decorations[di];
            // The negated comparisons also reject NaN, so only finite bars with a real width and
            // thickness go on.
            if (kd.m_Kind != 0 || !isfinite(kd.m_X) || !isfinite(kd.m_Width) || !(kd.m_Width > 0.0f) || !isfinite(kd.m_Thickness) ||
                !(kd.m_Thickness > 0.0f))
                continue;
            // Finds the layout glyphs under the bar by walking runs from its first one until a
            // run's right edge reaches the bar's end, with 0.001 of slack for rounding. Dropped
            // glyphs are ignored, and a bar over nothing else is skipped. Glyphs 4 to 9 give start
            // 4 and count 6.
            uint32_t lo = UINT32_MAX, hi = 0;
            for (uint32_t r = kd.m_LayoutRun; r < kl.m_LayoutRunEnd; ++r)
            {
                const skb_layout_run_t& run = kit_runs[r];
                for (uint32_t gi = run.m_GlyphStart; gi < run.m_GlyphEnd; ++gi)
                    if (glyph_map[gi] != UINT32_MAX)
                    {
                        lo = glyph_map[gi] < lo ? glyph_map[gi] : lo;
                        hi = glyph_map[gi] > hi ? glyph_map[gi] : hi;
                    }
                bool reaches = run.m_GlyphEnd > run.m_GlyphStart &&
                               kit_glyphs[run.m_GlyphEnd - 1].m_X + kit_glyphs[run.m_GlyphEnd - 1].m_AdvanceX >= kd.m_X + kd.m_Width - 0.001f;
                if (reaches)
                    break;
            }
            if (lo == UINT32_MAX)
                continue;
            const bool through = kd.m_Position == SKB_DECORATION_THROUGHLINE;
            // Underlines are moved to the middle of their thickness; strikethroughs are used as
            // given. An underline at 22 with thickness 2 over a baseline of 20 becomes 23, stored
            // as -3, which is below the baseline.
            const float y = through ? kd.m_Y : kd.m_Y + kd.m_Thickness * 0.5f;
            TextDecorationRun run;
            memset(&run, 0, sizeof(run));
            run.m_X = kd.m_X + (kd.m_Width > (float)settings->m_Padding ? (float)settings->m_Padding : 0.0f);
            run.m_Y = -(y - kit_runs[kd.m_LayoutRun].m_Baseline);
            run.m_Width = kd.m_Width;
            run.m_Thickness = kd.m_Thickness;
            run.m_PatternOrigin = run.m_X;
            run.m_GlyphStart = lo;
            run.m_GlyphCount = (uint32_t)(hi + 1 - lo);
            run.m_Line = li;
            run.m_Pattern = kd.m_Style == SKB_DECORATION_STYLE_DASHED ? 1 : 0;
            run.m_Kind = through ? TEXT_DECORATION_KIND_STRIKETHROUGH : TEXT_DECORATION_KIND_UNDERLINE;
            // Drops a bar that repeats an earlier one on the same glyphs. Otherwise it looks for
            // the first bar on those glyphs that lies higher, so that bars over the same glyphs
            // are kept from lowest to highest.
            bool duplicate = false;
            uint32_t insert = layout->m_DecorationRuns.Size();
            for (uint32_t k = 0; k < layout->m_DecorationRuns.Size(); ++k)
            {
                const TextDecorationRun& other = layout->m_DecorationRuns[k];
                if (other.m_Line != run.m_Line || other.m_GlyphStart != run.m_GlyphStart || other.m_GlyphCount != run.m_GlyphCount)
                    continue;
                if (other.m_Kind == run.m_Kind && other.m_Pattern == run.m_Pattern && fabsf(other.m_Y - run.m_Y) <= 0.001f)
                    duplicate = true;
                else if (other.m_Y > run.m_Y && k < insert)
                    insert = k;
            }
            if (duplicate)
                continue;
            PushGrow(layout->m_DecorationRuns, run, 8);
            // The new bar was added at the end and is swapped back step by step to its place. The
            // bars it passes keep their order.
            for (uint32_t k = layout->m_DecorationRuns.Size() - 1; k > insert; --k)
            {
                TextDecorationRun swap = layout->m_DecorationRuns[k];
                layout->m_DecorationRuns[k] = layout->m_DecorationRuns[k - 1];
                layout->m_DecorationRuns[k - 1] = swap;
            }
        }
    }

    // A final separator leaves no empty last line.
    if (IsSeparator(codepoints[count - 1]) && !layout->m_Lines.Empty() && layout->m_Lines.Back().m_GlyphCount == 0)
    {
        // The paragraph's line count, the lines and the origins must shrink together, because
        // origins are looked up by line index.
        layout->m_Paragraphs[layout->m_Lines.Back().m_Paragraph].m_LineCount--;
        layout->m_Lines.Pop();
        layout->m_LineOrigins.Pop();
    }

    layout->m_RenderGlyphCount = (uint32_t)(layout->m_Glyphs.Size() - non_rendering);
    layout->m_Width = fmaxf(widest, 0.0f);
    // Runs after the empty last line is gone, so that line has no part in the baselines.
    TextLayoutFinalizeLineBaselines(layout, settings);
    // The glyph, run, line and decoration pointers all belong to the kit layout, so it can go only
    // now that everything has been copied.
    skb_layout_destroy(kit);
    TextLayoutInitializeObjectStyles(layout);
    TextLayoutInitializeDecorationGeometry(layout);
    *out = layout;
    return TEXT_LAYOUT_RESULT_OK;
}

// Creates no layout: the output is set to null and the result says there is no markup support, so
// callers must check it before using the layout.
TextLayoutResult TextLayoutSkribidiCreateMarkup(FontCollection* collection, Markup* markup, TextLayoutSettings* settings, TextLayout** out)
{
    *out = 0;
    return TEXT_LAYOUT_RESULT_NO_MARKUP;
}
