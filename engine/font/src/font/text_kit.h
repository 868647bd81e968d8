#ifndef DM_TEXT_KIT_H
#define DM_TEXT_KIT_H

// The paragraph layout kit over HarfBuzz, libunibreak and FriBidi. Main thread.

#include <stdint.h>

#include <hb.h>

// The paragraph layout kit's font collection: HarfBuzz fonts under
// non-zero handles, in the order they were added (the fallback order).

struct skb_font_collection_t;

skb_font_collection_t* skb_font_collection_create(void);
void                   skb_font_collection_destroy(skb_font_collection_t* collection);

// A new non-zero handle, or 0 when the font cannot be added. The collection
// keeps a reference to the font; name and user data are kept as given.
uint32_t skb_font_collection_add_hb_font(skb_font_collection_t* collection, const char* name, hb_font_t* font, uint8_t font_family,
                                         void* user_data);
bool     skb_font_collection_remove_font(skb_font_collection_t* collection, uint32_t handle);

uint32_t   skb_font_collection_get_font_count(const skb_font_collection_t* collection);
uint32_t   skb_font_collection_get_handle(const skb_font_collection_t* collection, uint32_t index);
hb_font_t* skb_font_collection_get_hb_font(const skb_font_collection_t* collection, uint32_t handle);
// Names the collection's fonts as they stand: a new value whenever a font is
// added or removed, never the same for two collections (0 for null). What
// is read from the fonts can be kept under it.
uint64_t skb_font_collection_get_serial(const skb_font_collection_t* collection);

// Paragraph layout of attributed runs: bidirectional reordering (FriBidi),
// font fallback and shaping (HarfBuzz), line breaking (libunibreak).

enum skb_attribute_kind_t : uint32_t
{
    SKB_ATTRIBUTE_TEXT_BASE_DIRECTION,
    SKB_ATTRIBUTE_FONT_FAMILY,
    SKB_ATTRIBUTE_FONT_SIZE,
    SKB_ATTRIBUTE_FONT_WEIGHT,
    SKB_ATTRIBUTE_FONT_STYLE,
    SKB_ATTRIBUTE_FONT_STRETCH,
    SKB_ATTRIBUTE_LINE_HEIGHT,
    SKB_ATTRIBUTE_LETTER_SPACING,
    SKB_ATTRIBUTE_TEXT_WRAP,
    SKB_ATTRIBUTE_TEXT_OVERFLOW,
    SKB_ATTRIBUTE_VERTICAL_TRIM,
    SKB_ATTRIBUTE_HORIZONTAL_ALIGN,
    SKB_ATTRIBUTE_VERTICAL_ALIGN,
    SKB_ATTRIBUTE_BASELINE_ALIGN,
    SKB_ATTRIBUTE_LANG,
    SKB_ATTRIBUTE_DECORATION,
    SKB_ATTRIBUTE_OBJECT_ALIGN,
};

enum skb_direction_t : uint8_t
{
    SKB_DIRECTION_AUTO = 0,
    SKB_DIRECTION_LTR  = 1,
    SKB_DIRECTION_RTL  = 2,
};

enum skb_decoration_position_t : uint8_t
{
    SKB_DECORATION_UNDERLINE = 0,
    SKB_DECORATION_THROUGHLINE = 3,
};

enum skb_decoration_style_t : uint8_t
{
    SKB_DECORATION_STYLE_SOLID  = 0,
    SKB_DECORATION_STYLE_DASHED = 3,
};

struct skb_attribute_t
{
    skb_attribute_kind_t m_Kind;
    uint32_t             m_Value;   // direction, wrap, align, line-height kind, position
    uint8_t              m_Style;   // decoration style
    float                m_Number;  // size, spacing, line height, thickness, baseline ratio
    float                m_Offset;
    uint32_t             m_Color;
    const char*          m_Lang;
};

struct skb_attribute_set_t
{
    const skb_attribute_t* m_Attributes;
    uint32_t               m_Count;
};

enum skb_content_run_type_t : uint8_t
{
    SKB_CONTENT_RUN_UTF32  = 0,
    SKB_CONTENT_RUN_OBJECT = 1,
};

struct skb_content_run_t
{
    uint8_t             m_Type;  // skb_content_run_type_t
    const uint32_t*     m_Text;
    uint32_t            m_Length;
    float               m_Width;
    float               m_Height;
    intptr_t            m_ObjectId;
    skb_attribute_set_t m_Attributes;
    intptr_t            m_RunId;
};

skb_content_run_t skb_content_run_make_utf32(const uint32_t* text, uint32_t length, skb_attribute_set_t attributes, intptr_t run_id);
skb_content_run_t skb_content_run_make_object(intptr_t object_id, float width, float height, skb_attribute_set_t attributes,
                                              intptr_t run_id);

struct skb_layout_params_t
{
    skb_font_collection_t* m_FontCollection;
    float                  m_LayoutWidth;   // < 0: no wrap width
    float                  m_LayoutHeight;  // < 0: unbounded
    skb_attribute_set_t    m_LayoutAttributes;
};


struct skb_glyph_t
{
    float    m_X;  // pen position, line-local, left to right
    float    m_Y;  // baseline, y down from the top of the layout
    float    m_AdvanceX;
    uint32_t m_GlyphId;
    uint32_t m_Cluster;  // index into the clusters
    uint32_t m_LayoutRun;
};

struct skb_cluster_t
{
    uint32_t m_TextOffset;  // kit text index
    uint32_t m_TextCount;
};

struct skb_layout_run_t
{
    uint8_t  m_Type;       // skb_content_run_type_t
    uint8_t  m_Direction;  // skb_direction_t
    uint32_t m_FontHandle;
    float    m_FontSize;
    uint32_t m_GlyphStart;
    uint32_t m_GlyphEnd;
    uint32_t m_ContentRun;
    intptr_t m_ContentRunId;
    float    m_Baseline;
    float    m_ContentWidth;  // object runs
    float    m_ContentHeight;
};

struct skb_layout_line_t
{
    uint32_t m_TextStart;
    uint32_t m_TextEnd;
    uint32_t m_LayoutRunStart;
    uint32_t m_LayoutRunEnd;
    uint32_t m_DecorationStart;
    uint32_t m_DecorationEnd;
    float    m_Baseline;
};

struct skb_decoration_t
{
    float    m_X;
    float    m_Y;  // top edge (through-line: centre), y down
    float    m_Width;
    float    m_Thickness;
    uint32_t m_Color;
    uint8_t  m_Position;  // skb_decoration_position_t
    uint8_t  m_Style;
    uint8_t  m_Kind;  // 0: a run decoration
    uint32_t m_LayoutRun;
};

enum skb_text_property_flags_t : uint8_t
{
    SKB_TEXT_PROP_WHITESPACE = 0x20,
    SKB_TEXT_PROP_CONTROL    = 0x40,
};

struct skb_text_property_t
{
    uint8_t m_Flags;
};

struct skb_layout_t;

// The record's storage is kept per thread for the next layout after destroy.
skb_layout_t* skb_layout_create_from_runs(const skb_layout_params_t* params, const skb_content_run_t* runs,
                                          uint32_t run_count);
void          skb_layout_destroy(skb_layout_t* layout);

uint8_t                    skb_layout_get_resolved_direction(const skb_layout_t* layout);
// How many shaped glyphs filling the lines looked at: each once per line it lies on.
uint64_t skb_layout_get_glyph_visits(const skb_layout_t* layout);
const skb_glyph_t*         skb_layout_get_glyphs(const skb_layout_t* layout);
uint32_t                   skb_layout_get_glyphs_count(const skb_layout_t* layout);
const skb_cluster_t*       skb_layout_get_clusters(const skb_layout_t* layout);
const skb_layout_run_t*    skb_layout_get_layout_runs(const skb_layout_t* layout);
const skb_layout_line_t*   skb_layout_get_lines(const skb_layout_t* layout);
uint32_t                   skb_layout_get_lines_count(const skb_layout_t* layout);
const skb_decoration_t*    skb_layout_get_decorations(const skb_layout_t* layout);
uint32_t                   skb_layout_get_decorations_count(const skb_layout_t* layout);
const skb_text_property_t* skb_layout_get_text_properties(const skb_layout_t* layout);
// The kit text index of a content run's first code point.
uint32_t                   skb_layout_get_content_run_text_start(const skb_layout_t* layout, uint32_t content_run);

struct skb_rect2_t
{
    float x;
    float y;
    float width;
    float height;
};

// Ink bounds of a glyph at a size, y down from the baseline.
skb_rect2_t skb_font_get_glyph_bounds(const skb_font_collection_t* collection, uint32_t font_handle, uint32_t glyph_id, float font_size);

#endif
