#ifndef DM_RENDER_FONT_MAP_H
#define DM_RENDER_FONT_MAP_H

// The render side of a font resource: its font collection, the material
// text draws with, display settings and the glyph cache, one texture of
// equal cells filled on demand with least-recently-used eviction.

#include <stdint.h>

#include "font/font.h"
#include "font/font_collection.h"
#include "font/font_vertex.h"
#include "font/text_layout.h"
#include "render/render.h"

namespace dmRender
{
    // Supplies a glyph the map cannot make itself; 0 on success.
    typedef int (*FontMapGlyphMissFn)(void* context, HFontMap font_map, Font* font, uint32_t glyph_index, FontGlyph** out);

    enum FontMapFlags
    {
        FONTMAP_FLAG_MONOSPACED     = 1,
        FONTMAP_FLAG_DYNAMIC_GLYPHS = 2, // glyphs are generated at run time
    };

    struct FontMapParams
    {
        FontMapParams();

        FontCollection*    m_FontCollection; // the map takes it
        HashValue64        m_NameHash;
        FontMapGlyphMissFn m_OnGlyphCacheMiss;
        void*              m_OnGlyphCacheMissContext;
        float              m_Size;
        float              m_ShadowX;
        float              m_ShadowY;
        float              m_ShadowBlur;
        float              m_OutlineWidth;
        float              m_MaxAscent;
        float              m_MaxDescent;
        float              m_SdfSpread;
        float              m_SdfOutline;
        float              m_SdfShadow;
        float              m_Alpha;
        float              m_OutlineAlpha;
        float              m_ShadowAlpha;
        uint32_t           m_CacheWidth;
        uint32_t           m_CacheHeight;
        uint32_t           m_MaxCacheWidth;  // 0: the texture never grows
        uint32_t           m_MaxCacheHeight;
        uint32_t           m_CacheCellWidth;
        uint32_t           m_CacheCellHeight;
        int32_t            m_CacheCellMaxAscent;
        uint8_t            m_GlyphChannels;
        uint8_t            m_GlyphPadding;
        uint8_t            m_LayerMask;
        uint8_t            m_Flags; // FontMapFlags; bits 2-7 padding in pixels
        uint32_t           m_IsLinearFiltered;
    };

    struct CacheGlyph
    {
        FontGlyph* m_Glyph;
        uint32_t   m_Frame;
        uint16_t   m_X;
        uint16_t   m_Y;
        uint64_t   m_GlyphKey;
        uint8_t m_FaceBorderMax[4 * FONT_GLYPH_TRIM_LINES]; // of the uploaded image (FontMeasureGlyphBorder)
        FontGlyphFaceTrimMemo m_FaceTrim;
    };

    struct TextMetrics
    {
        float    m_Width;
        float    m_Height;
        float    m_MaxAscent;
        float    m_MaxDescent;
        uint32_t m_LineCount;
    };

    HFontMap NewFontMap(HRenderContext render_context, dmGraphics::HContext graphics_context, FontMapParams& params);
    void DeleteFontMap(HFontMap font_map);

    void SetFontMapUserData(HFontMap font_map, void* user_data);
    void* GetFontMapUserData(HFontMap font_map);
    void SetFontMapMaterial(HFontMap font_map, HMaterial material);
    HMaterial GetFontMapMaterial(HFontMap font_map);
    float GetFontMapSize(HFontMap font_map);
    bool GetFontMapMonospaced(HFontMap font_map);
    uint32_t GetFontMapPadding(HFontMap font_map);
    uint32_t GetFontMapResourceSize(HFontMap font_map);
    FontCollection* GetFontCollection(HFontMap font_map);
    dmGraphics::HTexture GetFontMapTexture(HFontMap font_map);

    void GetTextMetrics(HFontMap font_map, const char* text, TextLayoutSettings* settings, TextMetrics* metrics);
    void GetTextMetrics(HFontMap font_map, TextLayout* layout, TextMetrics* metrics);

    FontResult GetOrCreateGlyphByIndex(HFontMap font_map, Font* font, uint32_t glyph_index, FontGlyph** out);
    void AddGlyphByIndex(HFontMap font_map, Font* font, uint32_t glyph_index, FontGlyph* glyph);

    uint64_t MakeGlyphIndexKey(Font* font, uint32_t glyph_index);
    CacheGlyph* GetFromCache(HFontMap font_map, uint64_t glyph_key, uint32_t frame);
    bool IsInCache(HFontMap font_map, uint64_t glyph_key);
    // Whether the map keeps a glyph for the key, placed in the cache texture or not.
    bool HasGlyph(HFontMap font_map, uint64_t glyph_key);
    CacheGlyph* AddGlyphToCache(HFontMap font_map, uint32_t frame, uint64_t glyph_key, FontGlyph* glyph, int32_t y_offset);
    void UpdateCacheTexture(HFontMap font_map);
}

#endif
