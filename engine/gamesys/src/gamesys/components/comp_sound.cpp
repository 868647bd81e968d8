// The sound component ("soundc"): play entries started by "play_sound",
// stopped, paused and adjusted by messages and properties, and the
// "sound_done" / "sound_stopped" events back to the sender.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_sound.h"

#include <string.h>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/index_pool.h"
#include "dlib/log.h"
#include "dlib/object_pool.h"
#include "gamesys/gamesys_ddf.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_sound.h"
#include "gameobject/gameobject_priorities.h"

namespace dmGameSystem
{
    // Filled from the project settings in CompSoundcInit and then shared by the sound worlds.
    struct SoundComponentContext
    {
        HResourceFactory m_Factory;
        uint32_t         m_MaxComponentCount;
        uint32_t         m_MaxSoundInstances;
    };

    // One started sound, from its play message until FinishEntry. A slot counts as used while
    // m_SoundInstance is non-zero, which is what the loops over the entries test, so the handle
    // must be zeroed whenever the slot goes back to the index pool.
    struct PlayEntry
    {
        Sound*                  m_Sound;
        dmSound::HSoundInstance m_SoundInstance;
        // Who gets the event: the sender of the play message.
        dmMessage::URL          m_Listener;
        dmMessage::URL          m_Receiver;
        dmGameObject::HInstance m_Instance;
        uint64_t                m_Callback;
        // Seconds left before the start. It keeps falling afterwards, so a value below zero marks
        // an entry that is past its start.
        float                   m_Delay;
        // 0xFFFFFFFF stands for no id: such an entry sends no events and is stopped only by a
        // message that stops all.
        uint32_t                m_PlayId;
        // The message's own values, combined with the component's.
        float                   m_Gain;
        float                   m_Pan;
        float                   m_Speed;
        uint8_t                 m_StopRequested : 1;
        // Asks the update to apply m_Paused, which holds the wanted state for pausing and resuming
        // alike.
        uint8_t                 m_PauseRequested : 1;
        uint8_t                 m_Paused : 1;
        uint8_t                 m_SendEvents : 1;
    };

    // The entry array has a fixed size and m_EntryIndices hands out its free slots. Components
    // live in a pool of their own; entries hold no pointer to them and can play on after the
    // component is destroyed.
    struct SoundWorld
    {
        dmArray<PlayEntry>             m_Entries;
        dmIndexPool32                  m_EntryIndices;
        dmObjectPool<SoundComponent>   m_Components;
    };

    // Bytes of streamed sound kept in memory at most.
    static const uint32_t MAX_STREAM_CACHE_SIZE = 1u << 30;
    static const HashValue64 PROP_GAIN = dmHashString64("gain");
    static const HashValue64 PROP_PAN = dmHashString64("pan");
    static const HashValue64 PROP_SPEED = dmHashString64("speed");
    static const HashValue64 PROP_SOUND = dmHashString64("sound");
    static const HashValue64 SOUND_DONE = dmHashString64("sound_done");
    static const HashValue64 SOUND_STOPPED = dmHashString64("sound_stopped");
    // The file types the "sound" property accepts. CompSoundSetProperty passes the length as a
    // plain 3, so the two must change together.
    static const HashValue64 SOUND_DATA_EXTS[] = {dmHashString64("wavc"), dmHashString64("oggc"), dmHashString64("opusc")};

    static dmGameObject::CreateResult CompSoundNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        SoundComponentContext* context = (SoundComponentContext*)params.m_Context;
        SoundWorld* world = new SoundWorld();
        world->m_Entries.SetCapacity(context->m_MaxSoundInstances);
        world->m_Entries.SetSize(context->m_MaxSoundInstances);
        // Zeroed memory makes each slot read as unused. With a limit of 0 there is nothing to
        // clear.
        if (context->m_MaxSoundInstances)
            memset((void*)world->m_Entries.Begin(), 0, sizeof(PlayEntry) * context->m_MaxSoundInstances);
        world->m_EntryIndices.SetCapacity(context->m_MaxSoundInstances);
        // The smaller of the collection's count and the project's limit: 100 instances against a
        // limit of 32 give room for 32.
        uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxComponentCount ? params.m_MaxComponentInstances
                                                                                           : context->m_MaxComponentCount;
        world->m_Components.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompSoundDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        // The entries own their sound instances, so those in use are stopped and deleted before
        // the world goes. FinishEntry is not involved, so no events are sent.
        for (uint32_t i = 0; i < world->m_Entries.Size(); ++i)
        {
            PlayEntry& entry = world->m_Entries[i];
            if (entry.m_SoundInstance)
            {
                dmSound::Stop(entry.m_SoundInstance);
                dmSound::DeleteSoundInstance(entry.m_SoundInstance);
            }
        }
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Stores the pool index as the component's user data, by which the other callbacks find it
    // again.
    static dmGameObject::CreateResult CompSoundCreate(const dmGameObject::ComponentCreateParams& params)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Sound", "sound.max_component_count", (int)world->m_Components.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        Sound* sound = (Sound*)params.m_Resource;
        uint32_t index = world->m_Components.Alloc();
        SoundComponent& component = world->m_Components.Get(index);
        component.m_Resource = sound;
        component.m_SoundDataOverride = 0;
        // Copied from the resource, so that later changes affect this component and not others
        // that share the resource.
        component.m_Pan = sound->m_Pan;
        component.m_Gain = sound->m_Gain;
        component.m_Speed = sound->m_Speed;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompSoundDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        SoundComponentContext* context = (SoundComponentContext*)params.m_Context;
        uint32_t index = (uint32_t)*params.m_UserData;
        SoundComponent& component = world->m_Components.Get(index);
        // The override is a reference of the component's own and is released here, while
        // m_Resource is left alone. Entries the component started are not touched; they end
        // through CompSoundUpdate.
        if (component.m_SoundDataOverride)
            dmResource::Release(context->m_Factory, component.m_SoundDataOverride);
        world->m_Components.Free(index, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Nothing to add, because CompSoundUpdate walks the play entries and not the components.
    static dmGameObject::CreateResult CompSoundAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompSoundGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        return &world->m_Components.Get((uint32_t)*params.m_UserData);
    }

    // Entries keep no component pointer, so ownership is decided by the resource and the game
    // object together. The handle is tested too because a freed slot still carries the resource
    // and game object of its last sound.
    static bool IsEntryOf(const PlayEntry& entry, const SoundComponent& component, dmGameObject::HInstance instance)
    {
        return entry.m_SoundInstance && entry.m_Sound == component.m_Resource && entry.m_Instance == instance;
    }

    // Applies the component's value of the parameter to an entry's instance.
    static dmSound::Result ApplyParameter(PlayEntry& entry, const SoundComponent& component, dmSound::Parameter parameter)
    {
        // Gain and speed multiply while pan adds, so the neutral message values are 1, 1 and 0. A
        // message gain of 0.5 on a component gain of 0.8 plays at 0.4; a pan of -0.25 on 0.5 gives
        // 0.25.
        float value = 0.0f;
        switch (parameter)
        {
        case dmSound::PARAMETER_GAIN:  value = entry.m_Gain * component.m_Gain; break;
        case dmSound::PARAMETER_PAN:   value = entry.m_Pan + component.m_Pan; break;
        case dmSound::PARAMETER_SPEED: value = entry.m_Speed * component.m_Speed; break;
        }
        return dmSound::SetParameter(entry.m_SoundInstance, parameter, dmVMath::Vector4(value, 0, 0, 0));
    }

    // The component's stored value of the parameter; null for another one.
    static float* ComponentParameter(SoundComponent* component, dmSound::Parameter parameter)
    {
        switch (parameter)
        {
        case dmSound::PARAMETER_GAIN:  return &component->m_Gain;
        case dmSound::PARAMETER_PAN:   return &component->m_Pan;
        case dmSound::PARAMETER_SPEED: return &component->m_Speed;
        }
        return 0;
    }

    // The parameter a property names; false for other properties.
    static bool PropertyParameter(HashValue64 property_id, dmSound::Parameter* out)
    {
        // The two arrays pair up by position. Without a match out stays unset, so callers must
        // test the result before using it.
        const HashValue64 ids[3] = {PROP_GAIN, PROP_PAN, PROP_SPEED};
        const dmSound::Parameter parameters[3] = {dmSound::PARAMETER_GAIN, dmSound::PARAMETER_PAN, dmSound::PARAMETER_SPEED};
        for (int i = 0; i < 3; ++i)
        {
            if (property_id == ids[i])
            {
                *out = parameters[i];
                return true;
            }
        }
        return false;
    }

    // Stores the value first, because ApplyParameter reads it back from the component, then
    // applies it to the component's entries, including those still waiting for their delay. Later
    // sounds pick it up in PlaySound. If the sound system refuses, the loop ends with -8 and the
    // new value stays stored. CompSoundSetProperty returns these codes as property results, so
    // they must keep matching that enum.
    int32_t SoundSetParameter(SoundWorld* world, dmGameObject::HInstance instance, SoundComponent* component,
                              dmSound::Parameter parameter, float value)
    {
        float* stored = ComponentParameter(component, parameter);
        if (!stored)
            return -1;
        *stored = value;
        for (uint32_t i = 0; i < world->m_Entries.Size(); ++i)
        {
            PlayEntry& entry = world->m_Entries[i];
            if (IsEntryOf(entry, *component, instance) && ApplyParameter(entry, *component, parameter) != dmSound::RESULT_OK)
                return -8;
        }
        return 0;
    }

    // Claims a slot, fills it from the message and creates the sound instance, but does not start
    // it: CompSoundUpdate does that once the delay has passed. If no slot is free or the instance
    // cannot be created, the error is logged and no event follows.
    static void PlaySound(SoundWorld* world, SoundComponentContext* context, dmGameObject::HInstance instance,
                          SoundComponent* component, dmMessage::Message* message, const dmGameSystemDDF::PlaySound* play)
    {
        if (world->m_EntryIndices.Remaining() == 0)
        {
            LogMessageError(message, "A sound could not be played since all sounds instances are used (%d). Increase the "
                            "project setting 'sound.max_sound_instances'", (int)world->m_EntryIndices.Capacity());
            return;
        }
        uint32_t index = world->m_EntryIndices.Pop();
        PlayEntry& entry = world->m_Entries[index];
        // Clears the flags and values left by the slot's last sound.
        memset((void*)&entry, 0, sizeof(entry));
        entry.m_Sound = component->m_Resource;
        entry.m_SendEvents = play->m_PlayId != 0xFFFFFFFFu;
        entry.m_Receiver = message->m_Receiver;
        entry.m_Instance = instance;
        entry.m_Delay = play->m_Delay;
        entry.m_PlayId = play->m_PlayId;
        entry.m_Gain = play->m_Gain;
        entry.m_Pan = play->m_Pan;
        entry.m_Speed = play->m_Speed;

        // The override is picked up at this moment, so changing the "sound" property affects later
        // plays and not the entries that already exist.
        SoundDataResource* data = component->m_SoundDataOverride ? component->m_SoundDataOverride
                                                                 : component->m_Resource->m_SoundDataResource;
        dmSound::Result r = dmSound::NewSoundInstance(ResSoundDataGetSoundData(data), &entry.m_SoundInstance);
        if (r != dmSound::RESULT_OK)
        {
            // Both steps are needed: the zero handle makes the loops skip the slot, and the push
            // keeps a failure from using up one of the limited entries.
            entry.m_SoundInstance = 0;
            world->m_EntryIndices.Push(index);
            LogMessageError(message, "A sound could not be played, error: %d.", (int)r);
            return;
        }
        dmSound::HSoundInstance sound_instance = entry.m_SoundInstance;
        // From here on a failing call does not cancel the play; a bad group or start offset is
        // just logged.
        r = dmSound::SetInstanceGroup(sound_instance, component->m_Resource->m_GroupHash);
        if (r != dmSound::RESULT_OK)
            dmLogError("Failed to set sound group (%d)", (int)r);
        ApplyParameter(entry, *component, dmSound::PARAMETER_GAIN);
        ApplyParameter(entry, *component, dmSound::PARAMETER_PAN);
        ApplyParameter(entry, *component, dmSound::PARAMETER_SPEED);
        const Sound* sound = component->m_Resource;
        // A looping sound without a count is passed on as -1 instead of 0, while a count of 3 goes
        // through as 3.
        int8_t loop_count = sound->m_Looping && sound->m_LoopCount == 0 ? -1 : sound->m_LoopCount;
        dmSound::SetLooping(sound_instance, sound->m_Looping, loop_count);
        // A start frame wins over a start time; if neither is given, no offset is set.
        if (play->m_StartFrame != 0)
        {
            r = dmSound::SetStartFrame(sound_instance, play->m_StartFrame);
            if (r != dmSound::RESULT_OK)
                dmLogWarning("Failed to set start_frame offset (%d)", (int)r);
        }
        else if (play->m_StartTime > 0.0f)
        {
            r = dmSound::SetStartTime(sound_instance, play->m_StartTime);
            if (r != dmSound::RESULT_OK)
                dmLogWarning("Failed to set start_time offset (%d)", (int)r);
        }
        entry.m_Listener = message->m_Sender;
        entry.m_Callback = (uint64_t)message->m_UserData2;
        // A user data value with all bits set turns the events off, even when the message has a
        // play id.
        if (message->m_UserData2 == (uintptr_t)-1)
        {
            entry.m_Callback = 0;
            entry.m_SendEvents = 0;
        }
    }

    // Finds the message type by its descriptor and ignores other types. Stop and pause messages
    // only set request flags; CompSoundUpdate carries them out, so that instances are ended and
    // events sent in one place.
    static dmGameObject::UpdateResult CompSoundOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        SoundComponentContext* context = (SoundComponentContext*)params.m_Context;
        SoundComponent* component = &world->m_Components.Get((uint32_t)*params.m_UserData);
        dmMessage::Message* message = params.m_Message;
        const uintptr_t descriptor = message->m_Descriptor;
        const void* data = message->m_Data;

        if (descriptor == (uintptr_t)dmGameSystemDDF::PlaySound::m_DDFDescriptor)
        {
            PlaySound(world, context, params.m_Instance, component, message, (const dmGameSystemDDF::PlaySound*)data);
        }
        else if (descriptor == (uintptr_t)dmGameSystemDDF::StopSound::m_DDFDescriptor)
        {
            uint32_t play_id = ((const dmGameSystemDDF::StopSound*)data)->m_PlayId;
            for (uint32_t i = 0; i < world->m_Entries.Size(); ++i)
            {
                PlayEntry& entry = world->m_Entries[i];
                if (!IsEntryOf(entry, *component, params.m_Instance))
                    continue;
                // 0xFFFFFFFF asks for all sounds of the component. With a real id the search ends
                // at the first match, so ids are expected to be unique among the component's
                // sounds.
                if (play_id == 0xFFFFFFFFu)
                {
                    entry.m_StopRequested = 1;
                }
                else if (entry.m_PlayId == play_id)
                {
                    entry.m_StopRequested = 1;
                    break;
                }
            }
        }
        else if (descriptor == (uintptr_t)dmGameSystemDDF::PauseSound::m_DDFDescriptor)
        {
            bool pause = ((const dmGameSystemDDF::PauseSound*)data)->m_Pause;
            for (uint32_t i = 0; i < world->m_Entries.Size(); ++i)
            {
                PlayEntry& entry = world->m_Entries[i];
                if (IsEntryOf(entry, *component, params.m_Instance))
                {
                    // A second message before the next update simply replaces the wanted state, so
                    // a pause followed by a resume ends as a resume.
                    entry.m_PauseRequested = 1;
                    entry.m_Paused = pause;
                }
            }
        }
        else if (descriptor == (uintptr_t)dmGameSystemDDF::SetGain::m_DDFDescriptor)
        {
            SoundSetParameter(world, params.m_Instance, component, dmSound::PARAMETER_GAIN,
                              ((const dmGameSystemDDF::SetGain*)data)->m_Gain);
        }
        else if (descriptor == (uintptr_t)dmGameSystemDDF::SetPan::m_DDFDescriptor)
        {
            SoundSetParameter(world, params.m_Instance, component, dmSound::PARAMETER_PAN,
                              ((const dmGameSystemDDF::SetPan*)data)->m_Pan);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Ends an entry: deletes the instance, frees the slot, then tells the listener. The slot is
    // freed even when the deletion fails, but then no event is sent. The entry is still read after
    // the push, which works because a slot is taken again only by a later PlaySound.
    static dmGameObject::UpdateResult FinishEntry(SoundWorld* world, uint32_t index)
    {
        PlayEntry& entry = world->m_Entries[index];
        dmSound::Result r = dmSound::DeleteSoundInstance(entry.m_SoundInstance);
        entry.m_SoundInstance = 0;
        world->m_EntryIndices.Push(index);
        if (r != dmSound::RESULT_OK)
        {
            dmLogError("Error deleting sound: (%d)", (int)r);
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        if (entry.m_SendEvents && entry.m_Listener.m_Fragment != 0)
        {
            // Either socket may have closed while the sound was playing, so both are tested before
            // posting.
            if (dmMessage::IsSocketValid(entry.m_Receiver.m_Socket) && dmMessage::IsSocketValid(entry.m_Listener.m_Socket))
            {
                dmGameSystemDDF::SoundEvent event;
                event.m_PlayId = (int32_t)entry.m_PlayId;
                // A sound that ran out by itself reports done. Once a stop was requested it
                // reports stopped, even if it had already ended on its own before the stop was
                // handled.
                HashValue64 id = entry.m_StopRequested ? SOUND_STOPPED : SOUND_DONE;
                dmMessage::Result mr = dmMessage::Post(&entry.m_Receiver, &entry.m_Listener, id, 0, (uintptr_t)entry.m_Callback,
                                                       (uintptr_t)dmGameSystemDDF::SoundEvent::m_DDFDescriptor, &event,
                                                       sizeof(event), 0);
                if (mr != dmMessage::MESSAGE_RESULT_OK)
                    dmLogError("Could not send sound event (%s) to listener.", dmHashReverseSafe64(id));
            }
        }
        memset((void*)&entry.m_Listener, 0, sizeof(entry.m_Listener));
        memset((void*)&entry.m_Receiver, 0, sizeof(entry.m_Receiver));
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Takes each used entry one step further: waiting, starting, then running. For a running entry
    // the end is checked first, then a pause request, then a stop, so a stop that arrives together
    // with a pause waits one more update.
    static dmGameObject::UpdateResult CompSoundUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                      dmGameObject::ComponentsUpdateResult& update_result)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        const float dt = params.m_UpdateContext->m_DT;
        dmGameObject::UpdateResult result = dmGameObject::UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Entries.Size(); ++i)
        {
            PlayEntry& entry = world->m_Entries[i];
            if (!entry.m_SoundInstance)
                continue;
            // The start falls in the update where the delay passes zero. A delay of 0.05 with
            // steps of 0.02 goes 0.03, 0.01, -0.01 and plays on the third update; a delay of 0
            // plays on the first.
            const float previous_delay = entry.m_Delay;
            entry.m_Delay -= dt;
            if (entry.m_Delay >= 0.0f)
            {
                // The sound has not started, so there is nothing to stop and the entry can end at
                // once.
                if (entry.m_StopRequested)
                    result = FinishEntry(world, i);
                continue;
            }
            if (previous_delay >= 0.0f)
            {
                dmSound::Result r = dmSound::Play(entry.m_SoundInstance);
                if (r != dmSound::RESULT_OK)
                {
                    dmLogError("Error playing sound: (%d)", (int)r);
                    result = dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
                }
                // A just started entry waits for the next update before its playing state is asked
                // or its requests are handled.
                continue;
            }
            // Not playing means the sound has run out, unless it is paused or a pause change is
            // pending. Without the request test, a sound about to resume would be ended before
            // Pause could restart it.
            if (!dmSound::IsPlaying(entry.m_SoundInstance) && !entry.m_PauseRequested && !entry.m_Paused)
            {
                result = FinishEntry(world, i);
            }
            else if (entry.m_PauseRequested)
            {
                // Cleared before the call, so a failed pause is reported once and not repeated on
                // each update.
                entry.m_PauseRequested = 0;
                dmSound::Result r = dmSound::Pause(entry.m_SoundInstance, entry.m_Paused);
                if (r != dmSound::RESULT_OK)
                {
                    dmLogError("Error pausing sound: (%d)", (int)r);
                    result = dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
                }
            }
            else if (entry.m_StopRequested)
            {
                // Stopping does not free the entry yet: a later update finds the sound no longer
                // playing and calls FinishEntry. The stop flag stays set because FinishEntry picks
                // the event by it.
                dmSound::Result r = dmSound::Stop(entry.m_SoundInstance);
                if (r != dmSound::RESULT_OK)
                {
                    dmLogError("Error deleting sound: (%d)", (int)r);
                    result = dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
                }
                else if (entry.m_Paused)
                {
                    // A paused entry never plays again on its own: stopping ends it.
                    result = FinishEntry(world, i);
                }
            }
        }
        return result;
    }

    static dmGameObject::PropertyResult CompSoundGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                             dmGameObject::PropertyDesc& out_value)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        SoundComponentContext* context = (SoundComponentContext*)params.m_Context;
        SoundComponent* component = &world->m_Components.Get((uint32_t)*params.m_UserData);
        // Reports the override if there is one and the resource's own data otherwise, the same
        // choice PlaySound makes.
        if (params.m_PropertyId == PROP_SOUND)
            return GetResourceProperty(context->m_Factory, component->m_SoundDataOverride ? component->m_SoundDataOverride
                                                                                          : component->m_Resource->m_SoundDataResource,
                                       out_value);
        dmSound::Parameter parameter;
        if (!PropertyParameter(params.m_PropertyId, &parameter))
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        // PropertyParameter yields only the three parameters the component stores, so the pointer
        // is not null here.
        out_value.m_Variant = dmGameObject::PropertyVar(*ComponentParameter(component, parameter));
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::PropertyResult CompSoundSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        SoundWorld* world = (SoundWorld*)params.m_World;
        SoundComponentContext* context = (SoundComponentContext*)params.m_Context;
        SoundComponent* component = &world->m_Components.Get((uint32_t)*params.m_UserData);
        // Only the component's override changes; m_Resource, which other components may share,
        // stays as it is.
        if (params.m_PropertyId == PROP_SOUND)
            return SetResourceProperty(context->m_Factory, params.m_Value, SOUND_DATA_EXTS, 3,
                                       (void**)&component->m_SoundDataOverride);
        dmSound::Parameter parameter;
        if (!PropertyParameter(params.m_PropertyId, &parameter))
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        if (params.m_Value.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        return (dmGameObject::PropertyResult)SoundSetParameter(world, params.m_Instance, component, parameter,
                                                               (float)params.m_Value.m_Number);
    }

    // Reads the settings and hooks up the callbacks. The context created here is deleted by
    // CompSoundcExit. The streaming sizes go to the sound data resources and are not kept in the
    // context.
    static dmGameObject::Result CompSoundcInit(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        SoundComponentContext* context = new SoundComponentContext();
        context->m_Factory = ctx->m_Factory;
        context->m_MaxComponentCount = dmConfigFile::GetCount(ctx->m_Config, "sound.max_component_count", 32, dmConfigFile::MAX_COUNT);
        // As the sound system reads it (which names a value out of range).
        int32_t instances;
        // The value in instances is used only when GetCount reports success; otherwise the limit
        // falls back to 256, the same as the default.
        context->m_MaxSoundInstances =
            dmConfigFile::GetCount(ctx->m_Config, "sound.max_sound_instances", 256, 0xffff, 0, &instances) ? (uint32_t)instances : 256;
        // Reads divide offsets by the chunk size.
        ResSoundDataSetStreamingChunkSize(
            dmConfigFile::GetCount(ctx->m_Config, "sound.stream_chunk_size", 16384, dmConfigFile::MAX_COUNT, 1));
        ResSoundDataSetStreamingCacheSize(
            dmConfigFile::GetCount(ctx->m_Config, "sound.stream_cache_size", 2097152, MAX_STREAM_CACHE_SIZE));

        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_SOUND);
        // The callbacks keep the component's pool index in the user data, so the type has to ask
        // for it.
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        dmGameObject::ComponentTypeSetReadsTransforms(type, true);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompSoundNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompSoundDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompSoundCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompSoundDestroy);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompSoundAddToUpdate);
        dmGameObject::ComponentTypeSetUpdateFn(type, CompSoundUpdate);
        dmGameObject::ComponentTypeSetOnMessageFn(type, CompSoundOnMessage);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompSoundGetProperty);
        dmGameObject::ComponentTypeSetSetPropertyFn(type, CompSoundSetProperty);
        dmGameObject::ComponentTypeSetGetFn(type, CompSoundGetComponent);
        return dmGameObject::RESULT_OK;
    }

    // The world and component callbacks are handed this context, so it may only go once none of
    // them can run again.
    static dmGameObject::Result CompSoundcExit(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        delete (SoundComponentContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    // Static because registration is given its address.
    static dmGameObject::ComponentTypeDescriptor g_SoundComponentTypeDescriptor;
}

void ComponentTypeSound()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameSystem::g_SoundComponentTypeDescriptor, "soundc",
                                                  dmGameSystem::CompSoundcInit, dmGameSystem::CompSoundcExit);
}
