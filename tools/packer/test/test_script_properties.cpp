// The packer's Lua lexer reads every string literal as LuaJIT does.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "dlib/hash.h"
#include "script_properties.h"

namespace
{
    // The value LuaJIT gives the literal; false when it refuses it.
    bool LuaValue(const std::string& literal, std::string* value)
    {
        // Each literal gets a state of its own, so nothing carries over from one to the next.
        lua_State* L = luaL_newstate();
        const std::string chunk = "return " + literal;
        // A bad escape already fails in luaL_loadbuffer, which compiles the chunk; the call then
        // runs the return and leaves the one value on the stack.
        bool ok = luaL_loadbuffer(L, chunk.data(), chunk.size(), "literal") == 0 && lua_pcall(L, 0, 1, 0) == 0;
        if (ok)
        {
            // The length comes from Lua because the text may hold a zero byte: "a\0b" is three
            // bytes, where strlen would see one.
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            value->assign(text, length);
        }
        // The text belongs to the state, so it has to be copied into value before this.
        lua_close(L);
        return ok;
    }

    // Two layers of escapes apply: C++ removes one backslash, Lua reads the rest. The first
    // literal reaches Lua as "\65\066\0677" and gives ABC7, as the third escape stops after three
    // digits and leaves the 7 as text.
    const char* const LITERALS[] = {
        "\"\\65\\066\\0677\"",      // decimal, up to three digits
        "\"\\x41\\x6a\\x7F\"",      // hexadecimal
        "\"a\\0b\"",                // a zero byte inside
        "\"\\255\\1\"",
        "'\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\''",
        "\"x\\z   \n\t  y\"",       // \z skips the following white space
        "\"line\\\ncontinued\"",    // an escaped line end
        "\"crlf\\\r\ncontinued\"",
        "\"\\u{41}\\u{e9}\\u{20AC}\\u{1F600}\"",
    };

    const char* const REFUSED[] = {
        "\"\\256\"", "\"\\xg0\"", "\"\\x4\"", "\"\\q\"", "\"\\u{D800}\"", "\"\\u{110000}\"", "\"\\u41\"", "\"\\u{}\"",
    };

    TEST(ScriptProperties, StringEscapesReadAsLuaJITReadsThem)
    {
        for (const char* literal : LITERALS)
        {
            std::string expected;
            ASSERT_TRUE(LuaValue(literal, &expected)) << literal;
            // The literal appears twice: once as a declared value, once inside a function, where
            // the scanner has to read past it without adding a second declaration.
            const std::string source = std::string("go.property(\"p\", hash(") + literal + "))\n"
                                       "function init(self) local s = " + literal + " end\n";
            packer::PropertyDeclarations declarations;
            std::string error;
            ASSERT_TRUE(packer::ScanScriptProperties(source, &declarations, &error)) << literal << ": " << error;
            ASSERT_EQ(1u, declarations.m_Hashes.size());
            // The declarations keep just the hash, so equal hashes stand for equal bytes.
            EXPECT_EQ(dmHashBuffer64(expected.data(), (uint32_t)expected.size()), declarations.m_Hashes[0]) << literal;
        }
    }

    TEST(ScriptProperties, EscapesLuaJITRefusesAreRefused)
    {
        for (const char* literal : REFUSED)
        {
            std::string ignored;
            EXPECT_FALSE(LuaValue(literal, &ignored)) << literal;
            packer::PropertyDeclarations declarations;
            std::string error;
            EXPECT_FALSE(packer::ScanScriptProperties(std::string("local s = ") + literal + "\n", &declarations, &error)) << literal;
            EXPECT_EQ("1: invalid escape sequence in a string", error) << literal;
        }
    }

    TEST(ScriptProperties, LineNumbersCountEscapedLineEnds)
    {
        packer::PropertyDeclarations declarations;
        std::string error;
        EXPECT_FALSE(packer::ScanScriptProperties("local s = \"a\\\r\nb\\z\n\n c\"\nlocal t = \"\\q\"\n", &declarations, &error));
        EXPECT_EQ("5: invalid escape sequence in a string", error);
    }
}
