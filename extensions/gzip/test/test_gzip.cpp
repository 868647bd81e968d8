// The gzip module from Lua: round trips, files written by gzip(1), the
// container's error messages and the CRC-32 against zlib's.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

// Drives the Lua functions through a fresh state per test and compares their results with outside
// tools. The fixture's Call makes one protected call and hands back either the result or the error
// text, and Compress builds on it for inputs that must succeed. RunCommand feeds bytes to a shell
// command through a temporary file, which lets the gzip tool and Python act as independent
// references. Damaged containers are made by editing a good member at known offsets.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "gzip_script.h"

namespace
{
    // An unreadable file gives an empty string, so callers must check for that before using the
    // bytes.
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

    // popen gives a one-way pipe, so the input goes through a file redirected to the command and
    // the pipe is left for reading its output.
    std::string RunCommand(const std::string& command, const std::string& input)
    {
        std::string path = testing::TempDir() + "gzip_input.bin";
        FILE* file = fopen(path.c_str(), "wb");
        fwrite(input.data(), 1, input.size(), file);
        // Closing flushes the buffered bytes before the command opens the file.
        fclose(file);
        std::string output;
        FILE* pipe = popen((command + " < " + path).c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        // A non-zero exit status fails the test, but the output is still returned for the caller's
        // own comparison.
        EXPECT_EQ(0, pclose(pipe)) << command;
        return output;
    }

    class GzipModule : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            L = luaL_newstate();
            luaL_openlibs(L);
            dmGzip::OpenModule(L);
        }
        void TearDown() override
        {
            lua_close(L);
        }

        // Calls gzip.<function>(bytes); returns false and the error text
        // when it raised.
        bool Call(const char* function, const std::string& bytes, std::string* result)
        {
            lua_getglobal(L, "gzip");
            lua_getfield(L, -1, function);
            lua_pushlstring(L, bytes.data(), bytes.size());
            // The call replaces the function and its argument with one value, the result or the
            // error, so the stack then holds the module table and that value.
            bool ok = lua_pcall(L, 1, 1, 0) == 0;
            size_t size = 0;
            const char* text = lua_tolstring(L, -1, &size);
            // Copied before the pop, after which Lua may collect the string. A nil result leaves
            // text null and size 0, giving an empty string.
            result->assign(text ? text : "", size);
            lua_pop(L, 2);
            return ok;
        }

        std::string Compress(const std::string& bytes)
        {
            std::string out;
            EXPECT_TRUE(Call("compress", bytes, &out)) << out;
            return out;
        }

        lua_State* L;
    };
}

TEST_F(GzipModule, RoundTripsAndGzipToolReadsIt)
{
    // 200000 bytes that repeat every 251, with values 0 to 250: far more than one 4096-byte read,
    // and easy to compress.
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += (char)(i * 7 % 251);
    // The length 6 is explicit because a plain literal would end at its first NUL.
    const std::string inputs[] = {std::string("a\0b\0\0c", 6), "hello", big};
    for (const std::string& input : inputs)
    {
        std::string packed = Compress(input), back;
        ASSERT_TRUE(Call("decompress", packed, &back)) << back;
        EXPECT_EQ(input, back);
        // Reading the member with the gzip tool catches an error that Compress and Decompress
        // might share and so hide in a round trip.
        EXPECT_EQ(input, RunCommand("gzip -dc", packed));
    }
}

TEST_F(GzipModule, EmptyInputIsHeaderEmptyBlockAndZeroTrailer)
{
    std::string packed = Compress("");
    // 10 header bytes, 2 for the empty deflate block and 8 of trailer make 20; CRC-32 and length
    // are both 0 for no data.
    const std::string expected("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
                               "\x03\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x00",
                               20);
    EXPECT_EQ(expected, packed);
    // Starts non-empty so that the comparison below proves the result was written.
    std::string back = "x";
    ASSERT_TRUE(Call("decompress", packed, &back));
    EXPECT_EQ("", back);
}

TEST_F(GzipModule, ReadsNamedFileAndHeaderCrc)
{
    std::string named = ReadFile(VK_TEST_DATA_DIR "/named.gz");
    ASSERT_FALSE(named.empty());
    std::string out;
    ASSERT_TRUE(Call("decompress", named, &out)) << out;
    EXPECT_EQ("hello gzip\n", out);

    // The same member with a header CRC after the name.
    std::string with_crc = named;
    // Bit 2 of the flag byte at offset 3 announces a header CRC.
    with_crc[3] = (char)(with_crc[3] | 2);
    // The name starts right after the 10 fixed header bytes and ends at its NUL; the two CRC bytes
    // belong directly behind that NUL.
    size_t name_end = with_crc.find('\0', 10);
    with_crc.insert(name_end + 1, "\x12\x34", 2);
    ASSERT_TRUE(Call("decompress", with_crc, &out)) << out;
    EXPECT_EQ("hello gzip\n", out);
}

TEST_F(GzipModule, ContainerErrors)
{
    std::string good = Compress("some bytes to pack");
    std::string flipped = good;
    // The last four bytes are the length, low byte first, so this hits its second byte: 18 becomes
    // 18 + 16384 = 16402.
    flipped[flipped.size() - 3] ^= 0x40;
    // 10 header bytes with the name flag, then 16 without a NUL, the last 8 standing where the
    // trailer is. The literal is split after \xff because a hex escape would swallow the following
    // letters a to f.
    std::string unterminated_name("\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\xff" "abcdefgh" "12345678", 26);
    std::string bad_deflate = good;
    // Offset 10 is the first deflate byte; 0xff selects the reserved block type, which inflate
    // rejects.
    bad_deflate[10] = (char)0xff;
    // The 17-byte case is one short of the smallest size, 10 header plus 8 trailer bytes. The cut
    // stream keeps two deflate bytes and a whole trailer, so inflate runs out of input.
    struct Case
    {
        const char* what;
        std::string input;
        const char* message;
    } cases[] = {
        {"17 bytes", good.substr(0, 17), "gzip error: invalid gzip header"},
        {"wrong magic", "XX" + good.substr(2), "gzip error: invalid gzip header"},
        {"flipped trailer", flipped, "gzip error: CRC32 or size mismatch"},
        {"name into trailer", unterminated_name, "gzip error: truncated"},
        {"corrupt deflate", bad_deflate, "gzip error: inflate failed. Error code: -3"},
        {"cut stream", good.substr(0, 12) + good.substr(good.size() - 8), "gzip error: inflate failed. Error code: -5"},
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_FALSE(Call("decompress", c.input, &out)) << c.what;
        EXPECT_EQ(c.message, out) << c.what;
    }
}

TEST_F(GzipModule, NonStringsGiveNilAndCrcMatchesZlib)
{
    // compress gives nil for 5 although Lua could convert it to a string; crc32 gives 0 for a
    // table.
    EXPECT_EQ(0, luaL_dostring(L, "return gzip.compress(5) == nil and gzip.decompress({}) == nil and gzip.crc32({}) == 0"));
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);

    const std::string data("The quick brown fox\0\xff", 21);
    std::string ours;
    lua_getglobal(L, "gzip");
    lua_getfield(L, -1, "crc32");
    lua_pushlstring(L, data.data(), data.size());
    ASSERT_EQ(0, lua_pcall(L, 1, 1, 0));
    // Printed as a plain integer to match Python's output, which is asked to leave out the
    // newline.
    ours = std::to_string((unsigned long long)lua_tonumber(L, -1));
    lua_pop(L, 2);
    std::string python = RunCommand("/usr/bin/python3 -c 'import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()), end=\"\")'", data);
    EXPECT_EQ(python, ours);
}
