// What a game does with a sound file: the input (one Ogg stream, or two
// chained) is streamed in chunks as sound data, played and mixed for half
// a second at a speed, gain and pan taken from its last bytes, then
// recreated in place with the second stream (the sound resource's reload:
// the old data detached and released under its playing instance), which a
// new instance plays for the rest of the second.
#include <stdint.h>
#include <string.h>

#include "dlib/vmath.h"
#include "sound/sound.h"

void AudioDecoderTremolo();
void AudioDecoderStbVorbis();

namespace
{
    const uint32_t MIX_RATE = 48000;
    const uint32_t FRAMES = 1024;

    dmSound::Result NullOpen(const dmSound::OpenDeviceParams*, void** out)
    {
        static int device;
        *out = &device;
        return dmSound::RESULT_OK;
    }
    void NullClose(void*) {}
    dmSound::Result NullQueue(void*, const void*, uint32_t) { return dmSound::RESULT_OK; }
    uint32_t NullFreeSlots(void*) { return 1; }
    void NullInfo(void*, dmSound::DeviceInfo* info)
    {
        info->m_MixRate = MIX_RATE;
        info->m_FrameCount = FRAMES;
    }
    void NullStart(void*) {}
    void NullStop(void*) {}

    // Streamed bytes in chunks of a varying size; every fifth read finds the
    // next chunk not loaded yet.
    struct Stream
    {
        const uint8_t* m_Bytes;
        uint32_t       m_Size;
        uint32_t       m_Reads;
    };

    dmSound::Result StreamRead(void* context, uint32_t offset, uint32_t size, void* out, uint32_t* out_read)
    {
        Stream* s = (Stream*)context;
        *out_read = 0;
        if (offset >= s->m_Size)
            return dmSound::RESULT_NO_DATA;
        if (++s->m_Reads % 5 == 0)
            return dmSound::RESULT_TRY_AGAIN;
        uint32_t chunk = 512u << (s->m_Reads % 4);
        uint32_t n = s->m_Size - offset;
        n = n < size ? n : size;
        n = n < chunk ? n : chunk;
        memcpy(out, s->m_Bytes + offset, n);
        *out_read = n;
        return n < size ? dmSound::RESULT_PARTIAL_DATA : dmSound::RESULT_OK;
    }

    // Where a second Ogg stream starts (a page that begins a stream, after
    // the first byte), or the size.
    size_t SecondStream(const uint8_t* data, size_t size)
    {
        for (size_t i = 1; i + 6 <= size; ++i)
        {
            if (memcmp(data + i, "OggS", 4) == 0 && data[i + 4] == 0 && (data[i + 5] & 0x02))
                return i;
        }
        return size;
    }

    void SetUp(dmSound::HSoundInstance instance, uint8_t control)
    {
        // Speeds 0.25 .. 4, and one too slow to advance.
        float speed = control == 0xff ? 0.0001f : 0.25f * (float)(1 + (control & 15));
        float gain = (float)((control >> 4) & 3) / 2.0f;
        float pan = (float)(control >> 6) / 1.5f - 1.0f;
        dmSound::SetParameter(instance, dmSound::PARAMETER_SPEED, dmVMath::Vector4(speed, 0, 0, 0));
        dmSound::SetParameter(instance, dmSound::PARAMETER_GAIN, dmVMath::Vector4(gain, 0, 0, 0));
        dmSound::SetParameter(instance, dmSound::PARAMETER_PAN, dmVMath::Vector4(pan, 0, 0, 0));
        dmSound::SetLooping(instance, (control & 0x30) == 0x30, (int8_t)(control & 3));
    }

    void MixBuffers(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            dmSound::Update();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        static dmSound::DeviceType null_device = {"fuzz", NullOpen, NullClose, NullQueue, NullFreeSlots, 0,
                                                  NullInfo, NullStart, NullStop, 0};
        AudioDecoderTremolo();
        AudioDecoderStbVorbis();
        dmSound::RegisterDevice(&null_device);
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "fuzz";
        params.m_UseThread = false;
        params.m_MaxInstances = 4;
        dmSound::Initialize(0, &params);
        initialized = true;
    }
    if (size < 2 || size > (1u << 20))
        return 0;
    const uint8_t control = data[size - 1];
    const size_t second = SecondStream(data, size);
    const uint8_t* next = second < size ? data + second : data;
    const size_t next_size = second < size ? size - second : size;
    const uint32_t buffers_per_second = MIX_RATE / FRAMES;

    Stream stream = {data, (uint32_t)second, 0};
    dmSound::HSoundData sound_data = 0;
    if (dmSound::NewSoundDataStreaming(StreamRead, &stream, dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &sound_data, 0) !=
        dmSound::RESULT_OK)
        return 0;
    dmSound::HSoundInstance first = 0;
    if (dmSound::NewSoundInstance(sound_data, &first) == dmSound::RESULT_OK)
    {
        SetUp(first, control);
        dmSound::Play(first);
    }
    MixBuffers(buffers_per_second / 2);

    // Recreate in place: the new data first, then the old one detached and
    // released while its instance still plays.
    dmSound::HSoundData replacement = 0;
    dmSound::Result r = dmSound::NewSoundData(next, (uint32_t)next_size, dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &replacement, 0);
    dmSound::SetSoundDataCallback(sound_data, 0, 0);
    dmSound::DeleteSoundData(sound_data);
    dmSound::HSoundInstance again = 0;
    if (r == dmSound::RESULT_OK && dmSound::NewSoundInstance(replacement, &again) == dmSound::RESULT_OK)
    {
        SetUp(again, (uint8_t)(control ^ 0x5a));
        dmSound::Play(again);
    }
    MixBuffers(buffers_per_second - buffers_per_second / 2);

    const dmSound::HSoundInstance instances[2] = {first, again};
    for (dmSound::HSoundInstance instance : instances)
    {
        if (!instance)
            continue;
        dmSound::Stop(instance);
        dmSound::DeleteSoundInstance(instance);
    }
    if (r == dmSound::RESULT_OK)
        dmSound::DeleteSoundData(replacement);
    return 0;
}
