#ifndef DM_GAMESYS_SCRIPT_LUA_H
#define DM_GAMESYS_SCRIPT_LUA_H

// A script context with the component script modules registered, without
// a scene: Lua chunks run and report their error text or their result.

#include <gtest/gtest.h>

#include <string>

#include "buffer_fixture.h"
#include "dlib/hash.h"
#include "gamesys/scripts/script_libs.h"
#include "script/script.h"

namespace scriptlua
{
    struct ScriptLua
    {
        dmScript::HContext m_Script;
        lua_State*         L;

        explicit ScriptLua(HResourceFactory factory = 0)
        {
            dmHashEnableReverseHash(true);
            dmScript::ContextParams params;
            m_Script = dmScript::NewContext(params);
            dmScript::Initialize(m_Script);
            L = dmScript::GetLuaState(m_Script);
            dmGameSystem::ScriptLibContext context = {};
            context.m_LuaState = L;
            context.m_Factory = factory;
            context.m_ScriptContext = m_Script;
            dmGameSystem::InitializeScriptLibs(context);
        }

        ~ScriptLua()
        {
            lua_gc(L, LUA_GCCOLLECT, 0);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
        }

        // Runs the chunk; "" on success, else the error text.
        std::string Run(const char* chunk)
        {
            std::string error;
            if (luaL_loadstring(L, chunk) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            {
                error = lua_tostring(L, -1);
                lua_pop(L, 1);
            }
            return error;
        }

        // The chunk's one result as a string (tostring), or "error: <text>".
        std::string Eval(const char* chunk)
        {
            const int top = lua_gettop(L);
            std::string code = std::string("return tostring((function() ") + chunk + " end)())";
            std::string out;
            if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
                out = std::string("error: ") + lua_tostring(L, -1);
            else
                out = lua_tostring(L, -1);
            lua_settop(L, top);
            return out;
        }
    };
}

#endif
