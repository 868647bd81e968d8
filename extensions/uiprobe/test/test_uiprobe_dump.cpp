// The dump of a register without collections.

#include <gtest/gtest.h>

// Checks that a scene without a root still pushes exactly one Lua value, nil.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "gameobject/gameobject.h"
#include "uiprobe_dump.h"

TEST(UiProbeDump, NoRootGivesNil)
{
    lua_State* L = luaL_newstate();
    dmGameObject::HRegister regist = dmGameObject::NewRegister();
    dmVMath::Matrix4 identity = dmVMath::Matrix4::identity();
    dmUiProbe::PushSceneDump(L, regist, identity, identity);
    // A new state starts with an empty stack, so this counts just what the dump pushed.
    EXPECT_EQ(1, lua_gettop(L));
    EXPECT_TRUE(lua_isnil(L, -1));
    dmGameObject::DeleteRegister(regist);
    lua_close(L);
}
