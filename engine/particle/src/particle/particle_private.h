/*
 * Lays out the data of a particle update: a context holds instances, an instance its emitters, and
 * an emitter its live particles, while curves and resources come from the prototype. The emitter
 * steps take the running emitter together with its baked prototype and its message, and all three
 * must describe the same emitter. InitEmitter comes first, because it sets the particle capacity
 * that spawning fills. UpdateEmitter then ages, spawns, sorts and simulates, in that order. The
 * random state and the spawn accumulator carry over from step to step, so results depend on the
 * sequence of steps taken.
 */
#ifndef DM_PARTICLE_PRIVATE_H
#define DM_PARTICLE_PRIVATE_H

// The runtime's own records: baked curves, prototypes, instances, emitters
// and particles, and the steps the frame update is built from.

#include <dlib/array.h>
#include <dlib/index_pool.h>

#include "particle/particle.h"
#include "particle/particle_ddf.h"

namespace dmParticle
{
    // Segments divide t from 0 to 1 evenly, 1/64 each; Sample finds the segment by multiplying, so
    // baking must use the same spacing.
    const uint32_t PROPERTY_SAMPLE_COUNT = 64;
    // Step of FastForwardEmitter, in seconds.
    const float    FIXED_STEP = 1.0f / 60.0f;

    // A curve baked into linear segments: start x, value there, slope.
    struct Property
    {
        float m_Segments[PROPERTY_SAMPLE_COUNT][3];
        // Largest deviation to either side: for an emitter key at 10 with spread 2, Spawn yields 8
        // to 12.
        float m_Spread;
    };

    struct ModifierPrototype
    {
        Property m_Properties[dmParticleDDF::MODIFIER_KEY_COUNT];
    };

    struct EmitterPrototype
    {
        Property                   m_Properties[dmParticleDDF::EMITTER_KEY_COUNT];
        Property                   m_ParticleProperties[dmParticleDDF::PARTICLE_KEY_COUNT];
        dmArray<ModifierPrototype> m_Modifiers;
        HashValue64                m_Animation;
        HashValue64                m_Id;
        void*                      m_TileSource;
        void*                      m_Material;
        uint32_t                   m_BlendMode;
        // ReplayTime takes this as the upper bound of a particle's life; too small a value would
        // leave old particles out of a shortened replay.
        float                      m_MaxParticleLifeTime;
    };

    struct Prototype
    {
        dmArray<EmitterPrototype>  m_Emitters;
        dmParticleDDF::ParticleFX* m_DDF;
    };

    // Spawn clears it with memset and EraseSwap moves it within the array, so it must stay plain
    // data without members that own memory.
    struct Particle
    {
        dmVMath::Vector4 m_RenderPosition; // w is 1
        dmVMath::Quat    m_RenderRotation;
        float            m_RenderHalfSize[2];
        uint32_t         m_Frame;
        dmVMath::Point3  m_Position;
        dmVMath::Quat    m_SourceRotation;
        dmVMath::Quat    m_Rotation;
        dmVMath::Vector3 m_Velocity;
        // Seconds remaining; the particle is removed once this falls below 0.
        float            m_TimeLeft;
        float            m_MaxLifeTime;
        // Reciprocal of the lifetime, to get the age without dividing: with a life of 2 and 1.5
        // left, (2 - 1.5) * 0.5 = 0.25.
        float            m_ooMaxLifeTime;
        float            m_SpreadFactor;
        // Already includes the instance scale for world-space emission.
        float            m_SourceSize;
        // The stretch drawn at birth; m_StretchX and m_StretchY start as copies of the pair.
        float            m_SourceStretchX;
        float            m_SourceStretchY;
        dmVMath::Vector4 m_SourceColor;
        dmVMath::Vector4 m_Color;
        dmVMath::Vector3 m_Scale;
        uint32_t         m_SortKey;
        float            m_StretchX;
        float            m_StretchY;
        float            m_SourceAngularVelocity;
    };

    // Bits combined in the 8-bit m_Flags, so a flag beyond 1 << 7 would need a wider field.
    enum EmitterFlag
    {
        EMITTER_FLAG_FETCH_FAILURE_REPORTED = 1 << 0,
        // While clear, the next velocity update only records the position.
        EMITTER_FLAG_LAST_POSITION_VALID    = 1 << 1,
        // Lets a looping emitter finish its cycle and then stop.
        EMITTER_FLAG_RETIRE                 = 1 << 2,
        EMITTER_FLAG_REHASH                 = 1 << 3,
    };

    struct Emitter
    {
        AnimationData           m_AnimationData;
        dmArray<Particle>       m_Particles;
        dmArray<uint64_t> m_SortOrder; // scratch of SortParticles, two per particle
        dmArray<RenderConstant> m_RenderConstants;
        // World units per second, from UpdateEmitterVelocity.
        dmVMath::Vector3        m_Velocity;
        dmVMath::Point3         m_LastPosition;
        HashValue64             m_Id;
        EmitterRenderData       m_RenderData;
        void*                   m_FetchedMaterial;
        // Counts towards the start delay during prespawn, then holds the position within the
        // duration.
        float                   m_Timer;
        // Fraction of a particle still due from earlier steps.
        float                   m_SpawnAccumulator;
        uint32_t                m_Seed;
        // Advances with each draw while spawning; m_Seed keeps the value given to InitEmitter.
        uint32_t                m_RandomState;
        EmitterState            m_State;
        // Includes its random spread and is at least 0; the delay below may be negative.
        float                   m_Duration;
        float                   m_StartDelay;
        float                   m_SpawnRateSpread;
        uint8_t                 m_Flags;
    };

    struct Instance
    {
        dmArray<Emitter>    m_Emitters;
        // Maintained only while a state callback is installed.
        uint32_t            m_NumAwakeEmitters;
        dmVMath::Point3     m_Position;
        float               m_Scale;
        dmVMath::Quat       m_Rotation;
        void*               m_UserData;
        Prototype*          m_Prototype;
        EmitterStateChanged m_StateChangedCallback;
        void*               m_StateChangedUserData;
        EmitterStateChangedUserDataRelease m_ReleaseStateChangedUserData;
        float               m_PlayTime;
        uint16_t            m_Version;
    };

    struct Context
    {
        dmArray<Instance*>  m_Instances;
        dmIndexPool16       m_InstanceIndexPool;
        // Limits each emitter's capacity separately, not the total of the context.
        uint32_t            m_MaxParticleCount;
        uint16_t            m_NextVersion;
        uint16_t            m_EmitterSeedCounter;
    };

    // The 32-bit linear congruential generator of every random number.
    float RandomUnit(uint32_t* state);
    float RandomSigned(uint32_t* state);
    float RandomOpenUnit(uint32_t* state);

    // Sampling a baked curve at t (beyond 1 extrapolates the last segment).
    inline float Sample(const Property& p, float t)
    {
        // Choosing the index before the cast keeps huge values of t from overflowing it. A t of
        // 0.5 gives segment 32; 1 gives 64, which is lowered to 63 below; 0, negative and NaN give
        // 0.
        uint32_t k = t > 0.0f ? (t < 1.0f ? (uint32_t)(t * PROPERTY_SAMPLE_COUNT) : PROPERTY_SAMPLE_COUNT) : 0;
        if (k > PROPERTY_SAMPLE_COUNT - 1)
            k = PROPERTY_SAMPLE_COUNT - 1;
        const float* s = p.m_Segments[k];
        // A segment starting at 0.5 with value 2 and slope 4 gives 2.04 at 0.51.
        return s[1] + (t - s[0]) * s[2];
    }

    // Looks the handle up; 0 is silent, a stale handle is logged.
    Instance* GetInstance(HContext context, HInstance handle);

    // Emitter life cycle (particle_emitter.cpp).
    void InitEmitter(Emitter* emitter, const dmParticleDDF::Emitter* ddf, uint32_t seed, uint32_t max_particle_count);
    // Spawn reads the velocity, so a call before UpdateEmitter makes this step's movement count.
    void UpdateEmitterVelocity(Instance* instance, Emitter* emitter, const dmParticleDDF::Emitter* ddf, float dt);
    // Does nothing for a sleeping emitter or when dt is not above 0.
    void UpdateEmitter(Instance* instance, EmitterPrototype* prototype, Emitter* emitter,
                       const dmParticleDDF::Emitter* ddf, float dt);
    // UpdateEmitter in fixed steps, at least once, until the steps reach 'time'.
    void FastForwardEmitter(Instance* instance, EmitterPrototype* prototype, Emitter* emitter,
                            const dmParticleDDF::Emitter* ddf, float time);
    void ChangeEmitterState(Instance* instance, Emitter* emitter, EmitterState state);
    float ReplayTime(const Emitter* emitter, const EmitterPrototype* prototype, float play_time);
    dmVMath::Point3 EmitterWorldPosition(const Instance* instance, const dmParticleDDF::Emitter* ddf);

    // Simulation (particle_simulation.cpp).
    void Simulate(const EmitterPrototype* prototype, const Instance* instance, Emitter* emitter,
                  const dmParticleDDF::Emitter* ddf, float dt);
    dmVMath::Quat RotationZTable(float degrees);
    void ApplyAcceleration(dmArray<Particle>& particles, const Property* magnitude, const dmVMath::Quat& rotation,
                           float scale, float emitter_t, float dt);
    void ApplyDrag(dmArray<Particle>& particles, const Property* magnitude, const dmParticleDDF::Modifier* modifier,
                   const dmVMath::Quat& rotation, float emitter_t, float dt);
    void ApplyRadial(dmArray<Particle>& particles, const Property* properties, const dmVMath::Point3& center,
                     float scale, float emitter_t, float dt);
    void ApplyVortex(dmArray<Particle>& particles, const Property* properties, const dmVMath::Point3& center,
                     const dmVMath::Quat& rotation, float scale, float emitter_t, float dt);

    // Presentation (particle_render.cpp).
    void SortParticles(const EmitterPrototype* prototype, Emitter* emitter);
    void FetchEmitterResources(HContext context, HInstance handle, uint32_t emitter_index, EmitterPrototype* prototype,
                               Emitter* emitter, FetchResourcesCallback fetch);
    void UpdateEmitterRenderData(HInstance handle, uint32_t emitter_index, Instance* instance, Emitter* emitter,
                                 const EmitterPrototype* prototype, const dmParticleDDF::Emitter* ddf, float dt);
    void ReHashEmitter(Emitter* emitter);
}

#endif
