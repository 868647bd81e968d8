#ifndef DM_FONT_GLYPH_GEN_H
#define DM_FONT_GLYPH_GEN_H

// Glyph images generated from outlines, with blur for shadows. Any thread (one glyph each).

#include <stdint.h>

#include "font/font.h"

// Glyph images in the layout the text shaders read: one channel (face) or
// three interleaved (face, outline, shadow).
struct FontGlyphGenParams
{
    FontGlyphGenParams();

    float   m_Scale;
    float   m_Spread;
    float   m_OutlineWidth;
    float   m_ShadowBlur;  // blur passes of the shadow channel (bitmap mode)
    uint8_t m_Edge;
    uint8_t m_Mode;  // FontSDFMode
    uint8_t m_Antialias;
    uint8_t m_ShadowFromOutline;
    uint8_t m_Shadow;
};

// FONT_RESULT_ERROR for bad arguments; on any later failure the glyph is
// freed and zeroed.
FontResult FontGenerateGlyph(Font* font, uint32_t glyph_index, const FontGlyphGenParams* params, FontGlyph* out);

// Blurs channel 2 of an interleaved image in place with a 3×3 binomial
// kernel; border pixels keep their values. False when memory runs out.
bool BlurBitmapChannel(uint8_t* bytes, uint32_t width, uint32_t height, uint32_t stride, uint32_t passes);

#endif
