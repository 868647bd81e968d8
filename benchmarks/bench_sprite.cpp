// Per-sprite costs of a frame of 10,000 sprites: the shared frame-data
// lookups of sprites showing a few frames, and the local geometry of quads
// and nine-slice grids, in ns per sprite.

#include <benchmark/benchmark.h>

#include <vector>

#include "gamesys/components/comp_sprite_private.h"

using namespace dmGameSystem;

namespace
{
    const uint32_t SPRITES = 10000;
    const uint32_t FRAMES_SHOWN = 8;

    struct Sprites
    {
        SpriteResource               m_Resource;
        std::vector<SpriteComponent> m_Components;

        Sprites() : m_Components(SPRITES)
        {
            for (uint32_t i = 0; i < SPRITES; ++i)
            {
                SpriteComponent& c = m_Components[i];
                c.m_Resource = &m_Resource;
                c.m_World = dmVMath::Matrix4::translation(dmVMath::Vector3((float)(i % 100), (float)(i / 100), 0));
                c.m_Size = dmVMath::Vector3(26, 37, 0);
                c.m_Slice9 = dmVMath::Vector4(4, 5, 6, 7);
                c.m_CurrentAnimationFrame = i % FRAMES_SHOWN;
                c.m_AnimationDataKey = AnimationDataKey(c);
            }
        }
    };

    void PerSprite(benchmark::State& state)
    {
        state.counters["ns_per_sprite"] = benchmark::Counter((double)SPRITES * state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

// Every sprite looks its frame up; all but the first of each frame hit.
static void BM_SpriteFrameDataLookups(benchmark::State& state)
{
    Sprites sprites;
    AnimationDataCache cache;
    NewAnimationDataCache(&cache);
    for (auto _ : state)
    {
        EvictAnimationData(&cache);
        for (const SpriteComponent& c : sprites.m_Components)
            benchmark::DoNotOptimize(GetOrCreateAnimationData(&cache, c));
    }
    DeleteAnimationDataCache(&cache);
    PerSprite(state);
}
BENCHMARK(BM_SpriteFrameDataLookups)->Unit(benchmark::kMicrosecond);

static void BM_SpriteGeometry(benchmark::State& state)
{
    Sprites sprites;
    SpriteVertices v;
    const bool slice9 = state.range(0) != 0;
    for (auto _ : state)
    {
        for (const SpriteComponent& c : sprites.m_Components)
        {
            if (slice9)
                MakeSlice9Vertices(c, &v);
            else
                MakeQuadVertices(c, &v);
            benchmark::DoNotOptimize(v.m_Local.Begin());
        }
    }
    PerSprite(state);
}
BENCHMARK(BM_SpriteGeometry)->Arg(0)->Arg(1)->ArgName("slice9")->Unit(benchmark::kMicrosecond);
