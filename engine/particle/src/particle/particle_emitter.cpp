// Emitters: spawning, state changes and per-frame particle updates. Main thread.

#define DLIB_LOG_DOMAIN "PARTICLE"

#include <math.h>
#include <string.h>

#include <dlib/log.h>

#include "particle/particle_private.h"

namespace dmParticle
{
    // Scales a 15-bit draw so that the largest one, 32767, becomes exactly 1.
    static const float RAND_SCALE = 1.0f / 32767.0f;

    // Advances the state with arithmetic that wraps modulo 2^32 and returns bits 16 to 30 of it,
    // since the low bits of such a generator repeat in short cycles. A state of 0 gives 38.
    static uint32_t RandomNext(uint32_t* state)
    {
        *state = *state * 214013u + 2531011u;
        return (*state >> 16) & 0x7FFF;
    }

    float RandomUnit(uint32_t* state)
    {
        return RandomNext(state) * RAND_SCALE;
    }

    // Maps 0..1 onto -1..1, both ends included, so a spread reaches equally far to either side.
    float RandomSigned(uint32_t* state)
    {
        return 2.0f * RandomUnit(state) - 1.0f;
    }

    float RandomOpenUnit(uint32_t* state)
    {
        uint32_t v = RandomNext(state);
        // The top draw would give 1; folding it onto 0 keeps the result below 1, so a full turn
        // does not duplicate angle 0.
        if (v == 0x7FFF)
            v = 0;
        return v * RAND_SCALE;
    }

    static dmVMath::Vector3 ToVector3(const dmMath::Point3& p)
    {
        return dmVMath::Vector3(p.m_X, p.m_Y, p.m_Z);
    }

    static dmVMath::Quat ToQuat(const dmMath::Quat& q)
    {
        return dmVMath::Quat(q.m_X, q.m_Y, q.m_Z, q.m_W);
    }

    // Sizes the particle array and draws the values that stay fixed for the emitter's run. The
    // draws use a local copy of the seed, so the same seed and message give the same values;
    // m_RandomState is left untouched.
    void InitEmitter(Emitter* emitter, const dmParticleDDF::Emitter* ddf, uint32_t seed, uint32_t max_particle_count)
    {
        emitter->m_Id = dmHashString64(ddf->m_Id);
        // The file's count is bounded by the context's particle_fx.max_particle_count.
        const uint32_t capacity = ddf->m_MaxParticleCount < max_particle_count ? ddf->m_MaxParticleCount : max_particle_count;
        // A smaller capacity drops the particles at the end of the array before the storage is
        // resized.
        if (emitter->m_Particles.Size() > capacity)
            emitter->m_Particles.SetSize(capacity);
        emitter->m_Particles.SetCapacity(capacity);

        uint32_t state = seed;
        float duration = ddf->m_Duration + RandomSigned(&state) * ddf->m_DurationSpread;
        // A duration of 1 with a spread of 2 can come out as -1, which becomes 0. The start delay
        // is not clamped: a negative one ends the wait at once and starts the emitter part way in.
        emitter->m_Duration = duration < 0.0f ? 0.0f : duration;
        emitter->m_StartDelay = ddf->m_StartDelay + RandomSigned(&state) * ddf->m_StartDelaySpread;
        emitter->m_Seed = seed;

        emitter->m_SpawnRateSpread = 0.0f;
        // Only the first spawn rate property counts. Its spread is drawn once per emitter here,
        // whereas Spawn draws the other spreads anew for each particle.
        for (uint32_t i = 0; i < ddf->m_Properties.m_ArrayCount; ++i)
        {
            const dmParticleDDF::Emitter::Property& p = ddf->m_Properties.m_Data[i];
            if (p.m_Key == dmParticleDDF::EMITTER_KEY_SPAWN_RATE)
            {
                emitter->m_SpawnRateSpread = RandomSigned(&state) * p.m_Spread;
                break;
            }
        }
    }

    // Scales the emitter's offset, rotates it, then adds the instance position: offset (3, 0, 0)
    // at scale 2 without rotation, on an instance at (1, 0, 0), gives (7, 0, 0).
    dmVMath::Point3 EmitterWorldPosition(const Instance* instance, const dmParticleDDF::Emitter* ddf)
    {
        return instance->m_Position + dmVMath::rotate(instance->m_Rotation, ToVector3(ddf->m_Position) * instance->m_Scale);
    }

    // Derives the velocity from the distance moved since the last call. The first call only
    // records the position, so no speed arises from an unset one; a dt of 0 keeps the earlier
    // velocity and avoids a division by zero.
    void UpdateEmitterVelocity(Instance* instance, Emitter* emitter, const dmParticleDDF::Emitter* ddf, float dt)
    {
        const dmVMath::Point3 w = EmitterWorldPosition(instance, ddf);
        if (!(emitter->m_Flags & EMITTER_FLAG_LAST_POSITION_VALID))
            emitter->m_Flags |= EMITTER_FLAG_LAST_POSITION_VALID;
        else if (dt > 0.0f)
            emitter->m_Velocity = (w - emitter->m_LastPosition) / dt;
        emitter->m_LastPosition = w;
    }

    // Stores the state before the callback runs, so the callback sees the new state and count.
    // Without a callback the count is not maintained.
    void ChangeEmitterState(Instance* instance, Emitter* emitter, EmitterState state)
    {
        const EmitterState previous = emitter->m_State;
        emitter->m_State = state;
        if (!instance->m_StateChangedCallback)
            return;
        // The count is of emitters that left sleeping: a restart of an awake
        // emitter does not count it twice.
        if (previous == EMITTER_STATE_SLEEPING && state != EMITTER_STATE_SLEEPING)
            ++instance->m_NumAwakeEmitters;
        else if (state == EMITTER_STATE_SLEEPING && instance->m_NumAwakeEmitters > 0)
            --instance->m_NumAwakeEmitters;
        instance->m_StateChangedCallback(instance->m_NumAwakeEmitters, emitter->m_Id, state,
                                         instance->m_StateChangedUserData);
    }

    static void UpdateParticles(Emitter* emitter, float dt)
    {
        dmArray<Particle>& particles = emitter->m_Particles;
        uint32_t i = 0;
        while (i < particles.Size())
        {
            Particle& p = particles[i];
            p.m_TimeLeft -= dt;
            // EraseSwap puts the last particle into slot i, so i must not advance or that particle
            // would miss its ageing. A particle with exactly 0 left survives this step.
            if (p.m_TimeLeft < 0.0f)
                particles.EraseSwap(i);
            else
                ++i;
        }
    }

    // The rotation turning +y onto the unit direction d; a half turn about z
    // when d points straight down.
    static dmVMath::Quat RotationFromUp(const dmVMath::Vector3& d)
    {
        // Near straight down c approaches 0 and the divisions below would blow up, hence the fixed
        // half turn.
        if (fabsf(1.0f + d.getY()) <= 0.0001f)
            return dmVMath::Quat(0.0f, 0.0f, 1.0f, 0.0f);
        // Half-angle form of the shortest turn. For d = (1, 0, 0), c is 1.414 and the result (0,
        // 0, -0.707, 0.707), a quarter turn clockwise about z.
        const float c = sqrtf(2.0f * (1.0f + d.getY()));
        return dmVMath::Quat(d.getZ() / c, 0.0f, -d.getX() / c, c * 0.5f);
    }

    // A point exactly at the tip of a cone has no direction of its own, and normalizing it would
    // divide by zero.
    static dmVMath::Vector3 NormalizeOrUp(const dmVMath::Vector3& v)
    {
        return dmVMath::lengthSqr(v) > 0.0f ? dmVMath::normalize(v) : dmVMath::Vector3(0.0f, 1.0f, 0.0f);
    }

    // A point and direction of the emitter's shape, in its own frame.
    static void SpawnShape(uint32_t type, uint32_t* rnd, float w, float h, float z, dmVMath::Vector3* p,
                           dmVMath::Vector3* d)
    {
        const float two_pi = 2.0f * (float)M_PI;
        switch (type)
        {
        case dmParticleDDF::EMITTER_TYPE_CIRCLE:
        {
            const float a = two_pi * RandomOpenUnit(rnd);
            // The square root spreads points evenly over the disc's area; a plain draw would crowd
            // the centre. With w = 10, a draw of 0.25 gives radius 2.5.
            const float r = sqrtf(RandomOpenUnit(rnd)) * w * 0.5f;
            *p = dmVMath::Vector3(r * cosf(a), r * sinf(a), 0.0f);
            *d = dmVMath::Vector3(cosf(a), sinf(a), 0.0f);
            break;
        }
        case dmParticleDDF::EMITTER_TYPE_2DCONE:
        {
            const float u1 = RandomUnit(rnd);
            const float u2 = RandomUnit(rnd);
            // Two draws span a diamond with its tip at the origin; folding the half above h back
            // down fills the triangle evenly. Draws 0.9 and 0.7 give x = -0.1w and y = 1.6h,
            // folded to 0.4h.
            const float x = w * 0.5f * (u2 - u1);
            float y = h * (u1 + u2);
            if (y > h)
                y = 2.0f * h - y;
            *p = dmVMath::Vector3(x, y, 0.0f);
            *d = NormalizeOrUp(*p);
            break;
        }
        case dmParticleDDF::EMITTER_TYPE_BOX:
        {
            // Separate statements fix the order of the draws, which C++ leaves open for function
            // arguments.
            const float gx = RandomSigned(rnd);
            const float gy = RandomSigned(rnd);
            const float gz = RandomSigned(rnd);
            *p = dmVMath::Vector3(gx * w * 0.5f, gy * h * 0.5f, gz * z * 0.5f);
            *d = dmVMath::Vector3(0.0f, 1.0f, 0.0f);
            break;
        }
        case dmParticleDDF::EMITTER_TYPE_SPHERE:
        {
            const float sz = RandomSigned(rnd);
            const float a = two_pi * RandomOpenUnit(rnd);
            const float r = sqrtf(RandomOpenUnit(rnd)) * w * 0.5f;
            // Radius of the unit sphere's slice at height sz: 0.6 gives 0.8. A uniform height with
            // a uniform angle spreads directions evenly over the sphere.
            const float k = sqrtf(1.0f - sz * sz);
            *d = dmVMath::Vector3(k * cosf(a), k * sinf(a), sz);
            *p = *d * r;
            break;
        }
        case dmParticleDDF::EMITTER_TYPE_CONE:
        {
            const float a = two_pi * RandomOpenUnit(rnd);
            // The folded sum makes larger radii proportionally more frequent, like the square root
            // used for the circle. A sum of 1.4 becomes 0.6.
            float q = RandomUnit(rnd) + RandomUnit(rnd);
            if (q >= 1.0f)
                q = 2.0f - q;
            // Fraction of the height. It also scales the radius, so the cone has its tip at the
            // emitter and its widest part, w across, at y = h.
            const float f = sqrtf(RandomUnit(rnd));
            const float r = f * q * w * 0.5f;
            *p = dmVMath::Vector3(r * cosf(a), f * h, r * sinf(a));
            *d = NormalizeOrUp(*p);
            break;
        }
        default:
            dmLogWarning("Unknown emitter type (%d), particle is spawned at emitter.", (int)type);
            *p = dmVMath::Vector3(0.0f, 0.0f, 0.0f);
            *d = dmVMath::Vector3(0.0f, 0.0f, 0.0f);
            break;
        }
    }

    // Adds the particles due in this step. The curves are sampled once at the emitter's time, then
    // each particle varies around those values with its own draws. The order of the draws is part
    // of the result: changing it changes the effect for a given seed.
    static void Spawn(Instance* instance, EmitterPrototype* prototype, Emitter* emitter,
                      const dmParticleDDF::Emitter* ddf, float dt)
    {
        const float t = emitter->m_Duration > 0.0f ? emitter->m_Timer / emitter->m_Duration : 0.0f;
        float s[dmParticleDDF::EMITTER_KEY_COUNT];
        for (uint32_t k = 0; k < dmParticleDDF::EMITTER_KEY_COUNT; ++k)
            s[k] = Sample(prototype->m_Properties[k], t);

        float rate = s[dmParticleDDF::EMITTER_KEY_SPAWN_RATE] + emitter->m_SpawnRateSpread;
        // Fractions carry over between steps. At 90 per second and 1/60 s steps, 1.5 are due: one
        // spawns and 0.5 remains, so the next step spawns two.
        const float a = (rate > 0.0f ? rate : 0.0f) * dt + emitter->m_SpawnAccumulator;
        // The limit is the largest float below 2^32; converting anything larger to uint32_t would
        // be undefined.
        uint32_t n = a < 4294967040.0f ? (uint32_t)a : 0xFFFFFF00u;
        emitter->m_SpawnAccumulator = a - (float)n;
        dmArray<Particle>& particles = emitter->m_Particles;
        const uint32_t free_count = particles.Capacity() - particles.Size();
        // Runs after the accumulator is settled, so particles that find no room are dropped, not
        // owed to later steps.
        if (n > free_count)
            n = free_count;

        const bool world = ddf->m_Space == dmParticleDDF::EMISSION_SPACE_WORLD;
        // In world space the instance's scale, rotation and position are baked into the particle
        // at birth. Otherwise the values stay relative to the instance and its transform is left
        // out here.
        const float S = world ? instance->m_Scale : 1.0f;
        const dmVMath::Quat emitter_rotation = ToQuat(ddf->m_Rotation);
        dmVMath::Point3 E;
        dmVMath::Quat Q;
        if (world)
        {
            E = EmitterWorldPosition(instance, ddf);
            Q = instance->m_Rotation * emitter_rotation;
        }
        else
        {
            E = dmVMath::Point3(ToVector3(ddf->m_Position));
            Q = emitter_rotation;
        }

        uint32_t* rnd = &emitter->m_RandomState;
        for (uint32_t i = 0; i < n; ++i)
        {
            float v[dmParticleDDF::EMITTER_KEY_COUNT];
            // One draw per key even when the spread is 0, so editing a spread does not shift the
            // later draws.
            for (uint32_t k = 0; k < dmParticleDDF::EMITTER_KEY_COUNT; ++k)
                v[k] = s[k] + RandomSigned(rnd) * prototype->m_Properties[k].m_Spread;

            Particle particle;
            memset((void*)&particle, 0, sizeof(particle));
            const float life = v[dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME];
            particle.m_MaxLifeTime = life;
            particle.m_ooMaxLifeTime = 1.0f / life;
            // UpdateParticles has already run in this step, so the new particle is charged for it
            // here.
            particle.m_TimeLeft = life - dt;
            particle.m_SpreadFactor = RandomSigned(rnd);
            particle.m_SourceSize = S * v[dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE];
            particle.m_SourceColor = dmVMath::Vector4(v[dmParticleDDF::EMITTER_KEY_PARTICLE_RED],
                                                      v[dmParticleDDF::EMITTER_KEY_PARTICLE_GREEN],
                                                      v[dmParticleDDF::EMITTER_KEY_PARTICLE_BLUE],
                                                      v[dmParticleDDF::EMITTER_KEY_PARTICLE_ALPHA]);

            dmVMath::Vector3 p, d;
            SpawnShape((uint32_t)ddf->m_Type, rnd, v[dmParticleDDF::EMITTER_KEY_SIZE_X],
                       v[dmParticleDDF::EMITTER_KEY_SIZE_Y], v[dmParticleDDF::EMITTER_KEY_SIZE_Z], &p, &d);

            const dmVMath::Quat o = ddf->m_ParticleOrientation == dmParticleDDF::PARTICLE_ORIENTATION_INITIAL_DIRECTION
                                        ? RotationFromUp(d)
                                        : dmVMath::Quat::identity();
            particle.m_Position = E + dmVMath::rotate(Q, p * S);
            const dmVMath::Quat z = RotationZTable(v[dmParticleDDF::EMITTER_KEY_PARTICLE_ROTATION]);
            // Applied right to left: the particle's own turn, the shape's direction, then the
            // emitter's rotation. Movement direction keeps only the particle's own turn.
            const dmVMath::Quat rotation =
                ddf->m_ParticleOrientation == dmParticleDDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION ? z : Q * o * z;
            particle.m_SourceRotation = rotation;
            particle.m_Rotation = rotation;
            particle.m_Velocity = dmVMath::rotate(Q, d * (v[dmParticleDDF::EMITTER_KEY_PARTICLE_SPEED] * S));
            // The emitter's velocity is measured in world space, so it can only be added to
            // world-space particles.
            if (world)
                particle.m_Velocity += emitter->m_Velocity * ddf->m_InheritVelocity;
            particle.m_SourceStretchX = v[dmParticleDDF::EMITTER_KEY_PARTICLE_STRETCH_X];
            particle.m_SourceStretchY = v[dmParticleDDF::EMITTER_KEY_PARTICLE_STRETCH_Y];
            particle.m_StretchX = particle.m_SourceStretchX;
            particle.m_StretchY = particle.m_SourceStretchY;
            particle.m_SourceAngularVelocity = v[dmParticleDDF::EMITTER_KEY_PARTICLE_ANGULAR_VELOCITY];
            particles.Push(particle);
        }
    }

    // Advances the timer and lets one step pass through several states: a one-shot emitter of
    // duration 0 that spawns nothing can go from prespawn to sleeping in a single call. The state
    // callback runs in between and the instance and emitter are used afterwards, so it must not
    // destroy them.
    static void UpdateEmitterState(Instance* instance, EmitterPrototype* prototype, Emitter* emitter,
                                   const dmParticleDDF::Emitter* ddf, float dt)
    {
        if (emitter->m_State == EMITTER_STATE_PRESPAWN)
        {
            if (emitter->m_Timer < emitter->m_StartDelay)
            {
                emitter->m_Timer += dt;
                return;
            }
            ChangeEmitterState(instance, emitter, EMITTER_STATE_SPAWNING);
            // Carries the overshoot into spawning: timer 0.12, delay 0.1 and dt 0.04 start it at
            // 0.06. The clamp keeps the curve position in Spawn at 1 or below.
            const float timer = emitter->m_Timer - emitter->m_StartDelay + dt;
            emitter->m_Timer = timer < emitter->m_Duration ? timer : emitter->m_Duration;
        }
        else if (emitter->m_State == EMITTER_STATE_SPAWNING || emitter->m_State == EMITTER_STATE_POSTSPAWN)
        {
            const float timer = emitter->m_Timer + dt;
            emitter->m_Timer = timer < emitter->m_Duration ? timer : emitter->m_Duration;
        }

        if (emitter->m_State == EMITTER_STATE_SPAWNING)
        {
            const bool retire = (emitter->m_Flags & EMITTER_FLAG_RETIRE) != 0;
            const bool loop = ddf->m_Mode == dmParticleDDF::PLAY_MODE_LOOP;
            // Wraps before spawning, so the new cycle samples its curves from the start. The timer
            // was clamped to the duration, so this yields 0.
            if (!retire && loop && emitter->m_Timer >= emitter->m_Duration)
                emitter->m_Timer -= emitter->m_Duration;
            Spawn(instance, prototype, emitter, ddf, dt);
            // Checked after Spawn, so the last step still emits. A retired looping emitter thus
            // finishes its current cycle, and the flag is cleared so that it does not end a later
            // run.
            if ((retire || !loop) && emitter->m_Timer >= emitter->m_Duration)
            {
                ChangeEmitterState(instance, emitter, EMITTER_STATE_POSTSPAWN);
                emitter->m_Flags &= ~EMITTER_FLAG_RETIRE;
            }
        }

        if (emitter->m_State == EMITTER_STATE_POSTSPAWN && emitter->m_Particles.Size() == 0)
            ChangeEmitterState(instance, emitter, EMITTER_STATE_SLEEPING);
    }

    // The order matters: expired particles go first to free room for new ones, which are then
    // sorted and simulated in the same step. The negated test also rejects a NaN dt.
    void UpdateEmitter(Instance* instance, EmitterPrototype* prototype, Emitter* emitter,
                       const dmParticleDDF::Emitter* ddf, float dt)
    {
        if (!(dt > 0.0f) || emitter->m_State == EMITTER_STATE_SLEEPING)
            return;
        UpdateParticles(emitter, dt);
        UpdateEmitterState(instance, prototype, emitter, ddf, dt);
        SortParticles(prototype, emitter);
        Simulate(prototype, instance, emitter, ddf, dt);
    }

    void FastForwardEmitter(Instance* instance, EmitterPrototype* prototype, Emitter* emitter,
                            const dmParticleDDF::Emitter* ddf, float time)
    {
        // A time of 0.04 takes three steps, ending at 0.05. The cost grows with the time, which
        // ReplayTime keeps short.
        float simulated = 0.0f;
        do
        {
            UpdateEmitter(instance, prototype, emitter, ddf, FIXED_STEP);
            simulated += FIXED_STEP;
        } while (simulated < time);
    }

    // Shortens a long play time to one that ends at the same point of the cycle and still covers
    // the oldest living particle.
    float ReplayTime(const Emitter* emitter, const EmitterPrototype* prototype, float play_time)
    {
        const float life = prototype->m_MaxParticleLifeTime;
        const float delay = emitter->m_StartDelay;
        const float duration = emitter->m_Duration;
        float t;
        if (play_time <= delay + duration + life)
            t = play_time;
        else if (duration > 0.0f)
        {
            const float cycles = (play_time - delay) / duration;
            // Delay 1, duration 2, life 3 and play time 20 give 9.5 cycles, so t = 1 + 2 * (0.5 +
            // 1 + 1) = 6: still half way through a cycle, after 5 seconds of emission, more than
            // the life of 3.
            t = delay + duration * ((cycles - floorf(cycles)) + floorf(life / duration) + 1.0f);
        }
        else
        {
            // Without a cycle to repeat, the oldest particle's life suffices.
            t = delay + life;
        }
        return t > 0.0f ? t : 0.0f;
    }
}
