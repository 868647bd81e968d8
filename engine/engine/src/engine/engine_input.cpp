// Input actions of the game binding turned into the records the game
// objects receive, in game and screen coordinates.
#include "engine/engine_private.h"

#include <math.h>
#include <string.h>

namespace dmEngine
{
    // Converts input actions into dmGameObject::InputAction records and appends them to the
    // engine's input buffer. GOActionCallback gets the Engine from user_data, scales positions
    // from the window to m_Width by m_Height with the inverse sizes that OnWindowResize keeps, and
    // flips the y axis. InputBufferOrderSort compares two such records. The assertion guards the
    // memcpy of whole touch records, which needs both types to be of one size.
    static_assert(sizeof(dmHID::Touch) == sizeof(dmGameObject::InputAction::Touch), "touch records differ");

    // Drops the fraction towards zero. Going through int32_t avoids converting a float outside the
    // int16_t range directly, which C++ leaves undefined.
    static int16_t ToShort(float value)
    {
        return (int16_t)(int32_t)value;
    }

    void GOActionCallback(uint64_t action_id, dmInput::Action* action, void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        // An action that finds the buffer full is dropped.
        if (engine->m_InputBuffer.Full())
            return;

        dmGameObject::InputAction record;
        record.m_ActionId = action_id;
        record.m_Value = action->m_Value;

        record.m_IsGamepad = action->m_IsGamepad;
        record.m_GamepadUnknown = action->m_GamepadUnknown;
        record.m_GamepadDisconnected = action->m_GamepadDisconnected;
        record.m_GamepadConnected = action->m_GamepadConnected;
        record.m_HasGamepadPacket = action->m_HasGamepadPacket;
        record.m_HasText = action->m_HasText;
        record.m_Pressed = action->m_Pressed;
        record.m_Released = action->m_Released;
        record.m_Repeated = action->m_Repeated;
        record.m_PositionSet = action->m_PositionSet;
        record.m_AccelerationSet = action->m_AccelerationSet;

        const float sx = (float)engine->m_Width * engine->m_InvPhysicalWidth;
        const float sy = (float)engine->m_Height * engine->m_InvPhysicalHeight;
        const float display_height = (float)engine->m_Height;
        // Recovers the window height in whole pixels from its inverse; adding 0.5 before floorf
        // removes the rounding error of the divisions. An inverse of 0 gives a height of 0.
        const float window_height = engine->m_InvPhysicalHeight > 0.0f ? floorf(1.0f / engine->m_InvPhysicalHeight + 0.5f) : 0.0f;

        // The 0.5 aims at the centre of the pixel. With m_Width 960, m_Height 640 and a window of
        // 1920x1280, sx and sy are 0.5: the action at (100, 0) becomes (50.25, 639.75), and its
        // screen position is (100, 1279).
        record.m_X = ((float)action->m_X + 0.5f) * sx;
        record.m_Y = display_height - ((float)action->m_Y + 0.5f) * sy;
        record.m_DX = (float)action->m_DX * sx;
        record.m_DY = -(float)action->m_DY * sy;
        record.m_ScreenX = (float)action->m_X;
        record.m_ScreenY = (window_height - 1.0f) - (float)action->m_Y;
        record.m_ScreenDX = (float)action->m_DX;
        record.m_ScreenDY = -(float)action->m_DY;

        record.m_AccX = action->m_AccX;
        record.m_AccY = action->m_AccY;
        record.m_AccZ = action->m_AccZ;
        record.m_GamepadIndex = action->m_GamepadIndex;
        record.m_UserId = action->m_UserID;
        // Stays 0 unless text or touches are copied below, so readers must go by m_Count and not
        // by the arrays.
        record.m_Count = 0;

        // A record carries text or touches, not both: m_Count is the number of text bytes in the
        // first case and of touches in the second, cut to the record's maximum.
        if (action->m_HasText)
        {
            if (action->m_Count > 0)
            {
                uint32_t count = (uint32_t)action->m_Count;
                if (count > dmGameObject::InputAction::MAX_TEXT_SIZE)
                    count = dmGameObject::InputAction::MAX_TEXT_SIZE;
                record.m_Count = (int16_t)count;
                memcpy(record.m_Text, action->m_Text, count);
            }
        }
        else if (action->m_Count > 0)
        {
            uint32_t count = (uint32_t)action->m_Count;
            if (count > dmGameObject::InputAction::MAX_TOUCH_COUNT)
                count = dmGameObject::InputAction::MAX_TOUCH_COUNT;
            record.m_Count = (int16_t)count;
            for (uint32_t i = 0; i < count; ++i)
            {
                const dmHID::Touch& in = action->m_Touch[i];
                dmGameObject::InputAction::Touch& out = record.m_Touch[i];
                memcpy(&out, &in, sizeof(out));
                out.m_X = ToShort(((float)in.m_X + 0.5f) * sx);
                out.m_Y = ToShort(display_height - ((float)in.m_Y + 0.5f) * sy);
                out.m_DX = ToShort((float)in.m_DX * sx);
                out.m_DY = ToShort(-(float)in.m_DY * sy);
                out.m_ScreenX = in.m_X;
                out.m_ScreenY = ToShort((window_height - 1.0f) - (float)in.m_Y);
                out.m_ScreenDX = in.m_DX;
                out.m_ScreenDY = (int16_t)-in.m_DY;
            }
        }

        if (action->m_HasGamepadPacket)
            memcpy((void*)&record.m_GamepadPacket, &action->m_GamepadPacket, sizeof(action->m_GamepadPacket));
        if (action->m_GamepadConnected)
            memcpy((void*)&record.m_GamepadGuid, &action->m_GamepadGuid, sizeof(action->m_GamepadGuid));

        engine->m_InputBuffer.Push(record);
    }

    // Text actions sort after the others. Two of the same kind compare as equal, so keeping their
    // order takes a stable sort.
    bool InputBufferOrderSort(const dmGameObject::InputAction& a, const dmGameObject::InputAction& b)
    {
        return !a.m_HasText && b.m_HasText;
    }
}
