#ifndef DM_HID_H
#define DM_HID_H

// Device input: keyboard, mouse, touch, gamepad and acceleration state per frame. Main thread.

#include <stdint.h>

struct dmWindow;

// Device input: the state of every input device, collected once per frame
// into fixed packets.
namespace dmHID
{
    const uint32_t MAX_KEY_COUNT          = 313;
    const uint32_t MAX_MOUSE_BUTTON_COUNT = 8;
    const uint32_t MAX_TOUCH_COUNT        = 16;
    const uint32_t MAX_TOUCH_DEVICE_COUNT = 4;
    const uint32_t MAX_GAMEPAD_COUNT      = 16;
    const uint32_t MAX_GAMEPAD_AXIS_COUNT   = 32;
    const uint32_t MAX_GAMEPAD_BUTTON_COUNT = 64;
    const uint32_t MAX_GAMEPAD_HAT_COUNT    = 4;
    const uint32_t MAX_CHAR_COUNT           = 256;
    const uint32_t MAX_GAMEPAD_NAME_LENGTH  = 128;
    const uint8_t  DRIVER_HANDLE_FREE       = 255;

    // Keys 0-255 are character keys whose value is their character code.
    enum Key
    {
        KEY_SPACE = ' ',
        KEY_ESC = 256,
        KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
        KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT,
        KEY_LSHIFT, KEY_RSHIFT, KEY_LCTRL, KEY_RCTRL, KEY_LALT, KEY_RALT,
        KEY_TAB, KEY_ENTER, KEY_BACKSPACE, KEY_INSERT, KEY_DEL,
        KEY_PAGEUP, KEY_PAGEDOWN, KEY_HOME, KEY_END,
        KEY_KP_0, KEY_KP_1, KEY_KP_2, KEY_KP_3, KEY_KP_4, KEY_KP_5, KEY_KP_6, KEY_KP_7, KEY_KP_8, KEY_KP_9,
        KEY_KP_DIVIDE, KEY_KP_MULTIPLY, KEY_KP_SUBTRACT, KEY_KP_ADD, KEY_KP_DECIMAL, KEY_KP_EQUAL, KEY_KP_ENTER,
        KEY_KP_NUM_LOCK, KEY_CAPS_LOCK, KEY_SCROLL_LOCK, KEY_PAUSE,
        KEY_LSUPER, KEY_RSUPER, KEY_MENU, KEY_BACK,
    };

    enum MouseButton
    {
        MOUSE_BUTTON_LEFT   = 0,
        MOUSE_BUTTON_RIGHT  = 1,
        MOUSE_BUTTON_MIDDLE = 2,
        MOUSE_BUTTON_4      = 3,
        MOUSE_BUTTON_5      = 4,
        MOUSE_BUTTON_6      = 5,
        MOUSE_BUTTON_7      = 6,
        MOUSE_BUTTON_8      = 7,
    };

    enum Phase : int32_t
    {
        PHASE_BEGAN      = 0,
        PHASE_MOVED      = 1,
        PHASE_STATIONARY = 2,
        PHASE_ENDED      = 3,
        PHASE_CANCELLED  = 4,
    };

    enum KeyboardType : int32_t
    {
        KEYBOARD_TYPE_DEFAULT    = 0,
        KEYBOARD_TYPE_NUMBER_PAD = 1,
        KEYBOARD_TYPE_EMAIL      = 2,
        KEYBOARD_TYPE_PASSWORD   = 3,
    };

    struct KeyboardPacket
    {
        uint32_t m_Keys[MAX_KEY_COUNT / 32 + 1];
    };

    // Positions in drawable pixels, origin top left; the wheel is the
    // platform's running wheel position.
    struct MousePacket
    {
        int32_t  m_PositionX;
        int32_t  m_PositionY;
        int32_t  m_Wheel;
        uint32_t m_Buttons;
    };

    // The device fills tap count, position, delta, id and phase; the screen
    // fields are written by the engine host when it converts actions.
    struct Touch
    {
        int16_t m_TapCount;
        int16_t m_X;
        int16_t m_Y;
        int16_t m_ScreenX;
        int16_t m_ScreenY;
        int16_t m_DX;
        int16_t m_DY;
        int16_t m_ScreenDX;
        int16_t m_ScreenDY;
        int16_t m_Id;
        Phase   m_Phase;
    };

    struct TouchDevicePacket
    {
        Touch    m_Touches[MAX_TOUCH_COUNT];
        uint32_t m_TouchCount;
    };

    struct GamepadPacket
    {
        float    m_Axis[MAX_GAMEPAD_AXIS_COUNT];
        uint32_t m_Buttons[MAX_GAMEPAD_BUTTON_COUNT / 32];
        uint8_t  m_Hat[MAX_GAMEPAD_HAT_COUNT];
        uint8_t  m_GamepadDisconnected : 1;
        uint8_t  m_GamepadConnected : 1;
    };

    // Units of gravity.
    struct AccelerationPacket
    {
        float m_X;
        float m_Y;
        float m_Z;
    };

    // NUL-terminated UTF-8; the size is the number of bytes stored.
    struct TextPacket
    {
        char     m_Text[MAX_CHAR_COUNT];
        uint32_t m_Size;
    };

    struct MarkedTextPacket
    {
        char     m_Text[MAX_CHAR_COUNT];
        uint32_t m_Size;
        uint32_t m_Changed : 1;
    };

    struct GamepadGuid
    {
        uint8_t m_Data[16];
    };

    // Vendor and product of a gamepad, with classification flags.
    struct GamepadIdentity
    {
        enum Flag
        {
            FLAG_TOUCHPAD_BUTTON = 1 << 0,
            FLAG_PADDLE          = 1 << 1,
            FLAG_SHARE_ELEMENT   = 1 << 2,
            FLAG_BACKBONE_ONE    = 1 << 3,
            FLAG_JOYCON_PAIR     = 1 << 4,
        };
        uint16_t m_Vendor;
        uint16_t m_Product;
        uint8_t  m_Flags;
    };

    struct NewContextParams
    {
        NewContextParams()
        : m_IgnoreMouse(0), m_IgnoreKeyboard(0), m_IgnoreGamepads(0), m_IgnoreTouchDevice(0)
        , m_IgnoreAcceleration(0), m_FlipScrollDirection(0)
        {
        }
        uint32_t m_IgnoreMouse : 1;
        uint32_t m_IgnoreKeyboard : 1;
        uint32_t m_IgnoreGamepads : 1;
        uint32_t m_IgnoreTouchDevice : 1;
        uint32_t m_IgnoreAcceleration : 1;
        uint32_t m_FlipScrollDirection : 1;
    };

    typedef struct Context*       HContext;
    typedef struct Keyboard*      HKeyboard;
    typedef struct Mouse*         HMouse;
    typedef struct TouchDevice*   HTouchDevice;
    typedef struct Gamepad*       HGamepad;
    struct GamepadDriver;

    // Asked when a gamepad connects or disconnects; false refuses the change.
    typedef bool (*FGamepadConnectivityCallback)(uint32_t gamepad_index, bool connected, void* user_data);

    // Context
    HContext NewContext(const NewContextParams& params);
    void DeleteContext(HContext context);
    void SetWindow(HContext context, dmWindow* window);
    void SetGamepadConnectivityCallback(HContext context, FGamepadConnectivityCallback callback, void* user_data);
    bool Init(HContext context);
    void Final(HContext context);
    // Polls every device; true when the state changed since the last update.
    bool Update(HContext context);
    uint64_t CalcStateHash(HContext context);

    // Devices and packets
    HKeyboard GetKeyboard(HContext context, uint32_t index);
    HMouse GetMouse(HContext context, uint32_t index);
    HTouchDevice GetTouchDevice(HContext context, uint32_t index);
    HGamepad GetGamepad(HContext context, uint32_t index);

    bool GetKeyboardPacket(HKeyboard keyboard, KeyboardPacket* out_packet);
    bool GetMousePacket(HMouse mouse, MousePacket* out_packet);
    bool GetTouchDevicePacket(HTouchDevice device, TouchDevicePacket* out_packet);
    // Copies the packet, then clears its connection events (each is read once).
    bool GetGamepadPacket(HGamepad gamepad, GamepadPacket* out_packet);
    // Copy and then empty the context's text.
    bool GetTextPacket(HContext context, TextPacket* out_packet);
    bool GetMarkedTextPacket(HContext context, MarkedTextPacket* out_packet);
    bool GetAccelerationPacket(HContext context, AccelerationPacket* out_packet);
    bool IsAccelerometerConnected(HContext context);

    bool GetKey(const KeyboardPacket* packet, uint32_t key);
    void SetKey(HKeyboard keyboard, uint32_t key, bool down);
    bool GetMouseButton(const MousePacket* packet, uint32_t button);
    void SetMouseButton(HMouse mouse, uint32_t button, bool down);
    void SetMousePosition(HMouse mouse, int32_t x, int32_t y);
    bool GetGamepadButton(const GamepadPacket* packet, uint32_t button);
    bool GetGamepadHat(const GamepadPacket* packet, uint32_t hat, uint8_t* out_value);
    void AddTouch(HTouchDevice device, int32_t x, int32_t y, uint32_t id, Phase phase);

    // Appends one UTF-16 code unit (or a code point) as UTF-8 to the text:
    // surrogate pairs join into one code point, lone surrogates are dropped,
    // and a character that does not fit whole is dropped.
    void AddKeyboardChar(HContext context, uint32_t code_point);
    void SetMarkedText(HContext context, const char* text);

    // Gamepad records
    bool IsGamepadConnected(HGamepad gamepad);
    void SetGamepadLayoutLegacy(HGamepad gamepad, bool legacy);
    bool GetGamepadLayoutLegacy(HGamepad gamepad);
    void SetGamepadConnectivity(HContext context, uint32_t gamepad_index, bool connected);
    HGamepad CreateGamepad(HContext context, GamepadDriver* driver);
    void ReleaseGamepad(HContext context, HGamepad gamepad);
    void SetGamepadConnectionStatus(HContext context, HGamepad gamepad, bool connected);
    // name: MAX_GAMEPAD_NAME_LENGTH bytes.
    void GetGamepadDeviceName(HContext context, HGamepad gamepad, char* name);
    bool GetGamepadDeviceGuid(HContext context, HGamepad gamepad, GamepadGuid* out_guid);
    int GetGamepadMappingSupport(HContext context, HGamepad gamepad);
    void SetGamepadMapping(HContext context, HGamepad gamepad, const char* mapping_line);
    bool GetGamepadUserId(HContext context, HGamepad gamepad, uint32_t* out_user_id);

    // 32 lower-case hexadecimal digits and a NUL (33 bytes).
    void FormatGamepadGuid(const GamepadGuid* guid, char* text);
    const char* GetGamepadIdentityName(const GamepadIdentity* identity, const char* name);
    // CRC-16 with the reflected polynomial 0xA001, continuing from crc.
    uint16_t Crc16(uint16_t crc, const void* data, uint32_t size);
    GamepadGuid CreateGUIDFromIdentity(uint16_t bus, const GamepadIdentity* identity, const char* name,
                                       const char* const* first_names, uint32_t first_count,
                                       const char* const* second_names, uint32_t second_count, uint16_t value);

    // Translation to the window layer's codes: -1 for keys beyond the table.
    int32_t GetKeyValue(uint32_t key);
    int32_t GetMouseButtonValue(uint32_t button);

    // Window requests
    void ShowKeyboard(HContext context, KeyboardType type, bool auto_close);
    void HideKeyboard(HContext context);
    void ResetKeyboard(HContext context);
    void EnableAccelerometer(HContext context);
    void ShowMouseCursor(HContext context);
    void HideMouseCursor(HContext context);
    bool GetCursorVisible(HContext context);
}

#endif
