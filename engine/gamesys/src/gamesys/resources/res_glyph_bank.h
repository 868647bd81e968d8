#ifndef DM_GAMESYS_RES_GLYPH_BANK_H
#define DM_GAMESYS_RES_GLYPH_BANK_H

// The "glyph_bankc" resource (glyphs rasterised at build time) and the
// "ttf"/"otf" resources (scalable fonts for run-time glyphs).

#include "dlib/array.h"
#include "font/font.h"
#include "font/font_ddf.h"
#include "font/font_glyph_bank.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct GlyphBankResource
    {
        dmFontDDF::GlyphBank* m_DDF;
        Font*                 m_Font;
        FontGlyphBankProvider m_Provider;
        // Messages replaced by reloads: glyphs cached from them borrow their
        // image bytes until the resource is destroyed.
        dmArray<dmFontDDF::GlyphBank*> m_Retired;
    };

    struct TTFResource
    {
        Font*          m_Font;
        // Fonts replaced by reloads: font collections may still hold them.
        dmArray<Font*> m_Retired;
    };

    Font* GetFont(TTFResource* resource);
    Font* GetFont(GlyphBankResource* resource);
    dmFontDDF::GlyphBank* GetGlyphBank(GlyphBankResource* resource);

    dmResource::Result ResGlyphBankPreload(const ResourcePreloadParams* params);
    dmResource::Result ResGlyphBankCreate(const ResourceCreateParams* params);
    dmResource::Result ResGlyphBankDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResGlyphBankRecreate(const ResourceRecreateParams* params);
}

#endif
