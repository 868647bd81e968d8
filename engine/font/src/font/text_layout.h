#ifndef DM_TEXT_LAYOUT_H
#define DM_TEXT_LAYOUT_H

// Laid-out text: glyphs, lines, paragraphs, styles, decorations and hit tests. Any thread (one
// layout each).

#include <stdint.h>

#include "dlib/array.h"
#include "font/font.h"
#include "font/font_collection.h"
#include "font/markup.h"
#include "font/text_style.h"

// Laid-out text: positioned glyphs, lines and paragraphs, the styles and
// effects of glyph ranges, decorations and inline objects.

struct TextLayout;
struct TextLayoutObject;

enum TextLayoutFlags : uint8_t
{
    TEXT_LAYOUT_LINEBREAK  = 1,
    TEXT_LAYOUT_MONOSPACE  = 2,
    TEXT_LAYOUT_BASE_STYLE = 4,
};

typedef bool (*TextLayoutObjectResolver)(void* context, TextLayoutObject* object);
typedef void (*TextLayoutObjectRelease)(void* context, const TextLayoutObject* object);

struct TextLayoutSettings
{
    float                    m_Size;
    float                    m_Width;
    float                    m_Leading;
    float                    m_Tracking;
    TextLayoutObjectResolver m_ObjectResolver;
    TextLayoutObjectRelease  m_ObjectRelease;
    void*                    m_CallbackContext;
    uint64_t                 m_Style;
    uint32_t                 m_Padding;
    uint8_t                  m_Flags;  // TextLayoutFlags
};

enum TextGlyphFlags : uint16_t
{
    TEXT_GLYPH_OBJECT = 1,
};

struct TextGlyph
{
    Font*    m_Font;
    float    m_X;
    float    m_Y;
    float    m_Width;
    float    m_Height;
    float    m_Scale;
    uint32_t m_Codepoint;
    uint32_t m_TextIndex;
    uint16_t m_GlyphIndex;
    uint16_t m_Style;
    uint16_t m_BaseStyle;
    uint16_t m_StyleSpan;
    uint16_t m_BaseStyleSpan;
    uint16_t m_Flags;  // TextGlyphFlags
    float    m_Advance;
    float    m_LeftBearing;
};

struct TextLine
{
    float    m_Width;
    float    m_Baseline;  // from the bottom of the text block, y up
    uint32_t m_GlyphStart;
    uint32_t m_GlyphCount;
    uint32_t m_Paragraph;
};

enum TextDirection : uint32_t
{
    TEXT_DIRECTION_LTR = 0,
    TEXT_DIRECTION_RTL = 1,
};

struct TextParagraph
{
    uint32_t m_TextStart;
    uint32_t m_TextLength;
    uint32_t m_FirstLine;
    uint32_t m_LineCount;
    uint32_t m_Direction;  // TextDirection
};

enum TextDecorationKind : uint8_t
{
    TEXT_DECORATION_KIND_UNDERLINE     = 1,
    TEXT_DECORATION_KIND_STRIKETHROUGH = 2,
};

struct TextDecorationRun
{
    float    m_X;
    float    m_Y;  // offset from the baseline, y up
    float    m_Width;
    float    m_Thickness;
    float    m_PatternOrigin;
    uint32_t m_GlyphStart;
    uint32_t m_GlyphCount;
    uint32_t m_Line;
    uint8_t  m_Pattern;  // 1: dashed
    uint8_t  m_Reserved[3];
    uint8_t  m_Kind;  // TextDecorationKind
    uint8_t  m_Reserved2[3];
};

struct TextDecoration
{
    float    m_X;
    float    m_Y;
    float    m_Width;
    float    m_Thickness;
    float    m_PatternOrigin;
    uint32_t m_GlyphStart;
    uint32_t m_GlyphCount;
    uint32_t m_Line;
    uint8_t  m_Pattern;
    uint8_t  m_Reserved[3];
};

struct FontDecorationSegment
{
    uint32_t m_Glyph;
    float    m_X;
    float    m_Width;
};

struct FontDecorationPattern
{
    float m_Start;  // dash periods
    float m_End;
    float m_DashFraction;
};

struct TextLayoutObject
{
    uint64_t m_UserData;
    uint64_t m_Id;
    float    m_Width;
    float    m_Height;
    uint32_t m_TextStart;
    uint32_t m_TextLength;
    uint16_t m_FirstAttribute;
    uint16_t m_AttributeCount;
    uint64_t m_Type;  // hash; "sprite" reserves room in the line
};

struct TextLayoutObjectAttribute
{
    uint32_t m_NameOffset;
    uint32_t m_ValueOffset;
    uint16_t m_NameLength;  // 0: an attribute without name
    uint16_t m_ValueLength;
};

struct TextLayoutObjectBounds
{
    float    m_MinX;
    float    m_MinY;
    float    m_MaxX;
    float    m_MaxY;
    uint16_t m_Parent;  // 0xFFFF: none
};

enum TextHorizontalAlign : uint32_t
{
    TEXT_ALIGN_LEFT   = 0,
    TEXT_ALIGN_CENTER = 1,
    TEXT_ALIGN_RIGHT  = 2,
};

enum TextVerticalAlign : uint32_t
{
    TEXT_VALIGN_TOP    = 0,
    TEXT_VALIGN_MIDDLE = 1,
    TEXT_VALIGN_BOTTOM = 2,
};

struct TextLayoutHitTestParams
{
    uint64_t m_Type;  // 0: any type
    float    m_X;     // from the box's left edge
    float    m_Y;     // up from the box's bottom edge
    float    m_BoxWidth;
    float    m_BoxHeight;
    float    m_FontSize;
    float    m_Padding;
    uint32_t m_HorizontalAlign;
    uint32_t m_VerticalAlign;
};

struct TextLayout
{
    void (*m_Free)(TextLayout* layout);
    int32_t                            m_RefCount;
    uint64_t m_Serial; // no layout made before had it (a reused record gets a new one)
    dmArray<TextGlyph>                 m_Glyphs;
    dmArray<TextLine>                  m_Lines;
    dmArray<float>                     m_LineOrigins;
    dmArray<TextParagraph>             m_Paragraphs;
    dmArray<TextRenderStyle>           m_Styles;
    dmArray<uint32_t>                  m_StyleBaseFlags;
    dmArray<TextEffect>                m_Effects;
    dmArray<uint16_t>                  m_EffectIndices;
    dmArray<TextStyleSpan>             m_StyleSpans;
    dmArray<TextDecorationRun>         m_DecorationRuns;
    dmArray<TextDecoration>            m_Decorations;
    dmArray<FontDecorationSegment>     m_DecorationGeometry;
    dmArray<uint32_t>                  m_DecorationGeometryOffsets;
    dmArray<char>                      m_ObjectSource;
    dmArray<TextLayoutObject>          m_Objects;
    dmArray<TextLayoutObjectAttribute> m_ObjectAttributes;
    dmArray<uint64_t>                  m_ObjectStyleOverrides;
    dmArray<TextLayoutObjectBounds>    m_ObjectBounds;
    TextLayoutHitTestParams            m_HitTestParams;
    FontCollection*                    m_FontCollection;
    uint64_t                           m_BaseStyle;
    int32_t                            m_NamedStyleRevision;
    uint16_t                           m_BaseStyleCount;
    uint16_t                           m_BaseEffectCount;
    uint16_t                           m_BaseEffectIndexCount;
    uint16_t                           m_BaseStyleSpanCount;
    uint32_t                           m_RenderGlyphCount;
    uint8_t                            m_HasStyles;
    float                              m_Width;
    float                              m_Height;
    float                              m_Padding;
    double                             m_EffectTime;
    TextLayoutObjectRelease            m_ObjectRelease;
    void*                              m_ObjectReleaseContext;
};

enum TextLayoutResult : int32_t
{
    TEXT_LAYOUT_RESULT_OK         = 0,
    TEXT_LAYOUT_RESULT_NO_MARKUP  = 1,
};

// Lays the code points out with the engine the collection selects: the
// paragraph engine for layout type 1, else the legacy engine.
TextLayoutResult TextLayoutCreate(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                  TextLayout** out);
// Markup resolution is not supported here: null and TEXT_LAYOUT_RESULT_NO_MARKUP.
TextLayoutResult TextLayoutCreateMarkup(FontCollection* collection, Markup* markup, TextLayoutSettings* settings, TextLayout** out);

// Creation with inline objects, as resolved markup hands them over (the
// markup back-end of this build yields none): the engine the collection
// selects places the sprites among the glyphs. The objects are copied; the
// settings' release callback is called for each sprite at the last release.
TextLayoutResult TextLayoutCreateWithObjects(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                             const TextLayoutObject* objects, uint32_t object_count, TextLayout** out);

uint32_t TextToCodePoints(const char* utf8, dmArray<uint32_t>& out);

void TextLayoutAcquire(TextLayout* layout);
void TextLayoutRelease(TextLayout* layout);
void TextLayoutUpdate(TextLayout* layout, float dt);

uint32_t             TextLayoutGetGlyphCount(TextLayout* layout);
const TextGlyph*     TextLayoutGetGlyphs(TextLayout* layout);
uint32_t             TextLayoutGetLineCount(TextLayout* layout);
const TextLine*      TextLayoutGetLines(TextLayout* layout);
const TextParagraph* TextLayoutGetParagraphs(TextLayout* layout);
void                 TextLayoutGetBounds(TextLayout* layout, float* width, float* height);
float                TextLayoutGetLineOriginX(TextLayout* layout, uint32_t line);

void TextLayoutFinalizeLineBaselines(TextLayout* layout, TextLayoutSettings* settings);

// Allocation and release shared by the engines. Released layouts are kept
// per thread for reuse with their arrays' storage.
TextLayout* TextLayoutAllocate(void (*free_function)(TextLayout*), FontCollection* collection, const TextLayoutSettings* settings,
                               bool has_markup);
void        TextLayoutFreeStorage(TextLayout* layout);
bool        TextIsWhitespace(uint32_t codepoint);
// Grows the array to hold at least count elements: a reused layout keeps
// storage larger than it needs.
template <typename T> void TextLayoutReserve(dmArray<T>& array, uint32_t count)
{
    if (array.Capacity() < count)
        array.SetCapacity(count);
}

// Styles and effects.
void     TextLayoutAdoptResolvedMarkup(TextLayout* layout, const TextLayoutSettings* settings, uint32_t glyph_count);
uint16_t AddLayoutStyle(TextLayout* layout, const TextRenderStyle& style, uint32_t base_flags);
void     TextLayoutInitializeObjectStyles(TextLayout* layout);
bool     RefreshObjectStyles(TextLayout* layout, bool restore);
bool     TextLayoutRefreshObjectStyles(TextLayout* layout);
void     TextLayoutGetGlyphRenderData(TextLayout* layout, const TextGlyph& glyph, const float* base_colors, TextGlyphRenderData* out);
void     TextLayoutGetGlyphFaceColors(TextLayout* layout, const TextGlyph& glyph, const float* base_colors, TextGlyphFaceColors* out);

// Decorations.
void                  RefreshDecorations(TextLayout* layout);
void                  TextLayoutInitializeDecorationGeometry(TextLayout* layout);
uint32_t              TextLayoutGetDecorationCount(TextLayout* layout);
const TextDecoration* TextLayoutGetDecorations(TextLayout* layout);
bool                  TextLayoutDecorationRequiresGlyphSegments(TextLayout* layout, const TextDecoration& decoration);
FontDecorationSegment TextLayoutGetDecorationGeometry(TextLayout* layout, const TextDecoration& decoration, uint32_t segment_index);
bool                  FontDecorationRequiresGlyphSegments(TextLayout* layout, const TextDecoration& decoration);
uint32_t              FontGetDecorationQuadCount(TextLayout* layout, const TextDecoration& decoration);
void FontGetDecorationSegment(TextLayout* layout, const TextDecoration& decoration, uint32_t segment_index, uint32_t segment_count,
                              FontDecorationSegment* out);
void FontGetDecorationPattern(const TextDecoration& decoration, const FontDecorationSegment& segment, FontDecorationPattern* out);
void FontGetDecorationFaceColors(TextLayout* layout, const TextDecoration& decoration, const float* base_colors, TextGlyphFaceColors* out);

// Inline objects and hit testing.
uint32_t                         TextLayoutGetObjectCount(TextLayout* layout);
const TextLayoutObject*          TextLayoutGetObjects(TextLayout* layout);
const TextLayoutObjectAttribute* TextLayoutGetObjectAttributes(TextLayout* layout);
const char*                      TextLayoutGetObjectSource(TextLayout* layout);
// 1 when an override changed (styles and decorations are then rebuilt).
uint32_t TextLayoutSetObjectStyle(TextLayout* layout, uint64_t object_id, uint64_t style);
// Bottom-left corner of a sprite relative to the text's pivot; 1 when found.
uint32_t TextLayoutGetObjectPositionLocal(TextLayout* layout, const TextLayoutObject* object, float box_width, float pivot_x, float pivot_y,
                                          float* out_x, float* out_y);
// Index of the innermost object under the point, or -1.
int32_t TextLayoutHitTestObject(TextLayout* layout, const TextLayoutHitTestParams& params);
void    TextLayoutReleaseObjects(TextLayout* layout);
// Copies the objects into a new layout with the settings' release callback.
void TextLayoutAdoptObjects(TextLayout* layout, const TextLayoutSettings* settings, const TextLayoutObject* objects, uint32_t count);
bool TextLayoutObjectIsSprite(const TextLayoutObject& object);

// Engines.
TextLayoutResult TextLayoutLegacyCreate(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                        TextLayout** out);
TextLayoutResult TextLayoutLegacyCreateMarkup(FontCollection* collection, Markup* markup, TextLayoutSettings* settings, TextLayout** out);
TextLayoutResult TextLayoutLegacyCreateWithObjects(FontCollection* collection, uint32_t* codepoints, uint32_t count,
                                                   TextLayoutSettings* settings, const TextLayoutObject* objects, uint32_t object_count,
                                                   TextLayout** out);

#endif
