// The output device "default": the platform audio engine with one player
// node fed with float buffers converted from the mixer's 16-bit stereo.
#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/device_avaudio.h"

#include <math.h>
#include <string.h>

#include <avfaudio/avfaudio.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/mutex.h"

namespace dmDeviceAVAudio
{
    // Cycles a fixed set of buffers between a free stack and the player node: queueing pops one,
    // fills it and schedules it, and the completion callback pushes it back. A configuration or
    // route change only raises a flag; the next queue, free-slot or start call sees it and
    // restarts the engine. The mutex guards the free stack and that flag, which the callbacks
    // touch, while the calling side uses the engine, the player and m_Started without it. Opening
    // builds everything but leaves the engine stopped, starting runs it, and closing removes the
    // observers before the device is deleted.
    struct AVAudioDevice
    {
        avf::AudioEngine*        m_Engine;
        avf::PlayerNode*         m_Player;
        // Owns the buffers for the life of the device; m_Free holds pointers to those of them that
        // are not scheduled.
        dmArray<avf::PCMBuffer*> m_Buffers;
        dmArray<avf::PCMBuffer*> m_Free;
        uint32_t                 m_MixRate;
        uint32_t                 m_FrameCount;
        uint32_t                 m_RequestedBufferCount;
        uint32_t                 m_TotalBufferCount;
        dmMutex::HMutex          m_Mutex;
        uint32_t                 m_ConfigurationObserver;
        uint32_t                 m_RouteObserver;
        bool                     m_Started;
        // Raised by the observers and by a failed start, so that a later call tries the restart
        // again.
        bool                     m_NeedsReconfigure;
    };

    // Rounds half up for values of zero or more; a negative value would not convert properly to
    // the unsigned result.
    static uint32_t Round(double x) { return (uint32_t)(x + 0.5); }

    // Rounds the 120 ms up to whole buffers and adds one. With 1024 frames at 48000 Hz, 5760
    // frames need 6 buffers, so the minimum is 7 and a request for 3 is raised to 7. frame_count
    // must not be zero.
    uint32_t BufferCount(uint32_t requested, uint32_t frame_count, uint32_t rate)
    {
        uint32_t minimum = (frame_count + Round(0.12 * rate) - 1) / frame_count + 1;
        return requested > minimum ? requested : minimum;
    }

    // With 1024 frames at 48000 Hz and 3 requested, an I/O duration of 0.02 s covers 1 buffer and
    // the target stays 3, while 0.08 s (3840 frames) covers 4 and the target becomes 5. An unknown
    // duration of 0 leaves the requested count.
    uint32_t TargetBufferCount(uint32_t requested, uint32_t total, uint32_t frame_count, uint32_t rate, double io_duration)
    {
        uint32_t hardware = 0;
        if (rate != 0 && frame_count != 0 && io_duration > 0.0)
            hardware = (Round(io_duration * rate) + frame_count - 1) / frame_count;
        // When the hardware needs exactly the requested count the extra buffer is still added: 3
        // against 3 gives 4.
        uint32_t target = hardware < requested ? requested : hardware + 1;
        return target < total ? target : total;
    }

    // Does no more than set the flag, because stopping and restarting the engine is left to
    // DeviceAVAudioReconfigureIfNeeded on the caller's side.
    static void OnNeedsReconfigure(void* user_data, avf::Notification, uint32_t)
    {
        AVAudioDevice* device = (AVAudioDevice*)user_data;
        DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
        device->m_NeedsReconfigure = true;
    }

    static void OnBufferDone(void* user_data, avf::PCMBuffer* buffer)
    {
        AVAudioDevice* device = (AVAudioDevice*)user_data;
        DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
        // A completion can arrive after RefillFreeStack has already put all buffers back; the test
        // keeps the stack from being pushed beyond its capacity.
        if (device->m_Free.Size() < device->m_Free.Capacity())
            device->m_Free.Push(buffer);
    }

    // Marks all buffers as free, whether or not their completion has been reported. Call it with
    // the player stopped, since a buffer still being played could otherwise be handed out and
    // overwritten.
    static void RefillFreeStack(AVAudioDevice* device)
    {
        DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
        device->m_Free.SetSize(0);
        for (uint32_t i = 0; i < device->m_Buffers.Size(); ++i)
            device->m_Free.Push(device->m_Buffers[i]);
    }

    // Shared by closing and by a failed open, where m_Buffers is still empty. The observers must
    // be gone by now, as their callback locks the mutex deleted here.
    static void ReleaseDevice(AVAudioDevice* device)
    {
        for (uint32_t i = 0; i < device->m_Buffers.Size(); ++i)
            avf::PCMBufferDelete(device->m_Buffers[i]);
        avf::PlayerNodeDelete(device->m_Player);
        avf::AudioEngineDelete(device->m_Engine);
        dmMutex::Delete(device->m_Mutex);
        delete device;
    }

    dmSound::Result DeviceAVAudioOpen(const dmSound::OpenDeviceParams* params, void** out_device)
    {
        dmAssert(params && out_device);
        // The parentheses zero the plain members, so m_Started and m_NeedsReconfigure begin as
        // false.
        AVAudioDevice* device = new AVAudioDevice();
        device->m_Engine = avf::AudioEngineNew();
        device->m_Player = avf::PlayerNodeNew();
        device->m_Mutex = dmMutex::New();
        device->m_MixRate = 48000;
        // A frame count of 0 selects the default for 48000 Hz, which is 1024. Later divisions by
        // m_FrameCount rely on it not being zero.
        device->m_FrameCount = params->m_FrameCount ? params->m_FrameCount : dmSound::GetDefaultFrameCount(48000);
        device->m_RequestedBufferCount = params->m_BufferCount;
        device->m_TotalBufferCount = BufferCount(params->m_BufferCount, device->m_FrameCount, device->m_MixRate);

        // Checked before the player is attached and the observers are added, so ReleaseDevice is
        // all the cleanup this path needs.
        if (!avf::IsFormatValid(device->m_MixRate, 2))
        {
            dmLogError("Failed to create AVAudioFormat");
            ReleaseDevice(device);
            return dmSound::RESULT_INIT_ERROR;
        }
        avf::AudioEngineAttach(device->m_Engine, device->m_Player);
        avf::AudioEngineConnect(device->m_Engine, device->m_Player, device->m_MixRate, 2);

        // The callback receives the raw device pointer, so both observer handles are kept for
        // DeviceAVAudioClose to remove.
        device->m_ConfigurationObserver = avf::AddObserver(avf::NOTIFICATION_ENGINE_CONFIGURATION_CHANGE, device->m_Engine,
                                                           OnNeedsReconfigure, device);
        device->m_RouteObserver = avf::AddObserver(avf::NOTIFICATION_ROUTE_CHANGE, 0, OnNeedsReconfigure, device);

        // Both arrays get room for the full count up front; OnBufferDone measures the free stack
        // against this capacity.
        device->m_Buffers.SetCapacity(device->m_TotalBufferCount);
        device->m_Free.SetCapacity(device->m_TotalBufferCount);
        for (uint32_t i = 0; i < device->m_TotalBufferCount; ++i)
            device->m_Buffers.Push(avf::PCMBufferNew(2, device->m_FrameCount));
        RefillFreeStack(device);
        *out_device = device;
        return dmSound::RESULT_OK;
    }

    void DeviceAVAudioClose(void* handle)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        if (device->m_Started)
        {
            avf::PlayerNodeStop(device->m_Player);
            avf::AudioEngineStop(device->m_Engine);
        }
        avf::AudioEngineDetach(device->m_Engine, device->m_Player);
        // Must come before ReleaseDevice, or a late notification would reach a deleted device.
        avf::RemoveObserver(device->m_ConfigurationObserver);
        avf::RemoveObserver(device->m_RouteObserver);
        ReleaseDevice(device);
    }

    // Returns true at once when no change is pending. Otherwise it stops everything, takes back
    // all buffers, which drops the audio still queued, and restarts the engine. The result is true
    // only if the engine really runs afterwards.
    bool DeviceAVAudioReconfigureIfNeeded(void* handle)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        {
            DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
            if (!device->m_NeedsReconfigure)
                return true;
            // Cleared before the restart, so a notification that arrives during it raises the flag
            // again and is handled by the next call.
            device->m_NeedsReconfigure = false;
        }
        float volume = avf::AudioEngineGetOutputVolume(device->m_Engine);
        avf::AudioEngineSetOutputVolume(device->m_Engine, 0.0f);
        avf::PlayerNodeStop(device->m_Player);
        avf::PlayerNodeReset(device->m_Player);
        avf::AudioEngineStop(device->m_Engine);
        RefillFreeStack(device);
        long error = 0;
        bool started = avf::AudioEngineStart(device->m_Engine, &error);
        // A successful start call is not enough: the engine may not be running after it, and the
        // player is then not told to play.
        bool running = started && avf::AudioEngineIsRunning(device->m_Engine);
        if (running)
        {
            avf::PlayerNodePlay(device->m_Player);
            device->m_Started = true;
        }
        else if (started)
        {
            dmLogWarning("Skipping AVAudioPlayerNode play while AVAudioEngine is stopped (%s).", "reconfigure");
            device->m_Started = false;
        }
        else
        {
            dmLogError("Failed to restart AVAudioEngine after reconfigure (%ld)", error);
            device->m_Started = false;
        }
        if (started)
            avf::AudioEngineSetOutputVolume(device->m_Engine, volume);
        // Puts the request back, so the next queue, free-slot or start call makes another attempt.
        if (!running)
        {
            DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
            device->m_NeedsReconfigure = true;
        }
        return running;
    }

    uint32_t DeviceAVAudioFreeBufferSlots(void* handle)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        // Answering 1 while the engine is down lets the caller go on to DeviceAVAudioQueue, which
        // tries the restart again and reports RESULT_DEVICE_LOST if that fails too.
        if (!DeviceAVAudioReconfigureIfNeeded(device))
            return 1;
        DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
        uint32_t free = device->m_Free.Size();
        // With 7 buffers of which 5 are free, 2 are queued; a target of 3 then leaves 1 slot to
        // fill, although more buffers are free.
        uint32_t queued = device->m_TotalBufferCount - free;
        uint32_t target = TargetBufferCount(device->m_RequestedBufferCount, device->m_TotalBufferCount, device->m_FrameCount,
                                            device->m_MixRate, avf::SessionGetIOBufferDuration());
        // Also keeps the unsigned subtraction below from wrapping when more is queued than the
        // target asks for.
        if (target <= queued)
            return 0;
        return free < target - queued ? free : target - queued;
    }

    // Left samples sit at even positions and right samples at odd ones. Dividing by 32768 maps
    // -32768 to -1.0, 16384 to 0.5 and 32767 to just under 1.0.
    void ConvertFrames(const int16_t* frames, uint32_t count, float* left, float* right)
    {
        const float scale = 1.0f / 32768.0f;
        for (uint32_t i = 0; i < count; ++i)
        {
            float l = frames[i * 2] * scale;
            float r = frames[i * 2 + 1] * scale;
            left[i] = l < -1.0f ? -1.0f : (l > 1.0f ? 1.0f : l);
            right[i] = r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r);
        }
    }

    dmSound::Result DeviceAVAudioQueue(void* handle, const void* frames, uint32_t frame_count)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        if (!DeviceAVAudioReconfigureIfNeeded(device))
            return dmSound::RESULT_DEVICE_LOST;
        avf::PCMBuffer* buffer;
        {
            // The lock covers just the pop. Once off the stack the buffer belongs to this call
            // until it is scheduled, so the conversion does not hold up the completion callback.
            DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
            if (device->m_Free.Empty())
                return dmSound::RESULT_OUT_OF_BUFFERS;
            buffer = device->m_Free.Back();
            device->m_Free.Pop();
        }
        // At most one buffer's worth is taken from the caller.
        uint32_t count = frame_count < device->m_FrameCount ? frame_count : device->m_FrameCount;
        // A short block sets a shorter length, so samples left from the buffer's previous use are
        // not played after it.
        avf::PCMBufferSetFrameLength(buffer, count);
        ConvertFrames((const int16_t*)frames, count, avf::PCMBufferGetChannel(buffer, 0), avf::PCMBufferGetChannel(buffer, 1));
        avf::PlayerNodeScheduleBuffer(device->m_Player, buffer, OnBufferDone, device);
        return dmSound::RESULT_OK;
    }

    void DeviceAVAudioDeviceInfo(void* handle, dmSound::DeviceInfo* info)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        info->m_MixRate = device->m_MixRate;
        info->m_FrameCount = device->m_FrameCount;
        // These zeros ask the sound system for interleaved 16-bit samples, the layout
        // ConvertFrames reads.
        info->m_UseNonInterleaved = 0;
        info->m_UseFloats = 0;
        info->m_UseNormalized = 0;
    }

    void DeviceAVAudioStart(void* handle)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        // A pending reconfigure may itself have started the engine and set m_Started, in which
        // case nothing is left to do.
        if (!DeviceAVAudioReconfigureIfNeeded(device) || device->m_Started)
            return;
        long error = 0;
        bool started = avf::AudioEngineStart(device->m_Engine, &error);
        if (started && avf::AudioEngineIsRunning(device->m_Engine))
        {
            avf::PlayerNodePlay(device->m_Player);
            device->m_Started = true;
            return;
        }
        if (started)
            dmLogWarning("Skipping AVAudioPlayerNode play while AVAudioEngine is stopped (%s).", "start");
        else
            dmLogError("Failed to start AVAudioEngine (%ld)", error);
        device->m_Started = false;
        DM_MUTEX_SCOPED_LOCK(device->m_Mutex);
        // Hands the retry to the next call that checks for a reconfigure.
        device->m_NeedsReconfigure = true;
    }

    void DeviceAVAudioStop(void* handle)
    {
        AVAudioDevice* device = (AVAudioDevice*)handle;
        if (!device->m_Started)
            return;
        // Gives the player a bounded time to finish: after 20 rounds it is stopped even if it
        // still reports that it is playing.
        for (int i = 0; i < 20 && avf::PlayerNodeIsPlaying(device->m_Player); ++i)
            dmTime::Sleep(10000);
        avf::PlayerNodeStop(device->m_Player);
        avf::PlayerNodeReset(device->m_Player);
        avf::AudioEngineStop(device->m_Engine);
        device->m_Started = false;
        RefillFreeStack(device);
    }

    // Not const, because RegisterDevice writes the list link into it.
    static dmSound::DeviceType g_DefaultDevice = {"default", DeviceAVAudioOpen, DeviceAVAudioClose, DeviceAVAudioQueue,
                                                  DeviceAVAudioFreeBufferSlots, 0, DeviceAVAudioDeviceInfo,
                                                  DeviceAVAudioStart, DeviceAVAudioStop, 0};
}

// Has to run before dmSound::Initialize, which looks the device up by the name "default".
void DefaultSoundDevice()
{
    dmSound::RegisterDevice(&dmDeviceAVAudio::g_DefaultDevice);
}
