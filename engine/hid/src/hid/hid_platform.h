#ifndef DM_HID_PLATFORM_H
#define DM_HID_PLATFORM_H

// The window-layer and game-controller calls the device input context makes. Main thread.

#include <stdint.h>

#include "hid/hid.h"

// The calls the device input context makes into the window layer and the
// platform's game-controller framework, as tables of functions. The engine
// installs the tables over the real window layer; tests install their own.
namespace dmHID
{
    // One touch as the window layer returns it (drawable pixels, origin top
    // left; phase and id as the windowing core keeps them).
    struct WindowTouchData
    {
        int32_t m_TapCount;
        int32_t m_Phase;
        int32_t m_X;
        int32_t m_Y;
        int32_t m_DX;
        int32_t m_DY;
        int32_t m_Id;
    };

    // Window state and device state selectors of the window layer.
    enum WindowState
    {
        WINDOW_STATE_OPENED = 1,
    };

    enum WindowDeviceState
    {
        WINDOW_DEVICE_STATE_CURSOR           = 1,
        WINDOW_DEVICE_STATE_CURSOR_LOCK      = 2,
        WINDOW_DEVICE_STATE_ACCELEROMETER    = 3,
        WINDOW_DEVICE_STATE_KEYBOARD_DEFAULT = 4,
        WINDOW_DEVICE_STATE_KEYBOARD_RESET   = 8,
    };

    typedef void (*FWindowCharCallback)(void* user_data, uint32_t code_point);
    typedef void (*FWindowMarkedTextCallback)(void* user_data, const char* text);

    struct WindowFunctions
    {
        void     (*m_PollEvents)(dmWindow* window);
        bool     (*m_GetKey)(dmWindow* window, int32_t code);
        bool     (*m_GetMouseButton)(dmWindow* window, int32_t button);
        int32_t  (*m_GetMouseWheel)(dmWindow* window);
        void     (*m_GetMousePosition)(dmWindow* window, int32_t* x, int32_t* y);
        uint32_t (*m_GetTouchData)(dmWindow* window, WindowTouchData* touches, uint32_t capacity);
        bool     (*m_GetAcceleration)(dmWindow* window, float* x, float* y, float* z);
        void     (*m_SetDeviceState)(dmWindow* window, int32_t state, bool on, bool auto_close);
        bool     (*m_GetDeviceState)(dmWindow* window, int32_t state);
        uint32_t (*m_GetWindowStateParam)(dmWindow* window, int32_t state);
        void     (*m_SetKeyboardCharCallback)(dmWindow* window, FWindowCharCallback callback, void* user_data);
        void     (*m_SetKeyboardMarkedTextCallback)(dmWindow* window, FWindowMarkedTextCallback callback, void* user_data);
    };

    // Must precede Init; the table must outlive the context.
    void SetWindowFunctions(HContext context, const WindowFunctions* functions);

    // The table over the engine's window layer (dmPlatform). The window
    // layer keeps one window, so one context at a time binds its keyboard
    // callbacks through it.
    const WindowFunctions* GetPlatformWindowFunctions();

    typedef void* HGameController;

    // The buttons a controller reports, before any face-button swap.
    enum GameControllerButton
    {
        GAME_CONTROLLER_BUTTON_A,
        GAME_CONTROLLER_BUTTON_B,
        GAME_CONTROLLER_BUTTON_X,
        GAME_CONTROLLER_BUTTON_Y,
        GAME_CONTROLLER_BUTTON_OPTIONS,
        GAME_CONTROLLER_BUTTON_MENU,
        GAME_CONTROLLER_BUTTON_HOME,
        GAME_CONTROLLER_BUTTON_LEFT_THUMBSTICK,
        GAME_CONTROLLER_BUTTON_RIGHT_THUMBSTICK,
        GAME_CONTROLLER_BUTTON_LEFT_SHOULDER,
        GAME_CONTROLLER_BUTTON_RIGHT_SHOULDER,
        GAME_CONTROLLER_BUTTON_DPAD_UP,
        GAME_CONTROLLER_BUTTON_DPAD_DOWN,
        GAME_CONTROLLER_BUTTON_DPAD_LEFT,
        GAME_CONTROLLER_BUTTON_DPAD_RIGHT,
        GAME_CONTROLLER_BUTTON_SHARE,
        GAME_CONTROLLER_BUTTON_COUNT,
    };

    // An element of the controller's physical input profile.
    struct GameControllerElement
    {
        const char* m_Name;
        uint8_t     m_IsAnalog : 1;
        uint8_t     m_IsAxisInput : 1;
        uint8_t     m_IsButtonInput : 1;
    };

    struct GameControllerInfo
    {
        const char*                  m_VendorName;      // null when the controller has none
        const char*                  m_ProductCategory; // null when the controller has none
        const GameControllerElement* m_Elements;
        uint32_t                     m_ElementCount;
        uint32_t m_HasExtendedProfile : 1;
        uint32_t m_HasLeftThumbstickButton : 1;
        uint32_t m_HasRightThumbstickButton : 1;
        uint32_t m_HasOptionsButton : 1;
        uint32_t m_HasMenuButton : 1;
        uint32_t m_HasHomeButton : 1;     // the profile's home button or the platform's home-key element
        uint32_t m_HasShareButton : 1;    // the platform's share-key element
        uint32_t m_HasTouchpadButton : 1; // the touchpad-button element
        uint32_t m_HasFirstPaddle : 1;    // the first paddle element
    };

    // Sticks -1..1 with y up, triggers 0..1, buttons by GameControllerButton.
    struct GameControllerState
    {
        float    m_LeftThumbstick[2];
        float    m_RightThumbstick[2];
        float    m_LeftTrigger;
        float    m_RightTrigger;
        uint32_t m_Buttons;
    };

    typedef void (*FGameControllerEvent)(void* user_data, HGameController controller);

    struct GameControllerFunctions
    {
        // The controller framework exists.
        bool (*m_IsAvailable)(void* platform);
        void (*m_AddObservers)(void* platform, FGameControllerEvent connected, FGameControllerEvent disconnected, void* user_data);
        void (*m_RemoveObservers)(void* platform);
        uint32_t (*m_GetControllerCount)(void* platform);
        HGameController (*m_GetController)(void* platform, uint32_t index);
        void (*m_Retain)(void* platform, HGameController controller);
        void (*m_Release)(void* platform, HGameController controller);
        // The texts stay valid while the controller is retained, the element
        // array until the next call.
        void (*m_GetInfo)(void* platform, HGameController controller, GameControllerInfo* info);
        // False when the controller no longer offers the extended gamepad profile.
        bool (*m_GetState)(void* platform, HGameController controller, GameControllerState* state);
        // Gives the game the elements bound to system gestures and the menu,
        // options, home and share buttons (preferred gesture state 2).
        void (*m_PreferGameGestures)(void* platform, HGameController controller, int32_t state);
        void* m_Platform;
    };

    // Must precede Init; the table must outlive the context.
    void SetGameControllerFunctions(HContext context, const GameControllerFunctions* functions);

    // The table over the platform's game-controller framework.
    const GameControllerFunctions* GetPlatformGameControllerFunctions();
}

#endif
