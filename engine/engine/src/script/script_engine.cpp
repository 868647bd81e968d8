// The engine's sys functions: throttling and render enabling. Main thread.

#include "script/script_engine.h"

// Lets Lua scripts throttle the engine and switch rendering. Each Lua function checks its
// arguments, then calls a C++ setter. Throttle state lives in the engine held by g_Engine, which
// initialize sets and finalize clears; the render switch is a global that needs no engine.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/engine_private.h"

namespace dmEngine
{
    bool    g_EngineRenderEnabled = true;
    Engine* g_Engine = 0;

    void SetEngineThrottle(Engine* engine, bool enabled, float cooldown)
    {
        engine->m_ThrottleEnabled = enabled;
        // Disabling skips this block, so both cooldown fields keep their values until throttling
        // is enabled again.
        if (enabled)
        {
            engine->m_ThrottleCooldownMax = cooldown;
            engine->m_ThrottleCooldown = 0.0f;
        }
    }

    void SetRenderEnabled(bool enabled)
    {
        g_EngineRenderEnabled = enabled;
    }

    static int Sys_SetEngineThrottle(lua_State* L)
    {
        if (!lua_isboolean(L, 1))
            return luaL_error(L, "Expected boolean as first argument");
        bool enabled = lua_toboolean(L, 1) != 0;
        // Checked before any state changes, so a missing cooldown raises a Lua error and leaves
        // the throttle as it was.
        float cooldown = enabled ? (float)luaL_checknumber(L, 2) : 0.0f;
        if (g_Engine)
            SetEngineThrottle(g_Engine, enabled, cooldown);
        return 0;
    }

    static int Sys_SetRenderEnabled(lua_State* L)
    {
        if (!lua_isboolean(L, 1))
            return luaL_error(L, "Expected boolean as first argument");
        SetRenderEnabled(lua_toboolean(L, 1) != 0);
        return 0;
    }

    static const luaL_Reg ENGINE_SYS_FUNCTIONS[] =
    {
        {"set_engine_throttle", Sys_SetEngineThrottle},
        {"set_render_enabled", Sys_SetRenderEnabled},
        {0, 0},
    };

    void ScriptSysEngineInitialize(lua_State* L, Engine* engine)
    {
        int top = lua_gettop(L);
        luaL_register(L, "sys", ENGINE_SYS_FUNCTIONS);
        // Drops the table that luaL_register leaves on the stack.
        lua_settop(L, top);
        g_Engine = engine;
    }

    void ScriptSysEngineFinalize(lua_State* L)
    {
        g_Engine = 0;
    }
}
