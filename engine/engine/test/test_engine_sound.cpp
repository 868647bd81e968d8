// The engine host's sound steps: the sound system from the project
// settings, its update every frame and its teardown, with a packed game
// whose script plays a sound component; the mix goes to the WAV sink.

#include <stdio.h>
#include <unistd.h>

#include <avfaudio/avfaudio.h>

#include "temp_path.h"
#include "engine_test_util.h"
#include "sound/sound.h"
#include "sound_test_util.h"
#include "vwin_test_state.h"

using namespace enginetest;

namespace
{
    std::vector<int16_t> ReadWavSamples(const std::string& path)
    {
        std::vector<uint8_t> bytes = ReadBytes(path);
        std::vector<int16_t> samples;
        if (bytes.size() > 44)
        {
            samples.resize((bytes.size() - 44) / 2);
            memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
        }
        return samples;
    }
}

namespace
{
    // Runs the sound probe game on the virtual clock into a WAV file and
    // returns the left channel of what was mixed.
    std::vector<float> RunSoundProbe(const std::string& settings, std::string* log_text, uint32_t ticks = 90)
    {
        GetHooks() = Hooks();
        const std::string wav_path = MakeTempFile("vk_engine_sound");
        const char* wav = wav_path.c_str();
        avf::ResetSession();
        avf::SetClock(avf::CLOCK_MODE_VIRTUAL);
        avf::SetOutput(avf::SINK_WAV, wav);
        // The device plays one buffer's worth after each engine update.
        GetHooks().m_AfterUpdate = [](dmEngine::Engine*, uint32_t) { avf::AdvanceClock(1024); };
        std::string project = WriteProject("sound", "[project]\nminimum_log_level = 1\n"
                                                    "[bootstrap]\nmain_collection = /game/sound.collectionc\n"
                                                    "[sound]\nuse_thread = 0\n" + settings);
        {
            CapturedLog log;
            EXPECT_EQ(0, RunEngine({"quarrytide", project}, ticks));
            *log_text = log.Text();
        }
        avf::CloseOutput();
        std::vector<float> left = soundtest::Channel(ReadWavSamples(wav), 0);
        unlink(wav);
        avf::SetClock(avf::CLOCK_MODE_REALTIME);
        avf::SetOutput(avf::SINK_DEFAULT, 0);
        GetHooks() = Hooks();
        return left;
    }
}

TEST(EngineSound, AScriptPlaysASoundThatTheHostMixesEveryFrame)
{
    std::string text;
    std::vector<float> left = RunSoundProbe("", &text);
    EXPECT_NE(std::string::npos, text.find("Initialised sound device 'default'")) << text;
    EXPECT_NE(std::string::npos, text.find("sound probe done 3")) << text;
    EXPECT_NEAR(24000.0, (double)soundtest::LoudSpan(left), 100.0);
    EXPECT_NEAR(440.0, soundtest::DominantFrequency(left, 48000.0), 2.0);
}

size_t LoudFrames(const std::vector<float>& left)
{
    size_t loud = 0;
    for (float v : left)
        loud += fabsf(v) > 64.0f;
    return loud;
}

TEST(EngineSound, AStreamedSoundArrivesInChunksAndPlaysToTheEnd)
{
    // A real file of 6 s: in memory, then its first 16 KiB loaded with the
    // resource and the rest read in chunks of 4 KiB by the job worker.
    std::string text;
    const std::string alarm = "[test]\nsound = alarm\n[sound]\n";
    size_t in_memory = LoudFrames(RunSoundProbe(alarm, &text, 400));
    EXPECT_NE(std::string::npos, text.find("sound probe done 3")) << text;
    EXPECT_GT(in_memory, 50000u);
    size_t streamed = LoudFrames(RunSoundProbe(alarm + "stream_enabled = 1\nstream_preload_size = 16384\n"
                                                       "stream_chunk_size = 4096\n", &text, 400));
    EXPECT_NE(std::string::npos, text.find("sound probe done 3")) << text;
    // The same sound, give or take the frames padded while a chunk was late.
    EXPECT_NEAR((double)in_memory, (double)streamed, 0.03 * in_memory);

    // Sizes out of range warn and stream with the defaults (reads divided
    // by a chunk size of 0).
    streamed = LoudFrames(RunSoundProbe(alarm + "stream_enabled = 1\nstream_preload_size = 16384\n"
                                                "stream_chunk_size = 0\nstream_cache_size = -1\n", &text, 400));
    EXPECT_NE(std::string::npos, text.find("sound probe done 3")) << text;
    EXPECT_NE(std::string::npos,
              text.find("The project setting 'sound.stream_chunk_size' (0) is outside 1..16777216; using the default"))
        << text;
    EXPECT_NE(std::string::npos, text.find("The project setting 'sound.stream_cache_size' (-1) is outside 0..1073741824"))
        << text;
    EXPECT_NEAR((double)in_memory, (double)streamed, 0.03 * in_memory);
}

// Streaming with no preload cannot recognise any sound: start-up says so,
// naming the setting; with a preload, or without streaming, nothing is said.
TEST(EngineSound, StreamingWithoutAPreloadWarnsAtStartUp)
{
    struct Case
    {
        const char* m_Settings;
        bool m_Warned;
    };
    const Case cases[] = {
        {"stream_enabled = 1\n", true},
        {"stream_enabled = 1\nstream_preload_size = 16384\n", false},
        {"stream_preload_size = 0\n", false},
    };
    for (const Case& c : cases)
    {
        GetHooks() = Hooks();
        std::string project = WriteProject("sound_preload", std::string("[sound]\nuse_thread = 0\n") + c.m_Settings);
        CapturedLog log;
        EXPECT_EQ(0, RunEngine({"quarrytide", project}, 2));
        EXPECT_EQ(c.m_Warned, log.Contains("WARNING:ENGINE: sound.stream_enabled is set but sound.stream_preload_size is 0"))
            << c.m_Settings << log.Text();
    }
}

TEST(EngineSound, AnIconifiedWindowPausesTheSoundThreadUnlessRunningWhileIconified)
{
    struct Case
    {
        const char* m_Settings;
        bool m_Paused;
    };
    const Case cases[] = {{"[engine]\nrun_while_iconified = 0\n", true}, {"[engine]\nrun_while_iconified = 1\n", false}};
    for (const Case& c : cases)
    {
        GetHooks() = Hooks();
        std::string project = WriteProject("sound_iconified", std::string("[sound]\nuse_thread = 1\n") + c.m_Settings);
        bool checked = false;
        GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
            if (update != 1)
                return;
            EXPECT_FALSE(dmSound::IsPaused());
            vwintest::SetIconified(1);
            dmEngine::Step(e);
            EXPECT_EQ(c.m_Paused, dmSound::IsPaused()) << c.m_Settings;
            vwintest::SetIconified(0);
            dmEngine::Step(e);
            EXPECT_FALSE(dmSound::IsPaused()) << c.m_Settings;
            checked = true;
        };
        RunEngine({"quarrytide", project}, 3);
        EXPECT_TRUE(checked);
    }
    GetHooks() = Hooks();
}
