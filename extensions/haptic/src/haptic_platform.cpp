// The platform side: the haptic engine, its handlers and pattern playback
// with debouncing.
#include "corehaptics/corehaptics.h"
#include "dlib/log.h"

#include "haptic.h"

// Keeps one haptic engine for the process and plays one pattern at a time on it.
// Platform_IsSupported must run first: its first call probes the hardware, creates and starts the
// engine and installs the handlers, and Platform_PlayProfile refuses until that has succeeded.
// Playing turns a profile into timed events, a pattern and a player, then records when the pattern
// will end so that requests before that moment are swallowed. The stop and reset handlers hop to
// the main queue, where they clear that end time, so g_Platform is touched on the main thread
// alone.
#define LOG_DOMAIN "HAPTIC"

namespace dmHaptic
{
    namespace
    {
        // Failures to start an engine that is already starting are ignored.
        const long ERROR_CODE_IGNORED_AT_START = -4805;

        // State shared by the support check, playback and the handlers. A default-constructed
        // value means nothing was probed yet, which is what Platform_Reset restores.
        struct PlatformState
        {
            // Owned reference, set by CheckSupport only once the engine has started, and released
            // in Platform_Reset.
            CHHapticEngine* m_Engine = 0;
            bool            m_Supported = false;
            // Set after the first probe whatever its outcome, so a negative answer is kept too.
            bool            m_Checked = false;
            double          m_LastPlayerStart = 0; // CFAbsoluteTime
            double          m_PatternEnd = 0;      // 0: no pattern plays
        };
        PlatformState g_Platform;

        // A pattern that started no later than fired_at has ended.
        void ClearPatternEnd(double fired_at)
        {
            // The handler's work runs later than the event itself. If the engine stopped at 10.0
            // and a new player started at 10.5 before this ran, 10.5 <= 10.0 is false and the new
            // pattern keeps its end time.
            if (g_Platform.m_LastPlayerStart <= fired_at)
                g_Platform.m_PatternEnd = 0;
        }

        void OnStopped(long reason, double fired_at)
        {
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Engine stopped (reason: %ld)", reason);
            ClearPatternEnd(fired_at);
        }

        // Restarts the existing engine. If that fails, m_Supported turns false while m_Checked
        // stays true, so playback is refused and no new probe happens until Platform_Reset.
        void OnReset(double fired_at)
        {
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Engine reset by system — restarting");
            CHHapticError error;
            if (!g_Platform.m_Engine || !g_Platform.m_Engine->StartAndReturnError(&error))
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to restart engine after reset: %s",
                            error.m_LocalizedDescription.c_str());
                g_Platform.m_Supported = false;
            }
            else
            {
                LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Engine restarted successfully after reset");
            }
            // Cleared on both outcomes, because a reset ends whatever was playing.
            ClearPatternEnd(fired_at);
        }

        void InstallHandlers(CHHapticEngine* engine)
        {
            // Called on a framework thread: the work hops to the main queue.
            engine->SetStoppedHandler([](long reason) {
                // Taken here and not in OnStopped, so that the delay in the main queue does not
                // count.
                const double fired_at = CFAbsoluteTimeGetCurrent();
                DispatchAsyncMain([reason, fired_at]() { OnStopped(reason, fired_at); });
            });
            engine->SetResetHandler([]() {
                const double fired_at = CFAbsoluteTimeGetCurrent();
                DispatchAsyncMain([fired_at]() { OnReset(fired_at); });
            });
        }

        // Leaves m_Engine null on every failure; the engine is stored and given its handlers only
        // after a successful start.
        bool CheckSupport()
        {
            if (!CHHapticEngine::CapabilitiesForHardware().m_SupportsHaptics)
            {
                LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Device does not support haptics (no Taptic Engine hardware)");
                return false;
            }
            CHHapticError error;
            CHHapticEngine* engine = CHHapticEngine::InitAndReturnError(&error);
            if (!engine)
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to create haptic engine: %s",
                            error.m_LocalizedDescription.c_str());
                return false;
            }
            if (!engine->StartAndReturnError(&error))
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to start haptic engine: %s",
                            error.m_LocalizedDescription.c_str());
                // Not stored in g_Platform yet, so it has to be released here.
                engine->Release();
                return false;
            }
            g_Platform.m_Engine = engine;
            InstallHandlers(engine);
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Haptic feedback initialized successfully (hardware verified)");
            return true;
        }

        // Logs the failure of a step and hands its text back.
        bool Fail(const char* format, const CHHapticError& error, std::string* text)
        {
            // The format must contain exactly one %s, for the description.
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, format, error.m_LocalizedDescription.c_str());
            *text = error.m_LocalizedDescription;
            return false;
        }

        // One continuous event per vibration, at the time the earlier events
        // (pauses included) take.
        std::vector<CHHapticEvent*> PatternEvents(const HapticProfile& profile)
        {
            // The caller owns the returned events and must release each one. The list is empty
            // when the profile holds nothing but pauses.
            std::vector<CHHapticEvent*> events;
            double at = 0;
            for (const HapticEvent& e : profile.m_Events)
            {
                // ParseProfile stores -1 for absent values, so a pause fails this test and only
                // moves the time on.
                if (e.m_Intensity >= 0 && e.m_Sharpness >= 0)
                {
                    std::vector<CHHapticEventParameter> parameters = {
                        {CHHapticEventParameterIDHapticIntensity, e.m_Intensity},
                        {CHHapticEventParameterIDHapticSharpness, e.m_Sharpness},
                    };
                    events.push_back(new CHHapticEvent(CHHapticEventTypeHapticContinuous, parameters, at, e.m_Duration));
                }
                // With durations 0.25, a pause of 0.5 and 60, the two vibrations start at 0 and
                // 0.75.
                at += e.m_Duration;
            }
            return events;
        }

        bool PlayPattern(const std::vector<CHHapticEvent*>& events, std::string* error_text)
        {
            CHHapticError error;
            CHHapticPattern* pattern = CHHapticPattern::InitWithEvents(events, {}, &error);
            if (!pattern)
                return Fail("Failed to create haptic pattern: %s", error, error_text);
            CHHapticPatternPlayer* player = g_Platform.m_Engine->CreatePlayerWithPattern(pattern, &error);
            // Released before the null check, so both outcomes drop the reference.
            pattern->Release();
            if (!player)
                return Fail("Failed to create haptic player: %s", error, error_text);
            // Noted before the start call, so a stop that fires during or after it counts as later
            // than this player and clears the pattern end.
            g_Platform.m_LastPlayerStart = CFAbsoluteTimeGetCurrent();
            const bool started = player->StartAtTime(0, &error);
            player->Release();
            if (!started)
                return Fail("Failed to start haptic playback: %s", error, error_text);
            return true;
        }
    }

    bool Platform_IsSupported()
    {
        if (!g_Platform.m_Checked)
        {
            // CheckSupport also stores the engine in g_Platform, so this call is what makes
            // playback possible.
            g_Platform.m_Supported = CheckSupport();
            g_Platform.m_Checked = true;
        }
        return g_Platform.m_Supported;
    }

    bool Platform_PlayProfile(const HapticProfile& profile, std::string* error_text)
    {
        if (!g_Platform.m_Supported || !g_Platform.m_Engine)
        {
            *error_text = "Haptic engine not initialized";
            return false;
        }
        // Pauses count too, trailing ones included, so the debounce covers the profile's full
        // length.
        double total = 0;
        for (const HapticEvent& e : profile.m_Events)
            total += e.m_Duration;
        const double now = CFAbsoluteTimeGetCurrent();
        // Checked before the engine or the events are touched: during a pattern even a profile of
        // pauses only is answered with true.
        if (now < g_Platform.m_PatternEnd)
        {
            LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "[HAPTIC] Debounced — previous pattern still playing (%.1fms remaining)",
                        (g_Platform.m_PatternEnd - now) * 1000.0);
            return true;
        }
        CHHapticError error;
        // The engine may have been stopped since the last pattern, so each real play starts it
        // again. One error code is let through here; CheckSupport and the player's start make no
        // such exception.
        if (!g_Platform.m_Engine->StartAndReturnError(&error) && error.m_Code != ERROR_CODE_IGNORED_AT_START)
        {
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to start haptic engine: %s (code: %ld)",
                        error.m_LocalizedDescription.c_str(), error.m_Code);
            *error_text = error.m_LocalizedDescription;
            return false;
        }
        std::vector<CHHapticEvent*> events = PatternEvents(profile);
        if (events.empty())
        {
            *error_text = "No vibration events in profile";
            return false;
        }
        const bool played = PlayPattern(events, error_text);
        // These references are dropped whether or not the pattern played.
        for (CHHapticEvent* event : events)
            event->Release();
        // A failed attempt leaves the end time alone, so the next request is tried at once.
        if (played)
            g_Platform.m_PatternEnd = g_Platform.m_LastPlayerStart + total;
        return played;
    }

    void Platform_Reset()
    {
        if (g_Platform.m_Engine)
            g_Platform.m_Engine->Release();
        g_Platform = PlatformState();
    }
}
