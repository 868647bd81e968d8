// Text of any bytes laid out by both engines (a TTF font for the paragraph
// engine, a glyph bank for the legacy one) at a width and flags from the
// first byte, with a sprite object at each U+FFFC of the text, then turned
// into vertices.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/sys.h"
#include "font/font_collection.h"
#include "font/font_glyph_bank.h"
#include "font/font_layout_vertices.h"
#include "font/text_layout.h"

namespace
{
    // Built once by Setup and kept for the life of the process. m_Bytes must not be resized or
    // freed while m_TTF exists, because that font is loaded without copying them.
    struct Fonts
    {
        std::vector<uint8_t>  m_Bytes;
        Font*                 m_TTF = 0;
        FontCollection*       m_Paragraph = 0;
        FontGlyphBankProvider m_Provider;
        Font*                 m_Bank = 0;
        FontCollection*       m_Legacy = 0;
        // The one glyph record that Resolve returns for every glyph of either font.
        FontGlyph             m_Cached;
    };

    // With the 95 glyphs set in Setup this covers code points 32 to 126, the printable ASCII
    // range.
    uint32_t BankCodepoint(void*, uint32_t index)
    {
        return 32 + index;
    }

    // Makes up metrics from the index, with widths from 2 to 6 so that glyphs differ. For 'A',
    // index 33, 33 % 5 is 3, giving a width of 5 and an advance of 6.
    bool BankGlyph(void*, uint32_t index, FontGlyphBankGlyph* out)
    {
        memset(out, 0, sizeof(*out));
        out->m_Codepoint = 32 + index;
        out->m_Width = 2.0f + index % 5;
        out->m_Advance = out->m_Width + 1.0f;
        out->m_Ascent = 8.0f;
        out->m_Descent = 2.0f;
        return true;
    }

    bool Resolve(void* context, const TextGlyph*, FontLayoutCachedGlyph* out)
    {
        out->m_Glyph = &((Fonts*)context)->m_Cached;
        out->m_CellX = out->m_CellY = 0;
        return true;
    }

    Fonts* Setup()
    {
        Fonts* f = new Fonts;
        const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        uint32_t size = 0, read = 0;
        // Without this file m_TTF stays 0 and m_Paragraph stays empty. LayOut then skips that
        // collection, and only the glyph bank is exercised.
        if (dmSys::ResourceSize(path, &size) == dmSys::SYS_RESULT_OK)
        {
            f->m_Bytes.resize(size);
            dmSys::LoadResource(path, f->m_Bytes.data(), size, &read);
            f->m_TTF = FontLoadFromMemory(path, f->m_Bytes.data(), size, false);
        }
        f->m_Paragraph = FontCollectionCreate();
        if (f->m_TTF)
            FontCollectionAddFont(f->m_Paragraph, f->m_TTF);
        memset(&f->m_Provider, 0, sizeof(f->m_Provider));
        f->m_Provider.m_GetCodepoint = BankCodepoint;
        f->m_Provider.m_GetGlyph = BankGlyph;
        f->m_Provider.m_GlyphCount = 95;
        f->m_Provider.m_MaxAscent = 8.0f;
        f->m_Provider.m_MaxDescent = 2.0f;
        f->m_Bank = FontCreateGlyphBank("fuzz.glyph_bankc", &f->m_Provider);
        f->m_Legacy = FontCollectionCreate();
        FontCollectionAddFont(f->m_Legacy, f->m_Bank);
        memset(&f->m_Cached, 0, sizeof(f->m_Cached));
        f->m_Cached.m_BitmapWidth = 4;
        f->m_Cached.m_Width = 4.0f;
        f->m_Cached.m_Ascent = 8.0f;
        f->m_Cached.m_Descent = 2.0f;
        return f;
    }

    // A sprite at each U+FFFC, its size and text length (0 to 3 code points,
    // past the text's end too) from its index.
    std::vector<TextLayoutObject> Sprites(const std::vector<uint32_t>& cps)
    {
        std::vector<TextLayoutObject> sprites;
        // The numbers derive from the index alone, so the same input gives the same sprites. One
        // at index 9 is 4 + 2 = 6 by 3 + 9 = 12 in size, with a text length of 1.
        for (uint32_t i = 0; i < cps.size(); ++i)
            if (cps[i] == 0xFFFC)
                sprites.push_back({0, i + 1, 4.0f + i % 7, 3.0f + i % 11, i, i % 4, 0, 0, dmHashString64("sprite")});
        return sprites;
    }

    // Runs one collection through layout, vertex count and vertex creation. Settings come by
    // value, so both collections start from the same ones.
    void LayOut(Fonts* f, FontCollection* collection, std::vector<uint32_t>& cps, TextLayoutSettings settings, uint32_t capacity)
    {
        // The paragraph collection is empty when its font file was not found.
        if (FontCollectionGetFontCount(collection) == 0)
            return;
        TextLayout* layout = 0;
        std::vector<TextLayoutObject> sprites = Sprites(cps);
        TextLayoutCreateWithObjects(collection, cps.data(), (uint32_t)cps.size(), &settings, sprites.data(), (uint32_t)sprites.size(),
                                    &layout);
        FontLayoutVertexConfig config;
        memset(&config, 0, sizeof(config));
        config.m_Layout = layout;
        config.m_GlyphResolver = Resolve;
        config.m_ResolverContext = f;
        config.m_Transform[0] = config.m_Transform[5] = config.m_Transform[10] = config.m_Transform[15] = 1.0f;
        config.m_BoxWidth = settings.m_Width;
        config.m_Spread = 3.0f;
        config.m_OutlineWidth = 1.0f;
        config.m_CellBaseline = 8;
        config.m_LayerMask = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
        config.m_DrawDecorations = 1;
        config.m_VertexCapacity = capacity;
        FontLayoutVertexMetrics metrics;
        // The count comes first because it sizes the buffer; layouts of more than 65536 vertices
        // are skipped to bound memory and time.
        if (FontGetLayoutVertexMetrics(config, &metrics) && metrics.m_VertexCount <= (1u << 16))
        {
            // The extra element keeps data() pointing at real storage when the count is 0.
            std::vector<FontGlyphVertex> vertices(metrics.m_VertexCount + 1);
            FontCreateLayoutVertices(config, metrics, vertices.data(), (uint32_t)vertices.size());
        }
        TextLayoutRelease(layout);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept between inputs, as reading the font file each time would slow the run.
    static Fonts* fonts = 0;
    if (!fonts)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        fonts = Setup();
    }
    // The first byte is read for the settings, so an empty input cannot be used.
    if (size < 1 || size > 4096)
        return 0;
    // The copy adds the terminating zero that c_str() promises and the raw input lacks.
    std::string text((const char*)data + 1, size - 1);
    dmArray<uint32_t> decoded;
    TextToCodePoints(text.c_str(), decoded);
    std::vector<uint32_t> cps(decoded.Begin(), decoded.End());
    TextLayoutSettings settings;
    memset(&settings, 0, sizeof(settings));
    // One byte steers all the settings, and they share its bits. For 0xC5 the size is 8 + 5 = 13,
    // the width (197 >> 2) * 4 = 196, tracking is on through 0x40 and the vertex capacity is set
    // through 0x80.
    settings.m_Size = 8.0f + (data[0] & 15);
    settings.m_Width = (float)(data[0] >> 2) * 4.0f;
    settings.m_Leading = 1.0f;
    settings.m_Tracking = (data[0] & 0x40) ? 0.1f : 0.0f;
    settings.m_Padding = 2;
    settings.m_Flags = data[0] & (TEXT_LAYOUT_LINEBREAK | TEXT_LAYOUT_MONOSPACE);
    // Either a capacity of seven quads, which a longer text can exceed, or the 0 that the config
    // has by default.
    const uint32_t capacity = (data[0] & 0x80) ? FONT_QUAD_VERTEX_COUNT * 7 : 0;
    LayOut(fonts, fonts->m_Paragraph, cps, settings, capacity);
    LayOut(fonts, fonts->m_Legacy, cps, settings, capacity);
    return 0;
}
