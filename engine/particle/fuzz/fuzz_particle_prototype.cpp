// Particle effect messages as a game plays them: a prototype is made from
// the first file, an instance started, simulated for a few frames and its
// quads written; then the prototype is reloaded from the second file under
// the live instance, which is replayed and drawn again.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "dlib/log.h"
#include "particle/particle.h"
#include "particle/particle_ddf.h"

#include "fuzz_pair.h"

namespace
{
    // Effects whose emitters would only exhaust time; the particle count is
    // held to the context's (1024 here) by the emitters themselves.
    bool Playable(const uint8_t* data, uint32_t size)
    {
        dmParticleDDF::ParticleFX* fx = 0;
        if (dmDDF::LoadMessage(data, size, &fx) != dmDDF::DDF_RESULT_OK)
            return false;
        bool playable = fx->m_Emitters.m_ArrayCount <= 8;
        for (uint32_t i = 0; playable && i < fx->m_Emitters.m_ArrayCount; ++i)
        {
            const dmParticleDDF::Emitter& e = fx->m_Emitters.m_Data[i];
            playable = e.m_StartOffset < 2.0f;
        }
        dmDDF::FreeMessage(fx);
        return playable;
    }

    void Play(dmParticle::HContext context, dmParticle::HInstance instance)
    {
        dmGraphics::VertexAttributeInfo info;
        memset(&info, 0, sizeof(info));
        info.m_SemanticType = dmGraphics::VertexAttribute::SEMANTIC_TYPE_POSITION;
        info.m_CoordinateSpace = dmGraphics::VertexAttribute::COORDINATE_SPACE_WORLD;
        info.m_DataType = dmGraphics::VertexAttribute::DATA_TYPE_FLOAT;
        info.m_VectorType = dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4;
        info.m_StepFunction = dmGraphics::VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX;
        dmGraphics::VertexAttributeInfos layout;
        layout.m_Infos = &info;
        layout.m_NumInfos = 1;
        layout.m_VertexStride = 16;
        static uint8_t vertices[256 * 6 * 16];
        for (int frame = 0; frame < 8; ++frame)
        {
            dmParticle::Update(context, 1.0f / 30.0f, 0);
            for (uint32_t e = 0; e < dmParticle::GetInstanceEmitterCount(context, instance); ++e)
            {
                uint32_t offset = 0;
                dmParticle::GenerateVertexData(context, instance, e, layout, dmVMath::Vector4(1.0f), vertices, sizeof(vertices),
                                               &offset);
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    FuzzPair pair;
    if (!SplitFuzzPair(data, size, &pair) || !Playable(pair.m_First, pair.m_FirstSize))
        return 0;
    dmParticleDDF::ParticleFX* empty = 0;
    if (dmDDF::LoadMessage("", 0, &empty) != dmDDF::DDF_RESULT_OK)
        return 0;
    dmParticle::HPrototype prototype = dmParticle::NewPrototypeFromDDF(empty);
    if (dmParticle::ReloadPrototype(prototype, pair.m_First, pair.m_FirstSize))
    {
        dmParticle::HContext context = dmParticle::CreateContext(4, 1024);
        dmParticle::HInstance instance = dmParticle::CreateInstance(context, prototype, 0);
        dmParticle::StartInstance(context, instance);
        Play(context, instance);
        if (Playable(pair.m_Second, pair.m_SecondSize) && dmParticle::ReloadPrototype(prototype, pair.m_Second, pair.m_SecondSize))
        {
            dmParticle::ReloadInstance(context, instance, true);
            Play(context, instance);
        }
        dmParticle::DestroyInstance(context, instance);
        dmParticle::DestroyContext(context);
    }
    dmParticle::DeletePrototype(prototype);
    return 0;
}
