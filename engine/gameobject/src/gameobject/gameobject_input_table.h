#ifndef DM_GAMEOBJECT_INPUT_TABLE_H
#define DM_GAMEOBJECT_INPUT_TABLE_H

// The pieces of the action table that on_input receives, shared by game-object
// and GUI scripts; each sets fields of the table on top of the Lua stack.

#include <stdint.h>

#include "gameobject/gameobject.h"
#include "hid/hid.h"
#include "script/script.h"

namespace dmGameObject
{
    // "gamepad", "userid", "gamepad_unknown".
    void SetGamepadFields(lua_State* L, uint32_t gamepad, uint32_t user_id, bool unknown);
    // "gamepad_axis", "gamepad_buttons", "gamepad_hats".
    void SetGamepadPacketFields(lua_State* L, const dmHID::GamepadPacket* packet);
    // "value", "pressed", "released", "repeated".
    void SetActionFields(lua_State* L, float value, bool pressed, bool released, bool repeated);
    // "x", "y", "dx", "dy" and their "screen_" forms.
    void SetPositionFields(lua_State* L, float x, float y, float dx, float dy, float screen_x, float screen_y, float screen_dx,
                           float screen_dy);
    // "acc_x", "acc_y", "acc_z".
    void SetAccelerationFields(lua_State* L, float x, float y, float z);

    // "touch": one table a touch. Touch is either record of touches (the
    // game-object or the GUI action's); both name their fields alike.
    template <typename Touch> void SetTouchField(lua_State* L, const Touch* touches, uint32_t count)
    {
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const Touch& t = touches[i];
            lua_createtable(L, 0, 12);
            dmScript::SetField(L, "id", t.m_Id);
            dmScript::SetField(L, "tap_count", t.m_TapCount);
            dmScript::SetField(L, "pressed", t.m_Phase == dmHID::PHASE_BEGAN);
            dmScript::SetField(L, "released", t.m_Phase == dmHID::PHASE_ENDED || t.m_Phase == dmHID::PHASE_CANCELLED);
            dmScript::SetField(L, "x", t.m_X);
            dmScript::SetField(L, "y", t.m_Y);
            dmScript::SetField(L, "screen_x", (lua_Number)t.m_ScreenX);
            dmScript::SetField(L, "screen_y", (lua_Number)t.m_ScreenY);
            dmScript::SetField(L, "dx", t.m_DX);
            dmScript::SetField(L, "dy", t.m_DY);
            dmScript::SetField(L, "screen_dx", (lua_Number)t.m_ScreenDX);
            dmScript::SetField(L, "screen_dy", (lua_Number)t.m_ScreenDY);
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_setfield(L, -2, "touch");
    }
}

#endif
