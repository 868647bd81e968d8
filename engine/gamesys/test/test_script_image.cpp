// The image module: PNGs decoded into strings and buffers with their
// options, refused data, and .astc headers.

#include <gtest/gtest.h>

#include <lodepng.h>

#include "captured_log.h"
#include "gamesys/scripts/script_image.h"
#include "script_lua.h"

using scriptlua::ScriptLua;

namespace
{
    // Sets the global 'png' to an encoded PNG of the RGBA pixels.
    void SetPng(ScriptLua& lua, const uint8_t* rgba, uint32_t w, uint32_t h, LodePNGColorType type = LCT_RGBA)
    {
        unsigned char* png = 0;
        size_t size = 0;
        ASSERT_EQ(0u, lodepng_encode_memory(&png, &size, rgba, w, h, type, 8));
        lua_pushlstring(lua.L, (const char*)png, size);
        lua_setglobal(lua.L, "png");
        free(png);
    }

    struct ImageLua : ScriptLua
    {
        ImageLua() { dmGameSystem::ScriptImageRegister(L); }
    };

    // Top row: half-transparent red, opaque green; bottom row: blue, white.
    const uint8_t PIXELS[16] = {200, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

    const char* BYTES = "local t = {} for i = 1, #img.buffer do t[i] = img.buffer:byte(i) end return table.concat(t, ' ')";
}

TEST(ScriptImage, LoadsWithOptions)
{
    ImageLua lua;
    SetPng(lua, PIXELS, 2, 2);
    EXPECT_EQ("2 2 rgba 16", lua.Eval("img = image.load(png) return img.width .. ' ' .. img.height .. ' ' .. img.type .. ' ' .. #img.buffer"));
    struct Case
    {
        const char* m_Options;
        const char* m_Bytes;
    };
    const Case cases[] = {
        {"", "200 0 0 128 0 255 0 255 0 0 255 255 255 255 255 255"},
        // Premultiplied only: red * 128 / 255.
        {", true", "100 0 0 128 0 255 0 255 0 0 255 255 255 255 255 255"},
        {", {premultiply_alpha = true}", "100 0 0 128 0 255 0 255 0 0 255 255 255 255 255 255"},
        // Flipped only: the bottom row first.
        {", {flip_vertically = true}", "0 0 255 255 255 255 255 255 200 0 0 128 0 255 0 255"},
    };
    for (const Case& c : cases)
    {
        const std::string chunk = std::string("img = image.load(png") + c.m_Options + ") " + BYTES;
        EXPECT_EQ(c.m_Bytes, lua.Eval(chunk.c_str())) << c.m_Options;
    }
    EXPECT_EQ("rgb rgba l la", lua.Eval("return image.TYPE_RGB .. ' ' .. image.TYPE_RGBA .. ' ' .. image.TYPE_LUMINANCE .. ' ' .. image.TYPE_LUMINANCE_ALPHA"));
}

TEST(ScriptImage, LoadBufferAndRefusals)
{
    ImageLua lua;
    const uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    SetPng(lua, rgb, 3, 1, LCT_RGB);
    EXPECT_EQ("rgb 3 9 4 9", lua.Eval("local img = image.load_buffer(png) local s = buffer.get_stream(img.buffer, 'data')"
                                      " return img.type .. ' ' .. #img.buffer .. ' ' .. #s .. ' ' .. s[4] .. ' ' .. s[9]"));
    {
        CapturedLog log;
        EXPECT_EQ("nil nil", lua.Eval("return tostring(image.load('not an image')) .. ' ' .. tostring(image.load_buffer(''))"));
        EXPECT_EQ(2, log.Count("failed to load image")) << log.Text();
    }
    EXPECT_NE(std::string::npos, lua.Eval("return image.load(png, 'yes')").find("must be a boolean"));
    EXPECT_NE(std::string::npos, lua.Eval("return image.load(png, {flip_vertically = 1})").find("must be a boolean"));
    EXPECT_NE(std::string::npos, lua.Eval("return image.load(42 == 42)").find("string expected"));
}

TEST(ScriptImage, AstcHeader)
{
    ImageLua lua;
    EXPECT_NE(std::string::npos, lua.Eval("return image.get_astc_header(string.rep('x', 15))").find("Data is not a valid .astc file"));
    EXPECT_NE(std::string::npos, lua.Eval("return image.get_astc_header(string.rep('x', 16))").find("Data is not a valid .astc file"));
    // Magic, block 6 x 6 x 1, then 256 x 128 x 1 as 24-bit little-endian numbers.
    EXPECT_EQ("256 128 1 6 6 1",
              lua.Eval("local h = image.get_astc_header(string.char(0x13, 0xAB, 0xA1, 0x5C, 6, 6, 1, 0, 1, 0, 128, 0, 0, 1, 0, 0))"
                       " return table.concat({h.width, h.height, h.depth, h.block_size_x, h.block_size_y, h.block_size_z}, ' ')"));
}
