// The component-module helpers raise a Lua error outside a game-object
// script (a GUI or render script, or no script at all).

#include <gtest/gtest.h>

#include "gamesys/gamesys_script.h"
#include "script/script.h"

TEST(ComponentScriptHelpers, RaiseWithoutAGameObjectInstance)
{
    dmScript::ContextParams params;
    dmScript::HContext context = dmScript::NewContext(params);
    dmScript::Initialize(context);
    lua_State* L = dmScript::GetLuaState(context);
    const lua_CFunction helpers[] = {
        [](lua_State* L) { dmGameSystem::CheckGoInstance(L); return 0; },
        [](lua_State* L) { dmScript::CheckCollection(L); return 0; },
        [](lua_State* L) { dmScript::GetComponentFromLua(L, 1, "spritec", 0, 0, 0); return 0; },
    };
    for (lua_CFunction helper : helpers)
    {
        lua_pushcfunction(L, helper);
        lua_pushstring(L, "#sprite");
        ASSERT_NE(0, lua_pcall(L, 1, 0, 0));
        EXPECT_NE(nullptr, strstr(lua_tostring(L, -1), "no instance could be found in the current script environment"));
        lua_pop(L, 1);
    }
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
}
