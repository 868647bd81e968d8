// TTF/OTF fonts: metrics from HarfBuzz, images from the glyph outline.

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/log.h"
#include "font/font.h"
#include "font/font_harfbuzz.h"
#include "font/font_sdf.h"

namespace
{
    // TTF_OWNS_DATA marks a buffer this loader allocated and must free. TTF_QUADRATIC_GLYF marks
    // outlines from the glyf table, for which the glyph box is asked of the face rather than
    // measured from the outline.
    enum TTFFlags : uint8_t
    {
        TTF_OWNS_DATA      = 1,
        TTF_QUADRATIC_GLYF = 2,
    };

    struct FontTTF
    {
        // Must stay the first member: ToTTF casts the Font pointer straight to FontTTF.
        Font          m_Base;
        FontHarfbuzz* m_Face;
        // Belongs to the caller unless TTF_OWNS_DATA is set.
        const void*   m_Data;
        uint32_t      m_DataSize;
        // Vertical metrics are kept in font units and multiplied by the requested scale in the
        // getters.
        int32_t       m_Ascent;
        int32_t       m_Descent;
        int32_t       m_LineGap;
        uint8_t       m_Flags;
    };

    static FontTTF* ToTTF(Font* font)
    {
        return (FontTTF*)font;
    }

    // The face goes before the buffer it was created over. A borrowed buffer is left to the
    // caller.
    static void DestroyTTF(Font* font)
    {
        FontTTF* ttf = ToTTF(font);
        FontHarfbuzzDestroy(ttf->m_Face);
        if (ttf->m_Flags & TTF_OWNS_DATA)
            free((void*)ttf->m_Data);
        free(ttf);
    }

    static uint32_t GetResourceSizeTTF(Font* font)
    {
        return ToTTF(font)->m_DataSize;
    }

    static float GetScaleFromSizeTTF(Font* font, uint32_t size)
    {
        return FontHarfbuzzGetScaleFromSize(ToTTF(font)->m_Face, size);
    }

    static float GetAscentTTF(Font* font, float scale)
    {
        return scale * ToTTF(font)->m_Ascent;
    }

    static float GetDescentTTF(Font* font, float scale)
    {
        return scale * ToTTF(font)->m_Descent;
    }

    static float GetLineGapTTF(Font* font, float scale)
    {
        return scale * ToTTF(font)->m_LineGap;
    }

    static uint32_t GetGlyphIndexTTF(Font* font, uint32_t codepoint)
    {
        return FontHarfbuzzGetGlyphIndex(ToTTF(font)->m_Face, codepoint);
    }

    // Passing no FontSDFParams makes FontGetGlyphTTF build distance-field settings from the
    // options.
    static FontResult GetGlyphTTF(Font* font, uint32_t glyph_index, const FontGlyphOptions* options, FontGlyph* glyph)
    {
        return FontGetGlyphTTF(font, glyph_index, options, 0, glyph);
    }

    // Releases the image and clears the fields that describe it, so a second call frees null.
    // Metrics such as the advance remain usable.
    static FontResult FreeGlyphTTF(Font* font, FontGlyph* glyph)
    {
        free(glyph->m_Data);
        glyph->m_Data = 0;
        glyph->m_DataSize = 0;
        glyph->m_BitmapWidth = 0;
        glyph->m_BitmapHeight = 0;
        glyph->m_Channels = 0;
        glyph->m_Flags = 0;
        return FONT_RESULT_OK;
    }

    // Converting an out-of-range double to int is undefined, so the limits are applied first. The
    // negated comparison also catches NaN, which becomes 0.
    static int ClampToInt(double v)
    {
        if (!(v > -2147483648.0))
            return v != v ? 0 : INT32_MIN;
        return v < 2147483647.0 ? (int)v : INT32_MAX;
    }

    // Padding and truncation towards zero, in font units.
    static int PadCoordinate(int value, float pad)
    {
        // With a pad of 2.5, a box from 10 to 20 becomes 7 to 22.
        return ClampToInt((float)value + pad);
    }
}

// Returns null on failure, with everything allocated here released; the caller's own buffer is
// untouched. Without copy, the font keeps the caller's pointer.
Font* FontLoadFromMemoryTTF(const char* path, const void* data, uint32_t size, bool copy)
{
    FontTTF* ttf = (FontTTF*)calloc(1, sizeof(FontTTF));
    if (!ttf)
        return 0;
    Font* font = &ttf->m_Base;
    font->m_Loader = FontLoadFromMemoryTTF;
    font->m_Destroy = DestroyTTF;
    font->m_GetResourceSize = GetResourceSizeTTF;
    font->m_GetScaleFromSize = GetScaleFromSizeTTF;
    font->m_GetAscent = GetAscentTTF;
    font->m_GetDescent = GetDescentTTF;
    font->m_GetLineGap = GetLineGapTTF;
    font->m_GetGlyphIndex = GetGlyphIndexTTF;
    font->m_GetGlyph = GetGlyphTTF;
    font->m_FreeGlyph = FreeGlyphTTF;

    if (copy)
    {
        // malloc(0) may return null, which would look like running out of memory, so an empty
        // input still asks for one byte.
        void* owned = malloc(size ? size : 1);
        if (!owned)
        {
            free(ttf);
            return 0;
        }
        if (size > 0)
            memcpy(owned, data, size);
        // From here on data means the copy, so the face, m_Data and the failure paths all use the
        // same buffer.
        data = owned;
        ttf->m_Flags |= TTF_OWNS_DATA;
    }
    ttf->m_Data = data;
    ttf->m_DataSize = size;

    ttf->m_Face = FontHarfbuzzCreate(data, size, 0);
    if (!ttf->m_Face)
    {
        LogInternal(LOG_SEVERITY_ERROR, "FONT", "Failed to load font from '%s'", path);
        if (ttf->m_Flags & TTF_OWNS_DATA)
            free((void*)data);
        free(ttf);
        return 0;
    }
    if (FontHarfbuzzGetOutlineType(ttf->m_Face) == FONT_OUTLINE_TABLE_GLYF)
        ttf->m_Flags |= TTF_QUADRATIC_GLYF;

    int ascent, descent, line_gap;
    if (!FontHarfbuzzGetVerticalMetrics(ttf->m_Face, &ascent, &descent, &line_gap))
    {
        LogInternal(LOG_SEVERITY_ERROR, "FONT", "Failed to load font metrics from '%s'", path);
        FontHarfbuzzDestroy(ttf->m_Face);
        if (ttf->m_Flags & TTF_OWNS_DATA)
            free((void*)data);
        free(ttf);
        return 0;
    }
    ttf->m_Ascent = ascent;
    ttf->m_Descent = descent;
    ttf->m_LineGap = line_gap;
    return font;
}

// The cast is unchecked, so font must come from FontLoadFromMemoryTTF.
hb_font_t* FontGetHarfbuzzFontFromTTF(Font* font)
{
    return FontHarfbuzzGetFont(ToTTF(font)->m_Face);
}

// Fills metrics from the face and, if FONT_GLYPH_OPTION_IMAGE is set, an image from the outline.
// On an error, glyph holds its index and zeros. sdf_params, when given, governs the image alone;
// font-unit metrics still use the options' scale and spread.
FontResult FontGetGlyphTTF(Font* font, uint32_t glyph_index, const FontGlyphOptions* options, const FontSDFParams* sdf_params,
                           FontGlyph* glyph)
{
    FontTTF* ttf = ToTTF(font);
    memset(glyph, 0, sizeof(*glyph));
    glyph->m_GlyphIndex = glyph_index;

    int advance = 0, left_bearing = 0;
    FontHarfbuzzGetGlyphHMetrics(ttf->m_Face, glyph_index, &advance, &left_bearing);
    const bool want_image = (options->m_Flags & FONT_GLYPH_OPTION_IMAGE) != 0;
    // Without glyf outlines the box is measured from the outline, which is loaded for the image
    // anyway. Metrics-only requests ask the face for the box in either case.
    const bool box_from_outline = want_image && !(ttf->m_Flags & TTF_QUADRATIC_GLYF);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!box_from_outline)
        FontHarfbuzzGetGlyphBox(ttf->m_Face, glyph_index, &x0, &y0, &x1, &y1);

    const float scale = options->m_Scale;
    const float pad = options->m_Spread;
    bool has_image = false;
    int ox = 0, oy = 0;
    if (want_image)
    {
        FontOutline outline;
        FontResult r = FontHarfbuzzGetGlyphOutline(ttf->m_Face, glyph_index, &outline);
        if (r != FONT_RESULT_OK)
            return r;
        // FontSDFGenerate expects segments that each run one way in y, since its scanline pass
        // allows one crossing per segment.
        r = FontOutlineMakeYMonotonic(&outline);
        if (r != FONT_RESULT_OK)
        {
            FontFreeGlyphOutline(&outline);
            return r;
        }
        float min_x, min_y, max_x, max_y;
        if (box_from_outline && FontGetOutlineBounds(&outline, &min_x, &min_y, &max_x, &max_y))
        {
            // Rounding outwards keeps the whole outline inside the integer box. If no bounds are
            // found, the box stays zero.
            x0 = ClampToInt(floorf(min_x));
            y0 = ClampToInt(floorf(min_y));
            x1 = ClampToInt(ceilf(max_x));
            y1 = ClampToInt(ceilf(max_y));
        }
        FontSDFParams params;
        if (sdf_params)
            params = *sdf_params;
        else
            params = FontSDFParams{scale, pad, (uint8_t)options->m_Edge, FONT_SDF_MODE_DISTANCE_FIELD, 0.0f, 0};
        FontGlyphBitmap bitmap;
        r = FontSDFGenerate(&outline, &params, &bitmap, &ox, &oy);
        // The outline is no longer needed whether or not generation succeeded, so it is freed
        // before the result is checked.
        FontFreeGlyphOutline(&outline);
        if (r != FONT_RESULT_OK)
            return r;
        // An outline without segments, as a space may have, succeeds without data and leaves the
        // image fields zero.
        if (bitmap.m_Data)
        {
            has_image = true;
            glyph->m_Data = bitmap.m_Data;
            glyph->m_DataSize = bitmap.m_DataSize;
            glyph->m_BitmapWidth = bitmap.m_Width;
            glyph->m_BitmapHeight = bitmap.m_Height;
            glyph->m_Channels = bitmap.m_Channels;
            glyph->m_Flags = bitmap.m_Flags;
            // oy is the top row in y-down space, so it is negative above the baseline. With oy =
            // -12 and a height of 15, the ascent is 12 and the descent 3.
            glyph->m_Ascent = (float)-oy;
            glyph->m_Descent = (float)(oy + bitmap.m_Height);
        }
    }

    // An empty box gets no padding, so a blank glyph keeps a size of zero.
    if (x0 != x1 && y0 != y1)
    {
        x0 = PadCoordinate(x0, -pad);
        x1 = PadCoordinate(x1, pad);
        y0 = PadCoordinate(y0, -pad);
        y1 = PadCoordinate(y1, pad);
    }
    // Subtracting as doubles avoids integer overflow when the coordinates were clamped to the int
    // limits.
    glyph->m_Width = (float)((double)x1 - x0) * scale;
    glyph->m_Height = (float)((double)y1 - y0) * scale;
    glyph->m_Advance = (float)advance * scale;
    glyph->m_LeftBearing = (float)left_bearing * scale;
    // With an image, size and left bearing describe the bitmap including its margin, so that it
    // can be placed directly. The advance stays the font's own.
    if (has_image)
    {
        glyph->m_Width = glyph->m_BitmapWidth;
        glyph->m_Height = glyph->m_BitmapHeight;
        glyph->m_LeftBearing = (float)ox;
    }
    return FONT_RESULT_OK;
}
