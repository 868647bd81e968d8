// Per-sprite cost of whole frames (update, render, draw) of 10,000 sprites
// on Mesa's headless GL ES, quads against nine-slice grids, each sprite
// showing one of a few frames of its flip-book: ns per sprite. Through the
// public API, on the scenes of the gamesys tests.

#include <stdio.h>

#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "dlib/hash.h"
#include "gameobject/gameobject.h"
#include "world_fixture.h"

namespace
{
    const uint32_t SPRITES = 10000;
    const uint32_t FRAMES_SHOWN = 8;

    void BM_SpriteFrame(benchmark::State& state)
    {
        const bool slice9 = state.range(0) != 0;
        gamesystest::World scene(g_BenchWindow, {.m_MaxSprites = SPRITES + 8, .m_MaxInstances = SPRITES + 64});
        dmGameObject::HCollection collection = scene.LoadMain("/main/sprites.collectionc");
        void* prototype = 0;
        // left.goc: a quad sprite; panel.goc: a nine-slice one. Both play the four-image "cycle".
        if (!scene.SpawnGrid(collection, slice9 ? "/main/panel.goc" : "/main/left.goc", 's', 0, SPRITES, 100, 8.0f, 0.1f, &prototype))
        {
            state.SkipWithError("no sprite prototype");
            return;
        }
        // Held still, each at one of a few places in its flip-book.
        const uint64_t sprite = dmHashString64("sprite");
        char id[32];
        for (uint32_t i = 0; i < SPRITES; ++i)
        {
            snprintf(id, sizeof(id), "/s%u", i);
            dmGameObject::HInstance instance = dmGameObject::GetInstanceFromIdentifier(collection, dmHashString64(id));
            if (!instance ||
                dmGameObject::SetProperty(instance, sprite, dmHashString64("playback_rate"), dmGameObject::PropertyOptions(),
                                          dmGameObject::PropertyVar(0.0f)) != dmGameObject::PROPERTY_RESULT_OK ||
                dmGameObject::SetProperty(instance, sprite, dmHashString64("cursor"), dmGameObject::PropertyOptions(),
                                          dmGameObject::PropertyVar((float)(i % FRAMES_SHOWN) / FRAMES_SHOWN)) !=
                    dmGameObject::PROPERTY_RESULT_OK)
            {
                state.SkipWithError("a sprite cannot be held at its frame");
                dmResource::Release(scene.m_Factory, prototype);
                return;
            }
        }
        scene.Step(1.0f / 60.0f);
        for (auto _ : state)
            scene.Step(1.0f / 60.0f);
        state.counters["ns_per_sprite"] = benchmark::Counter((double)SPRITES * state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        dmResource::Release(scene.m_Factory, prototype);
    }
}

BENCHMARK(BM_SpriteFrame)->Arg(0)->Arg(1)->ArgName("slice9")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarksInWindow(argc, argv);
}
