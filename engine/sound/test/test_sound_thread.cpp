// The sound thread mixing while the main thread drives instances, groups and
// the focus flag: what each side writes is guarded (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/vmath.h"
#include "sound/sound.h"
#include "sound_test_util.h"

namespace
{
    using namespace soundtest;

    TEST(SoundThread, MainThreadCallsWhileTheMixerRuns)
    {
        RegisterAll();
        GetCapture() = Capture();
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = "capture";
        params.m_UseThread = true;
        params.m_MaxInstances = 4;
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::Initialize(0, &params));
        ASSERT_EQ(dmSound::RESULT_OK, dmSound::AddGroup("music"));
        const HashValue64 music = dmHashString64("music");
        {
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
                EXPECT_TRUE(dmSound::IsPlaying(a.m_Instance));
                dmSound::GetAndIncreasePlayCounter();
                dmSound::Update();
                if (i % 16 == 15)
                {
                    dmSound::Pause(b.m_Instance, true);
                    dmSound::Pause(b.m_Instance, false);
                }
                dmTime::Sleep(1000);
            }
            dmVMath::Vector4 gain;
            dmSound::SetParameter(a.m_Instance, dmSound::PARAMETER_GAIN, dmVMath::Vector4(0.25f, 0, 0, 0));
            ASSERT_EQ(dmSound::RESULT_OK, dmSound::GetParameter(a.m_Instance, dmSound::PARAMETER_GAIN, &gain));
            EXPECT_FLOAT_EQ(0.25f, gain.getX());
        }
        dmSound::Finalize();
        EXPECT_GE(GetCapture().m_Queued, 20u);
    }
}
