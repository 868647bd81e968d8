// The extension "uiprobe_helper" and its Lua module uiprobe_helper for
// UI-automation scripts: the scene dump and injected input.

#include <assert.h>
#include <math.h>
#include <stdio.h>

// Gives UI-automation scripts a scene dump and injected mouse and key input. Application start
// stores the engine's game object register and HID context in g_State, which the later callbacks
// and the dump use. The Lua functions check and convert their arguments, then hand them to the
// dump or input code. Injected input also depends on the update callback, which passes the HID
// context and the elapsed time on each turn.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "engine/engine.h"
#include "extension/extension.h"
#include "script/script.h"

#include "uiprobe_dump.h"
#include "uiprobe_input.h"

namespace dmUiProbe
{
    namespace
    {
        const char LOG_DOMAIN[] = "UIPROBE";

        // Filled once at application start. m_LastUpdate is in the microseconds of
        // dmTime::GetTime.
        struct State
        {
            bool                    m_Initialized;
            dmGameObject::HRegister m_Register;
            dmHID::HContext         m_HidContext;
            uint64_t                m_LastUpdate;
        };

        State g_State;

        // A pixel position: any number, the whole pixel it falls in.
        int32_t CheckCoordinate(lua_State* L, int index)
        {
            int64_t pixel = 0;
            // floor rounds down on both sides of zero, where a plain cast would round toward it:
            // 10.7 gives 10 and -0.5 gives -1. luaL_argerror doesn't return, so pixel is set when
            // it is used.
            if (dmScript::ToIntegerInRange(floor(luaL_checknumber(L, index)), INT32_MIN, INT32_MAX, &pixel) != dmScript::INTEGER_OK)
                luaL_argerror(L, index, "a finite pixel position expected");
            return (int32_t)pixel;
        }

        // The check follows the conversion to float, so a positive number too small for a float
        // becomes 0 and is refused as well.
        float CheckDuration(lua_State* L, int index)
        {
            float duration = (float)luaL_checknumber(L, index);
            if (duration <= 0.0f)
            {
                char text[128];
                // Formatted here to get the six decimals of C's %f, as in 0.000000, and passed on
                // through "%s" so that the text isn't taken as a format.
                snprintf(text, sizeof(text), "Duration must be > 0.0. Duration: %f", duration);
                luaL_error(L, "%s", text);
            }
            return duration;
        }

        int Dump(lua_State* L)
        {
            // Both matrices are copied, so the dump doesn't depend on the Lua values staying in
            // place.
            dmVMath::Matrix4 world = *dmScript::CheckMatrix4(L, 1);
            dmVMath::Matrix4 gui = *dmScript::CheckMatrix4(L, 2);
            PushSceneDump(L, g_State.m_Register, world, gui);
            return 1;
        }

        int LuaClick(lua_State* L)
        {
            Click(dmHID::MOUSE_BUTTON_LEFT, CheckCoordinate(L, 1), CheckCoordinate(L, 2));
            return 0;
        }

        int LuaRightClick(lua_State* L)
        {
            Click(dmHID::MOUSE_BUTTON_RIGHT, CheckCoordinate(L, 1), CheckCoordinate(L, 2));
            return 0;
        }

        int LuaDoubleClick(lua_State* L)
        {
            DoubleClick(CheckCoordinate(L, 1), CheckCoordinate(L, 2));
            return 0;
        }

        int LuaLongClick(lua_State* L)
        {
            // Coordinates are read in argument order and before the duration, so the first wrong
            // argument is the one reported.
            int32_t x = CheckCoordinate(L, 1), y = CheckCoordinate(L, 2);
            LongClick(x, y, CheckDuration(L, 3));
            return 0;
        }

        int LuaSwipe(lua_State* L)
        {
            int32_t x1 = CheckCoordinate(L, 1), y1 = CheckCoordinate(L, 2);
            int32_t x2 = CheckCoordinate(L, 3), y2 = CheckCoordinate(L, 4);
            Swipe(x1, y1, x2, y2, CheckDuration(L, 5));
            return 0;
        }

        int LuaKeyEvent(lua_State* L)
        {
            KeyEvent(luaL_checkstring(L, 1));
            return 0;
        }

        const luaL_Reg MODULE_FUNCTIONS[] = {
            {"dump", Dump},
            {"click", LuaClick},
            {"double_click", LuaDoubleClick},
            {"right_click", LuaRightClick},
            {"long_click", LuaLongClick},
            {"swipe", LuaSwipe},
            {"keyevent", LuaKeyEvent},
            {0, 0},
        };

        ExtensionResult AppInitializeUiProbe(ExtensionAppParams* params)
        {
            g_State.m_Register = dmEngine::GetGameObjectRegister(params);
            g_State.m_HidContext = dmEngine::GetHIDContext(params);
            // Gives the first update a starting point; without it the first step would span the
            // whole value of the clock.
            g_State.m_LastUpdate = dmTime::GetTime();
            g_State.m_Initialized = true;
            InitInput();
            return EXTENSION_RESULT_OK;
        }

        ExtensionResult InitializeUiProbe(ExtensionParams* params)
        {
            // Without application start there is no register or context to work on, so the module
            // is left out and the result is still OK.
            if (!g_State.m_Initialized)
                return EXTENSION_RESULT_OK;
            lua_State* L = params->m_L;
            int top = lua_gettop(L);
            luaL_register(L, "uiprobe_helper", MODULE_FUNCTIONS);
            lua_pop(L, 1);
            assert(top == lua_gettop(L));
            (void)top;
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s extension", "uiprobe_helper");
            return EXTENSION_RESULT_OK;
        }

        ExtensionResult UpdateUiProbe(ExtensionParams*)
        {
            if (!g_State.m_Initialized)
                return EXTENSION_RESULT_OK;
            uint64_t now = dmTime::GetTime();
            // Microseconds to seconds: a difference of 16667 gives about 0.0167.
            float dt = (float)((now - g_State.m_LastUpdate) / 1000000.0);
            g_State.m_LastUpdate = now;
            // The click, swipe and key functions are handed no HID context; it is passed to the
            // input code here, once per update.
            UpdateInput(g_State.m_HidContext, dt);
            return EXTENSION_RESULT_OK;
        }
    }
}

static ExtensionDescBuffer g_UiProbeDesc;

void UiProbe()
{
    // The null after AppInitializeUiProbe means that nothing is torn down at application end;
    // g_State just keeps its pointers.
    ExtensionRegister(&g_UiProbeDesc, sizeof(g_UiProbeDesc), "uiprobe_helper", dmUiProbe::AppInitializeUiProbe, 0,
                      dmUiProbe::InitializeUiProbe, 0, dmUiProbe::UpdateUiProbe, 0);
}
