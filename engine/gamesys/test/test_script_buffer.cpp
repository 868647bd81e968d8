// The buffer module: creation, stream views and their value conversions,
// the two copies, metadata, descriptions and buffers held by resources.

#include <gtest/gtest.h>

#include "gamesys/resources/res_buffer.h"
#include "gamesys/scripts/script_buffer.h"
#include "script_lua.h"
#include "world_fixture.h"

using scriptlua::ScriptLua;

namespace
{
    // Feeds Lua chunks to the buffer module and compares the text that comes back: Eval gives a
    // chunk's result, Run gives the raised error or an empty string. Each test makes its own
    // ScriptLua, so globals last only for one test, while the chunks within a test share a state.
    // This prelude declares the buffer b with 4 elements of two interleaved streams. Its trailing
    // space matters, because more Lua is appended directly.
    const char* MAKE = "local b = buffer.create(4, { {name = hash('position'), type = buffer.VALUE_TYPE_FLOAT32, count = 3},"
                       " {name = 'bytes', type = buffer.VALUE_TYPE_UINT8, count = 1} }) ";

    // Puts the prelude and the two stream views in front of the body, so a body can use b, s
    // (position, 4 * 3 = 12 values) and u (bytes, 4 values). They are locals, so each chunk works
    // on a fresh buffer and no case sees another's writes.
    std::string Chunk(const char* body)
    {
        return std::string(MAKE) + "local s = buffer.get_stream(b, 'position') local u = buffer.get_stream(b, 'bytes') " + body;
    }

    struct ErrorCase
    {
        // Lua that runs after the Chunk prelude, so it may refer to b, s and u.
        const char* m_Chunk;
        const char* m_Error; // a part of the raised text
    };
}

TEST(ScriptBuffer, RefusedUses)
{
    ScriptLua lua;
    // Several numbers here would look valid if they were cut to a narrower type first: 4294967297
    // becomes 1 in 32 bits, a count of 257 becomes 1 in 8 bits, and offset 4294967295 plus 2
    // values wraps to 1. The expected texts prove the full number is checked. Stream copies are
    // bounded in values, not elements: offset 10 plus 3 is 13, past the 12 values of s, though the
    // message prints the element count 4.
    const ErrorCase cases[] = {
        {"buffer.create(0, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} })", "Number of elements must be positive: 0"},
        {"buffer.create(4294967297, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} })",
         "integer between -9223372036854775808 and 4294967295 expected, got 4294967297"},
        {"buffer.create(0/0, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} })", "integer expected"},
        {"buffer.create(2.5, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} })", "integer expected, got 2.5"},
        {"buffer.create(-4294967296, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1} })",
         "Number of elements must be positive: -4294967296"},
        {"buffer.create(1, { {name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 257} })", "buffer.create: count: integer between 0 and 255"},
        {"buffer.create(1, { {name = 'a', type = 4294967296, count = 1} })", "buffer.create: type: integer between"},
        {"local x = s[4294967297]", "buffer.bufferstream only has valid indices between 1 and 12."},
        {"s[1.5] = 1", "integer expected, got 1.5"},
        {"buffer.copy_stream(s, 0, s, 0/0, 1)", "integer expected"},
        {"buffer.create(4, {})", "You must specify at least one stream declaration"},
        {"buffer.create(4, 5)", "Second argument must be a table"},
        {"buffer.create(4, { 5 })", "Expected table, got number"},
        {"buffer.create(4, { {name = 'p', count = 3} })", "Invalid stream value type: 9. Must be between 0 and 8."},
        {"buffer.create(4, { {name = 'p', type = -1, count = 3} })", "Invalid stream value type: -1"},
        {"buffer.create(4, { {name = 'p', type = 0, size = 3} })", "Unknown index name: size"},
        {"buffer.create(4, { {[1] = 'p'} })", "Unknown index type: number - 1"},
        {"local x = s[0]", "buffer.bufferstream only has valid indices between 1 and 12."},
        {"local x = s[13]", "buffer.bufferstream only has valid indices between 1 and 12."},
        {"s[13] = 1", "buffer.bufferstream only has valid indices between 1 and 12."},
        {"local x = s[-1]", "buffer.bufferstream only has valid indices between 1 and 12."},
        {"local x = s[0/0]", "integer expected"},
        {"local x = s['x']", "number expected, got string"},
        {"s[1] = nil", "number expected, got nil"},
        {"s[1] = 'x'", "number expected, got string"},
        {"local x = debug.getmetatable(s).__index(b, 1)", "bufferstream expected"},
        {"debug.getmetatable(s).__newindex(newproxy(), 1, 1)", "bufferstream expected"},
        {"buffer.get_stream(b, 'missing')", "Failed to get stream type"},
        {"buffer.get_stream({}, 'position')", "buffer expected"},
        {"buffer.copy_stream(s, 0, u, 0, 1)", "The types of the streams differ. Expected 'buffer.VALUE_TYPE_FLOAT32', got 'buffer.VALUE_TYPE_UINT8'"},
        {"buffer.copy_stream(s, 10, s, 0, 3)", "Trying to write too many values: Stream length: 4, Offset: 10, Values to copy: 3"},
        {"buffer.copy_stream(s, 0, s, 11, 2)", "Trying to read too many values: Stream length: 4, Offset: 11, Values to copy: 2"},
        {"buffer.copy_stream(s, -1, s, 0, 1)", "must be between 0 and"},
        {"buffer.copy_stream(s, 0, s, 0, -2)", "must be between 0 and"},
        {"buffer.copy_stream(s, 4294967295, s, 0, 2)", "Trying to write too many values"},
        {"buffer.copy_buffer(b, 0, b, 0, 0)", "Invalid elements to copy: 0"},
        {"buffer.copy_buffer(b, 3, b, 0, 2)", "Trying to write too many elements: Destination buffer length: 4, Offset: 3, Values to copy: 2"},
        {"buffer.copy_buffer(b, 0, b, 3, 2)", "Trying to read too many elements: Source buffer length: 4, Offset: 3, Values to copy: 2"},
        {"buffer.copy_buffer(b, -1, b, 0, 1)", "must be between 0 and"},
        {"buffer.set_metadata(b, 'm', {}, buffer.VALUE_TYPE_UINT8)", "invalid metadata"},
        {"buffer.set_metadata(b, 'm', {1}, 9)", "invalid metadata value type supplied: 9"},
        {"buffer.set_metadata(b, 'm', {1}, buffer.VALUE_TYPE_INT64)", "64 bit integer metadata are not supported."},
        {"buffer.set_metadata(b, 'm', {1, 2}, 0) buffer.set_metadata(b, 'm', {1}, 0)", "cannot set metadata for buffer"},
    };
    // A chunk that raises nothing returns an empty text, which holds no expected part, so a
    // missing error fails too. The second run happens only on failure, to print the actual text.
    for (const ErrorCase& c : cases)
        EXPECT_NE(std::string::npos, lua.Run(Chunk(c.m_Chunk).c_str()).find(c.m_Error)) << c.m_Chunk << "\n" << lua.Run(Chunk(c.m_Chunk).c_str());
}

// Lengths, one-based indices over interleaved streams, and each value
// type's conversion of a written number.
TEST(ScriptBuffer, StreamValues)
{
    ScriptLua lua;
    // The length of a buffer is its element count, while the length of a stream is elements times
    // components: 4 * 3 = 12 for s and 4 * 1 = 4 for u.
    EXPECT_EQ("4 12 4", lua.Eval(Chunk("return #b .. ' ' .. #s .. ' ' .. #u").c_str()));
    // Writes to both streams stay apart; index 5 is element 1's second value.
    EXPECT_EQ("2.5 0 7", lua.Eval(Chunk("for i = 1, 12 do s[i] = 0 end u[2] = 7 s[5] = 2.5 return s[5] .. ' ' .. s[4] .. ' ' .. u[2]").c_str()));
    // Numeric strings convert as numbers do, for the index and the value.
    EXPECT_EQ("7.25 7", lua.Eval(Chunk("s['2'] = '7.25' u[3] = '7' return s[2] .. ' ' .. u['3']").c_str()));
    struct Case
    {
        // The tail of a buffer.VALUE_TYPE_ constant name.
        const char* m_Type;
        // A Lua expression pasted unquoted into the chunk, so 0/0 is computed there and arrives as
        // NaN.
        const char* m_Value;
        // The number read back, as Lua turns it into text.
        const char* m_Read;
    };
    // The 8 and 16 bit types wrap: 300 - 256 = 44, 200 - 256 = -56, 70000 - 65536 = 4464. The 32
    // bit types clamp to their range instead, so -5 becomes 0 and 1e20 the largest value.
    // Fractions are cut toward zero, so -3.9 reads as -3, and NaN is stored as 0.
    const Case cases[] = {
        {"UINT8", "300", "44"},   {"UINT8", "-1", "255"},          {"INT8", "200", "-56"},
        {"UINT16", "70000", "4464"}, {"INT16", "-3.9", "-3"},      {"UINT32", "-5", "0"},
        {"UINT32", "1e20", "4294967295"}, {"INT32", "1e20", "2147483647"}, {"INT32", "-1e20", "-2147483648"},
        {"FLOAT32", "0.5", "0.5"}, {"UINT8", "0/0", "0"},
    };
    for (const Case& c : cases)
    {
        // One element with one component, so s[1] is the whole stream. This chunk declares its own
        // b and does not use the prelude.
        std::string chunk = std::string("local b = buffer.create(1, { {name = 'v', type = buffer.VALUE_TYPE_") + c.m_Type +
                            ", count = 1} }) local s = buffer.get_stream(b, 'v') s[1] = " + c.m_Value + " return s[1]";
        EXPECT_EQ(c.m_Read, lua.Eval(chunk.c_str())) << c.m_Type << " " << c.m_Value;
    }
}

// Copies walk each stream by its own stride; copy_buffer checks every
// stream before it writes, so one unmatched stream leaves all untouched.
TEST(ScriptBuffer, Copies)
{
    ScriptLua lua;
    // Stream w makes the elements of c wider than those of a, so one shared stride would read
    // wrong values. Offsets count values from zero, unlike the one-based indices: sc holds 0 1 2
    // 3, reading 3 values from offset 1 gives 1 2 3, and they land in sa[2] to sa[4].
    EXPECT_EQ("0 1 2 3 0 0", lua.Eval("local a = buffer.create(3, { {name = 'v', type = buffer.VALUE_TYPE_INT16, count = 2} })"
                                      " local c = buffer.create(2, { {name = 'v', type = buffer.VALUE_TYPE_INT16, count = 2},"
                                      " {name = 'w', type = buffer.VALUE_TYPE_FLOAT32, count = 1} })"
                                      " local sa, sc = buffer.get_stream(a, 'v'), buffer.get_stream(c, 'v')"
                                      " for i = 1, 6 do sa[i] = 0 end for i = 1, 4 do sc[i] = i - 1 end"
                                      " buffer.copy_stream(sa, 1, sc, 1, 3)"
                                      " return table.concat({sa[1], sa[2], sa[3], sa[4], sa[5], sa[6]}, ' ')"));
    // Here offsets and counts are in whole elements. With two values per element, element 1 of c
    // is sc[3] and sc[4], that is 5 and 6, and it replaces only the second half of a.
    EXPECT_EQ("9 9 5 6", lua.Eval("local a = buffer.create(2, { {name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 2} })"
                                  " local c = buffer.create(2, { {name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 2} })"
                                  " local sa, sc = buffer.get_stream(a, 'v'), buffer.get_stream(c, 'v')"
                                  " for i = 1, 4 do sa[i] = 9 sc[i] = i + 2 end"
                                  " buffer.copy_buffer(a, 1, c, 1, 1)"
                                  " return table.concat({sa[1], sa[2], sa[3], sa[4]}, ' ')"));
    // Stream v matches and comes first in the declaration, so copying before checking would leave
    // 5 6 in a. The zeros show that nothing was written. If the error differs, its text takes the
    // place of ok in the result.
    EXPECT_EQ("ok 0 0", lua.Eval("local a = buffer.create(2, { {name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 1} })"
                                 " local c = buffer.create(2, { {name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 1},"
                                 " {name = 'extra', type = buffer.VALUE_TYPE_UINT8, count = 1} })"
                                 " local sa, sc = buffer.get_stream(a, 'v'), buffer.get_stream(c, 'v')"
                                 " sa[1], sa[2], sc[1], sc[2] = 0, 0, 5, 6"
                                 " local ok, err = pcall(buffer.copy_buffer, a, 0, c, 0, 2)"
                                 " return (not ok and err:find('Destination buffer has no stream named: extra') and 'ok' or tostring(err))"
                                 " .. ' ' .. sa[1] .. ' ' .. sa[2]"));
}

TEST(ScriptBuffer, MetadataBytesAndText)
{
    ScriptLua lua;
    // Metadata is stored under a plain string and found again by its hash, so both name the same
    // entry. The trailing 5 is the second return value, the number of VALUE_TYPE_INT16.
    EXPECT_EQ("1 -2 3 5", lua.Eval(Chunk("buffer.set_metadata(b, 'm', {1, -2, 3}, buffer.VALUE_TYPE_INT16)"
                                         " local v, t = buffer.get_metadata(b, hash('m')) return table.concat(v, ' ') .. ' ' .. t").c_str()));
    // Metadata converts as stream values do: -1 written as UINT8 wraps to 255.
    EXPECT_EQ("0.25 255", lua.Eval(Chunk("buffer.set_metadata(b, 'f', {0.25}, buffer.VALUE_TYPE_FLOAT32)"
                                         " buffer.set_metadata(b, 'u', {-1}, buffer.VALUE_TYPE_UINT8)"
                                         " return buffer.get_metadata(b, 'f')[1] .. ' ' .. buffer.get_metadata(b, 'u')[1]").c_str()));
    // An unknown name yields nil for both results and raises nothing, unlike get_stream with a
    // missing stream.
    EXPECT_EQ("true", lua.Eval(Chunk("local v, t = buffer.get_metadata(b, 'none') return v == nil and t == nil").c_str()));
    // Element data as stored, or one stream's values packed.
    EXPECT_EQ("4 1 2 3 4", lua.Eval(Chunk("for i = 1, 4 do u[i] = i end local x = buffer.get_bytes(b, 'bytes')"
                                          " return #x .. ' ' .. x:byte(1) .. ' ' .. x:byte(2) .. ' ' .. x:byte(3) .. ' ' .. x:byte(4)").c_str()));
    // Without a stream name the padding is included: 12 bytes of floats and 1 byte take up 16
    // bytes per element.
    EXPECT_EQ("true", lua.Eval(Chunk("return #buffer.get_bytes(b) == 4 * 16").c_str()));
    // The version number is not fixed by the test, so the text is checked in two parts around it.
    const std::string text = lua.Eval(Chunk("return tostring(b)").c_str());
    EXPECT_EQ(0u, text.find("buffer.buffer(count = 4, version = ")) << text;
    EXPECT_NE(std::string::npos, text.find(", { hash(\"position\"), buffer.VALUE_TYPE_FLOAT32, 3 }, "
                                           "{ hash(\"bytes\"), buffer.VALUE_TYPE_UINT8, 1 })")) << text;
    EXPECT_EQ("buffer.bufferstream({ hash(\"position\"), buffer.VALUE_TYPE_FLOAT32, 3 })", lua.Eval(Chunk("return tostring(s)").c_str()));
}

// Native entry points: a natively owned buffer outlives its Lua values; a
// stream keeps its buffer value alive; a destroyed buffer is refused.
TEST(ScriptBuffer, NativeEntryPoints)
{
    ScriptLua lua;
    dmBuffer::StreamDeclaration decl = {dmHashString64("data"), dmBuffer::VALUE_TYPE_UINT8, 1, 0};
    dmBuffer::HBuffer handle = 0;
    ASSERT_EQ(dmBuffer::RESULT_OK, dmBuffer::Create(3, &decl, 1, &handle));
    // OWNER_C leaves the buffer to native code: collecting the Lua value must not destroy it, and
    // the test does so itself below.
    dmScript::PushBuffer(lua.L, dmScript::LuaHBuffer(handle, dmScript::OWNER_C));
    lua_setglobal(lua.L, "native");
    EXPECT_EQ("3", lua.Eval("return #native"));
    lua_getglobal(lua.L, "native");
    ASSERT_NE(nullptr, dmScript::ToBuffer(lua.L, -1));
    EXPECT_EQ(handle, dmGameSystem::UnpackLuaBuffer(dmScript::CheckBuffer(lua.L, -1)));
    lua_pop(lua.L, 1);
    // Dropping the global and collecting leaves the stream as the only way to the buffer; the
    // write must still succeed.
    EXPECT_EQ("", lua.Run("stream = buffer.get_stream(native, 'data') native = nil collectgarbage() stream[1] = 4"));
    EXPECT_TRUE(dmBuffer::IsBufferValid(handle));
    dmBuffer::Destroy(handle);
    // The stream still holds the old handle, so each access has to check it again.
    EXPECT_NE(std::string::npos, lua.Run("stream[1] = 5").find("The buffer handle is invalid"));
    lua_pushnumber(lua.L, 1);
    // ToBuffer answers null for a value that is not a buffer.
    EXPECT_EQ(nullptr, dmScript::ToBuffer(lua.L, -1));
    lua_pop(lua.L, 1);
}

// A buffer value of a buffer resource: after the last release it raises
// "stale" and its collection leaves the freed resource alone.
TEST(ScriptBuffer, ResourceBufferGoesStale)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            gamesystest::World scene(window);
            // Declared after the scene, so it is destroyed first, while the factory its values may
            // refer to still exists.
            ScriptLua lua(scene.m_Factory);
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/buffers/streams.bufferc", &resource));
            // Get gave the first reference. This second one stands for the reference the Lua value
            // counts on, so two releases are needed to free the resource.
            dmResource::IncRef(scene.m_Factory, resource);
            dmScript::PushBuffer(lua.L, dmScript::LuaHBuffer(scene.m_Factory, (dmGameSystem::BufferResource*)resource));
            lua_setglobal(lua.L, "held");
            EXPECT_EQ("5", lua.Eval("return #held"));
            // The value's reference and ours.
            dmResource::Release(scene.m_Factory, resource);
            dmResource::Release(scene.m_Factory, resource);
            // Confirms the resource is really gone; otherwise the next check would not be testing
            // a stale value.
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/buffers/streams.bufferc")));
            EXPECT_NE(std::string::npos, lua.Run("buffer.get_stream(held, 'position')").find("The buffer handle was stale"));
            EXPECT_EQ("", lua.Run("held = nil collectgarbage()"));
        });
}
