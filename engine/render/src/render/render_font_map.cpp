// The font map: glyph records of every font of its collection and the glyph
// cache texture divided into cells, placed by least recent use.
#include "render/font_map_private.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "dlib/hashtable.h"
#include "dlib/log.h"
#include "dlib/mutex.h"
#include "dlib/zlib.h"
#include "graphics/graphics.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

namespace dmRender
{
    // memset has to come first, since it would wipe the non-zero defaults set after it. It also
    // limits the struct to plain members, because zeroing would destroy the state of a member with
    // its own constructor.
    FontMapParams::FontMapParams()
    {
        memset((void*)this, 0, sizeof(*this));
        m_SdfSpread = 1.0f;
        m_GlyphChannels = 1;
        m_LayerMask = 1;
    }

    // The counter is shared by all font maps, so two maps do not get the same epoch until the
    // 32-bit value wraps. The first call returns 1, which leaves 0 for a map whose cells were
    // never laid out. It is atomic, so callers holding different map mutexes still get distinct
    // values.
    uint32_t NextCellEpoch()
    {
        static std::atomic<uint32_t> epoch(0);
        return ++epoch;
    }

    // Releases the image first and then the record, which is freed with free() on both paths, so a
    // record handed to the map must come from malloc or calloc. Without a font the image is freed
    // here, unless the flag says the record merely borrows it.
    static void FreeGlyph(FontMap* map, Font* font, FontGlyph* glyph)
    {
        (void)map;
        if (font)
            FontFreeGlyph(font, glyph);
        else if (!(glyph->m_Flags & FONT_GLYPH_BORROWED_DATA))
            free(glyph->m_Data);
        free(glyph);
    }

    // Glyph records do not name their font; the key does (high 32 bits).
    static Font* FontOfKey(FontMap* map, uint64_t key)
    {
        // Undoes the packing of MakeGlyphIndexKey. The scan is linear over the collection, and the
        // result is null when no font has that hash, a case FreeGlyph accepts.
        const uint32_t path_hash = (uint32_t)(key >> 32);
        for (uint32_t i = 0; i < FontCollectionGetFontCount(map->m_FontCollection); ++i)
        {
            Font* font = FontCollectionGetFont(map->m_FontCollection, i);
            if (FontGetPathHash(font) == path_hash)
                return font;
        }
        return 0;
    }

    // Replaces the texture object without filling it. ClearTexture has to follow, as it sets the
    // format, the contents and the recorded cache size. Handles fetched earlier through
    // GetFontMapTexture are stale after this.
    static void RecreateTexture(FontMap* map, uint32_t width, uint32_t height)
    {
        if (map->m_Texture)
            dmGraphics::DeleteTexture(map->m_GraphicsContext, map->m_Texture);
        dmGraphics::TextureCreationParams creation;
        creation.m_Type = dmGraphics::TEXTURE_TYPE_2D;
        creation.m_Width = (uint16_t)width;
        creation.m_Height = (uint16_t)height;
        creation.m_Depth = 1;
        creation.m_OriginalWidth = (uint16_t)width;
        creation.m_OriginalHeight = (uint16_t)height;
        creation.m_OriginalDepth = 1;
        creation.m_LayerCount = 1;
        creation.m_MipMapCount = 1;
        creation.m_UsageHintBits = dmGraphics::TEXTURE_USAGE_FLAG_SAMPLE;
        map->m_Texture = dmGraphics::NewTexture(map->m_GraphicsContext, creation);
    }

    // Sets the texture to width × height zero bytes.
    static void ClearTexture(FontMap* map, uint32_t width, uint32_t height)
    {
        const uint32_t size = width * height * GetFontMapChannels(map);
        // An empty texture still asks for one byte, so the result does not depend on how calloc
        // treats a size of zero.
        uint8_t* zeros = (uint8_t*)calloc(size ? size : 1, 1);
        dmGraphics::TextureParams params;
        params.m_Data = zeros;
        params.m_DataSize = size;
        params.m_Format = map->m_TextureFormat;
        params.m_MinFilter = dmGraphics::TEXTURE_FILTER_LINEAR;
        params.m_MagFilter = dmGraphics::TEXTURE_FILTER_LINEAR;
        params.m_UWrap = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_Width = (uint16_t)width;
        params.m_Height = (uint16_t)height;
        params.m_Depth = 1;
        params.m_LayerCount = 1;
        dmGraphics::SetTexture(map->m_GraphicsContext, map->m_Texture, params);
        free(zeros);
        // The recorded size is what the bounds check in AddGlyphToCache, the growth steps and the
        // warnings work from, so it is updated together with the upload.
        map->m_CacheWidth = (uint16_t)width;
        map->m_CacheHeight = (uint16_t)height;
    }

    // Lays out an empty grid of cells and drops every placement. Glyph records in m_Glyphs are
    // untouched, so a glyph can be placed again from its record. It does not touch the texture;
    // clearing that is up to the caller.
    static void SetupCache(FontMap* map, uint32_t cache_width, uint32_t cache_height, uint32_t cell_width, uint32_t cell_height,
                           int32_t cell_max_ascent)
    {
        // The three buffers are allocated together, so m_Cells stands for all of them. The lookup
        // table must be emptied too, since its values point into the cell array being freed.
        if (map->m_Cells)
        {
            free(map->m_Cells);
            free(map->m_CellOrder);
            free(map->m_UploadBuffer);
            map->m_Cells = 0;
            map->m_CellOrder = 0;
            map->m_UploadBuffer = 0;
            map->m_Cache.Clear();
        }
        // Texts that remember the old epoch can tell that their cell positions no longer hold.
        map->m_CellEpoch = NextCellEpoch();
        map->m_CellWidth = (uint16_t)cell_width;
        map->m_CellHeight = (uint16_t)cell_height;
        map->m_CellMaxAscent = cell_max_ascent;
        // Partial cells at the right and bottom edges are left out by the integer division: a 100
        // wide cache with 16 wide cells has 6 columns, and 4 pixels stay unused. A zero cell size
        // gives no cells instead of a division by zero.
        map->m_Columns = (uint16_t)(cell_width ? cache_width / cell_width : 0);
        map->m_Rows = (uint16_t)(cell_height ? cache_height / cell_height : 0);
        map->m_CellCount = (uint16_t)(map->m_Columns * map->m_Rows);
        const uint32_t count = map->m_CellCount;
        // Four bytes per pixel hold a whole cell at the largest channel count NewFontMap accepts.
        // The extra byte, like the extra element in the arrays below, keeps the request non-zero
        // when there are no cells.
        map->m_UploadBuffer = (uint8_t*)malloc(cell_width * cell_height * 4 + 1);
        map->m_CellOrder = (uint16_t*)malloc(sizeof(uint16_t) * (count + 1));
        map->m_Cells = (CacheGlyph*)calloc(count + 1, sizeof(CacheGlyph));
        for (uint32_t i = 0; i < count; ++i)
        {
            // The order starts as the identity, and cells are taken from index 0 upwards. The
            // first m_UsedCells entries therefore name exactly the cells in use, which the sort in
            // AddGlyphToCache depends on.
            map->m_CellOrder[i] = (uint16_t)i;
            // Cells run row by row. With 6 columns of 16 x 20 cells, cell 8 is in column 2 of row
            // 1, at x 32 and y 20.
            map->m_Cells[i].m_X = (uint16_t)(cell_width * (i % map->m_Columns));
            map->m_Cells[i].m_Y = (uint16_t)(cell_height * (i / map->m_Columns));
        }
        map->m_UsedCells = 0;
        // The table is enlarged only when it is too small for one entry per cell; a smaller grid
        // keeps the larger table. For 100 cells it gets 151 buckets.
        if (map->m_Cache.Capacity() < count)
            map->m_Cache.SetCapacity(count + count / 2 + 1, count);
    }

    // Takes over the font collection in params: DeleteFontMap destroys it, also when creation
    // fails here. Returns null for a channel count other than 1, 3 or 4.
    HFontMap NewFontMap(HRenderContext render_context, dmGraphics::HContext graphics_context, FontMapParams& params)
    {
        (void)render_context;
        FontMap* map = new FontMap(); // zeroed: value-initialised
        map->m_Mutex = dmMutex::New();
        map->m_GraphicsContext = graphics_context;
        map->m_FontCollection = params.m_FontCollection;
        map->m_NameHash = params.m_NameHash;
        map->m_OnGlyphCacheMiss = params.m_OnGlyphCacheMiss;
        map->m_OnGlyphCacheMissContext = params.m_OnGlyphCacheMissContext;
        map->m_Size = params.m_Size;
        map->m_ShadowX = params.m_ShadowX;
        map->m_ShadowY = params.m_ShadowY;
        map->m_ShadowBlur = params.m_ShadowBlur;
        map->m_OutlineWidth = params.m_OutlineWidth;
        map->m_MaxAscent = params.m_MaxAscent;
        map->m_MaxDescent = params.m_MaxDescent;
        map->m_SdfSpread = params.m_SdfSpread;
        map->m_SdfOutline = params.m_SdfOutline;
        map->m_SdfShadow = params.m_SdfShadow;
        map->m_Alpha = params.m_Alpha;
        map->m_OutlineAlpha = params.m_OutlineAlpha;
        map->m_ShadowAlpha = params.m_ShadowAlpha;
        map->m_GlyphPadding = params.m_GlyphPadding;
        map->m_LayerMask = params.m_LayerMask;
        // The bits of the incoming flags above the lowest two carry the padding, so they are split
        // off here and only the named flags are kept in m_Flags.
        map->m_Padding = params.m_Flags >> 2;
        map->m_CacheWidth = (uint16_t)params.m_CacheWidth;
        map->m_CacheHeight = (uint16_t)params.m_CacheHeight;
        map->m_MaxCacheWidth = (uint16_t)params.m_MaxCacheWidth;
        map->m_MaxCacheHeight = (uint16_t)params.m_MaxCacheHeight;
        map->m_Flags = params.m_Flags & (FLAG_MONOSPACED | FLAG_DYNAMIC_GLYPHS);
        // Room in either direction is enough to mark the map as growable. The limits themselves
        // are checked again at each growth step.
        if (params.m_CacheWidth < params.m_MaxCacheWidth || params.m_CacheHeight < params.m_MaxCacheHeight)
            map->m_Flags |= FLAG_MAY_GROW;
        // Three bits are enough for the accepted counts 1, 3 and 4. The count must be stored
        // before ClearTexture runs, which needs it for the buffer size.
        map->m_Flags |= (uint16_t)((params.m_GlyphChannels & 7) << FLAG_CHANNELS_SHIFT);

        // A cell height of zero leaves the map without cells. AddGlyphByIndex then lays them out
        // when the first glyph with an image arrives.
        if (params.m_CacheCellHeight != 0)
            SetupCache(map, map->m_CacheWidth, map->m_CacheHeight, std::max(params.m_CacheCellWidth, 8u),
                       std::max(params.m_CacheCellHeight, 8u), params.m_CacheCellMaxAscent);

        switch (params.m_GlyphChannels)
        {
        case 1: map->m_TextureFormat = dmGraphics::TEXTURE_FORMAT_LUMINANCE; break;
        case 3: map->m_TextureFormat = dmGraphics::TEXTURE_FORMAT_RGB; break;
        case 4: map->m_TextureFormat = dmGraphics::TEXTURE_FORMAT_RGBA; break;
        default:
            dmLogError("Invalid channel count for glyph data: %u", (uint32_t)params.m_GlyphChannels);
            // DeleteFontMap below destroys the collection through the map's own pointer, so the
            // caller's pointer is cleared to keep it from being used or destroyed a second time.
            params.m_FontCollection = 0;
            map->m_Texture = 0;
            DeleteFontMap(map);
            return 0;
        }

        if (params.m_IsLinearFiltered)
        {
            map->m_MinFilter = dmGraphics::TEXTURE_FILTER_LINEAR;
            map->m_MagFilter = dmGraphics::TEXTURE_FILTER_LINEAR;
            map->m_Flags |= FLAG_LINEAR_FILTER;
        }
        else
        {
            dmGraphics::GetDefaultTextureFilters(graphics_context, map->m_MinFilter, map->m_MagFilter);
            // The texture is created with a single mip level, so these two mipmapped minification
            // filters are replaced by their plain counterparts.
            if (map->m_MinFilter == dmGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST)
                map->m_MinFilter = dmGraphics::TEXTURE_FILTER_NEAREST;
            else if (map->m_MinFilter == dmGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
                map->m_MinFilter = dmGraphics::TEXTURE_FILTER_LINEAR;
        }
        RecreateTexture(map, map->m_CacheWidth, map->m_CacheHeight);
        ClearTexture(map, map->m_CacheWidth, map->m_CacheHeight);
        return map;
    }

    struct FreeGlyphsContext
    {
        FontMap* m_Map;
    };

    static void FreeGlyphEntry(FreeGlyphsContext* context, const uint64_t* key, FontGlyph** glyph)
    {
        // The record is freed but its table entry stays, so this suits only a table that is
        // discarded right after. The font must be looked up from the key, which requires the
        // collection to be alive.
        FreeGlyph(context->m_Map, FontOfKey(context->m_Map, *key), *glyph);
    }

    // Accepts null. The mutex is not taken, as it is deleted here as well, so no other thread may
    // still be using the map. The user data and the material are not released.
    void DeleteFontMap(HFontMap map)
    {
        if (!map)
            return;
        // Glyph images are released through their fonts, so before the collection goes.
        FreeGlyphsContext context = {map};
        if (map->m_FontCollection)
            map->m_Glyphs.Iterate(FreeGlyphEntry, &context);
        if (map->m_FontCollection)
            FontCollectionDestroy(map->m_FontCollection);
        free(map->m_CellOrder);
        free(map->m_Cells);
        free(map->m_UploadBuffer);
        if (map->m_Texture)
            dmGraphics::DeleteTexture(map->m_GraphicsContext, map->m_Texture);
        dmMutex::Delete(map->m_Mutex);
        delete map;
    }

    // The pointer is stored as given and stays the caller's to release.
    void SetFontMapUserData(HFontMap map, void* user_data)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        map->m_UserData = user_data;
    }

    void* GetFontMapUserData(HFontMap map)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        return map->m_UserData;
    }

    void SetFontMapMaterial(HFontMap map, HMaterial material)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        map->m_Material = material;
    }

    HMaterial GetFontMapMaterial(HFontMap map)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        return map->m_Material;
    }

    float GetFontMapSize(HFontMap map)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        return map->m_Size;
    }

    bool GetFontMapMonospaced(HFontMap map)
    {
        return (map->m_Flags & FLAG_MONOSPACED) != 0;
    }

    uint32_t GetFontMapPadding(HFontMap map)
    {
        return map->m_Padding;
    }

    // The figure follows the number of cells and the size of the texture. It does not change with
    // the number of glyph records or the size of their images.
    uint32_t GetFontMapResourceSize(HFontMap map)
    {
        return map->m_CellCount * 96 + dmGraphics::GetTextureResourceSize(map->m_GraphicsContext, map->m_Texture) + 320;
    }

    // The map keeps ownership, so the pointer is valid only until DeleteFontMap.
    FontCollection* GetFontCollection(HFontMap map)
    {
        return map->m_FontCollection;
    }

    // The handle can change in UpdateCacheTexture, so fetch it again after an update instead of
    // keeping it.
    dmGraphics::HTexture GetFontMapTexture(HFontMap map)
    {
        return map->m_Texture;
    }

    // Lays the text out only to measure it, then releases the layout. A null text is measured as
    // an empty one. If the layout fails, width, height and line count stay zero while ascent and
    // descent are still filled in.
    void GetTextMetrics(HFontMap map, const char* text, TextLayoutSettings* settings, TextMetrics* metrics)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        memset(metrics, 0, sizeof(*metrics));
        dmArray<uint32_t> codepoints;
        TextToCodePoints(text ? text : "", codepoints);
        // The caller's settings are modified: the size in them is always replaced by that of the
        // map.
        settings->m_Size = map->m_Size;
        TextLayout* layout = 0;
        if (TextLayoutCreate(map->m_FontCollection, codepoints.Begin(), codepoints.Size(), settings, &layout) == TEXT_LAYOUT_RESULT_OK
            && layout)
        {
            TextLayoutGetBounds(layout, &metrics->m_Width, &metrics->m_Height);
            metrics->m_LineCount = TextLayoutGetLineCount(layout);
            TextLayoutRelease(layout);
        }
        metrics->m_MaxAscent = map->m_MaxAscent;
        metrics->m_MaxDescent = map->m_MaxDescent;
    }

    // Measures a layout the caller already has and does not release it. A null layout gives zero
    // size and lines. The lock covers just the two values read from the map.
    void GetTextMetrics(HFontMap map, TextLayout* layout, TextMetrics* metrics)
    {
        metrics->m_Width = 0.0f;
        metrics->m_Height = 0.0f;
        metrics->m_LineCount = 0;
        {
            dmMutex::ScopedLock lock(map->m_Mutex);
            metrics->m_MaxAscent = map->m_MaxAscent;
            metrics->m_MaxDescent = map->m_MaxDescent;
        }
        if (layout)
        {
            TextLayoutGetBounds(layout, &metrics->m_Width, &metrics->m_Height);
            metrics->m_LineCount = TextLayoutGetLineCount(layout);
        }
    }

    // Puts the font's path hash in the high half and the glyph index in the low half, so equal
    // indices in different fonts stay apart. Hash 0xAABBCCDD with index 5 gives
    // 0xAABBCCDD00000005.
    uint64_t MakeGlyphIndexKey(Font* font, uint32_t glyph_index)
    {
        return ((uint64_t)FontGetPathHash(font) << 32) | glyph_index;
    }

    static void StoreGlyph(FontMap* map, uint64_t key, FontGlyph* glyph)
    {
        // The table does not grow by itself, so it is enlarged in steps of 16 entries before the
        // insertion. A full table of 32 entries becomes one of 48 with 25 buckets.
        if (map->m_Glyphs.Full())
        {
            const uint32_t capacity = map->m_Glyphs.Capacity() + 16;
            map->m_Glyphs.SetCapacity(capacity / 2 + 1, capacity);
        }
        map->m_Glyphs.Put(key, glyph);
    }

    // Looks for a stored record, then asks a glyph bank font directly, and last calls the miss
    // callback. Records found by the latter two are stored, so the map owns them and later calls
    // return the same pointer. A failure is not remembered: the next request for that glyph tries
    // again.
    FontResult GetOrCreateGlyphByIndex(HFontMap map, Font* font, uint32_t glyph_index, FontGlyph** out)
    {
        const uint64_t key = MakeGlyphIndexKey(font, glyph_index);
        FontGlyph** found = map->m_Glyphs.Get(key);
        if (found)
        {
            *out = *found;
            return FONT_RESULT_OK;
        }
        FontGlyph* supplied = 0;
        const FontType type = FontGetType(font);
        if (type == FONT_TYPE_GLYPHBANK)
        {
            // The map will own this record and FreeGlyph releases it with free(), hence calloc. It
            // is freed here if the bank cannot supply the glyph, and the callback gets its turn.
            FontGlyph* glyph = (FontGlyph*)calloc(1, sizeof(FontGlyph));
            const FontGlyphOptions options = {1.0f, FONT_GLYPH_OPTION_IMAGE, 3.0f, 190};
            if (FontGetGlyphByIndex(font, glyph_index, &options, glyph) == FONT_RESULT_OK)
            {
                StoreGlyph(map, key, glyph);
                *out = glyph;
                return FONT_RESULT_OK;
            }
            free(glyph);
        }
        // A callback that returns 0 but leaves the record null also counts as a failure, so no
        // null record gets into the table.
        if (!map->m_OnGlyphCacheMiss ||
            map->m_OnGlyphCacheMiss(map->m_OnGlyphCacheMissContext, map, font, glyph_index, &supplied) != 0 || !supplied)
            return FONT_RESULT_ERROR;
        StoreGlyph(map, key, supplied);
        *out = supplied;
        return FONT_RESULT_OK;
    }

    static void SizeForCells(const FontMap* map, uint32_t cell_width, uint32_t cell_height, uint32_t cells, uint32_t* width,
                             uint32_t* height);

    // Text shows the character where it is printable, else a space.
    static int PrintableChar(uint32_t codepoint)
    {
        return codepoint >= 32 && codepoint < 127 ? (int)codepoint : ' ';
    }

    // Whether a cache warning is due: once per font and cache size.
    static bool WarningDue(FontMap* map, CacheWarning kind)
    {
        // Both 16-bit dimensions fit in one value: 512 x 256 becomes 0x02000100. A new size clears
        // the mask of kinds already reported, so each kind may be logged once more. Only the
        // latest size is remembered.
        const uint32_t size = (uint32_t)map->m_CacheWidth << 16 | map->m_CacheHeight;
        if (size != map->m_WarnedSize)
        {
            map->m_WarnedSize = size;
            map->m_WarnedKinds = 0;
        }
        if (map->m_WarnedKinds & kind)
            return false;
        map->m_WarnedKinds |= kind;
        return true;
    }

    // Hands the record over to the map, replacing and freeing one already stored under the same
    // key. If the new image needs a larger cell or more cells, the whole grid is laid out anew and
    // placing stops until UpdateCacheTexture has run.
    void AddGlyphByIndex(HFontMap map, Font* font, uint32_t glyph_index, FontGlyph* glyph)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        const uint64_t key = MakeGlyphIndexKey(font, glyph_index);
        FontGlyph** old = map->m_Glyphs.Get(key);
        if (old)
        {
            // A cell may still point at the old record.
            CacheGlyph** cell = map->m_Cache.Get(key);
            // The emptied cell keeps its place in the order. Its frame of 0 sorts it towards the
            // end, so it is among the first to be reused once no untouched cells are left.
            if (cell)
            {
                (*cell)->m_Glyph = 0;
                (*cell)->m_GlyphKey = 0;
                (*cell)->m_Frame = 0;
                map->m_Cache.Erase(key);
            }
            // Texts written with the old record (an image in a cell, or none yet) are written again.
            map->m_CellEpoch = NextCellEpoch();
            if ((*old)->m_BitmapWidth != 0 && (*old)->m_BitmapHeight != 0)
                --map->m_ImageGlyphs;
            // The record is freed while the table entry still exists, because old points at that
            // entry. Pointers to the old record held elsewhere are invalid from here on.
            FreeGlyph(map, font, *old);
            map->m_Glyphs.Erase(key);
        }
        StoreGlyph(map, key, glyph);

        // A glyph without an image, such as a space, needs its record but no cell.
        if (glyph->m_BitmapWidth == 0 || glyph->m_BitmapHeight == 0)
            return;
        ++map->m_ImageGlyphs;
        const int32_t ascent = (int32_t)glyph->m_Ascent;
        const uint32_t cell_width = std::max(std::max((uint32_t)map->m_CellWidth, (uint32_t)glyph->m_BitmapWidth), 8u);
        // All cells share one baseline, m_CellMaxAscent below their top. A glyph that rises higher
        // moves that baseline down for every cell. Without a cell height there is no earlier
        // ascent to respect.
        const int32_t max_ascent = map->m_CellHeight == 0 ? ascent : std::max(ascent, map->m_CellMaxAscent);
        // Keeps the room below the baseline when the ascent grows. With cells 20 high and ascent
        // 15, a glyph 22 high with ascent 18 gives 20 - 15 + 18 = 23, leaving 5 below the baseline
        // as before. The glyph itself needs 22 - 18 + 18 = 22, so the cell height becomes 23.
        const int64_t above = map->m_CellHeight == 0 ? 8 : (int64_t)map->m_CellHeight - map->m_CellMaxAscent + max_ascent;
        const int64_t cell_height = std::max(above, (int64_t)glyph->m_BitmapHeight - ascent + max_ascent);
        // Cell heights are stored in 16 bits. The record stays in the map, but the cells keep
        // their present size.
        if (cell_height >= 65536)
        {
            dmLogWarning("Font cache cell height exceeds the supported maximum for glyph %u.", glyph_index);
            return;
        }
        // Where the texture may grow, the cells keep their number and grow
        // to one for each glyph made: a cache sized for a font's characters
        // still holds them, and a frame shows the glyphs the frame before
        // asked for. Texture and placements change at the next update.
        uint32_t width, height;
        SizeForCells(map, cell_width, (uint32_t)cell_height, std::max((uint32_t)map->m_CellCount, map->m_ImageGlyphs), &width, &height);
        if (cell_width != map->m_CellWidth || cell_height != map->m_CellHeight || max_ascent != map->m_CellMaxAscent ||
            width != map->m_CacheWidth || height != map->m_CacheHeight)
        {
            // Cells and recorded size now run ahead of the texture. The flag makes AddGlyphToCache
            // refuse glyphs until UpdateCacheTexture has brought the texture in line.
            map->m_Flags |= FLAG_CELLS_CHANGED;
            map->m_CacheWidth = (uint16_t)width;
            map->m_CacheHeight = (uint16_t)height;
            SetupCache(map, width, height, cell_width, (uint32_t)cell_height, max_ascent);
        }
    }

    // A hit also stamps the cell with the frame, which protects it from eviction during that frame
    // and moves it forward in the order. Returns null when the glyph has no cell.
    CacheGlyph* GetFromCache(HFontMap map, uint64_t glyph_key, uint32_t frame)
    {
        CacheGlyph** cell = map->m_Cache.Get(glyph_key);
        if (!cell)
            return 0;
        (*cell)->m_Frame = frame;
        return *cell;
    }

    // Unlike GetFromCache, this leaves the frame stamp alone, so asking does not keep a glyph in
    // the cache.
    bool IsInCache(HFontMap map, uint64_t glyph_key)
    {
        return map->m_Cache.Get(glyph_key) != 0;
    }

    bool HasGlyph(HFontMap map, uint64_t glyph_key)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        return map->m_Glyphs.Get(glyph_key) != 0;
    }

    static uint32_t NextPowerOfTwo(uint32_t v)
    {
        // Subtracting first keeps exact powers of two: 256 stays 256. For 300, 299 has its lower
        // bits filled to 511 and the result is 512. An input of 0 wraps around to 0, so callers
        // pass at least 1.
        v--;
        v |= v >> 1;
        v |= v >> 2;
        v |= v >> 4;
        v |= v >> 8;
        v |= v >> 16;
        return v + 1;
    }

    // The size a texture grows to: one taller than wide doubles its width, else its height.
    static void GrowSize(uint32_t* width, uint32_t* height)
    {
        // The added 1 makes an exact power of two move to the next one. A 256 x 256 texture grows
        // to 256 x 512, then to 512 x 512. The sides stay close to each other this way.
        if (*height > *width)
            *width = NextPowerOfTwo(*width + 1);
        else
            *height = NextPowerOfTwo(*height + 1);
    }

    static void NextCacheSize(const FontMap* map, uint32_t* width, uint32_t* height)
    {
        *width = map->m_CacheWidth;
        *height = map->m_CacheHeight;
        GrowSize(width, height);
    }

    // The cache size, grown within the limits, whose cells of the given size
    // number at least `cells` (the cell count stays within 16 bits).
    static void SizeForCells(const FontMap* map, uint32_t cell_width, uint32_t cell_height, uint32_t cells, uint32_t* width,
                             uint32_t* height)
    {
        *width = map->m_CacheWidth;
        *height = map->m_CacheHeight;
        if (!(map->m_Flags & FLAG_MAY_GROW))
            return;
        // With 64 x 64 and cells of 16 x 20 there are 4 x 3 = 12 cells. If 13 are wanted, the
        // height grows to 128, which gives 4 x 6 = 24, and the loop ends. The products are 64-bit
        // so that they cannot overflow.
        while ((uint64_t)(*width / cell_width) * (*height / cell_height) < cells)
        {
            uint32_t w = *width, h = *height;
            GrowSize(&w, &h);
            // The step is tried on copies, so a step beyond a limit leaves the last size that was
            // allowed. The result may then hold fewer cells than asked for.
            if (w > map->m_MaxCacheWidth || h > map->m_MaxCacheHeight || (uint64_t)(w / cell_width) * (h / cell_height) > 0xFFFF)
                return;
            *width = w;
            *height = h;
        }
    }

    // Only records the wish to grow; UpdateCacheTexture carries it out. Returns false when the
    // next step would pass a limit, and callers then log a warning instead. After true, nothing
    // more is placed until the update.
    static bool RequestGrowth(FontMap* map)
    {
        if (!(map->m_Flags & FLAG_MAY_GROW))
            return false;
        uint32_t width, height;
        NextCacheSize(map, &width, &height);
        if (width > map->m_MaxCacheWidth || height > map->m_MaxCacheHeight)
            return false;
        map->m_Flags |= FLAG_CELLS_CHANGED | FLAG_GROWTH_REQUEST;
        return true;
    }

    static bool CopyInflated(void* context, const void* data, uint32_t size)
    {
        // Must match the local struct in UpdateGlyphTexture field for field, since the context
        // pointer refers to that one.
        struct Sink { uint8_t* m_Out; uint32_t m_Size; uint32_t m_Capacity; }* sink = (Sink*)context;
        // Inflated data arrives in pieces. m_Size never exceeds m_Capacity, so the subtraction
        // cannot wrap, whereas adding the two sizes could. A piece that does not fit is refused
        // whole.
        if (size > sink->m_Capacity - sink->m_Size)
            return false;
        memcpy(sink->m_Out + sink->m_Size, data, size);
        sink->m_Size += size;
        return true;
    }

    // Uploads the glyph's image into its cell and measures its border.
    static void UpdateGlyphTexture(FontMap* map, FontGlyph* glyph, int32_t x, int32_t y, int32_t y_offset,
                                   uint8_t border_max[4 * FONT_GLYPH_TRIM_LINES])
    {
        // Filled before the early returns, so a glyph that could not be uploaded does not keep the
        // border of the cell's previous glyph. The size is spelled out because an array parameter
        // is a pointer, for which sizeof would give the wrong size.
        memset(border_max, 0xFF, 4 * FONT_GLYPH_TRIM_LINES);
        const uint32_t width = glyph->m_BitmapWidth, height = glyph->m_BitmapHeight;
        const uint32_t channels = GetFontMapChannels(map);
        const uint32_t capacity = (uint32_t)map->m_CellWidth * map->m_CellHeight * 4;
        const void* data = glyph->m_Data;
        if (glyph->m_Flags & FONT_GLYPH_COMPRESSED)
        {
            struct { uint8_t* m_Out; uint32_t m_Size; uint32_t m_Capacity; } sink = {map->m_UploadBuffer, 0, capacity};
            const dmZlib::Result r = dmZlib::InflateBuffer(glyph->m_Data, glyph->m_DataSize, &sink, CopyInflated);
            // Inflated data must be the image of the texture's format.
            const int error = r != dmZlib::RESULT_OK ? (int)r : (sink.m_Size != width * height * channels ? -1 : 0);
            if (error != 0)
            {
                dmLogError("Failed to decompress glyph (%c / %u) in font %s: %d", PrintableChar(glyph->m_Codepoint), glyph->m_GlyphIndex,
                           dmHashReverseSafe64(map->m_NameHash), error);
                return;
            }
            // The inflated bytes are differences from the byte before, so a running sum modulo 256
            // restores the image in place. Stored bytes 10, 5, 251 become 10, 15, 10. The sum
            // carries on across pixels and rows.
            uint8_t sum = 0;
            for (uint32_t i = 0; i < sink.m_Size; ++i)
            {
                sum = (uint8_t)(sum + map->m_UploadBuffer[i]);
                map->m_UploadBuffer[i] = sum;
            }
            data = map->m_UploadBuffer;
        }
        else if (glyph->m_Channels != channels)
        {
            // The source is read as one byte per pixel, repeated for each channel of the texture:
            // a value of 200 becomes 200, 200, 200 in an RGB one. Its size is checked first, and
            // the result must fit the upload buffer.
            const uint8_t* source = glyph->m_Data;
            if (!source || glyph->m_DataSize < width * height || width * height * channels > capacity)
                return;
            for (uint32_t i = 0; i < width * height; ++i)
                memset(map->m_UploadBuffer + i * channels, source[i], channels);
            data = map->m_UploadBuffer;
        }
        else if (!data || glyph->m_DataSize < width * height * channels)
            return;
        // Measured on the final pixels, after inflating or widening, so the border matches what
        // the texture gets.
        FontMeasureGlyphBorder((const uint8_t*)data, width, height, channels, border_max);

        dmGraphics::TextureParams params;
        params.m_Data = data;
        params.m_DataSize = width * height * channels;
        params.m_Format = map->m_TextureFormat;
        params.m_MinFilter = map->m_MinFilter;
        params.m_MagFilter = map->m_MagFilter;
        params.m_UWrap = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_X = (uint32_t)x;
        params.m_Y = (uint32_t)(y + y_offset);
        params.m_Width = (uint16_t)width;
        params.m_Height = (uint16_t)height;
        params.m_Depth = 1;
        params.m_LayerCount = 1;
        // Only the glyph's rectangle is replaced. Without this flag the call would define the
        // whole texture, as in ClearTexture.
        params.m_SubUpdate = 1;
        dmGraphics::SetTexture(map->m_GraphicsContext, map->m_Texture, params);
    }

    struct CellFrameOrder
    {
        const CacheGlyph* m_Cells;
        // Descending order by frame puts the least recently used cell last, where AddGlyphToCache
        // picks its victim.
        bool operator()(uint16_t a, uint16_t b) const { return m_Cells[a].m_Frame > m_Cells[b].m_Frame; }
    };

    // Finds a cell for the glyph, evicting the least recently used one if needed, and uploads the
    // image. Null means it was not placed. Look the key up with GetFromCache first, since this
    // does not check whether the glyph already has a cell.
    CacheGlyph* AddGlyphToCache(HFontMap map, uint32_t frame, uint64_t glyph_key, FontGlyph* glyph, int32_t y_offset)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        // Until the next update lays the cells out again (its texture and
        // placements), nothing is placed.
        if (map->m_CellCount == 0 || (map->m_Flags & FLAG_CELLS_CHANGED))
            return 0;
        // The offset moves the image down inside its cell, so it counts towards the height: a
        // glyph 18 high with offset 4 does not fit a cell of 20.
        if (y_offset < 0 || glyph->m_BitmapWidth > map->m_CellWidth || (int32_t)glyph->m_BitmapHeight + y_offset > map->m_CellHeight)
        {
            if (WarningDue(map, CACHE_WARNING_CELL_TOO_SMALL))
                dmLogWarning("Glyph %u does not fit inside its font cache cell (%u x %u).", glyph->m_GlyphIndex, (uint32_t)map->m_CellWidth,
                             (uint32_t)map->m_CellHeight);
            return 0;
        }
        // Only cells in use are sorted. If cells 0, 1 and 2 were last used in frames 7, 9 and 8,
        // the order becomes 1, 2, 0, and cell 0 is the one to give up.
        std::stable_sort(map->m_CellOrder, map->m_CellOrder + map->m_UsedCells, CellFrameOrder{map->m_Cells});
        CacheGlyph* cell;
        if (map->m_UsedCells < map->m_CellCount)
            cell = &map->m_Cells[map->m_UsedCells++];
        else
            cell = &map->m_Cells[map->m_CellOrder[map->m_CellCount - 1]];

        if (cell->m_Glyph)
        {
            // If even the least recently used cell belongs to this frame, evicting it would
            // overwrite a glyph that the same frame still shows. The cache asks to grow, or warns
            // if it cannot.
            if (cell->m_Frame == frame)
            {
                if (RequestGrowth(map))
                    return 0;
                if (WarningDue(map, CACHE_WARNING_FRAME_FULL))
                    dmLogWarning("Entire font glyph cache (%u x %u) is filled in a single frame %u ('%c' %u / %u). Consider increasing the "
                                 "cache for %s",
                                 (uint32_t)map->m_CacheWidth, (uint32_t)map->m_CacheHeight, frame, PrintableChar(glyph->m_Codepoint),
                                 glyph->m_Codepoint, glyph->m_GlyphIndex, dmHashReverseSafe64(map->m_NameHash));
                return 0;
            }
            // The old key has to be erased before it is cleared from the cell. The new epoch tells
            // texts that used the evicted glyph to look their cells up again.
            map->m_Cache.Erase(cell->m_GlyphKey);
            cell->m_Glyph = 0;
            cell->m_GlyphKey = 0;
            map->m_CellEpoch = NextCellEpoch();
        }

        const int32_t top = cell->m_Y + y_offset;
        if (cell->m_X + glyph->m_BitmapWidth <= map->m_CacheWidth && top + glyph->m_BitmapHeight <= map->m_CacheHeight)
        {
            cell->m_Glyph = glyph;
            cell->m_GlyphKey = glyph_key;
            cell->m_Frame = frame;
            map->m_Cache.Put(glyph_key, cell);
            UpdateGlyphTexture(map, glyph, cell->m_X, cell->m_Y, y_offset, cell->m_FaceBorderMax);
            // The border has just been measured anew, so a trim worked out for the cell's previous
            // glyph no longer applies.
            cell->m_FaceTrim.m_Valid = 0;
            return cell;
        }
        if (!RequestGrowth(map) && WarningDue(map, CACHE_WARNING_NEEDS_RESIZING))
            dmLogWarning("The font glyph cache (%u x %u) needed resizing to fit glyph bitmap.", (uint32_t)map->m_CacheWidth,
                         (uint32_t)map->m_CacheHeight);
        return 0;
    }

    // Carries out the changes that AddGlyphByIndex and RequestGrowth have only flagged. Without
    // such a change it returns early, which makes it cheap to call regularly.
    void UpdateCacheTexture(HFontMap map)
    {
        dmMutex::ScopedLock lock(map->m_Mutex);
        const bool recreate = map->m_CacheWidth < map->m_CellWidth || map->m_CacheHeight < map->m_CellHeight;
        if (!recreate && !(map->m_Flags & FLAG_CELLS_CHANGED))
            return;
        uint32_t width, height;
        if (map->m_Flags & FLAG_GROWTH_REQUEST)
        {
            // Cleared here so that one request gives one growth step; a cache that is still too
            // small has to ask again.
            NextCacheSize(map, &width, &height);
            map->m_Flags &= ~FLAG_GROWTH_REQUEST;
        }
        else
        {
            width = std::max(map->m_CacheWidth, map->m_CellWidth);
            height = std::max(map->m_CacheHeight, map->m_CellHeight);
        }
        // Sizes taken from the cells or the parameters need not be powers of two: 300 x 200
        // becomes 512 x 256. The fallback to 1 avoids the input 0, which would come back as 0.
        width = NextPowerOfTwo(width ? width : 1);
        height = NextPowerOfTwo(height ? height : 1);
        if (recreate)
            RecreateTexture(map, width, height);
        ClearTexture(map, width, height);
        map->m_Flags |= FLAG_CELLS_CHANGED;
        // The texture was just cleared, so old placements must go as well. The glyphs return one
        // by one as AddGlyphToCache uploads them again from their records.
        SetupCache(map, width, height, map->m_CellWidth, map->m_CellHeight, map->m_CellMaxAscent);
        // From here AddGlyphToCache places glyphs again, as the grid and the recorded size now
        // agree.
        map->m_Flags &= ~FLAG_CELLS_CHANGED;
    }
}
