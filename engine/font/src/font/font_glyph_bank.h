#ifndef DM_FONT_GLYPH_BANK_H
#define DM_FONT_GLYPH_BANK_H

// Fonts of pre-rendered glyphs read through a provider. Main thread.

#include <stdint.h>

#include "font/font.h"

namespace dmFontDDF
{
    struct GlyphBank;
}

// Fonts of pre-rendered glyphs, read through a provider the caller owns.

struct FontGlyphBankGlyph
{
    const uint8_t* m_Data;  // borrowed image bytes
    uint32_t       m_DataSize;
    uint32_t       m_Codepoint;
    float          m_Width;
    float          m_Advance;
    float          m_LeftBearing;
    float          m_Ascent;
    float          m_Descent;
    uint8_t        m_Flags;  // FONT_GLYPH_COMPRESSED
    float          m_LayoutWidth;
    float          m_LayoutLeftBearing;
};

struct FontGlyphBankProvider
{
    void* m_Context;
    // Glyphs are sorted by ascending code point.
    uint32_t (*m_GetCodepoint)(void* context, uint32_t index);
    // False when the glyph's data lies outside the bank's blob.
    bool (*m_GetGlyph)(void* context, uint32_t index, FontGlyphBankGlyph* out);
    void (*m_Destroy)(void* context);
    uint64_t m_ResourceSize;
    uint32_t m_GlyphCount;
    uint32_t m_GlyphPadding;
    uint32_t m_Channels;
    float    m_MaxAscent;
    float    m_MaxDescent;
    uint8_t  m_HasLayoutMetrics;
};

// Null for a null path or provider, a missing callback or a glyph count
// that is negative as a signed value. The provider must outlive the font.
Font* FontCreateGlyphBank(const char* path, FontGlyphBankProvider* provider);

// Fills a provider that reads a loaded glyph_bank message (which must
// outlive it); false when the message's padding or glyph count do not fit.
bool FontGlyphBankProviderFromMessage(const dmFontDDF::GlyphBank* bank, FontGlyphBankProvider* out);

// The glyph's image as plain bytes: copies an uncompressed image, inflates
// and delta-decodes a compressed one. FONT_RESULT_ERROR unless the image
// is exactly bitmap width × height × channels bytes and fits in out.
FontResult FontDecodeGlyphImage(const FontGlyph* glyph, uint8_t* out, uint32_t out_size);

#endif
