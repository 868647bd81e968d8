#ifndef UIKIT_SHELL_DESKTOP_KEYS_H
#define UIKIT_SHELL_DESKTOP_KEYS_H

// The desktop window's keys for the listener of uikit/desktop_keys.h.

#include <SDL2/SDL_keycode.h>

#include <vector>

namespace dmUIKitStandin
{
    // The listener's number of an SDL key; -1 for a key it does not get.
    int32_t DesktopKeyCode(SDL_Keycode key);

    class DesktopKeys
    {
    public:
        // At the start of a pump: the releases held back at the last one.
        void BeginPump();
        // A key event of this pump.
        void Key(SDL_Keycode key, bool pressed);

    private:
        std::vector<int32_t> m_PressedThisPump;
        std::vector<int32_t> m_HeldReleases;
    };
}

#endif
