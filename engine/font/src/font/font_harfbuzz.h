#ifndef DM_FONT_HARFBUZZ_H
#define DM_FONT_HARFBUZZ_H

// HarfBuzz fonts over font bytes: outlines and metrics. Main thread.

#include <stdint.h>

#include <hb.h>

#include "font/font_outline.h"

// A HarfBuzz font over borrowed font bytes, with the draw callbacks that
// capture glyph outlines.
struct FontHarfbuzz;

enum FontOutlineTableType : uint32_t
{
    FONT_OUTLINE_TABLE_NONE = 0,
    FONT_OUTLINE_TABLE_GLYF = 1,
    FONT_OUTLINE_TABLE_CFF  = 2,
    FONT_OUTLINE_TABLE_CFF2 = 3,
};

// Null when HarfBuzz cannot make a font of the bytes (or finds no glyphs).
FontHarfbuzz* FontHarfbuzzCreate(const void* data, uint32_t size, uint32_t face_index);
void          FontHarfbuzzDestroy(FontHarfbuzz* face);

hb_font_t*           FontHarfbuzzGetFont(FontHarfbuzz* face);
FontOutlineTableType FontHarfbuzzGetOutlineType(FontHarfbuzz* face);

// The glyph's path in font units; FONT_RESULT_ERROR (with an empty outline)
// for a glyph index past the face's glyphs or when memory runs out.
FontResult FontHarfbuzzGetGlyphOutline(FontHarfbuzz* face, uint32_t glyph_index, FontOutline* out);

uint32_t FontHarfbuzzGetGlyphIndex(FontHarfbuzz* face, uint32_t codepoint);
float    FontHarfbuzzGetScaleFromSize(FontHarfbuzz* face, uint32_t size);
bool     FontHarfbuzzGetVerticalMetrics(FontHarfbuzz* face, int* ascent, int* descent, int* line_gap);
bool     FontHarfbuzzGetGlyphHMetrics(FontHarfbuzz* face, uint32_t glyph_index, int* advance, int* left_bearing);
bool     FontHarfbuzzGetGlyphBox(FontHarfbuzz* face, uint32_t glyph_index, int* x0, int* y0, int* x1, int* y1);

#endif
