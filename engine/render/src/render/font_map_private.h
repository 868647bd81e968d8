#ifndef DM_RENDER_FONT_MAP_PRIVATE_H
#define DM_RENDER_FONT_MAP_PRIVATE_H

// The font map record: glyph cache, texture and material; its mutex guards the glyph cache.

#include "dlib/hashtable.h"
#include "dlib/mutex.h"
#include "render/font_map.h"

namespace dmRender
{
    enum FontMapInternalFlags
    {
        FLAG_MONOSPACED      = 1 << 0,
        FLAG_DYNAMIC_GLYPHS  = 1 << 1,
        FLAG_CELLS_CHANGED   = 1 << 2,
        FLAG_MAY_GROW        = 1 << 3,
        FLAG_GROWTH_REQUEST  = 1 << 4,
        FLAG_CHANNELS_SHIFT  = 5,
        FLAG_LINEAR_FILTER   = 1 << 8,
    };

    struct FontMap
    {
        dmMutex::HMutex                 m_Mutex;
        FontCollection*                 m_FontCollection;
        void*                           m_UserData;
        dmGraphics::HContext            m_GraphicsContext;
        dmGraphics::HTexture            m_Texture;
        HMaterial                       m_Material;
        HashValue64                     m_NameHash;
        dmHashTable64<FontGlyph*>       m_Glyphs;
        dmHashTable64<CacheGlyph*>      m_Cache;
        CacheGlyph*                     m_Cells;
        uint16_t*                       m_CellOrder;
        uint32_t                        m_UsedCells;
        FontMapGlyphMissFn              m_OnGlyphCacheMiss;
        void*                           m_OnGlyphCacheMissContext;
        float                           m_Size;
        float                           m_ShadowX, m_ShadowY, m_ShadowBlur, m_OutlineWidth;
        float                           m_MaxAscent, m_MaxDescent, m_SdfSpread, m_SdfOutline;
        float                           m_SdfShadow, m_Alpha, m_OutlineAlpha, m_ShadowAlpha;
        uint8_t*                        m_UploadBuffer;
        dmGraphics::TextureFormat       m_TextureFormat;
        dmGraphics::TextureFilter       m_MinFilter;
        dmGraphics::TextureFilter       m_MagFilter;
        uint16_t                        m_MaxCacheWidth, m_MaxCacheHeight;
        uint16_t                        m_CacheWidth, m_CacheHeight;
        uint16_t                        m_CellWidth, m_CellHeight;
        int32_t                         m_CellMaxAscent;
        uint16_t                        m_Columns, m_Rows, m_CellCount;
        uint8_t                         m_GlyphPadding, m_LayerMask, m_Padding;
        uint16_t                        m_Flags;
        uint32_t m_DrawList;    // the render list the cache was last updated for
        uint32_t m_ImageGlyphs; // glyph records with an image
        uint32_t m_WarnedSize;  // cache width << 16 | height the warnings below were said for
        uint8_t m_WarnedKinds;  // CacheWarning bits said for that size
        uint32_t m_CellEpoch;   // changes whenever a cell may hold another image (NextCellEpoch)
    };

    // Cache warnings, each said once per font and cache size.
    enum CacheWarning
    {
        CACHE_WARNING_CELL_TOO_SMALL = 1 << 0,
        CACHE_WARNING_FRAME_FULL = 1 << 1,
        CACHE_WARNING_NEEDS_RESIZING = 1 << 2,
    };

    // A value no font map's cells have had before: vertices written for one
    // epoch sample the cells they were written for only while it lasts.
    uint32_t NextCellEpoch();

    inline uint32_t GetFontMapChannels(const FontMap* map)
    {
        return (map->m_Flags >> FLAG_CHANNELS_SHIFT) & 7;
    }
}

#endif
