#ifndef DM_FONT_FUZZ_GLYPHS_H
#define DM_FONT_FUZZ_GLYPHS_H

// What a font map asks of a TTF/OTF font for a text: metrics, glyph
// lookups, glyph images and distance-field glyphs with outline and shadow.

#include <stdint.h>

#include "font/font.h"
#include "font/font_glyph_gen.h"

// Skips images of glyphs whose padded box is larger than this many pixels.
static const float FUZZ_MAX_GLYPH_PIXELS = 256.0f * 256.0f;

inline void FuzzTryGlyph(Font* font, uint32_t index, float scale)
{
    FontGlyphOptions metrics = {scale, 0, 3.0f, 191};
    FontGlyph glyph;
    if (FontGetGlyphByIndex(font, index, &metrics, &glyph) != FONT_RESULT_OK)
        return;
    if (!(glyph.m_Width * glyph.m_Height <= FUZZ_MAX_GLYPH_PIXELS) || glyph.m_Width > 1024.0f || glyph.m_Height > 1024.0f)
        return;

    FontGlyphOptions image = {scale, FONT_GLYPH_OPTION_IMAGE, 3.0f, 191};
    if (FontGetGlyphByIndex(font, index, &image, &glyph) == FONT_RESULT_OK)
        FontFreeGlyph(font, &glyph);

    FontGlyphGenParams params;
    params.m_Scale = scale;
    params.m_Mode = 1;
    params.m_OutlineWidth = 2.0f;
    params.m_Shadow = 1;
    params.m_ShadowBlur = 1.0f;
    if (FontGenerateGlyph(font, index, &params, &glyph) == FONT_RESULT_OK)
        FontFreeGlyph(font, &glyph);
}

inline void FuzzReadFont(Font* font)
{
    const float scale = FontGetScaleFromSize(font, 24.0f);
    FontGetAscent(font, scale);
    FontGetDescent(font, scale);
    FontGetLineGap(font, scale);
    const uint32_t codepoints[] = {'A', 'O', '8', ' '};
    for (uint32_t c : codepoints)
    {
        const uint32_t index = FontGetGlyphIndex(font, c);
        if (index)
            FuzzTryGlyph(font, index, scale);
    }
    for (uint32_t index = 0; index < 4; ++index)
        FuzzTryGlyph(font, index, scale);
}

#endif
