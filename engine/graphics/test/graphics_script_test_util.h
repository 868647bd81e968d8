#ifndef DM_GRAPHICS_SCRIPT_TEST_UTIL_H
#define DM_GRAPHICS_SCRIPT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>

#include "graphics/graphics_script.h"
#include "script/script.h"

// A script context with the graphics module on the given graphics context;
// Check runs Lua code and gives "" on success, else the error message.
class GraphicsScript
{
public:
    explicit GraphicsScript(void* graphics_context)
    {
        dmScript::ContextParams params;
        params.m_GraphicsContext = graphics_context;
        m_Context = dmScript::NewContext(params);
        dmScript::Initialize(m_Context);
        L = dmScript::GetLuaState(m_Context);
        dmGraphics::InitializeScriptModule(L, (dmGraphics::GraphicsContext*)graphics_context);
        m_Top = lua_gettop(L);
    }

    ~GraphicsScript()
    {
        EXPECT_EQ(m_Top, lua_gettop(L));
        dmScript::Finalize(m_Context);
        dmScript::DeleteContext(m_Context);
    }

    std::string Check(const std::string& code)
    {
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        return error;
    }

    dmScript::HContext m_Context;
    lua_State* L;
    int m_Top;
};

// Lua helpers for the checks: eq(expected, actual, what) and list(t) as text.
static const char* const GRAPHICS_LUA_HELPERS = R"LUA(
function eq(expected, actual, what)
    if expected ~= actual then
        error(string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)), 2)
    end
end
function list(t)
    local parts = {}
    for i, v in ipairs(t) do parts[i] = tostring(v) end
    return table.concat(parts, ",")
end
)LUA";

#endif
