#ifndef DM_INPUT_H
#define DM_INPUT_H

// Input bindings: device packets turned into named actions once per frame. Main thread.

#include <stdint.h>

#include "dlib/hash_types.h"

#include "hid/hid.h"

namespace dmInputDDF
{
    struct InputBinding;
    struct GamepadMapsRuntime;
}

// Input bindings: device packets turned into named actions once per frame.
namespace dmInput
{
    typedef struct Context* HContext;
    typedef struct Binding* HBinding;

    struct NewContextParams
    {
        dmHID::HContext m_HidContext;
        float           m_RepeatDelay;     // seconds before a held trigger first repeats
        float           m_RepeatInterval;  // seconds between later repeats
        float           m_GamepadDeadZone; // default stick dead-zone radius
    };

    // One named action. The flag bit positions are part of the interface.
    struct Action
    {
        union
        {
            dmHID::Touch m_Touch[dmHID::MAX_TOUCH_COUNT];
            char         m_Text[dmHID::MAX_CHAR_COUNT]; // m_Count bytes, not NUL-terminated
        };
        dmHID::GamepadPacket m_GamepadPacket;
        dmHID::GamepadGuid   m_GamepadGuid;
        float    m_Value;
        float    m_PrevValue;
        float    m_RepeatTimer;
        float    m_AccX;
        float    m_AccY;
        float    m_AccZ;
        int16_t  m_X;
        int16_t  m_Y;
        int16_t  m_DX;
        int16_t  m_DY;
        int16_t  m_Count;         // touches in m_Touch, or text bytes
        uint16_t m_GamepadIndex;
        uint16_t m_UserID;
        uint16_t m_IsGamepad : 1;           // bit 0
        uint16_t m_GamepadUnknown : 1;      // bit 1
        uint16_t m_GamepadDisconnected : 1; // bit 2
        uint16_t m_GamepadConnected : 1;    // bit 3
        uint16_t m_HasGamepadPacket : 1;    // bit 4
        uint16_t m_Pressed : 1;             // bit 5
        uint16_t m_Released : 1;            // bit 6
        uint16_t m_Repeated : 1;            // bit 7
        uint16_t m_PositionSet : 1;         // bit 8
        uint16_t m_AccelerationSet : 1;     // bit 9
        uint16_t m_HasText : 1;             // bit 10
        uint16_t m_GamepadAxisChanged : 1;  // bit 11
    };

    typedef void (*ActionCallback)(HashValue64 action_id, Action* action, void* user_data);

    HContext NewContext(const NewContextParams& params);
    void DeleteContext(HContext context);
    // Applies the gamepad connection events that arrived before a binding existed.
    void Update(HContext context);

    // The new binding becomes the context's active binding.
    HBinding NewBinding(HContext context);
    // Rebuilds the binding; it keeps no pointer into the message.
    void SetBinding(HBinding binding, const dmInputDDF::InputBinding* ddf);
    void DeleteBinding(HBinding binding);
    void UpdateBinding(HBinding binding, float dt);
    void ForEachActive(HBinding binding, ActionCallback callback, void* user_data);

    // The caller may free the message afterwards.
    void RegisterGamepads(HContext context, const dmInputDDF::GamepadMapsRuntime* ddf);
    // Installed with dmHID::SetGamepadConnectivityCallback, the input context
    // as user data; always accepts the connection.
    bool GamepadConnectivityCallback(uint32_t gamepad_index, bool connected, void* user_data);
}

#endif
