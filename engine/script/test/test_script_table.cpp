// Lua tables to the "HDTB" image and back: exact bytes, the older versions,
// the error texts and the bounds of every read.

#include "script_test_util.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{
    // serialize(t) -> image: the size pass, then the writer into an exact buffer.
    int Serialize(lua_State* L)
    {
        // The size pass alone sets the bound the writer runs into: an estimate that is too small
        // ends in the writer's own error, one that is too large in the mismatch error below.
        uint32_t size = dmScript::CheckTableSize(L, 1);
        // A 16-byte aligned start is the writer's contract.
        std::vector<char> heap(size + 16);
        // Adding 15 and clearing the low four bits rounds the address up to a multiple of 16. It
        // moves by at most 15 bytes, which the 16 spare ones cover: an address ending in hex 8
        // moves on by 8, one ending in 0 stays.
        char* aligned = (char*)(((uintptr_t)heap.data() + 15) & ~(uintptr_t)15);
        uint32_t written = dmScript::CheckTable(L, aligned, size, 1);
        if (written != size)
            return luaL_error(L, "size pass %d, written %d", (int)size, (int)written);
        lua_pushlstring(L, aligned, written);
        return 1;
    }

    // write(t, buffer_size) -> image: the writer into a buffer of the given size.
    int WriteSized(lua_State* L)
    {
        uint32_t size = (uint32_t)luaL_checkinteger(L, 2);
        // The size argument bounds the writer, so it must not exceed these 4096 bytes; the largest
        // one in WriterErrors is 30.
        alignas(16) static char buffer[4096];
        uint32_t written = dmScript::CheckTable(L, buffer, size, 1);
        lua_pushlstring(L, buffer, written);
        return 1;
    }

    // deserialize(image) -> table, bytes consumed
    int Deserialize(lua_State* L)
    {
        size_t length = 0;
        const char* image = luaL_checklstring(L, 1, &length);
        // A copy in 32-bit words gives the reader a start aligned to 4, wherever the Lua string
        // lies. Length / 4 + 1 words hold any length: 27 bytes get 7 words (28 bytes), and an
        // empty image still gets one.
        std::vector<uint32_t> storage(length / 4 + 1);
        memcpy(storage.data(), image, length);
        // The table stays on the stack and the count goes on top of it, hence two results. The
        // reader is told the true length, not that of the rounded-up storage, so a cut image ends
        // for it exactly at the cut.
        uint32_t consumed = dmScript::PushTable(L, (const char*)storage.data(), (uint32_t)length);
        lua_pushinteger(L, consumed);
        return 2;
    }

    // Builds images byte by byte; offsets count from the image start.
    struct Image
    {
        // A std::string keeps embedded zero bytes, and its size is the current offset that Pad4
        // works from.
        std::string m_Bytes;

        Image& U8(uint8_t v) { m_Bytes.push_back((char)v); return *this; }
        // Copies the value in the host's byte order. The images in ExactBytes are little endian,
        // so the builders agree with them on such a host.
        Image& U16(uint16_t v) { m_Bytes.append((const char*)&v, 2); return *this; }
        Image& U32(uint32_t v) { m_Bytes.append((const char*)&v, 4); return *this; }
        Image& U64(uint64_t v) { m_Bytes.append((const char*)&v, 8); return *this; }
        Image& Raw(const std::string& s) { m_Bytes += s; return *this; }
        Image& Pad4() { while (m_Bytes.size() % 4) m_Bytes.push_back(0); return *this; }
        // A number value starts at a multiple of 4, not of 8. In {1} the count ends at 12, the
        // tags at 14 and the key at 18, so two zero bytes bring the double to 20 and the image to
        // 28 bytes.
        Image& F64(double v) { Pad4(); m_Bytes.append((const char*)&v, 8); return *this; }
        Image& Header(uint32_t version) { Raw("HDTB"); return U32(version); }
    };

    std::string Hex(const std::string& bytes)
    {
        std::string out;
        char b[4];
        // The unsigned type matters: a negative char would be sign-extended, so 0xC8 would format
        // as FFFFFFC8 and be cut to fit b.
        for (unsigned char c : bytes)
        {
            snprintf(b, sizeof(b), "%02X ", c);
            out += b;
        }
        // pop_back on an empty string is undefined, and ImageOf returns an empty one after a
        // failure.
        if (!out.empty())
            out.pop_back();
        return out;
    }
}

// ImageOf brings a table out to C++ as bytes, Read takes bytes back in and leaves the result in
// Lua globals, and the tests then compare inside Lua with same().
class TableTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        lua_register(L, "serialize", Serialize);
        lua_register(L, "write", WriteSized);
        lua_register(L, "deserialize", Deserialize);
        // The first loop finds entries of a that are missing or different in b, the second finds
        // keys that b has in excess; without it {} would equal {1}. Values that are not tables go
        // through ==, so vectors and the like, which come back as new objects, rely on their own
        // equality.
        ASSERT_EQ("", Run(
            "function same(a, b)\n"
            "  if type(a) ~= 'table' or type(b) ~= 'table' then return a == b end\n"
            "  for k, v in pairs(a) do if not same(v, b[k]) then return false end end\n"
            "  for k in pairs(b) do if a[k] == nil then return false end end\n"
            "  return true\n"
            "end\n"));
    }

    // The image of the table the Lua expression gives.
    std::string ImageOf(const char* expression)
    {
        // The expression runs as a chunk of its own, so it can use globals set earlier, such as h
        // or expected, but no locals of another chunk.
        std::string code = std::string("return serialize(") + expression + ")";
        std::string bytes;
        // The call runs only if the chunk compiled. In all cases one value is left on the stack,
        // the image or the error text, so a single pop below serves both branches.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            ADD_FAILURE() << lua_tostring(L, -1);
        }
        else
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            // The explicit length keeps the zero bytes of the image. The copy has to be made
            // before the pop, after which Lua may collect the string that text points into.
            bytes.assign(text, length);
        }
        lua_pop(L, 1);
        return bytes;
    }

    // Reads image and keeps it as the global 'read'; "" or the error text.
    std::string Read(const std::string& image)
    {
        lua_pushlstring(L, image.data(), image.size());
        lua_setglobal(L, "image");
        // An error leaves the assignment undone, so 'read' and 'consumed' still hold the values of
        // the previous successful call. Tests therefore assert "" before they look at them.
        return Run("read, consumed = deserialize(image)");
    }
};

TEST_F(TableTest, ExactBytes)
{
    EXPECT_EQ("48 44 54 42 04 00 00 00 00 00 00 00", Hex(ImageOf("{}")));
    EXPECT_EQ("48 44 54 42 04 00 00 00 01 00 00 00 03 03 01 00 00 00 00 00 00 00 00 00 00 00 F0 3F", Hex(ImageOf("{1}")));
    // A negative key: tag 64 and the magnitude; a boolean is one byte.
    EXPECT_EQ("48 44 54 42 04 00 00 00 01 00 00 00 40 01 03 00 00 00 01", Hex(ImageOf("{[-3] = true}")));
    // A string key and value: u32 length and the bytes, no NUL.
    EXPECT_EQ("48 44 54 42 04 00 00 00 01 00 00 00 04 04 01 00 00 00 6B 02 00 00 00 76 76", Hex(ImageOf("{k = 'vv'}")));
}

TEST_F(TableTest, HashKeysMakeVersion5)
{
    ASSERT_EQ("", Run("h = hash('key')"));
    HashValue64 h = dmHashString64("key");
    Image expected;
    // Tag 65 is the hash key and tag 1 the boolean value. The 8 hash bytes follow the tags at
    // offset 14 without padding, which gives 23 bytes in all.
    expected.Header(5).U32(1).U8(65).U8(1).U64(h).U8(1);
    EXPECT_EQ(Hex(expected.m_Bytes), Hex(ImageOf("{[h] = true}")));

    // The version belongs to the whole image, so a hash key two levels down still has to turn the
    // outer header into version 5.
    struct { const char* m_Table; uint32_t m_Version; } cases[] = {
        {"{a = {b = {[h] = 1}}}", 5},
        {"{a = {b = {c = h}}}", 4},  // a hash value is no hash key
        {"{1, 2, {x = 'y'}}", 4},
    };
    for (auto& c : cases)
    {
        std::string image = ImageOf(c.m_Table);
        ASSERT_GE(image.size(), 8u) << c.m_Table;
        uint32_t version;
        // The version sits at offset 4, behind the four magic bytes; the size check above keeps
        // this copy inside the image.
        memcpy(&version, image.data() + 4, 4);
        EXPECT_EQ(c.m_Version, version) << c.m_Table;
        ASSERT_EQ("", Read(image)) << c.m_Table;
        EXPECT_EQ("true", Eval((std::string("return tostring(same(read, ") + c.m_Table + "))").c_str())) << c.m_Table;
    }
}

TEST_F(TableTest, RoundTripsAndSizePass)
{
    // serialize fails when the size pass differs from the written length;
    // the nested tables and user values sit at every offset modulo 4.
    const char* tables[] = {
        "{}",
        "{1, 2.5, -7, 'text', true, false}",
        "{a = {b = {c = {}}}, [10] = 'ten', [-4] = 4}",
        "{x = 'a', y = {1}, z = 'abc', w = {v = vmath.vector3(1, 2, 3)}, q = true}",
        ("{v3 = vmath.vector3(1, 2, 3), v4 = vmath.vector4(1, 2, 3, 4), q = vmath.quat(0.5, 0.5, 0.5, 0.5),"
         " m = vmath.matrix4_translation(vmath.vector3(1, 2, 3)), h = hash('x'), u = msg.url('a:/b#c'), [hash('k')] = {1}}"),
        "{ 'a', 'ab', 'abc', 'abcd', {true}, {false, 1.25}, 'x', 3 }",
    };
    for (const char* t : tables)
    {
        std::string image = ImageOf(t);
        ASSERT_FALSE(image.empty()) << t;
        ASSERT_EQ("", Read(image)) << t;
        EXPECT_EQ("true", Eval((std::string("return tostring(same(read, ") + t + "))").c_str())) << t;
        // The consumed count leaves out the 8 header bytes: the 12-byte image of {} counts as 4.
        EXPECT_EQ(std::to_string(image.size() - 8), Eval("return tostring(consumed)")) << t;
    }
    // Reads single components by name, so a mix-up in their order shows even if same() were to
    // miss it. The translation (3, 2, 1) puts its x into m03 and its y into m13. The url path is a
    // hash and is compared as one; a mismatch would print "false".
    EXPECT_EQ("m03=3 m13=2 x=1 w=0.5 path=/b", Eval(
        "local t = deserialize(serialize({m = vmath.matrix4_translation(vmath.vector3(3, 2, 1)), v = vmath.vector3(1, 0, 0),"
        " q = vmath.quat(0, 0, 0.5, 0.5), u = msg.url('a:/b#c')}))\n"
        "return string.format('m03=%g m13=%g x=%g w=%g path=%s', t.m.m03, t.m.m13, t.v.x, t.q.w, tostring(t.u.path == hash('/b') and '/b'))"));
}

TEST_F(TableTest, NumberKeys)
{
    // Fractions are dropped toward zero: 2.5 becomes 2 and -0.5 becomes 0, where rounding down
    // would give -1. 4294967295 is the largest 32-bit magnitude. The keys are looked up by value,
    // so the order of pairs() has no effect.
    EXPECT_EQ("2 0 -3 4294967295", Eval(
        "local t = deserialize(serialize({[2.5] = 'a', [-0.5] = 'b', [-3] = 'c', [4294967295] = 'd'}))\n"
        "local keys = {}\n"
        "for k, v in pairs(t) do keys[v] = k end\n"
        "return string.format('%d %d %d %d', keys.a, keys.b, keys.c, keys.d)"));
}

TEST_F(TableTest, SharedTablesAreWrittenTwice)
{
    // Two references to one table are no recursion: the contents are written for each, and the
    // reader builds two equal but separate tables.
    EXPECT_EQ("true false", Eval(
        "local shared = {1, 2}\n"
        "local t = deserialize(serialize({a = shared, b = shared}))\n"
        "return tostring(same(t.a, t.b)) .. ' ' .. tostring(rawequal(t.a, t.b))"));
}

TEST_F(TableTest, WriterErrors)
{
    // The sizes in the messages leave out the 8 header bytes. With 13 bytes, 5 remain: the count
    // takes 4, and one byte cannot hold both tags. With 20, 12 remain: count, tags and key length
    // take 10, leaving 2 for the three bytes of 'abc'. With 25 and 1.5, 17 remain: count, tags,
    // key and padding take 12, leaving 5 for an 8-byte double. A buffer of exactly 8 bytes is
    // already refused as too small for the header.
    struct { const char* m_Code; const char* m_Error; } cases[] = {
        {"local t = {}; t.self = t; serialize(t)", "Save table is recursive!"},
        {"local t = {a = {}}; t.a.b = {t}; serialize(t)", "Save table is recursive!"},
        {"serialize({f = print})", "unsupported value type in table: function"},
        {"serialize({u = vmath.vector({1, 2})})", "unsupported value type in table: userdata"},
        {"serialize({[true] = 1})", "keys in table must be of type number, string or hash (found boolean)"},
        {"serialize({[4294967296] = 1})", "index out of bounds, max is 4294967295"},
        {"serialize({[-4294967296] = 1})", "index out of bounds, max is 4294967295"},
        {"serialize(5)", "bad argument #1"},
        {"write({}, 8)", "buffer (8 bytes) too small for header (8 bytes)"},
        {"write({}, 11)", "table too large"},
        {"write({true}, 13)", "buffer (5 bytes) too small for table, exceeded at key for element #1"},
        {"write({abc = 1}, 20)", "buffer (12 bytes) too small for table, exceeded at 'abc' for element #1"},
        {"write({1.5}, 25)", "buffer (17 bytes) too small for table, exceeded at value (number) for element #1"},
        {"write({[hash('h')] = 1}, 19)", "buffer (11 bytes) too small for table, exceeded at key (hash) for element #1"},
        {"write({k = 'value'}, 25)", "buffer (17 bytes) too small for table, exceeded at 'value' for element #1"},
        {"write({vmath.vector3()}, 30)", "buffer (22 bytes) too small for table, exceeded at value (userdata) for element #1"},
    };
    for (auto& c : cases)
    {
        std::string error = Run(c.m_Code);
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << "\n" << error;
    }
}

TEST_F(TableTest, NestingLimit)
{
    // The table is built from the inside out in a loop, so nest(n) has exactly n levels, the empty
    // one included, and needs no deep call stack itself.
    const char* nest =
        "function nest(n) local t = {} for i = 1, n - 1 do t = {t} end return t end\n";
    ASSERT_EQ("", Run(nest));
    EXPECT_EQ("", Run("local image = serialize(nest(1000)); assert(deserialize(image))"));
    EXPECT_NE(std::string::npos, Run("serialize(nest(1001))").find("Table is nested too deeply (1001 levels, max is 1000)"));
    EXPECT_NE(std::string::npos, Run("dmscript_size = nest(100000); serialize(dmscript_size)").find("Table is nested too deeply"));

    // Hostile images nest deeper than any writer does.
    for (uint32_t depth : {1001u, 200000u})
    {
        Image image;
        image.Header(4);
        // A round opens one table: count 1, number key tag, table value tag, key 1. The count of 0
        // after the loop closes the innermost, so depth 1001 is 1000 rounds and one empty table.
        for (uint32_t i = 0; i + 1 < depth; ++i)
            image.U32(1).U8(3).U8(5).U32(1);
        image.U32(0);
        std::string error = Read(image.m_Bytes);
        // Both depths must report 1001 levels: the reader has to stop at the first level over the
        // limit instead of descending through all 200000.
        EXPECT_NE(std::string::npos, error.find("Table is nested too deeply (1001 levels, max is 1000)")) << error;
    }
}

TEST_F(TableTest, OlderVersionsReadLikeTheCurrentOne)
{
    // {[1] = "a", [200] = true, x = 2.5, [h] = "h"}
    ASSERT_EQ("", Run("expected = {[1] = 'a', [200] = true, x = 2.5, [hash('hk')] = 'h'}"));
    HashValue64 h = dmHashString64("hk");
    std::string current = ImageOf("expected");

    // Version 1 has a 16-bit count, varint number keys and strings ended by a NUL. The varint C8
    // 01 is 0x48 + (1 << 7) = 72 + 128 = 200. The two-argument string constructor is needed, as a
    // plain literal would lose the NUL.
    Image v1;
    v1.Header(1).U16(4)
        .U8(3).U8(4).U8(1).Raw(std::string("a\0", 2))
        .U8(3).U8(1).U8(0xC8).U8(0x01).U8(1)  // 200 as LEB128
        .U8(4).U8(3).Raw(std::string("x\0", 2)).F64(2.5)
        .U8(65).U8(4).U64(h).Raw(std::string("h\0", 2));
    // Version 2 swaps the NUL for a 32-bit length in front of the string; number keys are still
    // varints.
    Image v2;
    v2.Header(2).U16(4)
        .U8(3).U8(4).U8(1).U32(1).Raw("a")
        .U8(3).U8(1).U8(0xC8).U8(0x01).U8(1)
        .U8(4).U8(3).U32(1).Raw("x").F64(2.5)
        .U8(65).U8(4).U64(h).U32(1).Raw("h");
    // Version 3 stores number keys as plain 32-bit values and keeps the 16-bit count. The padding
    // before 2.5 depends on all that precedes it: none in version 1, two bytes in version 2, one
    // here.
    Image v3;
    v3.Header(3).U16(4)
        .U8(3).U8(4).U32(1).U32(1).Raw("a")
        .U8(3).U8(1).U32(200).U8(1)
        .U8(4).U8(3).U32(1).Raw("x").F64(2.5)
        .U8(65).U8(4).U64(h).U32(1).Raw("h");
    // The first image comes from the writer and is version 5 because of the hash key; the others
    // are built by hand. All four must give the same table.
    for (const std::string& image : {current, v1.m_Bytes, v2.m_Bytes, v3.m_Bytes})
    {
        ASSERT_EQ("", Read(image)) << Hex(image);
        EXPECT_EQ("true", Eval("return tostring(same(read, expected))")) << Hex(image);
        EXPECT_EQ(std::to_string(image.size() - 8), Eval("return tostring(consumed)"));
    }

    // A version 3 negative key.
    Image negative;
    negative.Header(3).U16(1).U8(64).U8(1).U32(3).U8(1);
    ASSERT_EQ("", Read(negative.m_Bytes));
    EXPECT_EQ("true", Eval("return tostring(read[-3])"));

    // Versions 1 and 2 have no negative tag.
    Image old_negative;
    // The same tag that version 3 reads as a negative key is an error here, so the set of key tags
    // depends on the version in the header.
    old_negative.Header(2).U16(1).U8(64).U8(1).U32(3).U8(1);
    EXPECT_NE(std::string::npos, Read(old_negative.m_Bytes).find("Unknown key type 64"));

    // A varint of six bytes with bit 7 set in the sixth.
    Image bad_varint;
    // Five groups of 7 bits already cover 32 bits, so a sixth byte that still asks for more cannot
    // belong to a valid key.
    bad_varint.Header(1).U16(1).U8(3).U8(1).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(1);
    EXPECT_NE(std::string::npos, Read(bad_varint.m_Bytes).find("Invalid number encoding"));
}

TEST_F(TableTest, ReaderIgnoresTrailingBytesAndKeepsLastDuplicate)
{
    Image image;
    // Entries are stored in image order, so the second "k" overwrites the first.
    image.Header(4).U32(2)
        .U8(4).U8(4).U32(1).Raw("k").U32(5).Raw("first")
        .U8(4).U8(4).U32(1).Raw("k").U32(4).Raw("last")
        .Raw("trailing garbage");
    ASSERT_EQ("", Read(image.m_Bytes));
    EXPECT_EQ("last", Eval("return read.k"));
    // The 16 bytes of garbage are not counted: of 59 bytes, 8 are header and 16 garbage, so 35
    // were consumed.
    EXPECT_EQ(std::to_string(image.m_Bytes.size() - 8 - 16), Eval("return tostring(consumed)"));
}

TEST_F(TableTest, ReaderErrors)
{
    // The 28 bytes are header 0-7, count 8-11, tags 12-13, key 14-17, padding 18-19 and the double
    // 20-27. The cuts below land in the header, before the count, between the tags, inside the key
    // and one byte short of the end.
    std::string one = ImageOf("{1}");
    Image v6;
    v6.Header(6).U32(0);
    Image bad_magic;
    // A wrong magic is reported as version 0 whatever the version field holds, here 4.
    bad_magic.Raw("HDTX").U32(4).U32(0);
    Image bad_tag;
    bad_tag.Header(4).U32(1).U8(9).U8(1);
    Image bad_value;
    // Value tags are Lua's type numbers, so 6 is a function: a known type, but not one an image
    // may hold. The 42 in the next image is no Lua type at all. The "zz" behind the key ends up in
    // the message.
    bad_value.Header(4).U32(1).U8(3).U8(6).U32(1).Raw("zz");
    Image bad_value_number;
    bad_value_number.Header(4).U32(1).U8(3).U8(42).U32(1);
    Image bad_subtype;
    // The subtype byte at offset 18 is followed by one byte of padding, so "abc" starts at 20.
    bad_subtype.Header(4).U32(1).U8(3).U8(7).U32(1).U8(9).Pad4().Raw("abc");
    Image v1_no_nul;
    // The three characters run to the end of the image, and the reader asks for one byte more, the
    // NUL: 4 wanted, 3 left.
    v1_no_nul.Header(1).U16(1).U8(4).U8(1).Raw("abc");
    Image short_count;
    // Version 4 needs a 32-bit count, and two bytes are there.
    short_count.Header(4).U16(1);

    struct { std::string m_Image; const char* m_Error; } cases[] = {
        {one.substr(0, 7), "Not enough data to read table header (buffer size: 7, header size: 8)"},
        {v6.m_Bytes, "Unsupported serialized table data: version = 0x6 (current = 0x5)"},
        {bad_magic.m_Bytes, "Unsupported serialized table data: version = 0x0 (current = 0x5)"},
        {one.substr(0, 8), "Reading outside of buffer after table header element #0 (depth: #0)"},
        {short_count.m_Bytes, "Reading outside of buffer at before element"},
        {one.substr(0, 13), "Reading outside of buffer after key-value tags element #1"},
        {one.substr(0, 16), "Reading outside of buffer after key number element #1"},
        {one.substr(0, 27), "Reading outside of buffer after value number element #1 (depth: #0)"},
        {bad_tag.m_Bytes, "Unknown key type 9"},
        {bad_value.m_Bytes, "Table contains invalid value type (function) at element #0: zz"},
        {bad_value_number.m_Bytes, "Table contains invalid value type (unknown) at element #0"},
        {bad_subtype.m_Bytes, "Table contains invalid UserData subtype (9) at element #0: abc"},
        {v1_no_nul.m_Bytes, "Reading outside of buffer at element #1 (string): wanted to read: 4 bytes left: 3"},
    };
    for (auto& c : cases)
    {
        std::string error = Read(c.m_Image);
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << Hex(c.m_Image) << "\n" << error;
    }
}

TEST_F(TableTest, TruncatedImageShowsTheTrace)
{
    std::string image = ImageOf("{1.5, s = 'text'}");
    // Cut inside the length of the string value.
    std::string error = Read(image.substr(0, image.size() - 6));
    EXPECT_NE(std::string::npos, error.find("Reading outside of buffer after value string element #2 (depth: #0)")) << error;
    // The full image has 43 bytes, with the value's length at 35-38. The cut leaves 37, so reading
    // the length overshoots by 2. The trace gives the entry count and then the key and value kinds
    // met so far.
    EXPECT_NE(std::string::npos, error.find("Bytes OOB: -2].\n'{2|KNVNKSVS'")) << error;

    // Cut inside the string's bytes.
    error = Read(image.substr(0, image.size() - 1));
    // The wanted 8 bytes are the 4 of the length and the 4 of the text, counted from the start of
    // the length.
    EXPECT_NE(std::string::npos, error.find("Reading outside of buffer at element #2 (string) [value_len=4]: wanted to read: 8 bytes left: 7"))
        << error;
    EXPECT_NE(std::string::npos, error.find("'{2|KNVNKSVS'")) << error;

    // A nested table cut short names its depth; every user value kind is bounded.
    std::string nested = ImageOf("{{{vmath.vector4(1, 2, 3, 4)}}}");
    error = Read(nested.substr(0, nested.size() - 1));
    // Depth counts from 0 at the outer table, so the third table is #2. The trace opens a brace
    // for each table entered.
    EXPECT_NE(std::string::npos, error.find("after udata vec4 element #1 (depth: #2)")) << error;
    EXPECT_NE(std::string::npos, error.find("'{1|KN{1|KN{1|KNVUV4'")) << error;
}

TEST_F(TableTest, TraceKeepsTheLast128Characters)
{
    // 100 string entries: the trace of the failing read is cut at the front.
    std::string image = ImageOf("(function() local t = {} for i = 1, 100 do t[i] = 's' end return t end)()");
    std::string error = Read(image.substr(0, image.size() - 1));
    size_t quote = error.find("\n'");
    ASSERT_NE(std::string::npos, quote) << error;
    // Skips the newline and the opening quote and drops the closing quote, three characters in
    // all; the trace has to be the last thing in the message.
    std::string trace = error.substr(quote + 2, error.size() - quote - 3);
    // 100 entries at four characters each make far more than 128, so the front is lost and the
    // failing entry at the end is kept.
    EXPECT_EQ(128u, trace.size()) << trace;
    EXPECT_EQ("KNVS", trace.substr(trace.size() - 4));
}

TEST_F(TableTest, EveryPrefixOfAnImageFailsCleanly)
{
    std::string image = ImageOf(
        "{1, 'two', {three = 3}, v = vmath.vector3(1, 2, 3), q = vmath.quat(), m = vmath.matrix4(), h = hash('h'),"
        " u = msg.url('a:/b#c'), [hash('k')] = false}");
    for (size_t n = 0; n < image.size(); ++n)
        EXPECT_NE("", Read(image.substr(0, n))) << n;
    // The whole image must read, which shows that the failures above came from the cuts alone.
    EXPECT_EQ("", Read(image));
}
