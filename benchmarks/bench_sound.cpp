// Mixing 32 voices of 48 kHz stereo Ogg Vorbis: CPU time per second of
// audio for the whole mix (decode, filter, pan, groups, master) against
// decoding the same voices alone; and the caller's cost of sound starts.
#include <benchmark/benchmark.h>

#include <vector>

#include "sound/sound.h"
#include "sound/sound_codec.h"
#include "sound_test_util.h"

namespace
{
    const uint32_t VOICES = 32;
    // 47 buffers of 1024 frames: one update mixes a second of audio.
    const uint32_t BUFFERS_PER_SECOND = 47;

    struct Voices
    {
        dmSound::HSoundData                  m_Data = 0;
        std::vector<dmSound::HSoundInstance> m_Instances;

        explicit Voices(float speed)
        {
            soundtest::InitCapture(VOICES);
            soundtest::GetCapture().m_Slots = BUFFERS_PER_SECOND;
            m_Data = soundtest::LoadOgg(soundtest::Fixture("sine_1000_stereo_48000.ogg"));
            for (uint32_t i = 0; i < VOICES; ++i)
            {
                dmSound::HSoundInstance instance = 0;
                dmSound::NewSoundInstance(m_Data, &instance);
                dmSound::SetLooping(instance, true, -1);
                dmSound::SetParameter(instance, dmSound::PARAMETER_GAIN, dmVMath::Vector4(1.0f / VOICES, 0, 0, 0));
                dmSound::SetParameter(instance, dmSound::PARAMETER_PAN, dmVMath::Vector4(i / (float)VOICES * 2 - 1, 0, 0, 0));
                dmSound::SetParameter(instance, dmSound::PARAMETER_SPEED, dmVMath::Vector4(speed, 0, 0, 0));
                dmSound::Play(instance);
                m_Instances.push_back(instance);
            }
        }
        ~Voices()
        {
            for (dmSound::HSoundInstance instance : m_Instances)
            {
                dmSound::Stop(instance);
                dmSound::DeleteSoundInstance(instance);
            }
            dmSound::DeleteSoundData(m_Data);
            dmSound::Finalize();
        }
    };

    // One second of the 32-voice mix per iteration; speed 1 takes the
    // identity path, any other speed the polyphase filter.
    void BM_Mix32Voices(benchmark::State& state)
    {
        Voices voices(state.range(0) == 0 ? 1.0f : 1.1f);
        for (auto _ : state)
        {
            soundtest::GetCapture().m_Samples.clear();
            dmSound::Update();
        }
        state.SetLabel(state.range(0) == 0 ? "speed 1 (no resampling)" : "speed 1.1 (polyphase)");
        state.counters["audio_s"] = (double)BUFFERS_PER_SECOND * 1024 / 48000; // per iteration
    }
    BENCHMARK(BM_Mix32Voices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

    // Decoding the 32 voices' second of audio alone, through the codec.
    void BM_Decode32Voices(benchmark::State& state)
    {
        Voices voices(1.0f);
        dmSoundCodec::NewCodecContextParams params = {VOICES};
        dmSoundCodec::HCodecContext codec = dmSoundCodec::New(&params);
        std::vector<dmSoundCodec::HDecoder> decoders(VOICES);
        for (dmSoundCodec::HDecoder& decoder : decoders)
            dmSoundCodec::NewDecoder(codec, dmSoundCodec::FORMAT_VORBIS, voices.m_Data, &decoder);
        std::vector<int16_t> out(2048 * 2);
        char* outputs[2] = {(char*)out.data(), (char*)out.data()};
        for (auto _ : state)
        {
            for (dmSoundCodec::HDecoder decoder : decoders)
            {
                uint32_t frames = 0;
                while (frames < BUFFERS_PER_SECOND * 1024)
                {
                    uint32_t got = 0;
                    dmSoundCodec::Result r = dmSoundCodec::Decode(codec, decoder, outputs, (uint32_t)out.size() * 2, &got);
                    if (r == dmSoundCodec::RESULT_END_OF_STREAM)
                        dmSoundCodec::Reset(codec, decoder);
                    frames += got / 4;
                }
            }
        }
        for (dmSoundCodec::HDecoder decoder : decoders)
            dmSoundCodec::DeleteDecoder(codec, decoder);
        dmSoundCodec::Delete(codec);
        state.counters["audio_s"] = (double)BUFFERS_PER_SECOND * 1024 / 48000; // per iteration
    }
    BENCHMARK(BM_Decode32Voices)->Unit(benchmark::kMillisecond);

    // The caller's side of 200 sound starts a frame: each a new instance
    // played, then stopped and deleted; the mixer does not run.
    void BM_Start200Sounds(benchmark::State& state)
    {
        const uint32_t starts = 200;
        soundtest::InitCapture(starts);
        dmSound::HSoundData data = soundtest::LoadOgg(soundtest::Fixture("sine_1000_stereo_48000.ogg"));
        std::vector<dmSound::HSoundInstance> instances(starts);
        for (auto _ : state)
        {
            for (dmSound::HSoundInstance& instance : instances)
            {
                dmSound::NewSoundInstance(data, &instance);
                dmSound::Play(instance);
            }
            for (dmSound::HSoundInstance instance : instances)
            {
                dmSound::Stop(instance);
                dmSound::DeleteSoundInstance(instance);
            }
        }
        dmSound::DeleteSoundData(data);
        dmSound::Finalize();
    }
    BENCHMARK(BM_Start200Sounds)->Unit(benchmark::kMillisecond);
}
