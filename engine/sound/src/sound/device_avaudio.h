#ifndef DM_SOUND_DEVICE_AVAUDIO_H
#define DM_SOUND_DEVICE_AVAUDIO_H

// The output device "default" over the platform audio engine.

#include <stdint.h>

#include "sound/sound.h"

namespace dmDeviceAVAudio
{
    // Buffers to create: the requested count, raised so that about 120 ms fit.
    uint32_t BufferCount(uint32_t requested, uint32_t frame_count, uint32_t rate);
    // Buffers to keep queued: one more than the session's I/O buffer holds,
    // never fewer than requested, at most the total.
    uint32_t TargetBufferCount(uint32_t requested, uint32_t total, uint32_t frame_count, uint32_t rate, double io_duration);
    // 16-bit interleaved stereo to planar floats in -1..1.
    void ConvertFrames(const int16_t* frames, uint32_t count, float* left, float* right);

    dmSound::Result DeviceAVAudioOpen(const dmSound::OpenDeviceParams* params, void** out_device);
    void DeviceAVAudioClose(void* device);
    dmSound::Result DeviceAVAudioQueue(void* device, const void* frames, uint32_t frame_count);
    uint32_t DeviceAVAudioFreeBufferSlots(void* device);
    void DeviceAVAudioDeviceInfo(void* device, dmSound::DeviceInfo* info);
    void DeviceAVAudioStart(void* device);
    void DeviceAVAudioStop(void* device);
    bool DeviceAVAudioReconfigureIfNeeded(void* device);
}

#endif
