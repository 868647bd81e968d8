// PNG coding against pictures made by PIL: row order, premultiplied alpha,
// colour conversion, header facts, and encodings PIL reads back.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

// Tests the codec directly and then through the Lua module. The decode tests compare exact bytes,
// either from fixture files or from pixels encoded on the spot, so a round trip checks both
// directions. The module tests run small scripts in a fresh Lua state and look at what they leave
// on the stack. One of them hands an encoded file to Python, so the encoder is also judged by an
// independent reader.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "png_codec.h"
#include "png_script.h"

namespace
{
    std::string ReadFile(const std::string& path)
    {
        std::string bytes;
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
            return bytes;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.append(buffer, n);
        fclose(file);
        return bytes;
    }

    std::string Fixture(const char* name)
    {
        // The directory comes from the environment, so VK_TEST_DATA has to be set before the tests
        // run. EXPECT is used because ASSERT returns without a value and cannot stand in a
        // function that returns a string.
        std::string bytes = ReadFile(std::string(getenv("VK_TEST_DATA")) + "/" + name);
        EXPECT_FALSE(bytes.empty()) << name;
        return bytes;
    }

    std::string Bytes(std::initializer_list<int> values)
    {
        std::string s;
        // The cast keeps the low eight bits, so 200 becomes the byte 0xC8 whether char is signed
        // or not; zero bytes are kept too.
        for (int v : values)
            s.push_back((char)v);
        return s;
    }
}

TEST(PngDecode, LowerRowFirstAndPremultiplied)
{
    std::string column = Fixture("column.png");
    struct Case
    {
        dmPng::ColorType type;
        bool premultiply;
        // Expected bytes, lower row first. Premultiplying 200, 100, 50 by alpha 128 gives 200 *
        // 128 / 255 = 100, then 50 and 25; alpha 255 leaves 10, 20, 30 alone. The RGB case asks
        // for premultiplying and still expects 200, 100, 50.
        std::string pixels;
    } cases[] = {
        {dmPng::COLOR_RGBA, false, Bytes({200, 100, 50, 128, 10, 20, 30, 255})},
        {dmPng::COLOR_RGBA, true, Bytes({100, 50, 25, 128, 10, 20, 30, 255})},
        {dmPng::COLOR_RGB, true, Bytes({200, 100, 50, 10, 20, 30})},
    };
    for (const Case& c : cases)
    {
        dmPng::Image image;
        ASSERT_TRUE(dmPng::Decode(column.data(), column.size(), c.type, c.premultiply, &image));
        EXPECT_EQ(1u, image.m_Width);
        EXPECT_EQ(2u, image.m_Height);
        EXPECT_EQ(c.pixels, std::string((const char*)image.m_Pixels, image.m_Size)) << c.type << " " << c.premultiply;
    }
    // A failed decode has to leave the image empty, with zero sizes and no pixels, because the Lua
    // module pushes those fields without looking at the result.
    dmPng::Image none;
    EXPECT_FALSE(dmPng::Decode("not a png", 9, dmPng::COLOR_RGBA, false, &none));
    EXPECT_EQ(0u, none.m_Width);
    EXPECT_EQ(0u, none.m_Size);
    EXPECT_EQ(nullptr, none.m_Pixels);
}

// An odd row count keeps its middle row; rows wider than the swap's
// bounce buffer move whole.
TEST(PngDecode, RowsReversedWhole)
{
    const uint32_t width = 1100, height = 3;
    std::string rgba((size_t)width * height * 4, '\0');
    // Adding the row number to the pattern helps tell rows apart: a row is 4400 bytes, so row 1
    // starts with 4400 * 7 + 1 = 30801, whose low byte is 81, while row 0 starts with 0.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = (char)(i * 7 + i / (width * 4));
    std::string png = dmPng::Encode(rgba.data(), rgba.size(), width, height, dmPng::COLOR_RGBA);
    dmPng::Image image;
    ASSERT_TRUE(dmPng::Decode(png.data(), png.size(), dmPng::COLOR_RGBA, false, &image));
    // Must stop the test on a mismatch, since the memcmp calls below rely on this size.
    ASSERT_EQ(rgba.size(), image.m_Size);
    const size_t row = (size_t)width * 4;
    // With three rows, decoded row 0 is compared with source row 2, row 1 with itself and row 2
    // with row 0.
    for (uint32_t y = 0; y < height; ++y)
        EXPECT_EQ(0, memcmp(image.m_Pixels + y * row, rgba.data() + (height - 1 - y) * row, row)) << y;
}

TEST(PngDecode, PremultiplyClearsZeroAlpha)
{
    // The first pixel is white with alpha 0, so each colour becomes 255 * 0 / 255 = 0; the opaque
    // second pixel has to come through unchanged.
    std::string rgba = Bytes({255, 255, 255, 0, 9, 8, 7, 255});
    std::string png = dmPng::Encode(rgba.data(), rgba.size(), 2, 1, dmPng::COLOR_RGBA);
    dmPng::Image image;
    ASSERT_TRUE(dmPng::Decode(png.data(), png.size(), dmPng::COLOR_RGBA, true, &image));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 9, 8, 7, 255}), std::string((const char*)image.m_Pixels, image.m_Size));
}

class PngModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        dmPng::OpenModule(L);
    }
    void TearDown() override
    {
        lua_close(L);
    }
    lua_State* L;
};

TEST_F(PngModule, InfoOfPaletteAndNonPng)
{
    std::string palette = Fixture("palette.png");
    lua_pushlstring(L, palette.data(), palette.size());
    lua_setglobal(L, "palette");
    const char* script = "local i = png.info(palette)\n"
                         "local n = png.info('nope')\n"
                         "return string.format('%d %d %d %d / %d %d / %d %d %d %d %d', i.width, i.height, i.colortype,"
                         " i.bitdepth, n.width, n.height, png.RGBA, png.RGB, png.GREY, png.GREY_ALPHA, png.PALETTE)";
    ASSERT_EQ(0, luaL_dostring(L, script)) << lua_tostring(L, -1);
    // The palette picture is 4 by 3, colour type 3, 8 bits deep. A string that is not a PNG gives
    // zero sizes rather than an error, and the last five numbers are the module's constants.
    EXPECT_STREQ("4 3 3 8 / 0 0 / 6 2 0 4 3", lua_tostring(L, -1));
}

TEST_F(PngModule, EncodingsReadBackByPil)
{
    // Builds six RGBA pixels, 24 bytes for 3 by 2. The last one, i = 5, is 200, 55, 5, 105, so the
    // values stay within the 0 to 255 that string.char accepts. The file is closed before Python
    // opens it.
    const char* script = "local px = ''\n"
                         "for i = 0, 5 do px = px .. string.char(i * 40, 255 - i * 40, i, 100 + i) end\n"
                         "local f = io.open(path, 'wb') f:write(png.encode_rgba(px, 3, 2)) f:close()\n"
                         "return px";
    std::string path = testing::TempDir() + "encoded.png";
    lua_pushstring(L, path.c_str());
    lua_setglobal(L, "path");
    ASSERT_EQ(0, luaL_dostring(L, script)) << lua_tostring(L, -1);
    size_t size;
    const char* pixels = lua_tolstring(L, -1, &size);
    // Copied by length because the pixels contain zero bytes, which would end a C string early.
    std::string expected(pixels, size);
    std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "sys.stdout.buffer.write(bytes([im.mode == 'RGBA', im.size[0], im.size[1]]) + im.tobytes())\" " +
                          path;
    FILE* pipe = popen(command.c_str(), "r");
    std::string got;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        got.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe));
    // The three leading bytes are the script's own header: 1 for mode RGBA, then width 3 and
    // height 2.
    EXPECT_EQ(Bytes({1, 3, 2}) + expected, got);
}

TEST_F(PngModule, EncodeRefusesBadSizesWithoutReadingPastPixels)
{
    const char* cases[] = {
        "return png.encode_rgb(string.rep('x', 12), 2, 2)",   // fits: control
        "return png.encode_rgb(string.rep('x', 11), 2, 2)",   // one byte short
        "return png.encode_rgba(string.rep('x', 12), 2, 2)",  // RGBA needs 16
        "return png.encode_rgb('xxx', 0, 1)",
        "return png.encode_rgb('xxx', 1, -1)",
        "return png.encode_rgb('xxx', 65536, 65536)",
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        ASSERT_EQ(0, luaL_dostring(L, cases[i])) << lua_tostring(L, -1);
        size_t size = 0;
        lua_tolstring(L, -1, &size);
        // Only the first case has enough data, 2 * 2 * 3 = 12 bytes; each other case has to return
        // an empty string, not raise an error.
        EXPECT_EQ(i == 0, size > 0) << cases[i];
        lua_pop(L, 1);
    }
    // A width that is not a number is different: the argument check raises a Lua error, so
    // luaL_dostring returns nonzero.
    EXPECT_NE(0, luaL_dostring(L, "return png.encode_rgb('xxx', 'wide', 1)"));
}
