// Random UUIDs from Lua: shape, version and variant, and no repeats.
#include <set>
#include <string>

#include <gtest/gtest.h>

// Draws 64 UUIDs through the Lua module in a bare Lua state, with no extension registered, and
// checks each text character by character before counting the distinct ones.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "uuid_script.h"

TEST(UuidModule, UpperCaseVersionFourAndDistinct)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    TOLVANE_UUID::OpenModule(L);
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(0, luaL_dostring(L, "return uuid.random_uuid()"));
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        ASSERT_EQ(36u, text.size());
        for (size_t at = 0; at < text.size(); ++at)
        {
            bool hyphen = at == 8 || at == 13 || at == 18 || at == 23; // positions 9, 14, 19, 24 from 1
            if (hyphen)
                EXPECT_EQ('-', text[at]) << text;
            else
                EXPECT_TRUE(isdigit((unsigned char)text[at]) || (text[at] >= 'A' && text[at] <= 'F')) << text;
        }
        // Eight digits, a hyphen, four digits and a hyphen come before byte 6, so its first digit
        // is at 14; byte 8 starts at 19 in the same way.
        EXPECT_EQ('4', text[14]) << text;
        EXPECT_NE(std::string::npos, std::string("89AB").find(text[19])) << text;
        seen.insert(text);
    }
    EXPECT_EQ(64u, seen.size());
    lua_close(L);
}
