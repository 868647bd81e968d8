// 10,000 live particles simulated and written as vertices, per frame.

#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "particle/particle.h"
#include "particle_fixture.h"

// The product, 10 * 1,000 = 10,000, is the particle limit given to the context and the size of the
// vertex buffer, so both follow a change here.
static const uint32_t EMITTERS = 10;
static const uint32_t PARTICLES_PER_EMITTER = 1000;

// Ten looping cone emitters with a drag and an acceleration each, every one
// filled to its 1,000 particles.
static dmParticle::HPrototype MakePrototype()
{
    EffectBuilder fx;
    for (uint32_t i = 0; i < EMITTERS; ++i)
    {
        EmitterDesc& e = fx.Emitter("emitter", PARTICLES_PER_EMITTER);
        e.m_DDF.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
        e.m_DDF.m_Duration = 1.0f;
        e.m_DDF.m_Type = dmParticleDDF::EMITTER_TYPE_CONE;
        // 100,000 particles per second is about 1,667 in a step of 1/60 s, more than the 1,000 an
        // emitter can hold. The rate therefore keeps emitters full while older particles die.
        e.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 100000.0f, 0.1f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 5.0f, 0.1f)
            .Property(dmParticleDDF::EMITTER_KEY_SIZE_X, 8.0f, 0.1f)
            .Property(dmParticleDDF::EMITTER_KEY_SIZE_Y, 8.0f, 0.1f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE, 8.0f, 0.1f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SPEED, 50.0f, 0.1f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_RED, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_GREEN, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_BLUE, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_ALPHA, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_SCALE, 1.0f)
            .ParticleCurve(dmParticleDDF::PARTICLE_KEY_ALPHA, {{0.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f}});
        e.Modifier(dmParticleDDF::MODIFIER_TYPE_DRAG, 8.0f);
        e.Modifier(dmParticleDDF::MODIFIER_TYPE_ACCELERATION, 8.0f);
    }
    return fx.Prototype();
}

static void BM_SimulateAndGenerateVertices(benchmark::State& state)
{
    dmParticle::HPrototype prototype = MakePrototype();
    dmParticle::HContext context = dmParticle::CreateContext(4, EMITTERS * PARTICLES_PER_EMITTER);
    dmParticle::HInstance instance = dmParticle::CreateInstance(context, prototype, 0);
    dmParticle::StartInstance(context, instance);
    // One step before the timing, so the initial burst of spawning is not part of the first
    // measured frame.
    dmParticle::Update(context, 1.0f / 60.0f, 0);

    // The sprite layout: world position, texture coordinate, colour.
    dmGraphics::VertexAttributeInfo attributes[] = {
        FloatAttribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_POSITION, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC3),
        FloatAttribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXCOORD, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC2),
        FloatAttribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_COLOR, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4),
    };
    dmGraphics::VertexAttributeInfos layout;
    layout.m_Infos = attributes;
    layout.m_NumInfos = 3;
    // Position, texture coordinate and colour are 3 + 2 + 4 = 9 floats, 36 bytes. The stride, the
    // attribute count and the size passed for the buffer below must change together with the
    // attribute list.
    layout.m_VertexStride = 36;
    std::vector<uint8_t> buffer(dmParticle::GetVertexBufferSize(EMITTERS * PARTICLES_PER_EMITTER, 36));

    // Reset in every iteration, so after the loop it holds the count of the last frame and not a
    // sum over frames.
    uint32_t live = 0;
    for (auto _ : state)
    {
        dmParticle::Update(context, 1.0f / 60.0f, 0);
        // Starts at zero for each frame and is passed by address to every emitter's call, so that
        // the emitters write one behind the other. Without the reset, a second frame would
        // continue after the first and run out of buffer.
        uint32_t offset = 0;
        live = 0;
        for (uint32_t e = 0; e < EMITTERS; ++e)
        {
            live += dmParticle::GetParticleCount(context, instance, e);
            dmParticle::GenerateVertexData(context, instance, e, layout, dmVMath::Vector4(1.0f), buffer.data(),
                                           (uint32_t)buffer.size(), &offset);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["particles"] = live;
    // Takes the last frame's count for all frames: with 10,000 live particles, 100 iterations are
    // 1,000,000 items.
    state.SetItemsProcessed(state.iterations() * live);
    // Released in the reverse order of creation: the instance uses both the context and the
    // prototype.
    dmParticle::DestroyInstance(context, instance);
    dmParticle::DestroyContext(context);
    dmParticle::DeletePrototype(prototype);
}
BENCHMARK(BM_SimulateAndGenerateVertices)->Unit(benchmark::kMicrosecond);

// The simulation alone, for the share of the vertex writing above.
static void BM_Simulate(benchmark::State& state)
{
    dmParticle::HPrototype prototype = MakePrototype();
    dmParticle::HContext context = dmParticle::CreateContext(4, EMITTERS * PARTICLES_PER_EMITTER);
    dmParticle::HInstance instance = dmParticle::CreateInstance(context, prototype, 0);
    dmParticle::StartInstance(context, instance);
    // No step is taken before the loop here, so the first timed update includes the initial
    // spawning.
    for (auto _ : state)
        dmParticle::Update(context, 1.0f / 60.0f, 0);
    // Counted once after the loop to keep the counting out of the measured time.
    uint32_t live = 0;
    for (uint32_t e = 0; e < EMITTERS; ++e)
        live += dmParticle::GetParticleCount(context, instance, e);
    state.counters["particles"] = live;
    dmParticle::DestroyInstance(context, instance);
    dmParticle::DestroyContext(context);
    dmParticle::DeletePrototype(prototype);
}
BENCHMARK(BM_Simulate)->Unit(benchmark::kMicrosecond);
