#ifndef DM_SCRIPT_ENGINE_H
#define DM_SCRIPT_ENGINE_H

// The engine's own functions in the sys table: sys.set_engine_throttle
// and sys.set_render_enabled.

struct lua_State;

namespace dmEngine
{
    struct Engine;

    // Rendering switch of sys.set_render_enabled (starts true).
    extern bool g_EngineRenderEnabled;
    // The engine the sys functions act on.
    extern Engine* g_Engine;

    // Adds the functions to sys and makes 'engine' theirs; the stack is
    // left as it was.
    void ScriptSysEngineInitialize(lua_State* L, Engine* engine);
    void ScriptSysEngineFinalize(lua_State* L);

    void SetEngineThrottle(Engine* engine, bool enabled, float cooldown);
    void SetRenderEnabled(bool enabled);
}

#endif
