// One property-animation frame: 10,000 looping animations writing live
// floats, stepped with a fixed time step.

#include <vector>

#include <benchmark/benchmark.h>

#include "dlib/easing.h"
#include "dlib/hash.h"

#include "gameobject/gameobject_anim.h"

using namespace dmGameObject;

namespace
{
    // Starts count looping animations in a fresh world, then times CompAnimUpdate alone; creation
    // and teardown stay outside the loop.
    void BM_AnimUpdate(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        const uint32_t per_instance = 10;
        void* world = 0;
        ComponentNewWorldParams params = {0, 0, count / per_instance, &world, 0};
        CompAnimNewWorld(params);

        // PlayAnimation gets a pointer to each element, so the vector takes its full size here and
        // must not grow while the world exists.
        std::vector<float> values(count, 0.0f);
        const uint64_t property = dmHashString64("tint.x");
        const dmEasing::Curve curve(dmEasing::TYPE_INOUTSINE);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Handles only key the instance table; the values are live floats.
            const HInstance instance = ((uint64_t)1 << 32) | (i / per_instance);
            // Ten neighbouring property ids per handle keep each pair of instance and property
            // unique. For i = 13 the handle's low part is 1, the property is the hash plus 3, and
            // the varied number is 1.0 + 6 * 0.25 = 2.5.
            PlayAnimation((AnimWorld*)world, instance, dmHashString64("sprite"), property + (i % per_instance),
                          PLAYBACK_LOOP_PINGPONG, &values[i], curve, 0, 0.0f, 1.0f, 1.0f + (i % 7) * 0.25f, 0.0f, 0,
                          0, false);
        }

        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        ComponentsUpdateParams update = {0, &context, world, 0};
        for (auto _ : state)
        {
            ComponentsUpdateResult result = {0};
            CompAnimUpdate(update, result);
            benchmark::DoNotOptimize(values.data());
        }
        state.SetItemsProcessed(state.iterations() * count);
        ComponentDeleteWorldParams delete_params = {0, world};
        // Deleted while values is still in scope, so no animation outlives the float it points at.
        CompAnimDeleteWorld(delete_params);
    }
}

BENCHMARK(BM_AnimUpdate)->Arg(10000);
