// What the mixer produces from real Ogg Vorbis files: length after
// resampling, frequency, pan, group gain, loops, streaming, clipping, the
// two decoders side by side and interruptions.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <avfaudio/avfaudio.h>

#include "captured_log.h"
#include "sound/sound.h"
#include "sound/sound_codec.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace
{
    // The mono file lasts one second, 44100 frames. The stereo one lasts half a second, 24000
    // frames, and is already at the device's rate.
    const char* MONO_440 = "sine_440_mono_44100.ogg";
    const char* STEREO_1K = "sine_1000_stereo_48000.ogg";

    class MixerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            avf::ResetSession();
            ASSERT_EQ(dmSound::RESULT_OK, InitCapture());
        }
        void TearDown() override { dmSound::Finalize(); }

        // Plays the file once with the setup applied and returns the mix.
        std::vector<int16_t> PlayFile(const char* name, void (*setup)(dmSound::HSoundInstance) = 0)
        {
            Voice voice(name);
            EXPECT_TRUE(voice.m_Instance != 0);
            if (setup)
                setup(voice.m_Instance);
            dmSound::Play(voice.m_Instance);
            UpdateUntilSilent();
            dmSound::Update();
            EXPECT_FALSE(dmSound::IsPlaying(voice.m_Instance));
            return GetCapture().m_Samples;
        }
    };

    TEST_F(MixerTest, MonoSineIsResampledTo48kHzAtItsFrequency)
    {
        // Without resampling the sine would last 44100 frames and sound at 440 x 48000 / 44100 =
        // 479 Hz, so the length and the frequency would both miss their tolerance.
        std::vector<int16_t> mix = PlayFile(MONO_440);
        std::vector<float> left = Channel(mix, 0), right = Channel(mix, 1);
        // One second at 44.1 kHz lasts one second at 48 kHz.
        EXPECT_NEAR(48000.0, (double)LoudSpan(left), 100.0);
        EXPECT_NEAR(440.0, DominantFrequency(left, 48000.0), 2.0);
        // Centred: both channels carry the sine at 0.5 x cos(pi/4) of full scale.
        EXPECT_NEAR(16383.0 * 0.70711, Peak(left), 300.0);
        EXPECT_EQ(left, right);
    }

    TEST_F(MixerTest, PanOneSilencesTheLeftChannel)
    {
        // Full right pan moves the right gain from 0.70711 to 1, so its peak rises from about
        // 11585 to 16383, while the left channel must be exactly zero after conversion to 16 bits.
        std::vector<int16_t> mix = PlayFile(MONO_440, [](dmSound::HSoundInstance i) {
            dmSound::SetParameter(i, dmSound::PARAMETER_PAN, dmVMath::Vector4(1, 0, 0, 0));
        });
        EXPECT_EQ(0.0f, Peak(Channel(mix, 0)));
        EXPECT_NEAR(16383.0, Peak(Channel(mix, 1)), 400.0);
    }

    // A NaN (a script's 0/0) changes no gain, pan or speed: the sound plays as
    // if it had not been set, and no NaN reaches the 16-bit conversion.
    TEST_F(MixerTest, NaNParametersAndGroupGainsAreRefused)
    {
        std::vector<int16_t> mix = PlayFile(MONO_440, [](dmSound::HSoundInstance i) {
            for (dmSound::Parameter p : {dmSound::PARAMETER_GAIN, dmSound::PARAMETER_PAN, dmSound::PARAMETER_SPEED})
                EXPECT_EQ(dmSound::RESULT_INVALID_PARAMETER, dmSound::SetParameter(i, p, dmVMath::Vector4(NAN, 0, 0, 0)));
            EXPECT_EQ(dmSound::RESULT_INVALID_PARAMETER, dmSound::SetGroupGain(dmHashString64("master"), NAN));
        });
        // These are the values of the untouched mono sine: full length, a peak near 11585 and
        // equal channels. A refused call that still stored its NaN would upset one of them.
        std::vector<float> left = Channel(mix, 0);
        EXPECT_NEAR(48000.0, (double)LoudSpan(left), 100.0);
        EXPECT_NEAR(16383.0 * 0.70711, Peak(left), 300.0);
        EXPECT_EQ(left, Channel(mix, 1));
    }

    // A silent voice must still move through its data. If the mixer skipped it for having no gain,
    // it would stay in the playing state, which the last check in PlayFile would catch.
    TEST_F(MixerTest, GroupGainZeroIsSilenceAndTheSoundStillEnds)
    {
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::AddGroup("fx"));
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::SetGroupGain(dmHashString64("fx"), 0.0f));
        std::vector<int16_t> mix = PlayFile(MONO_440, [](dmSound::HSoundInstance i) {
            EXPECT_EQ(dmSound::RESULT_OK, dmSound::SetInstanceGroup(i, dmHashString64("fx")));
        });
        // The size counts single samples, two per frame, so one second is 96000 and the limit
        // stands at 45000 frames.
        EXPECT_GT(mix.size(), 90000u); // about a second was mixed
        EXPECT_EQ(0.0f, Peak(Channel(mix, 0)));
        EXPECT_EQ(0.0f, Peak(Channel(mix, 1)));
    }

    // The loop count is the number of repeats after the first pass, so 2 gives three passes, about
    // 72000 frames. The length of one pass is measured first and not assumed, and the 100 frames
    // of tolerance, about 2 ms, cover both seams together.
    TEST_F(MixerTest, LoopCountTwoPlaysThreePasses)
    {
        std::vector<int16_t> once = PlayFile(STEREO_1K);
        size_t pass = LoudSpan(Channel(once, 0));
        EXPECT_NEAR(24000.0, (double)pass, 100.0);
        // PlayFile returns everything captured, so the first pass must be removed or it would
        // count towards the looped length.
        GetCapture().m_Samples.clear();
        std::vector<int16_t> mix = PlayFile(STEREO_1K, [](dmSound::HSoundInstance i) { dmSound::SetLooping(i, true, 2); });
        EXPECT_NEAR(3.0 * pass, (double)LoudSpan(Channel(mix, 0)), 100.0);
        EXPECT_NEAR(1000.0, DominantFrequency(Channel(mix, 0), 48000.0), 2.0);
    }

    TEST_F(MixerTest, LoopingWithoutEndKeepsPlaying)
    {
        Voice voice(STEREO_1K);
        dmSound::SetLooping(voice.m_Instance, true, -1);
        dmSound::Play(voice.m_Instance);
        for (int i = 0; i < 200; ++i) // 4.3 s of audio
            dmSound::Update();
        EXPECT_TRUE(dmSound::IsPlaying(voice.m_Instance));
        // The 204800 frames cover about eight and a half passes of 24000, which is not a multiple
        // of 1024, so the loop point falls inside a buffer. The exact size shows that such an
        // update still delivers a full buffer.
        EXPECT_EQ(200u * 1024 * 2, GetCapture().m_Samples.size());
    }

    // The state behind ChunkedRead. Its address is passed as the read context, so it must outlive
    // the sound data that uses it.
    struct Chunked
    {
        std::vector<uint8_t> m_Bytes;
        uint32_t             m_Calls;
        bool                 m_Starve;
    };

    // Delivers at most 700 bytes a call; starving, past the headers nothing
    // on every third call.
    dmSound::Result ChunkedRead(void* context, uint32_t offset, uint32_t size, void* out, uint32_t* out_read)
    {
        Chunked* c = (Chunked*)context;
        // RESULT_NO_DATA marks the real end of the data, while RESULT_PARTIAL_DATA tells the
        // reader to come back for more. The check also keeps the subtraction of the offset below
        // from wrapping around.
        if (offset >= c->m_Bytes.size())
            return dmSound::RESULT_NO_DATA;
        *out_read = 0;
        // The order of the conditions matters: the counter moves only for starved reads at or
        // beyond byte 8192, so the headers arrive undisturbed and the third, sixth and ninth such
        // reads come back empty.
        if (c->m_Starve && offset >= 8192 && ++c->m_Calls % 3 == 0)
            return dmSound::RESULT_PARTIAL_DATA;
        // A request for 4096 bytes gets 700 and a partial result. With 300 bytes left it gets 300,
        // again partial, and the next read starts at the end and gets RESULT_NO_DATA. A request
        // for 512 bytes in mid-file is met in full.
        uint32_t n = std::min<uint32_t>({size, 700u, (uint32_t)c->m_Bytes.size() - offset});
        memcpy(out, c->m_Bytes.data() + offset, n);
        *out_read = n;
        return n < size ? dmSound::RESULT_PARTIAL_DATA : dmSound::RESULT_OK;
    }

    // The capture is cleared first, so the result holds this run alone and can be compared with a
    // mix saved earlier. The instance is deleted before the data it plays.
    std::vector<int16_t> PlayStreamed(Chunked* chunked)
    {
        GetCapture().m_Samples.clear();
        dmSound::HSoundData data = 0;
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::NewSoundDataStreaming(ChunkedRead, chunked, dmSound::SOUND_DATA_TYPE_OGG_VORBIS,
                                                                     &data, dmHashString64("streamed")));
        dmSound::HSoundInstance instance = 0;
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(data, &instance));
        dmSound::Play(instance);
        UpdateUntilSilent();
        dmSound::Update();
        dmSound::DeleteSoundInstance(instance);
        dmSound::DeleteSoundData(data);
        return GetCapture().m_Samples;
    }

    TEST_F(MixerTest, StreamedOutputEqualsInMemoryOutput)
    {
        std::vector<int16_t> memory = PlayFile(STEREO_1K);
        Chunked steady = {ReadBytes(Fixture(STEREO_1K)), 0, false};
        // Chunk borders must leave no trace, so the two mixes are compared sample by sample.
        EXPECT_EQ(memory, PlayStreamed(&steady));
        // Chunks that arrive late only delay the output: the same sine, as long.
        Chunked starving = {ReadBytes(Fixture(STEREO_1K)), 0, true};
        // Late chunks shift the samples in time, which rules out an exact comparison. The length,
        // frequency and peak are compared instead, and eight frames of tolerance leave no room for
        // a lost or repeated block.
        std::vector<float> a = Channel(memory, 0), b = Channel(PlayStreamed(&starving), 0);
        EXPECT_NEAR((double)LoudSpan(a), (double)LoudSpan(b), 8.0);
        EXPECT_NEAR(DominantFrequency(a, 48000.0), DominantFrequency(b, 48000.0), 1.0);
        EXPECT_NEAR(Peak(a), Peak(b), 64.0);
    }

    // Only a sound's first instance opens its decoder when it is made; the
    // mixer opens the later ones' (a start offset opens it on the caller).
    TEST_F(MixerTest, LaterInstancesOfASoundMixWhatTheFirstDid)
    {
        dmSound::HSoundData data = LoadOgg(Fixture(MONO_440));
        ASSERT_TRUE(data != 0);
        std::vector<int16_t> mixes[3];
        // The three rounds take the three ways to an open decoder: at creation, in the mixer, and
        // through SetStartFrame. The data lives on across the rounds while each instance is
        // deleted, so the second and third are later instances of the same sound.
        for (int i = 0; i < 3; ++i)
        {
            // The whole capture record is replaced, so no samples or counts from the round before
            // remain.
            GetCapture() = Capture();
            dmSound::HSoundInstance instance = 0;
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(data, &instance));
            if (i == 2)
                ASSERT_EQ(dmSound::RESULT_OK, dmSound::SetStartFrame(instance, 22050));
            dmSound::Play(instance);
            UpdateUntilSilent();
            dmSound::Update();
            EXPECT_FALSE(dmSound::IsPlaying(instance));
            dmSound::DeleteSoundInstance(instance);
            mixes[i] = GetCapture().m_Samples;
        }
        EXPECT_EQ(mixes[0], mixes[1]);
        // The start offset counts frames of the file: 22050 of 44100 leaves half a second, 24000
        // frames at 48 kHz. Counted at the device's rate it would leave 25950, well outside the
        // tolerance.
        EXPECT_NEAR(24000.0, (double)LoudSpan(Channel(mixes[2], 0)), 100.0);
        // An instance deleted before any mix never had its decoder opened.
        dmSound::HSoundInstance unplayed = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(data, &unplayed));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::DeleteSoundInstance(unplayed));
        dmSound::DeleteSoundData(data);
    }

    // Both voices play the same file from the same update, so their samples add up in phase. At
    // gain 1 the sum peaks near 2 x 11585 = 23170 and would fit; at gain 3 it reaches about 69500
    // and must stop at the 16-bit limits, which differ by one between the positive and the
    // negative side.
    TEST_F(MixerTest, TwoLoudSinesClipAt16Bits)
    {
        Voice a(STEREO_1K), b(STEREO_1K);
        for (dmSound::HSoundInstance i : {a.m_Instance, b.m_Instance})
        {
            dmSound::SetParameter(i, dmSound::PARAMETER_GAIN, dmVMath::Vector4(3, 0, 0, 0));
            dmSound::Play(i);
        }
        UpdateUntilSilent();
        const std::vector<int16_t>& mix = GetCapture().m_Samples;
        EXPECT_EQ(32767, *std::max_element(mix.begin(), mix.end()));
        EXPECT_EQ(-32768, *std::min_element(mix.begin(), mix.end()));
    }

    // Float output has no 16-bit ceiling, so gains that push the mix beyond 1 can be measured. The
    // test needs another device than the fixture opens, and so it initialises and finalises the
    // sound system itself.
    TEST(MixerFloatOutput, GroupGainsActAsOneAndTheMasterGainIsNotClamped)
    {
        avf::ResetSession();
        ASSERT_EQ(dmSound::RESULT_OK, InitCapture(4, true, "capture_float"));
        {
            Voice voice(STEREO_1K);
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::AddGroup("loud"));
            dmSound::SetInstanceGroup(voice.m_Instance, dmHashString64("loud"));
            dmSound::SetGroupGain(dmHashString64("loud"), 3.0f);
            dmSound::SetGroupGain(dmHashString64("master"), 4.0f);
            dmSound::Play(voice.m_Instance);
            UpdateUntilSilent();
        }
        float peak = 0.0f;
        for (float v : GetCapture().m_Floats)
            peak = fmaxf(peak, fabsf(v));
        // Half scale, centred (x 0.70711), group at 1, master x 4: beyond 1.
        EXPECT_NEAR(0.5f * 0.70711f * 4.0f, peak, 0.09f); // the encoding overshoots by a few per cent
        dmSound::Finalize();
    }

    TEST_F(MixerTest, InterruptionQueuesNothingAndPlaybackResumesAfterIt)
    {
        Voice voice(STEREO_1K);
        // An endless loop keeps the voice from running out, so an unchanged queue count can be put
        // down to the interruption and not to the end of the sound.
        dmSound::SetLooping(voice.m_Instance, true, -1);
        dmSound::Play(voice.m_Instance);
        dmSound::Update();
        EXPECT_EQ(1u, GetCapture().m_Queued);
        avf::InjectInterruption(true);
        EXPECT_TRUE(dmSound::IsAudioInterrupted());
        // An interruption is no error to the caller: Update reports success while it queues
        // nothing. The first update after the interruption queues again without a new Play.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(dmSound::RESULT_OK, dmSound::Update());
        EXPECT_EQ(1u, GetCapture().m_Queued);
        avf::InjectInterruption(false);
        EXPECT_FALSE(dmSound::IsAudioInterrupted());
        dmSound::Update();
        EXPECT_EQ(2u, GetCapture().m_Queued);
    }

    TEST_F(MixerTest, LostDeviceIsReopenedAtTheNextUpdate)
    {
        Voice voice(STEREO_1K);
        dmSound::Play(voice.m_Instance);
        // The capture device is told to refuse the next buffer. That update passes the loss on to
        // its caller, and the following one opens the device again and queues in the same call.
        // The open count of two includes the one made by InitCapture, and the refused buffer is
        // not counted as queued.
        GetCapture().m_QueueResult = dmSound::RESULT_DEVICE_LOST;
        EXPECT_EQ(dmSound::RESULT_DEVICE_LOST, dmSound::Update());
        GetCapture().m_QueueResult = dmSound::RESULT_OK;
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::Update());
        EXPECT_EQ(2u, GetCapture().m_Opens);
        EXPECT_EQ(1u, GetCapture().m_Queued);
    }

    // The mono sine with another sample rate written into it, so the encoded audio stays the same
    // and only its claimed speed differs. The bytes are a member and outlive the destructor's
    // body, so they are still there when the sound data is deleted.
    struct RatedSound
    {
        explicit RatedSound(uint32_t rate)
            : m_Bytes(WithSampleRate(ReadBytes(Fixture(MONO_440)), rate))
        {
            dmSound::NewSoundData(m_Bytes.data(), (uint32_t)m_Bytes.size(), dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &m_Data,
                                  dmHashString64("rated.ogg"));
        }
        ~RatedSound()
        {
            // The instance stays null when its creation was refused. If there is one, it goes
            // before its data.
            if (m_Instance)
                dmSound::DeleteSoundInstance(m_Instance);
            dmSound::DeleteSoundData(m_Data);
        }
        std::vector<uint8_t>    m_Bytes;
        dmSound::HSoundData     m_Data = 0;
        dmSound::HSoundInstance m_Instance = 0;
    };

    TEST_F(MixerTest, StreamRatesOutside8kTo192kAreRefusedByName)
    {
        // The cases sit on both sides of each limit, with zero and the largest 32-bit value as
        // extremes. At 8000 Hz the 44100 frames last 5.5 s, at 192000 Hz about 0.23 s, and both
        // must play to their end.
        const struct
        {
            uint32_t m_Rate;
            bool     m_Accepted;
        } cases[] = {{0, false}, {12, false}, {7999, false}, {8000, true}, {192000, true}, {192001, false}, {0xffffffffu, false}};
        // Reverse hashing must be on before the sound is made, since the sound receives just the
        // hash of its name and the log check needs the text back.
        dmHashEnableReverseHash(true);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.m_Rate);
            RatedSound sound(c.m_Rate);
            // The capture starts after the sound data exists, so the text holds what creating the
            // instance logs. The name must appear exactly when the rate is refused.
            CapturedLog log;
            dmSound::Result r = dmSound::NewSoundInstance(sound.m_Data, &sound.m_Instance);
            EXPECT_EQ(c.m_Accepted ? dmSound::RESULT_OK : dmSound::RESULT_DECODER_ERROR, r);
            EXPECT_EQ(c.m_Accepted, log.Text().find("rated.ogg") == std::string::npos) << log.Text();
            if (c.m_Accepted)
            {
                dmSound::Play(sound.m_Instance);
                UpdateUntilSilent();
                EXPECT_FALSE(dmSound::IsPlaying(sound.m_Instance));
            }
        }
        dmHashEnableReverseHash(false);
    }

    // At speed 0.001 the step is 8000 / 48000 x 0.001 = 0.00017 source frames, under 1/2048 =
    // 0.00049. Such a voice would hang on forever without moving, so it is ended. Speed zero is a
    // deliberate hold and keeps the voice playing.
    TEST_F(MixerTest, AnInstanceTooSlowToAdvanceEndsWhileSpeedZeroHolds)
    {
        // 8 kHz on the 48 kHz device: speed 0.001 is a step below 1/2048 frame.
        const struct
        {
            float m_Speed;
            bool  m_Ends;
        } cases[] = {{0.001f, true}, {0.0f, false}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.m_Speed);
            RatedSound sound(8000);
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(sound.m_Data, &sound.m_Instance));
            dmSound::SetParameter(sound.m_Instance, dmSound::PARAMETER_SPEED, dmVMath::Vector4(c.m_Speed, 0, 0, 0));
            dmSound::Play(sound.m_Instance);
            // Four updates mix 4096 frames, which even at speed 1 would use up about 683 of the
            // 44100 source frames. A voice that has ended by then did not run out of data.
            for (int i = 0; i < 4; ++i)
                dmSound::Update();
            EXPECT_EQ(!c.m_Ends, dmSound::IsPlaying(sound.m_Instance));
            dmSound::Stop(sound.m_Instance);
        }
    }

    // Streamed data of which only the first bytes ever arrive: later reads
    // deliver nothing, without saying the data ended (until 100 reads).
    struct Stalled
    {
        std::vector<uint8_t> m_Bytes;
        uint32_t             m_Reads = 0;
    };

    dmSound::Result StalledRead(void* context, uint32_t offset, uint32_t size, void* out, uint32_t* out_read)
    {
        Stalled* s = (Stalled*)context;
        *out_read = 0;
        // After 100 reads the data claims to end, so a decoder that keeps asking makes the test
        // fail instead of hanging it.
        if (++s->m_Reads > 100)
            return dmSound::RESULT_NO_DATA;
        // The awkward answer under test: success with zero bytes. A caller that looks at the
        // result alone would take it for progress and ask again.
        if (offset >= 64)
            return dmSound::RESULT_OK;
        // The first 64 bytes stop short of the comment and setup headers that a Vorbis decoder
        // needs, so opening cannot succeed on them.
        uint32_t n = std::min<uint32_t>(size, 64 - offset);
        memcpy(out, s->m_Bytes.data() + offset, n);
        *out_read = n;
        return dmSound::RESULT_PARTIAL_DATA;
    }

    TEST_F(MixerTest, StbVorbisOpenFailsWhenAReadAddsNothing)
    {
        Stalled stalled;
        stalled.m_Bytes = ReadBytes(Fixture(MONO_440));
        dmSound::HSoundData data = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundDataStreaming(StalledRead, &stalled, dmSound::SOUND_DATA_TYPE_OGG_VORBIS,
                                                                     &data, dmHashString64("stalled")));
        dmSoundCodec::NewCodecContextParams params = {1};
        dmSoundCodec::HCodecContext context = dmSoundCodec::New(&params);
        dmSoundCodec::HDecoder decoder = 0;
        CapturedLog log;
        // The decoder is picked by name, so the test does not depend on which one would be chosen
        // by default.
        EXPECT_EQ(dmSoundCodec::RESULT_INVALID_FORMAT,
                  dmSoundCodec::NewDecoderOfType(context, dmSoundCodec::FindDecoderByName("VorbisDecoderStb"), data, &decoder));
        // One read brings the 64 bytes and a second adds nothing, at which point the decoder must
        // give up.
        EXPECT_LE(stalled.m_Reads, 2u);
        EXPECT_NE(std::string::npos, log.Text().find("Vorbis needs more data to be initialized than expected!")) << log.Text();
        dmSoundCodec::Delete(context);
        dmSound::DeleteSoundData(data);
    }

    // Every sample of the file through one decoder, as floats in the 16-bit scale.
    std::vector<float> DecodeAll(const std::string& path, const char* decoder_name, dmSoundCodec::Info* info)
    {
        std::vector<uint8_t> bytes = ReadBytes(path);
        dmSound::HSoundData data = 0;
        dmSound::NewSoundData(bytes.data(), (uint32_t)bytes.size(), dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &data, 0);
        dmSoundCodec::NewCodecContextParams params = {1};
        dmSoundCodec::HCodecContext context = dmSoundCodec::New(&params);
        dmSoundCodec::HDecoder decoder = 0;
        std::vector<float> out;
        if (dmSoundCodec::NewDecoderOfType(context, dmSoundCodec::FindDecoderByName(decoder_name), data, &decoder) ==
            dmSoundCodec::RESULT_OK)
        {
            dmSoundCodec::GetInfo(context, decoder, info);
            // Both layouts have room for 2048 frames of up to two channels: a float array per
            // channel, or one array of 4096 16-bit samples.
            std::vector<float> planar[2] = {std::vector<float>(2048), std::vector<float>(2048)};
            std::vector<int16_t> interleaved(4096);
            for (;;)
            {
                uint32_t got = 0;
                char* outputs[2];
                bool planar_output = !info->m_IsInterleaved;
                outputs[0] = planar_output ? (char*)planar[0].data() : (char*)interleaved.data();
                outputs[1] = (char*)planar[1].data();
                // Sizes are in bytes. A planar request is per channel, 2048 x 4 = 8192, and an
                // interleaved one covers both channels, 4096 x 2 = 8192. The returned count is
                // read the same way, divided by 4 or by 2.
                uint32_t ask = planar_output ? 2048 * 4 : 4096 * 2;
                if (dmSoundCodec::Decode(context, decoder, outputs, ask, &got) != dmSoundCodec::RESULT_OK || got == 0)
                    break;
                if (planar_output)
                {
                    // Planar samples are woven together frame by frame, so both decoders' results
                    // have the same order and can be compared index by index.
                    for (uint32_t i = 0; i < got / 4; ++i)
                        for (uint32_t c = 0; c < info->m_Channels; ++c)
                            out.push_back(planar[c][i]);
                }
                else
                {
                    for (uint32_t i = 0; i < got / 2; ++i)
                        out.push_back(interleaved[i]);
                }
            }
            dmSoundCodec::DeleteDecoder(context, decoder);
        }
        dmSoundCodec::Delete(context);
        dmSound::DeleteSoundData(data);
        return out;
    }

    TEST_F(MixerTest, TremorAndStbVorbisAgree)
    {
        const std::string files[] = {Fixture(MONO_440), Fixture(STEREO_1K), "/usr/share/sounds/freedesktop/stereo/bell.oga",
                                     "/usr/share/sounds/freedesktop/stereo/complete.oga"};
        for (const std::string& path : files)
        {
            SCOPED_TRACE(path);
            dmSoundCodec::Info tremor_info, stb_info;
            std::vector<float> tremor = DecodeAll(path, "VorbisDecoderTremolo", &tremor_info);
            std::vector<float> stb = DecodeAll(path, "VorbisDecoderStb", &stb_info);
            EXPECT_EQ(16, tremor_info.m_BitsPerSample);
            EXPECT_TRUE(tremor_info.m_IsInterleaved);
            EXPECT_EQ(32, stb_info.m_BitsPerSample);
            EXPECT_FALSE(stb_info.m_IsInterleaved);
            EXPECT_EQ(tremor_info.m_Rate, stb_info.m_Rate);
            EXPECT_EQ(tremor_info.m_Channels, stb_info.m_Channels);
            // This stops the test before two empty results could pass as equal, or the averages
            // below could divide by zero.
            ASSERT_GT(tremor.size(), 1000u);
            // The decoders may differ in length by up to 2048 frames, multiplied by the channels
            // because the vectors hold single samples.
            EXPECT_NEAR((double)tremor.size(), (double)stb.size(), 2048.0 * tremor_info.m_Channels);
            // The common part is compared from the first sample on, so a shift between the
            // decoders at the start would show up as a difference.
            size_t n = std::min(tremor.size(), stb.size());
            double diff = 0.0, power = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                diff += (tremor[i] - stb[i]) * (tremor[i] - stb[i]);
                power += tremor[i] * tremor[i];
            }
            // The RMS difference may reach 1% of the signal's RMS plus two 16-bit steps. For a
            // sine with a peak of 16383 the RMS is about 11585, which allows about 118. The two
            // steps keep a nearly silent file from failing on rounding alone.
            EXPECT_LT(sqrt(diff / n), 0.01 * sqrt(power / n) + 2.0);
        }
    }
}
