// A script context with the component script libraries, as the benchmarks
// that run Lua need it; torn down in reverse at the end of its scope.
#ifndef VK_BENCH_SCRIPT_SESSION_H
#define VK_BENCH_SCRIPT_SESSION_H

#include "dlib/buffer.h"
#include "gamesys/scripts/script_libs.h"
#include "script/script.h"

namespace bench
{
    struct ScriptSession
    {
        ScriptSession()
        {
            dmBuffer::NewContext();
            dmScript::ContextParams params;
            m_Context = dmScript::NewContext(params);
            dmScript::Initialize(m_Context);
            L = dmScript::GetLuaState(m_Context);
            m_Libs.m_LuaState = L;
            m_Libs.m_ScriptContext = m_Context;
            dmGameSystem::InitializeScriptLibs(m_Libs);
        }

        ~ScriptSession()
        {
            dmGameSystem::FinalizeScriptLibs(m_Libs);
            dmScript::Finalize(m_Context);
            dmScript::DeleteContext(m_Context);
            dmBuffer::DeleteContext();
        }

        ScriptSession(const ScriptSession&) = delete;
        ScriptSession& operator=(const ScriptSession&) = delete;

        dmScript::HContext m_Context = 0;
        dmGameSystem::ScriptLibContext m_Libs = {};
        lua_State* L = 0;
    };
}

#endif
