// The device input context: keyboards, mice, touch, gamepads and acceleration polled per frame.
// Main thread.

#define DLIB_LOG_DOMAIN "HID"

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/utf8.h"

#include "hid/hid_private.h"

namespace dmHID
{
    // Key and mouse-button codes of the window layer.
    enum PlatformKey
    {
        // An entry without a value is one more than the entry before it, so inserting one shifts
        // those that follow. F1 at 258 puts F12 at 269, and the arrow keys start afresh at 283.
        PLATFORM_KEY_ESC = 257,
        PLATFORM_KEY_F1 = 258, PLATFORM_KEY_F2, PLATFORM_KEY_F3, PLATFORM_KEY_F4, PLATFORM_KEY_F5, PLATFORM_KEY_F6,
        PLATFORM_KEY_F7, PLATFORM_KEY_F8, PLATFORM_KEY_F9, PLATFORM_KEY_F10, PLATFORM_KEY_F11, PLATFORM_KEY_F12,
        PLATFORM_KEY_UP = 283, PLATFORM_KEY_DOWN, PLATFORM_KEY_LEFT, PLATFORM_KEY_RIGHT,
        PLATFORM_KEY_LSHIFT, PLATFORM_KEY_RSHIFT, PLATFORM_KEY_LCTRL, PLATFORM_KEY_RCTRL, PLATFORM_KEY_LALT, PLATFORM_KEY_RALT,
        PLATFORM_KEY_TAB, PLATFORM_KEY_ENTER, PLATFORM_KEY_BACKSPACE, PLATFORM_KEY_INSERT, PLATFORM_KEY_DEL,
        PLATFORM_KEY_PAGEUP, PLATFORM_KEY_PAGEDOWN, PLATFORM_KEY_HOME, PLATFORM_KEY_END,
        PLATFORM_KEY_KP_0, PLATFORM_KEY_KP_1, PLATFORM_KEY_KP_2, PLATFORM_KEY_KP_3, PLATFORM_KEY_KP_4,
        PLATFORM_KEY_KP_5, PLATFORM_KEY_KP_6, PLATFORM_KEY_KP_7, PLATFORM_KEY_KP_8, PLATFORM_KEY_KP_9,
        PLATFORM_KEY_KP_DIVIDE, PLATFORM_KEY_KP_MULTIPLY, PLATFORM_KEY_KP_SUBTRACT, PLATFORM_KEY_KP_ADD,
        PLATFORM_KEY_KP_DECIMAL, PLATFORM_KEY_KP_EQUAL, PLATFORM_KEY_KP_ENTER, PLATFORM_KEY_KP_NUM_LOCK,
        PLATFORM_KEY_CAPS_LOCK, PLATFORM_KEY_SCROLL_LOCK, PLATFORM_KEY_PAUSE,
        PLATFORM_KEY_LSUPER, PLATFORM_KEY_RSUPER, PLATFORM_KEY_MENU, PLATFORM_KEY_BACK,
    };

    enum PlatformMouseButton
    {
        PLATFORM_MOUSE_BUTTON_LEFT = 0, PLATFORM_MOUSE_BUTTON_RIGHT, PLATFORM_MOUSE_BUTTON_MIDDLE,
        PLATFORM_MOUSE_BUTTON_4, PLATFORM_MOUSE_BUTTON_5, PLATFORM_MOUSE_BUTTON_6,
        PLATFORM_MOUSE_BUTTON_7, PLATFORM_MOUSE_BUTTON_8,
    };

    // Keys KEY_ESC to KEY_BACK in order.
    static const int32_t KEY_TRANSLATION[MAX_KEY_COUNT - KEY_ESC] =
    {
        PLATFORM_KEY_ESC,
        PLATFORM_KEY_F1, PLATFORM_KEY_F2, PLATFORM_KEY_F3, PLATFORM_KEY_F4, PLATFORM_KEY_F5, PLATFORM_KEY_F6,
        PLATFORM_KEY_F7, PLATFORM_KEY_F8, PLATFORM_KEY_F9, PLATFORM_KEY_F10, PLATFORM_KEY_F11, PLATFORM_KEY_F12,
        PLATFORM_KEY_UP, PLATFORM_KEY_DOWN, PLATFORM_KEY_LEFT, PLATFORM_KEY_RIGHT,
        PLATFORM_KEY_LSHIFT, PLATFORM_KEY_RSHIFT, PLATFORM_KEY_LCTRL, PLATFORM_KEY_RCTRL, PLATFORM_KEY_LALT, PLATFORM_KEY_RALT,
        PLATFORM_KEY_TAB, PLATFORM_KEY_ENTER, PLATFORM_KEY_BACKSPACE, PLATFORM_KEY_INSERT, PLATFORM_KEY_DEL,
        PLATFORM_KEY_PAGEUP, PLATFORM_KEY_PAGEDOWN, PLATFORM_KEY_HOME, PLATFORM_KEY_END,
        PLATFORM_KEY_KP_0, PLATFORM_KEY_KP_1, PLATFORM_KEY_KP_2, PLATFORM_KEY_KP_3, PLATFORM_KEY_KP_4,
        PLATFORM_KEY_KP_5, PLATFORM_KEY_KP_6, PLATFORM_KEY_KP_7, PLATFORM_KEY_KP_8, PLATFORM_KEY_KP_9,
        PLATFORM_KEY_KP_DIVIDE, PLATFORM_KEY_KP_MULTIPLY, PLATFORM_KEY_KP_SUBTRACT, PLATFORM_KEY_KP_ADD,
        PLATFORM_KEY_KP_DECIMAL, PLATFORM_KEY_KP_EQUAL, PLATFORM_KEY_KP_ENTER, PLATFORM_KEY_KP_NUM_LOCK,
        PLATFORM_KEY_CAPS_LOCK, PLATFORM_KEY_SCROLL_LOCK, PLATFORM_KEY_PAUSE,
        PLATFORM_KEY_LSUPER, PLATFORM_KEY_RSUPER, PLATFORM_KEY_MENU, PLATFORM_KEY_BACK,
    };

    // GetMouseButtonValue indexes this table with the HID button number, so the position of an
    // entry is what ties the two numberings together.
    static const int32_t MOUSE_BUTTON_TRANSLATION[MAX_MOUSE_BUTTON_COUNT] =
    {
        PLATFORM_MOUSE_BUTTON_LEFT, PLATFORM_MOUSE_BUTTON_RIGHT, PLATFORM_MOUSE_BUTTON_MIDDLE,
        PLATFORM_MOUSE_BUTTON_4, PLATFORM_MOUSE_BUTTON_5, PLATFORM_MOUSE_BUTTON_6,
        PLATFORM_MOUSE_BUTTON_7, PLATFORM_MOUSE_BUTTON_8,
    };

    HContext NewContext(const NewContextParams& params)
    {
        Context* context = new Context;
        // Zeroing makes every device start unconnected with an empty packet. It also gives padding
        // bytes a fixed value, which matters because CalcStateHash reads whole structs.
        memset((void*)context, 0, sizeof(*context));
        context->m_IgnoreMouse         = params.m_IgnoreMouse;
        context->m_IgnoreKeyboard      = params.m_IgnoreKeyboard;
        context->m_IgnoreGamepads      = params.m_IgnoreGamepads;
        context->m_IgnoreTouchDevice   = params.m_IgnoreTouchDevice;
        context->m_IgnoreAcceleration  = params.m_IgnoreAcceleration;
        context->m_FlipScrollDirection = params.m_FlipScrollDirection;
        return context;
    }

    // Handles from GetKeyboard, GetMouse, GetTouchDevice and GetGamepad point into the context, so
    // none of them may be used after this.
    void DeleteContext(HContext context)
    {
        delete context;
    }

    void SetWindow(HContext context, dmWindow* window)
    {
        context->m_Window = window;
    }

    // Keeps the pointer and no copy, so the table has to live as long as the context uses it. It
    // must be set before Update, ShowKeyboard and the other calls that go through
    // GetWindowFunctions.
    void SetWindowFunctions(HContext context, const WindowFunctions* functions)
    {
        context->m_WindowFunctions = functions;
    }

    void SetGameControllerFunctions(HContext context, const GameControllerFunctions* functions)
    {
        context->m_GameControllerFunctions = functions;
    }

    // Callback and user_data belong together; a later call replaces both.
    void SetGamepadConnectivityCallback(HContext context, FGamepadConnectivityCallback callback, void* user_data)
    {
        context->m_GamepadConnectivityCallback = callback;
        context->m_GamepadConnectivityUserdata = user_data;
    }

    // Callers get the table through here so that a missing SetWindowFunctions call shows up as
    // this assert and not as a call through a null pointer.
    static const WindowFunctions* GetWindowFunctions(HContext context)
    {
        dmAssert(context->m_WindowFunctions != 0);
        return context->m_WindowFunctions;
    }

    // Bit n lives in word n / 32 at position n % 32: key 37 is bit 5 of word 1. There is no range
    // check here, so callers must keep bit within the array.
    static void SetBit(uint32_t* words, uint32_t bit, bool on)
    {
        if (on)
            words[bit / 32] |= 1u << (bit % 32);
        else
            words[bit / 32] &= ~(1u << (bit % 32));
    }

    static bool GetBit(const uint32_t* words, uint32_t bit)
    {
        return (words[bit / 32] & (1u << (bit % 32))) != 0;
    }

    // Reads every key afresh, so a state set with SetKey lasts only until the next Update that
    // polls the keyboard. Marking the keyboard connected is what lets GetKeyboardPacket,
    // GetTextPacket and GetMarkedTextPacket return data.
    static void UpdateKeyboard(HContext context, const WindowFunctions* window)
    {
        Keyboard* keyboard = &context->m_Keyboards[0];
        keyboard->m_Connected = 1;
        for (uint32_t key = 0; key < MAX_KEY_COUNT; ++key)
            SetBit(keyboard->m_Packet.m_Keys, key, window->m_GetKey(context->m_Window, GetKeyValue(key)));
    }

    static void UpdateMouse(HContext context, const WindowFunctions* window)
    {
        Mouse* mouse = &context->m_Mice[0];
        MousePacket* packet = &mouse->m_Packet;
        mouse->m_Connected = 1;
        // Overwrites all buttons, including those set with SetMouseButton; the position below
        // likewise replaces the one from SetMousePosition.
        for (uint32_t button = 0; button < MAX_MOUSE_BUTTON_COUNT; ++button)
            SetBit(&packet->m_Buttons, button, window->m_GetMouseButton(context->m_Window, GetMouseButtonValue(button)));
        int32_t wheel = window->m_GetMouseWheel(context->m_Window);
        // Flipping changes only the sign: a wheel value of 3 is stored as -3.
        packet->m_Wheel = context->m_FlipScrollDirection ? -wheel : wheel;
        window->m_GetMousePosition(context->m_Window, &packet->m_PositionX, &packet->m_PositionY);
    }

    // Each gamepad slot in use holds the index of its driver in m_GamepadDrivers, and that
    // driver's m_Update is called for it. Without native user data there is no driver list, so
    // nothing is polled.
    static void UpdateGamepads(HContext context)
    {
        NativeContextUserData* user_data = context->m_NativeContextUserData;
        if (!user_data)
            return;
        for (uint32_t i = 0; i < MAX_GAMEPAD_COUNT; ++i)
        {
            Gamepad* gamepad = &context->m_Gamepads[i];
            // Must come before the index is used, since DRIVER_HANDLE_FREE marks an unused slot
            // and is not a position in the driver list.
            if (gamepad->m_Driver == DRIVER_HANDLE_FREE)
                continue;
            dmAssert(gamepad->m_Driver < user_data->m_GamepadDrivers.Size());
            GamepadDriver* driver = user_data->m_GamepadDrivers[gamepad->m_Driver];
            driver->m_Update(context, driver, gamepad);
        }
    }

    // Only the first touch device is fed from the window. The others have their touch count set
    // back to 0 on each poll, so touches added to them with AddTouch last until the next one.
    static void UpdateTouch(HContext context, const WindowFunctions* window)
    {
        WindowTouchData touches[MAX_TOUCH_COUNT];
        uint32_t count = window->m_GetTouchData(context->m_Window, touches, MAX_TOUCH_COUNT);
        // Keeps the copy loop inside both arrays should the window report more touches than it was
        // asked for.
        if (count > MAX_TOUCH_COUNT)
            count = MAX_TOUCH_COUNT;

        TouchDevice* device = &context->m_TouchDevices[0];
        TouchDevicePacket* packet = &device->m_Packet;
        packet->m_TouchCount = count;
        // The first touch marks the device connected, and a later poll without touches leaves it
        // so. Readers then still get a packet, with a count of 0.
        if (count > 0)
            device->m_Connected = 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            Touch* touch = &packet->m_Touches[i];
            touch->m_TapCount = (int16_t)touches[i].m_TapCount;
            touch->m_X        = (int16_t)touches[i].m_X;
            touch->m_Y        = (int16_t)touches[i].m_Y;
            touch->m_DX       = (int16_t)touches[i].m_DX;
            touch->m_DY       = (int16_t)touches[i].m_DY;
            touch->m_Id       = (int16_t)touches[i].m_Id;
            touch->m_Phase    = (Phase)(int16_t)touches[i].m_Phase;
        }
        for (uint32_t i = 1; i < MAX_TOUCH_DEVICE_COUNT; ++i)
            context->m_TouchDevices[i].m_Packet.m_TouchCount = 0;
    }

    static void UpdateAcceleration(HContext context, const WindowFunctions* window)
    {
        // The flag is decided anew on each poll, while the packet keeps its last reading when the
        // window has none to give.
        context->m_AccelerometerConnected = 0;
        float x, y, z;
        if (window->m_GetAcceleration(context->m_Window, &x, &y, &z))
        {
            context->m_AccelerometerConnected = 1;
            context->m_AccelerationPacket.m_X = x;
            context->m_AccelerationPacket.m_Y = y;
            context->m_AccelerationPacket.m_Z = z;
        }
    }

    // Polls the devices for one frame and tells whether the hashed input state differs from the
    // one at the end of the previous call. A device kind that is set to be ignored is not polled,
    // and its packet stays as it was.
    bool Update(HContext context)
    {
        const WindowFunctions* window = GetWindowFunctions(context);
        // Comes before the queries below so that they can see the events of this frame.
        window->m_PollEvents(context->m_Window);

        if (!context->m_IgnoreKeyboard)
            UpdateKeyboard(context, window);
        if (!context->m_IgnoreMouse)
            UpdateMouse(context, window);
        if (!context->m_IgnoreGamepads)
            UpdateGamepads(context);
        if (!context->m_IgnoreTouchDevice)
            UpdateTouch(context, window);
        if (!context->m_IgnoreAcceleration)
            UpdateAcceleration(context, window);

        uint64_t hash = CalcStateHash(context);
        // The stored hash is 0 before the first call. Getters that clear flags or text alter
        // hashed data too, so an Update after such a read can report a change although no new
        // input came in.
        bool changed = hash != context->m_StateHash;
        context->m_StateHash = hash;
        return changed;
    }

    // Hashes the raw bytes of the structs, padding and unused array slots included, so leftovers
    // in a packet count as state as well. The order of the updates is part of the result. The hash
    // is only computed here; Update is what stores it.
    uint64_t CalcStateHash(HContext context)
    {
        HashState64 state;
        dmHashInit64(&state, false);
        dmHashUpdateBuffer64(&state, &context->m_Keyboards[0], sizeof(Keyboard));
        dmHashUpdateBuffer64(&state, &context->m_Mice[0], sizeof(Mouse));
        dmHashUpdateBuffer64(&state, context->m_Gamepads, sizeof(context->m_Gamepads));
        dmHashUpdateBuffer64(&state, context->m_TouchDevices, sizeof(context->m_TouchDevices));
        dmHashUpdateBuffer64(&state, &context->m_TextPacket, sizeof(TextPacket));
        dmHashUpdateBuffer64(&state, &context->m_AccelerationPacket, sizeof(AccelerationPacket));
        return dmHashFinal64(&state);
    }

    // Only index 0 yields a keyboard. Any other index gives null, which GetKeyboardPacket and
    // SetKey both accept.
    HKeyboard GetKeyboard(HContext context, uint32_t index)
    {
        return index == 0 ? &context->m_Keyboards[0] : 0;
    }

    HMouse GetMouse(HContext context, uint32_t index)
    {
        return index == 0 ? &context->m_Mice[0] : 0;
    }

    // Every index in range gives a handle, connected or not; GetTouchDevicePacket is where the
    // connection is checked.
    HTouchDevice GetTouchDevice(HContext context, uint32_t index)
    {
        return index < MAX_TOUCH_DEVICE_COUNT ? &context->m_TouchDevices[index] : 0;
    }

    HGamepad GetGamepad(HContext context, uint32_t index)
    {
        return index < MAX_GAMEPAD_COUNT ? &context->m_Gamepads[index] : 0;
    }

    // The caller gets a copy, which later polls do not touch. When the result is false, out_packet
    // is left unwritten.
    bool GetKeyboardPacket(HKeyboard keyboard, KeyboardPacket* out_packet)
    {
        if (!keyboard || !out_packet || !keyboard->m_Connected)
            return false;
        *out_packet = keyboard->m_Packet;
        return true;
    }

    bool GetMousePacket(HMouse mouse, MousePacket* out_packet)
    {
        if (!mouse || !out_packet || !mouse->m_Connected)
            return false;
        *out_packet = mouse->m_Packet;
        return true;
    }

    bool GetTouchDevicePacket(HTouchDevice device, TouchDevicePacket* out_packet)
    {
        if (!device || !out_packet || !device->m_Connected)
            return false;
        *out_packet = device->m_Packet;
        return true;
    }

    // The connect and disconnect flags are delivered once: the copy carries them, then they are
    // cleared in the device, so a second read misses them. The connection is not checked here,
    // which lets the disconnect flag of a gamepad that has gone still be read.
    bool GetGamepadPacket(HGamepad gamepad, GamepadPacket* out_packet)
    {
        if (!gamepad || !out_packet)
            return false;
        *out_packet = gamepad->m_Packet;
        gamepad->m_Packet.m_GamepadConnected = 0;
        gamepad->m_Packet.m_GamepadDisconnected = 0;
        return true;
    }

    // Hands over the text that AddKeyboardChar has gathered since the last read and empties the
    // buffer. While keyboard 0 is not connected the call fails and the text stays where it is.
    bool GetTextPacket(HContext context, TextPacket* out_packet)
    {
        if (!out_packet || !context->m_Keyboards[0].m_Connected)
            return false;
        *out_packet = context->m_TextPacket;
        context->m_TextPacket.m_Size = 0;
        context->m_TextPacket.m_Text[0] = 0;
        return true;
    }

    // m_Changed tells marked text that was emptied from no news at all: SetMarkedText with null
    // leaves size 0 and the flag at 1, and after this read both are 0.
    bool GetMarkedTextPacket(HContext context, MarkedTextPacket* out_packet)
    {
        if (!out_packet || !context->m_Keyboards[0].m_Connected)
            return false;
        *out_packet = context->m_MarkedTextPacket;
        context->m_MarkedTextPacket.m_Size = 0;
        context->m_MarkedTextPacket.m_Text[0] = 0;
        context->m_MarkedTextPacket.m_Changed = 0;
        return true;
    }

    // Gives the last stored reading even if the latest poll brought none; IsAccelerometerConnected
    // tells the two cases apart.
    bool GetAccelerationPacket(HContext context, AccelerationPacket* out_packet)
    {
        if (!out_packet)
            return false;
        *out_packet = context->m_AccelerationPacket;
        return true;
    }

    bool IsAccelerometerConnected(HContext context)
    {
        return context->m_AccelerometerConnected != 0;
    }

    // A null packet or a key out of range counts as not pressed.
    bool GetKey(const KeyboardPacket* packet, uint32_t key)
    {
        return packet && key < MAX_KEY_COUNT && GetBit(packet->m_Keys, key);
    }

    // Changes the device's own packet, so a copy fetched earlier does not see it. The connected
    // flag stays as it is, and with it the answer of GetKeyboardPacket.
    void SetKey(HKeyboard keyboard, uint32_t key, bool down)
    {
        if (keyboard && key < MAX_KEY_COUNT)
            SetBit(keyboard->m_Packet.m_Keys, key, down);
    }

    bool GetMouseButton(const MousePacket* packet, uint32_t button)
    {
        return packet && button < MAX_MOUSE_BUTTON_COUNT && GetBit(&packet->m_Buttons, button);
    }

    void SetMouseButton(HMouse mouse, uint32_t button, bool down)
    {
        if (mouse && button < MAX_MOUSE_BUTTON_COUNT)
            SetBit(&mouse->m_Packet.m_Buttons, button, down);
    }

    void SetMousePosition(HMouse mouse, int32_t x, int32_t y)
    {
        if (!mouse)
            return;
        mouse->m_Packet.m_PositionX = x;
        mouse->m_Packet.m_PositionY = y;
    }

    bool GetGamepadButton(const GamepadPacket* packet, uint32_t button)
    {
        return packet && button < MAX_GAMEPAD_BUTTON_COUNT && GetBit(packet->m_Buttons, button);
    }

    // The result separates a hat that does not exist from one whose value is 0; on false,
    // out_value is not written.
    bool GetGamepadHat(const GamepadPacket* packet, uint32_t hat, uint8_t* out_value)
    {
        if (!packet || !out_value || hat >= MAX_GAMEPAD_HAT_COUNT)
            return false;
        *out_value = packet->m_Hat[hat];
        return true;
    }

    // Exactly one of the two flags is set afterwards. A second call before the packet is read
    // replaces the first, so a connect followed by a disconnect is seen as a disconnect only.
    void SetGamepadConnectivity(HContext context, uint32_t gamepad_index, bool connected)
    {
        dmAssert(context);
        dmAssert(gamepad_index < MAX_GAMEPAD_COUNT);
        GamepadPacket* packet = &context->m_Gamepads[gamepad_index].m_Packet;
        packet->m_GamepadConnected = connected;
        packet->m_GamepadDisconnected = !connected;
    }

    // Appends to the packet the device holds now. The touch is dropped without notice when the
    // device is not connected or the packet is full. On device 0, the next UpdateTouch writes over
    // what was added.
    void AddTouch(HTouchDevice device, int32_t x, int32_t y, uint32_t id, Phase phase)
    {
        if (!device || !device->m_Connected || device->m_Packet.m_TouchCount >= MAX_TOUCH_COUNT)
            return;
        Touch* touch = &device->m_Packet.m_Touches[device->m_Packet.m_TouchCount++];
        touch->m_X = (int16_t)x;
        touch->m_Y = (int16_t)y;
        touch->m_Id = (int16_t)id;
        touch->m_Phase = phase;
    }

    // Takes whole code points as well as UTF-16 surrogate halves that arrive in two calls, and
    // appends the character as UTF-8 to the packet that GetTextPacket empties.
    void AddKeyboardChar(HContext context, uint32_t code_point)
    {
        if (!context)
            return;
        uint32_t high = context->m_PendingHighSurrogate;
        // Cleared at once, so a high half waits for just the next call; if that brings anything
        // but a low half, the waiting one is lost.
        context->m_PendingHighSurrogate = 0;
        if (code_point >= 0xD800 && code_point <= 0xDBFF)
        {
            // Waits for its low half; a high half already waiting is dropped.
            context->m_PendingHighSurrogate = (uint16_t)code_point;
            return;
        }
        if (code_point >= 0xDC00 && code_point <= 0xDFFF)
        {
            if (high == 0)
                return;
            // Joins the halves, each of which carries 10 bits: 0xD83D and 0xDE00 give 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            code_point = 0x10000 + ((high - 0xD800) << 10) + (code_point - 0xDC00);
        }
        // Code points beyond 0x10FFFF encode to nothing.
        char bytes[4];
        uint32_t count = dmUtf8::CodePointToUtf8(code_point, bytes);
        TextPacket* packet = &context->m_TextPacket;
        // A character that does not fit whole is dropped, so the text is not cut inside one. The
        // last byte of the buffer is kept for the terminator.
        if (packet->m_Size + count > MAX_CHAR_COUNT - 1)
            return;
        memcpy(packet->m_Text + packet->m_Size, bytes, count);
        packet->m_Size += count;
        packet->m_Text[packet->m_Size] = 0;
    }

    // Replaces the marked text as a whole, unlike AddKeyboardChar, which appends. Null works like
    // an empty text, and both still count as a change.
    void SetMarkedText(HContext context, const char* text)
    {
        if (!context)
            return;
        if (!text)
            text = "";
        MarkedTextPacket* packet = &context->m_MarkedTextPacket;
        packet->m_Changed = 1;
        // The bound keeps a very long text from being scanned to its end; a result of
        // MAX_CHAR_COUNT already means that it does not fit.
        uint32_t size = (uint32_t)strnlen(text, MAX_CHAR_COUNT);
        if (size > MAX_CHAR_COUNT - 1)
        {
            // Cut at a character boundary: drop the continuation bytes of a
            // character that would not fit whole.
            size = MAX_CHAR_COUNT - 1;
            // text[size] is the first byte left out. If a three-byte character starts two bytes
            // before the limit, that byte is its last one, and the loop steps back two bytes to
            // leave the character out whole.
            while (size > 0 && ((uint8_t)text[size] & 0xC0) == 0x80)
                --size;
        }
        memcpy(packet->m_Text, text, size);
        packet->m_Text[size] = 0;
        packet->m_Size = size;
    }

    // Keys below KEY_ESC have the same number in the window layer. From KEY_ESC on, the distance
    // to KEY_ESC is the table index, so the table has to follow the order of the key constants.
    // Keys out of range give -1.
    int32_t GetKeyValue(uint32_t key)
    {
        if (key < KEY_ESC)
            return (int32_t)key;
        if (key < MAX_KEY_COUNT)
            return KEY_TRANSLATION[key - KEY_ESC];
        return -1;
    }

    // The assert is the only guard for the table access, so callers pass a button below
    // MAX_MOUSE_BUTTON_COUNT, as the loop in UpdateMouse does.
    int32_t GetMouseButtonValue(uint32_t button)
    {
        dmAssertMsg(button < MAX_MOUSE_BUTTON_COUNT, "(int) button < DM_ARRAY_SIZE(translation_table)");
        return MOUSE_BUTTON_TRANSLATION[button];
    }

    void ShowKeyboard(HContext context, KeyboardType type, bool auto_close)
    {
        // The cast turns a negative type into a very large number, so this one comparison rejects
        // values at both ends.
        if ((uint32_t)type > KEYBOARD_TYPE_PASSWORD)
        {
            dmLogWarning("Unknown keyboard type %d\n", (int)type);
            return;
        }
        // Adding type works only while the window layer's keyboard states follow the default one
        // in the order of KeyboardType: a type of 2 selects the default state plus 2.
        GetWindowFunctions(context)->m_SetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_KEYBOARD_DEFAULT + type, true, auto_close);
    }

    // Switches off the default keyboard state whatever type ShowKeyboard was given, so callers
    // need not remember the type.
    void HideKeyboard(HContext context)
    {
        GetWindowFunctions(context)->m_SetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_KEYBOARD_DEFAULT, false, false);
    }

    // Resetting has a device state of its own and is requested by switching that state on.
    void ResetKeyboard(HContext context)
    {
        GetWindowFunctions(context)->m_SetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_KEYBOARD_RESET, true, false);
    }

    void EnableAccelerometer(HContext context)
    {
        GetWindowFunctions(context)->m_SetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_ACCELEROMETER, true, false);
    }

    void ShowMouseCursor(HContext context)
    {
        GetWindowFunctions(context)->m_SetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_CURSOR, true, false);
    }

    void HideMouseCursor(HContext context)
    {
        GetWindowFunctions(context)->m_SetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_CURSOR, false, false);
    }

    // Derived from the cursor lock state: the cursor counts as visible whenever it is not locked.
    bool GetCursorVisible(HContext context)
    {
        return !GetWindowFunctions(context)->m_GetDeviceState(context->m_Window, WINDOW_DEVICE_STATE_CURSOR_LOCK);
    }
}
