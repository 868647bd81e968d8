#ifndef HAPTIC_H
#define HAPTIC_H

// Haptic events and profiles, and the player that plays them. Main thread.

#include <string>
#include <vector>

struct lua_State;

namespace dmHaptic
{
    // Intensity and sharpness are 0..1, or -1 when absent (both absent: a
    // pause); the duration is in seconds.
    struct HapticEvent
    {
        float m_Intensity;
        float m_Sharpness;
        float m_Duration;
    };

    static const size_t MAX_PROFILE_EVENTS = 50;

    struct HapticProfile
    {
        std::vector<HapticEvent> m_Events; // 1 to MAX_PROFILE_EVENTS
    };

    // Reads the profile table at index; false, with one error line logged,
    // at the first fault.
    bool ParseProfile(lua_State* L, int index, HapticProfile* profile);

    // The platform side over the haptics framework.
    bool Platform_IsSupported();
    // False with the reason in error when the profile cannot play; a
    // request while a pattern still plays succeeds without playing.
    bool Platform_PlayProfile(const HapticProfile& profile, std::string* error);
    // Drops the engine and the answers (finalise and tests).
    void Platform_Reset();

    void OpenModule(lua_State* L);
    // Removes every profile and the failure simulation.
    void ClearProfiles();
}

#endif
