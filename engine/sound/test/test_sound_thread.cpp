// The sound thread mixing while the main thread drives instances, groups and
// the focus flag: what each side writes is guarded (run under ThreadSanitizer),
// and the main thread's calls never wait for a decode.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/vmath.h"
#include "sound/sound.h"
#include "sound/sound_codec.h"
#include "sound_test_util.h"

namespace
{
    using namespace soundtest;

    // A system with the sound thread on the capture device, four instances.
    dmSound::Result InitThreaded()
    {
        RegisterAll();
        // The capture is shared by all tests, so it is cleared before Initialize, while no sound
        // thread is writing to it.
        GetCapture() = Capture();
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "capture";
        params.m_UseThread = true;
        // Four is just enough for the decoder set-up test, which holds one first instance and
        // three later ones.
        params.m_MaxInstances = 4;
        return dmSound::Initialize(0, &params);
    }

    TEST(SoundThread, MainThreadCallsWhileTheMixerRuns)
    {
        ASSERT_EQ(dmSound::RESULT_OK, InitThreaded());
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::AddGroup("music"));
        const HashValue64 music = dmHashString64("music");
        {
            // The inner scope destroys both voices before Finalize.
            Voice a("sine_440_mono_44100.ogg");
            Voice b("sine_1000_stereo_48000.ogg");
            ASSERT_TRUE(a.m_Instance && b.m_Instance);
            dmSound::SetLooping(a.m_Instance, true, -1);
            dmSound::SetLooping(b.m_Instance, true, -1);
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::SetInstanceGroup(b.m_Instance, music));
            dmSound::Play(a.m_Instance);
            dmSound::Play(b.m_Instance);

            // About 40 rounds of the sound thread (one buffer each).
            for (uint32_t i = 0; i < 320; ++i)
            {
                // x runs from 0 to 0.9 in steps of 0.1, so gain stays within 0 to 0.9, pan within
                // -1 to 0.8 and speed within 0.5 to 1.4.
                float x = (float)(i % 10) / 10.0f;
                dmSound::SetParameter(a.m_Instance, dmSound::PARAMETER_GAIN, dmVMath::Vector4(x, 0, 0, 0));
                dmSound::SetParameter(a.m_Instance, dmSound::PARAMETER_PAN, dmVMath::Vector4(x * 2.0f - 1.0f, 0, 0, 0));
                dmSound::SetParameter(b.m_Instance, dmSound::PARAMETER_SPEED, dmVMath::Vector4(0.5f + x, 0, 0, 0));
                dmSound::OnWindowFocus(i % 2 == 0);
                dmSound::IsMusicPlaying();
                dmSound::SetGroupGain(music, x);
                float left = 0.0f, right = 0.0f;
                EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupRMS(music, 0.1f, &left, &right));
                EXPECT_EQ(dmSound::RESULT_OK, dmSound::GetGroupPeak(music, 0.1f, &left, &right));
                // The voice loops and is never stopped, so it has to count as playing in every
                // round, whatever the mixer is doing.
                EXPECT_TRUE(dmSound::IsPlaying(a.m_Instance));
                dmSound::GetAndIncreasePlayCounter();
                dmSound::Update();
                // True for i = 15, 31 and so on up to 319, which gives 20 pause and resume pairs.
                // Each pair ends resumed, so b is never left paused.
                if (i % 16 == 15)
                {
                    dmSound::Pause(b.m_Instance, true);
                    dmSound::Pause(b.m_Instance, false);
                }
                dmTime::Sleep(1000);
            }
            dmVMath::Vector4 gain;
            // The loop's last gain was 0.9 (319 % 10 is 9), so reading 0.25 back proves this write
            // took effect while the mixer still runs.
            dmSound::SetParameter(a.m_Instance, dmSound::PARAMETER_GAIN, dmVMath::Vector4(0.25f, 0, 0, 0));
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::GetParameter(a.m_Instance, dmSound::PARAMETER_GAIN, &gain));
            EXPECT_FLOAT_EQ(0.25f, gain.getX());
        }
        dmSound::Finalize();
        // Read after Finalize, when the sound thread no longer adds to the count. The limit of 20
        // is half the expected rounds, which leaves room for a slow machine.
        EXPECT_GE(GetCapture().m_Queued, 20u);
    }

    // A decoder of silent 16-bit mono at 48 kHz whose next decode, once
    // armed, waits until the test opens it (or a minute has passed).
    struct Gate
    {
        // The test sets m_Armed and m_Open, and the decoder sets the rest. The fields are atomic
        // because the test and the sound thread use them without a lock.
        std::atomic<bool> m_Armed{false};
        std::atomic<bool> m_Inside{false};
        std::atomic<bool> m_Open{false};
        std::atomic<uint32_t> m_Decodes{0};
        std::atomic<uint32_t> m_Rewinds{0};
    };

    // The decoder callbacks are plain functions, so they share this one object. Every stream
    // handle points to it, and the counts are sums over all instances.
    Gate& GetGate()
    {
        static Gate gate;
        return gate;
    }

    dmSoundCodec::Result GateOpen(dmSound::HSoundData, dmSoundCodec::HDecodeStream* out)
    {
        *out = &GetGate();
        return dmSoundCodec::RESULT_OK;
    }
    void GateClose(dmSoundCodec::HDecodeStream) {}
    dmSoundCodec::Result GateDecode(dmSoundCodec::HDecodeStream, char** outputs, uint32_t bytes, uint32_t* out_bytes)
    {
        Gate& gate = GetGate();
        // The exchange clears the flag as it reads it, so one arming blocks exactly one decode.
        if (gate.m_Armed.exchange(false))
        {
            gate.m_Inside = true;
            // 60000 sleeps of 1 ms make up the minute, after which a failing test goes on instead
            // of hanging.
            for (uint32_t i = 0; i < 60000 && !gate.m_Open; ++i)
                dmTime::Sleep(1000);
            gate.m_Inside = false;
        }
        // The stream is mono, so only the first output is filled. It always delivers every byte
        // asked for and therefore never ends by itself.
        memset(outputs[0], 0, bytes);
        *out_bytes = bytes;
        // Counted after the wait, so a decode held at the gate is missing from the count until it
        // is let through.
        ++gate.m_Decodes;
        return dmSoundCodec::RESULT_OK;
    }
    dmSoundCodec::Result GateRewind(dmSoundCodec::HDecodeStream)
    {
        ++GetGate().m_Rewinds;
        return dmSoundCodec::RESULT_OK;
    }
    dmSoundCodec::Result GateSkip(dmSoundCodec::HDecodeStream, uint32_t bytes, uint32_t* out_bytes)
    {
        *out_bytes = bytes;
        return dmSoundCodec::RESULT_OK;
    }
    void GateInfo(dmSoundCodec::HDecodeStream, dmSoundCodec::Info* out)
    {
        *out = dmSoundCodec::Info{48000, 1, 16, true};
    }
    int64_t GatePosition(dmSoundCodec::HDecodeStream)
    {
        return 0;
    }

    // Polls for up to a minute and returns the flag's final value, so false means the time ran
    // out.
    bool WaitFor(const std::atomic<bool>& flag)
    {
        for (uint32_t i = 0; i < 60000 && !flag; ++i)
            dmTime::Sleep(1000);
        return flag;
    }

    // While the mixer is inside one instance's decode, the main thread
    // starts, stops and changes instances without waiting for it; an
    // instance stopped meanwhile rewinds its decoder once, before its next
    // decode; the data's reader is replaced only after the decode.
    TEST(SoundThread, CallsDoNotWaitForTheMixersDecode)
    {
        // Static storage keeps the registered pointer valid after the test body returns.
        static dmSoundCodec::DecoderInfo gate_decoder = {
            "Gate", dmSoundCodec::FORMAT_OPUS, 1, GateOpen, GateClose, GateDecode, GateRewind, GateSkip, GateInfo, GatePosition, 0};
        dmSoundCodec::RegisterDecoder(&gate_decoder);
        ASSERT_EQ(dmSound::RESULT_OK, InitThreaded());
        // The contents do not matter, because GateOpen ignores its data.
        const uint8_t bytes[4] = {1, 2, 3, 4};
        dmSound::HSoundData data = 0;
        ASSERT_EQ(dmSound::RESULT_OK,
                  dmSound::NewSoundData(bytes, sizeof(bytes), dmSound::SOUND_DATA_TYPE_OPUS, &data, dmHashString64("gate")));
        dmSound::HSoundInstance a = 0, b = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(data, &a));
        Gate& gate = GetGate();
        // Armed before Play, so the first decode of a is the one that blocks.
        gate.m_Armed = true;
        dmSound::Play(a);
        // From here until m_Open is set, the mixer is held inside a's decode, and the calls below
        // run against that state.
        ASSERT_TRUE(WaitFor(gate.m_Inside));

        EXPECT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(data, &b));
        dmSound::Play(b);
        dmSound::SetParameter(b, dmSound::PARAMETER_GAIN, dmVMath::Vector4(0.5f, 0, 0, 0));
        EXPECT_TRUE(dmSound::IsPlaying(b));
        dmSound::Stop(b);
        EXPECT_FALSE(dmSound::IsPlaying(b));
        // Stopping and restarting a during its own decode asks for a rewind that cannot be carried
        // out yet, as the decoder is in use.
        dmSound::Stop(a);
        EXPECT_FALSE(dmSound::IsPlaying(a));
        dmSound::Play(a);
        // b has been stopped and a started again, so one instance counts.
        EXPECT_EQ(1, dmSound::GetPlayingCount());
        // A call that waited for the decode could return only after the gate's minute had run out,
        // and m_Inside would then be false.
        EXPECT_TRUE(gate.m_Inside) << "a call waited for the decode";
        EXPECT_EQ(0u, gate.m_Rewinds.load());
        // Replacing the data's reader waits for the decode that may call it.
        std::atomic<bool> replaced{false};
        // This call blocks until the decode is over, so it needs its own thread. On the main
        // thread it would hold up the line that opens the gate.
        std::thread replace(
            [&]
            {
                dmSound::SetSoundDataCallback(data, 0, 0);
                replaced = true;
            });
        // Gives the thread 20 ms to reach the call, so that an early replacement would show.
        dmTime::Sleep(20000);
        EXPECT_FALSE(replaced) << "the reader was replaced under a decode";

        // Sampled while the gate is closed, so the held decode is not included. Waiting for three
        // more covers that one and at least two later ones, by which time the pending rewind must
        // have happened.
        const uint32_t decodes = gate.m_Decodes;
        gate.m_Open = true;
        replace.join();
        EXPECT_TRUE(replaced);
        for (uint32_t i = 0; i < 60000 && gate.m_Decodes < decodes + 3; ++i)
            dmTime::Sleep(1000);
        EXPECT_GE(gate.m_Decodes.load(), decodes + 3);
        // b was stopped before the mixer ever decoded it, so it has nothing to rewind.
        EXPECT_EQ(1u, gate.m_Rewinds.load()) << "only the instance played again rewinds";
        EXPECT_TRUE(dmSound::IsPlaying(a));

        dmSound::Stop(a);
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::DeleteSoundInstance(a));
        EXPECT_EQ(dmSound::RESULT_OK, dmSound::DeleteSoundInstance(b));
        dmSound::DeleteSoundData(data);
        dmSound::Finalize();
    }

    // A WAV decoder that keeps the thread of each open; data whose first
    // byte is 0 is damaged.
    struct Opens
    {
        // Guards m_Threads, which grows from both the main thread and the sound thread. The close
        // count is atomic and needs no lock.
        std::mutex m_Mutex;
        std::vector<std::thread::id> m_Threads;
        std::atomic<uint32_t> m_Closes{0};
    };

    Opens& GetOpens()
    {
        static Opens opens;
        return opens;
    }

    // Damaged data is refused before the thread is recorded, so m_Threads lists successful opens
    // only.
    dmSoundCodec::Result OpensOpen(dmSound::HSoundData data, dmSoundCodec::HDecodeStream* out)
    {
        uint8_t first = 0;
        dmSound::SoundDataRead(data, 0, 1, &first, 0);
        if (first == 0)
            return dmSoundCodec::RESULT_INVALID_FORMAT;
        Opens& opens = GetOpens();
        std::lock_guard<std::mutex> hold(opens.m_Mutex);
        opens.m_Threads.push_back(std::this_thread::get_id());
        *out = &opens;
        return dmSoundCodec::RESULT_OK;
    }
    void OpensClose(dmSoundCodec::HDecodeStream)
    {
        ++GetOpens().m_Closes;
    }
    dmSoundCodec::Result OpensDecode(dmSoundCodec::HDecodeStream, char** outputs, uint32_t bytes, uint32_t* out_bytes)
    {
        memset(outputs[0], 0, bytes);
        *out_bytes = bytes;
        return dmSoundCodec::RESULT_OK;
    }

    // Returns a copy made under the lock, so the caller can index it while the sound thread may
    // still be adding entries.
    std::vector<std::thread::id> OpenThreads()
    {
        Opens& opens = GetOpens();
        std::lock_guard<std::mutex> hold(opens.m_Mutex);
        return opens.m_Threads;
    }

    // A start does not pay for its decoder's set-up once the sound has
    // been set up: the sound thread opens later instances' decoders. A
    // damaged sound is refused by each start with its line.
    TEST(SoundThread, LaterInstancesOfASoundOpenTheirDecodersInTheMixer)
    {
        // The rewind, skip, info and position callbacks are borrowed from the gate decoder, as
        // none of them uses the stream handle.
        static dmSoundCodec::DecoderInfo opens_decoder = {
            "Opens", dmSoundCodec::FORMAT_WAV, 1, OpensOpen, OpensClose, OpensDecode, GateRewind, GateSkip, GateInfo, GatePosition, 0};
        dmSoundCodec::RegisterDecoder(&opens_decoder);
        ASSERT_EQ(dmSound::RESULT_OK, InitThreaded());
        const uint8_t good_bytes[4] = {1, 2, 3, 4}, damaged_bytes[4] = {0, 2, 3, 4};
        dmSound::HSoundData good = 0, damaged = 0;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundData(good_bytes, 4, dmSound::SOUND_DATA_TYPE_WAV, &good, 1));
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundData(damaged_bytes, 4, dmSound::SOUND_DATA_TYPE_WAV, &damaged, 2));
        // The second pass shows that a refusal is not remembered as a finished set-up. Each pass
        // has its own log, so the first line cannot satisfy the second check.
        for (int i = 0; i < 2; ++i)
        {
            CapturedLog log;
            dmSound::HSoundInstance instance = 0;
            EXPECT_EQ(dmSound::RESULT_DECODER_ERROR, dmSound::NewSoundInstance(damaged, &instance));
            EXPECT_TRUE(log.Contains("Failed to decode sound")) << i;
        }

        dmSound::HSoundInstance first = 0, later[3] = {};
        // The first instance has to come before the others: it sets the sound up by opening its
        // decoder on the calling thread.
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(good, &first));
        for (dmSound::HSoundInstance& instance : later)
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::NewSoundInstance(good, &instance));
        // Four instances exist but only one decoder is open, so creating the later ones opened
        // nothing.
        ASSERT_EQ(1u, OpenThreads().size());
        EXPECT_EQ(std::this_thread::get_id(), OpenThreads()[0]);
        // Only two of the three later instances are played. With the first that makes three opens,
        // and the third later instance never gets a decoder, so the closes at the end must number
        // three as well, not four.
        dmSound::Play(later[0]);
        dmSound::Play(later[1]);
        for (uint32_t i = 0; i < 60000 && OpenThreads().size() < 3; ++i)
            dmTime::Sleep(1000);
        std::vector<std::thread::id> threads = OpenThreads();
        ASSERT_EQ(3u, threads.size());
        // Entry 0 is the main thread's open, checked above. The two added after it must come from
        // another thread.
        EXPECT_NE(std::this_thread::get_id(), threads[1]);
        EXPECT_NE(std::this_thread::get_id(), threads[2]);
        EXPECT_TRUE(dmSound::IsPlaying(later[0]));

        dmSound::Stop(later[0]);
        dmSound::Stop(later[1]);
        dmSound::DeleteSoundInstance(first);
        for (dmSound::HSoundInstance instance : later)
            EXPECT_EQ(dmSound::RESULT_OK, dmSound::DeleteSoundInstance(instance));
        EXPECT_EQ(3u, GetOpens().m_Closes.load()) << "only opened decoders are closed";
        dmSound::DeleteSoundData(good);
        dmSound::DeleteSoundData(damaged);
        dmSound::Finalize();
    }
}
