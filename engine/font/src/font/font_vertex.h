#ifndef DM_FONT_VERTEX_H
#define DM_FONT_VERTEX_H

// The text vertex format and its packing parameters. Any thread.

#include <stdint.h>

#include "font/font.h"
#include "font/text_style.h"
#include "graphics/graphics.h"

// The text vertex shared by glyphs, decorations and object outlines, and the
// packing of one quad per layer: face, outline, shadow. A quad is four
// vertices v0, v1, v2, v3 (v3 = v0 + both edges), drawn as the triangles
// (v0, v1, v2) and (v2, v1, v3) through one index list shared by all quads.

static const uint32_t FONT_GLYPH_MAX_LAYER_COUNT = 3;
static const uint32_t FONT_QUAD_VERTEX_COUNT = 4;
static const uint32_t FONT_QUAD_INDEX_COUNT = 6;

// Lines of a glyph image's border whose largest face value is kept per side,
// the most a face-only quad gives up on each side.
static const uint32_t FONT_GLYPH_TRIM_LINES = 8;

enum FontGlyphSide : uint8_t
{
    FONT_GLYPH_SIDE_LEFT = 0,
    FONT_GLYPH_SIDE_RIGHT = 1,
    FONT_GLYPH_SIDE_TOP = 2,
    FONT_GLYPH_SIDE_BOTTOM = 3,
};

struct FontGlyphVertex
{
    float    m_Position[3];
    uint16_t m_UV[2];
    uint32_t m_FaceColor;  // RGBA, red in the lowest byte
    uint32_t m_OutlineColor;
    uint32_t m_ShadowColor;
    float    m_SdfParams[4];  // edge, outline edge, smoothing, shadow edge
    float    m_LayerMask[3];
};

struct FontVertexLayerParams
{
    const float*     m_Transform;   // 4 × 4, column-major
    const uint32_t* m_FaceColors;   // corners v0, v1, v2, v3
    FontGlyphVertex* m_FaceVertices;
    FontGlyphVertex* m_OutlineVertices;  // or null
    FontGlyphVertex* m_ShadowVertices;   // or null
    uint32_t         m_OutlineColor;
    uint32_t         m_ShadowColor;
    float            m_SdfParams[4];
    float            m_ShadowOffset[2];
    uint32_t         m_LayerCount;
    uint8_t          m_SeparateLayers;
};

// The face trims last worked out for a glyph image (FontGlyphFaceTrim) and
// the edge and smoothing each was for: one for each edge a glyph's layers
// trim to (the face and a hard shadow share one, an outline has its own).
// Measuring the image anew clears m_Valid.
static const uint32_t FONT_GLYPH_TRIM_MEMO_ENTRIES = 2;

struct FontGlyphFaceTrimMemo
{
    struct Entry
    {
        float m_Edge;
        float m_Smoothing;
        uint8_t m_Trim[4];
    };
    Entry m_Entries[FONT_GLYPH_TRIM_MEMO_ENTRIES];
    uint8_t m_Valid; // a bit per entry
    uint8_t m_Next;  // the entry a new trim replaces
};

struct FontGlyphVertexParams
{
    const FontGlyph* m_Glyph;
    float            m_TextureScaleU;
    float            m_TextureScaleV;
    float            m_X;
    float            m_Y;
    float            m_Scale;
    uint32_t         m_CellX;
    uint32_t         m_CellY;
    uint32_t         m_CellBaseline;
    uint32_t         m_CellPadding;
    // Per FontGlyphSide, the largest face value of the image's outer lines
    // 1 … FONT_GLYPH_TRIM_LINES from that side (see FontMeasureGlyphBorder),
    // or null. Given, the quad of a glyph showing its face alone leaves out
    // the outer lines the face cannot reach: its blend must keep the target
    // where the program writes zero.
    const uint8_t* m_FaceBorderMax;
    FontGlyphFaceTrimMemo* m_FaceTrimMemo; // of the image's border, or null
    uint8_t m_UseBitmapWidth;
};

struct FontDecorationVertexParams
{
    float m_U;
    float m_V;
    float m_StartX;
    float m_StartY;
    float m_EndX;
    float m_EndY;
    float m_Thickness;
    float m_DashStart;
    float m_DashEnd;
    float m_DashFraction;
    float m_OutlineWidth;
};

dmGraphics::HVertexDeclaration FontCreateGlyphVertexDeclaration(dmGraphics::HContext context);

void FontPackGlyphVertices(const FontGlyphVertexParams& glyph, const FontVertexLayerParams& layers);
void FontPackDecorationVertices(const FontDecorationVertexParams& decoration, const FontVertexLayerParams& layers);

// The largest value of channel 0 in the outer 1 … FONT_GLYPH_TRIM_LINES lines
// of a width × height image from each side, as out[side * FONT_GLYPH_TRIM_LINES + n - 1].
void FontMeasureGlyphBorder(const uint8_t* image, uint32_t width, uint32_t height, uint32_t channels,
                            uint8_t out[4 * FONT_GLYPH_TRIM_LINES]);

// The texels each side of a face-only glyph quad can give up: the outer lines
// whose values all stay at or below edge - smoothing, where the face is zero
// (with smoothing 0, coverage: the lines of zeros).
void FontGlyphFaceTrim(const uint8_t* border_max, const float sdf_params[4], uint32_t width, uint32_t height, uint32_t out[4]);

// The indices of quad_count consecutive quads, index_size bytes each (2 or 4).
void FontWriteQuadIndices(void* out, uint32_t quad_count, uint32_t index_size);

// The four corner colours as packed RGBA words, 0 … 1 mapped to 0 … 255.
void FontPackGlyphFaceColors(const TextGlyphFaceColors& colors, uint32_t out[4]);

#endif
