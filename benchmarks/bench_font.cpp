// Exact signed-distance glyphs per second at 32 and 64 px, over the Latin
// letters and digits of a TrueType and a CFF font.

#include <benchmark/benchmark.h>

#include <vector>

#include "dlib/sys.h"
#include "font/font.h"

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
