// A whole frame (update, render callbacks, render list, draw) of GUI box
// nodes beside the same number of sprites, on Mesa's headless GL ES in one
// run; the counter per_node is the frame time divided by the count.

#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "world_fixture.h"

using namespace dmVMath;

namespace
{

    void PerNode(benchmark::State& state, uint32_t count)
    {
        // Seconds per node, printed with its SI prefix ("n" for nanoseconds).
        state.counters["per_node"] =
            benchmark::Counter((double)state.iterations() * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // Boxes of 8 x 8 on a grid, each a child of none, with the white texture.
    void BM_GuiBoxesFrame(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        gamesystest::World scene(g_BenchWindow, gamesystest::WorldOptions::Gui());
        if (scene.Load("/gui/many.collectionc") != dmResource::RESULT_OK)
        {
            state.SkipWithError("no GUI scene");
            return;
        }
        dmGui::HScene s = scene.Gui()->m_Scene;
        for (uint32_t i = 0; i < count; ++i)
            dmGui::NewNode(s, Point3((float)(i % 80) * 8.0f, (float)(i / 80) * 8.0f, 0.0f), Vector3(6.0f, 6.0f, 0.0f),
                           dmGui::NODE_TYPE_BOX, 0);
        scene.Step();
        for (auto _ : state)
            scene.Step();
        PerNode(state, count);
    }

    void BM_SpritesFrame(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        gamesystest::World scene(g_BenchWindow, {.m_MaxSprites = count + 8, .m_MaxInstances = count + 64});
        dmGameObject::HCollection collection = scene.LoadMain("/main/sprites.collectionc");
        void* prototype = 0;
        if (!scene.SpawnGrid(collection, "/main/panel.goc", 's', 0, count, 80, 8.0f, 0.2f, &prototype))
        {
            state.SkipWithError("no sprite prototype");
            return;
        }
        scene.Step(1.0f / 60.0f);
        for (auto _ : state)
            scene.Step(1.0f / 60.0f);
        PerNode(state, count);
        dmResource::Release(scene.m_Factory, prototype);
    }

    // Sprites first: the GUI scene adds resource types that a sprite scene's factory has no contexts for.
    BENCHMARK(BM_SpritesFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_GuiBoxesFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    return RunBenchmarksInWindow(argc, argv);
}
