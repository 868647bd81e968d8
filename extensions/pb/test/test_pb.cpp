// The pb module over a bare Lua state with a protoc descriptor set: messages
// read by python3-protobuf and back, the type queries, hooks, options,
// states, hex texts, raw packing and broken input.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

// Exercises the pb Lua module from C++ by running Lua source strings in a state that the fixture
// opens before each test and closes after it. Run executes statements and fails on a Lua error,
// while Text evaluates one expression and hands its result back as a string to compare. Python
// passes bytes or JSON through temporary files to a script, so that encoding is checked against a
// second implementation. Types, hooks, options and Lua globals persist between snippets of one
// test, so later steps depend on what earlier ones set or put back.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "temp_path.h"
#include "pb_script.h"

namespace
{
    // Returns an empty string for a file that cannot be opened, so a caller cannot tell a missing
    // file from an empty one.
    std::string ReadFile(const std::string& path)
    {
        std::string text;
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
            return text;
        char chunk[4096];
        size_t n;
        // The last read is usually shorter than the chunk, so n bytes are appended and not the
        // whole buffer.
        while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
            text.append(chunk, n);
        fclose(file);
        return text;
    }

    // The length comes from the string and the mode is binary because encoded messages can hold
    // zero bytes.
    void WriteFile(const std::string& path, const std::string& bytes)
    {
        FILE* file = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }

    // python3-protobuf: decode bytes to JSON, or encode JSON to bytes.
    std::string Python(const char* mode, const std::string& input)
    {
        const std::string folder = MakeTempFolder("pb_cross");
        const char* dir = folder.c_str();
        // Leaves before the paths are built: with an empty folder they would become /in and /out
        // at the root of the file system.
        if (folder.empty())
            return "";
        const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
        WriteFile(in, input);
        // The script takes the descriptor set, the message type, the mode, the input path and the
        // output path, in this order.
        std::string command = std::string("/usr/bin/python3 ") + PB_CROSS_SCRIPT + " " + PB_TEST_DESCRIPTORS +
                              " quarry.test.Everything " + mode + " " + in + " " + out;
        // A non-zero exit gives a fixed text instead of the output, so the failure shows up as a
        // mismatch in the caller's comparison.
        std::string result = system(command.c_str()) == 0 ? ReadFile(out) : "python failed";
        // rmdir removes only an empty directory, so both files have to go first.
        unlink(in.c_str());
        unlink(out.c_str());
        rmdir(dir);
        return result;
    }

    class PbTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            L = luaL_newstate();
            luaL_openlibs(L);
            dmPb::OpenModule(L);
            // The height is taken between the two openings, so the check covers what the second
            // one leaves on the stack.
            const int top = lua_gettop(L);
            dmPb::OpenModule(L); // a second opening keeps the metatable
            EXPECT_EQ(top, lua_gettop(L));
            // As a global, the path reaches Lua snippets without being quoted into their source.
            lua_pushstring(L, PB_TEST_DESCRIPTORS);
            lua_setglobal(L, "DESCRIPTORS");
            // same compares in two passes: the first walks a and compares each value with b, the
            // second finds keys that only b has. The path grows on the way down, so a difference
            // in a nested field is reported as value.at.x. The literals join into one long line,
            // so a Lua line comment in here would swallow everything after it.
            Run("assert(pb.loadfile(DESCRIPTORS))"
                "function same(a, b, path)"
                "  path = path or 'value'"
                "  if type(a) ~= type(b) then error(path .. ': ' .. tostring(a) .. ' vs ' .. tostring(b)) end"
                "  if type(a) ~= 'table' then"
                "    if a ~= b then error(path .. ': ' .. tostring(a) .. ' vs ' .. tostring(b)) end return end"
                "  for k, v in pairs(a) do same(v, b[k], path .. '.' .. tostring(k)) end"
                "  for k, v in pairs(b) do if a[k] == nil then error(path .. '.' .. tostring(k) .. ' missing') end end"
                " end");
        }

        void TearDown() override
        {
            lua_close(L);
        }

        // A failed ASSERT returns from Run only, and the calling test goes on with its next
        // statement. The error message stays on the Lua stack until Text clears it or the state is
        // closed.
        void Run(const std::string& code)
        {
            ASSERT_EQ(0, luaL_dostring(L, code.c_str())) << lua_tostring(L, -1);
        }

        // Only the last result of the expression is returned, as it is on top of the stack. A
        // failing pcall yields false and a message, and Text gives the message. A Lua error does
        // not fail the test here but comes back as text starting with "error: ", which lets a test
        // expect one.
        std::string Text(const std::string& expression)
        {
            std::string code = "return " + expression;
            if (luaL_dostring(L, code.c_str()) != 0)
            {
                std::string error = std::string("error: ") + lua_tostring(L, -1);
                // The message is copied first, because Lua may free the string once it is off the
                // stack.
                lua_pop(L, 1);
                return error;
            }
            size_t size = 0;
            const char* text = lua_tolstring(L, -1, &size);
            // lua_tolstring gives null for anything but strings and numbers, so nil becomes
            // "(nil)" and stays distinct from an empty string. Booleans would become "(boolean)",
            // which is why expressions wrap them in tostring. The explicit size keeps zero bytes
            // in encoded messages.
            std::string value = text ? std::string(text, size) : std::string("(") + luaL_typename(L, -1) + ")";
            // Clears extra results of the expression and anything an earlier snippet left behind.
            lua_settop(L, 0);
            return value;
        }

        lua_State* L = 0;
    };

    // Assigns a Lua global, so later snippets can encode it and compare against it. The values sit
    // at edges: i64 is -(2^53 - 1), which a double still holds exactly, u64 is 2^32, x32 is above
    // the signed 32-bit range and blob contains a zero byte. The points in path each leave one
    // field out, so a decoder that filled in defaults would fail the comparison.
    const char* const SAMPLE =
        "sample = {d = 0.5, f = 1.25, i64 = -9007199254740991, u64 = 4294967296, i32 = -7, x64 = 1099511627776,"
        " x32 = 4000000000, flag = true, text = 'h\\195\\169llo', blob = '\\0\\1\\255', u32 = 300, colour = 'BLUE',"
        " s32 = -2, s64 = -3, at = {x = -1, y = 2}, numbers = {1, -1, 300}, names = {'a', 'b'},"
        " path = {{x = 1}, {y = -5}}, scores = {ten = 10}, colours = {'RED', 'GREEN'}, unpacked = {-4, 5}}";
}

TEST_F(PbTest, PythonReadsWhatLuaWritesAndBack)
{
    Run(SAMPLE);
    const std::string bytes = Text("pb.encode('quarry.test.Everything', sample)");
    // The module keeps the bytes of the last encode, and the round trip further down reads them
    // from there.
    EXPECT_EQ(bytes, Text("pb.result()"));
    // Protobuf's JSON form writes 64-bit integers as strings and bytes as base64, so the blob 0,
    // 1, 255 appears as AAH/. The whole text is compared, including the sorted order of the keys.
    EXPECT_EQ("{\"at\": {\"x\": -1, \"y\": \"2\"}, \"blob\": \"AAH/\", \"colour\": \"BLUE\", \"colours\": [\"RED\", \"GREEN\"], "
              "\"d\": 0.5, \"f\": 1.25, \"flag\": true, \"i32\": -7, \"i64\": \"-9007199254740991\", "
              "\"names\": [\"a\", \"b\"], \"numbers\": [1, -1, 300], \"path\": [{\"x\": 1}, {\"y\": \"-5\"}], "
              "\"s32\": -2, \"s64\": \"-3\", \"scores\": {\"ten\": 10}, \"text\": \"h\\u00e9llo\", \"u32\": 300, "
              "\"u64\": \"4294967296\", \"unpacked\": [\"-4\", \"5\"], \"x32\": 4000000000, \"x64\": \"1099511627776\"}",
              Python("decode", bytes));
    // Lua reads itself back to the same table.
    Run("same(pb.decode('quarry.test.Everything', pb.result()), sample)");

    // What python writes, Lua reads.
    const std::string from_python = Python("encode",
        "{\"i32\": -5, \"colour\": \"GREEN\", \"scores\": {\"a\": 1, \"b\": -2}, \"numbers\": [7, 8],"
        " \"path\": [{\"x\": -3}], \"text\": \"ok\", \"u64\": \"18446744073709551615\", \"d\": -2.5}");
    lua_pushlstring(L, from_python.data(), from_python.size());
    lua_setglobal(L, "from_python");
    // Lua numbers are doubles here, and 18446744073709551615 rounds to the nearest one, which is
    // 2^64.
    Run("same(pb.decode('quarry.test.Everything', from_python), {i32 = -5, colour = 'GREEN',"
        " scores = {a = 1, b = -2}, numbers = {7, 8}, path = {{x = -3}}, text = 'ok', u64 = 2^64, d = -2.5})");
    // As a string the value keeps the last digits that the double lost. The options hold across
    // calls, so the snippet sets them back at its end.
    Run("pb.option('int64_as_string') pb.option('enum_as_value')"
        "same(pb.decode('quarry.test.Everything', from_python).u64, '18446744073709551615')"
        "same(pb.decode('quarry.test.Everything', from_python).colour, 2)"
        "pb.option('int64_as_number') pb.option('enum_as_name')");
}

TEST_F(PbTest, TypeQueries)
{
    // The three results are the full name with its leading dot, the short name and the kind. The
    // query works with the dot, as in the next check, or without it.
    EXPECT_EQ(".quarry.test.Point Point message", Text("table.concat({pb.type('quarry.test.Point')}, ' ')"));
    EXPECT_EQ(".quarry.test.Colour Colour enum", Text("table.concat({pb.type('.quarry.test.Colour')}, ' ')"));
    EXPECT_EQ("(nil)", Text("pb.type('quarry.test.Nope')"));
    EXPECT_EQ("x 1 sint32,y 2 sint64,",
              Text("(function() local t = '' for n, k, ty in pb.fields('quarry.test.Point') do"
                   " t = t .. n .. ' ' .. k .. ' ' .. ty .. ',' end return t end)()"));
    // The fourth result is nil, and table.concat rejects nil, hence the tostring. The field is
    // looked up by number here and by name in the next check.
    EXPECT_EQ("numbers 16 int32 nil packed", Text("(function() local a, b, c, d, e = pb.field('quarry.test.Everything', 16)"
                                                  " return table.concat({a, b, c, tostring(d), e}, ' ') end)()"));
    EXPECT_EQ("names 17 string nil repeated", Text("(function() local a, b, c, d, e = pb.field('quarry.test.Everything', 'names')"
                                                   " return table.concat({a, b, c, tostring(d), e}, ' ') end)()"));
    // The lookup goes both ways: a name gives its number, and a number gives its name.
    EXPECT_EQ("-3 GREEN", Text("pb.enum('quarry.test.Colour', 'BLUE') .. ' ' .. pb.enum('quarry.test.Colour', 2)"));
    // typefmt also goes both ways: a type name gives its format letter, and the letter z gives the
    // type name back.
    EXPECT_EQ("i s v zigzag-letter:sint64",
              Text("pb.typefmt('int32') .. ' ' .. pb.typefmt('string') .. ' ' .. pb.typefmt('int64') .. ' zigzag-letter:' .. pb.typefmt('z')"));
    // Every type once, the map entry told as a map.
    EXPECT_EQ(".quarry.test.Colour enum;.quarry.test.Everything message;.quarry.test.Everything.ScoresEntry map;"
              ".quarry.test.Point message;",
              Text("(function() local t = '' for name, _, kind in pb.types() do t = t .. name .. ' ' .. kind .. ';' end"
                   " return t end)()"));
    // Scalars and enums have a default, the enum as its name, while message and repeated fields
    // stay nil.
    Run("local d = pb.defaults('quarry.test.Everything')"
        "assert(d.i32 == 0 and d.text == '' and d.flag == false and d.colour == 'COLOUR_NONE' and d.at == nil and d.numbers == nil)");
    // Defaults fill decoded messages on request.
    Run("pb.option('use_default_values') local m = pb.decode('quarry.test.Point', '')"
        " assert(m.x == 0 and m.y == 0) pb.option('no_default_values')"
        " assert(next(pb.decode('quarry.test.Point', '')) == nil)");
}

TEST_F(PbTest, HooksStatesAndClearing)
{
    // What the hook returns takes the place of the decoded table: x = 2 and y = 3 become sum = 5,
    // and the path point without y gives 1. Setting the hook to nil returns the previous function,
    // after which a Point decodes to its plain fields again.
    Run("pb.hook('quarry.test.Point', function(p) return {sum = (p.x or 0) + (p.y or 0)} end)"
        "local m = pb.decode('quarry.test.Everything', pb.encode('quarry.test.Everything', {at = {x = 2, y = 3}, path = {{x = 1}}}))"
        "assert(m.at.sum == 5 and m.path[1].sum == 1)"
        "assert(type(pb.hook('quarry.test.Point', nil)) == 'function')"
        "assert(pb.decode('quarry.test.Point', pb.encode('quarry.test.Point', {x = 1})).x == 1)");
    // A fresh state knows nothing; the old one comes back.
    Run("local old = pb.state(nil) assert(getmetatable(old).__index == getmetatable(old))"
        "assert(pb.type('quarry.test.Point') == nil)"
        "assert(pb.state(old) ~= old) assert(pb.type('quarry.test.Point'))"
        "local fresh = pb.state(nil) old:setdefault() assert(pb.state() == old)");
    // With a name, clear drops that type and leaves Colour; without one it drops the rest.
    Run("pb.clear('quarry.test.Point') assert(pb.type('quarry.test.Point') == nil and pb.type('quarry.test.Colour'))"
        "pb.clear() assert(pb.type('quarry.test.Colour') == nil)");
    // States that the snippets dropped can be finalized here, while the test is still running,
    // instead of only when the Lua state closes.
    lua_gc(L, LUA_GCCOLLECT, 0);
}

// Hooks and the tables' metatables run Lua while the codec walks the
// types: what would free those types is refused, and a state switched away
// meanwhile lives until the codec is done with it.
TEST_F(PbTest, CodeRunByTheCodecCannotFreeWhatItUses)
{
    // The table is empty and its __index returns nothing, so a lookup of a field runs the act and
    // then finds the field absent. BYTES holds the descriptor set for the act that loads it again.
    Run("BYTES = io.open(DESCRIPTORS, 'rb'):read('*a')"
        "ENCODED = pb.encode('quarry.test.Everything', {at = {x = 2, y = 3}, path = {{x = 1}}, text = 'after'})"
        "function acting_table(act) return setmetatable({}, {__index = function(t, k) act() end}) end");
    struct Case
    {
        const char* m_Act;   // run by the hook of Point, and by the encode argument's __index
        const char* m_Error; // what a refusal says; null: the act is allowed
    };
    // The error is searched for as a fragment, so the load row can stop in the middle of a type
    // name. The last row collects twice because Lua frees a userdata only in the cycle after the
    // one that ran its finalizer.
    const Case cases[] = {
        {"pb.clear()", "pb.clear: the types are in use"},
        {"pb.clear('quarry.test.Everything')", "pb.clear: the types are in use"},
        {"pb.load(BYTES)", "type '.quarry.test"},
        {"local s = pb.state() getmetatable(s).__gc(s)", "pb.State: the types are in use"},
        {"pb.state(nil) collectgarbage() collectgarbage()", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Act);
        // Keeps the current state within reach, so that an act which switches states can be
        // undone.
        Run("saved = pb.state()");
        Run(std::string("act = function() ") + c.m_Act + " end");
        // The hook looks up the global act when it runs. It returns nothing, which leaves the
        // decoded point as it is.
        Run("pb.hook('quarry.test.Point', function(p) act() end)");
        // The state is put back between the two halves, as the encode would otherwise not find its
        // type after the act that switches to a fresh state. Decode reports failure as nil and a
        // message, while encode raises an error and needs pcall.
        Run("decoded, decode_error = pb.decode('quarry.test.Everything', ENCODED) saved:setdefault()"
            "encode_ok, encode_error = pcall(pb.encode, 'quarry.test.Everything', acting_table(act))");
        if (c.m_Error)
        {
            EXPECT_EQ("nil", Text("tostring(decoded)"));
            EXPECT_NE(std::string::npos, Text("decode_error").find(c.m_Error)) << Text("decode_error");
            EXPECT_EQ("false", Text("tostring(encode_ok)"));
            EXPECT_NE(std::string::npos, Text("encode_error").find(c.m_Error)) << Text("encode_error");
            // nothing was taken away
            EXPECT_EQ("message", Text("select(3, pb.type('quarry.test.Everything'))"));
        }
        else
        {
            EXPECT_EQ("after 2 3 1", Text("decoded.text .. ' ' .. decoded.at.x .. ' ' .. decoded.at.y .. ' ' .. decoded.path[1].x"));
            EXPECT_EQ("true", Text("tostring(encode_ok)"));
        }
        // The encode may have switched states again, so the saved one must be current before the
        // hook is removed from it.
        Run("saved:setdefault() pb.hook('quarry.test.Point', nil)");
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
}

TEST_F(PbTest, HexAndPacking)
{
    // 150 does not fit in seven bits: the low seven are 0x16, which with the continuation bit
    // becomes 0x96, and the remaining 1 follows as 01.
    EXPECT_EQ("08 96 01", Text("pb.tohex(pb.pack('vv', 8, 150))"));
    EXPECT_EQ("\x08\x96\x01", Text("pb.fromhex('08 96 01')"));
    EXPECT_EQ("", Text("pb.tohex('')"));
    // unpack returns the position after the last value as an extra result, here #bytes + 1. With a
    // start of 2 it skips the single byte of 7, reads 9 and returns 3. The fractions 0.5 and 0.25
    // are exact in binary, so plain equality holds.
    Run("local bytes = pb.pack('v i u z d q f F b s e c', 1, -2, 3, -4, 5, 6, 0.5, 0.25, true, 'str', -1, 'raw')"
        "local v = {pb.unpack(bytes, 'v i u z d q f F b s e c')}"
        "same(v, {1, -2, 3, -4, 5, 6, 0.5, 0.25, true, 'str', -1, 'raw', #bytes + 1})"
        "local a, b, at = pb.unpack(pb.pack('vv', 7, 9), 'v', 2) assert(a == 9 and b == 3 and at == nil)");
    // One byte is too short for this value, and the position in the message counts from 1.
    EXPECT_EQ("error: pb.unpack: no 'd' value at byte 1",
              Text("pb.unpack('\\1', 'd')"));
    // The format is argument 1, so the first value is reported as argument 2.
    EXPECT_NE(std::string::npos, Text("pb.pack('v', {})").find("bad argument #2 to '?' (value does not fit its format letter)"));
}

TEST_F(PbTest, BrokenInputAndWrongValues)
{
    struct Case
    {
        const char* m_Expression;
        const char* m_Expected;
    };
    // Lua escapes are decimal, and a tag is the field number times 8 plus the wire type. 40 is
    // field 5 as a varint with no value after it; 74 is field 9 with length 5 but only two bytes
    // left; 15 is field 1 with wire type 7, which does not exist. 122 is field 15 holding one
    // byte, a tag without its value, so the offset 0 counts from the start of the nested message.
    const Case cases[] = {
        // Truncated varint, a length past the end, a field number 0, a bad wire type.
        {"select(2, pb.decode('quarry.test.Everything', '\\40'))", "invalid bytes for 'quarry.test.Everything' at offset 0"},
        {"select(2, pb.decode('quarry.test.Everything', '\\74\\5ab'))", "invalid bytes for 'quarry.test.Everything' at offset 0"},
        {"select(2, pb.decode('quarry.test.Everything', '\\0\\0'))", "invalid bytes for 'quarry.test.Everything' at offset 0"},
        {"select(2, pb.decode('quarry.test.Everything', '\\15'))", "invalid bytes for 'quarry.test.Everything' at offset 0"},
        // A broken nested message.
        {"select(2, pb.decode('quarry.test.Everything', '\\122\\1\\8'))", "invalid bytes for 'quarry.test.Point' at offset 0"},
        {"pcall(pb.encode, 'quarry.test.Nope', {})", "type 'quarry.test.Nope' does not exist"},
        {"select(2, pcall(pb.encode, 'quarry.test.Point', {x = 'one'}))", "pb.encode: field 'x' expects an integer, got string"},
        {"select(2, pcall(pb.encode, 'quarry.test.Everything', {colour = 'PINK'}))",
         "pb.encode: field 'colour': unknown enum value 'PINK'"},
        {"select(2, pcall(pb.encode, 'quarry.test.Everything', {numbers = 3}))", "pb.encode: field 'numbers' expects a table, got number"},
        {"select(2, pcall(pb.decode, 'quarry.test.Colour', ''))", "type 'quarry.test.Colour' does not exist"},
        // Descriptor bytes that are not a set: false and where it stopped.
        {"table.concat({tostring(select(1, pb.load('\\10\\3\\34\\1'))), select(2, pb.load('\\10\\3\\34\\1'))}, ' ')", "false 0"},
        {"tostring(pb.load(''))", "true"},
        {"select(2, pb.loadfile('/nonexistent/x.desc'))", "cannot open /nonexistent/x.desc"},
    };
    for (const Case& c : cases)
    {
        std::string result = Text(c.m_Expression);
        EXPECT_NE(std::string::npos, result.find(c.m_Expected)) << c.m_Expression << " -> " << result;
    }
    // Unknown fields are skipped, known ones still read.
    Run("local m = pb.decode('quarry.test.Point', pb.pack('v s v v', 99 * 8 + 2, 'zz', 8, 6)) assert(m.x == 3)");
}
