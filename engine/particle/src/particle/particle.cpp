// The particle context and its instances: creation, play, stop, reload and transforms. Main thread.

#define DLIB_LOG_DOMAIN "PARTICLE"

#include <stdlib.h>
#include <string.h>

#include <dlib/dmtime.h>
#include <dlib/log.h>

#include "particle/particle_private.h"
#include "dlib/enum_names.h"

namespace dmParticle
{
    // The first of these keys is quoted in the error CreateInstance logs when every slot is taken,
    // so the user knows which setting to raise.
    const char* const MAX_INSTANCE_COUNT_KEY = "particle_fx.max_count";
    const char* const MAX_EMITTER_COUNT_KEY = "particle_fx.max_emitter_count";
    const char* const MAX_PARTICLE_GPU_COUNT_KEY = "particle_fx.max_particle_count";
    const char* const MAX_PARTICLE_CPU_COUNT_KEY = "particle_fx.max_particle_buffer_count";

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(GENERATE_VERTEX_DATA_OK),
        DM_ENUM_NAME(GENERATE_VERTEX_DATA_INVALID_INSTANCE),
        DM_ENUM_NAME(GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED),
    };

    // Looks the value up in RESULT_NAMES; a value without an entry there gives "RESULT_UNDEFINED".
    const char* ResultToString(GenerateVertexDataResult result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Shared by all contexts. While it is null, GrowEmitters takes its seeds from
    // dmTime::GetTime().
    static FSeedClock g_SeedClock = 0;

    // Affects only emitters seeded afterwards; those already created keep their seed. A clock that
    // returns a constant makes seeds repeatable, because each context starts its own seed counter
    // at 0. Passing null goes back to the system time.
    void SetSeedClock(FSeedClock clock)
    {
        g_SeedClock = clock;
    }

    // The instance array is set to its full size at once and never grows, since the low half of a
    // handle indexes it directly. A null entry marks a free slot, hence the clearing. The particle
    // limit is only stored here and later handed to InitEmitter for each emitter, so it is not a
    // budget shared out between them.
    HContext CreateContext(uint32_t max_instance_count, uint32_t max_particle_count)
    {
        dmAssert(max_instance_count <= MAX_INSTANCE_COUNT);
        Context* context = new Context();
        context->m_Instances.SetCapacity(max_instance_count);
        context->m_Instances.SetSize(max_instance_count);
        if (max_instance_count)
            memset(context->m_Instances.Begin(), 0, sizeof(Instance*) * max_instance_count);
        context->m_InstanceIndexPool.SetCapacity(max_instance_count & 0xFFFF);
        context->m_MaxParticleCount = max_particle_count;
        context->m_NextVersion = 1;
        context->m_EmitterSeedCounter = 0;
        return context;
    }

    // Frees the three arrays an emitter owns. Emitters are cleared and moved as raw memory, so
    // their storage has to be given back explicitly before an emitter is dropped.
    static void ReleaseEmitter(Emitter* emitter)
    {
        emitter->m_Particles.SetCapacity(0);
        emitter->m_SortOrder.SetCapacity(0);
        emitter->m_RenderConstants.SetCapacity(0);
    }

    // The instance owns the user data once CreateInstance has accepted it. Without a release
    // function it goes to free(), so it must then come from malloc. The fields are cleared before
    // the release runs, which makes a second call do nothing.
    static void ReleaseStateChangedUserData(Instance* instance)
    {
        void* user_data = instance->m_StateChangedUserData;
        instance->m_StateChangedUserData = 0;
        instance->m_StateChangedCallback = 0;
        if (!user_data)
            return;
        if (instance->m_ReleaseStateChangedUserData)
            instance->m_ReleaseStateChangedUserData(user_data);
        else
            free(user_data);
    }

    // Frees what the instance owns but not its prototype, which belongs to the caller and must
    // outlive every instance that uses it, because Update and StartInstance read it through the
    // instance.
    static void FreeInstance(Instance* instance)
    {
        ReleaseStateChangedUserData(instance);
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            ReleaseEmitter(&instance->m_Emitters[i]);
        delete instance;
    }

    // Instances still alive are freed here too, with their user data released, and their number is
    // logged as a likely leak. All handles from this context are dead afterwards.
    void DestroyContext(HContext context)
    {
        uint32_t left = 0;
        for (uint32_t i = 0; i < context->m_Instances.Size(); ++i)
        {
            if (context->m_Instances[i])
            {
                FreeInstance(context->m_Instances[i]);
                ++left;
            }
        }
        if (left > 0)
            dmLogWarning("Destroyed %d instances (this might indicate leakage).", (int)left);
        delete context;
    }

    uint32_t GetContextMaxParticleCount(HContext context)
    {
        return context->m_MaxParticleCount;
    }

    // Splits a handle into slot (low 16 bits) and version (high 16 bits): 0x00050003 means slot 3,
    // version 5. If slot 3 has since been reused with version 6, the versions differ and the
    // result is null with an error logged. INVALID_INSTANCE returns null without logging, so
    // callers may pass it freely.
    Instance* GetInstance(HContext context, HInstance handle)
    {
        if (handle == INVALID_INSTANCE)
            return 0;
        const uint32_t index = handle & 0xFFFF;
        const uint16_t version = (uint16_t)(handle >> 16);
        Instance* instance = index < context->m_Instances.Size() ? context->m_Instances[index] : 0;
        if (!instance || instance->m_Version != version)
        {
            dmLogError("Stale instance handle");
            return 0;
        }
        return instance;
    }

    // Sizes an emitter array to the prototype, seeding the emitters from 'first' on.
    static void GrowEmitters(Context* context, Instance* instance, uint32_t first)
    {
        // The prototype must already hold its new data, since its emitter count decides the size.
        // The array may move in memory here, so pointers to emitters taken earlier are no longer
        // valid.
        Prototype* prototype = instance->m_Prototype;
        const uint32_t count = prototype->m_Emitters.Size();
        instance->m_Emitters.SetCapacity(count);
        instance->m_Emitters.SetSize(count);
        // SetSize does not construct the new elements. Zeroed memory gives them empty arrays that
        // InitEmitter can work on. The test also avoids indexing one past the end when nothing is
        // added.
        if (count > first)
            memset((void*)&instance->m_Emitters[first], 0, sizeof(Emitter) * (count - first));
        const uint32_t t = (uint32_t)(g_SeedClock ? g_SeedClock() : dmTime::GetTime());
        for (uint32_t i = first; i < count; ++i)
        {
            // The counter separates emitters created within the same clock tick. With t = 1000 and
            // the counter at 0, three emitters get 1000, 1002 and 1004, as both i and the counter
            // advance; a second instance in that tick starts at 1003.
            const uint32_t seed = t + i + context->m_EmitterSeedCounter++;
            Emitter* emitter = &instance->m_Emitters[i];
            InitEmitter(emitter, &prototype->m_DDF->m_Emitters.m_Data[i], seed, context->m_MaxParticleCount);
            // Set after InitEmitter so the random sequence starts from the seed itself, the same
            // starting point ResetEmitterForReplay uses.
            emitter->m_RandomState = seed;
        }
    }

    // Takes a free slot, gives the instance a version and builds its emitters from the prototype.
    // With no slot left it returns INVALID_INSTANCE before touching data, so the user data then
    // still belongs to the caller. The emitters are not started; that is StartInstance's job.
    HInstance CreateInstance(HContext context, HPrototype prototype, EmitterStateChangedData* data)
    {
        if (context->m_InstanceIndexPool.Remaining() == 0)
        {
            dmLogError("Instance could not be created since the buffer is full (%d). Tweak \"%s\" in the config file.",
                       (int)context->m_Instances.Size(), MAX_INSTANCE_COUNT_KEY);
            return INVALID_INSTANCE;
        }
        Instance* instance = new Instance();
        instance->m_NumAwakeEmitters = 0;
        instance->m_Position = dmVMath::Point3(0.0f, 0.0f, 0.0f);
        instance->m_Scale = 1.0f;
        instance->m_Rotation = dmVMath::Quat::identity();
        instance->m_UserData = 0;
        instance->m_Prototype = prototype;
        instance->m_StateChangedCallback = 0;
        instance->m_StateChangedUserData = 0;
        instance->m_ReleaseStateChangedUserData = 0;
        instance->m_PlayTime = 0.0f;

        const uint16_t index = context->m_InstanceIndexPool.Pop();
        // Versions run from 1 to 65535 and skip 0. After 65535 the stored next version wraps to 0,
        // which is turned into 1 here, so the high half of a handle is never zero.
        uint16_t version = context->m_NextVersion;
        if (version <= 1)
            version = 1;
        context->m_NextVersion = (uint16_t)(version + 1);
        instance->m_Version = version;
        context->m_Instances[index] = instance;

        // The callback is taken over only together with non-null user data; a callback alone is
        // not registered. From here on the instance owns the user data.
        if (data && data->m_UserData)
        {
            instance->m_StateChangedCallback = data->m_StateChangedCallback;
            instance->m_StateChangedUserData = data->m_UserData;
            instance->m_ReleaseStateChangedUserData = data->m_ReleaseUserData;
        }

        GrowEmitters(context, instance, 0);
        const HInstance handle = index | ((uint32_t)version << 16);
        // Fills in render data and hashes with a zero time step, so GetEmitterRenderData has
        // something to return before the first Update.
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            UpdateEmitterRenderData(handle, i, instance, emitter, &prototype->m_Emitters[i],
                                    &prototype->m_DDF->m_Emitters.m_Data[i], 0.0f);
            ReHashEmitter(emitter);
        }
        return handle;
    }

    // The slot is returned to the pool and cleared before FreeInstance runs the user data release
    // function, so the handle is already stale by then. A second destroy with the same handle
    // finds no instance and returns.
    void DestroyInstance(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        const uint16_t index = (uint16_t)(handle & 0xFFFF);
        context->m_InstanceIndexPool.Push(index);
        context->m_Instances[index] = 0;
        FreeInstance(instance);
    }

    // Moves every emitter to prespawn and cancels a pending retire. Emitters already in prespawn
    // are left alone, so no second state change is made for them.
    void StartInstance(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            EmitterPrototype* emitter_prototype = &prototype->m_Emitters[i];
            const dmParticleDDF::Emitter* ddf = &prototype->m_DDF->m_Emitters.m_Data[i];
            float offset = ddf->m_StartOffset;
            if (emitter->m_State != EMITTER_STATE_PRESPAWN)
                ChangeEmitterState(instance, emitter, EMITTER_STATE_PRESPAWN);
            emitter->m_Flags &= ~EMITTER_FLAG_RETIRE;
            if (offset >= 0.0001f)
            {
                // Simulating longer than the longest particle life is wasted work, so the offset
                // is capped: with an offset of 5 s and a life of 2 s, 2 s are run. If the longest
                // life is 0 the cap brings the offset to 0, and the next test skips the
                // fast-forward.
                if (offset > emitter_prototype->m_MaxParticleLifeTime)
                    offset = emitter_prototype->m_MaxParticleLifeTime;
                if (offset > 0.0f)
                    FastForwardEmitter(instance, emitter_prototype, emitter, ddf, offset);
            }
        }
    }

    // Emitters stop spawning by going to postspawn; sleeping ones are not woken and those already
    // in postspawn are not changed again. Without clear_particles the live particles stay in
    // place. With it the count drops to 0 but the storage is kept for the next start.
    void StopInstance(HContext context, HInstance handle, bool clear_particles)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            if (emitter->m_State != EMITTER_STATE_SLEEPING && emitter->m_State != EMITTER_STATE_POSTSPAWN)
                ChangeEmitterState(instance, emitter, EMITTER_STATE_POSTSPAWN);
            emitter->m_Flags &= ~EMITTER_FLAG_RETIRE;
            if (clear_particles)
                emitter->m_Particles.SetSize(0);
        }
    }

    // Only raises a flag on each emitter and changes no state by itself. StartInstance and
    // StopInstance both clear the flag again.
    void RetireInstance(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            instance->m_Emitters[i].m_Flags |= EMITTER_FLAG_RETIRE;
    }

    // Everything back to zero but the storage and the randomised parameters.
    static void ResetEmitterForReplay(Emitter* e)
    {
        // The arrays are saved as raw bytes, pointers included, because the memset below would
        // otherwise lose their storage. Copying them as bytes also avoids allocating or freeing
        // anything.
        uint8_t particles[sizeof(e->m_Particles)];
        uint8_t order[sizeof(e->m_SortOrder)];
        uint8_t constants[sizeof(e->m_RenderConstants)];
        memcpy(particles, (void*)&e->m_Particles, sizeof(particles));
        memcpy(order, (void*)&e->m_SortOrder, sizeof(order));
        memcpy(constants, (void*)&e->m_RenderConstants, sizeof(constants));
        const HashValue64 id = e->m_Id;
        const uint32_t seed = e->m_Seed;
        const float duration = e->m_Duration;
        const float start_delay = e->m_StartDelay;
        const float spawn_rate_spread = e->m_SpawnRateSpread;
        memset((void*)e, 0, sizeof(*e));
        memcpy((void*)&e->m_Particles, particles, sizeof(particles));
        memcpy((void*)&e->m_SortOrder, order, sizeof(order));
        memcpy((void*)&e->m_RenderConstants, constants, sizeof(constants));
        // Sizes go to 0 while the capacity stays. Render constants are dropped as well, so values
        // set through SetRenderConstant have to be set again after a replay.
        e->m_Particles.SetSize(0);
        e->m_RenderConstants.SetSize(0);
        e->m_Id = id;
        e->m_Seed = seed;
        e->m_Duration = duration;
        e->m_StartDelay = start_delay;
        e->m_SpawnRateSpread = spawn_rate_spread;
        e->m_RandomState = seed;
        e->m_State = EMITTER_STATE_PRESPAWN;
    }

    // Call this after the prototype itself has been reloaded: the emitter array is fitted to the
    // new count, the emitters are set up from the new data and, with replay, simulated back to a
    // matching point in time. The handle stays valid throughout.
    void ReloadInstance(HContext context, HInstance handle, bool replay)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        Prototype* prototype = instance->m_Prototype;

        // Releases the user data and removes the callback, so the instance has neither from here
        // on, with or without replay.
        ReleaseStateChangedUserData(instance);
        instance->m_NumAwakeEmitters = 0;

        const uint32_t old_count = instance->m_Emitters.Size();
        const uint32_t new_count = prototype->m_Emitters.Size();
        // The surplus emitters must give up their arrays first, as shrinking with SetSize runs no
        // destructors and would leak them.
        for (uint32_t i = new_count; i < old_count; ++i)
            ReleaseEmitter(&instance->m_Emitters[i]);
        if (new_count < old_count)
            instance->m_Emitters.SetSize(new_count);
        else
            GrowEmitters(context, instance, old_count);

        // Only emitters that existed before need setting up again, and they keep their seed. Going
        // from 3 to 5 emitters, 0 to 2 are handled here, while 3 and 4 were initialised by
        // GrowEmitters.
        const uint32_t kept = old_count < new_count ? old_count : new_count;
        for (uint32_t i = 0; i < kept; ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            InitEmitter(emitter, &prototype->m_DDF->m_Emitters.m_Data[i], emitter->m_Seed, context->m_MaxParticleCount);
        }

        if (replay)
        {
            // ReplayTime is asked before the reset because it takes the emitter as it stands. The
            // longest answer is used for all, which keeps the emitters in step: 0.8 s and 1.5 s
            // give 1.5 s for both.
            float play_time = 0.0f;
            for (uint32_t i = 0; i < new_count; ++i)
            {
                const float t = ReplayTime(&instance->m_Emitters[i], &prototype->m_Emitters[i], instance->m_PlayTime);
                if (t > play_time)
                    play_time = t;
            }
            instance->m_PlayTime = play_time;

            for (uint32_t i = 0; i < new_count; ++i)
                ResetEmitterForReplay(&instance->m_Emitters[i]);
            if (play_time > 0.0f)
            {
                for (uint32_t i = 0; i < new_count; ++i)
                    FastForwardEmitter(instance, &prototype->m_Emitters[i], &instance->m_Emitters[i],
                                       &prototype->m_DDF->m_Emitters.m_Data[i], play_time);
            }
        }

        // Runs with or without replay, since the emitters were set up from new data in both cases.
        for (uint32_t i = 0; i < new_count; ++i)
            ReHashEmitter(&instance->m_Emitters[i]);
    }

    // This and the two setters below only store the value in the instance, and a stale handle
    // changes nothing.
    void SetPosition(HContext context, HInstance handle, const dmVMath::Point3& position)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_Position = position;
    }

    void SetRotation(HContext context, HInstance handle, const dmVMath::Quat& rotation)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_Rotation = rotation;
    }

    void SetScale(HContext context, HInstance handle, float scale)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_Scale = scale;
    }

    // An instance without emitters counts as sleeping, since the loop finds none awake.
    static bool AllSleeping(const Instance* instance)
    {
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            if (instance->m_Emitters[i].m_State != EMITTER_STATE_SLEEPING)
                return false;
        }
        return true;
    }

    // A handle that no longer resolves reports sleeping, so code waiting for an effect to finish
    // does not wait forever.
    bool IsSleeping(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        return instance ? AllSleeping(instance) : true;
    }

    uint32_t GetParticleCount(HContext context, HInstance handle, uint32_t emitter_index)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance || AllSleeping(instance))
            return 0;
        return instance->m_Emitters[emitter_index].m_Particles.Size();
    }

    uint32_t GetInstanceEmitterCount(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        return instance ? instance->m_Emitters.Size() : 0;
    }

    // This pointer is only stored and handed back; unlike the state callback's user data, it is
    // never freed by the instance.
    void SetInstanceUserData(HContext context, HInstance handle, void* user_data)
    {
        if (Instance* instance = GetInstance(context, handle))
            instance->m_UserData = user_data;
    }

    void* GetInstanceUserData(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        return instance ? instance->m_UserData : 0;
    }

    // Six vertices per particle, two triangles for each quad: 10 particles give 60.
    uint32_t GetEmitterVertexCount(HContext context, HInstance handle, uint32_t emitter_index)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return 0;
        return instance->m_Emitters[emitter_index].m_Particles.Size() * 6;
    }

    // Size in bytes at six vertices per particle: 256 particles with a 16-byte vertex need 24576
    // bytes.
    uint32_t GetVertexBufferSize(uint32_t particle_count, uint32_t vertex_size)
    {
        return particle_count * vertex_size * 6;
    }

    // Steps every live instance once. Each emitter goes through velocity, simulation, resource
    // fetch and render data in that order, so the render data is built from the state of this
    // frame.
    void Update(HContext context, float dt, FetchResourcesCallback fetch)
    {
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            Instance* instance = context->m_Instances[slot];
            if (!instance)
                continue;
            Prototype* prototype = instance->m_Prototype;
            const uint32_t count = instance->m_Emitters.Size();
            // A sleeping instance is not simulated and its play time stands still, but its
            // velocity is still tracked so that it is current when the effect starts again.
            // Constants changed meanwhile stay flagged for rehash.
            if (AllSleeping(instance))
            {
                for (uint32_t i = 0; i < count; ++i)
                    UpdateEmitterVelocity(instance, &instance->m_Emitters[i], &prototype->m_DDF->m_Emitters.m_Data[i], dt);
                continue;
            }
            const HInstance handle = slot | ((uint32_t)instance->m_Version << 16);
            // Accumulated time that ReloadInstance passes to ReplayTime to decide how far to
            // replay.
            instance->m_PlayTime += dt;
            for (uint32_t i = 0; i < count; ++i)
            {
                Emitter* emitter = &instance->m_Emitters[i];
                EmitterPrototype* emitter_prototype = &prototype->m_Emitters[i];
                const dmParticleDDF::Emitter* ddf = &prototype->m_DDF->m_Emitters.m_Data[i];
                UpdateEmitterVelocity(instance, emitter, ddf, dt);
                UpdateEmitter(instance, emitter_prototype, emitter, ddf, dt);
                FetchEmitterResources(context, handle, i, emitter_prototype, emitter, fetch);
                UpdateEmitterRenderData(handle, i, instance, emitter, emitter_prototype, ddf, dt);
                // The constant setters only raise this flag, so several changes between two frames
                // cost a single rehash.
                if (emitter->m_Flags & EMITTER_FLAG_REHASH)
                    ReHashEmitter(emitter);
            }
        }
    }

    // Rebuilds the render data of one emitter without simulating it, for use between updates. A
    // stale handle or an index out of range is ignored.
    void UpdateRenderData(HContext context, HInstance handle, uint32_t emitter_index, float dt)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance || emitter_index >= instance->m_Emitters.Size())
            return;
        Prototype* prototype = instance->m_Prototype;
        UpdateEmitterRenderData(handle, emitter_index, instance, &instance->m_Emitters[emitter_index],
                                &prototype->m_Emitters[emitter_index],
                                &prototype->m_DDF->m_Emitters.m_Data[emitter_index], dt);
    }

    void GetEmitterRenderData(HContext context, HInstance handle, uint32_t emitter_index, EmitterRenderData** data)
    {
        *data = 0;
        Instance* instance = GetInstance(context, handle);
        // The pointer goes into the instance's own emitter array, so don't keep it across
        // ReloadInstance or DestroyInstance. When the lookup fails the caller gets null.
        if (instance && emitter_index < instance->m_Emitters.Size())
            *data = &instance->m_Emitters[emitter_index].m_RenderData;
    }

    // Keeps one entry per name, which ResetRenderConstant relies on. The returned pointer holds
    // only until the array next grows or shrinks, so use it at once.
    static RenderConstant* FindOrAddConstant(Emitter* emitter, HashValue64 name_hash)
    {
        dmArray<RenderConstant>& constants = emitter->m_RenderConstants;
        for (uint32_t i = 0; i < constants.Size(); ++i)
        {
            if (constants[i].m_NameHash == name_hash)
                return &constants[i];
        }
        if (constants.Full())
            constants.OffsetCapacity(4);
        RenderConstant c;
        memset((void*)&c, 0, sizeof(c));
        c.m_NameHash = name_hash;
        constants.Push(c);
        return &constants.Back();
    }

    static void SetConstant(HContext context, HInstance handle, HashValue64 emitter_id, HashValue64 name_hash,
                            const dmVMath::Matrix4& value, bool is_matrix)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        // Several emitters may share an id, so the loop goes on after a match and sets the
        // constant on each of them.
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            if (emitter->m_Id != emitter_id)
                continue;
            RenderConstant* c = FindOrAddConstant(emitter, name_hash);
            c->m_Value = value;
            c->m_IsMatrix4 = is_matrix;
            emitter->m_Flags |= EMITTER_FLAG_REHASH;
        }
    }

    void SetRenderConstant(HContext context, HInstance handle, HashValue64 emitter_id, HashValue64 name_hash,
                           const dmVMath::Vector4& value)
    {
        // A vector is stored in column 0 of a matrix so both kinds share one value field;
        // m_IsMatrix4 tells them apart.
        dmVMath::Matrix4 m = dmVMath::Matrix4::identity();
        m.setCol0(value);
        SetConstant(context, handle, emitter_id, name_hash, m, false);
    }

    void SetRenderConstantM4(HContext context, HInstance handle, HashValue64 emitter_id, HashValue64 name_hash,
                             const dmVMath::Matrix4& value)
    {
        SetConstant(context, handle, emitter_id, name_hash, value, true);
    }

    void ResetRenderConstant(HContext context, HInstance handle, HashValue64 emitter_id, HashValue64 name_hash)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            Emitter* emitter = &instance->m_Emitters[i];
            if (emitter->m_Id != emitter_id)
                continue;
            dmArray<RenderConstant>& constants = emitter->m_RenderConstants;
            for (uint32_t c = 0; c < constants.Size(); ++c)
            {
                if (constants[c].m_NameHash == name_hash)
                {
                    // EraseSwap fills the gap with the last entry, so the order of constants may
                    // change. Names are unique within an emitter, so the search can stop here.
                    constants.EraseSwap(c);
                    emitter->m_Flags |= EMITTER_FLAG_REHASH;
                    break;
                }
            }
        }
    }

    // Recomputes all emitters' hashes at once instead of waiting for Update, which does not rehash
    // a sleeping instance.
    void ReHash(HContext context, HInstance handle)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            ReHashEmitter(&instance->m_Emitters[i]);
    }
}
