// The audio session as the sound system follows it: activation,
// interruptions in the foreground and background, category-change route
// changes and other apps' audio.
#include <gtest/gtest.h>

#include <memory>

#include <avfaudio/avfaudio.h>

#include "captured_log.h"
#include "sound/sound.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace
{
    // The session is reset before and after each test, so injected state does not carry over.
    // Start is a separate call, not part of SetUp, because one test has to resign active before
    // the sound system is initialized.
    class SessionTest : public ::testing::Test
    {
    protected:
        void SetUp() override { avf::ResetSession(); }
        void TearDown() override
        {
            // The voice goes first, while the sound system its instance belongs to still exists.
            m_Voice.reset();
            dmSound::Finalize();
            avf::ResetSession();
        }
        // A failed ASSERT here returns from Start only, not from the calling test, and the macro
        // needs a function that returns void.
        void Start()
        {
            ASSERT_EQ(dmSound::RESULT_OK, InitCapture());
            m_Voice.reset(new Voice("sine_1000_stereo_48000.ogg"));
            ASSERT_TRUE(m_Voice->m_Instance);
            // A looping voice keeps something to mix, so an empty queue points to the interruption
            // and not to a sound that has ended.
            dmSound::SetLooping(m_Voice->m_Instance, true, -1);
            dmSound::Play(m_Voice->m_Instance);
        }
        // Runs one update on the calling thread and reads the capture's count, which is not
        // cleared here.
        uint32_t QueuedAfterUpdate()
        {
            dmSound::Update();
            return GetCapture().m_Queued;
        }

        std::unique_ptr<Voice> m_Voice;
    };

    TEST_F(SessionTest, StartingInactiveMixesNothingUntilTheAppBecomesActive)
    {
        avf::InjectResignActive();
        Start();
        EXPECT_TRUE(dmSound::IsAudioInterrupted());
        EXPECT_EQ(0u, QueuedAfterUpdate());
        avf::InjectBecomeActive();
        EXPECT_FALSE(dmSound::IsAudioInterrupted());
        EXPECT_TRUE(avf::SessionIsActive());
        EXPECT_EQ(1u, QueuedAfterUpdate());
    }

    TEST_F(SessionTest, InterruptionEndingInTheBackgroundWaitsForActivation)
    {
        Start();
        avf::InjectInterruption(true);
        avf::InjectResignActive();
        // The interruption ends while the app is inactive, so its end alone must not reactivate
        // the session.
        avf::InjectInterruption(false);
        EXPECT_TRUE(dmSound::IsAudioInterrupted());
        EXPECT_FALSE(avf::SessionIsActive());
        // Category changes are ignored after such an interruption.
        avf::InjectRouteChange(avf::ROUTE_CHANGE_REASON_CATEGORY_CHANGE);
        avf::InjectBecomeActive();
        EXPECT_FALSE(dmSound::IsAudioInterrupted());
        EXPECT_EQ(1u, QueuedAfterUpdate());
    }

    TEST_F(SessionTest, BackgroundCategoryChangeDefersActivationToTheNextCategoryChange)
    {
        Start();
        avf::InjectResignActive();
        // Unlike the test above, the category change arrives while the app is inactive, so
        // becoming active no longer resumes the sound.
        avf::InjectRouteChange(avf::ROUTE_CHANGE_REASON_CATEGORY_CHANGE);
        avf::InjectBecomeActive();
        EXPECT_TRUE(dmSound::IsAudioInterrupted());
        // A route change with another reason must leave the interruption in place.
        avf::InjectRouteChange(avf::ROUTE_CHANGE_REASON_NEW_DEVICE);
        EXPECT_TRUE(dmSound::IsAudioInterrupted());
        avf::InjectRouteChange(avf::ROUTE_CHANGE_REASON_CATEGORY_CHANGE);
        EXPECT_FALSE(dmSound::IsAudioInterrupted());
    }

    TEST_F(SessionTest, FailedActivationIsLoggedAndKeepsTheInterruption)
    {
        Start();
        avf::InjectInterruption(true);
        CapturedLog log;
        // Injected before the interruption ends, since that end is what attempts the activation.
        // The second argument comes back in the logged line.
        avf::InjectSessionActivationFailure(1, 561015905);
        avf::InjectInterruption(false);
        EXPECT_TRUE(log.Contains("Failed to activate AudioSession (561015905)"));
        EXPECT_TRUE(dmSound::IsAudioInterrupted());
        // The end of other apps' audio activates it again.
        avf::InjectSecondaryAudio(false);
        EXPECT_FALSE(dmSound::IsAudioInterrupted());
    }

    TEST_F(SessionTest, MusicPlayingFollowsOtherAppsAudioWhateverTheFocus)
    {
        Start();
        EXPECT_FALSE(dmSound::IsMusicPlaying());
        avf::InjectSecondaryAudio(true);
        EXPECT_TRUE(dmSound::IsMusicPlaying());
        dmSound::OnWindowFocus(false);
        EXPECT_TRUE(dmSound::IsMusicPlaying());
        avf::InjectSecondaryAudio(false);
        EXPECT_FALSE(dmSound::IsMusicPlaying());
    }
}
