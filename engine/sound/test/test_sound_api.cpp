// The sound system's API rules: frame counts, gain mapping, parameters,
// the play counter, sound-data reads, groups and meters, and the codec
// registry.
#include <gtest/gtest.h>

#include <string.h>

#include <avfaudio/avfaudio.h>

#include "captured_log.h"
#include "dlib/configfile.h"
#include "sound/sound.h"
#include "sound/sound_codec.h"
#include "sound/sound_private.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace
{
    TEST(SoundApi, DefaultFrameCountPerRate)
    {
        // The counts are not proportional to the rate: scaling 1024 from 48000 to 44100 would give
        // about 941, while 768 is expected. Every expected count is a multiple of 32.
        const uint32_t cases[][2] = {{48000, 1024}, {44100, 768}, {22050, 384}, {32000, 544}, {96000, 1696}};
        for (const auto& c : cases)
            EXPECT_EQ(c[1], dmSound::GetDefaultFrameCount(c[0])) << c[0];
    }

    TEST(SoundApi, ResultNames)
    {
        // The casts feed plain numbers to the lookups, which must still return a text. The two
        // modules word it differently: the sound system answers -2 with RESULT_UNDEFINED, the
        // codec answers -6 and format 3 with Unknown.
        EXPECT_STREQ("RESULT_DEVICE_LOST", dmSound::ResultToString(dmSound::RESULT_DEVICE_LOST));
        EXPECT_STREQ("RESULT_UNDEFINED", dmSound::ResultToString((dmSound::Result)-2));
        EXPECT_STREQ("Unknown", dmSoundCodec::ResultToString((dmSoundCodec::Result)-6));
        EXPECT_STREQ("RESULT_END_OF_STREAM", dmSoundCodec::ResultToString(dmSoundCodec::RESULT_END_OF_STREAM));
        EXPECT_STREQ("Unknown", dmSoundCodec::FormatToString((dmSoundCodec::Format)3));
        EXPECT_STREQ("FORMAT_OPUS", dmSoundCodec::FormatToString(dmSoundCodec::FORMAT_OPUS));
    }

    // Gives each test a fresh system with four instance slots, one of them taken by m_Instance.
    // The system runs without its thread, so tests can look into g_SoundSystem and the instance
    // between calls without taking the sound lock.
    class SoundApiTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The session is reset before the sound system starts, so that no session state
            // carries over from an earlier test.
            avf::ResetSession();
            ASSERT_EQ(dmSound::RESULT_OK, InitCapture(4, m_LinearGain));
            m_Data = LoadOgg(Fixture("sine_1000_stereo_48000.ogg"));
            ASSERT_TRUE(m_Data != 0);
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(m_Data, &m_Instance));
        }
        void TearDown() override
        {
            // The instance goes before the data it plays, and both go while the system that owns
            // their slots still exists.
            dmSound::DeleteSoundInstance(m_Instance);
            dmSound::DeleteSoundData(m_Data);
            dmSound::Finalize();
        }
        // These parameters travel in the x component alone; Set fills the others with zeros.
        float Get(dmSound::Parameter p)
        {
            dmVMath::Vector4 v;
            dmSound::GetParameter(m_Instance, p, &v);
            return v.getX();
        }
        void Set(dmSound::Parameter p, float x) { dmSound::SetParameter(m_Instance, p, dmVMath::Vector4(x, 0, 0, 0)); }

        // Read once, by SetUp, when it starts the system. Changing it later has no effect on the
        // running test.
        bool                    m_LinearGain = true;
        dmSound::HSoundData     m_Data = 0;
        dmSound::HSoundInstance m_Instance = 0;
    };

    class SoundApiMappedGainTest : public SoundApiTest
    {
    protected:
        void SetUp() override
        {
            // Has to come before the base SetUp, which passes the value to InitCapture.
            m_LinearGain = false;
            SoundApiTest::SetUp();
        }
    };

    TEST_F(SoundApiMappedGainTest, GainIsMappedAndClamped)
    {
        // The expected values fit a 60 dB range, 10^(-60 * (1 - x) / 20): 0.5 is -30 dB or 0.0316,
        // and 0.1 is -54 dB or 0.0020. Zero is an exception, since the formula would give 0.001
        // where silence is expected. Inputs outside 0..1 are clamped first.
        const float cases[][2] = {{2.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 0.0316f}, {0.1f, 0.0020f}};
        for (const auto& c : cases)
        {
            Set(dmSound::PARAMETER_GAIN, c[0]);
            // The getter returns the mapped gain, not the number that was set.
            EXPECT_NEAR(c[1], Get(dmSound::PARAMETER_GAIN), 0.0002f) << c[0];
        }
    }

    TEST_F(SoundApiTest, LinearGainPanAndSpeedLimits)
    {
        // Linear gain has no upper clamp at 1, unlike the mapped gain above. Pan is held to -1..1
        // and speed to 0..50.
        Set(dmSound::PARAMETER_GAIN, 2.0f);
        EXPECT_EQ(2.0f, Get(dmSound::PARAMETER_GAIN));
        const float pans[][2] = {{-1.0f, -1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {-3.0f, -1.0f}, {2.0f, 1.0f}};
        for (const auto& c : pans)
        {
            Set(dmSound::PARAMETER_PAN, c[0]);
            EXPECT_EQ(c[1], Get(dmSound::PARAMETER_PAN)) << c[0];
        }
        const float speeds[][2] = {{60.0f, 50.0f}, {-1.0f, 0.0f}, {2.5f, 2.5f}};
        for (const auto& c : speeds)
        {
            Set(dmSound::PARAMETER_SPEED, c[0]);
            EXPECT_EQ(c[1], Get(dmSound::PARAMETER_SPEED)) << c[0];
        }
        // An unknown parameter must be refused with an error and a log line that shows its number.
        CapturedLog log;
        EXPECT_EQ(dmSound::RESULT_INVALID_PARAMETER,
                  dmSound::SetParameter(m_Instance, (dmSound::Parameter)7, dmVMath::Vector4(1, 0, 0, 0)));
        EXPECT_TRUE(log.Contains("Invalid parameter: 7"));
    }

    TEST_F(SoundApiTest, GainOnAPlayingInstanceOnlyChangesTheTarget)
    {
        Set(dmSound::PARAMETER_GAIN, 0.25f);
        // On a stopped instance all three ramp values take the new gain, so the first mix starts
        // at 0.25 instead of sliding there from the old gain.
        EXPECT_EQ(0.25f, m_Instance->m_Gain.m_Prev); // stopped: at once
        dmSound::Play(m_Instance);
        Set(dmSound::PARAMETER_GAIN, 0.75f);
        // While playing, only the target moves. No update runs in between, so nothing has shifted
        // the target into m_Current and the mixer still has both ends to ramp between.
        EXPECT_EQ(0.25f, m_Instance->m_Gain.m_Current);
        EXPECT_EQ(0.75f, m_Instance->m_Gain.m_Next);
        dmSound::Stop(m_Instance);
    }

    TEST_F(SoundApiTest, PauseOnlyChangesThePlayingCountOnAChange)
    {
        // Pausing an instance that does not play must leave the count at 0. Play then brings it to
        // 1, and unpausing what already plays must not raise it to 2.
        dmSound::Pause(m_Instance, true);
        EXPECT_EQ(0, dmSound::GetPlayingCount());
        dmSound::Play(m_Instance);
        dmSound::Pause(m_Instance, false);
        EXPECT_EQ(1, dmSound::GetPlayingCount());
        // The second pause is the point of the check: counting it too would take the signed count
        // to -1.
        dmSound::Pause(m_Instance, true);
        dmSound::Pause(m_Instance, true);
        EXPECT_EQ(0, dmSound::GetPlayingCount());
        EXPECT_FALSE(dmSound::IsPlaying(m_Instance));
        dmSound::Pause(m_Instance, false);
        EXPECT_TRUE(dmSound::IsPlaying(m_Instance));
        dmSound::Stop(m_Instance);
    }

    TEST_F(SoundApiTest, StartTimeSkipsForwardAndIgnoresZeroOrNegative)
    {
        // Zero and negative times succeed without moving the decoder, as the position of 0 below
        // shows.
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetStartTime(m_Instance, 0.0f));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetStartTime(m_Instance, -1.0f));
        EXPECT_EQ(0, dmSoundCodec::GetInternalPos(dmSound::g_SoundSystem->m_CodecContext, m_Instance->m_Decoder));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetStartTime(m_Instance, 0.25f));
        // 0.25 seconds at the fixture's 48000 Hz is 12000 frames.
        EXPECT_EQ(12000, dmSoundCodec::GetInternalPos(dmSound::g_SoundSystem->m_CodecContext, m_Instance->m_Decoder));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetStartFrame(m_Instance, 6000));
        // Skips add up, since each one starts from the decoder's current position: 12000 + 6000 =
        // 18000.
        EXPECT_EQ(18000, dmSoundCodec::GetInternalPos(dmSound::g_SoundSystem->m_CodecContext, m_Instance->m_Decoder));
        // Past the end: the skip ends quietly.
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetStartTime(m_Instance, 10.0f));
    }

    TEST_F(SoundApiTest, PlayCounterSkipsAllOnes)
    {
        // Set just below the wrap. Each call returns the value from before the increase, so
        // 0xFFFFFFFE comes out first and the counter then passes over 0xFFFFFFFF straight to 0. No
        // caller receives the all-ones value.
        dmSound::g_SoundSystem->m_PlayCounter = 0xFFFFFFFE;
        EXPECT_EQ(0xFFFFFFFEu, dmSound::GetAndIncreasePlayCounter());
        EXPECT_EQ(0u, dmSound::GetAndIncreasePlayCounter());
        EXPECT_EQ(1u, dmSound::GetAndIncreasePlayCounter());
    }

    TEST_F(SoundApiTest, InMemoryReads)
    {
        uint8_t bytes[100];
        // Each byte holds its own index, so the first byte read tells which offset it came from.
        for (int i = 0; i < 100; ++i)
            bytes[i] = (uint8_t)i;
        dmSound::HSoundData data = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundData(bytes, 100, dmSound::SOUND_DATA_TYPE_WAV, &data, 1));
        // Reading 20 bytes at 90 finds only 100 - 90 = 10 and reports partial data. Starting
        // exactly at the end gives no data, while asking for nothing is a success with 0 bytes. A
        // read that ends exactly at the end is complete, not partial.
        struct Case { uint32_t offset, size, read; dmSound::Result result; } cases[] = {
            {90, 20, 10, dmSound::RESULT_PARTIAL_DATA},
            {100, 4, 0, dmSound::RESULT_NO_DATA},
            {10, 0, 0, dmSound::RESULT_OK},
            {0, 100, 100, dmSound::RESULT_OK},
        };
        for (const Case& c : cases)
        {
            uint8_t out[128];
            uint32_t read = 0;
            EXPECT_EQ(c.result, dmSound::SoundDataRead(data, c.offset, c.size, out, &read)) << c.offset;
            EXPECT_EQ(c.read, read) << c.offset;
            // Skipped when nothing was read, because the output buffer is then uninitialised.
            if (read)
                EXPECT_EQ(c.offset, out[0]);
        }
        // The 100 bytes of data plus 56, which matches the size of the SoundData record with
        // 8-byte pointers. A field that makes that record larger changes this number.
        EXPECT_EQ(156u, dmSound::GetSoundResourceSize(data));
        // No decoder reads WAV: creating an instance fails with its line.
        CapturedLog log;
        dmSound::HSoundInstance instance = 0;
        // Creating the data succeeded although its format has no decoder; the format only matters
        // once an instance needs one.
        EXPECT_EQ(dmSound::RESULT_DECODER_ERROR, dmSound::NewSoundInstance(data, &instance));
        EXPECT_TRUE(log.Contains("uses FORMAT_WAV, but no decoder was found"));
        dmSound::DeleteSoundData(data);
    }

    TEST_F(SoundApiTest, FullPoolsRefuseWithTheirLines)
    {
        CapturedLog log;
        std::vector<dmSound::HSoundInstance> instances;
        // Ends at the first refusal, so the number collected is the number of slots that were
        // free.
        for (;;)
        {
            dmSound::HSoundInstance i = 0;
            if (dmSound::NewSoundInstance(m_Data, &i) != dmSound::RESULT_OK)
                break;
            instances.push_back(i);
        }
        EXPECT_EQ(3u, instances.size()); // four slots, one taken by the fixture
        EXPECT_TRUE(log.Contains("Out of sound data instance slots (4). Increase the project setting 'sound.max_sound_instances'"));
        // Frees the three slots again; the check on m_InstancesFree below counts on it.
        for (dmSound::HSoundInstance i : instances)
            dmSound::DeleteSoundInstance(i);
        // A broken file takes no slot.
        uint8_t junk[64] = {'O', 'g', 'g', 'S'};
        dmSound::HSoundData bad = 0;
        // Accepted, because the contents are not decoded until an instance is created.
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundData(junk, sizeof(junk), dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &bad, 2));
        dmSound::HSoundInstance i = 0;
        EXPECT_EQ(dmSound::RESULT_DECODER_ERROR, dmSound::NewSoundInstance(bad, &i));
        EXPECT_TRUE(log.Contains("Failed to decode sound"));
        // Four slots less the fixture's own. A failed creation that kept its slot would leave two.
        EXPECT_EQ(3u, dmSound::g_SoundSystem->m_InstancesFree.Size());
        dmSound::DeleteSoundData(bad);
    }

    TEST_F(SoundApiTest, GroupsHoldThirtyTwoNamesAndKnownNamesStayUsable)
    {
        // The master group already takes one of the 32 places, so 31 names fill the table.
        // Counting from 1 also makes each name's number equal to its place in the list checked
        // below.
        for (int i = 1; i < 32; ++i)
        {
            char name[16];
            snprintf(name, sizeof(name), "group%d", i);
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::AddGroup(name));
        }
        EXPECT_EQ(dmSound::RESULT_OUT_OF_GROUPS, dmSound::AddGroup("one-too-many"));
        // A name the full table holds is found, not refused.
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::AddGroup("group5"));
        // The master group can be added by name as well; with the table full, this only works
        // because the name is looked up before room is sought.
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::AddGroup("master"));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetInstanceGroup(m_Instance, dmHashString64("group5")));
        // The refused name must not have been left behind in the name table.
        EXPECT_EQ(dmSound::RESULT_NO_SUCH_GROUP, dmSound::SetInstanceGroup(m_Instance, dmHashString64("one-too-many")));

        HashValue64 hashes[32];
        // Goes in as the capacity of the array and comes back as the number of groups written.
        uint32_t count = 32;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::GetGroupHashes(&count, hashes));
        EXPECT_EQ(32u, count);
        // The hashes come in order of creation, with the master group first.
        EXPECT_EQ(dmHashString64("master"), hashes[0]);
        EXPECT_EQ(dmHashString64("group1"), hashes[1]);
        EXPECT_EQ(dmHashString64("group31"), hashes[31]);

        float gain = 0.0f;
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetGroupGain(dmHashString64("group5"), 0.3f));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupGain(dmHashString64("group5"), &gain));
        EXPECT_EQ(0.3f, gain);
        EXPECT_EQ(dmSound::RESULT_NO_SUCH_GROUP, dmSound::GetGroupGain(dmHashString64("nothing"), &gain));
    }

    TEST_F(SoundApiTest, MetersFollowTheMixAndAWindowBelowOneFrameIsSilent)
    {
        // Values no meter can return, so a call that left the outputs untouched would be noticed.
        float left = -1.0f, right = -1.0f;
        const HashValue64 master = dmHashString64("master");
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupRMS(master, 0.1f, &left, &right));
        EXPECT_EQ(0.0f, left);
        dmSound::Play(m_Instance);
        // Eight buffers of 1024 frames are 8192 frames, about 171 ms, which more than covers the
        // 50 ms windows (2400 frames) measured below.
        for (int i = 0; i < 8; ++i)
            dmSound::Update();
        // The fixture is a sine at half scale, centred (x 0.70711): RMS 0.25, peak 0.354.
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupRMS(master, 0.05f, &left, &right));
        EXPECT_NEAR(0.25f, left, 0.01f);
        EXPECT_NEAR(0.25f, right, 0.01f);
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupPeak(master, 0.05f, &left, &right));
        EXPECT_NEAR(0.354f, left, 0.01f);
        // 0.00001 seconds at 48000 Hz is 0.48 of a frame, which leaves no whole frame to measure.
        // The result is silence with RESULT_OK, not an error.
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupRMS(master, 0.00001f, &left, &right));
        EXPECT_EQ(0.0f, left);
        EXPECT_EQ(0.0f, right);
        EXPECT_EQ(dmSound::RESULT_NO_SUCH_GROUP, dmSound::GetGroupPeak(dmHashString64("nothing"), 0.1f, &left, &right));
        dmSound::Stop(m_Instance);
    }

    // Root mean square of the whole level history, each entry once.
    float HistoryRMS(const dmSound::SoundGroup& group)
    {
        // Computes the expected level independently of GetGroupRMS. At least one buffer must have
        // been mixed before, or this divides zero by zero.
        double sum = 0.0, frames = 0.0;
        // The order of the ring does not matter for a sum, so the next write position is not
        // needed.
        for (uint32_t i = 0; i < dmSound::GROUP_MEMORY; ++i)
        {
            sum += group.m_SumSquares[i].m_Left;
            frames += group.m_FrameCounts[i];
        }
        // The stored squares are on the 16-bit scale; dividing the root by 32767 brings it back to
        // the 0..1 scale of the meters.
        return (float)(sqrt(sum / frames) / 32767.0);
    }

    TEST_F(SoundApiTest, NegativeNaNAndOverlongWindows)
    {
        // A history half sine, half silence (the newest half).
        dmSound::SetLooping(m_Instance, true, -1);
        dmSound::Play(m_Instance);
        // The two loops add up to GROUP_MEMORY updates, 32 with the sine and 32 without, so
        // together they overwrite the whole ring once.
        for (uint32_t i = 0; i < dmSound::GROUP_MEMORY / 2; ++i)
            dmSound::Update();
        dmSound::Stop(m_Instance);
        for (uint32_t i = 0; i < dmSound::GROUP_MEMORY / 2; ++i)
            dmSound::Update();
        const HashValue64 master = dmHashString64("master");
        const float whole = HistoryRMS(dmSound::g_SoundSystem->m_Groups[0]);
        // Half the frames at RMS 0.25 give about 0.25 / sqrt(2) = 0.177. The check makes sure the
        // history holds sound, since a silent one would let the long-window cases pass for no
        // reason.
        ASSERT_GT(whole, 0.1f);

        // In C++ a negative, NaN, infinite or huge float has no defined conversion to an unsigned
        // frame count, so the window must be bounded before it is converted. The 64 entries of
        // 1024 frames last about 1.37 seconds, so 10 seconds already exceeds them. A reader that
        // went round the ring again would count the newest, silent entries more often and come out
        // too low.
        const struct
        {
            float m_Window;
            float m_RMS;
            bool  m_HasPeak;
        } cases[] = {
            {-1.0f, 0.0f, false}, {-INFINITY, 0.0f, false}, {NAN, 0.0f, false},
            {10.0f, whole, true}, {1e30f, whole, true}, {INFINITY, whole, true},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.m_Window);
            float left = -1.0f, right = -1.0f;
            EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupRMS(master, c.m_Window, &left, &right));
            EXPECT_NEAR(c.m_RMS, left, 1e-4f);
            EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupPeak(master, c.m_Window, &left, &right));
            // The sine peaks near 0.354, so 0.3 tells a window that reached it from one that
            // measured nothing.
            EXPECT_EQ(c.m_HasPeak, left > 0.3f) << left;
        }
    }

    // Counts of 16-bit indexed slots and frames: past 65535 (or negative) a
    // warning names the setting and the default is used.
    TEST(SoundApiSettings, CountsBeyondSixteenBitsUseTheDefault)
    {
        RegisterAll();
        const uint32_t frames = 768; // the fallback device's
        // 65535 is the largest count allowed: its slots have indices 0 to 65534, which leaves
        // 0xffff free as INVALID_INDEX. One more, 65536, would become 0 in 16 bits. 1073741824 is
        // 2^30, which at 4 bytes per 16-bit stereo frame is 2^32 bytes and wraps to 0 in 32 bits.
        const struct
        {
            const char* m_Key;
            const char* m_Value;
            uint32_t    m_Count;
            bool        m_Warned;
        } cases[] = {
            {"sample_frame_count", "65535", 65535, false},    {"sample_frame_count", "65536", frames, true},
            {"sample_frame_count", "1073741824", frames, true}, {"sample_frame_count", "-1", frames, true},
            {"max_sound_instances", "65535", 65535, false},   {"max_sound_instances", "65536", 256, true},
            {"max_sound_instances", "-1", 256, true},         {"max_sound_data", "65535", 65535, false},
            {"max_sound_data", "70000", 128, true},           {"max_sound_data", "-1", 128, true},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.m_Key) + " = " + c.m_Value);
            // Only one key is set in each config, so the other counts keep their defaults.
            std::string text = std::string("[sound]\n") + c.m_Key + " = " + c.m_Value + "\n";
            dmConfigFile::HConfig config = 0;
            ASSERT_EQ(dmConfigFile::RESULT_OK,
                      dmConfigFile::LoadFromBuffer("game.project", text.c_str(), (uint32_t)text.size(), 0, 0, &config));
            dmSound::InitializeParams params;
            dmSound::SetDefaultInitializeParams(&params);
            params.m_OutputDevice = "no such device"; // the setting alone decides the frame count
            params.m_UseThread = false;
            CapturedLog log;
            dmSound::Initialize(config, &params);
            const dmSound::SoundSystem* sound = dmSound::g_SoundSystem;
            // Picks the count that the key under test controls. Both arrays are compared by size
            // because their slots all exist from the start.
            const uint32_t count = strcmp(c.m_Key, "sample_frame_count") == 0 ? dmSound::GetFrameCount()
                                   : strcmp(c.m_Key, "max_sound_instances") == 0 ? sound->m_Instances.Size()
                                                                                  : sound->m_SoundData.Size();
            EXPECT_EQ(c.m_Count, count);
            // The warning quotes the value as it was written, so a negative number appears as -1
            // and not as a large unsigned one.
            const std::string warning = std::string("'sound.") + c.m_Key + "' (" + c.m_Value + ") is outside 0..65535; using the default";
            // Checked in both directions: a value within the range must not produce the warning
            // either.
            EXPECT_EQ(c.m_Warned, log.Text().find(warning) != std::string::npos) << log.Text();
            // The system is shut down before the config it was started with is deleted.
            dmSound::Finalize();
            dmConfigFile::Delete(config);
        }
    }

    // A frame count past 65535 handed to Initialize (not from the settings,
    // which bound it) is bounded with a warning: the output buffers are
    // sized from it.
    TEST(SoundApiSettings, FrameCountParameterIsBounded)
    {
        RegisterAll();
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "no such device";
        params.m_UseThread = false;
        // That is 1073741825. At 4 bytes per frame it needs 4294967300 bytes, which in 32 bits
        // wraps to 4, room for a single frame.
        params.m_FrameCount = (1u << 30) + 1;
        CapturedLog log;
        dmSound::Initialize(0, &params);
        EXPECT_EQ(65535u, dmSound::GetFrameCount());
        EXPECT_TRUE(log.Contains("A sound frame count of 1073741825 is more than 65535; 65535 is used")) << log.Text();
        // Runs the mixer once at the bounded size, so that the buffers are used and not just
        // allocated.
        dmSound::Update();
        dmSound::Finalize();
    }

    // Registry tests use tables of their own format number, so the real
    // decoders never compete with them.
    dmSoundCodec::Result FakeOpen(dmSound::HSoundData, dmSoundCodec::HDecodeStream* out)
    {
        *out = (void*)1;
        return dmSoundCodec::RESULT_OK;
    }
    // There is nothing to release: FakeOpen hands out the number 1 as its stream, not memory, so
    // the value must not be dereferenced.
    void FakeClose(dmSoundCodec::HDecodeStream) {}

    TEST(SoundCodec, HigherScoreWinsAndEqualScoresPickTheLaterRegistered)
    {
        // The tables are static because the registry keeps their addresses, as the pointer
        // comparisons below show, and later tests search the same registry. Format 7 registers the
        // higher score last and format 9 registers it first, so the score must decide in both
        // orders. Format 8 has equal scores, where the later one wins.
        static dmSoundCodec::DecoderInfo a = {"a", (dmSoundCodec::Format)7, 5, FakeOpen, FakeClose};
        static dmSoundCodec::DecoderInfo b = {"b", (dmSoundCodec::Format)7, 8, FakeOpen, FakeClose};
        static dmSoundCodec::DecoderInfo c = {"c", (dmSoundCodec::Format)8, 8, FakeOpen, FakeClose};
        static dmSoundCodec::DecoderInfo d = {"d", (dmSoundCodec::Format)8, 8, FakeOpen, FakeClose};
        static dmSoundCodec::DecoderInfo e = {"e", (dmSoundCodec::Format)9, 8, FakeOpen, FakeClose};
        static dmSoundCodec::DecoderInfo f = {"f", (dmSoundCodec::Format)9, 5, FakeOpen, FakeClose};
        dmSoundCodec::RegisterDecoder(&a);
        dmSoundCodec::RegisterDecoder(&b);
        dmSoundCodec::RegisterDecoder(&c);
        dmSoundCodec::RegisterDecoder(&d);
        dmSoundCodec::RegisterDecoder(&e);
        dmSoundCodec::RegisterDecoder(&f);
        EXPECT_EQ(&b, dmSoundCodec::FindBestDecoder((dmSoundCodec::Format)7));
        EXPECT_EQ(&d, dmSoundCodec::FindBestDecoder((dmSoundCodec::Format)8));
        EXPECT_EQ(&e, dmSoundCodec::FindBestDecoder((dmSoundCodec::Format)9));
        RegisterAll();
        EXPECT_STREQ("VorbisDecoderTremolo", dmSoundCodec::FindBestDecoder(dmSoundCodec::FORMAT_VORBIS)->m_Name);
    }

    TEST(SoundCodec, ContextPoolAndUnsupportedFormats)
    {
        // Uses a format number that the test above leaves alone, so the result does not depend on
        // which tests ran before.
        static dmSoundCodec::DecoderInfo fake = {"fake", (dmSoundCodec::Format)10, 1, FakeOpen, FakeClose};
        dmSoundCodec::RegisterDecoder(&fake);
        RegisterAll();
        // Room for two decoders, so the third request meets a full pool.
        dmSoundCodec::NewCodecContextParams params = {2};
        dmSoundCodec::HCodecContext context = dmSoundCodec::New(&params);
        dmSoundCodec::HDecoder d1 = 0, d2 = 0, d3 = 0;
        // Neither format has a decoder. These failures must not use up a place, or the two
        // creations that follow would not both fit.
        EXPECT_EQ(dmSoundCodec::RESULT_UNSUPPORTED, dmSoundCodec::NewDecoder(context, dmSoundCodec::FORMAT_WAV, 0, &d1));
        EXPECT_EQ(dmSoundCodec::RESULT_UNSUPPORTED, dmSoundCodec::NewDecoder(context, dmSoundCodec::FORMAT_OPUS, 0, &d1));
        EXPECT_EQ(dmSoundCodec::RESULT_OK, dmSoundCodec::NewDecoder(context, (dmSoundCodec::Format)10, 0, &d1));
        EXPECT_EQ(dmSoundCodec::RESULT_OK, dmSoundCodec::NewDecoder(context, (dmSoundCodec::Format)10, 0, &d2));
        EXPECT_EQ(dmSoundCodec::RESULT_OUT_OF_RESOURCES, dmSoundCodec::NewDecoder(context, (dmSoundCodec::Format)10, 0, &d3));
        EXPECT_EQ(&fake, d1->m_DecoderInfo);
        // Makes one place free, which the next creation of d3 needs to succeed.
        dmSoundCodec::DeleteDecoder(context, d1);
        EXPECT_EQ(dmSoundCodec::RESULT_OK, dmSoundCodec::NewDecoder(context, (dmSoundCodec::Format)10, 0, &d3));
        // Reusing the freed place must leave the other open decoder untouched.
        EXPECT_EQ(&fake, d2->m_DecoderInfo);
        {
            CapturedLog log;
            // d2 and d3 are still open and d1 was deleted, hence the 2 in the warning.
            dmSoundCodec::Delete(context);
            EXPECT_TRUE(log.Contains("Dangling decoders in codec context (2)"));
        }
    }
}
