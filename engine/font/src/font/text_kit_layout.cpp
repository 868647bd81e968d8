// The paragraph kit's layout: paragraphs and bidirectional levels (FriBidi),
// font fallback and shaping (HarfBuzz), greedy line filling at break
// opportunities (libunibreak, and phrase models for the languages that have
// them) and visual reordering of runs per line.

#include <algorithm>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include <fribidi.h>
#include <linebreak.h>

#include "font/text_kit.h"
#include "font/text_phrase.h"

// The run only points at the text and the attribute array, so both must outlive the
// skb_layout_create_from_runs call that reads them. The memset leaves width, height and object id
// at 0.
skb_content_run_t skb_content_run_make_utf32(const uint32_t* text, uint32_t length, skb_attribute_set_t attributes, intptr_t run_id)
{
    skb_content_run_t run;
    memset(&run, 0, sizeof(run));
    run.m_Type = SKB_CONTENT_RUN_UTF32;
    run.m_Text = text;
    run.m_Length = length;
    run.m_Attributes = attributes;
    run.m_RunId = run_id;
    return run;
}

skb_content_run_t skb_content_run_make_object(intptr_t object_id, float width, float height, skb_attribute_set_t attributes,
                                              intptr_t run_id)
{
    skb_content_run_t run;
    memset(&run, 0, sizeof(run));
    run.m_Type = SKB_CONTENT_RUN_OBJECT;
    // An object takes up one code point of the kit text, so offsets, levels and line breaks treat
    // it like a character.
    run.m_Length = 1;
    run.m_Width = width;
    run.m_Height = height;
    run.m_ObjectId = object_id;
    run.m_Attributes = attributes;
    run.m_RunId = run_id;
    return run;
}

namespace
{
    const uint32_t OBJECT_REPLACEMENT = 0xFFFC;

    // Style of one content run with the layout's defaults filled in. m_Styles holds one per
    // content run, so ShapedRun::m_ContentRun indexes it directly.
    struct RunStyle
    {
        float       m_FontSize;
        // Not null after ReadRunStyle, because ShapeKey and SameShapeInput walk it as a C string.
        const char* m_Lang;
        const TextPhraseModel* m_PhraseModel; // of the language; null: none
        float       m_BaselineRatio;
        uint32_t    m_DecorationCount;
        skb_attribute_t m_Decorations[2];
    };

    struct LayoutStyle
    {
        uint8_t m_Direction;
        float   m_FontSize;
        float   m_LineHeight;
        float   m_LetterSpacing;
        bool    m_Wrap;
    };

    // One shaped piece: a content run, a bidi level and a font, with its
    // glyphs (visual order, m_Cluster = text index for now) in the shared store.
    struct ShapedRun
    {
        // Half-open range. Runs are non-empty and follow each other without gaps in logical order,
        // which the line loop relies on when it skips finished runs.
        uint32_t m_Start;  // kit text
        uint32_t m_End;
        uint32_t m_ContentRun;
        // The embedding level the run was shaped at; odd means right to left.
        uint8_t  m_Level;
        uint32_t m_FontHandle;
        float    m_FontSize;
        uint32_t m_GlyphStart;
        uint32_t m_GlyphEnd;
    };

    struct LineRange
    {
        uint32_t m_Start, m_End;
    };

    // Both the paragraph split and the line filling use this test, so they agree on where a
    // paragraph ends.
    bool IsParagraphSeparator(uint32_t c)
    {
        return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
    }

    bool IsWhitespace(uint32_t c)
    {
        return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    }

    // Defaults are set first and later entries overwrite earlier ones, so of two font sizes 12 and
    // 20 the layout uses 20.
    void ReadLayoutStyle(const skb_attribute_set_t& set, LayoutStyle* out)
    {
        out->m_Direction = SKB_DIRECTION_AUTO;
        out->m_FontSize = 16.0f;
        out->m_LineHeight = 1.0f;
        out->m_LetterSpacing = 0.0f;
        out->m_Wrap = false;
        for (uint32_t i = 0; i < set.m_Count; ++i)
        {
            const skb_attribute_t& a = set.m_Attributes[i];
            switch (a.m_Kind)
            {
            case SKB_ATTRIBUTE_TEXT_BASE_DIRECTION: out->m_Direction = (uint8_t)a.m_Value; break;
            case SKB_ATTRIBUTE_FONT_SIZE: out->m_FontSize = a.m_Number; break;
            case SKB_ATTRIBUTE_LINE_HEIGHT: out->m_LineHeight = a.m_Number; break;
            case SKB_ATTRIBUTE_LETTER_SPACING: out->m_LetterSpacing = a.m_Number; break;
            case SKB_ATTRIBUTE_TEXT_WRAP: out->m_Wrap = a.m_Value != 0; break;
            default: break;
            }
        }
    }

    // Starts from the layout's font size, so a run without a size of its own inherits it. The last
    // size, language and object ratio win, but decorations are collected in order, and a third one
    // is dropped because the array holds two.
    void ReadRunStyle(const skb_attribute_set_t& set, const LayoutStyle& layout, RunStyle* out)
    {
        memset(out, 0, sizeof(*out));
        out->m_FontSize = layout.m_FontSize;
        out->m_Lang = "";
        out->m_BaselineRatio = 1.0f;
        for (uint32_t i = 0; i < set.m_Count; ++i)
        {
            const skb_attribute_t& a = set.m_Attributes[i];
            if (a.m_Kind == SKB_ATTRIBUTE_FONT_SIZE)
                out->m_FontSize = a.m_Number;
            else if (a.m_Kind == SKB_ATTRIBUTE_LANG && a.m_Lang)
                out->m_Lang = a.m_Lang;
            else if (a.m_Kind == SKB_ATTRIBUTE_OBJECT_ALIGN)
                out->m_BaselineRatio = a.m_Number;
            else if (a.m_Kind == SKB_ATTRIBUTE_DECORATION && out->m_DecorationCount < 2)
                out->m_Decorations[out->m_DecorationCount++] = a;
        }
        out->m_PhraseModel = TextPhraseModelForLanguage(out->m_Lang);
    }

    // Factor from font units to layout units: with 1000 units per em and size 20 it is 0.02, so an
    // advance of 500 becomes 10.
    float FontScale(hb_font_t* font, float size)
    {
        return size / (float)hb_face_get_upem(hb_font_get_face(font));
    }
}

namespace
{
    // Font choice of a code point: the first font with its glyph (0: none)
    // and whether its script is common or inherited.
    struct FontPick
    {
        uint32_t m_Codepoint;
        uint32_t m_First;
        bool     m_Common;
    };
    // Must be a power of two, since PickFont masks the code point with size - 1. Code points with
    // the same low 8 bits share an entry and replace each other, such as U+0041 and U+0141.
    const uint32_t FONT_PICK_CACHE_SIZE = 256;

    struct FontExtents
    {
        uint32_t   m_Handle;  // 0: unused
        // Borrowed from the collection without a reference. A removal changes the collection's
        // serial, and ForgetFonts then drops the entry before it is used again.
        hb_font_t* m_Font;
        int32_t    m_Ascender;
        int32_t    m_Descender;
        // False is cached as well, so a font that yields no extents is not asked again while it
        // holds an entry.
        bool       m_Valid;
    };
    const uint32_t FONT_EXTENTS_CACHE_SIZE = 8;
}

// Holds the result that the getters expose, the scratch vectors of the call and the font caches.
// Indices tie the result together: lines hold ranges of layout runs and decorations, layout runs
// hold ranges of glyphs, and glyphs point at clusters, which point back into the kit text.
struct skb_layout_t
{
    std::vector<uint32_t>            m_Text;
    std::vector<uint32_t>            m_TextRun;  // content run per kit text index
    std::vector<uint32_t>            m_RunTextStart;
    std::vector<skb_text_property_t> m_Properties;
    std::vector<skb_glyph_t>         m_Glyphs;
    std::vector<skb_cluster_t>       m_Clusters;
    std::vector<skb_layout_run_t>    m_LayoutRuns;
    std::vector<skb_layout_line_t>   m_Lines;
    std::vector<skb_decoration_t>    m_Decorations;
    uint8_t                          m_ResolvedDirection;
    uint64_t m_GlyphVisits; // shaped glyphs looked at while filling lines

    // Scratch of one layout call, kept with its capacity for the next call.
    std::vector<RunStyle>           m_Styles;
    std::vector<char>               m_Breaks;
    std::vector<uint8_t> m_PhraseStarts;
    std::vector<char> m_StretchBreaks;
    std::vector<uint32_t>           m_BreakText;
    std::vector<uint8_t>            m_Levels;
    std::vector<uint32_t>           m_ParagraphOf;
    std::vector<uint8_t>            m_ParagraphLevels;
    std::vector<uint32_t>           m_ParagraphStart;
    std::vector<uint32_t>           m_ParagraphEnd;
    std::vector<FriBidiCharType>    m_BidiTypes;
    std::vector<FriBidiBracketType> m_BidiBrackets;
    std::vector<FriBidiLevel>       m_BidiLevels;
    std::vector<ShapedRun>          m_Shaped;
    std::vector<skb_glyph_t>        m_ShapedGlyphs;
    std::vector<uint32_t>           m_ShapeIndex;  // open addressing: shaped run + 1, 0 empty
    std::vector<float>              m_Advance;
    std::vector<LineRange>          m_LineRanges;
    std::vector<uint32_t>           m_Pieces;
    std::vector<uint8_t>            m_PieceLevels;
    std::vector<uint32_t>           m_Order;
    // What was read of the fonts, kept across layouts of one collection state.
    FontPick                        m_FontPicks[FONT_PICK_CACHE_SIZE];
    FontExtents                     m_Extents[FONT_EXTENTS_CACHE_SIZE];
    uint64_t m_FontSerial; // the collection's serial the caches hold
    hb_buffer_t*                    m_Buffer;

    skb_layout_t()
    : m_ResolvedDirection(SKB_DIRECTION_LTR),
      m_GlyphVisits(0),
      m_FontSerial(0),
      m_Buffer(hb_buffer_create())
    {
        ForgetFonts();
    }

    // UINT32_MAX lies beyond Unicode's last code point, U+10FFFF, so it can mark a pick as empty
    // where 0 could not. For extents handle 0 does this, as no font has it.
    void ForgetFonts()
    {
        for (FontPick& pick : m_FontPicks)
            pick.m_Codepoint = UINT32_MAX;
        for (FontExtents& e : m_Extents)
            e.m_Handle = 0;
    }
    ~skb_layout_t() { hb_buffer_destroy(m_Buffer); }
};

namespace
{
    // Layouts above this many code points give their storage back at destroy.
    const uint32_t KEEP_SCRATCH_TEXT = 16384;

    // One layout record per thread is kept between calls for its capacity.
    struct CachedLayout
    {
        skb_layout_t* m_Layout = 0;
        // Runs at thread exit and frees a record that is parked at that moment.
        ~CachedLayout() { delete m_Layout; }
    };
    thread_local CachedLayout t_CachedLayout;

    // Empties the slot while the record is in use, so a second layout made before the first is
    // destroyed gets a record of its own. The vectors filled by appending must be cleared here;
    // those left out are sized or assigned by the layout call. The font caches stay, because that
    // call checks their serial.
    skb_layout_t* AcquireLayout()
    {
        skb_layout_t* layout = t_CachedLayout.m_Layout;
        t_CachedLayout.m_Layout = 0;
        if (!layout)
            return new skb_layout_t;
        layout->m_Text.clear();
        layout->m_TextRun.clear();
        layout->m_RunTextStart.clear();
        layout->m_Glyphs.clear();
        layout->m_Clusters.clear();
        layout->m_LayoutRuns.clear();
        layout->m_Lines.clear();
        layout->m_Decorations.clear();
        layout->m_ParagraphLevels.clear();
        layout->m_ParagraphStart.clear();
        layout->m_ParagraphEnd.clear();
        layout->m_Shaped.clear();
        layout->m_ShapedGlyphs.clear();
        layout->m_LineRanges.clear();
        layout->m_ResolvedDirection = SKB_DIRECTION_LTR;
        layout->m_GlyphVisits = 0;
        return layout;
    }

    // First font of the collection with a glyph for the code point; the
    // previous font keeps common characters it can draw.
    uint32_t PickFont(const skb_font_collection_t* collection, FontPick* cache, uint32_t c, uint32_t previous)
    {
        // Direct-mapped cache. An entry holds only what does not depend on the previous font, so
        // it stays correct in any context as long as the collection is unchanged.
        FontPick& pick = cache[c & (FONT_PICK_CACHE_SIZE - 1)];
        if (pick.m_Codepoint != c)
        {
            hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
            hb_script_t script = hb_unicode_script(ufuncs, c);
            pick.m_Codepoint = c;
            pick.m_Common = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED;
            pick.m_First = 0;
            hb_codepoint_t glyph;
            uint32_t count = skb_font_collection_get_font_count(collection);
            for (uint32_t i = 0; i < count && !pick.m_First; ++i)
            {
                uint32_t handle = skb_font_collection_get_handle(collection, i);
                if (hb_font_get_nominal_glyph(skb_font_collection_get_hb_font(collection, handle), c, &glyph))
                    pick.m_First = handle;
            }
        }
        // A font without the glyph is never picked over the first that has it,
        // so the previous font is asked only when it is another one.
        if (previous && pick.m_Common && pick.m_First)
        {
            hb_codepoint_t glyph;
            if (previous == pick.m_First ||
                hb_font_get_nominal_glyph(skb_font_collection_get_hb_font(collection, previous), c, &glyph))
                return previous;
        }
        // A character of a specific script goes to the first font that has it, whatever came
        // before. After Latin in font 1 and Hebrew in font 2, a space stays in font 2 if that font
        // has one, which avoids splitting the run.
        if (pick.m_First)
            return pick.m_First;
        // No font has the glyph. Staying with the previous font avoids a needless split, and
        // shaping then gives that font's missing-glyph. Without a previous font the first one is
        // taken, or 0 from an empty collection.
        return previous ? previous : skb_font_collection_get_handle(collection, 0);
    }

    // HarfBuzz reads up to this many code points either side of a run.
    const uint32_t SHAPE_CONTEXT = 5;

    struct ShapeInput
    {
        uint32_t m_ContextStart;  // kit text: pre-context, run, post-context
        uint32_t m_ContextEnd;
        const char* m_Lang;
    };

    // Distances are compared with the limit before anything is subtracted from a position, so
    // nothing wraps below 0 near the start of the text. In paragraph [100, 130) a run [103, 122)
    // gets the context [100, 127): 3 code points before it and 5 after.
    ShapeInput ShapeInputOf(const ShapedRun& run, uint32_t paragraph_start, uint32_t paragraph_end, const char* lang)
    {
        ShapeInput in;
        in.m_ContextStart = run.m_Start - paragraph_start > SHAPE_CONTEXT ? run.m_Start - SHAPE_CONTEXT : paragraph_start;
        in.m_ContextEnd = paragraph_end - run.m_End > SHAPE_CONTEXT ? run.m_End + SHAPE_CONTEXT : paragraph_end;
        in.m_Lang = lang;
        return in;
    }

    // Hashes what the shaped glyphs depend on. The three lengths tell apart equal text that is
    // split differently into context and run. Letter spacing is left out because it is one value
    // for the whole layout. Equal keys prove nothing on their own; ShapeOnce confirms them with
    // SameShapeInput.
    uint64_t ShapeKey(const skb_layout_t* layout, const ShapedRun& run, const ShapeInput& in)
    {
        uint64_t h = 1469598103934665603ull;
        uint32_t head[5] = {run.m_Start - in.m_ContextStart, run.m_End - run.m_Start, in.m_ContextEnd - run.m_End, run.m_FontHandle,
                            (uint32_t)run.m_Level};
        for (uint32_t v : head)
            h = (h ^ v) * 1099511628211ull;
        uint32_t size_bits;
        // The size is part of the key because the stored advances and offsets are already scaled
        // by it.
        memcpy(&size_bits, &run.m_FontSize, 4);
        h = (h ^ size_bits) * 1099511628211ull;
        for (uint32_t i = in.m_ContextStart; i < in.m_ContextEnd; ++i)
            h = (h ^ layout->m_Text[i]) * 1099511628211ull;
        for (const char* l = in.m_Lang; *l; ++l)
            h = (h ^ (uint8_t)*l) * 1099511628211ull;
        return h;
    }

    // The length checks must come before memcmp: only when they pass do both ranges have the same
    // size and the same borders between context and run.
    bool SameShapeInput(const skb_layout_t* layout, const ShapedRun& a, const ShapeInput& ia, const ShapedRun& b, const ShapeInput& ib)
    {
        if (a.m_FontHandle != b.m_FontHandle || a.m_FontSize != b.m_FontSize || a.m_Level != b.m_Level ||
            a.m_Start - ia.m_ContextStart != b.m_Start - ib.m_ContextStart || a.m_End - a.m_Start != b.m_End - b.m_Start ||
            ia.m_ContextEnd - a.m_End != ib.m_ContextEnd - b.m_End || strcmp(ia.m_Lang, ib.m_Lang) != 0)
            return false;
        return memcmp(&layout->m_Text[ia.m_ContextStart], &layout->m_Text[ib.m_ContextStart],
                      (ia.m_ContextEnd - ia.m_ContextStart) * sizeof(uint32_t)) == 0;
    }

    // Appends the run's glyphs to the shared store and sets its glyph range. A run whose font is
    // not found keeps an empty range and so adds no advance to its line.
    void Shape(const skb_font_collection_t* collection, skb_layout_t* layout, uint32_t paragraph_start, uint32_t paragraph_end,
               const RunStyle& style, float letter_spacing, ShapedRun* run)
    {
        run->m_GlyphStart = run->m_GlyphEnd = (uint32_t)layout->m_ShapedGlyphs.size();
        hb_font_t* font = skb_font_collection_get_hb_font(collection, run->m_FontHandle);
        if (!font)
            return;
        hb_buffer_t* buffer = layout->m_Buffer;
        hb_buffer_reset(buffer);
        // The whole paragraph is passed with the run as the item, so HarfBuzz sees the
        // neighbouring characters and can choose joining forms across run borders. Cluster values
        // then count from the paragraph start, which is why paragraph_start is added back below.
        hb_buffer_add_utf32(buffer, layout->m_Text.data() + paragraph_start, (int)(paragraph_end - paragraph_start),
                            run->m_Start - paragraph_start, (int)(run->m_End - run->m_Start));
        // The direction is set before guessing, which fills in only what is still unset: the
        // script from the run's text and a default language, which the run's own language then
        // replaces.
        hb_buffer_set_direction(buffer, (run->m_Level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buffer);
        if (style.m_Lang[0])
            hb_buffer_set_language(buffer, hb_language_from_string(style.m_Lang, -1));
        hb_shape(font, buffer, 0, 0);
        unsigned int count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        const float scale = FontScale(font, run->m_FontSize);
        layout->m_ShapedGlyphs.resize(run->m_GlyphStart + count);
        for (unsigned int i = 0; i < count; ++i)
        {
            skb_glyph_t& g = layout->m_ShapedGlyphs[run->m_GlyphStart + i];
            memset(&g, 0, sizeof(g));
            g.m_GlyphId = info[i].codepoint;
            g.m_Cluster = paragraph_start + info[i].cluster;
            g.m_AdvanceX = pos[i].x_advance * scale;
            g.m_X = pos[i].x_offset * scale;  // offset for now; pen added at placement
            // HarfBuzz measures y upwards and the layout measures it downwards, hence the sign.
            g.m_Y = -pos[i].y_offset * scale;
            // Spacing is added to one glyph per cluster, so a cluster of several glyphs is not
            // widened several times. Left to right, clusters 0, 0, 1 get it on the second and
            // third glyph.
            bool cluster_end = (run->m_Level & 1) ? (i == 0 || info[i - 1].cluster != info[i].cluster)
                                                  : (i + 1 == count || info[i + 1].cluster != info[i].cluster);
            if (cluster_end)
                g.m_AdvanceX += letter_spacing;
        }
        run->m_GlyphEnd = run->m_GlyphStart + count;
    }

    // Shapes the run, or copies the glyphs of an earlier run of this layout
    // that HarfBuzz saw with the same text, context, font, level and language.
    void ShapeOnce(const skb_font_collection_t* collection, skb_layout_t* layout, uint32_t paragraph_start, uint32_t paragraph_end,
                   const RunStyle& style, float letter_spacing, ShapedRun* run)
    {
        const ShapeInput in = ShapeInputOf(*run, paragraph_start, paragraph_end, style.m_Lang);
        // The index size is a power of two, so the mask replaces a modulo. It has at least two
        // slots per code point and a run covers at least one code point, so it is at most half
        // full and the probe below reaches an empty slot.
        const uint32_t mask = (uint32_t)layout->m_ShapeIndex.size() - 1;
        uint32_t slot = (uint32_t)ShapeKey(layout, *run, in) & mask;
        for (; layout->m_ShapeIndex[slot]; slot = (slot + 1) & mask)
        {
            const ShapedRun& earlier = layout->m_Shaped[layout->m_ShapeIndex[slot] - 1];
            // The earlier run's context has to be rebuilt from its own paragraph, which may or may
            // not be the current one.
            const uint32_t earlier_paragraph = layout->m_ParagraphStart[layout->m_ParagraphOf[earlier.m_Start]];
            const uint32_t earlier_end = layout->m_ParagraphEnd[layout->m_ParagraphOf[earlier.m_Start]];
            const RunStyle& earlier_style = layout->m_Styles[earlier.m_ContentRun];
            if (!SameShapeInput(layout, *run, in, earlier, ShapeInputOf(earlier, earlier_paragraph, earlier_end, earlier_style.m_Lang)))
                continue;
            const uint32_t count = earlier.m_GlyphEnd - earlier.m_GlyphStart;
            run->m_GlyphStart = (uint32_t)layout->m_ShapedGlyphs.size();
            run->m_GlyphEnd = run->m_GlyphStart + count;
            layout->m_ShapedGlyphs.resize(run->m_GlyphEnd);
            // Taken after the resize, which may move the store.
            skb_glyph_t* glyphs = layout->m_ShapedGlyphs.data();
            memcpy(glyphs + run->m_GlyphStart, glyphs + earlier.m_GlyphStart, count * sizeof(skb_glyph_t));
            // Clusters are kit text indices and have to move with the run: when a run at 10 is
            // copied for one at 30, cluster 12 becomes 12 - 10 + 30 = 32.
            for (uint32_t i = run->m_GlyphStart; i < run->m_GlyphEnd; ++i)
                glyphs[i].m_Cluster = glyphs[i].m_Cluster - earlier.m_Start + run->m_Start;
            return;
        }
        Shape(collection, layout, paragraph_start, paragraph_end, style, letter_spacing, run);
        // Stores the index the run gets when the caller pushes it, plus 1 so that 0 can mean
        // empty. Nothing else may be pushed to m_Shaped in between. Copied runs are not entered,
        // as the run they were copied from already answers for them.
        layout->m_ShapeIndex[slot] = (uint32_t)layout->m_Shaped.size() + 1;
    }

    bool ReadExtents(const skb_font_collection_t* collection, uint32_t handle, FontExtents* out)
    {
        out->m_Handle = handle;
        out->m_Font = skb_font_collection_get_hb_font(collection, handle);
        hb_font_extents_t extents;
        out->m_Valid = out->m_Font && hb_font_get_h_extents(out->m_Font, &extents);
        out->m_Ascender = out->m_Valid ? extents.ascender : 0;
        out->m_Descender = out->m_Valid ? extents.descender : 0;
        return out->m_Valid;
    }

    // Ascent and descent of a font in font units, asked once per layout.
    bool ExtentsOf(const skb_font_collection_t* collection, skb_layout_t* layout, uint32_t handle, FontExtents* out)
    {
        for (FontExtents& e : layout->m_Extents)
        {
            // Entries fill from the front, so reaching an unused one means the handle is not
            // cached. The font is read into it and matched right below. When all 8 hold other
            // fonts, a ninth is read anew on each call.
            if (!e.m_Handle)
                ReadExtents(collection, handle, &e);
            if (e.m_Handle == handle)
            {
                *out = e;
                return e.m_Valid;
            }
        }
        return ReadExtents(collection, handle, out);
    }

    // Each of these types can raise a level above 0 or turn the paragraph's direction, so a single
    // one sends the paragraph through FriBidi.
    bool AllLeftToRight(const FriBidiCharType* types, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const FriBidiCharType t = types[i];
            if (FRIBIDI_IS_RTL(t) || FRIBIDI_IS_ARABIC(t) || FRIBIDI_IS_EXPLICIT_OR_BN(t) || FRIBIDI_IS_ISOLATE(t) || t == FRIBIDI_TYPE_PDI)
                return false;
        }
        return true;
    }

    // A break the line breaker allows inside a phrase: taken only where a
    // phrase is longer than the line (outside libunibreak's values).
    const char BREAK_INSIDE_PHRASE = 8;

    // In each stretch of text runs of one phrase model (separators end it),
    // the breaks libunibreak allows between two characters of a phrase are
    // kept as fallbacks only.
    void MarkPhraseBreaks(skb_layout_t* layout, const skb_content_run_t* runs, char* breaks)
    {
        const uint32_t n = (uint32_t)layout->m_Text.size();
        std::vector<uint8_t>& starts = layout->m_PhraseStarts;
        for (uint32_t s = 0; s < n;)
        {
            const uint32_t run = layout->m_TextRun[s];
            const TextPhraseModel* model = runs[run].m_Type == SKB_CONTENT_RUN_UTF32 ? layout->m_Styles[run].m_PhraseModel : 0;
            uint32_t e = s + 1;
            if (model && !IsParagraphSeparator(layout->m_Text[s]))
            {
                // The stretch may cross content runs, so a change of colour or size inside a
                // phrase does not cut it. Another model, an object or a separator does.
                while (e < n && !IsParagraphSeparator(layout->m_Text[e]) && runs[layout->m_TextRun[e]].m_Type == SKB_CONTENT_RUN_UTF32 &&
                       layout->m_Styles[layout->m_TextRun[e]].m_PhraseModel == model)
                    ++e;
                starts.resize(e - s);
                TextPhraseStarts(model, layout->m_Text.data() + s, e - s, starts.data());
                // breaks[i - 1] is the break after i - 1, that is, before i. With s = 10 and
                // starts {1, 0, 1}, an allowed break before 11 becomes a fallback and one before
                // 12 stays. Must-breaks are left alone.
                for (uint32_t i = s + 1; i < e; ++i)
                    if (breaks[i - 1] == LINEBREAK_ALLOWBREAK && !starts[i - s])
                        breaks[i - 1] = BREAK_INSIDE_PHRASE;
            }
            s = e;
        }
    }

    // The run's glyphs whose clusters lie in [start, end): HarfBuzz gives a
    // run's clusters in visual order, ascending left-to-right and descending
    // right-to-left, so those of one line are one stretch of them.
    void GlyphsInRange(const skb_glyph_t* glyphs, const ShapedRun& run, uint32_t start, uint32_t end, uint32_t* first, uint32_t* last)
    {
        const skb_glyph_t* begin = glyphs + run.m_GlyphStart;
        const skb_glyph_t* stop = glyphs + run.m_GlyphEnd;
        const skb_glyph_t *from, *to;
        // Binary searches that depend on the cluster order. Right to left, clusters 9, 8, 7, 6
        // with the range [7, 9) skip the 9 and stop at the 6, which leaves 8 and 7.
        if (run.m_Level & 1)
        {
            from = std::partition_point(begin, stop, [end](const skb_glyph_t& g) { return g.m_Cluster >= end; });
            to = std::partition_point(from, stop, [start](const skb_glyph_t& g) { return g.m_Cluster >= start; });
        }
        else
        {
            from = std::partition_point(begin, stop, [start](const skb_glyph_t& g) { return g.m_Cluster < start; });
            to = std::partition_point(from, stop, [end](const skb_glyph_t& g) { return g.m_Cluster < end; });
        }
        *first = (uint32_t)(from - glyphs);
        *last = (uint32_t)(to - glyphs);
    }

    // Blank characters still move the pen, but at the end of a line they do not count when it is
    // measured against the layout width.
    bool Blank(const skb_layout_t* layout, uint32_t i)
    {
        return (layout->m_Properties[i].m_Flags & (SKB_TEXT_PROP_WHITESPACE | SKB_TEXT_PROP_CONTROL)) != 0;
    }
}

// The system's line-break library aborts on code points whose class it
// cannot resolve (in Debian's version: the regional indicators that make
// flags, and U+FFFF). Breaks are found in a copy where those break as a
// letter and as U+FFFD do; the text itself is unchanged.
static uint32_t BreakableCodePoint(uint32_t c)
{
    if (c >= 0x1F1E6 && c <= 0x1F1FF)
        return 'A';
    return c == 0xFFFF ? 0xFFFD : c;
}

// Copies only when some code point needs replacing. The result points into one of the two vectors
// and is valid until that vector changes. Replacement is one for one, so break indices still match
// the text.
static const uint32_t* BreakableText(const std::vector<uint32_t>& text, std::vector<uint32_t>* copy)
{
    size_t i = 0;
    while (i < text.size() && BreakableCodePoint(text[i]) == text[i])
        ++i;
    if (i == text.size())
        return text.data();
    copy->assign(text.begin(), text.end());
    for (; i < copy->size(); ++i)
        (*copy)[i] = BreakableCodePoint((*copy)[i]);
    return copy->data();
}

// Break opportunities in the language of each run: the whole text in the
// first run's language, then each stretch of runs in another language again
// in its own (libunibreak tailors quotation marks and a few symbols by
// language). The break after a stretch's last character, which depends on
// what follows, stays the whole text's.
static void FindBreaks(skb_layout_t* layout, const uint32_t* text, char* breaks)
{
    const uint32_t n = (uint32_t)layout->m_Text.size();
    const char* first = layout->m_Styles[layout->m_TextRun[0]].m_Lang;
    set_linebreaks_utf32(text, n, first, breaks);
    std::vector<char>& stretch = layout->m_StretchBreaks;
    for (uint32_t s = 0; s < n;)
    {
        const char* lang = layout->m_Styles[layout->m_TextRun[s]].m_Lang;
        uint32_t e = s + 1;
        // Comparing run indices first saves the strcmp inside a run. Languages are compared by
        // content, since equal ones may come through different pointers.
        while (e < n &&
               (layout->m_TextRun[e] == layout->m_TextRun[e - 1] || strcmp(layout->m_Styles[layout->m_TextRun[e]].m_Lang, lang) == 0))
            ++e;
        // A stretch of one character has only its last break, which is not copied, so it needs no
        // second pass.
        if (e - s > 1 && strcmp(lang, first) != 0)
        {
            stretch.resize(e - s);
            set_linebreaks_utf32(text + s, e - s, lang, stretch.data());
            // For a stretch [4, 9) this copies 9 - 4 - 1 = 4 entries: the breaks after 4 to 7 are
            // replaced and the one after 8 is kept.
            memcpy(breaks + s, stretch.data(), e - s - 1);
        }
        s = e;
    }
}

// The must-breaks the line breaker gives paragraph separators: after each,
// but between CR and LF.
static void SeparatorBreaks(const std::vector<uint32_t>& text, char* breaks)
{
    const size_t n = text.size();
    // In the text a, CR, LF, b only the entry of LF is a must-break, so the pair ends one line and
    // not two.
    for (size_t i = 0; i < n; ++i)
        breaks[i] = IsParagraphSeparator(text[i]) && !(text[i] == 0x0D && i + 1 < n && text[i + 1] == 0x0A) ? LINEBREAK_MUSTBREAK
                                                                                                            : LINEBREAK_NOBREAK;
}

// Joins the content runs into one text, finds its breaks, then resolves levels per paragraph and
// shapes runs of one content run, level and font. The shaped advances drive the line filling; each
// line then cuts the shaped runs to its range, orders the pieces visually and places their glyphs.
// Shaping comes before line filling, so a run that is split over lines is not shaped again. The
// caller releases the result with skb_layout_destroy.
skb_layout_t* skb_layout_create_from_runs(const skb_layout_params_t* params, const skb_content_run_t* runs,
                                          uint32_t run_count)
{
    skb_layout_t* layout = AcquireLayout();
    LayoutStyle base;
    ReadLayoutStyle(params->m_LayoutAttributes, &base);
    const skb_font_collection_t* collection = params->m_FontCollection;

    uint32_t total = 0;
    for (uint32_t r = 0; r < run_count; ++r)
        total += runs[r].m_Length;
    std::vector<RunStyle>& styles = layout->m_Styles;
    styles.resize(run_count);
    layout->m_Text.reserve(total);
    layout->m_TextRun.reserve(total);
    layout->m_RunTextStart.reserve(run_count);
    for (uint32_t r = 0; r < run_count; ++r)
    {
        ReadRunStyle(runs[r].m_Attributes, base, &styles[r]);
        // Recorded before the run's text is appended, so an empty run gets the offset where it
        // would stand, which is also the start of the run after it.
        layout->m_RunTextStart.push_back((uint32_t)layout->m_Text.size());
        for (uint32_t i = 0; i < runs[r].m_Length; ++i)
        {
            layout->m_Text.push_back(runs[r].m_Type == SKB_CONTENT_RUN_OBJECT ? OBJECT_REPLACEMENT : runs[r].m_Text[i]);
            layout->m_TextRun.push_back(r);
        }
    }
    const uint32_t n = (uint32_t)layout->m_Text.size();
    layout->m_Properties.resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t c = layout->m_Text[i];
        layout->m_Properties[i].m_Flags = (IsWhitespace(c) ? SKB_TEXT_PROP_WHITESPACE : 0) |
                                          (IsParagraphSeparator(c) ? SKB_TEXT_PROP_CONTROL : 0);
    }
    // Unwrapped lines end only at paragraph separators, where the line
    // breaker's must-breaks are.
    const bool wrap = base.m_Wrap && params->m_LayoutWidth >= 0.0f;
    std::vector<char>& breaks = layout->m_Breaks;
    breaks.resize(n);
    if (wrap)
    {
        FindBreaks(layout, BreakableText(layout->m_Text, &layout->m_BreakText), breaks.data());
        // Has to follow FindBreaks, since it only downgrades breaks that are already marked as
        // allowed.
        MarkPhraseBreaks(layout, runs, breaks.data());
    }
    else
        SeparatorBreaks(layout->m_Text, breaks.data());

    // Paragraphs, levels and shaped runs in logical order.
    std::vector<ShapedRun>& shaped = layout->m_Shaped;
    std::vector<uint8_t>& levels = layout->m_Levels;
    std::vector<uint32_t>& paragraph_of = layout->m_ParagraphOf;
    std::vector<uint8_t>& paragraph_levels = layout->m_ParagraphLevels;
    levels.assign(n, 0);
    paragraph_of.assign(n, 0);
    // Picks the smallest power of two from 16 up that is at least 2 * n, so 100 code points give
    // 256 slots. ShapeOnce depends on both properties.
    uint32_t index_size = 16;
    while (index_size < 2 * n)
        index_size *= 2;
    layout->m_ShapeIndex.assign(index_size, 0);
    const uint64_t font_serial = skb_font_collection_get_serial(collection);
    // The caches outlive the call and hold only for the serial they were filled under. Another
    // collection or a changed font list empties them before the first lookup.
    if (layout->m_FontSerial != font_serial)
    {
        layout->ForgetFonts();
        layout->m_FontSerial = font_serial;
    }
    uint32_t p = 0;
    while (p < n)
    {
        uint32_t e = p;
        while (e < n && !IsParagraphSeparator(layout->m_Text[e]))
            ++e;
        // The separator belongs to the paragraph it ends, and CR LF counts as one. The text a, b,
        // CR, LF, c gives the paragraphs [0, 4) and [4, 5).
        if (e < n)
            e += (layout->m_Text[e] == 0x0D && e + 1 < n && layout->m_Text[e + 1] == 0x0A) ? 2 : 1;
        const uint32_t len = e - p;
        layout->m_BidiTypes.resize(len);
        layout->m_BidiBrackets.resize(len);
        layout->m_BidiLevels.resize(len);
        FriBidiCharType* types = layout->m_BidiTypes.data();
        FriBidiBracketType* brackets = layout->m_BidiBrackets.data();
        FriBidiLevel* lv = layout->m_BidiLevels.data();
        fribidi_get_bidi_types(layout->m_Text.data() + p, (FriBidiStrIndex)len, types);
        fribidi_get_bracket_types(layout->m_Text.data() + p, (FriBidiStrIndex)len, types, brackets);
        // Automatic direction goes in as neutral. FriBidi writes the direction it resolved back
        // into dir, from which the paragraph level is read below.
        FriBidiParType dir = base.m_Direction == SKB_DIRECTION_RTL   ? FRIBIDI_PAR_RTL
                             : base.m_Direction == SKB_DIRECTION_LTR ? FRIBIDI_PAR_LTR
                                                                     : FRIBIDI_PAR_ON;
        // The full algorithm is skipped when its result is known. A forced right-to-left paragraph
        // needs it even for plain Latin text, because its base level is 1.
        if (dir == FRIBIDI_PAR_RTL || !AllLeftToRight(types, len))
        {
            // FriBidi returns 0 on failure; the paragraph then goes on with every level at 0.
            if (!fribidi_get_par_embedding_levels_ex(types, brackets, (FriBidiStrIndex)len, &dir, lv))
                memset(lv, 0, len * sizeof(FriBidiLevel));
        }
        else
        {
            // Nothing right-to-left, no Arabic digits, no embeddings or
            // isolates: every level is 0 and the paragraph left-to-right.
            memset(lv, 0, len * sizeof(FriBidiLevel));
            dir = FRIBIDI_PAR_LTR;
        }
        uint8_t paragraph_level = FRIBIDI_IS_RTL(dir) ? 1 : 0;
        // The list is empty only at the first paragraph, so that one decides the direction
        // reported for the whole layout.
        if (paragraph_levels.empty())
            layout->m_ResolvedDirection = paragraph_level ? SKB_DIRECTION_RTL : SKB_DIRECTION_LTR;
        // Only separators are adjusted here. Which whitespace ends up at the end of a line is
        // known after line filling, so that part is settled per line further down.
        for (uint32_t i = 0; i < len; ++i)
        {
            // Separators and trailing whitespace take the paragraph level.
            levels[p + i] = IsParagraphSeparator(layout->m_Text[p + i]) ? paragraph_level : (uint8_t)lv[i];
            paragraph_of[p + i] = (uint32_t)paragraph_levels.size();
        }
        // Comes after the loop above, which uses the list's size as this paragraph's index, and
        // before shaping, where ShapeOnce looks up paragraph bounds through m_ParagraphOf.
        paragraph_levels.push_back(paragraph_level);
        layout->m_ParagraphStart.push_back(p);
        layout->m_ParagraphEnd.push_back(e);

        // Reset for each paragraph, so the font that common characters stay with does not carry
        // over from the paragraph before.
        uint32_t font = 0;
        for (uint32_t i = p; i < e;)
        {
            ShapedRun run;
            run.m_Start = i;
            run.m_ContentRun = layout->m_TextRun[i];
            run.m_Level = levels[i];
            run.m_FontHandle = font = PickFont(collection, layout->m_FontPicks, layout->m_Text[i], font);
            run.m_FontSize = styles[run.m_ContentRun].m_FontSize;
            uint32_t j = i + 1;
            // A run ends where the content run, the level or the picked font changes. An object
            // stays alone, because the type test fails at once.
            while (j < e && layout->m_TextRun[j] == run.m_ContentRun && levels[j] == run.m_Level &&
                   runs[run.m_ContentRun].m_Type == SKB_CONTENT_RUN_UTF32)
            {
                uint32_t next = PickFont(collection, layout->m_FontPicks, layout->m_Text[j], font);
                if (next != font)
                    break;
                ++j;
            }
            run.m_End = j;
            if (runs[run.m_ContentRun].m_Type == SKB_CONTENT_RUN_UTF32)
                ShapeOnce(collection, layout, p, e, styles[run.m_ContentRun], base.m_LetterSpacing, &run);
            else
            {
                // The object becomes one glyph as wide as itself, so line filling and horizontal
                // placement handle it like text.
                skb_glyph_t g;
                memset(&g, 0, sizeof(g));
                g.m_Cluster = i;
                g.m_AdvanceX = runs[run.m_ContentRun].m_Width;
                run.m_GlyphStart = (uint32_t)layout->m_ShapedGlyphs.size();
                layout->m_ShapedGlyphs.push_back(g);
                run.m_GlyphEnd = run.m_GlyphStart + 1;
            }
            shaped.push_back(run);
            i = j;
        }
        p = e;
    }
    // Taken after the last run is shaped, since the store may move while it grows.
    const skb_glyph_t* shaped_glyphs = layout->m_ShapedGlyphs.data();

    // Advance of each code point (a cluster's advance on its first one).
    std::vector<float>& advance = layout->m_Advance;
    // A ligature of three code points has its whole advance on the first and 0 on the other two.
    // Glyphs that share a cluster, such as a base and its mark, are summed.
    advance.assign(n, 0.0f);
    for (const ShapedRun& run : shaped)
        for (uint32_t gi = run.m_GlyphStart; gi < run.m_GlyphEnd; ++gi)
            advance[shaped_glyphs[gi].m_Cluster] += shaped_glyphs[gi].m_AdvanceX;

    // Lines in logical order: greedy filling at break opportunities; inside a
    // phrase only when no other break fits the line.
    std::vector<LineRange>& lines = layout->m_LineRanges;
    uint32_t start = 0;
    // With a layout width of 40 and advances of 10, the text "ab cd" goes like this: the space
    // sets last_break to 3, c brings visible to 40, d brings it to 50, so this line is [0, 3) and
    // the next one starts at c.
    while (start < n)
    {
        float width = 0.0f, visible = 0.0f;
        uint32_t last_break = 0, last_fallback = 0, end = n;
        bool have_break = false, have_fallback = false;
        for (uint32_t i = start; i < n; ++i)
        {
            width += advance[i];
            // Only visible characters raise the measured width, so spaces at the end may hang past
            // the edge without causing a wrap. Once a visible character follows, they count.
            if (!Blank(layout, i))
                visible = width;
            // Tested before the break after i is recorded, because a break behind the overflowing
            // character comes too late for this line. With no break recorded yet the line runs on
            // past the width until one turns up. A recorded break lies at least one past start, so
            // each line takes a code point and the loop ends.
            if (wrap && visible > params->m_LayoutWidth && (have_break || have_fallback))
            {
                end = have_break ? last_break : last_fallback;
                break;
            }
            // Only separators force a line end. They are the same characters that end paragraphs,
            // so no line spans two of them. A must-break on another character, such as a form
            // feed, counts below as an ordinary opportunity.
            if (breaks[i] == LINEBREAK_MUSTBREAK && IsParagraphSeparator(layout->m_Text[i]))
            {
                end = i + 1;
                break;
            }
            if (breaks[i] == LINEBREAK_ALLOWBREAK || breaks[i] == LINEBREAK_MUSTBREAK)
            {
                last_break = i + 1;
                have_break = true;
            }
            else if (breaks[i] == BREAK_INSIDE_PHRASE)
            {
                last_fallback = i + 1;
                have_fallback = true;
            }
        }
        lines.push_back({start, end});
        start = end;
    }

    // Per line: runs cut to the line, reordered visually, glyphs placed.
    float top = 0.0f;
    uint32_t first_run = 0;  // first shaped run that ends inside or after the line
    std::vector<uint32_t>& pieces = layout->m_Pieces;
    std::vector<uint8_t>& piece_levels = layout->m_PieceLevels;
    std::vector<uint32_t>& order = layout->m_Order;
    // Every shaped glyph is placed on one line at most.
    layout->m_Glyphs.resize(layout->m_ShapedGlyphs.size());
    layout->m_Clusters.resize(layout->m_ShapedGlyphs.size());
    // The arrays are sized before the line loop and trimmed after it, so these pointers stay valid
    // while glyphs are placed.
    skb_glyph_t* placed_glyphs = layout->m_Glyphs.data();
    skb_cluster_t* placed_clusters = layout->m_Clusters.data();
    uint32_t placed_count = 0;
    for (const LineRange& range : lines)
    {
        skb_layout_line_t line;
        memset(&line, 0, sizeof(line));
        line.m_TextStart = range.m_Start;
        line.m_TextEnd = range.m_End;
        line.m_LayoutRunStart = (uint32_t)layout->m_LayoutRuns.size();
        line.m_DecorationStart = (uint32_t)layout->m_Decorations.size();
        pieces.clear();
        float ascent = 0.0f, descent = 0.0f;
        // Lines and runs both ascend, so this index only moves forward. A run that reaches past
        // the line stays current and is cut again for the next one.
        while (first_run < shaped.size() && shaped[first_run].m_End <= range.m_Start)
            ++first_run;
        for (uint32_t r = first_run; r < shaped.size() && shaped[r].m_Start < range.m_End; ++r)
        {
            if (shaped[r].m_End <= range.m_Start)
                continue;
            pieces.push_back(r);
            const uint32_t content_run = shaped[r].m_ContentRun;
            if (runs[content_run].m_Type == SKB_CONTENT_RUN_OBJECT)
            {
                // The object's baseline ratio of its height lies above the baseline.
                const float ratio = styles[content_run].m_BaselineRatio;
                // With ratio 0.75 and height 20 the object needs 15 above the baseline and 5 below
                // it.
                ascent = fmaxf(ascent, ratio * runs[content_run].m_Height);
                descent = fmaxf(descent, (1.0f - ratio) * runs[content_run].m_Height);
                continue;
            }
            FontExtents extents;
            if (ExtentsOf(collection, layout, shaped[r].m_FontHandle, &extents))
            {
                float scale = FontScale(extents.m_Font, shaped[r].m_FontSize);
                ascent = fmaxf(ascent, extents.m_Ascender * scale);
                // HarfBuzz gives a descender below the baseline as a negative number; the sign is
                // turned so that descent can be compared as a positive height.
                descent = fmaxf(descent, -extents.m_Descender * scale);
            }
        }
        // Trailing whitespace of a line sits at the paragraph level: a piece
        // with nothing visible from its start to the end of the line.
        uint32_t visible_end = range.m_Start;
        // A line of nothing but blanks leaves visible_end at the line's start, so all its pieces
        // take the paragraph level.
        for (uint32_t i = range.m_End; i > range.m_Start; --i)
            if (!Blank(layout, i - 1))
            {
                visible_end = i;
                break;
            }
        uint32_t max_level = 0, min_odd = 255;
        piece_levels.clear();
        for (uint32_t r : pieces)
        {
            uint8_t level = shaped[r].m_Level;
            // A run that began on an earlier line counts from the start of this one. A piece with
            // visible text followed by spaces keeps its own level as a whole.
            const uint32_t from = shaped[r].m_Start > range.m_Start ? shaped[r].m_Start : range.m_Start;
            if (visible_end <= from)
                level = paragraph_levels[paragraph_of[shaped[r].m_Start]];
            piece_levels.push_back(level);
            max_level = level > max_level ? level : max_level;
            if (level & 1)
                min_odd = level < min_odd ? level : min_odd;
        }
        order.resize(pieces.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Rule L2 of the bidirectional algorithm, applied to whole pieces: from the highest level
        // down to the lowest odd one, each stretch at or above that level is reversed. Levels 0,
        // 1, 2, 1 give the order 0, 3, 2, 1. With no odd level min_odd stays 255 and nothing
        // moves. Glyphs inside a piece need no reversal, as HarfBuzz already returned them in
        // visual order.
        for (uint32_t level = max_level; level >= min_odd && level > 0; --level)
        {
            for (uint32_t i = 0; i < order.size();)
            {
                if (piece_levels[order[i]] < level)
                {
                    ++i;
                    continue;
                }
                uint32_t j = i;
                while (j < order.size() && piece_levels[order[j]] >= level)
                    ++j;
                for (uint32_t a = i, b = j - 1; a < b; ++a, --b)
                {
                    uint32_t t = order[a];
                    order[a] = order[b];
                    order[b] = t;
                }
                i = j;
            }
        }

        const float baseline = top + ascent;
        float pen = 0.0f;
        for (uint32_t k : order)
        {
            const ShapedRun& run = shaped[pieces[k]];
            skb_layout_run_t out;
            memset(&out, 0, sizeof(out));
            out.m_Type = runs[run.m_ContentRun].m_Type;
            // Taken from the level the run was shaped at, not from the piece level. The latter
            // only orders the pieces, while the glyphs inside keep their shaped order.
            out.m_Direction = (run.m_Level & 1) ? SKB_DIRECTION_RTL : SKB_DIRECTION_LTR;
            out.m_FontHandle = run.m_FontHandle;
            out.m_FontSize = run.m_FontSize;
            out.m_ContentRun = run.m_ContentRun;
            out.m_ContentRunId = runs[run.m_ContentRun].m_RunId;
            out.m_Baseline = baseline;
            out.m_ContentWidth = runs[run.m_ContentRun].m_Width;
            out.m_ContentHeight = runs[run.m_ContentRun].m_Height;
            out.m_GlyphStart = placed_count;
            const uint32_t run_index = (uint32_t)layout->m_LayoutRuns.size();
            const float run_x = pen;
            uint32_t first_glyph, last_glyph;
            GlyphsInRange(shaped_glyphs, run, range.m_Start, range.m_End, &first_glyph, &last_glyph);
            for (uint32_t gi = first_glyph; gi < last_glyph; ++gi)
            {
                ++layout->m_GlyphVisits;
                const skb_glyph_t& g = shaped_glyphs[gi];
                skb_glyph_t& placed = placed_glyphs[placed_count];
                placed = g;
                // g.m_X still holds the offset from shaping. The pen moves by the advance alone,
                // so an offset shifts a mark without shifting what follows it.
                placed.m_X = pen + g.m_X;
                placed.m_Y = baseline + g.m_Y;
                placed.m_LayoutRun = run_index;
                // Up to here m_Cluster was a kit text index. It now becomes the index of a cluster
                // entry, one per placed glyph, and the text index moves into that entry.
                placed.m_Cluster = placed_count;
                placed_clusters[placed_count].m_TextOffset = g.m_Cluster;
                placed_clusters[placed_count].m_TextCount = 1;
                ++placed_count;
                pen += g.m_AdvanceX;
            }
            out.m_GlyphEnd = placed_count;
            layout->m_LayoutRuns.push_back(out);
            const RunStyle& style = styles[run.m_ContentRun];
            // A piece without width gets no decoration. Decorations are made per piece, so an
            // underlined run that is cut over two lines or split between two fonts gets several
            // that join up.
            for (uint32_t d = 0; d < style.m_DecorationCount && pen > run_x; ++d)
            {
                const skb_attribute_t& a = style.m_Decorations[d];
                skb_decoration_t dec;
                memset(&dec, 0, sizeof(dec));
                dec.m_X = run_x;
                dec.m_Width = pen - run_x;
                // Without a thickness 5% of the font size is used, but at least 1: size 16 gives
                // 0.8 and so 1, size 40 gives 2.
                dec.m_Thickness = a.m_Number > 0.0f ? a.m_Number : fmaxf(0.05f * run.m_FontSize, 1.0f);
                dec.m_Position = (uint8_t)a.m_Value;
                dec.m_Style = a.m_Style;
                dec.m_Color = a.m_Color;
                dec.m_LayoutRun = run_index;
                // At size 40 and thickness 2 an underline's top edge lies 4 - 1 = 3 below the
                // baseline and a through-line's centre 12 above it, before the attribute's offset
                // is added.
                dec.m_Y = a.m_Value == SKB_DECORATION_THROUGHLINE ? baseline - 0.3f * run.m_FontSize + a.m_Offset
                                                                  : baseline + 0.1f * run.m_FontSize - dec.m_Thickness * 0.5f + a.m_Offset;
                layout->m_Decorations.push_back(dec);
            }
        }
        line.m_LayoutRunEnd = (uint32_t)layout->m_LayoutRuns.size();
        line.m_DecorationEnd = (uint32_t)layout->m_Decorations.size();
        line.m_Baseline = baseline;
        layout->m_Lines.push_back(line);
        // The line height scales the step to the next line and leaves the first baseline alone.
        // Ascent 12, descent 4 and line height 1.5 give baselines at 12 and at 24 + 12 = 36.
        top += (ascent + descent) * base.m_LineHeight;
    }
    layout->m_Glyphs.resize(placed_count);
    layout->m_Clusters.resize(placed_count);
    return layout;
}

// Parks the record for this thread's next layout, or frees it when one is already parked or its
// text storage has grown past the limit. Pointers from the getters must not be used after this, so
// callers copy what they want to keep.
void skb_layout_destroy(skb_layout_t* layout)
{
    if (!layout)
        return;
    if (t_CachedLayout.m_Layout || layout->m_Text.capacity() > KEEP_SCRATCH_TEXT)
        delete layout;
    else
        t_CachedLayout.m_Layout = layout;
}

uint64_t skb_layout_get_glyph_visits(const skb_layout_t* layout)
{
    return layout->m_GlyphVisits;
}

uint8_t skb_layout_get_resolved_direction(const skb_layout_t* layout)
{
    return layout->m_ResolvedDirection;
}

// Glyphs lie in placement order: line by line, and within a line piece by piece from left to
// right. Use a layout run's glyph range to find those of one piece.
const skb_glyph_t* skb_layout_get_glyphs(const skb_layout_t* layout)
{
    return layout->m_Glyphs.data();
}

uint32_t skb_layout_get_glyphs_count(const skb_layout_t* layout)
{
    return (uint32_t)layout->m_Glyphs.size();
}

const skb_cluster_t* skb_layout_get_clusters(const skb_layout_t* layout)
{
    return layout->m_Clusters.data();
}

const skb_layout_run_t* skb_layout_get_layout_runs(const skb_layout_t* layout)
{
    return layout->m_LayoutRuns.data();
}

const skb_layout_line_t* skb_layout_get_lines(const skb_layout_t* layout)
{
    return layout->m_Lines.data();
}

// A text that ends in a separator gets no empty line after it, because filling stops at the end of
// the text.
uint32_t skb_layout_get_lines_count(const skb_layout_t* layout)
{
    return (uint32_t)layout->m_Lines.size();
}

const skb_decoration_t* skb_layout_get_decorations(const skb_layout_t* layout)
{
    return layout->m_Decorations.data();
}

uint32_t skb_layout_get_decorations_count(const skb_layout_t* layout)
{
    return (uint32_t)layout->m_Decorations.size();
}

// Has one entry per kit text index, objects included, in logical order. Look it up with a
// cluster's m_TextOffset, not with a glyph index.
const skb_text_property_t* skb_layout_get_text_properties(const skb_layout_t* layout)
{
    return layout->m_Properties.data();
}

// An index past the last content run gives 0, which is also where the first run starts.
uint32_t skb_layout_get_content_run_text_start(const skb_layout_t* layout, uint32_t content_run)
{
    return content_run < layout->m_RunTextStart.size() ? layout->m_RunTextStart[content_run] : 0;
}

// An unknown font or a glyph without extents gives an empty rectangle at the origin.
skb_rect2_t skb_font_get_glyph_bounds(const skb_font_collection_t* collection, uint32_t font_handle, uint32_t glyph_id, float font_size)
{
    skb_rect2_t rect = {0, 0, 0, 0};
    hb_font_t* font = skb_font_collection_get_hb_font(collection, font_handle);
    hb_glyph_extents_t extents;
    if (!font || !hb_font_get_glyph_extents(font, glyph_id, &extents))
        return rect;
    float scale = FontScale(font, font_size);
    rect.x = extents.x_bearing * scale;
    // HarfBuzz measures the top edge upwards and gives heights as negative numbers, so both signs
    // are turned. At scale 0.02 a y bearing of 700 becomes -14 and a height of -900 becomes 18.
    rect.y = -extents.y_bearing * scale;
    rect.width = extents.width * scale;
    rect.height = -extents.height * scale;
    return rect;
}
