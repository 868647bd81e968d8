// Lua tables to data-definition records and back.

#include "script_test_util.h"

#include "ddf/ddf.h"
#include "script/ddf_script.h"
#include "script/lua_ddf.h"
#include "script/sys_ddf.h"
#include "test_script_ddf.h"

#include <stddef.h>
#include <string.h>

#include <string>

using namespace dmScriptTestDDF;

namespace
{
    // Converts Lua tables into message records with CheckDDF and back into tables with PushDDF,
    // and checks the bytes in between. The Lua functions registered here share one buffer:
    // to_record overwrites it, from_record reads whatever was left there last, and the tests look
    // at the same bytes through Record and TextAt. In that buffer text and list fields hold
    // offsets from its start instead of pointers, until ResolvePointers rewrites them. Types are
    // looked up by the hash of their name, so they have to be registered before the first
    // conversion.
    const uint32_t MESSAGE_BUFFER_SIZE = 2048;
    // Lists are placed at offsets that are multiples of 16; with the buffer itself aligned to 16
    // their addresses are aligned as well.
    alignas(16) char g_Buffer[MESSAGE_BUFFER_SIZE];
    // Set only when a conversion succeeds: an error raised in CheckDDF skips the assignment and
    // leaves the previous size.
    uint32_t g_Used = 0;

    // Never returns null, because luaL_error does not return; the callers use the result
    // unchecked.
    const dmDDF::Descriptor* DescriptorArgument(lua_State* L)
    {
        const dmDDF::Descriptor* d = dmDDF::GetDescriptorFromHash(dmHashString64(luaL_checkstring(L, 1)));
        if (!d)
            luaL_error(L, "no descriptor %s", lua_tostring(L, 1));
        return d;
    }

    // to_record(type name, table): builds the record in the message buffer
    int ToRecord(lua_State* L)
    {
        const dmDDF::Descriptor* d = DescriptorArgument(L);
        // The 2 is the stack index of the table. A table that does not fit or does not match
        // raises a Lua error, which Run gives back as text.
        g_Used = dmScript::CheckDDF(L, d, g_Buffer, MESSAGE_BUFFER_SIZE, 2);
        lua_pushinteger(L, g_Used);
        return 1;
    }

    // from_record(type name): the message buffer's record as a table
    int FromRecord(lua_State* L)
    {
        // The true says that the record's text and list fields are offsets from the buffer's
        // start; RecordsWithPointers passes false for real pointers.
        dmScript::PushDDF(L, DescriptorArgument(L), g_Buffer, true);
        return 1;
    }

    // round_trip(type name, table)
    int RoundTrip(lua_State* L)
    {
        // Called as a plain function on the same stack, so the size it pushes has to be popped.
        // The type name stays at index 1, where FromRecord looks for it.
        ToRecord(L);
        lua_pop(L, 1);
        return FromRecord(L);
    }

    // Nothing checks T against the buffer: it has to be the type of the record written last.
    template <typename T> const T* Record()
    {
        return (const T*)g_Buffer;
    }

    // Takes the number held in a text field's pointer member, which is why callers cast the member
    // to an integer instead of following it.
    const char* TextAt(uintptr_t offset_word)
    {
        return g_Buffer + offset_word;
    }
}

class DDFTest : public ScriptTest
{
protected:
    // Runs once before the fixture's first test, as the registered types do not belong to a Lua
    // state.
    static void SetUpTestSuite()
    {
        dmDDF::RegisterAllTypes();
    }

    // The functions are globals of L, so they are registered again for every test, after the base
    // fixture has set up.
    void SetUp() override
    {
        ScriptTest::SetUp();
        lua_register(L, "to_record", ToRecord);
        lua_register(L, "from_record", FromRecord);
        lua_register(L, "round_trip", RoundTrip);
    }
};

TEST_F(DDFTest, ScriptLibraryMessages)
{
    struct Case
    {
        // Pairs the name scripts use with the generated descriptor and the record's size in memory
        // on a 64-bit platform.
        const char*              m_Name;
        const dmDDF::Descriptor* m_Descriptor;
        uint32_t                 m_Size;
    };
    // The messages of size 1 are those without fields, since an empty C++ struct still takes one
    // byte.
    const Case cases[] = {
        {"lua_ref", dmScriptDDF::LuaRef::m_DDFDescriptor, 8},
        {"lua_source", dmLuaDDF::LuaSource::m_DDFDescriptor, 88},
        {"lua_module", dmLuaDDF::LuaModule::m_DDFDescriptor, 312},
        {"property_declaration_entry", dmPropertiesDDF::PropertyDeclarationEntry::m_DDFDescriptor, 48},
        {"property_declarations", dmPropertiesDDF::PropertyDeclarations::m_DDFDescriptor, 176},
        {"exit", dmSystemDDF::Exit::m_DDFDescriptor, 4},
        {"toggle_profile", dmSystemDDF::ToggleProfile::m_DDFDescriptor, 1},
        {"toggle_physics_debug", dmSystemDDF::TogglePhysicsDebug::m_DDFDescriptor, 1},
        {"start_record", dmSystemDDF::StartRecord::m_DDFDescriptor, 16},
        {"stop_record", dmSystemDDF::StopRecord::m_DDFDescriptor, 1},
        {"reboot", dmSystemDDF::Reboot::m_DDFDescriptor, 48},
        {"set_vsync", dmSystemDDF::SetVsync::m_DDFDescriptor, 4},
        {"set_update_frequency", dmSystemDDF::SetUpdateFrequency::m_DDFDescriptor, 4},
        {"resume_rendering", dmSystemDDF::ResumeRendering::m_DDFDescriptor, 1},
    };
    for (const Case& c : cases)
    {
        // The lookup by hashed name must end at the very descriptor object the generated type
        // holds, not merely at an equal one.
        EXPECT_EQ(c.m_Descriptor, dmDDF::GetDescriptorFromHash(dmHashString64(c.m_Name))) << c.m_Name;
        EXPECT_EQ(c.m_Size, c.m_Descriptor->m_Size) << c.m_Name;
    }
    EXPECT_EQ(16u, offsetof(dmLuaDDF::LuaSource, m_Filename));
    // The offsets agree with the sizes above: the two bytecode fields take 16 bytes each, 56 + 16
    // = 72 and 72 + 16 = 88, the size of LuaSource.
    EXPECT_EQ(56u, offsetof(dmLuaDDF::LuaSource, m_Bytecode32));
    EXPECT_EQ(72u, offsetof(dmLuaDDF::LuaSource, m_Bytecode64));
    // Five 8-byte text fields come before the sixth, 5 * 8 = 40, and the sixth brings the size to
    // 48.
    EXPECT_EQ(40u, offsetof(dmSystemDDF::Reboot, m_Arg6));
    EXPECT_EQ(88u, offsetof(dmLuaDDF::LuaModule, m_Modules));
    EXPECT_EQ(120u, offsetof(dmLuaDDF::LuaModule, m_Properties));
    EXPECT_EQ(296u, offsetof(dmLuaDDF::LuaModule, m_PropertyResources));
    EXPECT_EQ(40u, offsetof(dmPropertiesDDF::PropertyDeclarationEntry, m_ValueLength));
    EXPECT_EQ(112u, offsetof(dmPropertiesDDF::PropertyDeclarations, m_TextEntries));
    EXPECT_EQ(160u, offsetof(dmPropertiesDDF::PropertyDeclarations, m_StringValues));
    EXPECT_EQ(12u, offsetof(dmSystemDDF::StartRecord, m_Fps));
    // The library's constant is compared with the generated hash, so renaming the type without
    // updating the constant fails here.
    EXPECT_EQ(dmScript::DDF_TYPE_NAME_HASH_LUAREF, dmScriptDDF::LuaRef::m_DDFDescriptor->m_NameHash);

    // system messages convert like any other
    EXPECT_EQ("", Run("local t = round_trip('reboot', {arg1 = 'a', arg3 = 'c'}) "
                      "assert(t.arg1 == 'a' and t.arg2 == '' and t.arg3 == 'c')"));
    EXPECT_EQ("", Run("local t = round_trip('exit', {code = 3}) assert(t.code == 3)"));
    // A message without fields comes back as an empty table, not as nil.
    EXPECT_EQ("", Run("local t = round_trip('toggle_profile', {}) assert(next(t) == nil)"));
}

TEST_F(DDFTest, EveryTypeRoundTrips)
{
    // Setting m01 alone makes the matrix unsymmetric, so a swap of rows and columns would be
    // noticed. 4000000000 comes back as 4000000000 - 4294967296 = -294967296, and any truthy
    // value, here a string, becomes true. Fields left out of inner and one take their defaults.
    const char* code =
        "local m = vmath.matrix4_translation(vmath.vector3(1, 2, 3)) m.m01 = 9\n"
        "local t = {f = 1.5, h = hash('id'), i = -3, b = 'truthy', s = 'text', u = 4000000000, mode = 5,\n"
        "  v3 = vmath.vector3(1, 2, 3), p3 = vmath.vector3(4, 5, 6), v4 = vmath.vector4(1, 2, 3, 4),\n"
        "  q = vmath.quat(0, 0, 1, 0), m = m, inner = {a = 1, t = 'in', scale = {x = 2}}, one = {y = 5}}\n"
        "used = to_record('all_types', t)\n"
        "local r = from_record('all_types')\n"
        "assert(r.f == 1.5 and r.h == hash('id') and r.i == -3 and r.b == true and r.s == 'text')\n"
        "assert(r.u == -294967296, r.u)  -- read back as signed 32 bits\n"
        "assert(r.mode == 5 and r.v3 == vmath.vector3(1, 2, 3) and r.p3 == vmath.vector3(4, 5, 6))\n"
        "assert(r.v4 == vmath.vector4(1, 2, 3, 4) and r.q == vmath.quat(0, 0, 1, 0) and r.m == m)\n"
        "assert(r.inner.a == 1 and r.inner.t == 'in' and r.inner.scale.x == 2 and r.inner.scale.y == 1)\n"
        "assert(r.inner.plain == 0 and r.one.x == 1 and r.one.y == 5 and r.one.d == 1)\n";
    ASSERT_EQ("", Run(code));
    // Two texts are written behind the fixed part: 'text' takes 5 bytes with its closing zero and
    // 'in' takes 3, the two numbers in the size check at the end.
    const AllTypes* r = Record<AllTypes>();
    EXPECT_EQ(1.5f, r->m_F);
    EXPECT_EQ(dmHashString64("id"), r->m_H);
    EXPECT_TRUE(r->m_B);
    EXPECT_STREQ("text", TextAt((uintptr_t)r->m_S));
    // vector3 and point3 leave the fourth float at 0
    EXPECT_EQ(3.0f, r->m_V3.m_Z);
    // Only three components come from Lua, so the fourth must be written as 0 and not left with
    // what the buffer held before.
    EXPECT_EQ(0.0f, r->m_V3.m_D);
    EXPECT_EQ(0.0f, r->m_P3.m_D);
    EXPECT_EQ(1.0f, r->m_Q.m_Z);
    // the matrix is copied as it is held
    dmVMath::Matrix4 m = dmVMath::Matrix4::translation(dmVMath::Vector3(1, 2, 3));
    // setElem takes the column first, so this is row 0 of column 1, the element the script calls
    // m01.
    m.setElem(1, 0, 9);
    EXPECT_EQ(0, memcmp(&r->m_M, &m, sizeof(m)));
    // fixed part, then the texts in the order they were written
    EXPECT_EQ(sizeof(AllTypes) + 5 + 3, g_Used);
}

TEST_F(DDFTest, AbsentFieldsTakeDefaultsOrZero)
{
    // No field is given, so whatever the checks find comes from the type's defaults or from
    // zeroing.
    ASSERT_EQ("", Run("used = to_record('with_defaults', {})"));
    const WithDefaults* r = Record<WithDefaults>();
    EXPECT_EQ(1.5f, r->m_F);
    EXPECT_EQ(123u, r->m_H);
    EXPECT_EQ(-4, r->m_I);
    EXPECT_TRUE(r->m_B);
    // The default text is read through an offset into the buffer, so it was copied there just like
    // a text from the table.
    EXPECT_STREQ("hello", TextAt((uintptr_t)r->m_S));
    EXPECT_EQ(9u, r->m_U);
    EXPECT_EQ(MODE_B, r->m_Mode);
    EXPECT_EQ(0, r->m_Plain);
    // an absent nested message gets its fields' defaults, nested ones too
    EXPECT_EQ(7, r->m_Inner.m_A);
    EXPECT_STREQ("dflt", TextAt((uintptr_t)r->m_Inner.m_T));
    EXPECT_EQ(1.0f, r->m_Inner.m_Scale.m_X);
    EXPECT_EQ(0, r->m_Inner.m_Plain);

    // 123 is 7 * 16 + 11, hence the 7b at the end of the hexadecimal hash.
    EXPECT_EQ("", Run("local r = from_record('with_defaults') assert(r.s == 'hello' and hash_to_hex(r.h) == '000000000000007b')"));
    EXPECT_EQ("", Run("local r = from_record('with_defaults') assert(r.inner.t == 'dflt' and r.inner.scale.z == 1 and r.b)"));

    // an absent text without default is the empty text
    ASSERT_EQ("", Run("to_record('all_types', {})"));
    EXPECT_STREQ("", TextAt((uintptr_t)Record<AllTypes>()->m_S));
    // A hash without a default becomes 0, not the hash of an empty text.
    EXPECT_EQ(0u, Record<AllTypes>()->m_H);
}

TEST_F(DDFTest, RequiredAndRepeatedFields)
{
    // The table is not empty but lacks the required field; giving another field does not make up
    // for it.
    EXPECT_NE(std::string::npos, Run("to_record('required', {other = 1})").find("Field value not specified in table"));
    EXPECT_EQ("", Run("to_record('required', {value = 2})"));
    EXPECT_EQ(2, Record<Required>()->m_Value);
    // A list has to be present even when it has no elements: leaving it out is an error, while an
    // empty table gives a count of 0.
    EXPECT_NE(std::string::npos, Run("to_record('lists', {})").find("Field texts not specified in table"));
    EXPECT_EQ("", Run("to_record('lists', {texts = {}, numbers = {}, inners = {}, points = {}, flags = {}, ids = {}})"));
    EXPECT_EQ(0u, Record<Lists>()->m_Texts.m_ArrayCount);
    EXPECT_NE(std::string::npos, Run("to_record('lists', {texts = 'x'})").find("table expected, got string"));
}

TEST_F(DDFTest, RepeatedLayout)
{
    // The second inner is empty and so shows defaults inside a list; the number 1 among the flags
    // counts as true.
    ASSERT_EQ("", Run("to_record('lists', {texts = {'a', 'bb', 'ccc'}, numbers = {1, 2}, inners = {{a = 3}, {}},"
                      " points = {vmath.vector3(1, 2, 3)}, flags = {true, false, 1}, ids = {hash('x')}})"));
    const Lists* r = Record<Lists>();
    // the first array starts at the first 16-byte boundary after the fixed
    // part; its texts follow it
    uintptr_t texts = (uintptr_t)r->m_Texts.m_Data;
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: a size of 40 gives
    // 55 and then 48, while 48 stays 48.
    EXPECT_EQ((sizeof(Lists) + 15) & ~(size_t)15, texts);
    EXPECT_EQ(3u, r->m_Texts.m_ArrayCount);
    // The elements of a text list are 8-byte words that hold offsets from the start of the buffer,
    // not from the start of the list.
    const uintptr_t* offsets = (const uintptr_t*)(g_Buffer + texts);
    // Three words of 8 bytes come first, so the first text starts 24 bytes into the list's data.
    EXPECT_EQ(texts + 3 * 8, offsets[0]);
    EXPECT_STREQ("a", TextAt(offsets[0]));
    EXPECT_STREQ("bb", TextAt(offsets[1]));
    EXPECT_STREQ("ccc", TextAt(offsets[2]));
    // 'a' takes two bytes with its closing zero, and the next text follows without padding.
    EXPECT_EQ(offsets[0] + 2, offsets[1]);
    // The texts take 2 + 3 + 4 = 9 bytes after the 24 of offsets, which ends off a 16-byte
    // boundary, so whatever list comes next has to be moved up to one.
    for (uintptr_t array : {(uintptr_t)r->m_Numbers.m_Data, (uintptr_t)r->m_Inners.m_Data, (uintptr_t)r->m_Points.m_Data,
                            (uintptr_t)r->m_Flags.m_Data, (uintptr_t)r->m_Ids.m_Data})
        EXPECT_EQ(0u, array % 16) << array;
    const Inner* inners = (const Inner*)(g_Buffer + (uintptr_t)r->m_Inners.m_Data);
    EXPECT_EQ(3, inners[0].m_A);
    EXPECT_EQ(7, inners[1].m_A);

    EXPECT_EQ("", Run("local r = from_record('lists')\n"
                      "assert(#r.texts == 3 and r.texts[3] == 'ccc' and r.numbers[2] == 2)\n"
                      "assert(r.inners[1].a == 3 and r.inners[2].a == 7 and r.inners[2].t == 'dflt')\n"
                      "assert(r.points[1] == vmath.vector3(1, 2, 3) and r.flags[1] and not r.flags[2] and r.flags[3])\n"
                      "assert(r.ids[1] == hash('x'))"));
}

TEST_F(DDFTest, RecordsWithPointers)
{
    // the same record with its offsets turned into pointers, as a loaded
    // record in memory has them
    ASSERT_EQ("", Run("to_record('lists', {texts = {'a', 'bb'}, numbers = {4}, inners = {{t = 'x'}}, points = {}, flags = {}, ids = {}})"));
    // Rewrites the record in place. From here on the buffer no longer suits from_record or TextAt,
    // which expect offsets, until another to_record fills it.
    dmDDF::ResolvePointers(Lists::m_DDFDescriptor, g_Buffer);
    dmScript::PushDDF(L, Lists::m_DDFDescriptor, g_Buffer, false);
    lua_setglobal(L, "r");
    EXPECT_EQ("", Run("assert(r.texts[2] == 'bb' and r.numbers[1] == 4 and r.inners[1].t == 'x' and #r.points == 0)"));
}

TEST_F(DDFTest, ConversionErrors)
{
    // m_Error is a part of the message and may stand anywhere in it, as position and argument
    // details come around it.
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // A text is not hashed on the caller's behalf, and 0/0 is a NaN, which is refused although its
    // type is right. An unsupported field type fails even when the table leaves the field out,
    // because its default cannot be written either.
    const Case cases[] = {
        {"to_record('all_types', {h = 'id'})", "hash expected, got string"},
        {"to_record('all_types', {f = 'x'})", "number expected, got string"},
        {"to_record('all_types', {i = {}})", "number expected, got table"},
        {"to_record('all_types', {s = {}})", "string expected, got table"},
        {"to_record('all_types', {v3 = vmath.vector4()})", "vector3 expected, got userdata"},
        {"to_record('all_types', {v3 = vmath.vector3(0/0, 0, 0)})", "contains one or more values which are not numbers"},
        {"to_record('all_types', {m = {}})", "matrix4 expected, got table"},
        // variants of the vector types are nested messages
        {"to_record('all_types', {one = vmath.vector3()})", "table expected, got userdata"},
        {"to_record('all_types', {inner = 5})", "table expected, got number"},
        {"to_record('all_types', 5)", "table expected, got number"},
        {"to_record('with_double', {d = 1})", "Unsupported type 1 in field d"},
        {"to_record('with_double', {})", "Unsupported type 1 for unity value in field d"},
        {"to_record('with_double_default', {})", "Unsupported type 1 for default value in field d"},
        {"to_record('with_bytes', {data = 'x'})", "Unsupported type 12 in field data"},
    };
    // The second Run is evaluated only when the check fails, to show the message that came
    // instead.
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, Run(c.m_Code).find(c.m_Error)) << c.m_Code << " -> " << Run(c.m_Code);

    // reading types that are not supported fails the same way
    memset(g_Buffer, 0, sizeof(g_Buffer));
    // to_record cannot build this type, so a zeroed buffer serves as the record to read.
    EXPECT_NE(std::string::npos, Run("from_record('with_double')").find("Unsupported type 1 in field d"));
    // metamethods are not consulted
    EXPECT_NE(std::string::npos, Run("to_record('required', setmetatable({}, {__index = {value = 1}}))").find("Field value not specified"));
}

// The buffer is smaller than the fixed part of the type, so CheckDDF has to raise before it writes
// a field; the return is reached only if it does not.
static int CheckIntoSmallBuffer(lua_State* L)
{
    char buffer[4];
    dmScript::CheckDDF(L, AllTypes::m_DDFDescriptor, buffer, sizeof(buffer), 1);
    return 0;
}

TEST_F(DDFTest, BufferLimits)
{
    // 8 bytes of fixed part and 2040 of text fill the buffer exactly
    ASSERT_EQ("", Run("assert(to_record('text', {text = string.rep('x', 2039)}) == 2048)"));
    // 2039 characters and the closing zero make 2040 bytes, and with the 8 of the fixed part 2048,
    // the whole buffer. One more character is one byte too many.
    EXPECT_EQ(2039u, strlen(TextAt((uintptr_t)Record<Text>()->m_Text)));
    EXPECT_NE(std::string::npos, Run("to_record('text', {text = string.rep('x', 2040)})").find("Message data doesn't fit"));
    // texts may hold zero bytes; they are copied whole
    ASSERT_EQ("", Run("assert(to_record('text', {text = 'a\\0b'}) == 8 + 4)"));
    // Compared with memcmp because a string comparison would stop at the zero after 'a'. The four
    // bytes are the three of the text and its closing zero.
    EXPECT_EQ(0, memcmp("a\0b", TextAt((uintptr_t)Record<Text>()->m_Text), 4));

    // Here the 600 elements themselves run past the end of the buffer, which is reported
    // differently from a text that does not fit.
    EXPECT_NE(std::string::npos, Run("local n = {} for i = 1, 600 do n[i] = i end "
                                     "to_record('lists', {texts = {}, numbers = n, inners = {}, points = {}, flags = {}, ids = {}})")
                                     .find("Message too large."));
    // The 200 offsets take 1600 bytes and still fit; the texts, 200 * 11 = 2200 bytes with their
    // zeros, do not.
    EXPECT_NE(std::string::npos, Run("local t = {} for i = 1, 200 do t[i] = 'abcdefghij' end "
                                     "to_record('lists', {texts = t, numbers = {}, inners = {}, points = {}, flags = {}, ids = {}})")
                                     .find("Message data doesn't fit"));
    lua_register(L, "check_small", CheckIntoSmallBuffer);
    EXPECT_NE(std::string::npos, Run("check_small({})").find("sizeof(all_types) > 4"));
}

TEST_F(DDFTest, LuaReferences)
{
    // The record is filled in directly through the shared buffer, because the numbers in it are
    // references that only this code knows.
    WithRef* r = (WithRef*)g_Buffer;
    memset(r, 0, sizeof(*r));
    dmScript::PushDDF(L, WithRef::m_DDFDescriptor, g_Buffer, true);
    lua_getfield(L, -1, "value");
    // A zeroed reference reads as nil instead of raising an error.
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);

    // a value stored under a reference in a table of the registry
    lua_newtable(L);
    lua_pushstring(L, "referenced");
    // Storing the string pops it and leaves the table on top, so the next luaL_ref puts the table
    // itself into the registry. Both numbers are needed to find the value: first the table, then
    // the entry in it.
    r->m_Value.m_Ref = luaL_ref(L, -2);
    r->m_Value.m_ContextTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    dmScript::PushDDF(L, WithRef::m_DDFDescriptor, g_Buffer, true);
    lua_getfield(L, -1, "value");
    EXPECT_STREQ("referenced", lua_tostring(L, -1));
    lua_pop(L, 2);
    // Releasing the table is enough, since the string was reachable only through it.
    luaL_unref(L, LUA_REGISTRYINDEX, r->m_Value.m_ContextTableRef);
    EXPECT_EQ(m_Top, lua_gettop(L));
}

// A decoder pushes exactly one value, which takes the place of the table from_record would return:
// the value 4 becomes 40.
static dmScript::Result DecodeAsNumber(lua_State* L, const dmDDF::Descriptor*, const char* record)
{
    lua_pushinteger(L, ((const Required*)record)->m_Value * 10);
    return dmScript::RESULT_OK;
}

// Any result other than RESULT_OK counts as a failure, and its number, here 3, appears in the
// error message.
static dmScript::Result FailDecoding(lua_State* L, const dmDDF::Descriptor*, const char*)
{
    lua_pushnil(L);
    return (dmScript::Result)3;
}

TEST_F(DDFTest, Decoders)
{
    ASSERT_EQ("", Run("to_record('required', {value = 4})"));
    dmScript::RegisterDDFDecoder(Required::m_DDFDescriptor, DecodeAsNumber);
    EXPECT_EQ("", Run("assert(from_record('required') == 40)"));
    // the plain table is still there for decoders that post-process it
    dmScript::PushDDFNoDecoder(L, Required::m_DDFDescriptor, g_Buffer, true);
    // A decoder is registered for this type by now, yet this call gives the ordinary table, so a
    // decoder can use it without calling itself.
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
    // replacing a decoder; a failing one raises
    dmScript::RegisterDDFDecoder(Required::m_DDFDescriptor, FailDecoding);
    EXPECT_NE(std::string::npos, Run("from_record('required')").find("Failed to decode required message (3)"));
    // more decoders than the first capacity
    for (uintptr_t i = 1; i <= 200; ++i)
        dmScript::RegisterDDFDecoder((const dmDDF::Descriptor*)(i * 16), DecodeAsNumber);
    // The 200 keys, 16 to 3200, are made-up addresses, so registering must not read through a
    // descriptor. The real entry has to be found again after the table has grown around it.
    EXPECT_NE(std::string::npos, Run("from_record('required')").find("Failed to decode required message (3)"));
    EXPECT_EQ(m_Top, lua_gettop(L));
}
