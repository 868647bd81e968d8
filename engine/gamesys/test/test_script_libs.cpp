// The helpers the component script modules share: resource checks and the
// Lua tables of render constants and constant values.

#include <gtest/gtest.h>

#include <string>

// The Lua headers declare plain C functions; without C linkage the calls would not link from C++.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/hash.h"
#include "gamesys/scripts/script_libs.h"
#include "render/render.h"
#include "script/script.h"

using namespace dmVMath;

namespace
{
    // A fresh script context for each test, so globals such as "c" do not carry over from one test
    // to another.
    struct Lua
    {
        dmScript::HContext m_Script;
        lua_State*         L;

        Lua()
        {
            // Reverse hashing must be on before a path is hashed, or the error text could not give
            // "/a.materialc" back from its hash.
            dmHashEnableReverseHash(true);
            dmScript::ContextParams params;
            m_Script = dmScript::NewContext(params);
            dmScript::Initialize(m_Script);
            L = dmScript::GetLuaState(m_Script);
        }

        ~Lua()
        {
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
        }

        // Runs fn under pcall; the error text, or "".
        std::string Protected(lua_CFunction fn)
        {
            // The error is raised inside pcall, since one raised outside a protected call would
            // end the process.
            lua_pushcfunction(L, fn);
            std::string error;
            if (lua_pcall(L, 0, 0, 0) != 0)
            {
                // The text is copied before the pop, because Lua may collect the string once it is
                // off the stack.
                error = lua_tostring(L, -1);
                lua_pop(L, 1);
            }
            return error;
        }
    };

    int CheckZeroPath(lua_State* L)
    {
        // The factory is null here: the case is about the zero path hash alone.
        dmGameSystem::CheckResource(L, 0, 0, "materialc");
        return 0;
    }

    int ReportMissing(lua_State* L)
    {
        return dmGameSystem::ReportPathError(L, dmResource::RESULT_RESOURCE_NOT_FOUND, dmHashString64("/a.materialc"));
    }
}

TEST(ScriptLibs, ResourceErrors)
{
    Lua lua;
    EXPECT_EQ("Could not get materialc type resource from zero path hash", lua.Protected(CheckZeroPath));
    // Sixteen hex digits and the terminating zero.
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)dmHashString64("/a.materialc"));
    EXPECT_EQ(std::string("The resource was not found (-3): ") + hex + ", /a.materialc", lua.Protected(ReportMissing));
}

// A constant's "value" by its type and unit count; too few units for a
// matrix are zero-filled.
TEST(ScriptLibs, PushRenderConstantByTypeAndCount)
{
    Lua lua;
    lua_State* L = lua.L;
    struct Case
    {
        dmRender::ConstantType m_Type;
        uint32_t               m_Units;
        const char*            m_Check; // Lua over "c", the pushed table
    };
    // Unit i holds 4i + 1 to 4i + 4, so the third unit's x is 9 and the fourth's w is 16. Nine
    // units make two whole matrices, the second ending at 32, and the ninth unit is left over. A
    // view projection constant gets a type but no value.
    const Case cases[] = {
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER, 1, "return vmath.vector4(1, 2, 3, 4) == c.value"},
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER, 0, "return vmath.vector4(0, 0, 0, 0) == c.value"},
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_COLOR, 3, "return #c.value == 3 and c.value[3].x == 9"},
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4, 4, "return c.value.c0.x == 1 and c.value.c3.w == 16"},
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4, 2, "return c.value.c1.w == 8 and c.value.c2.x == 0 and c.value.c3.w == 0"},
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4, 9, "return #c.value == 2 and c.value[2].c3.w == 32"},
        {dmRenderDDF::MaterialDesc::CONSTANT_TYPE_VIEWPROJ, 4, "return c.value == nil and c.type == 1"},
    };
    Vector4 values[9];
    for (uint32_t i = 0; i < 9; ++i)
        values[i] = Vector4(4.0f * i + 1, 4.0f * i + 2, 4.0f * i + 3, 4.0f * i + 4);
    for (const Case& c : cases)
    {
        dmRender::HConstant constant = dmRender::NewConstant(dmHashString64("tint"));
        dmRender::SetConstantType(constant, c.m_Type);
        if (c.m_Units)
            dmRender::SetConstantValues(constant, values, c.m_Units);
        // The caller makes the table and PushRenderConstant fills it; lua_setglobal then takes it
        // off the stack under the name the checks use.
        lua_newtable(L);
        dmGameSystem::PushRenderConstant(L, constant);
        lua_setglobal(L, "c");
        ASSERT_EQ(0, luaL_dostring(L, c.m_Check)) << lua_tostring(L, -1);
        EXPECT_TRUE(lua_toboolean(L, -1)) << c.m_Check;
        lua_pop(L, 1);
        dmRender::DeleteConstant(constant);
    }
}

TEST(ScriptLibs, ConstantValuesFromLua)
{
    Lua lua;
    lua_State* L = lua.L;
    struct Case
    {
        const char* m_Table;
        uint32_t    m_Units;
        float       m_LastX;
    };
    // A number or vector takes one unit and a matrix four, so a matrix followed by a vector gives
    // 4 + 1 = 5. A lone number lands in x. The identity matrix ends with the column (0, 0, 0, 1),
    // whose x is 0.
    const Case cases[] = {
        {"return {value = {vmath.vector3(1, 2, 3), 5}}", 2, 5.0f},
        {"return {value = {vmath.matrix4(), vmath.vector4(7, 0, 0, 0)}}", 5, 7.0f},
        {"return {value = vmath.matrix4()}", 4, 0.0f},
        {"return {value = 3}", 1, 3.0f},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(0, luaL_dostring(L, c.m_Table));
        dmRenderDDF::MaterialDesc::ConstantType type = dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER;
        dmArray<Vector4> units;
        // The top is taken with the table already pushed, so the comparison after the call shows
        // that the function leaves the stack balanced.
        const int top = lua_gettop(L);
        dmGameSystem::GetConstantValuesFromLua(L, &type, &units);
        EXPECT_EQ(top, lua_gettop(L));
        lua_pop(L, 1);
        // This must be an ASSERT: Back on an empty array has no element to return.
        ASSERT_EQ(c.m_Units, units.Size()) << c.m_Table;
        EXPECT_EQ(c.m_LastX, units.Back().getX()) << c.m_Table;
    }
}
