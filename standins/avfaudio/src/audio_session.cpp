// The shared audio session, the application state and the notification
// centre; every change comes from an injected event.
#include "state.h"

#include <vector>

#include "avfaudio/avfaudio.h"

namespace avf
{
    // Holds the session and application state and delivers notifications about it. An injected
    // event changes the state under the lock, releases it, then posts, so a handler that queries
    // the session sees the new values. Handlers run synchronously on the injecting thread. The
    // Session setters change the same state but post nothing, and ResetSession restores it
    // silently while the observers stay registered.
    struct Observer
    {
        uint32_t            m_Token;
        Notification        m_Notification;
        // Null accepts every sender.
        AudioEngine*        m_Sender;
        NotificationHandler m_Handler;
        void*               m_UserData;
    };

    // The member defaults are the initial state: ResetSession assigns a fresh Session, so a new
    // field needs its default here.
    struct Session
    {
        bool     m_AppActive = true;
        bool     m_Active = false;
        bool     m_Ambient = false;
        // 0 means that no preference has been set.
        double   m_PreferredIOBufferDuration = 0.0;
        bool     m_SecondaryAudio = false;
        uint32_t m_ActivationFailures = 0;
        long     m_ActivationError = 0;
    };

    static std::vector<Observer> g_Observers;
    // Starts at 1, leaving 0 free to mean no token.
    static uint32_t g_NextToken = 1;
    static Session g_Session;

    // Duplicates are not merged: a handler added twice is called twice and has two tokens to
    // remove.
    uint32_t AddObserver(Notification notification, AudioEngine* sender, NotificationHandler handler, void* user_data)
    {
        StateLock lock;
        uint32_t token = g_NextToken++;
        g_Observers.push_back({token, notification, sender, handler, user_data});
        return token;
    }

    // An unknown token is ignored. A post already under way works on its own copy and may still
    // call the removed observer, so its user data must outlast that post.
    void RemoveObserver(uint32_t token)
    {
        StateLock lock;
        for (size_t i = 0; i < g_Observers.size(); ++i)
        {
            if (g_Observers[i].m_Token == token)
            {
                g_Observers.erase(g_Observers.begin() + (long)i);
                return;
            }
        }
    }

    void PostNotification(Notification notification, AudioEngine* sender, uint32_t value)
    {
        // Targets are copied so that handlers can add or remove observers without disturbing the
        // loop, and run without the lock. An observer added by a handler first hears the next
        // post.
        std::vector<Observer> targets;
        {
            StateLock lock;
            for (const Observer& o : g_Observers)
            {
                // An observer bound to one engine misses posts from another engine and those with
                // a null sender, which is what the session and application events use.
                if (o.m_Notification == notification && (!o.m_Sender || o.m_Sender == sender))
                    targets.push_back(o);
            }
        }
        for (const Observer& o : targets)
            o.m_Handler(o.m_UserData, notification, value);
    }

    bool SessionSetCategoryAmbient(long* out_error)
    {
        // Cannot fail, so out_error is left untouched.
        StateLock lock;
        g_Session.m_Ambient = true;
        return true;
    }

    bool SessionSetPreferredIOBufferDuration(double seconds, long* out_error)
    {
        StateLock lock;
        // Refusing zero also protects its meaning as not set. The earlier preference survives a
        // refusal.
        if (seconds <= 0.0)
        {
            if (out_error)
                *out_error = -50;
            return false;
        }
        g_Session.m_PreferredIOBufferDuration = seconds;
        return true;
    }

    double SessionGetIOBufferDuration()
    {
        StateLock lock;
        // The preference comes back exactly as given, 0.005 for 0.005; before one is set the
        // answer is 0.02.
        return g_Session.m_PreferredIOBufferDuration > 0.0 ? g_Session.m_PreferredIOBufferDuration : 0.02;
    }

    bool SessionSetActive(bool active, long* out_error)
    {
        StateLock lock;
        // Only activation can fail; deactivating neither fails nor uses up a pending failure. With
        // a count of 1, the first activation returns false and leaves the state as it was, and the
        // second succeeds.
        if (active && g_Session.m_ActivationFailures > 0)
        {
            --g_Session.m_ActivationFailures;
            if (out_error)
                *out_error = g_Session.m_ActivationError;
            return false;
        }
        g_Session.m_Active = active;
        return true;
    }

    bool SessionIsActive()
    {
        StateLock lock;
        return g_Session.m_Active;
    }

    bool SessionSecondaryAudioShouldBeSilencedHint()
    {
        StateLock lock;
        return g_Session.m_SecondaryAudio;
    }

    bool ApplicationIsActive()
    {
        StateLock lock;
        return g_Session.m_AppActive;
    }

    void InjectInterruption(bool began)
    {
        {
            StateLock lock;
            // The end of an interruption does not reactivate the session; the application has to
            // call SessionSetActive itself.
            if (began)
                g_Session.m_Active = false;
        }
        PostNotification(NOTIFICATION_INTERRUPTION, 0, began ? 1 : 0);
    }

    // No state is kept for routes; the reason reaches observers as the value.
    void InjectRouteChange(uint32_t reason)
    {
        PostNotification(NOTIFICATION_ROUTE_CHANGE, 0, reason);
    }

    void InjectBecomeActive()
    {
        {
            StateLock lock;
            g_Session.m_AppActive = true;
        }
        PostNotification(NOTIFICATION_APP_DID_BECOME_ACTIVE, 0, 0);
    }

    void InjectResignActive()
    {
        {
            StateLock lock;
            // Set before posting, so ApplicationIsActive is already false inside the resign
            // handlers.
            g_Session.m_AppActive = false;
        }
        PostNotification(NOTIFICATION_APP_WILL_RESIGN_ACTIVE, 0, 0);
    }

    void InjectSecondaryAudio(bool other_playing)
    {
        {
            StateLock lock;
            // Also the answer of SessionSecondaryAudioShouldBeSilencedHint, so the hint and the
            // notification agree.
            g_Session.m_SecondaryAudio = other_playing;
        }
        PostNotification(NOTIFICATION_SILENCE_SECONDARY_AUDIO, 0, other_playing ? 1 : 0);
    }

    void InjectSessionActivationFailure(uint32_t count, long error)
    {
        StateLock lock;
        // Replaces what was pending; a count of 0 cancels it.
        g_Session.m_ActivationFailures = count;
        g_Session.m_ActivationError = error;
    }

    void ResetSession()
    {
        {
            StateLock lock;
            g_Session = Session();
        }
        // Engine start failures are kept with the engines, so they need their own reset.
        ResetEngineFailures();
    }
}
