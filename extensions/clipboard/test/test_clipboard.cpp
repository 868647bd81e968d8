// The clipboard module on the in-process pasteboard (no desktop video).
#include <stdlib.h>

#include <gtest/gtest.h>

// Drives the module through a real Lua state, checking that paste returns what copy stored and
// that the pasteboard becomes persistent only with a copy.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <uikit/pasteboard.h>

#include "clipboard.h"

TEST(ClipboardModule, PasteGivesWhatCopyPut)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    dmClipboard::OpenModule(L);

    // Nothing copied yet: an empty text, not nil.
    ASSERT_EQ(0, luaL_dostring(L, "return type(clipboard.paste()) .. ':' .. clipboard.paste()"));
    EXPECT_STREQ("string:", lua_tostring(L, -1));
    lua_pop(L, 1);
    EXPECT_FALSE(UIKit::PasteboardIsPersistent());

    // The empty text follows "hello" to show that it replaces the earlier text; the last one
    // checks that multi-byte characters survive.
    const char* texts[] = {"hello", "", "grüße, 世界"};
    for (const char* text : texts)
    {
        lua_getglobal(L, "clipboard");
        lua_getfield(L, -1, "copy");
        lua_pushstring(L, text);
        ASSERT_EQ(0, lua_pcall(L, 1, 0, 0));
        ASSERT_EQ(0, luaL_dostring(L, "return clipboard.paste()"));
        EXPECT_STREQ(text, lua_tostring(L, -1));
        // Two values remain: the pasted text and the module table; the call already took the
        // function and its argument.
        lua_pop(L, 2);
    }
    EXPECT_TRUE(UIKit::PasteboardIsPersistent());
    char* owned = clipboard_from_clipboard();
    EXPECT_STREQ("grüße, 世界", owned);
    free(owned);
    // A table is no string, so the argument check raises an error and the chunk fails.
    EXPECT_NE(0, luaL_dostring(L, "clipboard.copy({})"));
    lua_close(L);
}
