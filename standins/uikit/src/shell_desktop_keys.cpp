// The desktop window's keys, numbered as the windowing core numbers them.

#include "shell_desktop_keys.h"
#include "uikit/desktop_keys.h"

#include <algorithm>

namespace dmUIKitStandin
{
    namespace
    {
        // Turns SDL key events into the listener's key numbers and passes them on as presses and
        // releases. Key translates each event and delivers it at once, except for a release that
        // follows its press within the same pump, which is held until the next BeginPump.
        // BeginPump must therefore run before each batch of events is fed to Key. The listener and
        // its data are shared by the whole process, while the held keys belong to each DesktopKeys
        // object.
        UIKitDesktopKeyListener g_Listener = 0;
        void* g_ListenerData = 0;

        struct SpecialKey
        {
            SDL_Keycode m_Sdl;
            int32_t m_Key;
        };

        // Keys whose SDL code is not a printable character. Function keys and keypad digits are
        // written as offsets from the first of their run, so those target numbers must stay
        // consecutive: F5 is F1 + 4.
        const SpecialKey SPECIAL_KEYS[] = {
            {SDLK_ESCAPE, UIKIT_DESKTOP_KEY_ESC},
            {SDLK_F1, UIKIT_DESKTOP_KEY_F1},
            {SDLK_F2, UIKIT_DESKTOP_KEY_F1 + 1},
            {SDLK_F3, UIKIT_DESKTOP_KEY_F1 + 2},
            {SDLK_F4, UIKIT_DESKTOP_KEY_F1 + 3},
            {SDLK_F5, UIKIT_DESKTOP_KEY_F1 + 4},
            {SDLK_F6, UIKIT_DESKTOP_KEY_F1 + 5},
            {SDLK_F7, UIKIT_DESKTOP_KEY_F1 + 6},
            {SDLK_F8, UIKIT_DESKTOP_KEY_F1 + 7},
            {SDLK_F9, UIKIT_DESKTOP_KEY_F1 + 8},
            {SDLK_F10, UIKIT_DESKTOP_KEY_F1 + 9},
            {SDLK_F11, UIKIT_DESKTOP_KEY_F1 + 10},
            {SDLK_F12, UIKIT_DESKTOP_KEY_F1 + 11},
            {SDLK_UP, UIKIT_DESKTOP_KEY_UP},
            {SDLK_DOWN, UIKIT_DESKTOP_KEY_DOWN},
            {SDLK_LEFT, UIKIT_DESKTOP_KEY_LEFT},
            {SDLK_RIGHT, UIKIT_DESKTOP_KEY_RIGHT},
            {SDLK_LSHIFT, UIKIT_DESKTOP_KEY_LSHIFT},
            {SDLK_RSHIFT, UIKIT_DESKTOP_KEY_RSHIFT},
            {SDLK_LCTRL, UIKIT_DESKTOP_KEY_LCTRL},
            {SDLK_RCTRL, UIKIT_DESKTOP_KEY_RCTRL},
            {SDLK_LALT, UIKIT_DESKTOP_KEY_LALT},
            {SDLK_RALT, UIKIT_DESKTOP_KEY_RALT},
            {SDLK_TAB, UIKIT_DESKTOP_KEY_TAB},
            {SDLK_RETURN, UIKIT_DESKTOP_KEY_ENTER},
            {SDLK_BACKSPACE, UIKIT_DESKTOP_KEY_BACKSPACE},
            {SDLK_INSERT, UIKIT_DESKTOP_KEY_INSERT},
            {SDLK_DELETE, UIKIT_DESKTOP_KEY_DEL},
            {SDLK_PAGEUP, UIKIT_DESKTOP_KEY_PAGEUP},
            {SDLK_PAGEDOWN, UIKIT_DESKTOP_KEY_PAGEDOWN},
            {SDLK_HOME, UIKIT_DESKTOP_KEY_HOME},
            {SDLK_END, UIKIT_DESKTOP_KEY_END},
            {SDLK_KP_0, UIKIT_DESKTOP_KEY_KP_0},
            {SDLK_KP_1, UIKIT_DESKTOP_KEY_KP_0 + 1},
            {SDLK_KP_2, UIKIT_DESKTOP_KEY_KP_0 + 2},
            {SDLK_KP_3, UIKIT_DESKTOP_KEY_KP_0 + 3},
            {SDLK_KP_4, UIKIT_DESKTOP_KEY_KP_0 + 4},
            {SDLK_KP_5, UIKIT_DESKTOP_KEY_KP_0 + 5},
            {SDLK_KP_6, UIKIT_DESKTOP_KEY_KP_0 + 6},
            {SDLK_KP_7, UIKIT_DESKTOP_KEY_KP_0 + 7},
            {SDLK_KP_8, UIKIT_DESKTOP_KEY_KP_0 + 8},
            {SDLK_KP_9, UIKIT_DESKTOP_KEY_KP_0 + 9},
            {SDLK_KP_DIVIDE, UIKIT_DESKTOP_KEY_KP_DIVIDE},
            {SDLK_KP_MULTIPLY, UIKIT_DESKTOP_KEY_KP_MULTIPLY},
            {SDLK_KP_MINUS, UIKIT_DESKTOP_KEY_KP_SUBTRACT},
            {SDLK_KP_PLUS, UIKIT_DESKTOP_KEY_KP_ADD},
            {SDLK_KP_PERIOD, UIKIT_DESKTOP_KEY_KP_DECIMAL},
            {SDLK_KP_EQUALS, UIKIT_DESKTOP_KEY_KP_EQUAL},
            {SDLK_KP_ENTER, UIKIT_DESKTOP_KEY_KP_ENTER},
            {SDLK_NUMLOCKCLEAR, UIKIT_DESKTOP_KEY_KP_NUM_LOCK},
            {SDLK_CAPSLOCK, UIKIT_DESKTOP_KEY_CAPS_LOCK},
            {SDLK_SCROLLLOCK, UIKIT_DESKTOP_KEY_SCROLL_LOCK},
            {SDLK_PAUSE, UIKIT_DESKTOP_KEY_PAUSE},
            {SDLK_LGUI, UIKIT_DESKTOP_KEY_LSUPER},
            {SDLK_RGUI, UIKIT_DESKTOP_KEY_RSUPER},
            {SDLK_MENU, UIKIT_DESKTOP_KEY_MENU},
            {SDLK_AC_BACK, UIKIT_DESKTOP_KEY_BACK},
        };

        // With no listener set the event is dropped, yet Key and BeginPump go on updating their
        // lists.
        void Deliver(int32_t key, bool pressed)
        {
            if (g_Listener)
                g_Listener(key, pressed, g_ListenerData);
        }

        // Takes out every copy of the key and does nothing if there is none.
        void Remove(std::vector<int32_t>* keys, int32_t key)
        {
            keys->erase(std::remove(keys->begin(), keys->end(), key), keys->end());
        }

        bool Contains(const std::vector<int32_t>& keys, int32_t key)
        {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        }
    }

    // Gives the listener's number for an SDL key, or -1 if it has none. The table is tried first,
    // then the printable ASCII range.
    int32_t DesktopKeyCode(SDL_Keycode key)
    {
        for (const SpecialKey& special : SPECIAL_KEYS)
        {
            if (special.m_Sdl == key)
                return special.m_Key;
        }
        // SDL names letter keys by their lower-case character, while the result uses upper case:
        // 'q' is 113, and 113 - 97 + 65 gives 81, 'Q'.
        if (key >= 'a' && key <= 'z')
            return key - 'a' + 'A';
        // Digits, punctuation and space keep their ASCII value, so '1' stays 49. A code such as
        // 233 falls outside and gives -1.
        if (key >= ' ' && key <= '~')
            return key;
        return -1;
    }

    // Delivers the releases held over from the previous pump, ahead of any new event, so a key
    // tapped again now is seen to go up before it goes down.
    void DesktopKeys::BeginPump()
    {
        std::vector<int32_t> held;
        // The swap empties the member before the listener runs, so a call back into Key cannot
        // change the list being walked.
        held.swap(m_HeldReleases);
        m_PressedThisPump.clear();
        for (int32_t key : held)
            Deliver(key, false);
    }

    // A tap that begins and ends in one pump reaches the listener as a press now and a release at
    // the next BeginPump. A key pressed in an earlier pump is no longer in m_PressedThisPump, so
    // its release goes out immediately.
    void DesktopKeys::Key(SDL_Keycode sdl_key, bool pressed)
    {
        const int32_t key = DesktopKeyCode(sdl_key);
        if (key < 0)
            return;
        if (pressed)
        {
            // For press, release, press in one pump, the held release is cancelled; otherwise the
            // next BeginPump would report the key as up while it is still down. The listener then
            // gets two presses with no release between them.
            Remove(&m_HeldReleases, key);
            // Key repeat may add the same key more than once, which is harmless because the list
            // is only searched and cleared.
            m_PressedThisPump.push_back(key);
            Deliver(key, true);
        }
        else if (Contains(m_PressedThisPump, key))
        {
            // Held once at most, so the next pump delivers a single release.
            if (!Contains(m_HeldReleases, key))
                m_HeldReleases.push_back(key);
        }
        else
        {
            Deliver(key, false);
        }
    }
}

// Replaces the one listener; null stops delivery. The user data is handed back with each key, so
// it has to stay valid while the listener is set. Releases still held go to the new listener.
void UIKitStandinSetDesktopKeyListener(UIKitDesktopKeyListener listener, void* user_data)
{
    dmUIKitStandin::g_Listener = listener;
    dmUIKitStandin::g_ListenerData = user_data;
}
