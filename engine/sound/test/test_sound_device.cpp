// The output device "default" over the audio stand-in: buffer counts, the
// free-buffer target, conversion, rebuilds after route changes and failed
// starts, and a whole mix written through the WAV sink.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <avfaudio/avfaudio.h>

#include "temp_path.h"
#include "captured_log.h"
#include "sound/device_avaudio.h"
#include "sound/sound.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace
{
    // The table rows are requested count, frames per buffer, expected count. They fit 5760 frames
    // (120 ms at 48 kHz) divided by the buffer size, rounded up, plus one, with the requested
    // count as a floor: 5760 / 1024 = 5.6, so 6 + 1 = 7, while six requested buffers of 2048 stay
    // six although 3 + 1 would do.
    TEST(SoundDevice, BufferCountsHoldAbout120Milliseconds)
    {
        const uint32_t cases[][3] = {{3, 1024, 7}, {4, 1024, 7}, {3, 512, 13}, {3, 2048, 4}, {4, 2048, 4}, {6, 2048, 6}};
        for (const auto& c : cases)
            EXPECT_EQ(c[2], dmDeviceAVAudio::BufferCount(c[0], c[1], 48000)) << c[0] << " " << c[1];
    }

    // The io value is the session's buffer duration in seconds. At 0.02 s it is 960 frames, one
    // buffer of 1024, plus one = 2, so a request for 1 rises to 2 and a request for 3 stands. At
    // 0.1 s it is 4800 frames, 5 + 1 = 6. At 0.5 s the sum of 25 is capped at the 7 buffers that
    // exist, and a duration of zero leaves the request as it is.
    TEST(SoundDevice, TargetKeepsOneHardwareBufferMoreThanTheSession)
    {
        struct Case { uint32_t requested, total, frames; double io; uint32_t target; } cases[] = {
            {3, 7, 1024, 0.02, 3}, {1, 7, 1024, 0.02, 2}, {3, 7, 1024, 0.1, 6}, {3, 7, 1024, 0.5, 7}, {3, 7, 1024, 0.0, 3},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.target, dmDeviceAVAudio::TargetBufferCount(c.requested, c.total, c.frames, 48000, c.io)) << c.io;
    }

    TEST(SoundDevice, SamplesBecomeFloatsInMinusOneToOne)
    {
        // Two interleaved frames, (-32768, 32767) and (0, 16384), are split by channel. The scale
        // is 1/32768, a power of two, so -1 and 0.5 come out exact and can be compared without a
        // tolerance, while the largest positive sample stays just below 1.
        const int16_t in[4] = {-32768, 32767, 0, 16384};
        float left[2], right[2];
        dmDeviceAVAudio::ConvertFrames(in, 2, left, right);
        EXPECT_EQ(-1.0f, left[0]);
        EXPECT_NEAR(0.99997f, right[0], 0.00001f);
        EXPECT_EQ(0.0f, left[1]);
        EXPECT_EQ(0.5f, right[1]);
    }

    struct Wav
    {
        uint32_t m_Rate = 0;
        uint32_t m_Channels = 0;
        std::vector<int16_t> m_Samples;
    };

    // Reads the plain 44-byte header layout with the samples directly behind it, so a sink that
    // wrote extra chunks would break the fixed offsets. A short or foreign file gives a Wav with
    // zero rate, zero channels and no samples, which the callers' checks then report.
    Wav ReadWav(const std::string& path)
    {
        std::vector<uint8_t> bytes = ReadBytes(path);
        Wav wav;
        if (bytes.size() < 44 || memcmp(bytes.data(), "RIFF", 4) != 0 || memcmp(bytes.data() + 8, "WAVE", 4) != 0)
            return wav;
        wav.m_Channels = bytes[22];
        memcpy(&wav.m_Rate, bytes.data() + 24, 4);
        uint32_t size = 0;
        memcpy(&size, bytes.data() + 40, 4);
        // The header's data size is cut to the bytes really present, so the copy below cannot run
        // past the end of a truncated file.
        size = std::min<uint32_t>(size, (uint32_t)bytes.size() - 44);
        wav.m_Samples.resize(size / 2);
        memcpy(wav.m_Samples.data(), bytes.data() + 44, size);
        return wav;
    }

    class DeviceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            avf::ResetSession();
            avf::SetClock(avf::CLOCK_MODE_VIRTUAL);
            m_Wav = MakeTempFile("vk_sound_device");
            avf::SetOutput(avf::SINK_WAV, m_Wav.c_str());
            dmSound::OpenDeviceParams params = {3, 0};
            ASSERT_EQ(dmSound::RESULT_OK, dmDeviceAVAudio::DeviceAVAudioOpen(&params, &m_Device));
        }
        void TearDown() override
        {
            dmDeviceAVAudio::DeviceAVAudioClose(m_Device);
            avf::CloseOutput();
            unlink(m_Wav.c_str());
        }

        std::string m_Wav;
        void*       m_Device = 0;
    };

    TEST_F(DeviceTest, QueuedBuffersAreCutToTheirCapacityAndPlayedInOrder)
    {
        dmSound::DeviceInfo info = {};
        dmDeviceAVAudio::DeviceAVAudioDeviceInfo(m_Device, &info);
        EXPECT_EQ(48000u, info.m_MixRate);
        EXPECT_EQ(1024u, info.m_FrameCount);
        dmDeviceAVAudio::DeviceAVAudioStart(m_Device);
        EXPECT_EQ(3u, dmDeviceAVAudio::DeviceAVAudioFreeBufferSlots(m_Device));
        // 2000 stereo frames go in as one buffer that holds 1024, so the other 976 are dropped and
        // not carried into a second buffer: one slot is taken, and 1024 frames are played.
        std::vector<int16_t> frames(2000 * 2, 1000);
        EXPECT_EQ(dmSound::RESULT_OK, dmDeviceAVAudio::DeviceAVAudioQueue(m_Device, frames.data(), 2000));
        EXPECT_EQ(2u, dmDeviceAVAudio::DeviceAVAudioFreeBufferSlots(m_Device));
        EXPECT_EQ(1024u, avf::AdvanceClock(4096));
        // The clock's other frames had nothing to play: the file holds them
        // as silence, so it lasts as long as the run.
        EXPECT_EQ(4096u, avf::GetSinkFrameCount());
        EXPECT_EQ(3u, dmDeviceAVAudio::DeviceAVAudioFreeBufferSlots(m_Device));
        dmDeviceAVAudio::DeviceAVAudioStop(m_Device);
        // The sink is closed before the file is read back. The samples checked below are the left
        // one of the last played frame, the left one of the first silent frame and the right one
        // of the last frame.
        avf::CloseOutput();
        Wav wav = ReadWav(m_Wav);
        ASSERT_EQ(4096u * 2, wav.m_Samples.size());
        EXPECT_NE(0, wav.m_Samples[1023 * 2]);
        EXPECT_EQ(0, wav.m_Samples[1024 * 2]);
        EXPECT_EQ(0, wav.m_Samples[4095 * 2 + 1]);
    }

    TEST_F(DeviceTest, RouteChangeRebuildsTheEngineAndPlaybackGoesOn)
    {
        dmDeviceAVAudio::DeviceAVAudioStart(m_Device);
        // Three full buffers with no clock advance between them use up the free slots, so the
        // later count of three can come only from the rebuild.
        std::vector<int16_t> frames(1024 * 2, 1000);
        for (int i = 0; i < 3; ++i)
            dmDeviceAVAudio::DeviceAVAudioQueue(m_Device, frames.data(), 1024);
        EXPECT_EQ(0u, dmDeviceAVAudio::DeviceAVAudioFreeBufferSlots(m_Device));
        avf::InjectRouteChange(avf::ROUTE_CHANGE_REASON_NEW_DEVICE);
        // The rebuild drops what was queued and frees every buffer.
        EXPECT_EQ(3u, dmDeviceAVAudio::DeviceAVAudioFreeBufferSlots(m_Device));
        EXPECT_EQ(dmSound::RESULT_OK, dmDeviceAVAudio::DeviceAVAudioQueue(m_Device, frames.data(), 1024));
        // Had the three old buffers survived, 4 x 1024 = 4096 frames would have played in this
        // step. Getting 1024 shows that just the buffer queued after the rebuild was heard.
        EXPECT_EQ(1024u, avf::AdvanceClock(4096));
        avf::InjectEngineConfigurationChange();
        EXPECT_EQ(dmSound::RESULT_OK, dmDeviceAVAudio::DeviceAVAudioQueue(m_Device, frames.data(), 1024));
        EXPECT_EQ(1024u, avf::AdvanceClock(4096));
        dmDeviceAVAudio::DeviceAVAudioStop(m_Device);
    }

    TEST_F(DeviceTest, AnEngineThatCannotStartIsRetriedAndReportsTheLoss)
    {
        CapturedLog log;
        // Two starts fail with code 42. Start uses up the first, the restart attempted by Queue
        // uses up the second and reports the lost device, and the slot query then makes the third
        // attempt, which succeeds. The order of the calls below therefore matters.
        avf::InjectEngineStartFailure(2, 42);
        dmDeviceAVAudio::DeviceAVAudioStart(m_Device);
        EXPECT_TRUE(log.Contains("Failed to start AVAudioEngine (42)"));
        std::vector<int16_t> frames(1024 * 2, 1000);
        EXPECT_EQ(dmSound::RESULT_DEVICE_LOST, dmDeviceAVAudio::DeviceAVAudioQueue(m_Device, frames.data(), 1024));
        EXPECT_TRUE(log.Contains("Failed to restart AVAudioEngine after reconfigure (42)"));
        EXPECT_EQ(3u, dmDeviceAVAudio::DeviceAVAudioFreeBufferSlots(m_Device)); // rebuilt now
        EXPECT_EQ(dmSound::RESULT_OK, dmDeviceAVAudio::DeviceAVAudioQueue(m_Device, frames.data(), 1024));
        EXPECT_EQ(1024u, avf::AdvanceClock(4096));
        dmDeviceAVAudio::DeviceAVAudioStop(m_Device);
    }

    TEST(SoundDeviceMix, TheMixReachesTheWavSinkAt48kHz)
    {
        avf::ResetSession();
        avf::SetClock(avf::CLOCK_MODE_VIRTUAL);
        const std::string path = MakeTempFile("vk_sound_mix");
        avf::SetOutput(avf::SINK_WAV, path.c_str());
        ASSERT_EQ(dmSound::RESULT_OK, InitCapture(4, true, "default"));
        dmSound::HSoundData data = LoadOgg(Fixture("sine_440_mono_44100.ogg"));
        dmSound::HSoundInstance instance = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(data, &instance));
        dmSound::Play(instance);
        // One mixed buffer is written and 1024 frames are played per round, so the queue neither
        // fills nor runs dry. The limit of 200 rounds, about 4.3 s, keeps a sound that fails to
        // end from hanging the test.
        for (int i = 0; i < 200 && dmSound::IsPlaying(instance); ++i)
        {
            dmSound::Update();
            avf::AdvanceClock(1024);
        }
        // Another second of clock time plays out what is still queued before the sink is closed.
        avf::AdvanceClock(48000);
        EXPECT_FALSE(dmSound::IsPlaying(instance));
        dmSound::DeleteSoundInstance(instance);
        dmSound::DeleteSoundData(data);
        dmSound::Finalize();
        avf::CloseOutput();

        Wav wav = ReadWav(path);
        unlink(path.c_str());
        EXPECT_EQ(48000u, wav.m_Rate);
        EXPECT_EQ(2u, wav.m_Channels);
        std::vector<float> left = Channel(wav.m_Samples, 0);
        EXPECT_NEAR(48000.0, (double)LoudSpan(left), 100.0);
        EXPECT_NEAR(440.0, DominantFrequency(left, 48000.0), 2.0);
    }
}
