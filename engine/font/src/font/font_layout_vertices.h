#ifndef DM_FONT_LAYOUT_VERTICES_H
#define DM_FONT_LAYOUT_VERTICES_H

// Vertices of one draw of a laid-out text: glyph layers, decorations, objects. Main thread.

#include <stdint.h>

#include "font/font_vertex.h"
#include "font/text_layout.h"

// Vertices of one draw of a laid-out text: quad counts per layer, then the
// quads (shadows, outlines, then faces, object outlines and decorations).

struct FontLayoutCachedGlyph
{
    FontGlyph* m_Glyph;
    uint32_t m_CellX;
    uint32_t m_CellY;
    const uint8_t* m_FaceBorderMax; // FontGlyphVertexParams::m_FaceBorderMax, or null
    FontGlyphFaceTrimMemo* m_FaceTrimMemo; // FontGlyphVertexParams::m_FaceTrimMemo, or null
};

typedef bool (*FontLayoutGlyphResolver)(void* context, const TextGlyph* glyph, FontLayoutCachedGlyph* out);

enum FontLayerMask : uint8_t
{
    FONT_LAYER_FACE    = 1,
    FONT_LAYER_OUTLINE = 2,
    FONT_LAYER_SHADOW  = 4,
};

struct FontLayoutVertexConfig
{
    TextLayout*             m_Layout;
    FontLayoutGlyphResolver m_GlyphResolver;
    void*                   m_ResolverContext;
    float                   m_Transform[16];
    float                   m_OutlineColor[4];
    float                   m_ShadowColor[4];
    float                   m_FaceColor[4];
    float                   m_BoxWidth;
    float                   m_BoxHeight;
    float                   m_TextureScaleU;
    float                   m_TextureScaleV;
    float                   m_SolidCellU;
    float                   m_SolidCellV;
    float                   m_Edge;
    float                   m_OutlineEdge;
    float                   m_Smoothing;
    float m_PixelsPerUnit; // glyph origins snap to whole pixels at this scale; 0: as laid out
    float                   m_ShadowEdge;
    float                   m_Spread;
    float                   m_OutlineWidth;
    float                   m_ShadowX;
    float                   m_ShadowY;
    float                   m_ShadowBlur;
    float                   m_ShadowAlpha;
    float                   m_Padding;
    uint32_t                m_CellBaseline;
    uint32_t                m_CellPadding;
    uint32_t                m_VertexCapacity;  // 0: unlimited
    uint32_t                m_HorizontalAlign;
    uint32_t                m_VerticalAlign;
    uint8_t                 m_LayerMask;  // FontLayerMask
    uint8_t                 m_UseBitmapWidth;
    uint8_t                 m_ThinLayers;
    uint8_t                 m_PlainStyledLayers;
    uint8_t                 m_FixedShadowEdge;
    uint8_t                 m_BlurredShadow;
    uint8_t                 m_DrawDecorations;
    uint8_t                 m_DrawObjectOutlines;
    uint8_t                 m_AskResolverWhenCounting;
    uint8_t m_TrimFaceQuads; // face-only glyph quads leave out what the face cannot reach
};

struct FontLayoutVertexMetrics
{
    uint32_t m_GlyphFaceQuads;
    uint32_t m_ObjectOutlineQuads;
    uint32_t m_DecorationQuads;
    uint32_t m_FaceSectionQuads;
    uint32_t m_OutlineQuads;
    uint32_t m_ShadowQuads;
    uint32_t m_TotalQuads;
    uint32_t m_VertexCount;
    uint32_t m_ByteSize;
    uint32_t m_LayerCount;
    uint8_t  m_LayerMask;
    uint8_t  m_Truncated;
};

struct GlyphLayerRenderData
{
    uint32_t m_OutlineColor;
    uint32_t m_ShadowColor;
    float    m_OutlineEdge;
    float    m_ShadowEdge;
    float    m_OutlineWidth;
    float    m_ShadowX;
    float    m_ShadowY;
    uint8_t  m_Layers;  // FontLayerMask
};

// False for a layer mask without the face or counts beyond 32-bit sizes.
bool FontGetLayoutVertexMetrics(const FontLayoutVertexConfig& config, FontLayoutVertexMetrics* out);

// The metrics' vertex count, or 0 when the capacity is below it.
uint32_t FontCreateLayoutVertices(const FontLayoutVertexConfig& config, const FontLayoutVertexMetrics& metrics, FontGlyphVertex* vertices,
                                  uint32_t vertex_capacity);

void ResolveGlyphLayerRenderData(const FontLayoutVertexConfig& config, const TextGlyph& glyph, const TextGlyphRenderData& data,
                                 GlyphLayerRenderData* out);

#endif
