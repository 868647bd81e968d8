// Glyph-bank messages: lookups, glyph records with their images, decoding
// of compressed images and three-channel glyphs made from them.

#include <stdint.h>
#include <stdlib.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "font/font_ddf.h"
#include "font/font_glyph_bank.h"
#include "font/font_glyph_gen.h"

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
    dmFontDDF::GlyphBank* message = 0;
    if (dmDDF::LoadMessage(data, (uint32_t)size, &message) != dmDDF::DDF_RESULT_OK)
        return 0;
    FontGlyphBankProvider provider;
    Font* font = FontGlyphBankProviderFromMessage(message, &provider) ? FontCreateGlyphBank("fuzz.glyph_bankc", &provider) : 0;
    if (font)
    {
        FontGetResourceSize(font);
        FontGetGlyphIndex(font, 'A');
        uint32_t count = message->m_Glyphs.m_ArrayCount < 64 ? message->m_Glyphs.m_ArrayCount : 64;
        for (uint32_t index = 0; index <= count + 1; ++index)
        {
            FontGlyphOptions options = {1.0f, FONT_GLYPH_OPTION_IMAGE, 3.0f, 190};
            FontGlyph glyph;
            if (FontGetGlyphByIndex(font, index, &options, &glyph) != FONT_RESULT_OK)
                continue;
            uint32_t bytes = (uint32_t)glyph.m_BitmapWidth * glyph.m_BitmapHeight * glyph.m_Channels;
            if (glyph.m_Data && bytes <= (1u << 22))
            {
                uint8_t* image = (uint8_t*)malloc(bytes ? bytes : 1);
                FontDecodeGlyphImage(&glyph, image, bytes);
                free(image);

                FontGlyphGenParams params;
                params.m_ShadowBlur = 1.0f;
                FontGlyph generated;
                if (FontGenerateGlyph(font, index, &params, &generated) == FONT_RESULT_OK)
                    FontFreeGlyph(font, &generated);
            }
            FontFreeGlyph(font, &glyph);
        }
        FontDestroy(font);
    }
    dmDDF::FreeMessage(message);
    return 0;
}
