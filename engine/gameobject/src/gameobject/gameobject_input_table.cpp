// The shared pieces of on_input's action table; main thread.

#include "gameobject/gameobject_input_table.h"

namespace dmGameObject
{
    // Fills in parts of the Lua action table, which must be on top of the stack when a function
    // here is called and is on top again when it returns. The scalar fields go straight in; the
    // gamepad packet becomes three nested arrays, each built above the table and then popped into
    // it. The functions write different keys, so a caller may combine them in whatever order suits
    // the action.
    void SetGamepadFields(lua_State* L, uint32_t gamepad, uint32_t user_id, bool unknown)
    {
        dmScript::SetField(L, "gamepad", gamepad);
        dmScript::SetField(L, "userid", user_id);
        dmScript::SetField(L, "gamepad_unknown", unknown);
    }

    // Each array is created at its full size, filled by raw writes and then stored with
    // lua_setfield, which pops it. That pop brings the action table back to the top for the next
    // array.
    void SetGamepadPacketFields(lua_State* L, const dmHID::GamepadPacket* packet)
    {
        lua_createtable(L, dmHID::MAX_GAMEPAD_AXIS_COUNT, 0);
        for (uint32_t i = 0; i < dmHID::MAX_GAMEPAD_AXIS_COUNT; ++i)
        {
            lua_pushnumber(L, packet->m_Axis[i]);
            // The number is on top, so -2 is the array. Lua arrays count from 1: axis 0 goes to
            // slot 1.
            lua_rawseti(L, -2, i + 1);
        }
        lua_setfield(L, -2, "gamepad_axis");
        lua_createtable(L, InputAction::SCRIPT_GAMEPAD_BUTTON_COUNT, 0);
        for (uint32_t i = 0; i < InputAction::SCRIPT_GAMEPAD_BUTTON_COUNT; ++i)
        {
            // Scripts get the numbers 1 and 0 here, not booleans.
            lua_pushnumber(L, dmHID::GetGamepadButton(packet, i) ? 1 : 0);
            lua_rawseti(L, -2, i + 1);
        }
        lua_setfield(L, -2, "gamepad_buttons");
        lua_createtable(L, dmHID::MAX_GAMEPAD_HAT_COUNT, 0);
        for (uint32_t i = 0; i < dmHID::MAX_GAMEPAD_HAT_COUNT; ++i)
        {
            // Set afresh for each hat. A hat that can't be read still gets a 0, so the array has
            // no holes.
            uint8_t value = 0;
            lua_pushnumber(L, dmHID::GetGamepadHat(packet, i, &value) ? value : 0);
            lua_rawseti(L, -2, i + 1);
        }
        lua_setfield(L, -2, "gamepad_hats");
    }

    void SetActionFields(lua_State* L, float value, bool pressed, bool released, bool repeated)
    {
        dmScript::SetField(L, "value", (lua_Number)value);
        dmScript::SetField(L, "pressed", pressed);
        dmScript::SetField(L, "released", released);
        dmScript::SetField(L, "repeated", repeated);
    }

    void SetPositionFields(lua_State* L, float x, float y, float dx, float dy, float screen_x, float screen_y, float screen_dx,
                           float screen_dy)
    {
        dmScript::SetField(L, "x", (lua_Number)x);
        dmScript::SetField(L, "y", (lua_Number)y);
        dmScript::SetField(L, "dx", (lua_Number)dx);
        dmScript::SetField(L, "dy", (lua_Number)dy);
        dmScript::SetField(L, "screen_x", (lua_Number)screen_x);
        dmScript::SetField(L, "screen_y", (lua_Number)screen_y);
        dmScript::SetField(L, "screen_dx", (lua_Number)screen_dx);
        dmScript::SetField(L, "screen_dy", (lua_Number)screen_dy);
    }

    void SetAccelerationFields(lua_State* L, float x, float y, float z)
    {
        dmScript::SetField(L, "acc_x", (lua_Number)x);
        dmScript::SetField(L, "acc_y", (lua_Number)y);
        dmScript::SetField(L, "acc_z", (lua_Number)z);
    }
}
