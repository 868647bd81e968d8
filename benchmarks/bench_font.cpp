// Exact signed-distance glyphs per second at 32 and 64 px, over the Latin
// letters and digits of a TrueType and a CFF font; paragraph layout of a
// 2,000-character text of mixed scripts against shaping it alone.

#include <benchmark/benchmark.h>

#include <vector>

#include "dlib/sys.h"
#include "dlib/array.h"
#include "font/font.h"
#include "font/text_layout.h"

namespace
{
    const char* FONTS[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/opentype/freefont/FreeSans.otf"};

    std::vector<uint8_t> ReadFile(const char* path)
    {
        uint32_t size = 0, read = 0;
        std::vector<uint8_t> bytes;
        if (dmSys::ResourceSize(path, &size) == dmSys::SYS_RESULT_OK)
        {
            bytes.resize(size);
            if (dmSys::LoadResource(path, bytes.data(), size, &read) != dmSys::SYS_RESULT_OK || read != size)
                bytes.clear();
        }
        return bytes;
    }

    void BM_SDFGlyphs(benchmark::State& state)
    {
        const char* path = FONTS[state.range(0)];
        std::vector<uint8_t> bytes = ReadFile(path);
        Font* font = FontLoadFromMemory(path, bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        std::vector<uint32_t> glyphs;
        for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c)
            glyphs.push_back(FontGetGlyphIndex(font, (uint32_t)*c));
        FontGlyphOptions options = {FontGetScaleFromSize(font, (float)state.range(1)), FONT_GLYPH_OPTION_IMAGE, 3.0f, 191};
        size_t next = 0;
        for (auto _ : state)
        {
            FontGlyph glyph;
            FontGetGlyphByIndex(font, glyphs[next], &options, &glyph);
            benchmark::DoNotOptimize(glyph.m_Data);
            FontFreeGlyph(font, &glyph);
            next = (next + 1) % glyphs.size();
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(state.range(0) == 0 ? "DejaVuSans glyf" : "FreeSans CFF");
        FontDestroy(font);
    }
}

BENCHMARK(BM_SDFGlyphs)->ArgNames({"font", "px"})->Args({0, 32})->Args({0, 64})->Args({1, 32})->Args({1, 64});

namespace
{
    // Latin, Arabic and Hebrew sentences repeated to 2,000 code points.
    std::vector<uint32_t> MixedText()
    {
        const char* sentence = "The quick brown fox \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D jumps over 42 dogs. ";
        dmArray<uint32_t> one;
        TextToCodePoints(sentence, one);
        std::vector<uint32_t> text;
        while (text.size() < 2000)
            text.push_back(one[text.size() % one.Size()]);
        return text;
    }

    void BM_ParagraphLayout(benchmark::State& state)
    {
        std::vector<uint8_t> bytes = ReadFile(FONTS[0]);
        Font* font = FontLoadFromMemory(FONTS[0], bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        FontCollection* collection = FontCollectionCreate();
        FontCollectionAddFont(collection, font);
        std::vector<uint32_t> text = MixedText();
        TextLayoutSettings settings = {};
        settings.m_Size = 24.0f;
        settings.m_Width = 600.0f;
        settings.m_Leading = 1.0f;
        settings.m_Flags = TEXT_LAYOUT_LINEBREAK;
        for (auto _ : state)
        {
            TextLayout* layout = 0;
            TextLayoutCreate(collection, text.data(), (uint32_t)text.size(), &settings, &layout);
            benchmark::DoNotOptimize(layout);
            TextLayoutRelease(layout);
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
        FontCollectionDestroy(collection);
        FontDestroy(font);
    }

    void BM_HarfBuzzShapeOnly(benchmark::State& state)
    {
        std::vector<uint8_t> bytes = ReadFile(FONTS[0]);
        Font* font = FontLoadFromMemory(FONTS[0], bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        std::vector<uint32_t> text = MixedText();
        hb_buffer_t* buffer = hb_buffer_create();
        for (auto _ : state)
        {
            hb_buffer_reset(buffer);
            hb_buffer_add_utf32(buffer, text.data(), (int)text.size(), 0, (int)text.size());
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(FontGetHarfbuzzFontFromTTF(font), buffer, 0, 0);
            benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
        hb_buffer_destroy(buffer);
        FontDestroy(font);
    }
}

BENCHMARK(BM_ParagraphLayout);
BENCHMARK(BM_HarfBuzzShapeOnly);
