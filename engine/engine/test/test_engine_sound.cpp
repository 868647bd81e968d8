// The engine host's sound steps: the sound system from the project
// settings, its update every frame and its teardown, with a packed game
// whose script plays a sound component; the mix goes to the WAV sink.

#include <stdio.h>
#include <unistd.h>

#include <avfaudio/avfaudio.h>

#include "engine_test_util.h"
#include "sound/sound_private.h"
#include "sound_test_util.h"
#include "vwin/vwin_internal.h"

using namespace enginetest;

namespace
{
    std::vector<int16_t> ReadWavSamples(const std::string& path)
    {
        std::vector<uint8_t> bytes = soundtest::ReadFile(path);
        std::vector<int16_t> samples;
        if (bytes.size() > 44)
        {
            samples.resize((bytes.size() - 44) / 2);
            memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
        }
        return samples;
    }
}

TEST(EngineSound, AScriptPlaysASoundThatTheHostMixesEveryFrame)
{
    GetHooks() = Hooks();
    char wav[] = "/tmp/vk_engine_sound_XXXXXX";
    close(mkstemp(wav));
    avf::ResetSession();
    avf::SetClock(avf::CLOCK_MODE_VIRTUAL);
    avf::SetOutput(avf::SINK_WAV, wav);
    // The device plays one buffer's worth after each engine update.
    GetHooks().m_AfterUpdate = [](dmEngine::Engine*, uint32_t) { avf::AdvanceClock(1024); };
    std::string project = WriteProject("sound", "[project]\nminimum_log_level = 1\n"
                                                "[bootstrap]\nmain_collection = /game/sound.collectionc\n"
                                                "[sound]\nuse_thread = 0\n");
    LogCapture log;
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 60));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Initialised sound device 'default'")) << text;
    EXPECT_NE(std::string::npos, text.find("sound probe done 3")) << text;
    avf::CloseOutput();
    std::vector<float> left = soundtest::Channel(ReadWavSamples(wav), 0);
    unlink(wav);
    EXPECT_NEAR(24000.0, (double)soundtest::LoudSpan(left), 100.0);
    EXPECT_NEAR(440.0, soundtest::DominantFrequency(left, 48000.0), 2.0);
    avf::SetClock(avf::CLOCK_MODE_REALTIME);
    avf::SetOutput(avf::SINK_DEFAULT, 0);
    GetHooks() = Hooks();
}

TEST(EngineSound, AnIconifiedWindowPausesTheSoundThreadUnlessRunningWhileIconified)
{
    struct Case { const char* m_Settings; int32_t m_Paused; };
    const Case cases[] = {{"[engine]\nrun_while_iconified = 0\n", 1}, {"[engine]\nrun_while_iconified = 1\n", 0}};
    for (const Case& c : cases)
    {
        GetHooks() = Hooks();
        std::string project = WriteProject("sound_iconified", std::string("[sound]\nuse_thread = 1\n") + c.m_Settings);
        bool checked = false;
        GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
            if (update != 1)
                return;
            EXPECT_EQ(0, dmSound::g_SoundSystem->m_IsPaused.load());
            _vwinWin.iconified = 1;
            dmEngine::Step(e);
            EXPECT_EQ(c.m_Paused, dmSound::g_SoundSystem->m_IsPaused.load()) << c.m_Settings;
            _vwinWin.iconified = 0;
            dmEngine::Step(e);
            EXPECT_EQ(0, dmSound::g_SoundSystem->m_IsPaused.load()) << c.m_Settings;
            checked = true;
        };
        RunEngine({"quarrytide", project}, 3);
        EXPECT_TRUE(checked);
    }
    GetHooks() = Hooks();
}
