// The platform audio session: set up with the sound system, kept active
// across activation, interruptions and route changes.
#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/sound.h"

#include <atomic>

#include <avfaudio/avfaudio.h>

#include "dlib/log.h"
#include "sound/sound_private.h"

namespace dmSound
{
    // Receives the session and application notifications.
    struct SoundApplicationDelegate
    {
        // One token for each entry of the observed array in PlatformInitialize, at the same index.
        // PlatformFinalize gives each back to RemoveObserver.
        uint32_t m_Tokens[5];

        static void handleApplicationDidBecomeActive();
        static void handleApplicationWillResignActive();
        static void handleInterruption(uint32_t type);
        static void handleSecondaryAudio(uint32_t type);
        static void handleRouteChange(uint32_t reason);
    };

    // Non-null while the observers are registered, which is how a repeated PlatformInitialize
    // knows not to add them twice.
    static SoundApplicationDelegate* g_soundApplicationDelegate = 0;
    // In seconds. It stays 0 until PlatformInitialize computes it, and SetPreferredDuration asks
    // for nothing while it is 0.
    static double g_preferredIOBufferDuration = 0.0;
    // Set by notifications, read by the mixer.
    static std::atomic<bool> g_audioInterrupted(false);
    // Set when the category changes while the application is inactive. While it is set, becoming
    // active does not activate the session; that waits for the next category change seen in the
    // active state, or for another path into activateAudioSession.
    static bool g_isSessionRouteChangeReasonCategoryChange = false;
    // Set when an interruption ends while the application is inactive. It keeps later category
    // changes from setting the flag above, which would block the activation due when the
    // application returns.
    static bool g_ignoreRouteChange = false;

    static void SetPreferredDuration()
    {
        if (g_preferredIOBufferDuration <= 0.0)
            return;
        long error = 0;
        if (!avf::SessionSetPreferredIOBufferDuration(g_preferredIOBufferDuration, &error))
            dmLogWarning("Failed to set preferred AudioSession IO buffer duration (%ld)", error);
    }

    static void activateAudioSession()
    {
        // Both flags are cleared before the attempt, so a failed activation also leaves them clear
        // and the next notification can try again.
        g_ignoreRouteChange = false;
        g_isSessionRouteChangeReasonCategoryChange = false;
        SetPreferredDuration();
        long error = 0;
        if (avf::SessionSetActive(true, &error))
        {
            // The request is repeated now that the session is active. A refusal only logs a
            // warning and does not undo the activation.
            SetPreferredDuration();
            // Cleared only on success. After a failure the flag keeps its value, so audio that was
            // interrupted stays so until a later activation works.
            g_audioInterrupted = false;
        }
        else
        {
            dmLogError("Failed to activate AudioSession (%ld)", error);
        }
    }

    void SoundApplicationDelegate::handleApplicationDidBecomeActive()
    {
        if (!g_isSessionRouteChangeReasonCategoryChange)
            activateAudioSession();
    }

    void SoundApplicationDelegate::handleApplicationWillResignActive()
    {
        g_audioInterrupted = true;
    }

    void SoundApplicationDelegate::handleInterruption(uint32_t type)
    {
        // Value 1 is the beginning of an interruption; every other value is handled as its end.
        if (type == 1)
        {
            g_audioInterrupted = true;
        }
        else if (avf::ApplicationIsActive())
        {
            activateAudioSession();
        }
        else
        {
            // The interruption ended in the background, so activation is left to
            // handleApplicationDidBecomeActive. That handler skips it while this flag is set,
            // hence the reset here.
            g_isSessionRouteChangeReasonCategoryChange = false;
            g_ignoreRouteChange = true;
        }
    }

    void SoundApplicationDelegate::handleSecondaryAudio(uint32_t type)
    {
        if (type == 0 && avf::ApplicationIsActive())
            activateAudioSession();
    }

    void SoundApplicationDelegate::handleRouteChange(uint32_t reason)
    {
        if (reason != avf::ROUTE_CHANGE_REASON_CATEGORY_CHANGE)
            return;
        if (!avf::ApplicationIsActive())
        {
            if (!g_ignoreRouteChange)
                g_isSessionRouteChangeReasonCategoryChange = true;
        }
        else if (g_isSessionRouteChangeReasonCategoryChange)
        {
            // Activation clears the flag, so further category changes do not activate again until
            // another one arrives while inactive.
            activateAudioSession();
        }
    }

    static void OnNotification(void*, avf::Notification notification, uint32_t value)
    {
        switch (notification)
        {
        case avf::NOTIFICATION_APP_DID_BECOME_ACTIVE:  SoundApplicationDelegate::handleApplicationDidBecomeActive(); break;
        case avf::NOTIFICATION_APP_WILL_RESIGN_ACTIVE: SoundApplicationDelegate::handleApplicationWillResignActive(); break;
        case avf::NOTIFICATION_INTERRUPTION:           SoundApplicationDelegate::handleInterruption(value); break;
        case avf::NOTIFICATION_SILENCE_SECONDARY_AUDIO: SoundApplicationDelegate::handleSecondaryAudio(value); break;
        case avf::NOTIFICATION_ROUTE_CHANGE:           SoundApplicationDelegate::handleRouteChange(value); break;
        default: break;
        }
    }

    Result PlatformInitialize(HConfigFile config, const InitializeParams* params)
    {
        // The config's value wins over the parameter, which serves as its default. A 0 from either
        // one selects the default count for 48000 Hz.
        uint32_t frames = params->m_FrameCount;
        if (config)
            frames = dmConfigFile::GetCount(config, "sound.sample_frame_count", frames, MAX_FRAME_COUNT);
        if (frames == 0)
            frames = GetDefaultFrameCount(48000);
        // For example, 1024 frames give 1024 / 48000, about 0.0213 seconds.
        g_preferredIOBufferDuration = frames / 48000.0;

        if (!g_soundApplicationDelegate)
        {
            static const avf::Notification observed[5] = {
                avf::NOTIFICATION_APP_DID_BECOME_ACTIVE, avf::NOTIFICATION_APP_WILL_RESIGN_ACTIVE,
                avf::NOTIFICATION_INTERRUPTION, avf::NOTIFICATION_SILENCE_SECONDARY_AUDIO, avf::NOTIFICATION_ROUTE_CHANGE};
            g_soundApplicationDelegate = new SoundApplicationDelegate;
            for (int i = 0; i < 5; ++i)
                g_soundApplicationDelegate->m_Tokens[i] = avf::AddObserver(observed[i], 0, OnNotification, 0);
        }

        long error = 0;
        if (!avf::SessionSetCategoryAmbient(&error))
            dmLogError("Failed to initialize AudioSession (%d)", (int)error);
        SetPreferredDuration();

        // Started in the background, the sound system begins as interrupted and the
        // did-become-active notification activates the session later.
        g_audioInterrupted = !avf::ApplicationIsActive();
        if (!g_audioInterrupted)
            SoundApplicationDelegate::handleApplicationDidBecomeActive();
        return RESULT_OK;
    }

    Result PlatformFinalize()
    {
        if (g_soundApplicationDelegate)
        {
            for (int i = 0; i < 5; ++i)
                avf::RemoveObserver(g_soundApplicationDelegate->m_Tokens[i]);
            delete g_soundApplicationDelegate;
            // Null again, so a later PlatformInitialize registers the observers anew.
            g_soundApplicationDelegate = 0;
        }
        return RESULT_OK;
    }

    bool PlatformIsMusicPlaying(bool device_started, bool has_focus)
    {
        return avf::SessionSecondaryAudioShouldBeSilencedHint();
    }

    bool PlatformIsAudioInterrupted()
    {
        return g_audioInterrupted;
    }
}
