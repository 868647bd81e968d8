/*
 * Lets a test drive the mixer by hand and measure what it put out. InitCapture registers the
 * decoders and devices, empties the one shared Capture and starts the sound system without its
 * thread, so buffers arrive as the test calls dmSound::Update. The device callbacks append to that
 * Capture, as 16-bit samples or as floats depending on the device chosen. A test plays a Voice,
 * splits the recorded samples with Channel and passes the result to LoudSpan, Peak or
 * DominantFrequency. Settings on the Capture have to be made after InitCapture, which resets them.
 */
#ifndef DM_SOUND_TEST_UTIL_H
#define DM_SOUND_TEST_UTIL_H

// Shared pieces of the sound tests: a capture device that keeps every
// queued frame, fixture loading and signal measurements.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "data_file.h"
#include "dlib/hash.h"
#include "sound/sound.h"

void AudioDecoderTremolo();
void AudioDecoderStbVorbis();
void DefaultSoundDevice();

namespace soundtest
{
    // Interleaved 16-bit stereo frames queued on the "capture" device.
    struct Capture
    {
        std::vector<int16_t> m_Samples;
        std::vector<float>   m_Floats; // "capture_float": interleaved again
        // CaptureFreeSlots returns this as it stands and queueing does not lower it, so the device
        // reports the same room until a test changes the number.
        uint32_t             m_Slots = 1;
        uint32_t             m_Queued = 0;
        // Set to an error, it makes CaptureQueue refuse the buffer: nothing is recorded or
        // counted. CaptureFloatQueue does not look at it.
        dmSound::Result      m_QueueResult = dmSound::RESULT_OK;
        // Counts openings since the last InitCapture, which resets the Capture before it
        // initializes the system.
        uint32_t             m_Opens = 0;
    };

    inline Capture& GetCapture()
    {
        static Capture capture;
        return capture;
    }

    inline dmSound::Result CaptureOpen(const dmSound::OpenDeviceParams*, void** out)
    {
        ++GetCapture().m_Opens;
        *out = &GetCapture();
        return dmSound::RESULT_OK;
    }
    inline void CaptureClose(void*) {}
    inline dmSound::Result CaptureQueue(void*, const void* frames, uint32_t count)
    {
        Capture& c = GetCapture();
        if (c.m_QueueResult != dmSound::RESULT_OK)
            return c.m_QueueResult;
        const int16_t* s = (const int16_t*)frames;
        // The count is in frames of two samples, so 1024 frames append 2048 values.
        c.m_Samples.insert(c.m_Samples.end(), s, s + count * 2);
        ++c.m_Queued;
        return dmSound::RESULT_OK;
    }
    // Float, non-interleaved, normalised output: all left samples, then all right.
    inline dmSound::Result CaptureFloatQueue(void*, const void* frames, uint32_t count)
    {
        const float* s = (const float*)frames;
        for (uint32_t i = 0; i < count; ++i)
        {
            // With a count of 1024, frame i takes its left sample from s[i] and its right from
            // s[1024 + i].
            GetCapture().m_Floats.push_back(s[i]);
            GetCapture().m_Floats.push_back(s[count + i]);
        }
        ++GetCapture().m_Queued;
        return dmSound::RESULT_OK;
    }
    inline uint32_t CaptureFreeSlots(void*) { return GetCapture().m_Slots; }
    inline void CaptureInfo(void*, dmSound::DeviceInfo* info)
    {
        info->m_MixRate = 48000;
        info->m_FrameCount = 1024;
    }
    inline void CaptureFloatInfo(void* device, dmSound::DeviceInfo* info)
    {
        // Rate and frame count are shared with the 16-bit device; only the sample format differs.
        CaptureInfo(device, info);
        info->m_UseNonInterleaved = 1;
        info->m_UseFloats = 1;
        info->m_UseNormalized = 1;
    }
    inline void CaptureStart(void*) {}
    inline void CaptureStop(void*) {}

    // Registers the decoders and devices once.
    inline void RegisterAll()
    {
        // The tables are static because RegisterDevice is given their addresses, which must stay
        // valid after this function returns.
        static dmSound::DeviceType capture = {"capture", CaptureOpen, CaptureClose, CaptureQueue, CaptureFreeSlots, 0,
                                              CaptureInfo, CaptureStart, CaptureStop, 0};
        static dmSound::DeviceType capture_float = {"capture_float", CaptureOpen, CaptureClose, CaptureFloatQueue,
                                                    CaptureFreeSlots, 0, CaptureFloatInfo, CaptureStart, CaptureStop, 0};
        AudioDecoderStbVorbis();
        DefaultSoundDevice();
        // Order matters among decoders of equal score, where the later registration wins; a test
        // expects the Tremolo decoder to be chosen for Vorbis.
        AudioDecoderTremolo();
        dmSound::RegisterDevice(&capture);
        dmSound::RegisterDevice(&capture_float);
    }

    // A system without the thread on the capture device.
    inline dmSound::Result InitCapture(uint32_t max_instances = 16, bool linear_gain = true, const char* device = "capture")
    {
        RegisterAll();
        GetCapture() = Capture();
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = device;
        params.m_UseThread = false;
        params.m_MaxInstances = max_instances;
        params.m_UseLinearGain = linear_gain;
        return dmSound::Initialize(0, &params);
    }

    inline std::string Fixture(const char* name) { return std::string(VK_SOUND_FIXTURES) + "/" + name; }

    // Ogg page checksum: CRC-32, polynomial 0x04c11db7, MSB first, no final xor.
    inline uint32_t OggCrc(const uint8_t* bytes, size_t size)
    {
        uint32_t crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            // Each byte enters at the top of the register and is shifted out bit by bit, the
            // polynomial being applied whenever a set bit leaves. No bytes give 0.
            crc ^= (uint32_t)bytes[i] << 24;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        return crc;
    }

    // An Ogg Vorbis file whose identification header declares another sample
    // rate (the first page holds that header alone).
    inline std::vector<uint8_t> WithSampleRate(std::vector<uint8_t> ogg, uint32_t rate)
    {
        // Byte 26 holds the number of segments and their lengths follow from byte 27. A 30-byte
        // identification header in one segment makes a page of 27 + 1 + 30 = 58 bytes. The input
        // must hold at least that whole first page.
        const size_t segments = ogg[26];
        size_t page = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            page += ogg[27 + i];
        // In the header packet the rate follows 1 type byte, 6 bytes of signature, 4 of version
        // and 1 of channel count, hence 12. It is little-endian: 44100 is written as 44 AC 00 00
        // in hex.
        uint8_t* field = &ogg[27 + segments + 12];
        for (int i = 0; i < 4; ++i)
            field[i] = (uint8_t)(rate >> (8 * i));
        // The checksum covers its own field as zeros, so the old value is cleared before the sum
        // is taken over the changed page.
        memset(&ogg[22], 0, 4);
        uint32_t crc = OggCrc(ogg.data(), page);
        for (int i = 0; i < 4; ++i)
            ogg[22 + i] = (uint8_t)(crc >> (8 * i));
        return ogg;
    }

    inline dmSound::HSoundData LoadOgg(const std::string& path)
    {
        std::vector<uint8_t> bytes = ReadBytes(path);
        dmSound::HSoundData data = 0;
        // An empty read or a refused NewSoundData gives a null handle, which callers must check.
        // The path's hash serves as the sound's name.
        if (bytes.empty() || dmSound::NewSoundData(bytes.data(), (uint32_t)bytes.size(), dmSound::SOUND_DATA_TYPE_OGG_VORBIS,
                                                   &data, dmHashString64(path.c_str())) != dmSound::RESULT_OK)
            return 0;
        return data;
    }

    // A fixture's sound data with one instance of it, stopped and deleted
    // when it goes.
    struct Voice
    {
        explicit Voice(const char* fixture) : m_Data(LoadOgg(Fixture(fixture)))
        {
            if (m_Data)
                dmSound::NewSoundInstance(m_Data, &m_Instance);
        }
        ~Voice()
        {
            // Released in the reverse order of creation, the instance before the data it plays.
            // Null handles from a failed load are skipped.
            if (m_Instance)
            {
                dmSound::Stop(m_Instance);
                dmSound::DeleteSoundInstance(m_Instance);
            }
            if (m_Data)
                dmSound::DeleteSoundData(m_Data);
        }
        // A copy would stop and delete the same handles a second time.
        Voice(const Voice&) = delete;
        Voice& operator=(const Voice&) = delete;

        dmSound::HSoundData     m_Data;
        dmSound::HSoundInstance m_Instance = 0;
    };

    // Runs updates until nothing plays (at most max_updates).
    inline void UpdateUntilSilent(uint32_t max_updates = 2000)
    {
        // The bound ends the loop for endlessly looping sounds, without reporting it. At 1024
        // frames and 48000 Hz, 2000 updates cover about 42.7 seconds.
        for (uint32_t i = 0; i < max_updates && dmSound::GetPlayingCount() > 0; ++i)
            dmSound::Update();
    }

    // One channel (0 left, 1 right) of interleaved stereo.
    inline std::vector<float> Channel(const std::vector<int16_t>& samples, int channel)
    {
        std::vector<float> out(samples.size() / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = samples[i * 2 + channel];
        return out;
    }

    // Frames from the first to the last sample louder than the threshold.
    inline size_t LoudSpan(const std::vector<float>& s, float threshold = 64.0f)
    {
        // A first index equal to the size means that nothing loud was found.
        size_t first = s.size(), last = 0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            if (fabsf(s[i]) > threshold)
            {
                first = first < i ? first : i;
                last = i;
            }
        }
        // Quiet samples between the two ends count as well: loud samples at 100 and 199 alone give
        // 100 frames.
        return first < s.size() ? last - first + 1 : 0;
    }

    inline float Peak(const std::vector<float>& s)
    {
        float peak = 0.0f;
        for (float v : s)
            peak = fmaxf(peak, fabsf(v));
        return peak;
    }

    // Frequency from the rising zero crossings of the loud part.
    inline double DominantFrequency(const std::vector<float>& s, double rate)
    {
        // Both ends are trimmed of samples below 64, so that near-silence around the sound adds no
        // crossings.
        size_t first = 0;
        while (first < s.size() && fabsf(s[first]) < 64.0f)
            ++first;
        size_t last = s.size();
        while (last > first && fabsf(s[last - 1]) < 64.0f)
            --last;
        size_t crossing_first = 0, crossing_last = 0;
        // Starts at -1 so that the first crossing only marks the start; afterwards the count is of
        // whole periods, one fewer than the crossings.
        int count = -1;
        for (size_t i = first + 1; i < last; ++i)
        {
            if (s[i - 1] < 0.0f && s[i] >= 0.0f)
            {
                if (count < 0)
                    crossing_first = i;
                crossing_last = i;
                ++count;
            }
        }
        // Fewer than two crossings span no period, and the division below would be by zero.
        if (count <= 0)
            return 0.0;
        // At 48000 Hz a 1000 Hz tone crosses every 48 frames: 11 crossings are 10 periods over 480
        // frames, and 10 * 48000 / 480 = 1000.
        return count * rate / (double)(crossing_last - crossing_first);
    }
}

#endif
