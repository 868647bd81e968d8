/*
 * Tests the conversion between Lua values and property variants, and the building of a property
 * container from a Lua table. Each test runs on a fresh script context, evaluates small Lua
 * expressions and hands the value left on the stack to the code under test. The conversions are
 * expected to keep the Lua stack balanced, so the tests compare its height before and after.
 */
#include "gameobject_test_util.h"

#include "script/script.h"

#include "gameobject/gameobject_props_lua.h"

using namespace got;

class PropsLuaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reverse hashing is on before the context exists, so hashes made by the scripts can be
        // turned back into text.
        dmHashEnableReverseHash(true);
        m_Context = dmScript::NewContext(dmScript::ContextParams());
        dmScript::Initialize(m_Context);
        L = dmScript::GetLuaState(m_Context);
    }

    void TearDown() override
    {
        dmScript::Finalize(m_Context);
        dmScript::DeleteContext(m_Context);
    }

    // Leaves the chunk's one result on the stack.
    void Eval(const char* expression)
    {
        // The prefix turns the expression into a chunk with a result. The fatal asserts leave only
        // this helper, so a test would go on after a failure here.
        std::string chunk = std::string("return ") + expression;
        ASSERT_EQ(0, luaL_loadstring(L, chunk.c_str())) << lua_tostring(L, -1);
        ASSERT_EQ(0, lua_pcall(L, 0, 1, 0)) << lua_tostring(L, -1);
    }

    dmScript::HContext m_Context;
    lua_State* L;
};

TEST_F(PropsLuaTest, TypesAndRoundTrips)
{
    struct Case
    {
        const char*  m_Expression;
        PropertyType m_Type;
    } cases[] = {
        {"1.5", PROPERTY_TYPE_NUMBER},
        {"hash('enemy')", PROPERTY_TYPE_HASH},
        {"vmath.vector3(1, 2, 3)", PROPERTY_TYPE_VECTOR3},
        {"vmath.vector4(1, 2, 3, 4)", PROPERTY_TYPE_VECTOR4},
        {"vmath.quat(0, 0, 1, 0)", PROPERTY_TYPE_QUAT},
        {"true", PROPERTY_TYPE_BOOLEAN},
        {"vmath.matrix4()", PROPERTY_TYPE_MATRIX4},
        {"'text'", PROPERTY_TYPE_CHAR_ARRAY},
    };
    for (const Case& c : cases)
    {
        const int top = lua_gettop(L);
        Eval(c.m_Expression);
        PropertyVar var;
        ASSERT_EQ(PROPERTY_RESULT_OK, LuaToVar(L, -1, var)) << c.m_Expression;
        EXPECT_EQ(c.m_Type, var.m_Type) << c.m_Expression;
        // The stack now holds the original with the converted value above it. Each lua_setglobal
        // pops one, so the first stores the converted value and the second the original.
        LuaPushVar(L, var);
        lua_setglobal(L, "back");
        lua_setglobal(L, "original");
        // Vectors and other userdata are separate objects after the round trip, so being equal
        // depends on a comparison by content.
        Eval("back == original");
        EXPECT_TRUE(lua_toboolean(L, -1)) << c.m_Expression;
        lua_pop(L, 1);
        EXPECT_EQ(top, lua_gettop(L));
    }

    // Lua receives the escape \0 and makes a string of three characters with a zero in the middle.
    // A zero-terminated text would end after the 'a', so the value is refused.
    Eval("'a\\0b'");
    PropertyVar var;
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_VALUE, LuaToVar(L, -1, var));
    lua_pop(L, 1);

    CapturedLog log;
    Eval("function() end");
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_TYPE, LuaToVar(L, -1, var));
    // A failed conversion leaves a type outside the valid ones, which the push below relies on.
    EXPECT_EQ(PROPERTY_TYPE_COUNT, var.m_Type);
    EXPECT_EQ(1, log.Count("Properties can not be of type 'function'."));
    lua_pop(L, 1);
    // Pushing a value that is no property pushes nothing.
    const int top = lua_gettop(L);
    LuaPushVar(L, var);
    EXPECT_EQ(top, lua_gettop(L));
}

TEST_F(PropsLuaTest, ContainerFromTable)
{
    Eval("{speed = 2.1, tag = hash('t'), dir = vmath.vector3(0, 1, 0), on = false, name = 'bob', [7] = 1, [true] = 'ignored'}");
    const int top = lua_gettop(L);
    HPropertyContainer c = PropertyContainerCreateFromLua(L, -1);
    EXPECT_EQ(top, lua_gettop(L));
    ASSERT_TRUE(c);
    // Seven keys give six entries. The number key 7 is stored under the hash of its text "7", and
    // the boolean key is passed over.
    EXPECT_EQ(6u, c->m_Count);

    PropertyVar var;
    ASSERT_EQ(PROPERTY_RESULT_OK, PropertyContainerGetPropertyCallback(0, (uintptr_t)c, dmHashString64("speed"), var));
    EXPECT_EQ((double)2.1f, var.m_Number);
    ASSERT_EQ(PROPERTY_RESULT_OK, PropertyContainerGetPropertyCallback(0, (uintptr_t)c, dmHashString64("7"), var));
    EXPECT_EQ(1.0, var.m_Number);
    ASSERT_EQ(PROPERTY_RESULT_OK, PropertyContainerGetPropertyCallback(0, (uintptr_t)c, dmHashString64("name"), var));
    EXPECT_STREQ("bob", var.m_String);
    ASSERT_EQ(PROPERTY_RESULT_OK, PropertyContainerGetPropertyCallback(0, (uintptr_t)c, dmHashString64("on"), var));
    EXPECT_FALSE(var.m_Bool);
    PropertyContainerDestroy(c);
    lua_pop(L, 1);

    // Values a container cannot hold: no container, the stack as found.
    const char* refused[] = {"{m = vmath.matrix4()}", "{f = function() end}", "{s = 'a\\0b'}"};
    for (const char* table : refused)
    {
        Eval(table);
        const int before = lua_gettop(L);
        EXPECT_EQ(0, PropertyContainerCreateFromLua(L, -1)) << table;
        EXPECT_EQ(before, lua_gettop(L));
        lua_pop(L, 1);
    }
}
