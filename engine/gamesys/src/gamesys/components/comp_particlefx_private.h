#ifndef DM_GAMESYS_COMP_PARTICLEFX_PRIVATE_H
#define DM_GAMESYS_COMP_PARTICLEFX_PRIVATE_H

// State of the particle FX component ("particlefxc") shared by its update
// and its drawing. Registered by ComponentTypeParticleFX.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/index_pool.h"
#include "gameobject/gameobject.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "particle/particle.h"
#include "render/render.h"
#include "render/render_buffer.h"

namespace dmGameSystem
{
    // The particle effects' resource fetch for dmParticle::Update: the
    // prototype's material and texture set, or a component's overrides when
    // the instance belongs to a particle FX component (GUI nodes use it too).
    dmParticle::FetchResourcesResult FetchResourcesCallback(const dmParticle::FetchResourcesParams* params,
                                                            dmParticle::FetchResourcesData* data);

    struct ParticleFXContext
    {
        HResourceFactory         m_Factory;
        dmRender::HRenderContext m_RenderContext;
        uint32_t                 m_MaxParticleFXCount;
        uint32_t                 m_MaxParticleBufferCount;
        uint32_t                 m_MaxParticleCount;
        uint32_t                 m_MaxEmitterCount;
    };

    struct ParticleFXEmitterOverride
    {
        MaterialResource*   m_Material;
        TextureSetResource* m_TextureSet;
        HashValue64         m_Animation;
    };

    typedef dmArray<ParticleFXEmitterOverride> ParticleFXOverrides;

    enum ParticleFXPrototypeFlags : uint16_t
    {
        PARTICLEFX_PROTOTYPE_ADDED_TO_UPDATE = 1 << 0,
    };

    // One per particle FX component of a game object.
    struct ParticleFXComponentPrototype
    {
        dmVMath::Point3        m_Translation;
        dmVMath::Quat          m_Rotation;
        dmParticle::HPrototype m_Prototype;
        ParticleFXOverrides*   m_Overrides;
        uint16_t               m_Flags;
    };

    enum ParticleFXComponentFlags : uint16_t
    {
        PARTICLEFX_STARTED = 1 << 0,
    };

    struct ParticleFXWorld;

    // One per played effect.
    struct ParticleFXComponent
    {
        dmGameObject::HInstance m_Instance; // 0 once detached
        HashValue64             m_ComponentId;
        dmParticle::HInstance   m_ParticleInstance;
        dmParticle::HPrototype  m_Prototype;
        ParticleFXOverrides*    m_Overrides;
        ParticleFXWorld*        m_World;
        uint32_t                m_PrototypeIndex;
        uint16_t                m_Flags;
    };

    struct ParticleFXWorld
    {
        dmArray<ParticleFXComponent>            m_Components;
        dmArray<dmRender::RenderObject>         m_RenderObjects;
        dmArray<dmRender::HNamedConstantBuffer> m_ConstantBuffers;
        dmArray<ParticleFXComponentPrototype>   m_Prototypes;
        dmIndexPool32                           m_PrototypeIndices;
        ParticleFXContext*                      m_Context;
        dmParticle::HContext                    m_ParticleContext;
        dmRender::HBufferedRenderBuffer         m_VertexBuffer;
        dmArray<uint8_t>                        m_VertexBufferData;
        dmArray<dmGraphics::VertexAttributeInfo> m_AttributeInfos;
        uint32_t                                m_EmitterCount;
        uint32_t                                m_DispatchCount;
        uint32_t                                m_VertexBufferSize;
        uint32_t                                m_VertexOffset;
        uint8_t                                 m_WarnOutOfParticles : 1;
    };

    // The emitter override of an effect, or null.
    const ParticleFXEmitterOverride* GetEmitterOverride(const ParticleFXOverrides* overrides, uint32_t emitter_index);

    dmGameObject::UpdateResult CompParticleFXRender(const dmGameObject::ComponentsRenderParams& params);
}

#endif
