#ifndef DM_ENGINE_CONTEXTS_H
#define DM_ENGINE_CONTEXTS_H

// Records the engine fills from the project settings and hands to the
// physics back end and the component types of the game system.

#include <stdint.h>

#include "dlib/configfile.h"

struct ResourceFactory;
namespace dmScript { struct Context; }

namespace dmGameSystem
{
    enum PhysicsType : uint32_t
    {
        PHYSICS_TYPE_NONE = 0,
        PHYSICS_TYPE_2D   = 1,
        PHYSICS_TYPE_3D   = 2,
    };

    struct PhysicsContext
    {
        uint32_t    m_MaxCollisionCount;
        uint32_t    m_MaxCollisionObjectCount;
        uint32_t    m_MaxContactPointCount;
        uint8_t     m_Debug : 1;
        uint8_t     m_UseFixedTimestep : 1;
        uint32_t    m_MaxFixedTimesteps;
        uint32_t    m_VelocityIterations;
        uint32_t    m_PositionIterations;
        uint32_t    m_SubStepCount;
        PhysicsType m_PhysicsType;
        void*       m_Context; // the back end's context; null with the null back end
    };

    struct SpriteContext
    {
        void*            m_RenderContext;
        ResourceFactory* m_Factory;
        uint32_t         m_MaxSpriteCount;
        uint8_t          m_Subpixels : 1;
    };

    struct CollectionProxyContext
    {
        ResourceFactory* m_Factory;
        uint32_t         m_MaxCollectionProxyCount;
    };

    struct FactoryContext
    {
        ResourceFactory*   m_Factory;
        dmScript::Context* m_ScriptContext;
        uint32_t           m_MaxFactoryCount;
    };

    struct CollectionFactoryContext
    {
        ResourceFactory*   m_Factory;
        dmScript::Context* m_ScriptContext;
        uint32_t           m_MaxCollectionFactoryCount;
    };

    struct ModelContext
    {
        void*            m_RenderContext;
        ResourceFactory* m_Factory;
        uint32_t         m_MaxModelCount;
        uint16_t         m_MaxBoneMatrixTextureWidth;
        uint16_t         m_MaxBoneMatrixTextureHeight;
    };

    struct LabelContext
    {
        void*    m_RenderContext;
        uint32_t m_MaxLabelCount;
        uint8_t  m_Subpixels : 1;
    };
}

namespace dmPhysics
{
    struct NewContextParams
    {
        NewContextParams();

        float    m_Gravity[3];
        uint32_t m_WorldCount;
        float    m_Scale;
        float    m_ContactImpulseLimit;
        float    m_TriggerEnterLimit;
        float    m_VelocityThreshold;
        uint32_t m_RayCastLimit2D;
        uint32_t m_RayCastLimit3D;
        uint32_t m_TriggerOverlapCapacity;
        uint8_t  m_AllowDynamicTransforms : 1;
    };

    // The null back end: no context, no world; getters answer zero.
    typedef void* HContext;
    HContext NewContext2D(const NewContextParams& params);
    HContext NewContext3D(const NewContextParams& params);
    void DeleteContext2D(HContext context);
    void DeleteContext3D(HContext context);
}

namespace dmEngine
{
    // The physics record from the "physics.*" and "box2d.*" settings.
    void SetupPhysicsContextParams(dmGameSystem::PhysicsContext* record, HConfigFile settings);

    // "nearest" 1 ... "linear_mipmap_linear" 6; anything else -1.
    int32_t ConvertMinTextureFilter(const char* name);
}

#endif
