/*
 * Holds the state behind a device input context: one record per keyboard, mouse, touch device and
 * gamepad, each pairing its latest packet with a connected flag. Gamepads are fed by drivers,
 * which are tables of functions kept in a list in the native user data; a gamepad refers to its
 * driver by index in that list. The window and controller function tables are borrowed pointers
 * that have to be set before Init and outlive the context.
 */
#ifndef DM_HID_PRIVATE_H
#define DM_HID_PRIVATE_H

// The device input context's records. Main thread.

#include <stdint.h>

#include "dlib/array.h"

#include "hid/hid.h"
#include "hid/hid_platform.h"

namespace dmHID
{
    struct Keyboard
    {
        KeyboardPacket m_Packet;
        uint8_t        m_Connected : 1;
    };

    struct Mouse
    {
        MousePacket m_Packet;
        uint8_t     m_Connected : 1;
    };

    struct TouchDevice
    {
        TouchDevicePacket m_Packet;
        uint8_t           m_Connected : 1;
    };

    struct Gamepad
    {
        GamepadPacket m_Packet;
        uint8_t       m_Driver; // index in the installed drivers, DRIVER_HANDLE_FREE when the slot is free
        uint8_t       m_LayoutLegacy : 1;
        // Shares a byte with m_LayoutLegacy, which limits the count to 127.
        uint8_t       m_AxisCount : 7;
        uint8_t       m_ButtonCount;
        uint8_t       m_Connected : 1;
        uint8_t       m_HatCount : 7;
    };

    // Each function receives the driver itself, so an implementation can keep its own data behind
    // this record.
    struct GamepadDriver
    {
        bool (*m_Initialize)(HContext context, GamepadDriver* driver);
        // Also called when m_Initialize has failed, so it must cope with a partly set up driver.
        void (*m_Destroy)(HContext context, GamepadDriver* driver);
        void (*m_Update)(HContext context, GamepadDriver* driver, Gamepad* gamepad);
        void (*m_DetectDevices)(HContext context, GamepadDriver* driver);
        void (*m_GetGamepadDeviceName)(HContext context, GamepadDriver* driver, HGamepad gamepad, char* name);
        bool (*m_GetGamepadDeviceGuid)(HContext context, GamepadDriver* driver, HGamepad gamepad, GamepadGuid* out_guid);
        // This and m_SetGamepadMapping may be null; the callers check before calling.
        int  (*m_GetGamepadMappingSupport)(HContext context, GamepadDriver* driver, HGamepad gamepad);
        void (*m_SetGamepadMapping)(HContext context, GamepadDriver* driver, HGamepad gamepad, const char* mapping_line);
    };

    struct NativeContextUserData
    {
        dmArray<GamepadDriver*> m_GamepadDrivers;
    };

    struct Context
    {
        dmWindow*                      m_Window;
        const WindowFunctions*         m_WindowFunctions;
        const GameControllerFunctions* m_GameControllerFunctions;
        // An HGamepad is the address of an element here, so the array must not move while handles
        // are in use.
        Gamepad                        m_Gamepads[MAX_GAMEPAD_COUNT];
        Keyboard                       m_Keyboards[1];
        Mouse                          m_Mice[1];
        TouchDevice                    m_TouchDevices[MAX_TOUCH_DEVICE_COUNT];
        TextPacket                     m_TextPacket;
        MarkedTextPacket               m_MarkedTextPacket;
        AccelerationPacket             m_AccelerationPacket;
        FGamepadConnectivityCallback   m_GamepadConnectivityCallback;
        void*                          m_GamepadConnectivityUserdata;
        // Created by Init and deleted by Final; null outside that span.
        NativeContextUserData*         m_NativeContextUserData;
        uint64_t                       m_StateHash;
        uint16_t                       m_PendingHighSurrogate; // 0 when none
        // Set for the duration of Final and afterwards, until the next Init; it keeps the
        // connectivity callback from being called.
        uint32_t m_Finalizing : 1;
        uint32_t m_AccelerometerConnected : 1;
        uint32_t m_IgnoreMouse : 1;
        uint32_t m_IgnoreKeyboard : 1;
        uint32_t m_IgnoreGamepads : 1;
        uint32_t m_IgnoreTouchDevice : 1;
        uint32_t m_IgnoreAcceleration : 1;
        uint32_t m_FlipScrollDirection : 1;
    };

    // Index of the gamepad record in the context (asserts that it is one).
    uint32_t GamepadToIndex(HContext context, HGamepad gamepad);

    // The platform driver of this build.
    GamepadDriver* CreateGamepadDriverApple(HContext context);
}

#endif
