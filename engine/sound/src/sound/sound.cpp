// The sound system's life cycle, sound data, instances and groups.
#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/sound_private.h"

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/enum_names.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/memory.h"

namespace dmSound
{
    // Owns the single sound system: fixed pools of sound data and instances, a table of groups,
    // the output device and the mixer thread. Initialize builds these and starts the thread last;
    // callers then create sound data, create instances from it and play them, mostly by changing
    // flags and ramps the mixer picks up. The sound lock protects this shared state, and m_Mixing
    // marks an instance whose decoder the mixer is using, so calls that touch or free a decoder
    // wait for it first. Finalize joins the thread before it frees anything.
    SoundSystem* g_SoundSystem = 0;
    // Head of a list linked through the devices' own m_Next. It is not part of the system, so
    // registrations outlast Finalize.
    static DeviceType* g_FirstDevice = 0;
    // Keeps the backend line to one appearance when the system is initialized again.
    static bool g_DspAnnounced = false;
    // The group new instances start in; it must match the name Initialize creates.
    static const HashValue64 MASTER_GROUP_HASH = dmHashString64("master");

    // A new Result value needs an entry here for ResultToString to find its name.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_PARTIAL_DATA),
        DM_ENUM_NAME(RESULT_OUT_OF_INSTANCES),
        DM_ENUM_NAME(RESULT_OUT_OF_BUFFERS),
        DM_ENUM_NAME(RESULT_INVALID_PARAMETER),
        DM_ENUM_NAME(RESULT_DECODER_ERROR),
        DM_ENUM_NAME(RESULT_OUT_OF_MEMORY),
        DM_ENUM_NAME(RESULT_DEVICE_NOT_FOUND),
        DM_ENUM_NAME(RESULT_OUT_OF_GROUPS),
        DM_ENUM_NAME(RESULT_NO_SUCH_GROUP),
        DM_ENUM_NAME(RESULT_NOTHING_TO_PLAY),
        DM_ENUM_NAME(RESULT_INIT_ERROR),
        DM_ENUM_NAME(RESULT_TRY_AGAIN),
        DM_ENUM_NAME(RESULT_NO_DATA),
        DM_ENUM_NAME(RESULT_DEVICE_LOST),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    void SetDefaultInitializeParams(InitializeParams* params)
    {
        // Fields without a line below are left as zero.
        memset(params, 0, sizeof(*params));
        params->m_OutputDevice = "default";
        params->m_MasterGain = 1.0f;
        params->m_MaxSoundData = 128;
        params->m_FrameCount = 0;
        params->m_MaxInstances = 256;
        params->m_UseThread = true;
        params->m_UseLinearGain = true;
    }

    // Puts the device at the front of the list. The comparison is by pointer: registering the same
    // one twice would otherwise link it to itself or form a ring, and FindDevice could loop
    // forever.
    void RegisterDevice(DeviceType* device)
    {
        for (DeviceType* d = g_FirstDevice; d; d = d->m_Next)
        {
            if (d == device)
                return;
        }
        device->m_Next = g_FirstDevice;
        g_FirstDevice = device;
    }

    uint32_t GetDefaultFrameCount(uint32_t mix_rate)
    {
        if (mix_rate == 48000)
            return 1024;
        if (mix_rate == 44100)
            return 768;
        // The integer division comes first, then 5 percent is added and the result is rounded up
        // to a multiple of 32. For 32000 Hz, 16 becomes 16.8, then 17, giving 544 frames; for
        // 96000 Hz, 50 becomes 53, giving 1696.
        return (uint32_t)ceilf((float)(mix_rate / 1920) * 1.05f) * 32;
    }

    void GetDecoderOutputSettings(DecoderOutputSettings* out)
    {
        out->m_UseNormalizedFloatRange = false;
        out->m_UseInterleaved = false;
    }

    // With linear gain the value passes through unclamped. Otherwise it is held to 0..1 and put on
    // an exponential curve, where 0.5 becomes about 0.032 and 1.0 comes out slightly above 1 and
    // is capped.
    float MapGain(const SoundSystem* sound, float gain)
    {
        if (sound->m_UseLinearGain)
            return gain;
        float x = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
        float y = 0.001f * expf(6.908f * x);
        // The curve alone would give 0.001 at zero. Scaling the lowest tenth down linearly makes a
        // gain of 0 true silence; 0.05 is halved to about 0.0007.
        if (x < 0.1f)
            y = y * (10.0f * x);
        return y < 1.0f ? y : 1.0f;
    }

    bool AllocateAligned(void** memory, uint64_t size)
    {
        *memory = 0;
        // Sizes of 4 GiB and more are refused before the cast, which would otherwise cut them down
        // to a small allocation that appears to succeed.
        return size < 0x100000000ull && dmMemory::AlignedMalloc(memory, 16, (uint32_t)size) == dmMemory::RESULT_OK;
    }

    // Moves the first keep floats to a new block of count floats; keep must not exceed count. With
    // a null array and keep 0 it serves as the first allocation. What follows the kept part is
    // uninitialized, and on failure the old array stays in place.
    bool GrowFloats(float** array, uint32_t keep, uint32_t count)
    {
        void* memory = 0;
        if (!AllocateAligned(&memory, (uint64_t)count * sizeof(float)))
            return false;
        if (*array && keep)
            memcpy(memory, *array, keep * sizeof(float));
        dmMemory::AlignedFree(*array);
        *array = (float*)memory;
        return true;
    }

    // Leaves SOUND_MAX_HISTORY frames of silence rather than none, so playback begins with a full
    // history of zeros. The buffers must be at least that long.
    void ResetCarriedFrames(SoundInstance* instance)
    {
        for (int c = 0; c < 2; ++c)
            memset(instance->m_Frames[c], 0, SOUND_MAX_HISTORY * sizeof(float));
        instance->m_FrameCount = SOUND_MAX_HISTORY;
    }

    // Clears what is carried between mixes, but not the decoder's position; m_RewindPending takes
    // care of that.
    void ClearPlayback(SoundInstance* instance)
    {
        instance->m_FrameFraction = 0;
        instance->m_EndOfStream = false;
        ResetCarriedFrames(instance);
    }

    // Releases the lock until the mixer is done with the instance's decoder
    // (only for what reads or frees the decoder itself).
    static void WaitForMixer(SoundLock& lock, SoundInstance* instance)
    {
        // The flag is read with the lock held, and the sleep happens without it so that the mixer
        // can get in to finish. Since the lock is let go, callers must not rely on state they read
        // before the wait.
        while (instance->m_Mixing)
        {
            dmMutex::Unlock(lock.m_Mutex);
            dmTime::Sleep(100);
            dmMutex::Lock(lock.m_Mutex);
        }
    }

    // The same until no instance of the data is being mixed: the mixer
    // reads the data's callback while it decodes.
    static void WaitForMixerOfData(SoundSystem* sound, SoundLock& lock, const SoundData* data)
    {
        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            // Free slots are skipped by their index, because their other fields may be left from
            // earlier use.
            if (instance->m_Index != INVALID_INDEX && instance->m_SoundDataIndex == data->m_Index && instance->m_Mixing)
            {
                WaitForMixer(lock, instance);
                // The loop's increment wraps this to 0.
                i = (uint32_t)-1; // the lock was let go: every slot again
            }
        }
    }

    // Returns a pointer into the fixed group array, or null for an unknown hash. Callers that
    // share groups with the mixer hold the lock.
    SoundGroup* FindGroup(SoundSystem* sound, HashValue64 group_hash)
    {
        int* index = sound->m_GroupMap.Get(group_hash);
        return index ? &sound->m_Groups[*index] : 0;
    }

    // The instance must still refer to its sound data: a cleared index of 0xffff lies outside the
    // pool.
    const char* GetSoundName(SoundSystem* sound, const SoundInstance* instance)
    {
        return dmHashReverseSafe64(sound->m_SoundData[instance->m_SoundDataIndex].m_NameHash);
    }

    static Result GetOrCreateGroup(SoundSystem* sound, const char* name, SoundGroup** out)
    {
        HashValue64 hash = dmHashString64(name);
        SoundGroup* existing = FindGroup(sound, hash);
        // A name that already exists yields the existing group with its gain unchanged, so adding
        // it again is not an error.
        if (existing)
        {
            *out = existing;
            return RESULT_OK;
        }
        if (sound->m_GroupCount >= MAX_GROUPS)
            return RESULT_OUT_OF_GROUPS;
        uint32_t index = sound->m_GroupCount;
        SoundGroup* group = &sound->m_Groups[index];
        memset((void*)group, 0, sizeof(*group));
        group->m_NameHash = hash;
        // All ramp values begin at full gain, so the first mix does not fade in.
        group->m_Gain.SetAll(1.0f);
        group->m_UserGain = 1.0f;
        for (int c = 0; c < 2; ++c)
        {
            if (!GrowFloats(&group->m_MixBuffer[c], 0, sound->m_FrameCount))
                return RESULT_OUT_OF_MEMORY;
            memset(group->m_MixBuffer[c], 0, sound->m_FrameCount * sizeof(float));
        }
        // The map and the count are updated last: if a mix buffer cannot be allocated, no lookup
        // finds the unfinished group.
        sound->m_GroupMap.Put(hash, (int)index);
        ++sound->m_GroupCount;
        *out = group;
        return RESULT_OK;
    }

    // The newest registration comes first, so of two devices with the same name the later one is
    // found.
    static DeviceType* FindDevice(const char* name)
    {
        for (DeviceType* d = g_FirstDevice; d; d = d->m_Next)
        {
            if (strcmp(d->m_Name, name) == 0)
                return d;
        }
        return 0;
    }

    // Each setting falls back to the value already in the parameters, and without a configuration
    // they stay as they are.
    static void ReadSettings(HConfigFile config, InitializeParams* p)
    {
        if (!config)
            return;
        float gain = dmConfigFile::GetFloat(config, "sound.gain", p->m_MasterGain);
        // NaN is the one value that differs from itself. As master gain it would spread into
        // everything multiplied by it.
        if (gain == gain)
            p->m_MasterGain = gain;
        else
            dmLogWarning("The project setting 'sound.gain' is not a number; using %g", p->m_MasterGain);
        // Slots are indexed in 16 bits, 0xffff meaning none.
        p->m_MaxSoundData = dmConfigFile::GetCount(config, "sound.max_sound_data", p->m_MaxSoundData, INVALID_INDEX);
        p->m_MaxInstances = dmConfigFile::GetCount(config, "sound.max_sound_instances", p->m_MaxInstances, INVALID_INDEX);
        // 0: the default for the device and its rate.
        p->m_FrameCount = dmConfigFile::GetCount(config, "sound.sample_frame_count", p->m_FrameCount, MAX_FRAME_COUNT);
        p->m_UseLinearGain = dmConfigFile::GetInt(config, "sound.use_linear_gain", p->m_UseLinearGain ? 1 : 0) != 0;
    }

    // Slot indices are 16 bits with 0xffff meaning free; mix and output
    // buffers are sized from the frame count.
    static void ClampParams(InitializeParams* p)
    {
        // Repeats the limits for values that came from the caller's parameters instead of the
        // settings. A count of 0xffff gives indices up to 0xfffe, so the marker 0xffff cannot be a
        // real slot.
        if (p->m_MaxInstances > INVALID_INDEX)
            p->m_MaxInstances = INVALID_INDEX;
        if (p->m_MaxSoundData > INVALID_INDEX)
            p->m_MaxSoundData = INVALID_INDEX;
        if (p->m_FrameCount > MAX_FRAME_COUNT)
        {
            dmLogWarning("A sound frame count of %u is more than %u; %u is used", p->m_FrameCount, MAX_FRAME_COUNT, MAX_FRAME_COUNT);
            p->m_FrameCount = MAX_FRAME_COUNT;
        }
    }

    // Opens the named output device. Without one (none of that name, or it
    // failed) *device_type and *device are null and the mix rate is 44100.
    static Result OpenDevice(const char* name, OpenDeviceParams* open_params, DeviceType** device_type, void** device, DeviceInfo* info)
    {
        *device_type = FindDevice(name);
        *device = 0;
        memset(info, 0, sizeof(*info));
        // Stays the result when no device has the name.
        Result device_result = RESULT_DEVICE_NOT_FOUND;
        if (*device_type)
        {
            device_result = (*device_type)->m_Open(open_params, device);
            if (device_result == RESULT_OK)
                (*device_type)->m_DeviceInfo(*device, info);
            // Mix buffers are bounded by MAX_FRAME_COUNT, so a device that wants larger blocks is
            // closed again and treated as one that failed to open.
            if (device_result == RESULT_OK && info->m_FrameCount > MAX_FRAME_COUNT)
            {
                dmLogError("The device '%s' asks for %u frames a buffer, more than %u", name, info->m_FrameCount, MAX_FRAME_COUNT);
                (*device_type)->m_Close(*device);
                // Wipes the refused frame count, which Initialize would otherwise use to size its
                // buffers.
                memset(info, 0, sizeof(*info));
                device_result = RESULT_INIT_ERROR;
            }
        }
        if (device_result != RESULT_OK)
        {
            dmLogError("Failed to open device '%s'", name);
            *device_type = 0;
            *device = 0;
            // With no frame count requested, this rate leads to the default of 768 frames.
            info->m_MixRate = 44100;
        }
        return device_result;
    }

    // Gives every slot its two frame buffers once; they stay with the slot when instances come and
    // go, and Finalize frees them.
    static void NewInstancePool(SoundSystem* sound, uint32_t count)
    {
        sound->m_Instances.SetCapacity(count);
        sound->m_Instances.SetSize(count);
        sound->m_InstancesFree.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            memset((void*)instance, 0, sizeof(*instance));
            instance->m_Index = INVALID_INDEX;
            instance->m_SoundDataIndex = INVALID_INDEX;
            instance->m_Speed = 1.0f;
            instance->m_FrameCapacity = SOUND_INSTANCE_FRAME_CAPACITY;
            for (int c = 0; c < 2; ++c)
            {
                GrowFloats(&instance->m_Frames[c], 0, SOUND_INSTANCE_FRAME_CAPACITY);
                memset(instance->m_Frames[c], 0, SOUND_INSTANCE_FRAME_CAPACITY * sizeof(float));
            }
        }
        // Pushed from high to low, so the top of the stack is slot 0: a count of 3 pushes 2, 1, 0.
        for (uint32_t i = count; i > 0; --i)
            sound->m_InstancesFree.Push((uint16_t)(i - 1));
    }

    // Sound data handles are pointers into this array, so it must not be resized while any are in
    // use.
    static void NewSoundDataPool(SoundSystem* sound, uint32_t count)
    {
        sound->m_SoundData.SetCapacity(count);
        sound->m_SoundData.SetSize(count);
        sound->m_SoundDataFree.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            memset((void*)&sound->m_SoundData[i], 0, sizeof(SoundData));
            sound->m_SoundData[i].m_Index = INVALID_INDEX;
        }
        for (uint32_t i = count; i > 0; --i)
            sound->m_SoundDataFree.Push((uint16_t)(i - 1));
    }

    // The device's output buffers, of the mix's frame count in its sample format.
    static void NewOutBuffers(SoundSystem* sound, uint16_t count)
    {
        sound->m_OutBufferCount = count;
        // Two channels of 4-byte floats or 2-byte integers: 1024 frames take 8192 or 4096 bytes.
        // The frame count and the output format must be set before this is called.
        uint64_t out_size = (uint64_t)sound->m_FrameCount * 2 * (sound->m_UseFloatOutput ? 4 : 2);
        for (uint32_t i = 0; i < sound->m_OutBufferCount; ++i)
        {
            dmMemory::AlignedMalloc(&sound->m_OutBuffers[i], 16, (uint32_t)out_size);
            memset(sound->m_OutBuffers[i], 0, out_size);
        }
    }

    // A failed platform setup returns with nothing created. A failed device does not stop the
    // rest: the system is built without output and the device's error is returned, so Finalize is
    // still needed after such a result.
    Result Initialize(HConfigFile config, const InitializeParams* params)
    {
        Result r = PlatformInitialize(config, params);
        if (r != RESULT_OK)
            return r;

        // Worked on as a copy, since settings and limits change the values.
        InitializeParams p = *params;
        ReadSettings(config, &p);
        ClampParams(&p);

        OpenDeviceParams open_params;
        // This count is both requested from the device and used for the system's own output
        // buffers.
        open_params.m_BufferCount = p.m_UseThread ? 3 : 4;
        open_params.m_FrameCount = p.m_FrameCount;

        DeviceType* device_type = 0;
        void* device = 0;
        DeviceInfo info;
        Result device_result = OpenDevice(p.m_OutputDevice, &open_params, &device_type, &device, &info);

        SoundSystem* sound = new SoundSystem();
        g_SoundSystem = sound;
        sound->m_HasWindowFocus = true;
        sound->m_DeviceType = device_type;
        sound->m_Device = device;
        sound->m_OpenParams = open_params;

        dmSoundCodec::NewCodecContextParams codec_params;
        // One decoder for each instance slot, so a free instance slot should find a decoder to go
        // with it.
        codec_params.m_MaxDecoders = p.m_MaxInstances;
        sound->m_CodecContext = dmSoundCodec::New(&codec_params);

        sound->m_MixRate = info.m_MixRate;
        // The device's own frame count wins, then the requested one, then the default for the mix
        // rate.
        sound->m_FrameCount = info.m_FrameCount ? info.m_FrameCount
                              : (p.m_FrameCount ? p.m_FrameCount : GetDefaultFrameCount(sound->m_MixRate));
        sound->m_CurrentFrameCount = sound->m_FrameCount;

        if (!g_DspAnnounced)
        {
            dmLogInfo("  DSP backend: Fallback");
            g_DspAnnounced = true;
        }

        sound->m_UseFloatOutput = info.m_UseFloats;
        sound->m_NonInterleavedOutput = info.m_UseNonInterleaved;
        sound->m_NormalizedFloatOutput = info.m_UseNormalized;
        sound->m_UseLinearGain = p.m_UseLinearGain;

        // The pools and buffers come after the frame count and format fields, from which
        // NewOutBuffers and the groups' mix buffers are sized.
        NewInstancePool(sound, p.m_MaxInstances);
        NewSoundDataPool(sound, p.m_MaxSoundData);
        NewOutBuffers(sound, (uint16_t)open_params.m_BufferCount);

        sound->m_GroupMap.SetCapacity(65, MAX_GROUPS);
        SoundGroup* master = 0;
        GetOrCreateGroup(sound, "master", &master);
        // The gain is kept as given for GetGroupGain, while the ramp holds the mapped value used
        // for mixing.
        master->m_UserGain = p.m_MasterGain;
        master->m_Gain.SetAll(MapGain(sound, p.m_MasterGain));

        sound->m_IsRunning = 1;
        sound->m_IsPaused = 0;
        sound->m_Status = RESULT_NOTHING_TO_PLAY;

        // Comes last because the thread may read any part of the system as soon as it exists.
        // Without a thread no mutex is created either.
        if (p.m_UseThread)
        {
            sound->m_Mutex = dmMutex::New();
            sound->m_Thread = dmThread::New(SoundThread, 0x80000, sound, "sound");
        }

        dmLogInfo("Sound");
        dmLogInfo("  nSamplesPerSec:   %d", (int)sound->m_MixRate);
        dmLogInfo("       useThread:   %d", p.m_UseThread ? 1 : 0);
        // May be an error although the system is up; see the device lookup above.
        return device_result;
    }

    // Does nothing if the system was not initialized or is already finalized. Handles to sound
    // data and instances are invalid afterwards, as their pools go with the system.
    Result Finalize()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;
        sound->m_IsRunning = 0;
        if (sound->m_Thread)
        {
            // The thread must have ended before its mutex, buffers and device are taken away.
            dmThread::Join(sound->m_Thread);
            dmMutex::Delete(sound->m_Mutex);
            sound->m_Mutex = 0;
        }
        PlatformFinalize();
        dmSoundCodec::Delete(sound->m_CodecContext);
        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            for (int c = 0; c < 2; ++c)
                dmMemory::AlignedFree(sound->m_Instances[i].m_Frames[c]);
        }
        for (uint32_t i = 0; i < sound->m_SoundData.Size(); ++i)
            free(sound->m_SoundData[i].m_Data);
        dmMemory::AlignedFree(sound->m_DecoderTemp);
        for (int c = 0; c < 2; ++c)
            dmMemory::AlignedFree(sound->m_InputTemp[c]);
        for (uint32_t i = 0; i < sound->m_OutBufferCount; ++i)
            dmMemory::AlignedFree(sound->m_OutBuffers[i]);
        // Goes over all slots, not just m_GroupCount, to reach a buffer left in a slot whose
        // creation failed halfway.
        for (uint32_t i = 0; i < MAX_GROUPS; ++i)
        {
            for (int c = 0; c < 2; ++c)
                dmMemory::AlignedFree(sound->m_Groups[i].m_MixBuffer[c]);
        }
        if (sound->m_Device)
        {
            // The device is stopped before it is closed, and after the join, when the mixer thread
            // can no longer queue to it.
            if (sound->m_IsDeviceStarted)
                sound->m_DeviceType->m_Stop(sound->m_Device);
            sound->m_DeviceType->m_Close(sound->m_Device);
        }
        delete sound;
        g_SoundSystem = 0;
        return RESULT_OK;
    }

    // Sound data.

    static Result NewSoundDataInternal(const void* data, uint32_t size, FSoundDataGetData callback, void* context,
                                       SoundDataType type, HSoundData* out, HashValue64 name_hash)
    {
        // The cast turns a negative type into a large number, so one comparison checks both ends.
        dmAssert((uint32_t)type <= SOUND_DATA_TYPE_OPUS);
        SoundSystem* sound = g_SoundSystem;
        uint16_t index;
        {
            SoundLock lock(sound);
            if (sound->m_SoundDataFree.Empty())
            {
                *out = 0;
                dmLogError("Out of sound data slots (%u). Increase the project setting 'sound.max_sound_data'",
                           sound->m_SoundData.Size());
                return RESULT_OUT_OF_INSTANCES;
            }
            // Taking the index off the stack reserves the slot, and no instance refers to it yet,
            // so the fields below are filled in without the lock.
            index = sound->m_SoundDataFree.Back();
            sound->m_SoundDataFree.Pop();
        }
        SoundData* sd = &sound->m_SoundData[index];
        sd->m_Type = type;
        sd->m_Index = index;
        sd->m_NameHash = name_hash;
        sd->m_Context = context;
        sd->m_Callback = callback;
        // This reference belongs to the caller and ends with DeleteSoundData; each instance adds
        // its own.
        sd->m_RefCount = 1;
        // Makes the first instance open its decoder at once and check the sound.
        sd->m_SetUp = false;
        sd->m_Data = 0;
        sd->m_Size = 0;
        if (data)
        {
            // The bytes are copied, so the caller's buffer may go away after the call. For
            // streaming data this is skipped and the size stays 0.
            sd->m_Data = malloc(size);
            memcpy(sd->m_Data, data, size);
            sd->m_Size = size;
        }
        *out = sd;
        return RESULT_OK;
    }

    Result NewSoundData(const void* data, uint32_t size, SoundDataType type, HSoundData* out, HashValue64 name_hash)
    {
        dmAssert(data);
        return NewSoundDataInternal(data, size, 0, 0, type, out, name_hash);
    }

    Result NewSoundDataStreaming(FSoundDataGetData callback, void* context, SoundDataType type, HSoundData* out,
                                 HashValue64 name_hash)
    {
        // The context is handed to the callback at each read, so it must stay valid until the
        // callback is replaced or the data is released.
        dmAssert(callback && context);
        return NewSoundDataInternal(0, 0, callback, context, type, out, name_hash);
    }

    Result SetSoundDataCallback(HSoundData data, FSoundDataGetData callback, void* context)
    {
        if (!g_SoundSystem) // finalized: the slots are gone
            return RESULT_OK;
        SoundLock lock(g_SoundSystem);
        // On return the lock is held and no instance of this data is being mixed, so the callback
        // and its context change together between reads.
        WaitForMixerOfData(g_SoundSystem, lock, data);
        data->m_Callback = callback;
        data->m_Context = context;
        // With a new callback the next instance opens and checks its decoder again; with none,
        // instances just reserve one.
        data->m_SetUp = data->m_Callback == 0;
        return RESULT_OK;
    }

    // False for released data and for streaming data whose callback was set to null.
    bool IsSoundDataValid(HSoundData data)
    {
        return data->m_Callback != 0 || data->m_Data != 0;
    }

    // Adds a fixed 56 bytes to the payload, so 1000 bytes are reported as 1056 and streaming data
    // as 56.
    uint32_t GetSoundResourceSize(HSoundData data)
    {
        return data->m_Size + 56;
    }

    uint32_t GetSoundDataSize(HSoundData data)
    {
        return data->m_Size;
    }

    bool IsSoundDataStreaming(HSoundData data)
    {
        return data->m_Callback != 0;
    }

    SoundDataType GetSoundDataType(HSoundData data)
    {
        return data->m_Type;
    }

    // Gives up one reference. The creator may call this while instances still use the data; the
    // memory and the slot go when the last one is deleted. DeleteSoundInstance calls it with the
    // lock already held, so the same thread takes the lock twice.
    Result DeleteSoundData(HSoundData data)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized: the slots are gone
            return RESULT_OK;
        SoundLock lock(sound);
        dmAssert(data->m_RefCount > 0);
        // Compares the count before the decrement. Data with two instances stands at 3; the
        // creator's call leaves 2, and the second instance to go finds 1 and frees it.
        if (data->m_RefCount-- == 1)
        {
            free(data->m_Data);
            // Finalize frees the pointer of each slot, so a stale one here would be freed twice.
            data->m_Data = 0;
            data->m_Size = 0;
            data->m_Callback = 0;
            data->m_Context = 0;
            sound->m_SoundDataFree.Push(data->m_Index);
            data->m_Index = INVALID_INDEX;
        }
        return RESULT_OK;
    }

    // Streaming data passes the request and its result straight through the callback. For data in
    // memory, 100 bytes read at offset 90 with a size of 20 give 10 bytes and RESULT_PARTIAL_DATA,
    // and offset 100 gives RESULT_NO_DATA. It takes no lock itself.
    Result SoundDataRead(HSoundData data, uint32_t offset, uint32_t size, void* out, uint32_t* out_read)
    {
        if (data->m_Callback)
            return data->m_Callback(data->m_Context, offset, size, out, out_read);
        if (!data->m_Data || offset >= data->m_Size)
            return RESULT_NO_DATA;
        if (size == 0)
        {
            if (out_read)
                *out_read = 0;
            return RESULT_OK;
        }
        // Cannot wrap, because offsets at or past the end have returned above.
        uint32_t left = data->m_Size - offset;
        uint32_t n = left < size ? left : size;
        memcpy(out, (const uint8_t*)data->m_Data + offset, n);
        if (out_read)
            *out_read = n;
        return n < size ? RESULT_PARTIAL_DATA : RESULT_OK;
    }

    // Instances.

    // Sample rates a stream may declare.
    static const uint32_t MIN_STREAM_RATE = 8000;
    static const uint32_t MAX_STREAM_RATE = 192000;

    // Needs a decoder that is already open, as the rate comes from the stream itself. Both limits
    // are accepted.
    static bool HasPlayableRate(SoundSystem* sound, HSoundData data, dmSoundCodec::HDecoder decoder)
    {
        dmSoundCodec::Info info;
        dmSoundCodec::GetInfo(sound->m_CodecContext, decoder, &info);
        if (info.m_Rate >= MIN_STREAM_RATE && info.m_Rate <= MAX_STREAM_RATE)
            return true;
        dmLogWarning("Sound '%s' declares a sample rate of %u Hz, outside %u..%u Hz: refused",
                     dmHashReverseSafe64(data->m_NameHash), info.m_Rate, MIN_STREAM_RATE, MAX_STREAM_RATE);
        return false;
    }

    void LogDecoderError(const SoundData* data, dmSoundCodec::Result r)
    {
        const char* name = dmHashReverseSafe64(data->m_NameHash);
        // The cast depends on both enums listing the formats with the same values.
        dmSoundCodec::Format format = (dmSoundCodec::Format)data->m_Type;
        if (r == dmSoundCodec::RESULT_UNSUPPORTED)
            dmLogError("Sound '%s' uses %s, but no decoder was found. Ensure the codec is included in your App Manifest.", name,
                       dmSoundCodec::FormatToString(format));
        else
            dmLogError("Failed to decode sound %s: (%d)", name, (int)r);
    }

    // The first instance of a sound opens its decoder here, which reports a
    // damaged or unplayable sound to the caller (with its line). In-memory
    // data does not change, so later instances leave the open (the costly
    // part of a start) to the mixer.
    static bool SetUpDecoder(SoundSystem* sound, HSoundData data, dmSoundCodec::HDecoder* decoder)
    {
        dmSoundCodec::Format format = (dmSoundCodec::Format)data->m_Type;
        // Reserving takes a decoder without opening the data; PrepareDecoder or the mixer opens it
        // at first use.
        dmSoundCodec::Result r = data->m_SetUp ? dmSoundCodec::ReserveDecoder(sound->m_CodecContext, format, decoder)
                                               : dmSoundCodec::NewDecoder(sound->m_CodecContext, format, data, decoder);
        if (r != dmSoundCodec::RESULT_OK)
        {
            LogDecoderError(data, r);
            return false;
        }
        // A merely reserved decoder has no stream information to check yet.
        if (data->m_SetUp)
            return true;
        if (!HasPlayableRate(sound, data, *decoder))
        {
            // Returned here because the caller gets no handle to delete on failure.
            dmSoundCodec::DeleteDecoder(sound->m_CodecContext, *decoder);
            return false;
        }
        // Streaming data is not marked, so each of its instances opens its decoder here and
        // reports errors to its caller.
        data->m_SetUp = data->m_Callback == 0;
        return true;
    }

    Result NewSoundInstance(HSoundData data, HSoundInstance* out)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundInstance* instance;
        dmSoundCodec::HDecoder decoder = 0;
        {
            SoundLock lock(sound);
            // The slot is only checked for now and taken after the decoder is ready, so a decoder
            // error leaves no slot to give back.
            if (sound->m_InstancesFree.Empty())
            {
                *out = 0;
                dmLogError("Out of sound data instance slots (%u). Increase the project setting 'sound.max_sound_instances'",
                           sound->m_Instances.Size());
                return RESULT_OUT_OF_INSTANCES;
            }
        }
        // Outside the lock: the mixer never reads the codec context's free
        // list, and only this thread takes slots.
        if (!SetUpDecoder(sound, data, &decoder))
        {
            *out = 0;
            return RESULT_DECODER_ERROR;
        }
        {
            SoundLock lock(sound);
            uint16_t index = sound->m_InstancesFree.Back();
            sound->m_InstancesFree.Pop();
            instance = &sound->m_Instances[index];
            dmAssert(instance->m_Index == INVALID_INDEX);
            // The mixer walks every slot: the new one is filled in under the lock.
            instance->m_Index = index;
            // Keeps the data alive until DeleteSoundInstance, even if its creator lets go of it
            // first.
            ++data->m_RefCount;
            instance->m_SoundDataIndex = data->m_Index;
            instance->m_Gain.SetAll(1.0f);
            // Pan is stored as 0..1, so 0.5 is the centre that GetParameter reports as 0.
            instance->m_Pan.SetAll(0.5f);
            // 0.70711 is the square root of one half.
            for (int i = 0; i < 4; ++i)
                instance->m_Scale[i].SetAll(0.70711f);
            instance->m_Looping = false;
            instance->m_EndOfStream = false;
            instance->m_Playing = false;
            instance->m_ParametersChanged = true;
            instance->m_FirstMix = true;
            instance->m_RewindPending = false;
            instance->m_Decoder = decoder;
            instance->m_Group = MASTER_GROUP_HASH;
            instance->m_FrameFraction = 0;
            ResetCarriedFrames(instance);
        }
        *out = instance;
        return RESULT_OK;
    }

    // The decoder rewinds at its next use (the mixer may be decoding it);
    // what the mixer carries is cleared now or when it is done.
    static void StopInstance(SoundSystem* sound, SoundInstance* instance)
    {
        // Paused and already stopped instances leave here, so m_PlayingCount drops once for each
        // instance that was counted.
        if (!instance->m_Playing)
            return;
        instance->m_Playing = false;
        --sound->m_PlayingCount;
        instance->m_RewindPending = true;
        // While the mixer is working on the instance its carried frames are in use and must not be
        // cleared here.
        if (!instance->m_Mixing)
            ClearPlayback(instance);
    }

    // Before the main thread reads the decoder (the mixer is not in it):
    // opened if the mixer has not opened it yet, rewound if stopped.
    static Result PrepareDecoder(SoundSystem* sound, SoundInstance* instance)
    {
        if (!dmSoundCodec::IsDecoderOpen(instance->m_Decoder))
        {
            // A decoder opened just now is at its start, so a pending rewind has nothing left to
            // do.
            instance->m_RewindPending = false;
            dmSoundCodec::Result r = dmSoundCodec::OpenDecoder(instance->m_Decoder, &sound->m_SoundData[instance->m_SoundDataIndex]);
            if (r != dmSoundCodec::RESULT_OK)
            {
                LogDecoderError(&sound->m_SoundData[instance->m_SoundDataIndex], r);
                return RESULT_DECODER_ERROR;
            }
        }
        if (instance->m_RewindPending)
        {
            instance->m_RewindPending = false;
            dmSoundCodec::Reset(sound->m_CodecContext, instance->m_Decoder);
        }
        return RESULT_OK;
    }

    // Stops the instance, waits for the mixer, and only then recycles the slot, the data reference
    // and the decoder, all under the lock.
    Result DeleteSoundInstance(HSoundInstance instance)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        if (instance->m_Playing)
        {
            // Logged first, while the instance still has the index the name is looked up by.
            dmLogError("Deleting playing sound instance (%s)", GetSoundName(sound, instance));
            StopInstance(sound, instance);
        }
        // Stopping comes before this wait, during which the lock is released; the decoder deleted
        // below must be out of the mixer's hands.
        WaitForMixer(lock, instance);
        instance->m_RewindPending = false;
        // Saved because the field is cleared before the data's reference is given up.
        uint16_t data_index = instance->m_SoundDataIndex;
        sound->m_InstancesFree.Push(instance->m_Index);
        instance->m_Index = INVALID_INDEX;
        instance->m_SoundDataIndex = INVALID_INDEX;
        DeleteSoundData(&sound->m_SoundData[data_index]);
        dmSoundCodec::DeleteDecoder(sound->m_CodecContext, instance->m_Decoder);
        instance->m_Decoder = 0;
        instance->m_FrameCount = 0;
        instance->m_FrameFraction = 0;
        // NewSoundInstance does not set the speed, so the next user of this slot depends on the
        // reset here.
        instance->m_Speed = 1.0f;
        instance->m_EndOfStream = false;
        return RESULT_OK;
    }

    // Continues from the decoder's present position, which may have been moved by SetStartTime.
    // Calling it on a playing instance changes nothing and does not count it twice.
    Result Play(HSoundInstance instance)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        if (!instance->m_Playing)
        {
            instance->m_Playing = true;
            ++sound->m_PlayingCount;
        }
        return RESULT_OK;
    }

    // Unlike Pause, this asks for a rewind, so the next Play begins at the start.
    Result Stop(HSoundInstance instance)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        StopInstance(sound, instance);
        return RESULT_OK;
    }

    Result Pause(HSoundInstance instance, bool pause)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;
        SoundLock lock(sound);
        // True just when the state has to change: pausing a playing instance or resuming one that
        // is not. The decoder and the carried frames are left alone, so a paused sound goes on
        // where it was.
        if (pause == instance->m_Playing)
        {
            instance->m_Playing = !pause;
            sound->m_PlayingCount += pause ? -1 : 1;
        }
        return RESULT_OK;
    }

    // Also false for a paused instance.
    bool IsPlaying(HSoundInstance instance)
    {
        SoundLock lock(g_SoundSystem);
        return instance->m_Playing;
    }

    Result SetLooping(HSoundInstance instance, bool looping, int8_t loop_count)
    {
        SoundLock lock(g_SoundSystem);
        instance->m_Looping = looping;
        instance->m_LoopCount = loop_count;
        return RESULT_OK;
    }

    // A silent instance takes the value at once, since there is nothing to glide from. For a
    // playing one only the target moves, which avoids a jump in the output.
    static void SetRamp(Ramp* ramp, bool playing, float value)
    {
        if (!playing)
            ramp->m_Prev = ramp->m_Current = value;
        ramp->m_Next = value;
    }

    // Under the lock: the mixer writes the same instance's ramps and flags.
    Result SetParameter(HSoundInstance instance, Parameter parameter, const dmVMath::Vector4& value)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        float x = value.getX();
        // NaN has to be caught here, because it fails both comparisons of the clamps below and
        // would pass through them.
        if (x != x)
        {
            dmLogError("Invalid value NaN for parameter %d (%s)", (int)parameter, GetSoundName(sound, instance));
            return RESULT_INVALID_PARAMETER;
        }
        switch (parameter)
        {
        case PARAMETER_SPEED:
            // Takes effect without a ramp and is held to 0..50.
            instance->m_Speed = x < 0.0f ? 0.0f : (x > 50.0f ? 50.0f : x);
            return RESULT_OK;
        case PARAMETER_PAN:
        {
            // Maps -1..1 to 0..1 after clamping: 0.5 is stored as 0.75, and GetParameter turns it
            // back.
            float p = ((x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x)) + 1.0f) * 0.5f;
            SetRamp(&instance->m_Pan, instance->m_Playing, p);
            instance->m_ParametersChanged = true;
            return RESULT_OK;
        }
        case PARAMETER_GAIN:
            SetRamp(&instance->m_Gain, instance->m_Playing, MapGain(sound, x));
            instance->m_ParametersChanged = true;
            return RESULT_OK;
        }
        dmLogError("Invalid parameter: %d (%s)\n", (int)parameter, GetSoundName(sound, instance));
        return RESULT_INVALID_PARAMETER;
    }

    // Reports the ramp's target, not the value reached so far. The gain comes back as mapped:
    // without linear gain, 0.5 reads as about 0.032.
    Result GetParameter(HSoundInstance instance, Parameter parameter, dmVMath::Vector4* out)
    {
        SoundLock lock(g_SoundSystem);
        switch (parameter)
        {
        case PARAMETER_SPEED: *out = dmVMath::Vector4(instance->m_Speed, 0, 0, 0); return RESULT_OK;
        case PARAMETER_PAN:   *out = dmVMath::Vector4(instance->m_Pan.m_Next * 2.0f - 1.0f, 0, 0, 0); return RESULT_OK;
        case PARAMETER_GAIN:  *out = dmVMath::Vector4(instance->m_Gain.m_Next, 0, 0, 0); return RESULT_OK;
        }
        return RESULT_INVALID_PARAMETER;
    }

    Result SetInstanceGroup(HSoundInstance instance, HashValue64 group_hash)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundLock lock(sound);
        if (!FindGroup(sound, group_hash))
            return RESULT_NO_SUCH_GROUP;
        // The hash is stored instead of a pointer, so the group is looked up again when needed.
        instance->m_Group = group_hash;
        return RESULT_OK;
    }

    // Skips the decoder forward to the frame; the sound mutex is held.
    static Result SkipToFrame(SoundSystem* sound, SoundInstance* instance, uint64_t frame)
    {
        dmSoundCodec::Info info;
        dmSoundCodec::GetInfo(sound->m_CodecContext, instance->m_Decoder, &info);
        // 32-bit mono or planar samples count 4 bytes a frame whatever the number of channels.
        // Otherwise all channels count: 16-bit stereo gives 4 and 32-bit interleaved stereo gives
        // 8.
        uint32_t bytes_per_frame = (info.m_BitsPerSample == 32 && (info.m_Channels == 1 || !info.m_IsInterleaved))
                                       ? 4 : (info.m_BitsPerSample / 8) * info.m_Channels;
        uint64_t bytes = frame * bytes_per_frame;
        while (bytes > 0)
        {
            // Skip takes a 32-bit size, so long distances go in pieces: 3000000000 bytes are asked
            // for as 2147483647 and then 852516353, if each is skipped in full.
            uint32_t ask = bytes > 0x7fffffff ? 0x7fffffff : (uint32_t)bytes;
            uint32_t skipped = 0;
            dmSoundCodec::Result r = dmSoundCodec::Skip(sound->m_CodecContext, instance->m_Decoder, ask, &skipped);
            // A position past the end leaves the decoder at the end and is not an error.
            if (r == dmSoundCodec::RESULT_END_OF_STREAM)
                break;
            if (r != dmSoundCodec::RESULT_OK)
                return RESULT_DECODER_ERROR;
            // Without progress the loop would not end.
            if (skipped == 0)
                break;
            // Guards against wrapping if the decoder skipped more than was left.
            bytes -= skipped < bytes ? skipped : bytes;
        }
        return RESULT_OK;
    }

    // Skips forward from where the decoder stands, which is the start for a new or stopped
    // instance. Zero or negative times leave the position alone.
    Result SetStartTime(HSoundInstance instance, float seconds)
    {
        SoundSystem* sound = g_SoundSystem;
        if (seconds <= 0.0f || !sound)
            return RESULT_OK;
        SoundLock lock(sound);
        // Skipping moves the decoder, so the mixer must be out of it; the lock then stays held
        // until the skip is done.
        WaitForMixer(lock, instance);
        Result r = PrepareDecoder(sound, instance);
        if (r != RESULT_OK)
            return r;
        dmSoundCodec::Info info;
        dmSoundCodec::GetInfo(sound->m_CodecContext, instance->m_Decoder, &info);
        // The frame is counted at the stream's own rate, not the mix rate: 1.5 s at 44100 Hz is
        // frame 66150. The product is taken in double because a float cannot hold every frame
        // number beyond 16777216.
        return SkipToFrame(sound, instance, (uint64_t)((double)seconds * info.m_Rate));
    }

    Result SetStartFrame(HSoundInstance instance, uint32_t frame)
    {
        SoundSystem* sound = g_SoundSystem;
        if (frame == 0 || !sound)
            return RESULT_OK;
        SoundLock lock(sound);
        WaitForMixer(lock, instance);
        Result r = PrepareDecoder(sound, instance);
        if (r != RESULT_OK)
            return r;
        return SkipToFrame(sound, instance, frame);
    }

    // Hands out 0xfffffffe and then 0 again, so 0xffffffff is not returned as a counter value.
    uint32_t GetAndIncreasePlayCounter()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized
            return 0;
        if (sound->m_PlayCounter == 0xFFFFFFFF)
        {
            sound->m_PlayCounter = 1;
            return 0;
        }
        return sound->m_PlayCounter++;
    }

    // Groups.

    Result AddGroup(const char* name)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        SoundGroup* group = 0;
        return GetOrCreateGroup(sound, name, &group);
    }

    // A stopped instance still counts while it holds frames, and one whose previous gain is 0 does
    // not count even if it is playing.
    static bool IsGroupAudible(SoundSystem* sound, HashValue64 group_hash)
    {
        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            const SoundInstance& instance = sound->m_Instances[i];
            if (instance.m_Index != INVALID_INDEX && instance.m_Group == group_hash &&
                (instance.m_Playing || instance.m_FrameCount != 0) && instance.m_Gain.m_Prev != 0.0f)
                return true;
        }
        return false;
    }

    Result SetGroupGain(HashValue64 group_hash, float gain)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        SoundGroup* group = FindGroup(sound, group_hash);
        if (!group)
            return RESULT_NO_SUCH_GROUP;
        // Refused before anything is written, so the group keeps its old gain.
        if (gain != gain)
            return RESULT_INVALID_PARAMETER;
        float g = MapGain(sound, gain);
        // When nothing in the group can be heard the new gain applies at once; otherwise the ramp
        // leads from the current gain to the new one.
        if (!IsGroupAudible(sound, group_hash))
            group->m_Gain.m_Prev = group->m_Gain.m_Current = g;
        group->m_Gain.m_Next = g;
        group->m_UserGain = gain;
        return RESULT_OK;
    }

    // Returns the gain as it was set, before the mapping.
    Result GetGroupGain(HashValue64 group_hash, float* out)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        SoundGroup* group = FindGroup(sound, group_hash);
        if (!group)
            return RESULT_NO_SUCH_GROUP;
        *out = group->m_UserGain;
        return RESULT_OK;
    }

    Result GetGroupHashes(uint32_t* count, HashValue64* hashes)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        // On entry *count is the room in the array, on return the number written. Hashes come in
        // order of creation, with the master group first.
        dmAssert(*count >= sound->m_GroupCount);
        for (uint32_t i = 0; i < sound->m_GroupCount; ++i)
            hashes[i] = sound->m_Groups[i].m_NameHash;
        *count = sound->m_GroupCount;
        return RESULT_OK;
    }

    static uint32_t PreviousLevel(uint32_t index)
    {
        // Adding GROUP_MEMORY first keeps the unsigned value from wrapping at 0, whose predecessor
        // is GROUP_MEMORY - 1.
        return (index + GROUP_MEMORY - 1) % GROUP_MEMORY;
    }

    // Root of the mean square over the newest history entries that cover
    // the window; a window longer than the history measures all of it once.
    static void MeasureRMS(const SoundSystem* sound, const SoundGroup* group, uint64_t remaining, float* left, float* right)
    {
        // A window shorter than one frame measures nothing.
        if (sound->m_CurrentFrameCount == 0 || remaining == 0)
            return;
        float sum_left = 0.0f, sum_right = 0.0f;
        uint64_t frames = 0;
        // This is the slot to be written next, so the newest entry is the one before it.
        uint32_t index = group->m_NextMemory;
        for (uint32_t visited = 0; visited < GROUP_MEMORY; ++visited)
        {
            index = PreviousLevel(index);
            sum_left += group->m_SumSquares[index].m_Left;
            sum_right += group->m_SumSquares[index].m_Right;
            uint32_t n = group->m_FrameCounts[index];
            // An entry without frames has not been filled, so the history ends here.
            if (n == 0)
                break;
            frames += n;
            // Entries count as a whole. With 1024 frames in each, a window of 1500 takes two of
            // them and averages over 2048 frames.
            if (n >= remaining)
                break;
            remaining -= n;
        }
        // Avoids a division by zero; the outputs keep the zeros MeasureGroup put there. Below,
        // 32767 brings 16-bit sample levels to a scale where full level is 1.
        if (frames == 0)
            return;
        *left = sqrtf(sum_left / (float)frames) / 32767.0f;
        *right = sqrtf(sum_right / (float)frames) / 32767.0f;
    }

    // The largest sample over the newest history entries that cover the window.
    static void MeasurePeak(const SoundSystem* sound, const SoundGroup* group, uint64_t remaining, float* left, float* right)
    {
        // The history keeps squares, which sort like the magnitudes, so one root at the end is
        // enough.
        float peak_left = 0.0f, peak_right = 0.0f;
        uint32_t index = group->m_NextMemory;
        for (uint32_t visited = 0; visited < GROUP_MEMORY && remaining > 0; ++visited)
        {
            index = PreviousLevel(index);
            uint32_t n = group->m_FrameCounts[index];
            remaining = n >= remaining ? 0 : remaining - n;
            peak_left = fmaxf(peak_left, group->m_PeakSquares[index].m_Left);
            peak_right = fmaxf(peak_right, group->m_PeakSquares[index].m_Right);
            if (n == 0)
                break;
        }
        *left = sqrtf(peak_left) / 32767.0f;
        *right = sqrtf(peak_right) / 32767.0f;
    }

    // A common signature lets MeasureGroup do the lookup, locking and window conversion for both
    // measurements.
    typedef void (*MeasureLevel)(const SoundSystem* sound, const SoundGroup* group, uint64_t window_frames, float* left,
                                 float* right);

    // The window in frames at the mix rate: 0 for a negative or NaN window,
    // and a window beyond the history's reach is held to it.
    static uint64_t WindowFrames(float window_seconds, uint32_t mix_rate)
    {
        double frames = (double)window_seconds * (double)mix_rate;
        // Written as a negation because NaN fails every comparison and so ends up here too. At
        // 48000 Hz, 0.00001 s is 0.48 frames and gives 0.
        if (!(frames >= 1.0))
            return 0;
        // The bound also makes the conversion to an integer valid for a huge or infinite window.
        const double reach = (double)GROUP_MEMORY * MAX_FRAME_COUNT;
        return (uint64_t)(frames < reach ? frames : reach);
    }

    static Result MeasureGroup(HashValue64 group_hash, float window_seconds, MeasureLevel measure, float* left, float* right)
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound) // finalized
            return RESULT_INIT_ERROR;
        SoundLock lock(sound);
        const SoundGroup* group = FindGroup(sound, group_hash);
        if (!group)
            return RESULT_NO_SUCH_GROUP;
        *left = *right = 0.0f;
        measure(sound, group, WindowFrames(window_seconds, sound->m_MixRate), left, right);
        return RESULT_OK;
    }

    Result GetGroupRMS(HashValue64 group_hash, float window_seconds, float* left, float* right)
    {
        return MeasureGroup(group_hash, window_seconds, MeasureRMS, left, right);
    }

    Result GetGroupPeak(HashValue64 group_hash, float window_seconds, float* left, float* right)
    {
        return MeasureGroup(group_hash, window_seconds, MeasurePeak, left, right);
    }

    bool IsMusicPlaying()
    {
        SoundSystem* sound = g_SoundSystem;
        // Works without a system as well: the device then counts as not started and the window as
        // focused.
        return PlatformIsMusicPlaying(sound && sound->m_IsDeviceStarted, sound ? sound->m_HasWindowFocus.load() : true);
    }

    bool IsAudioInterrupted()
    {
        return PlatformIsAudioInterrupted();
    }

    void OnWindowFocus(bool focus)
    {
        // Written without the lock, as the flag is read through load() elsewhere. A change
        // reported while there is no system is not remembered; Initialize assumes focus.
        if (g_SoundSystem)
            g_SoundSystem->m_HasWindowFocus = focus;
    }

    // The mixer changes the rate on a device reset and the playing count as
    // instances end.
    uint32_t GetMixRate()
    {
        // The lock is taken before the null test, so SoundLock has to accept a null system, here
        // and in GetPlayingCount.
        SoundLock lock(g_SoundSystem);
        return g_SoundSystem ? g_SoundSystem->m_MixRate : 0;
    }
    uint32_t GetFrameCount() { return g_SoundSystem ? g_SoundSystem->m_FrameCount : 0; }
    // Paused instances are not included, as Pause takes them out of the count.
    int32_t GetPlayingCount()
    {
        SoundLock lock(g_SoundSystem);
        return g_SoundSystem ? g_SoundSystem->m_PlayingCount : 0;
    }
}
