/*
 * Defines the records that the input code shares. A Context holds the settings and gamepad maps,
 * and a Binding points to one record per kind of device. Those records pair hardware packets with
 * the triggers that read them, except acceleration, which has no triggers. A trigger leads from an
 * input number to an action id, and the id is looked up in an action table.
 */
#ifndef DM_INPUT_PRIVATE_H
#define DM_INPUT_PRIVATE_H

// The input context's and bindings' records. Main thread.

#include <stdint.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"

#include "hid/hid.h"
#include "input/input.h"

namespace dmInput
{
    // One more than the highest gamepad input number, GAMEPAD_INPUT_RAW at 27. It sizes m_Inputs,
    // so an input number must be below 28 before it is used as an index.
    const uint32_t MAX_GAMEPAD_INPUT_COUNT = 28;
    const uint16_t GAMEPAD_INPUT_UNMAPPED = 0xFFFF;

    // Gamepad inputs with a meaning of their own.
    enum GamepadSpecialInput
    {
        lstick_hori_axis = 0,
        lstick_vert_axis = 3,
        rstick_hori_axis = 11,
        rstick_vert_axis = 14,
        GAMEPAD_INPUT_CONNECTED = 25,
        GAMEPAD_INPUT_DISCONNECTED = 26,
        GAMEPAD_INPUT_RAW = 27,
    };

    enum GamepadInputKind
    {
        GAMEPAD_INPUT_KIND_AXIS   = 0,
        GAMEPAD_INPUT_KIND_BUTTON = 1,
        GAMEPAD_INPUT_KIND_HAT    = 2,
    };

    // A zero-filled record is not an unmapped one: index 0 with kind 0 reads as axis 0. The index
    // has to be set to GAMEPAD_INPUT_UNMAPPED explicitly.
    struct GamepadInput
    {
        uint16_t m_Index; // GAMEPAD_INPUT_UNMAPPED when the input is not mapped
        uint16_t m_HatMask;
        uint16_t m_Type : 2;
        uint16_t m_Negate : 1;
        uint16_t m_Scale : 1;
        uint16_t m_Clamp : 1;
    };

    struct GamepadConfig
    {
        dmHID::GamepadGuid m_Guid;
        char               m_DeviceName[dmHID::MAX_GAMEPAD_NAME_LENGTH];
        char*              m_RawMapping;
        GamepadInput       m_Inputs[MAX_GAMEPAD_INPUT_COUNT];
        float              m_DeadZone;
        uint32_t           m_Id;
        uint8_t            m_Legacy : 1;
    };

    extern const uint32_t AUTOMATIC_GAMEPAD_CONFIG_ID;
    extern const uint32_t UNKNOWN_GAMEPAD_CONFIG_ID;

    struct Trigger
    {
        uint32_t    m_Input;
        HashValue64 m_ActionId;
    };

    struct KeyboardBinding
    {
        dmHID::HKeyboard      m_Keyboard;
        dmHID::KeyboardPacket m_Packet;
        dmArray<Trigger>      m_Triggers;
    };

    struct MouseBinding
    {
        dmHID::HMouse      m_Mouse;
        // Kept to turn absolute readings into steps: x going from 100 to 90 gives a movement of
        // -10, and a wheel going from 3 to 1 is a step down.
        dmHID::MousePacket m_PreviousPacket;
        dmHID::MousePacket m_Packet;
        dmArray<Trigger>   m_Triggers;
    };

    struct TouchDeviceBinding
    {
        dmHID::HTouchDevice      m_TouchDevice;
        dmHID::TouchDevicePacket m_Packet;
        dmArray<Trigger>         m_Triggers;
    };

    struct AccelerationBinding
    {
        dmHID::AccelerationPacket m_Packet;
    };

    struct TextBinding
    {
        dmHID::TextPacket       m_Packet;
        dmHID::MarkedTextPacket m_MarkedPacket;
        dmArray<Trigger>        m_Triggers;
    };

    // Keeps the action's text rather than its hash. A caller may free the loaded binding record
    // right after SetBinding, so m_Action must not point into it.
    struct GamepadTriggerCopy
    {
        uint32_t m_Input;
        char*    m_Action;
    };

    struct GamepadBinding
    {
        dmHID::HGamepad        m_Gamepad;
        dmHID::GamepadPacket   m_Packet;
        dmArray<Trigger>       m_Triggers;
        // Separate from the table in Binding, so the same action id can be active in both at once.
        dmHashTable64<Action>  m_Actions;
        uint32_t               m_ConfigId;
        uint8_t                m_Index;
        uint8_t                m_Connected : 1;
        uint8_t                m_NoMapFound : 1;
        uint8_t                m_NoMapWarning : 1;
    };

    struct Context
    {
        dmArray<GamepadConfig>    m_GamepadConfigs;
        // The stored index stays right when the array's memory moves, but not when entries are
        // removed or reordered.
        dmHashTable32<uint32_t>   m_GamepadConfigKeys; // key to index in m_GamepadConfigs
        dmHashTable32<bool>       m_PendingConnections;
        dmHID::HContext           m_HidContext;
        // NewBinding sets this and DeleteBinding clears it, even when the binding deleted is an
        // older one, so it can be null while a usable binding exists.
        Binding*                  m_ActiveBinding;
        float                     m_RepeatDelay;
        // Added to the repeat timer when it runs out, not assigned, so an overshoot of 0.05
        // shortens the next wait from 0.2 to 0.15.
        float                     m_RepeatInterval;
        float                     m_PressedThreshold;
        float                     m_GamepadDeadZone;
    };

    struct Binding
    {
        Context*                    m_Context;
        KeyboardBinding*            m_KeyboardBinding;
        MouseBinding*               m_MouseBinding;
        dmArray<GamepadBinding*>    m_GamepadBindings;
        TouchDeviceBinding*         m_TouchDeviceBinding;
        AccelerationBinding*        m_AccelerationBinding;
        TextBinding*                m_TextBinding;
        dmHashTable64<Action>       m_Actions;
        dmArray<GamepadTriggerCopy> m_GamepadTriggers;
    };

    // The value of an enumeration field as stored: loaded data may hold any
    // number, which must not be read as the enumeration type.
    template <typename E>
    inline uint32_t EnumValue(const E& value)
    {
        static_assert(sizeof(E) == sizeof(uint32_t), "enumeration fields are 32 bits");
        uint32_t result;
        memcpy(&result, &value, sizeof(result));
        return result;
    }

    // Per-action steps shared by every device.
    void ClearActionFrame(Action* action);
    // Runs once per trigger, not once per action: two keys on one action take dt off its repeat
    // timer twice a frame.
    void EvaluateAction(Context* context, Action* action, float dt);

    // Gamepads
    void MapGamePad(HBinding binding, uint32_t gamepad_index, bool connected);
    GamepadBinding* NewGamepadBinding(HBinding binding, uint32_t gamepad_index);
    void DeleteGamepadBinding(GamepadBinding* gamepad_binding);
    void ResetGamepadBindings(HBinding binding, GamepadBinding* gamepad_binding, uint32_t gamepad_index);
    GamepadConfig* GetGamepadConfig(HBinding binding, dmHID::HGamepad gamepad, char* name);
    void LogGamepadMapping(HBinding binding, uint32_t gamepad_index, dmHID::HGamepad gamepad, const GamepadConfig* config, const char* name);
    float ApplyGamepadModifiers(const dmHID::GamepadPacket* packet, const GamepadInput* input);
    void UpdateGamepadBinding(HBinding binding, GamepadBinding* gamepad_binding, float dt);
    void FreeGamepadConfigs(Context* context);
}

#endif
