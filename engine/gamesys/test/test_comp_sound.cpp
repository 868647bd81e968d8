// The sound component in a packed scene: what "play_sound" mixes, the
// events it posts, stop, pause, delays, gain and pan, looping from the
// resource, full entry pools and properties.
#include "sound_scene.h"

#include "captured_log.h"

using namespace soundscene;
using namespace soundtest;

namespace
{
    // Starts each test with the main collection loaded and reads the captured mix one channel at a
    // time.
    class CompSoundTest : public SoundScene
    {
    protected:
        void SetUp() override
        {
            SoundScene::SetUp();
            // A failed ASSERT in the base's SetUp returns from that function only, so without this
            // check the collection would be loaded into a half-built scene.
            if (!HasFatalFailure())
                LoadMain();
        }

        // Covers everything captured since the start or the last clear of the samples.
        std::vector<float> Left() { return Channel(GetCapture().m_Samples, 0); }
        std::vector<float> Right() { return Channel(GetCapture().m_Samples, 1); }
    };

    // Loads nothing in SetUp, as its test needs a collection of its own.
    class ScriptRoadTest : public SoundScene
    {
    };

    TEST_F(ScriptRoadTest, PlaySoundFromAScriptMixesTheToneAndPostsSoundDone)
    {
        // The jukebox's script posts "play_sound" with play id 7 to "#sound" in init.
        LoadMain("/main/jukebox.collectionc");
        Steps(60);
        EXPECT_EQ("done 7", Results());
        // Half a second of 440 Hz at 44.1 kHz, resampled to 48 kHz.
        std::vector<float> left = Channel(GetCapture().m_Samples, 0);
        // 0.5 s x 48000 frames a second = 24000 frames. The pitch check next to it would catch a
        // tone played at the wrong rate.
        EXPECT_NEAR(24000.0, (double)LoudSpan(left), 100.0);
        EXPECT_NEAR(440.0, DominantFrequency(left, 48000.0), 2.0);
        EXPECT_EQ(0, dmSound::GetPlayingCount());
    }

    TEST_F(CompSoundTest, EventsNeedAPlayIdAndASenderThatWantsThem)
    {
        // Of the three plays, the first lacks a play id and the second a sender that wants events;
        // only the third has both. Three entries are also as many as the pool holds.
        Post("sound", "play_sound", PlayMessage());
        Post("sound", "play_sound", PlayMessage(3), (uintptr_t)-1); // all-ones user word: no event
        Post("sound", "play_sound", PlayMessage(4));
        Steps(60);
        EXPECT_EQ("done 4", Results());
    }

    TEST_F(CompSoundTest, StopSoundStopsOneOrAllEntriesWithSoundStopped)
    {
        Post("sound", "play_sound", PlayMessage(1));
        Post("sound", "play_sound", PlayMessage(2));
        Steps(3);
        // The number is the play id, so the entry with id 1 goes on playing.
        dmGameSystemDDF::StopSound stop = {2};
        Post("sound", "stop_sound", stop);
        Steps(3);
        EXPECT_EQ("stopped 2", Results());
        EXPECT_EQ(1, dmSound::GetPlayingCount());
        // All ones is no single id: it addresses every entry of the component.
        stop.m_PlayId = 0xFFFFFFFFu;
        Post("sound", "stop_sound", stop);
        Steps(3);
        // Results are not emptied by reading here, so the earlier event is still in front.
        EXPECT_EQ("stopped 2,stopped 1", Results());
        EXPECT_EQ(0, dmSound::GetPlayingCount());
    }

    TEST_F(CompSoundTest, ADelayedEntryStoppedBeforeItsDelayNeverPlays)
    {
        // The second argument is the delay in seconds. One step is far too short to use it up, so
        // the stop meets an entry that has not begun.
        Post("sound", "play_sound", PlayMessage(5, 1.0f));
        Step();
        dmGameSystemDDF::StopSound stop = {0xFFFFFFFFu};
        Post("sound", "stop_sound", stop);
        Steps(3);
        // The stop is still reported to the sender, although nothing was ever mixed.
        EXPECT_EQ("stopped 5", Results());
        EXPECT_EQ(0.0f, Peak(Left()));
    }

    TEST_F(CompSoundTest, DelayCountsDownInFrameSteps)
    {
        // The message reaches the component before its pass of the first step.
        Post("sound", "play_sound", PlayMessage(6, 0.5f));
        // 0.5 and 0.25 are exact as floats, so the second step lands on exactly 0. An entry plays
        // only below 0, hence the third step.
        Step(0.25f); // 0.25 left
        Step(0.25f); // 0
        EXPECT_EQ(0, dmSound::GetPlayingCount());
        Step(0.25f); // below 0: plays at the third update
        EXPECT_EQ(1, dmSound::GetPlayingCount());
    }

    TEST_F(CompSoundTest, PauseResumesWhereItPausedAndStopEndsAPausedEntry)
    {
        Post("sound", "play_sound", PlayMessage(8));
        Steps(5);
        dmGameSystemDDF::PauseSound pause = {true};
        Post("sound", "pause_sound", pause);
        Steps(2);
        EXPECT_EQ(0, dmSound::GetPlayingCount());
        // This counts samples of both channels, so half of it is the frame: 10000 samples mean
        // frame 5000, and the check starts at 7048. The five steps must add more than 2048 frames,
        // or the range would begin past its end.
        size_t paused_at = GetCapture().m_Samples.size();
        Steps(5);
        // Paused: only silence was queued since.
        std::vector<float> left = Left();
        EXPECT_EQ(0.0f, Peak(std::vector<float>(left.begin() + paused_at / 2 + 2048, left.end())));
        pause.m_Pause = false;
        Post("sound", "pause_sound", pause);
        Steps(2);
        EXPECT_EQ(1, dmSound::GetPlayingCount());
        Post("sound", "pause_sound", dmGameSystemDDF::PauseSound{true});
        Steps(2);
        // Stopping a paused entry finishes it at once.
        Post("sound", "stop_sound", dmGameSystemDDF::StopSound{0xFFFFFFFFu});
        Steps(3);
        // One "stopped" and no "done": pausing and resuming post no event of their own.
        EXPECT_EQ("stopped 8", Results());
    }

    TEST_F(CompSoundTest, SetGainAppliesOneFormulaToPlayingAndNewEntries)
    {
        // "fx" has gain 0.8 in group "fx". set_gain 0.5 makes every entry
        // play at message gain x 0.5, started before or after.
        Post("fx", "play_sound", PlayMessage(1));
        Steps(3);
        // The reference peak, taken at the resource's gain of 0.8.
        const float at_resource_gain = Peak(Left());
        Post("fx", "set_gain", dmGameSystemDDF::SetGain{0.5f});
        // These steps let sound mixed at the old gain pass before the capture is cleared, as a
        // leftover louder peak would hide the change.
        Steps(6);
        GetCapture().m_Samples.clear();
        Steps(3);
        // The new gain replaces the resource's: 0.5 / 0.8 = 0.625. If the two were multiplied, the
        // ratio would be 0.5.
        EXPECT_NEAR(0.5f / 0.8f, Peak(Left()) / at_resource_gain, 0.03f);
        // The first entry has to end and its samples be cleared, or its tone would add to the peak
        // of the second.
        Post("fx", "stop_sound", dmGameSystemDDF::StopSound{0xFFFFFFFFu});
        Steps(4);
        GetCapture().m_Samples.clear();
        Post("fx", "play_sound", PlayMessage(2));
        Steps(3);
        EXPECT_NEAR(0.5f / 0.8f, Peak(Left()) / at_resource_gain, 0.03f);
    }

    TEST_F(CompSoundTest, SetPanOneSilencesTheLeftChannel)
    {
        // Sent before the play, so the component has to keep the pan for entries that start later.
        Post("sound", "set_pan", dmGameSystemDDF::SetPan{1.0f});
        Post("sound", "play_sound", PlayMessage());
        Steps(60);
        EXPECT_EQ(0.0f, Peak(Left()));
        EXPECT_GT(Peak(Right()), 15000.0f);
    }

    TEST_F(CompSoundTest, GroupGainZeroSilencesTheGroup)
    {
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::SetGroupGain(dmHashString64("fx"), 0.0f));
        Post("fx", "play_sound", PlayMessage(3));
        Steps(60);
        EXPECT_EQ("done 3", Results());
        // Over 40000 samples, or 20000 frames, were queued, so the zero peak below is real silence
        // and not an empty capture.
        EXPECT_GT(GetCapture().m_Samples.size(), 40000u);
        EXPECT_EQ(0.0f, Peak(Left()));
    }

    TEST_F(CompSoundTest, LoopCountTwoOfTheResourceGivesThreePasses)
    {
        Post("loop", "play_sound", PlayMessage(4));
        Steps(120);
        EXPECT_EQ("done 4", Results());
        // The count is of repeats after the first pass: (1 + 2) x 24000 = 72000 frames. One "done"
        // comes for all passes together.
        EXPECT_NEAR(72000.0, (double)LoudSpan(Left()), 150.0);
    }

    TEST_F(CompSoundTest, ARealFilePlaysToTheEnd)
    {
        Post("bell", "play_sound", PlayMessage(9));
        Steps(240);
        EXPECT_EQ("done 9", Results());
        EXPECT_GT(Peak(Left()), 1000.0f);
    }

    TEST_F(CompSoundTest, AFullEntryPoolRefusesWithTheSender)
    {
        CapturedLog log;
        for (int i = 0; i < 4; ++i)
            Post("sound", "play_sound", PlayMessage());
        Step();
        EXPECT_TRUE(log.Contains("A sound could not be played since all sounds instances are used (3). Increase the "
                                 "project setting 'sound.max_sound_instances' Message 'play_sound' sent from"));
        // Four plays meet a pool of three within one step, so exactly one is refused.
        EXPECT_EQ(1, log.Count("could not be played"));
    }

    TEST_F(CompSoundTest, PropertiesReadAndWriteNumbersAndTheSoundData)
    {
        dmGameObject::HInstance instance = dmGameObject::GetInstanceFromIdentifier(m_Collection, dmHashString64("/player"));
        dmGameObject::PropertyDesc desc;
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(instance, dmHashString64("fx"), dmHashString64("gain"), dmGameObject::PropertyOptions(), desc));
        EXPECT_FLOAT_EQ(0.8f, (float)desc.m_Variant.m_Number);
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH,
                  dmGameObject::SetProperty(instance, dmHashString64("fx"), dmHashString64("speed"), dmGameObject::PropertyOptions(),
                                            dmGameObject::PropertyVar("fast")));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(instance, dmHashString64("fx"), dmHashString64("speed"), dmGameObject::PropertyOptions(),
                                            dmGameObject::PropertyVar(2.0f)));
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(instance, dmHashString64("sound"), dmHashString64("sound"), dmGameObject::PropertyOptions(), desc));
        EXPECT_EQ(dmHashString64("/sounds/sine440.oggc"), desc.m_Variant.m_Hash);
        void* bell = 0;
        // The property is set by path hash, so the sound data must be loaded first.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/sounds/bell.oggc", &bell));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(instance, dmHashString64("sound"), dmHashString64("sound"), dmGameObject::PropertyOptions(),
                                            dmGameObject::PropertyVar(dmHashString64("/sounds/bell.oggc"))));
        // Gives back only the test's own reference; the read below shows that the component still
        // has the new data.
        dmResource::Release(m_Factory, bell);
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(instance, dmHashString64("sound"), dmHashString64("sound"), dmGameObject::PropertyOptions(), desc));
        EXPECT_EQ(dmHashString64("/sounds/bell.oggc"), desc.m_Variant.m_Hash);
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND,
                  dmGameObject::GetProperty(instance, dmHashString64("sound"), dmHashString64("pitch"), dmGameObject::PropertyOptions(), desc));
    }
}

namespace
{
    class FullComponentPoolTest : public SoundScene
    {
    protected:
        // Set in the constructor because the framework runs it before SetUp, where the scene is
        // built.
        FullComponentPoolTest() { m_Settings = "[sound]\nmax_component_count = 2\n"; }
    };

    TEST_F(FullComponentPoolTest, AGameObjectWithMoreSoundsThanThePoolIsRefused)
    {
        CapturedLog log;
        void* collection = 0;
        // Fetched directly, since here the load is expected to fail.
        EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/main/main.collectionc", &collection));
        EXPECT_TRUE(log.Contains("Sound could not be created since the buffer is full (2). Increase the "
                                 "'sound.max_component_count' value in [game.project]"));
    }
}

namespace
{
    class OutOfRangeInstanceCountTest : public SoundScene
    {
    protected:
        OutOfRangeInstanceCountTest() { m_Settings = "[sound]\nmax_sound_instances = -1\n"; }
    };

    // A count the sound system refuses sizes no entry pool either: the
    // default of 256 entries holds these plays.
    TEST_F(OutOfRangeInstanceCountTest, ANegativeInstanceCountGivesTheDefaultPool)
    {
        LoadMain();
        CapturedLog log;
        // One play more than the pool of three in CompSoundTest takes, so a pool of that size
        // would refuse the last.
        for (int i = 0; i < 4; ++i)
            Post("sound", "play_sound", PlayMessage());
        Step();
        EXPECT_EQ(0, log.Count("could not be played")) << log.Text();
    }
}
