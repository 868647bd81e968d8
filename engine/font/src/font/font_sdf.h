#ifndef DM_FONT_SDF_H
#define DM_FONT_SDF_H

// Exact signed-distance fields and coverage bitmaps of glyph outlines. Any thread.

#include <stdint.h>

#include "font/font_outline.h"

// Exact signed-distance fields and coverage bitmaps of glyph outlines.

enum FontSDFMode : uint8_t
{
    FONT_SDF_MODE_DISTANCE_FIELD = 0,
    FONT_SDF_MODE_BITMAP         = 1,
};

struct FontSDFParams
{
    float   m_Scale;         // font units to pixels
    float   m_Spread;        // pixels; also the image margin (ceil)
    uint8_t m_Edge;          // distance-field byte on the outline
    uint8_t m_Mode;          // FontSDFMode
    float   m_OutlineWidth;  // bitmap mode: a second channel grown by this width
    uint8_t m_Antialias;     // bitmap mode: one-pixel smooth edge
};

// The image fields that lead a FontGlyph.
struct FontGlyphBitmap
{
    uint8_t* m_Data;
    uint32_t m_DataSize;
    uint16_t m_Width;
    uint16_t m_Height;
    uint8_t  m_Channels;
    uint8_t  m_Flags;
};

// Fills out from a y-monotonic outline; x0, y0 get the image's top-left
// pixel in y-down glyph space (baseline y = 0, pen x = 0). An outline
// without segments gives FONT_RESULT_OK and no image.
FontResult FontSDFGenerate(const FontOutline* outline, const FontSDFParams* params, FontGlyphBitmap* out, int* x0, int* y0);
void       FontSDFFree(FontGlyphBitmap* bitmap);

#endif
