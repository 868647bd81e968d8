// Font file bytes as TTF/OTF fonts: metrics, glyph lookups, distance-field
// and bitmap glyphs with outline and shadow channels.

#include <stdint.h>
#include <stdlib.h>

#include "dlib/log.h"
#include "font/font.h"
#include "font/font_glyph_gen.h"

// Skips images of glyphs whose padded box is larger than this many pixels.
static const float MAX_PIXELS = 256.0f * 256.0f;

static void TryGlyph(Font* font, uint32_t index, float scale)
{
    FontGlyphOptions metrics = {scale, 0, 3.0f, 191};
    FontGlyph glyph;
    if (FontGetGlyphByIndex(font, index, &metrics, &glyph) != FONT_RESULT_OK)
        return;
    if (!(glyph.m_Width * glyph.m_Height <= MAX_PIXELS) || glyph.m_Width > 1024.0f || glyph.m_Height > 1024.0f)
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    if (size > 1u << 20)
        return 0;
    Font* font = FontLoadFromMemory("fuzz.ttf", (void*)data, (uint32_t)size, true);
    if (!font)
        return 0;
    float scale = FontGetScaleFromSize(font, 24.0f);
    FontGetAscent(font, scale);
    FontGetDescent(font, scale);
    FontGetLineGap(font, scale);
    const uint32_t codepoints[] = {'A', 'O', '8', ' '};
    for (uint32_t c : codepoints)
    {
        uint32_t index = FontGetGlyphIndex(font, c);
        if (index)
            TryGlyph(font, index, scale);
    }
    for (uint32_t index = 0; index < 4; ++index)
        TryGlyph(font, index, scale);
    FontDestroy(font);
    return 0;
}
