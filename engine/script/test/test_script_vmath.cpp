// Vector math values from native code: push, test and check functions, the
// classifier's log lines and the projection warning.

#include "script_test_util.h"

#include <math.h>

#include <string>

using namespace dmVMath;

// Runs a Lua state from the fixture and calls the vector math binding from both sides. Native
// calls push values and read them back by stack index, while Run executes a snippet and returns
// its error text, empty when it succeeded. CapturedLog collects what is logged in its scope, so
// messages can be compared exactly. The tests share the fixture's stack and pop what they push,
// because several of them address values by position.
TEST_F(ScriptTest, PushAndReadBack)
{
    dmScript::PushVector3(L, Vector3(1, 2, 3));
    dmScript::PushVector4(L, Vector4(1, 2, 3, 4));
    dmScript::PushQuat(L, Quat(0, 0, 0, 1));
    dmScript::PushMatrix4(L, Matrix4::translation(Vector3(5, 6, 7)));
    dmScript::PushVector(L, 3)->m_Values[1] = 9.0f;

    // The five pushes sit at -5 to -1 in push order: vector3, vector4, quat, matrix4, vector. The
    // tests and reads must leave the stack as it is, or the later indices shift.
    EXPECT_TRUE(dmScript::IsVector3(L, -5));
    EXPECT_TRUE(dmScript::IsVector4(L, -4));
    EXPECT_TRUE(dmScript::IsQuat(L, -3));
    EXPECT_TRUE(dmScript::IsMatrix4(L, -2));
    EXPECT_TRUE(dmScript::IsVector(L, -1));
    EXPECT_FALSE(dmScript::IsVector3(L, -4));
    EXPECT_FALSE(dmScript::IsQuat(L, -4));
    // The To functions answer a value of another kind with null and raise no error, which matters
    // here because no protected call surrounds them.
    EXPECT_EQ(nullptr, dmScript::ToVector4(L, -5));
    EXPECT_EQ(nullptr, dmScript::ToMatrix4(L, -1));

    EXPECT_EQ(3.0f, dmScript::ToVector3(L, -5)->getZ());
    EXPECT_EQ(4.0f, dmScript::CheckVector4(L, -4)->getW());
    EXPECT_EQ(1.0f, dmScript::ToQuat(L, -3)->getW());
    // Element (3, 2) is column 3, row 2: the z part of the translation (5, 6, 7), hence 7.
    EXPECT_EQ(7.0f, dmScript::CheckMatrix4(L, -2)->getElem(3, 2));
    EXPECT_EQ(3, dmScript::CheckVector(L, -1)->m_Count);
    EXPECT_EQ(9.0f, dmScript::CheckVector(L, -1)->m_Values[1]);

    void* out = 0;
    EXPECT_EQ(dmScript::KIND_VECTOR3, dmScript::CheckUserData(L, -5, &out));
    EXPECT_EQ(dmScript::ToVector3(L, -5), out);
    EXPECT_EQ(dmScript::KIND_VECTOR4, dmScript::CheckUserData(L, -4, &out));
    EXPECT_EQ(dmScript::KIND_QUAT, dmScript::CheckUserData(L, -3, &out));
    EXPECT_EQ(dmScript::KIND_MATRIX4, dmScript::CheckUserData(L, -2, &out));
    EXPECT_EQ(dmScript::KIND_VECTOR, dmScript::CheckUserData(L, -1, &out));
    EXPECT_EQ(dmScript::CheckVector(L, -1), out);
    // Hash i is compared with the value at i - 5, so hash 0 belongs to the vector3 at -5. The
    // pushes above must keep the order of TYPE_HASHES.
    for (int i = 0; i < dmScript::KIND_NONE; ++i)
        EXPECT_EQ(dmScript::TYPE_HASHES[i], dmScript::GetUserType(L, i - 5));
    lua_pop(L, 5);

    // pushed values are copies
    Vector3 v(1, 1, 1);
    dmScript::PushVector3(L, v);
    v.setX(5);
    EXPECT_EQ(1.0f, dmScript::CheckVector3(L, -1)->getX());
    lua_pop(L, 1);
}

TEST_F(ScriptTest, ClassifierLogsWhatItCannotClassify)
{
    void* out = 0;
    {
        // Each block has its own capture, so the comparison covers only the lines logged inside
        // it.
        CapturedLog log;
        lua_pushinteger(L, 1);
        // An absolute index is passed here and a relative one in the next block; both messages
        // repeat the index as it was given.
        EXPECT_EQ(dmScript::KIND_NONE, dmScript::CheckUserData(L, 1 + m_Top, &out));
        lua_pop(L, 1);
        EXPECT_EQ("ERROR:SCRIPT: Argument " + std::to_string(1 + m_Top) + " is not userdata.\n", log.Text());
    }
    {
        CapturedLog log;
        dmScript::PushHash(L, 5);
        EXPECT_EQ(dmScript::KIND_NONE, dmScript::CheckUserData(L, -1, &out));
        lua_pop(L, 1);
        EXPECT_EQ("ERROR:SCRIPT: Userdata type can not be determined for argument -1.\n", log.Text());
    }
    {
        // functions log the classifier line, then raise their own error
        CapturedLog log;
        EXPECT_NE(std::string::npos, Run("vmath.length('x')").find("vmath.length accepts (vector3|vector4|quat) as argument."));
        EXPECT_EQ("ERROR:SCRIPT: Argument 1 is not userdata.\n", log.Text());
    }
}

// Checks through a relative index, so that the error text has to show -1 and not a converted
// position.
static int CheckTop3(lua_State* L)
{
    dmScript::CheckVector3(L, -1);
    return 0;
}

TEST_F(ScriptTest, NanErrorsNameTheIndexAsGiven)
{
    lua_register(L, "check_top", CheckTop3);
    // 0/0 makes a NaN in Lua. The position prefix quotes the snippet itself, as its text is also
    // the chunk's name.
    EXPECT_EQ("[string \"check_top(vmath.vector3(1, 0/0, 3))\"]:1: "
              "argument #-1 contains one or more values which are not numbers: vmath.vector3(1, nan, 3)",
              Run("check_top(vmath.vector3(1, 0/0, 3))"));
    // Infinities pass the check; only NaN is refused.
    EXPECT_EQ("", Run("check_top(vmath.vector3(1, 1/0, -1/0))"));
    EXPECT_NE(std::string::npos, Run("check_top(vmath.vector4())").find("(vector3 expected, got userdata)"));
}

TEST_F(ScriptTest, ZeroNearPlaneWarns)
{
    for (const char* code : {"local m = vmath.matrix4_perspective(1, 1, 0, 10)\nreturn m",
                             "local m = vmath.matrix4_frustum(-1, 1, -1, 1, 0, 10)\nreturn m"})
    {
        CapturedLog log;
        // The leading = makes Lua use the rest of the name as it stands, which gives camera:1 in
        // the warning.
        ASSERT_EQ(0, luaL_loadbuffer(L, code, strlen(code), "=camera"));
        ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
        EXPECT_TRUE(dmScript::IsMatrix4(L, -1));
        lua_pop(L, 1);
        EXPECT_EQ("WARNING:SCRIPT: camera:1: perspective projection invalid, znear = 0\n", log.Text());
    }
    // A near plane of 0.1 must log nothing, so the warning depends on the zero.
    CapturedLog log;
    EXPECT_EQ("", Run("local m = vmath.matrix4_perspective(1, 1, 0.1, 10)"));
    EXPECT_EQ("", log.Text());
}

// No assertion looks at memory: Run only has to report no error, and a lost array shows up in the
// leak checker. Each v leaves its scope at the end of a pass, so the collection after the loop can
// finalize it.
TEST_F(ScriptTest, FloatVectorMemoryIsReleased)
{
    // under the leak checker: every vector's array is freed by the collector
    EXPECT_EQ("", Run("for i = 1, 200 do local v = vmath.vector({1, 2, 3, i}) end collectgarbage()"));
    EXPECT_EQ("", Run("local v = vmath.vector() collectgarbage()"));
}

TEST_F(ScriptTest, NativeAndScriptValuesMixAndMetamethodsCheckTheirValue)
{
    // Values pushed by native code take part in the module's operations,
    // and the module's results read back as their kind.
    dmScript::PushVector3(L, Vector3(1, 2, 3));
    lua_setglobal(L, "native");
    // The sum is (1, 2, 3) + (2, 2, 2) = (3, 4, 5). Setting y then changes native in place, so the
    // translation is (1, 7, 3) and moves the origin to y = 7.
    EXPECT_EQ("", Run("local v = native + vmath.vector3(1, 1, 1) * 2\n"
                      "assert(v == vmath.vector3(3, 4, 5) and v.z == 5 and -v == vmath.vector3(-3, -4, -5))\n"
                      "native.y = 7 assert(vmath.dot(native, vmath.vector3(0, 1, 0)) == 7)\n"
                      "result = vmath.matrix4_translation(native) * vmath.vector4(0, 0, 0, 1)"));
    lua_getglobal(L, "result");
    ASSERT_TRUE(dmScript::ToVector4(L, -1) != nullptr);
    EXPECT_EQ(7.0f, dmScript::ToVector4(L, -1)->getY());
    lua_pop(L, 1);

    // A metamethod reached through the debug library refuses another value.
    struct Case
    {
        // Ordinary syntax would pick the value's own metatable, so each snippet fetches a
        // metamethod from one kind and calls it with something else.
        const char* m_Code;
        const char* m_Expected;
    } cases[] = {
        {"debug.getmetatable(vmath.vector3()).__index(vmath.quat(), 'x')", "vector3 expected, got userdata"},
        {"debug.getmetatable(vmath.vector3()).__newindex(io.stdout, 'x', 1)", "vector3 expected, got userdata"},
        {"debug.getmetatable(vmath.vector4()).__add(vmath.vector4(), vmath.quat())", "vector4 expected, got userdata"},
        {"debug.getmetatable(vmath.quat()).__mul(vmath.quat(), 1)", "quat expected, got number"},
        {"debug.getmetatable(vmath.matrix4()).__index(vmath.vector3(), 'c0')", "matrix4 expected, got userdata"},
        {"debug.getmetatable(vmath.vector()).__len(vmath.vector3())", "vector expected, got userdata"},
    };
    // The streamed part, with its second Run, is evaluated only when the expectation fails.
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, Run(c.m_Code).find(c.m_Expected)) << c.m_Code << ": " << Run(c.m_Code);
    // __gc of another kind's value is left alone.
    EXPECT_EQ("", Run("debug.getmetatable(vmath.vector()).__gc(vmath.vector3()) collectgarbage()"));
}
