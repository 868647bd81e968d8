/*
 * Checks that records are encoded to the expected wire bytes and that write failures are reported.
 * Most inputs start as message text, which ProtoFixtures encodes; Loaded turns those bytes into a
 * record, and the record is saved again and compared. Other tests fill zeroed records by hand and
 * compare exact bytes. Writer stands in as the output, either collecting everything or refusing
 * one chosen call.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "ddf/ddf_struct.h"
#include "test_ddf.h"

#include "ddf_test_util.h"

using namespace dmTestDDF;

static std::string Encode(const char* type, const char* text)
{
    return ProtoFixtures::Get().Encode(type, text);
}

// Takes ints because values such as 0xff would not fit a signed char in a braced list. Appending
// one character at a time keeps zero bytes, which a C string would end at.
static std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += (char)b;
    return out;
}

// m_Type and m_Desc must name the same message: the first drives the encoder and the comparison,
// the second the loading and saving.
struct Fixture
{
    const char*              m_Type;
    const dmDDF::Descriptor* m_Desc;
    const char*              m_Text;
};

// The values sit at edges of the format, such as 18446744073709551615, which is 2^64 - 1, negative
// enums, empty texts and recursive types. Choice appears twice to cover a message member and a
// text member of its one-of group.
static const Fixture FIXTURES[] = {
    {"dmTestDDF.Scalars", Scalars::m_DDFDescriptor,
     "d: -0.5 f: 3.25 i64: -2 u64: 18446744073709551615 i32: -123456 b: true u32: 4294967295 colour: COLOUR_NEGATIVE"},
    {"dmTestDDF.Defaults", Defaults::m_DDFDescriptor, "plain: 4 scale { y: 2 }"},
    {"dmTestDDF.Repeated", Repeated::m_DDFDescriptor,
     "i32: [-1, 0, 1] texts: ['', 'two', 'three'] items { i32: 1 } items { colour: COLOUR_GREEN } d: [1e300] "
     "b: [true, false] blob: '\\000\\001\\002' u64: 1"},
    {"dmTestDDF.Required", Required::m_DDFDescriptor, "name: 'x' value: -1"},
    {"dmTestDDF.Unordered", Unordered::m_DDFDescriptor,
     "filename: 'f.lua' bytecode_64: 'bc64' delta: 'd' wide: 70000 far: 3 far_texts: ['a', 'b']"},
    {"dmTestDDF.Choice", Choice::m_DDFDescriptor, "before: 1 scalars { f: 2 } after: 3"},
    {"dmTestDDF.Choice", Choice::m_DDFDescriptor, "text: 'chosen'"},
    {"dmTestDDF.Nested", Nested::m_DDFDescriptor,
     "scalars { u32: 5 } repeated { texts: 'r' } inner { must: 1 list: [1, 2] choice { vector { x: 1 w: 2 } } } "
     "inners { must: 2 } inners { must: 3 name: 'third' }"},
    {"dmTestDDF.Holder", Holder::m_DDFDescriptor,
     "value { struct { fields { key: 'k' value { list { values { number: 1 } values { null: NULL_VALUE } } } } } } "
     "numbers: 7 values { string: 'v' }"},
    {"dmTestDDF.Tree", Tree::m_DDFDescriptor, "name: 'root' child { child { name: 'leaf' } } children { weight: 1 }"},
    {"dmTestDDF.Top", Top::m_DDFDescriptor, "middle { outers { middles { label: 'inside' } } }"},
    {"dmStructDDF.Value", dmStructDDF::Value::m_DDFDescriptor, "list { values { bool: false } values { list { } } }"},
    {"dmTestDDF.Empty", Empty::m_DDFDescriptor, ""},
};

TEST(SaveMessage, LoadedRecordsSaveToEquivalentMessages)
{
    for (const Fixture& f : FIXTURES)
    {
        std::string original = Encode(f.m_Type, f.m_Text);
        // The record type changes with each fixture, so char stands in for it and the descriptor
        // supplies the layout.
        Loaded<char> loaded(original, f.m_Desc);
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, loaded.m_Result) << f.m_Text;
        std::string saved = Save(loaded.m_Message, f.m_Desc);
        // Compared as messages, not bytes: the saver also writes fields the original left out, and
        // in declaration order.
        EXPECT_TRUE(ProtoFixtures::Get().Equivalent(f.m_Type, original, saved))
            << f.m_Text << "\nsaved: " << ProtoFixtures::Get().ToText(f.m_Type, saved);

        // The saved form loads back to a record that saves the same way.
        Loaded<char> reloaded(saved, f.m_Desc);
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, reloaded.m_Result) << f.m_Text;
        // Both sides come from the saver here, so the bytes themselves must match.
        EXPECT_EQ(saved, Save(reloaded.m_Message, f.m_Desc)) << f.m_Text;

        // An arbitrary start value shows up if the size is never stored.
        uint32_t size = 12345;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::CalculateMessageSize(loaded.m_Message, f.m_Desc, &size));
        EXPECT_EQ(saved.size(), size) << f.m_Text;
    }
}

TEST(SaveMessage, EverySingleFieldIsWritten)
{
    Scalars s;
    memset(&s, 0, sizeof(s));
    s.m_I32 = -1;
    s.m_Colour = COLOUR_NEGATIVE;
    // A key is the field number times 8 plus the wire type: 0x09 is field 1 with eight fixed
    // bytes, 0x15 field 2 with four. The int32 -1 is sign-extended to 64 bits and takes ten bytes,
    // while the enum -1 goes out as 32 bits in five: four groups of 7 bits, then the last 4 bits
    // as 0x0f.
    std::string expected = Bytes({0x09, 0, 0, 0, 0, 0, 0, 0, 0,                                     // d
                                  0x15, 0, 0, 0, 0,                                                 // f
                                  0x18, 0x00,                                                       // i64
                                  0x20, 0x00,                                                       // u64
                                  0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, // i32 -1
                                  0x30, 0x00,                                                       // b
                                  0x38, 0x00,                                                       // u32
                                  0x40, 0xff, 0xff, 0xff, 0xff, 0x0f});                             // enum -1
    EXPECT_EQ(expected, Save(&s, Scalars::m_DDFDescriptor));

    Required r;
    memset(&r, 0, sizeof(r));
    // A null text is the empty string.
    EXPECT_EQ(Bytes({0x08, 0x00, 0x12, 0x00, 0x18, 0x00}), Save(&r, Required::m_DDFDescriptor));
}

TEST(SaveMessage, KeysAndOptionalParts)
{
    Unordered u;
    memset(&u, 0, sizeof(u));
    u.m_Wide = 1;
    // The bytes searched for are field 6 with 0, field 4 with length 0, then key 16 * 8 = 128,
    // which as a varint is 0x80 0x01, and the value 1.
    std::string saved = Save(&u, Unordered::m_DDFDescriptor);
    // Field 16 takes a two-byte key; declaration order puts field 4 after 6.
    EXPECT_NE(std::string::npos, saved.find(Bytes({0x30, 0x00, 0x22, 0x00, (int)0x80, 0x01, 0x01})));

    // The null name is still written, as 0x0a with length 0, unlike the null child. 0x20 is field
    // 4, the weight.
    Tree t;
    memset(&t, 0, sizeof(t));
    t.m_Weight = 2;
    // The null dynamic child and the empty repeated field are left out.
    EXPECT_EQ(Bytes({0x0a, 0x00, 0x20, 0x02}), Save(&t, Tree::m_DDFDescriptor));

    Choice c;
    memset(&c, 0, sizeof(c));
    // Index 2 selects m_Number, written as 0x10 0x03. The fields outside the group are written
    // even when zero.
    c.m_ValueOneOfIndex = 2;
    c.m_Number = 3;
    EXPECT_EQ(Bytes({0x08, 0x00, 0x10, 0x03, 0x30, 0x00}), Save(&c, Choice::m_DDFDescriptor));
    // m_Number still holds 3 but is not written: the index decides, not the stored value.
    c.m_ValueOneOfIndex = 0;
    EXPECT_EQ(Bytes({0x08, 0x00, 0x30, 0x00}), Save(&c, Choice::m_DDFDescriptor));
}

TEST(SaveMessage, MessageWithoutFieldsHasSizeZero)
{
    Empty e;
    uint32_t size = 1;
    EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::CalculateMessageSize(&e, Empty::m_DDFDescriptor, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ("", Save(&e, Empty::m_DDFDescriptor));
}

// Output callback state. m_RefuseAt is the zero-based number of the call to refuse; 0xffffffff is
// far beyond any count reached here, so nothing is refused.
struct Writer
{
    std::string m_Bytes;
    uint32_t    m_Calls;
    uint32_t    m_RefuseAt;

    static bool Write(void* context, const void* buffer, uint32_t size)
    {
        Writer* w = (Writer*)context;
        // The refused call is counted but its bytes are not kept, so refusing call 3 leaves
        // m_Calls at 4.
        if (w->m_Calls++ == w->m_RefuseAt)
            return false;
        w->m_Bytes.append((const char*)buffer, size);
        return true;
    }
};

TEST(SaveMessage, RefusedWriteEndsTheEncoding)
{
    std::string original = Encode("dmTestDDF.Nested", "scalars { i32: 1 } inners { must: 2 name: 'n' list: 3 } inner { must: 4 }");
    Loaded<Nested> n(original);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, n.m_Result);
    // A full run first, to learn how many writes there are and what they produce.
    Writer all = {"", 0, 0xffffffffu};
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::DoSaveMessage(n.m_Message, Nested::m_DDFDescriptor, &all, Writer::Write));
    // Ensures the loop has enough positions to reach writes inside the nested messages.
    ASSERT_GT(all.m_Calls, 10u);
    for (uint32_t refuse = 0; refuse < all.m_Calls; ++refuse)
    {
        Writer w = {"", 0, refuse};
        EXPECT_EQ(dmDDF::DDF_RESULT_IO_ERROR, dmDDF::DoSaveMessage(n.m_Message, Nested::m_DDFDescriptor, &w, Writer::Write));
        // No write may follow the refused one.
        EXPECT_EQ(refuse + 1, w.m_Calls);
        // What was accepted before the refusal must be a prefix of the full encoding.
        EXPECT_EQ(all.m_Bytes.substr(0, w.m_Bytes.size()), w.m_Bytes);
    }
}

TEST(SaveMessage, ArrayIsReplacedAndGrows)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "texts: 'element number " + std::to_string(i) + "' ";
    std::string original = Encode("dmTestDDF.Repeated", text.c_str());
    Loaded<Repeated> r(original);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, r.m_Result);

    dmArray<uint8_t> array;
    // Four existing elements must be overwritten, not kept in front of the message, and the
    // capacity of 4 forces growth.
    array.SetCapacity(4);
    array.SetSize(4);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(r.m_Message, Repeated::m_DDFDescriptor, array));
    Writer w = {"", 0, 0xffffffffu};
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::DoSaveMessage(r.m_Message, Repeated::m_DDFDescriptor, &w, Writer::Write));
    // The sizes must agree before memcmp reads that many bytes from both.
    ASSERT_EQ(w.m_Bytes.size(), array.Size());
    EXPECT_EQ(0, memcmp(w.m_Bytes.data(), array.Begin(), array.Size()));
    // 1024, then one and a half times at each step.
    uint32_t capacity = 1024;
    // The texts alone take 5290 bytes, so the steps are 1024, 1536, 2304, 3456, 5184 and finally
    // 7776.
    while (capacity < array.Size())
        capacity += capacity / 2;
    EXPECT_EQ(capacity, array.Capacity());
}
