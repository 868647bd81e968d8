// The font handle's calls, dispatched to TTF fonts or glyph banks. Main thread.

#include "font/font.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "font/font_private.h"

// Stores a copy of the path, so the caller's string may go away. A null path gives a null copy and
// hash 0; a failed strdup also leaves m_Path null, which FontLoadFromMemory checks for.
void FontInitRecord(Font* font, const char* path, FontType type)
{
    font->m_Type = type;
    font->m_Path = path ? strdup(path) : 0;
    font->m_PathHash = path ? dmHashString32(path) : 0;
}

Font* FontLoadFromMemory(const char* path, void* data, uint32_t size, bool copy)
{
    const char* dot = strrchr(path, '.');
    if (!dot)
    {
        LogInternal(LOG_SEVERITY_ERROR, "FONT", "Unsupported file type: '%s'", "");
        return 0;
    }
    // Only the part after the last dot counts, so "a.b.ttf" is a TTF. Mixed case such as "Ttf" is
    // refused.
    const char* ext = dot + 1;
    FontType type;
    if (strcmp(ext, "ttf") == 0 || strcmp(ext, "TTF") == 0)
        type = FONT_TYPE_TTF;
    else if (strcmp(ext, "otf") == 0 || strcmp(ext, "OTF") == 0)
        type = FONT_TYPE_OTF;
    else
    {
        LogInternal(LOG_SEVERITY_ERROR, "FONT", "Unsupported file type: '%s'", ext);
        return 0;
    }
    // Both types load through the same function; the extension only decides which type is
    // recorded.
    Font* font = FontLoadFromMemoryTTF(path, data, size, copy);
    if (!font)
        return 0;
    FontInitRecord(font, path, type);
    if (!font->m_Path)
    {
        // The path copy failed, so there is no string to free, only the font.
        font->m_Destroy(font);
        return 0;
    }
    return font;
}

void FontDestroy(Font* font)
{
    dmAssertMsg(font, "hfont");
    // Taken out first, because the record must not be read once m_Destroy has run.
    char* path = font->m_Path;
    font->m_Destroy(font);
    free(path);
}

FontType FontGetType(Font* font)
{
    dmAssertMsg(font, "font");
    return font->m_Type;
}

const char* FontGetPath(Font* font)
{
    dmAssertMsg(font, "font");
    return font->m_Path;
}

uint32_t FontGetPathHash(Font* font)
{
    dmAssertMsg(font, "font");
    return font->m_PathHash;
}

uint32_t FontGetLayoutType(Font* font)
{
    // Depends on the order of FontType: types before FONT_TYPE_GLYPHBANK give 1, that one and
    // later ones 0.
    return FontGetType(font) < FONT_TYPE_GLYPHBANK ? 1 : 0;
}

uint32_t FontGetResourceSize(Font* font)
{
    return font->m_GetResourceSize(font);
}

float FontGetScaleFromSize(Font* font, float size)
{
    // The size is cut to a whole number, so 24.9 gives the scale of 24.
    return font->m_GetScaleFromSize(font, (uint32_t)size);
}

float FontGetAscent(Font* font, float scale)
{
    return font->m_GetAscent(font, scale);
}

float FontGetDescent(Font* font, float scale)
{
    return font->m_GetDescent(font, scale);
}

float FontGetLineGap(Font* font, float scale)
{
    return font->m_GetLineGap(font, scale);
}

uint32_t FontGetGlyphIndex(Font* font, uint32_t codepoint)
{
    return font->m_GetGlyphIndex(font, codepoint);
}

FontResult FontGetGlyph(Font* font, uint32_t codepoint, const FontGlyphOptions* options, FontGlyph* glyph)
{
    uint32_t index = FontGetGlyphIndex(font, codepoint);
    // Index 0 stands for no glyph, and the caller's record is left untouched.
    if (index == 0)
        return FONT_RESULT_ERROR;
    FontResult result = font->m_GetGlyph(font, index, options, glyph);
    // The font is asked by index, so the code point requested is written here; FontGetGlyphByIndex
    // has none to write.
    glyph->m_Codepoint = codepoint;
    return result;
}

FontResult FontGetGlyphByIndex(Font* font, uint32_t glyph_index, const FontGlyphOptions* options, FontGlyph* glyph)
{
    return font->m_GetGlyph(font, glyph_index, options, glyph);
}

// Pass the font that filled the glyph, since each kind of font supplies its own release function.
FontResult FontFreeGlyph(Font* font, FontGlyph* glyph)
{
    return font->m_FreeGlyph(font, glyph);
}
