// A whole frame (late update, render callbacks, render list, draw) of 1,000
// spine model cranes playing the same loop in step, with animation
// instancing off and on in one run; per_model is the frame time divided by
// the count, grouped the number of models in animation groups.

#include <benchmark/benchmark.h>

#include "spine_model_groups.h"
#include "spine_model_scene.h"

using namespace dmVMath;

namespace
{
    dmPlatform::HWindow g_Window = 0;
    const uint32_t MODELS = 1000;

    uint32_t GroupedCount(spinescene::SpineScene& scene)
    {
        dmSpine::SpineModelWorld* world = 0;
        scene.Model("/crane", &world);
        const dmArray<dmSpine::SpineModelComponent*>& models = world->m_Components.GetRawObjects();
        uint32_t grouped = 0;
        for (uint32_t i = 0; i < models.Size(); ++i)
            grouped += models[i]->m_AnimationGroup ? 1 : 0;
        return grouped;
    }

    void BM_SpineModelsFrame(benchmark::State& state)
    {
        dmSpine::SetAnimationInstancing(state.range(0) != 0);
        {
            spinescene::SpineScene scene(g_Window, "[spine]\nmax_count = 1024\n", false);
            dmGameObject::HCollection collection = scene.LoadMain("/render/crane.collectionc");
            void* prototype = 0;
            if (!scene.SpawnGrid(collection, "/render/crane.goc", 'c', 1, MODELS, 40, 16.0f, 0.1f, &prototype))
            {
                state.SkipWithError("no crane prototype");
                return;
            }
            scene.Frame();
            scene.Frame();
            for (auto _ : state)
                scene.Frame();
            state.counters["grouped"] = (double)GroupedCount(scene);
            state.counters["per_model"] =
                benchmark::Counter((double)state.iterations() * MODELS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
            dmResource::Release(scene.m_Factory, prototype);
        }
        dmSpine::SetAnimationInstancing(false);
    }

    BENCHMARK(BM_SpineModelsFrame)->ArgName("instancing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        g_Window = window;
        benchmark::RunSpecifiedBenchmarks();
        g_Window = 0;
    });
    return 0;
}
