// Whole numbers from Lua: NaN, infinities, fractions and values outside the
// range are refused as the 64-bit values they are, never after narrowing.

#include "script_test_util.h"

#include <math.h>
#include <string.h>

#include <string>

namespace
{
    // Gives Lua a function that takes 1 to 4096 and hands the value back. A refused argument
    // raises a Lua error inside the check, so the push is reached only with an accepted value.
    int CheckIndex(lua_State* L)
    {
        lua_pushinteger(L, (lua_Integer)dmScript::CheckIntegerInRange(L, 1, 1, 4096));
        return 1;
    }

    // Takes its limits from uint32_t, so 0 to 4294967295 passes. The "count" label appears at the
    // front of the error text, where check_index reports "bad argument #1".
    int CheckCount(lua_State* L)
    {
        lua_pushinteger(L, dmScript::CheckInteger<uint32_t>(L, 1, "count"));
        return 1;
    }
}

TEST(ScriptInteger, RangeChecksTheWholeValue)
{
    const int64_t I64_MIN = INT64_MIN, I64_MAX = INT64_MAX;
    // One row holds an input, its inclusive limits, the expected verdict and the expected output.
    // Refused rows expect 0, the value that out holds before the call.
    struct
    {
        double                 m_Value;
        int64_t                m_Min, m_Max;
        dmScript::IntegerCheck m_Check;
        int64_t                m_Out;
    } cases[] = {
        {0, 0, 0, dmScript::INTEGER_OK, 0},
        {-1, -1, 5, dmScript::INTEGER_OK, -1},
        {4294967295.0, 0, UINT32_MAX, dmScript::INTEGER_OK, UINT32_MAX},
        {4294967296.0, 0, UINT32_MAX, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {4294967297.0, 0, UINT32_MAX, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {4294967298.0, INT32_MIN, INT32_MAX, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {2147483648.0, INT32_MIN, INT32_MAX, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {-2147483648.0, INT32_MIN, INT32_MAX, dmScript::INTEGER_OK, INT32_MIN},
        {9007199254740992.0, I64_MIN, I64_MAX, dmScript::INTEGER_OK, 9007199254740992LL},
        {-9223372036854775808.0, I64_MIN, I64_MAX, dmScript::INTEGER_OK, I64_MIN},
        {9223372036854775808.0, I64_MIN, I64_MAX, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {-1e300, I64_MIN, I64_MAX, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {0.5, 0, 10, dmScript::INTEGER_NOT_WHOLE, 0},
        {-2.5, -10, 10, dmScript::INTEGER_NOT_WHOLE, 0},
        {NAN, I64_MIN, I64_MAX, dmScript::INTEGER_NOT_WHOLE, 0},
        {INFINITY, I64_MIN, I64_MAX, dmScript::INTEGER_NOT_WHOLE, 0},
        {-INFINITY, I64_MIN, I64_MAX, dmScript::INTEGER_NOT_WHOLE, 0},
        {11, 0, 10, dmScript::INTEGER_OUT_OF_RANGE, 0},
        {-1, 0, 10, dmScript::INTEGER_OUT_OF_RANGE, 0},
    };
    for (auto& c : cases)
    {
        int64_t out = 0;
        // 4294967297 cut to 32 bits would be 1 and pass the limits 0 to UINT32_MAX; the row
        // expects INTEGER_OUT_OF_RANGE because the comparison must see the full value. 2^63 is
        // likewise refused, being one above INT64_MAX, while -2^63 is exactly INT64_MIN and
        // passes.
        EXPECT_EQ(c.m_Check, dmScript::ToIntegerInRange(c.m_Value, c.m_Min, c.m_Max, &out)) << c.m_Value;
        EXPECT_EQ(c.m_Out, out) << c.m_Value;
    }
}

class ScriptIntegerTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the two registrations need the Lua state in L.
        ScriptTest::SetUp();
        lua_register(L, "check_index", CheckIndex);
        lua_register(L, "check_count", CheckCount);
    }
};

TEST_F(ScriptIntegerTest, LuaErrorsNameTheValue)
{
    // m_Result is searched for as a part of the text, so a row may give just the telling piece.
    // The 0/0 row stops after "got " because the printed form of NaN differs between platforms.
    struct { const char* m_Code; const char* m_Result; } cases[] = {
        {"return tostring(check_index(4096))", "4096"},
        {"return tostring(check_count(4294967295))", "4294967295"},
        {"check_index(4096 + 1)", "bad argument #1 to 'check_index' (integer between 1 and 4096 expected, got 4097)"},
        {"check_index(1073741824)", "integer between 1 and 4096 expected, got 1073741824"},
        {"check_index(2^40)", "integer between 1 and 4096 expected, got 1099511627776"},
        {"check_index(0/0)", "bad argument #1 to 'check_index' (integer expected, got "},
        {"check_index(1/0)", "integer expected, got inf"},
        {"check_index(1.5)", "integer expected, got 1.5"},
        {"check_index('x')", "bad argument #1 to 'check_index' (number expected, got string)"},
        {"check_index()", "bad argument #1 to 'check_index' (number expected, got no value)"},
        {"check_count(4294967297)", "count: integer between 0 and 4294967295 expected, got 4294967297"},
        {"check_count(-1)", "count: integer between 0 and 4294967295 expected, got -1"},
        {"check_count({})", "count: number expected, got table"},
    };
    for (auto& c : cases)
    {
        // Snippets that start with "return" yield a value and go through Eval; the others are
        // expected to fail, and Run hands back their error text.
        std::string result = strncmp(c.m_Code, "return", 6) == 0 ? Eval(c.m_Code) : Run(c.m_Code);
        EXPECT_NE(std::string::npos, result.find(c.m_Result)) << c.m_Code << "\n" << result;
    }
    // Neither the accepted nor the refused calls may leave anything on the Lua stack.
    EXPECT_EQ(m_Top, lua_gettop(L));
}
