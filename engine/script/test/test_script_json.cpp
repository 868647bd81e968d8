// The JSON entry point for native code and the codec's out-of-memory paths.

#include "script_test_util.h"

#include "script/lua_json.h"
#include "script/strbuf.h"

#include <string.h>

#include <algorithm>

// Allocation failures answer null here instead of stopping the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

class JsonTest : public ScriptTest
{
};

TEST_F(JsonTest, JsonToLuaPushesOrLogs)
{
    const char text[] = "{\"a\":[1,2,{\"b\":\"c\"}]}";
    int top = lua_gettop(L);
    ASSERT_EQ(1, dmScript::JsonToLua(L, text, strlen(text)));
    lua_setglobal(L, "decoded");
    EXPECT_EQ("c", Eval("return decoded.a[3].b"));

    const char* broken[] = {"[1,2,{\"b\":}]", "{\"a\":[1,[2,[3,x]]]}", "", "[\"open"};
    for (const char* b : broken)
    {
        CapturedLog capture;
        EXPECT_EQ(0, dmScript::JsonToLua(L, b, strlen(b))) << b;
        EXPECT_EQ(top, lua_gettop(L)) << b;
        std::string logged = capture.Text();
        EXPECT_NE(std::string::npos, logged.find("Expected")) << logged;
        EXPECT_EQ(1, (int)std::count(logged.begin(), logged.end(), '\n')) << logged;
    }
}

TEST_F(JsonTest, DecoderStopsAtTheGivenLength)
{
    // The text is not NUL-terminated: the number and the string end where
    // the length says.
    char text[8];
    memcpy(text, "12345678", 8);
    ASSERT_EQ(1, dmScript::JsonToLua(L, text, 3));
    EXPECT_EQ(123, lua_tonumber(L, -1));
    lua_pop(L, 1);
    char quoted[6];
    memcpy(quoted, "\"abcd\"", 6);
    CapturedLog capture;
    EXPECT_EQ(0, dmScript::JsonToLua(L, quoted, 5));
    EXPECT_TRUE(capture.Contains("unexpected end of string"));
}

TEST_F(JsonTest, OutOfMemoryIsAnError)
{
    // A scratch buffer that cannot be allocated.
    {
        CapturedLog capture;
        EXPECT_EQ(0, dmScript::JsonToLua(L, "1", (size_t)1 << 50));
        EXPECT_TRUE(capture.Contains("Out of memory"));
    }
    char error[dmScript::JSON_ERROR_BUFFER_SIZE];
    EXPECT_EQ(0, dmScript::lua_json_decode(L, "1", (size_t)1 << 50, 0, false, error, sizeof(error)));
    EXPECT_STREQ("Out of memory", error);

    // A string buffer that cannot grow raises in its Lua state.
    lua_pushcfunction(L, [](lua_State* L) -> int {
        dmScript::strbuf_t* s = (dmScript::strbuf_t*)lua_touserdata(L, 1);
        dmScript::strbuf_resize(s, (size_t)1 << 50);
        return 0;
    });
    dmScript::strbuf_t buffer;
    ASSERT_TRUE(dmScript::strbuf_init(&buffer, L, 0));
    lua_pushlightuserdata(L, &buffer);
    ASSERT_NE(0, lua_pcall(L, 1, 0, 0));
    EXPECT_STREQ("Out of memory", lua_tostring(L, -1));
    lua_pop(L, 1);
    dmScript::strbuf_free(&buffer);
}
