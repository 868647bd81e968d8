#ifndef DM_FONT_H
#define DM_FONT_H

// Fonts behind one handle: TTF/OTF fonts and glyph banks, their metrics and glyphs. Main thread.

#include <stdint.h>

#include <hb.h>

#include "font/font_result.h"

// Typefaces behind one handle: TTF/OTF fonts over HarfBuzz and pre-built
// glyph banks. Callers go through the Font* functions, never the type.

enum FontType : uint32_t
{
    FONT_TYPE_TTF       = 0,
    FONT_TYPE_OTF       = 1,
    FONT_TYPE_GLYPHBANK = 2,
};

enum FontGlyphFlags : uint8_t
{
    FONT_GLYPH_COMPRESSED    = 1,  // zlib stream of delta-coded bytes
    FONT_GLYPH_BORROWED_DATA = 2,  // the image belongs to the font
};

struct FontGlyph
{
    uint8_t* m_Data;  // rows top to bottom, channels interleaved; null without image
    uint32_t m_DataSize;
    uint16_t m_BitmapWidth;
    uint16_t m_BitmapHeight;
    uint8_t  m_Channels;
    uint8_t  m_Flags;  // FontGlyphFlags
    uint32_t m_Codepoint;
    uint32_t m_GlyphIndex;
    float    m_Width;
    float    m_Height;
    float    m_Advance;
    float    m_LeftBearing;
    float    m_Ascent;
    float    m_Descent;  // positive downwards
};

enum FontGlyphOptionFlags : uint8_t
{
    FONT_GLYPH_OPTION_IMAGE = 1,
};

struct FontGlyphOptions
{
    float    m_Scale;   // font units to pixels
    uint8_t  m_Flags;   // FontGlyphOptionFlags
    float    m_Spread;  // distance-field spread and box padding, pixels
    uint32_t m_Edge;    // byte written on the outline of distance fields
};

struct Font;
struct FontSDFParams;

typedef Font* (*FontLoader)(const char* path, const void* data, uint32_t size, bool copy);

// The common part every font type starts with.
struct Font
{
    FontType   m_Type;
    char*      m_Path;
    uint32_t   m_PathHash;
    FontLoader m_Loader;

    void (*m_Destroy)(Font* font);
    uint32_t (*m_GetResourceSize)(Font* font);
    float (*m_GetScaleFromSize)(Font* font, uint32_t size);
    float (*m_GetAscent)(Font* font, float scale);
    float (*m_GetDescent)(Font* font, float scale);
    float (*m_GetLineGap)(Font* font, float scale);
    uint32_t (*m_GetGlyphIndex)(Font* font, uint32_t codepoint);
    FontResult (*m_GetGlyph)(Font* font, uint32_t glyph_index, const FontGlyphOptions* options, FontGlyph* glyph);
    FontResult (*m_FreeGlyph)(Font* font, FontGlyph* glyph);
};

// Picks TTF or OTF from the path's extension; null on failure. Without copy
// the bytes must outlive the font.
Font* FontLoadFromMemory(const char* path, void* data, uint32_t size, bool copy);
Font* FontLoadFromMemoryTTF(const char* path, const void* data, uint32_t size, bool copy);
void  FontDestroy(Font* font);

FontType    FontGetType(Font* font);
const char* FontGetPath(Font* font);
uint32_t    FontGetPathHash(Font* font);
// 1 for fonts shaped by the paragraph engine (TTF/OTF), else 0.
uint32_t    FontGetLayoutType(Font* font);

uint32_t FontGetResourceSize(Font* font);
float    FontGetScaleFromSize(Font* font, float size);
float    FontGetAscent(Font* font, float scale);
float    FontGetDescent(Font* font, float scale);
float    FontGetLineGap(Font* font, float scale);
uint32_t FontGetGlyphIndex(Font* font, uint32_t codepoint);

// FONT_RESULT_ERROR, glyph untouched, for a code point without glyph.
FontResult FontGetGlyph(Font* font, uint32_t codepoint, const FontGlyphOptions* options, FontGlyph* glyph);
FontResult FontGetGlyphByIndex(Font* font, uint32_t glyph_index, const FontGlyphOptions* options, FontGlyph* glyph);
FontResult FontFreeGlyph(Font* font, FontGlyph* glyph);

hb_font_t* FontGetHarfbuzzFontFromTTF(Font* font);

// The TTF/OTF glyph builder; explicit image parameters when sdf_params is set.
FontResult FontGetGlyphTTF(Font* font, uint32_t glyph_index, const FontGlyphOptions* options, const FontSDFParams* sdf_params,
                           FontGlyph* glyph);

#endif
