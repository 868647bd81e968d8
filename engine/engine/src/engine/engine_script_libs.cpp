// The engine's hand-over to the component script modules.
#include "engine/engine_private.h"

#include "gamesys/scripts/script_libs.h"

namespace dmEngine
{
    // Gathers the handles that the script modules work with into one plain context. It reads the
    // engine's current fields at each call, as the frame step does every frame, and the Lua state
    // is null while there is no script context.
    dmGameSystem::ScriptLibContext ScriptLibContextOf(Engine* engine)
    {
        dmGameSystem::ScriptLibContext context;
        context.m_LuaState = engine->m_ScriptContext ? dmScript::GetLuaState(engine->m_ScriptContext) : 0;
        context.m_Factory = engine->m_Factory;
        context.m_Register = engine->m_Register;
        context.m_HidContext = engine->m_HidContext;
        context.m_GraphicsContext = engine->m_GraphicsContext;
        context.m_JobContext = engine->m_JobContext;
        context.m_ScriptContext = engine->m_ScriptContext;
        context.m_ConfigFile = engine->m_Config;
        context.m_Window = engine->m_Window;
        return context;
    }
}
