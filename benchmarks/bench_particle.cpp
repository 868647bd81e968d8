// 10,000 live particles simulated and written as vertices, per frame.

#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "ddf/ddf.h"
#include "particle/particle.h"
#include "particle/particle_ddf.h"

static const uint32_t EMITTERS = 10;
static const uint32_t PARTICLES_PER_EMITTER = 1000;

static dmParticleDDF::Emitter::Property ConstantProperty(dmParticleDDF::EmitterKey key, dmParticleDDF::SplinePoint* point)
{
    dmParticleDDF::Emitter::Property p;
    memset(&p, 0, sizeof(p));
    p.m_Key = key;
    p.m_Points.m_Data = point;
    p.m_Points.m_ArrayCount = 1;
    p.m_Spread = 0.1f;
    return p;
}

// Ten looping cone emitters with a drag and an acceleration each, every one
// filled to its 1,000 particles.
static dmParticle::HPrototype MakePrototype()
{
    static dmParticleDDF::SplinePoint rate = {0.0f, 100000.0f, 1.0f, 0.0f};
    static dmParticleDDF::SplinePoint life = {0.0f, 5.0f, 1.0f, 0.0f};
    static dmParticleDDF::SplinePoint size = {0.0f, 8.0f, 1.0f, 0.0f};
    static dmParticleDDF::SplinePoint speed = {0.0f, 50.0f, 1.0f, 0.0f};
    static dmParticleDDF::SplinePoint one = {0.0f, 1.0f, 1.0f, 0.0f};
    static dmParticleDDF::SplinePoint fade[] = {{0.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f}};
    dmParticleDDF::Emitter::Property props[] = {
        ConstantProperty(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, &rate),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, &life),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_SIZE_X, &size),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_SIZE_Y, &size),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE, &size),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_SPEED, &speed),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_RED, &one),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_GREEN, &one),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_BLUE, &one),
        ConstantProperty(dmParticleDDF::EMITTER_KEY_PARTICLE_ALPHA, &one),
    };
    dmParticleDDF::Emitter::ParticleProperty particle_props[2];
    memset(particle_props, 0, sizeof(particle_props));
    particle_props[0].m_Key = dmParticleDDF::PARTICLE_KEY_SCALE;
    particle_props[0].m_Points.m_Data = &one;
    particle_props[0].m_Points.m_ArrayCount = 1;
    particle_props[1].m_Key = dmParticleDDF::PARTICLE_KEY_ALPHA;
    particle_props[1].m_Points.m_Data = fade;
    particle_props[1].m_Points.m_ArrayCount = 2;
    dmParticleDDF::Modifier::Property magnitude;
    memset(&magnitude, 0, sizeof(magnitude));
    magnitude.m_Points.m_Data = &size;
    magnitude.m_Points.m_ArrayCount = 1;
    dmParticleDDF::Modifier modifiers[2];
    memset(modifiers, 0, sizeof(modifiers));
    for (dmParticleDDF::Modifier& m : modifiers)
    {
        m.m_Rotation.m_W = 1.0f;
        m.m_Properties.m_Data = &magnitude;
        m.m_Properties.m_ArrayCount = 1;
    }
    modifiers[0].m_Type = dmParticleDDF::MODIFIER_TYPE_DRAG;
    modifiers[1].m_Type = dmParticleDDF::MODIFIER_TYPE_ACCELERATION;

    std::vector<dmParticleDDF::Emitter> emitters(EMITTERS);
    for (dmParticleDDF::Emitter& e : emitters)
    {
        memset(&e, 0, sizeof(e));
        e.m_Id = "emitter";
        e.m_TileSource = "";
        e.m_Animation = "";
        e.m_Material = "";
        e.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
        e.m_Duration = 1.0f;
        e.m_Type = dmParticleDDF::EMITTER_TYPE_CONE;
        e.m_MaxParticleCount = PARTICLES_PER_EMITTER;
        e.m_Rotation.m_W = 1.0f;
        e.m_Properties.m_Data = props;
        e.m_Properties.m_ArrayCount = sizeof(props) / sizeof(props[0]);
        e.m_ParticleProperties.m_Data = particle_props;
        e.m_ParticleProperties.m_ArrayCount = 2;
        e.m_Modifiers.m_Data = modifiers;
        e.m_Modifiers.m_ArrayCount = 2;
    }
    dmParticleDDF::ParticleFX fx;
    memset(&fx, 0, sizeof(fx));
    fx.m_Emitters.m_Data = emitters.data();
    fx.m_Emitters.m_ArrayCount = EMITTERS;
    dmArray<uint8_t> bytes;
    dmDDF::SaveMessageToArray(&fx, dmParticleDDF::ParticleFX::m_DDFDescriptor, bytes);
    dmParticleDDF::ParticleFX* message = 0;
    dmDDF::LoadMessage(bytes.Begin(), bytes.Size(), &message);
    return dmParticle::NewPrototypeFromDDF(message);
}

static dmGraphics::VertexAttributeInfo Attribute(dmGraphics::VertexAttribute::SemanticType semantic,
                                                 dmGraphics::VertexAttribute::VectorType type)
{
    dmGraphics::VertexAttributeInfo info;
    memset(&info, 0, sizeof(info));
    info.m_SemanticType = semantic;
    info.m_VectorType = type;
    info.m_DataType = dmGraphics::VertexAttribute::DATA_TYPE_FLOAT;
    info.m_CoordinateSpace = dmGraphics::VertexAttribute::COORDINATE_SPACE_WORLD;
    info.m_StepFunction = dmGraphics::VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX;
    return info;
}

static void BM_SimulateAndGenerateVertices(benchmark::State& state)
{
    dmParticle::HPrototype prototype = MakePrototype();
    dmParticle::HContext context = dmParticle::CreateContext(4, EMITTERS * PARTICLES_PER_EMITTER);
    dmParticle::HInstance instance = dmParticle::CreateInstance(context, prototype, 0);
    dmParticle::StartInstance(context, instance);
    dmParticle::Update(context, 1.0f / 60.0f, 0);

    // The sprite layout: world position, texture coordinate, colour.
    dmGraphics::VertexAttributeInfo attributes[] = {
        Attribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_POSITION, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC3),
        Attribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXCOORD, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC2),
        Attribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_COLOR, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4),
    };
    dmGraphics::VertexAttributeInfos layout;
    layout.m_Infos = attributes;
    layout.m_NumInfos = 3;
    layout.m_VertexStride = 36;
    std::vector<uint8_t> buffer(dmParticle::GetVertexBufferSize(EMITTERS * PARTICLES_PER_EMITTER, 36));

    uint32_t live = 0;
    for (auto _ : state)
    {
        dmParticle::Update(context, 1.0f / 60.0f, 0);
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
    state.SetItemsProcessed(state.iterations() * live);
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
    for (auto _ : state)
        dmParticle::Update(context, 1.0f / 60.0f, 0);
    uint32_t live = 0;
    for (uint32_t e = 0; e < EMITTERS; ++e)
        live += dmParticle::GetParticleCount(context, instance, e);
    state.counters["particles"] = live;
    dmParticle::DestroyInstance(context, instance);
    dmParticle::DestroyContext(context);
    dmParticle::DeletePrototype(prototype);
}
BENCHMARK(BM_Simulate)->Unit(benchmark::kMicrosecond);
