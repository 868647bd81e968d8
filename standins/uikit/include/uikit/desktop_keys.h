#ifndef UIKIT_DESKTOP_KEYS_H
#define UIKIT_DESKTOP_KEYS_H

// The hardware keyboard of the desktop back end's window. A device gives
// keys only through the on-screen keyboard (the first responder's text);
// the desktop window also hands every key it is pressed and released to one
// listener, so that a game's key bindings work there. The headless back end
// never calls it.
//
// Keys are numbered as the engine's windowing core numbers them: a
// character key by the code of its unshifted character, letters upper-case
// ('A' is 65), the others below.

#include <stdint.h>

enum UIKitDesktopKey : int32_t
{
    UIKIT_DESKTOP_KEY_ESC = 257,
    UIKIT_DESKTOP_KEY_F1 = 258, // F2 to F12 follow
    UIKIT_DESKTOP_KEY_UP = 283,
    UIKIT_DESKTOP_KEY_DOWN = 284,
    UIKIT_DESKTOP_KEY_LEFT = 285,
    UIKIT_DESKTOP_KEY_RIGHT = 286,
    UIKIT_DESKTOP_KEY_LSHIFT = 287,
    UIKIT_DESKTOP_KEY_RSHIFT = 288,
    UIKIT_DESKTOP_KEY_LCTRL = 289,
    UIKIT_DESKTOP_KEY_RCTRL = 290,
    UIKIT_DESKTOP_KEY_LALT = 291,
    UIKIT_DESKTOP_KEY_RALT = 292,
    UIKIT_DESKTOP_KEY_TAB = 293,
    UIKIT_DESKTOP_KEY_ENTER = 294,
    UIKIT_DESKTOP_KEY_BACKSPACE = 295,
    UIKIT_DESKTOP_KEY_INSERT = 296,
    UIKIT_DESKTOP_KEY_DEL = 297,
    UIKIT_DESKTOP_KEY_PAGEUP = 298,
    UIKIT_DESKTOP_KEY_PAGEDOWN = 299,
    UIKIT_DESKTOP_KEY_HOME = 300,
    UIKIT_DESKTOP_KEY_END = 301,
    UIKIT_DESKTOP_KEY_KP_0 = 302, // KP_1 to KP_9 follow
    UIKIT_DESKTOP_KEY_KP_DIVIDE = 312,
    UIKIT_DESKTOP_KEY_KP_MULTIPLY = 313,
    UIKIT_DESKTOP_KEY_KP_SUBTRACT = 314,
    UIKIT_DESKTOP_KEY_KP_ADD = 315,
    UIKIT_DESKTOP_KEY_KP_DECIMAL = 316,
    UIKIT_DESKTOP_KEY_KP_EQUAL = 317,
    UIKIT_DESKTOP_KEY_KP_ENTER = 318,
    UIKIT_DESKTOP_KEY_KP_NUM_LOCK = 319,
    UIKIT_DESKTOP_KEY_CAPS_LOCK = 320,
    UIKIT_DESKTOP_KEY_SCROLL_LOCK = 321,
    UIKIT_DESKTOP_KEY_PAUSE = 322,
    UIKIT_DESKTOP_KEY_LSUPER = 323,
    UIKIT_DESKTOP_KEY_RSUPER = 324,
    UIKIT_DESKTOP_KEY_MENU = 325,
    UIKIT_DESKTOP_KEY_BACK = 326,
};

// Called on the main thread when the window's events are pumped, before
// the tick's display links fire. A key pressed and released between two
// pumps is released at the next pump, so that a frame sees it down.
typedef void (*UIKitDesktopKeyListener)(int32_t key, bool pressed, void* user_data);

// The listener of the desktop window's keys; null removes it.
void UIKitStandinSetDesktopKeyListener(UIKitDesktopKeyListener listener, void* user_data);

#endif
