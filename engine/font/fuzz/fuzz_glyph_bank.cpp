// Glyph-bank messages as a game uses them: a font made over the first bank,
// its glyph records with their images decoded and three-channel glyphs made
// from them, a text laid out on it and turned into vertices; then the
// provider refilled in place from the second bank, as the bank's recreate
// does under a live font, the first message freed, and all of it again.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "font/font_collection.h"
#include "font/font_ddf.h"
#include "font/font_glyph_bank.h"
#include "font/font_glyph_gen.h"
#include "font/font_layout_vertices.h"
#include "font/text_layout.h"

#include "fuzz_pair.h"

namespace
{
    // Decodes one bank and fills the provider from it. On success the caller owns the returned
    // message and must keep it for as long as the provider is in use; on failure it gets 0 and has
    // nothing to free.
    dmFontDDF::GlyphBank* LoadBank(const uint8_t* data, uint32_t size, FontGlyphBankProvider* provider)
    {
        if (size > 1u << 20)
            return 0;
        dmFontDDF::GlyphBank* message = 0;
        if (dmDDF::LoadMessage(data, size, &message) != dmDDF::DDF_RESULT_OK)
            return 0;
        if (FontGlyphBankProviderFromMessage(message, provider))
            return message;
        // The message was decoded but gives no provider, so it is released here, the last place
        // that knows of it.
        dmDDF::FreeMessage(message);
        return 0;
    }

    void ReadGlyphs(Font* font, uint32_t glyph_count)
    {
        FontGetResourceSize(font);
        FontGetGlyphIndex(font, 'A');
        // At most 64 records are read, to bound the time per input. The loop also asks for index 0
        // and for one past the count: 3 records give indices 0 to 4, and 200 records give 0 to 65.
        const uint32_t count = glyph_count < 64 ? glyph_count : 64;
        for (uint32_t index = 0; index <= count + 1; ++index)
        {
            FontGlyphOptions options = {1.0f, FONT_GLYPH_OPTION_IMAGE, 3.0f, 190};
            FontGlyph glyph;
            if (FontGetGlyphByIndex(font, index, &options, &glyph) != FONT_RESULT_OK)
                continue;
            // Images above 4 MiB (1 << 22 bytes) are not decoded, which bounds the allocation
            // below.
            uint32_t bytes = (uint32_t)glyph.m_BitmapWidth * glyph.m_BitmapHeight * glyph.m_Channels;
            if (glyph.m_Data && bytes <= (1u << 22))
            {
                // An empty image still gets one byte, as malloc(0) may return null.
                uint8_t* image = (uint8_t*)malloc(bytes ? bytes : 1);
                FontDecodeGlyphImage(&glyph, image, bytes);
                free(image);

                FontGlyphGenParams params;
                params.m_ShadowBlur = 1.0f;
                FontGlyph generated;
                if (FontGenerateGlyph(font, index, &params, &generated) == FONT_RESULT_OK)
                    FontFreeGlyph(font, &generated);
            }
            // Runs for each glyph fetched, also when its image was skipped; the generated glyph is
            // a separate one with its own free.
            FontFreeGlyph(font, &glyph);
        }
    }

    // The glyph cache's part: the record of each laid-out glyph, as the
    // font map fetches it.
    struct Resolver
    {
        FontGlyph m_Glyph;
        // True while m_Glyph holds a fetched record that still has to be freed.
        bool      m_Held;
    };

    // Keeps one record at a time: the previous one is freed before the next is fetched, so
    // out->m_Glyph is good only until the next call. The last one is left for Draw to free.
    bool Resolve(void* context, const TextGlyph* glyph, FontLayoutCachedGlyph* out)
    {
        Resolver* r = (Resolver*)context;
        if (r->m_Held)
            FontFreeGlyph(glyph->m_Font, &r->m_Glyph);
        FontGlyphOptions options = {glyph->m_Scale, 0, 3.0f, 190};
        r->m_Held = FontGetGlyphByIndex(glyph->m_Font, glyph->m_GlyphIndex, &options, &r->m_Glyph) == FONT_RESULT_OK;
        out->m_Glyph = &r->m_Glyph;
        out->m_CellX = out->m_CellY = 0;
        return r->m_Held;
    }

    // Lays out a fixed text with a line break and multi-byte characters, so that only the bank
    // varies. The font stays the caller's, which lets the same one be drawn again after the
    // provider changes.
    void Draw(Font* font)
    {
        static const char TEXT[] = "Quarry tide\nAVAWa 0123 \xc3\xa9\xe2\x82\xac";
        dmArray<uint32_t> cps;
        TextToCodePoints(TEXT, cps);
        FontCollection* collection = FontCollectionCreate();
        FontCollectionAddFont(collection, font);
        TextLayoutSettings settings;
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = 16.0f;
        settings.m_Width = 60.0f;
        settings.m_Leading = 1.0f;
        settings.m_Padding = 2;
        settings.m_Flags = TEXT_LAYOUT_LINEBREAK;
        TextLayout* layout = 0;
        if (TextLayoutCreate(collection, cps.Begin(), cps.Size(), &settings, &layout) == TEXT_LAYOUT_RESULT_OK && layout)
        {
            Resolver resolver = {};
            FontLayoutVertexConfig config;
            memset(&config, 0, sizeof(config));
            config.m_Layout = layout;
            config.m_GlyphResolver = Resolve;
            config.m_ResolverContext = &resolver;
            // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix cleared above, which
            // makes it the identity.
            config.m_Transform[0] = config.m_Transform[5] = config.m_Transform[10] = config.m_Transform[15] = 1.0f;
            config.m_BoxWidth = settings.m_Width;
            config.m_Spread = 3.0f;
            config.m_OutlineWidth = 1.0f;
            config.m_CellBaseline = 8;
            config.m_LayerMask = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
            FontLayoutVertexMetrics metrics;
            if (FontGetLayoutVertexMetrics(config, &metrics) && metrics.m_VertexCount <= (1u << 16))
            {
                // One more than counted, so the array has an element even when the layout gives no
                // vertices.
                FontGlyphVertex* vertices = new FontGlyphVertex[metrics.m_VertexCount + 1];
                FontCreateLayoutVertices(config, metrics, vertices, metrics.m_VertexCount + 1);
                delete[] vertices;
            }
            if (resolver.m_Held)
                FontFreeGlyph(font, &resolver.m_Glyph);
        }
        // Outside the success branch, so a layout handed back along with an error result is
        // released too.
        if (layout)
            TextLayoutRelease(layout);
        FontCollectionDestroy(collection);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    FuzzPair pair;
    FontGlyphBankProvider provider;
    dmFontDDF::GlyphBank* message = 0;
    // The order of the two conditions matters: pair is read only once the split has succeeded.
    if (!SplitFuzzPair(data, size, &pair) || !(message = LoadBank(pair.m_First, pair.m_FirstSize, &provider)))
        return 0;
    Font* font = FontCreateGlyphBank("fuzz.glyph_bankc", &provider);
    if (font)
    {
        ReadGlyphs(font, message->m_Glyphs.m_ArrayCount);
        Draw(font);
        FontGlyphBankProvider fresh;
        dmFontDDF::GlyphBank* next = LoadBank(pair.m_Second, pair.m_SecondSize, &fresh);
        if (next)
        {
            // Copies into the object the font was created over, so the font moves to the second
            // bank without being made again. This has to come before the first message is freed.
            provider = fresh;
            dmDDF::FreeMessage(message);
            message = next;
            ReadGlyphs(font, message->m_Glyphs.m_ArrayCount);
            Draw(font);
        }
        FontDestroy(font);
    }
    // message is the second bank if that one loaded and the first otherwise, so one free is
    // enough. It follows FontDestroy, as the font uses the bank until then.
    dmDDF::FreeMessage(message);
    return 0;
}
