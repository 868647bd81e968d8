// Text drawing through the font renderer on Mesa's headless GL ES: 1,000
// texts of 20 characters per frame (queued, laid out, glyphs resolved in a
// warm glyph cache, vertices written and uploaded once, drawn), from a TTF
// font map and from a glyph-bank font map.

#include <benchmark/benchmark.h>

#include "render/font_renderer.h"
#include "render_font_test_util.h"

using namespace rendertest;

namespace
{
    const uint32_t TEXT_COUNT = 1000;
    const char* TEXT = "Quarrytide 20 chars!";

    TextFixture* g_Fixture = 0;
    dmRender::HFontMap g_Maps[2] = {0, 0};

    void DrawFrame(TextFixture& f, dmRender::HFontMap map)
    {
        dmRender::RenderListBegin(f.m_Render);
        for (uint32_t i = 0; i < TEXT_COUNT; ++i)
            dmRender::DrawText(f.m_Render, map, 0, 0, TextAt(TEXT, (float)(i % 10) * 90.0f, (float)(i / 10) * 9.0f + 20.0f));
        dmRender::RenderListEnd(f.m_Render);
        dmRender::DrawRenderList(f.m_Render, 0, 0, 0, dmRender::SORT_NONE);
        dmRender::ClearRenderObjects(f.m_Render);
        glFinish();
    }

    void BM_DrawTexts(benchmark::State& state)
    {
        TextFixture& f = *g_Fixture;
        dmRender::HFontMap map = g_Maps[state.range(0)];
        DrawFrame(f, map); // warms the glyph cache
        for (auto _ : state)
            DrawFrame(f, map);
        state.SetLabel(state.range(0) == 0 ? "ttf" : "glyph bank");
        state.counters["vertices"] = benchmark::Counter((double)dmRender::GetTextVertexCount(f.m_Render));
        state.SetItemsProcessed(state.iterations() * TEXT_COUNT);
    }

    BENCHMARK(BM_DrawTexts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SolidBank bank("Qarytide 02chs!u");
        // Without call verification, as a release engine runs.
        TextFixture f(window, 32768, 0);
        f.m_Size = 16.0f;
        Font* ttf = 0;
        g_Maps[0] = f.NewTTFMap(&ttf);
        g_Maps[1] = f.NewBankMap(bank);
        g_Fixture = &f;
        benchmark::RunSpecifiedBenchmarks();
        g_Fixture = 0;
    });
}
