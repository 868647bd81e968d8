#ifndef DM_ENGINE_CONTEXTS_H
#define DM_ENGINE_CONTEXTS_H

// The physics back end's parameters; the records of the game system's
// component types are the game system's own.

#include <stdint.h>

#include "dlib/configfile.h"
#include "gamesys/gamesys.h"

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
