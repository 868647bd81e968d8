// A whole frame (late update, render callbacks, render list, draw) of 1,000
// spine model cranes playing the same loop in step, with animation
// instancing off and on in one run; per_model is the main thread's CPU
// time of a frame divided by the count (the Time column is wall time),
// grouped the number of models in animation groups. Beside it, in CPU
// microseconds per model: draw_us_per_model, the graphics driver drawing
// the last frame's render objects once more (the same triangles either
// way, buffers already filled; the mean of 100 draws), and
// spine_us_per_model, the rest of the frame.

#include <benchmark/benchmark.h>

#include "bench_window.h"

#include <time.h>

#include "spine_model_groups.h"
#include "spine_model_scene.h"

using namespace dmVMath;

namespace
{
    const uint32_t MODELS = 1000;

    uint32_t GroupedCount(dmSpine::SpineModelWorld* world)
    {
        const dmArray<dmSpine::SpineModelComponent*>& models = world->m_Components.GetRawObjects();
        uint32_t grouped = 0;
        for (uint32_t i = 0; i < models.Size(); ++i)
            grouped += models[i]->m_AnimationGroup ? 1 : 0;
        return grouped;
    }

    double ThreadSeconds()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
    }

    // CPU seconds per draw of the world's render objects of the last frame
    // (their buffers still hold that frame's vertices and indices).
    double DrawSeconds(spinescene::SpineScene& scene, dmSpine::SpineModelWorld* world, uint32_t draws)
    {
        const double start = ThreadSeconds();
        for (uint32_t d = 0; d < draws; ++d)
        {
            for (uint32_t i = 0; i < world->m_RenderObjectsInUse; ++i)
                dmRender::AddToRender(scene.m_Render, &world->m_RenderObjects[i]);
            dmRender::Draw(scene.m_Render, scene.m_Predicate, 0);
            dmRender::ClearRenderObjects(scene.m_Render);
        }
        return (ThreadSeconds() - start) / draws;
    }

    void BM_SpineModelsFrame(benchmark::State& state)
    {
        dmSpine::SetAnimationInstancing(state.range(0) != 0);
        {
            spinescene::SpineScene scene(g_BenchWindow, "[spine]\nmax_count = 1024\n", false);
            dmGameObject::HCollection collection = scene.LoadMain("/render/crane.collectionc");
            void* prototype = 0;
            if (!scene.SpawnGrid(collection, "/render/crane.goc", 'c', 1, MODELS, 40, 16.0f, 0.1f, &prototype))
            {
                state.SkipWithError("no crane prototype");
                return;
            }
            scene.Frame();
            scene.Frame();
            const double start = ThreadSeconds();
            for (auto _ : state)
                scene.Frame();
            const double frame = (ThreadSeconds() - start) / (double)state.iterations();
            dmSpine::SpineModelWorld* world = 0;
            scene.Model("/crane", &world);
            const double draw = DrawSeconds(scene, world, 100);
            state.counters["grouped"] = (double)GroupedCount(world);
            state.counters["per_model"] =
                benchmark::Counter((double)state.iterations() * MODELS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
            state.counters["draw_us_per_model"] = draw / MODELS * 1e6;
            state.counters["spine_us_per_model"] = (frame - draw) / MODELS * 1e6;
            dmResource::Release(scene.m_Factory, prototype);
        }
        dmSpine::SetAnimationInstancing(false);
    }

    BENCHMARK(BM_SpineModelsFrame)->ArgName("instancing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    return RunBenchmarksInWindow(argc, argv);
}
