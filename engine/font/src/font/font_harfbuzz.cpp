// HarfBuzz fonts over font bytes: outlines and metrics. Main thread.

#include "font/font_harfbuzz.h"

#include <hb-ot.h>

#include <stdlib.h>

// Opens a font with HarfBuzz over bytes the caller keeps alive, and reads glyph indices, metrics
// and outline paths from it. Creation picks the outline table, checks that the face has glyphs and
// sets up one frozen set of draw callbacks. An outline request runs those callbacks, which all
// funnel into Append and grow the caller's command array. No scale is set on the font, so
// distances stay in font units until multiplied by FontHarfbuzzGetScaleFromSize.
struct FontHarfbuzz
{
    hb_font_t*           m_Font;
    hb_draw_funcs_t*     m_DrawFuncs;
    FontOutlineTableType m_OutlineType;
};

namespace
{
    struct CaptureContext
    {
        FontOutline* m_Outline;
        // Counted in commands, not bytes; it lives here because it only matters while the outline
        // is being captured.
        uint32_t     m_Capacity;
        uint8_t      m_Failed;
    };

    // HarfBuzz callbacks return nothing, so a failed allocation is latched in m_Failed and later
    // commands are dropped until FontHarfbuzzGetGlyphOutline can check it.
    static void Append(CaptureContext* ctx, FontOutlineCommandType type, float x1, float y1, float x2, float y2, float x3, float y3)
    {
        if (ctx->m_Failed)
            return;
        FontOutline* outline = ctx->m_Outline;
        if (outline->m_CommandCount == ctx->m_Capacity)
        {
            // Growth is by 32 commands: the first append allocates 32 and the 33rd makes it 64.
            // The result goes to a temporary because a failed realloc leaves the old block
            // allocated, and m_Commands must still point at it to be freed.
            void* grown = realloc(outline->m_Commands, sizeof(FontOutlineCommand) * (ctx->m_Capacity + 32));
            if (!grown)
            {
                ctx->m_Failed = 1;
                return;
            }
            outline->m_Commands = (FontOutlineCommand*)grown;
            ctx->m_Capacity += 32;
        }
        FontOutlineCommand& c = outline->m_Commands[outline->m_CommandCount++];
        c.m_Type = type;
        c.m_Points[0] = FontOutlinePoint{x1, y1};
        c.m_Points[1] = FontOutlinePoint{x2, y2};
        c.m_Points[2] = FontOutlinePoint{x3, y3};
    }

    static void MoveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*)
    {
        Append((CaptureContext*)data, FONT_OUTLINE_MOVE_TO, x, y, 0, 0, 0, 0);
    }

    static void LineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*)
    {
        Append((CaptureContext*)data, FONT_OUTLINE_LINE_TO, x, y, 0, 0, 0, 0);
    }

    // The control point goes in m_Points[0] and the end point in m_Points[1], so where the end
    // point sits depends on the command type; for a cubic it is m_Points[2].
    static void QuadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*)
    {
        Append((CaptureContext*)data, FONT_OUTLINE_QUADRATIC_TO, cx, cy, x, y, 0, 0);
    }

    static void CubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x, float y, void*)
    {
        Append((CaptureContext*)data, FONT_OUTLINE_CUBIC_TO, c1x, c1y, c2x, c2y, x, y);
    }

    static void ClosePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*)
    {
        Append((CaptureContext*)data, FONT_OUTLINE_CLOSE_PATH, 0, 0, 0, 0, 0, 0);
    }

    // HarfBuzz returns an empty blob for an absent table, so length decides. The blob is a
    // reference of our own and has to be released either way.
    static bool HasTable(hb_face_t* face, hb_tag_t tag)
    {
        hb_blob_t* blob = hb_face_reference_table(face, tag);
        bool present = hb_blob_get_length(blob) > 0;
        hb_blob_destroy(blob);
        return present;
    }
}

FontHarfbuzz* FontHarfbuzzCreate(const void* data, uint32_t size, uint32_t face_index)
{
    // Read-only mode with no destroy callback borrows the bytes: they must outlive the returned
    // font.
    hb_blob_t* blob = hb_blob_create((const char*)data, size, HB_MEMORY_MODE_READONLY, 0, 0);
    hb_face_t* face = hb_face_create(blob, face_index);
    FontOutlineTableType outline_type = FONT_OUTLINE_TABLE_NONE;
    if (HasTable(face, HB_TAG('g', 'l', 'y', 'f')))
        outline_type = FONT_OUTLINE_TABLE_GLYF;
    else if (HasTable(face, HB_TAG('C', 'F', 'F', '2')))
        outline_type = FONT_OUTLINE_TABLE_CFF2;
    else if (HasTable(face, HB_TAG('C', 'F', 'F', ' ')))
        outline_type = FONT_OUTLINE_TABLE_CFF;
    // HarfBuzz makes an empty face of bytes it cannot read.
    bool has_glyphs = hb_face_get_glyph_count(face) > 0;
    // The font takes its own reference to the face, and the face to the blob, so the local
    // references can be dropped right after this.
    hb_font_t* font = has_glyphs ? hb_font_create(face) : 0;
    hb_face_destroy(face);
    hb_blob_destroy(blob);

    hb_draw_funcs_t* funcs = hb_draw_funcs_create();
    FontHarfbuzz* result = font ? (FontHarfbuzz*)malloc(sizeof(FontHarfbuzz)) : 0;
    // On allocation failure HarfBuzz hands back shared immutable empty objects rather than null,
    // hence the comparison and the immutability test. The cleanup calls below accept null and
    // those shared objects.
    if (!result || font == hb_font_get_empty() || hb_draw_funcs_is_immutable(funcs))
    {
        free(result);
        hb_draw_funcs_destroy(funcs);
        hb_font_destroy(font);
        return 0;
    }

    hb_ot_font_set_funcs(font);
    hb_draw_funcs_set_move_to_func(funcs, MoveTo, 0, 0);
    hb_draw_funcs_set_line_to_func(funcs, LineTo, 0, 0);
    hb_draw_funcs_set_quadratic_to_func(funcs, QuadraticTo, 0, 0);
    hb_draw_funcs_set_cubic_to_func(funcs, CubicTo, 0, 0);
    hb_draw_funcs_set_close_path_func(funcs, ClosePath, 0, 0);
    hb_draw_funcs_make_immutable(funcs);

    result->m_Font = font;
    result->m_DrawFuncs = funcs;
    result->m_OutlineType = outline_type;
    return result;
}

void FontHarfbuzzDestroy(FontHarfbuzz* face)
{
    hb_draw_funcs_destroy(face->m_DrawFuncs);
    hb_font_destroy(face->m_Font);
    free(face);
}

hb_font_t* FontHarfbuzzGetFont(FontHarfbuzz* face)
{
    return face->m_Font;
}

FontOutlineTableType FontHarfbuzzGetOutlineType(FontHarfbuzz* face)
{
    return face->m_OutlineType;
}

FontResult FontHarfbuzzGetGlyphOutline(FontHarfbuzz* face, uint32_t glyph_index, FontOutline* out)
{
    out->m_Commands = 0;
    out->m_CommandCount = 0;
    // This HarfBuzz draws without reporting failure: a glyph index past the
    // face's glyphs is the one it cannot draw.
    if (glyph_index >= hb_face_get_glyph_count(hb_font_get_face(face->m_Font)))
        return FONT_RESULT_ERROR;
    // Zero capacity matches the null command array set above, so the first command allocates. A
    // glyph without contours, such as a space, succeeds with no commands.
    CaptureContext ctx = {out, 0, 0};
    hb_font_get_glyph_shape(face->m_Font, glyph_index, face->m_DrawFuncs, &ctx);
    if (ctx.m_Failed)
    {
        FontFreeGlyphOutline(out);
        return FONT_RESULT_ERROR;
    }
    return FONT_RESULT_OK;
}

// Returns 0, the missing-glyph index, when the font does not map the codepoint.
uint32_t FontHarfbuzzGetGlyphIndex(FontHarfbuzz* face, uint32_t codepoint)
{
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(face->m_Font, codepoint, &glyph))
        return 0;
    return glyph;
}

// Pixels per font unit: size 32 with 1000 units per em gives 0.032.
float FontHarfbuzzGetScaleFromSize(FontHarfbuzz* face, uint32_t size)
{
    return (float)size / (float)hb_face_get_upem(hb_font_get_face(face->m_Font));
}

bool FontHarfbuzzGetVerticalMetrics(FontHarfbuzz* face, int* ascent, int* descent, int* line_gap)
{
    hb_font_extents_t extents;
    if (!hb_font_get_h_extents(face->m_Font, &extents))
        return false;
    *ascent = extents.ascender;
    *descent = extents.descender;
    *line_gap = extents.line_gap;
    return true;
}

// Reports success even without extents; the bearing is then 0.
bool FontHarfbuzzGetGlyphHMetrics(FontHarfbuzz* face, uint32_t glyph_index, int* advance, int* left_bearing)
{
    *advance = hb_font_get_glyph_h_advance(face->m_Font, glyph_index);
    hb_glyph_extents_t extents;
    *left_bearing = hb_font_get_glyph_extents(face->m_Font, glyph_index, &extents) ? extents.x_bearing : 0;
    return true;
}

// HarfBuzz measures height downward from the top, so it is normally negative: a y_bearing of 700
// with height -710 gives y1 = 700 and y0 = -10. The outputs stay untouched on failure.
bool FontHarfbuzzGetGlyphBox(FontHarfbuzz* face, uint32_t glyph_index, int* x0, int* y0, int* x1, int* y1)
{
    hb_glyph_extents_t extents;
    if (!hb_font_get_glyph_extents(face->m_Font, glyph_index, &extents))
        return false;
    *x0 = extents.x_bearing;
    *y1 = extents.y_bearing;
    *x1 = extents.x_bearing + extents.width;
    *y0 = extents.y_bearing + extents.height;
    return true;
}
