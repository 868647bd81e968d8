/*
 * Checks how dmDDF::LoadMessage turns wire bytes into one block of memory holding a record and all
 * it points to, and how ResolvePointers turns stored offsets into addresses. Well-formed input is
 * written as protobuf text and encoded by protobuf, so the loader is measured against an
 * independent encoder; malformed input is spelled out byte by byte. Joining two encodings with +
 * yields one message in which fields occur again or in a chosen order. A test asserts the result
 * code before it follows a pointer of the loaded record, since a failed load leaves a null
 * message.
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

// Takes ints so that values above 0x7f can stand in the braces without a cast; each one is cut to
// its low byte.
static std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += (char)b;
    return out;
}

TEST(LoadMessage, ScalarsOfEveryType)
{
    // The numbers sit where a narrower or wrongly signed read would show: -9000000000 needs more
    // than 32 bits, 18446744073709551615 is the largest unsigned 64-bit value, and 4000000000 is
    // above the signed 32-bit maximum.
    std::string bytes = Encode("dmTestDDF.Scalars", "d: 1.25 f: -3.5 i64: -9000000000 u64: 18446744073709551615 "
                                                     "i32: -1 b: true u32: 4000000000 colour: COLOUR_NEGATIVE");
    Loaded<Scalars> m(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, m.m_Result);
    EXPECT_EQ(1.25, m->m_D);
    EXPECT_EQ(-3.5f, m->m_F);
    EXPECT_EQ(-9000000000ll, m->m_I64);
    EXPECT_EQ(18446744073709551615ull, m->m_U64);
    EXPECT_EQ(-1, m->m_I32); // a ten-byte varint keeps its low 32 bits
    EXPECT_TRUE(m->m_B);
    EXPECT_EQ(4000000000u, m->m_U32);
    EXPECT_EQ(COLOUR_NEGATIVE, m->m_Colour);
    // Only scalars: the block is the record alone.
    EXPECT_EQ(sizeof(Scalars), m.m_Size);
    // The block itself starts on a 16-byte boundary, which the alignment of the parts inside it
    // builds on.
    EXPECT_EQ(0u, (uintptr_t)m.m_Message % 16);
}

TEST(LoadMessage, BoolStoresOneForAnyNonZeroVarint)
{
    // Key 0x30 is field 6 as a varint, and 0x80 0x02 is 2 << 7 = 256. The low byte of 256 is zero,
    // so a loader that just cut the value to a byte would store false.
    Loaded<Scalars> m(Bytes({0x30, 0x80, 0x02}));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, m.m_Result);
    // Looks at the stored byte, because a bool comparison could hide a value other than 0 or 1.
    EXPECT_EQ(1, *(const uint8_t*)&m->m_B);
}

TEST(LoadMessage, EmptyInputGivesDefaultsAndEmptyArrays)
{
    // With no bytes at all, each value below must come from the descriptor. The buffer pointer is
    // still not null, which LoadMessage insists on.
    Loaded<Defaults> d(std::string(""));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, d.m_Result);
    EXPECT_EQ(1.5, d->m_D);
    EXPECT_EQ(-2.25f, d->m_F);
    EXPECT_EQ(-5000000000ll, d->m_I64);
    EXPECT_EQ(18446744073709551615ull, d->m_U64);
    EXPECT_EQ(-7, d->m_I32);
    EXPECT_TRUE(d->m_B);
    EXPECT_EQ(4000000000u, d->m_U32);
    EXPECT_EQ(COLOUR_GREEN, d->m_Colour);
    EXPECT_STREQ("hello", d->m_Text);
    ASSERT_NE(nullptr, d->m_Empty); // the empty proto default is a text, not null
    EXPECT_STREQ("", d->m_Empty);
    // A field with no default of its own reads as zero.
    EXPECT_EQ(0, d->m_Plain);
    // Defaults of absent nested records.
    EXPECT_EQ(1.0f, d->m_Scale.m_X);
    // Records filled in with defaults can differ by place: m_Scale is 1 here, but the m_Scale
    // inside m_Transform is 0 below.
    EXPECT_EQ(1.0f, d->m_Scale.m_D);
    EXPECT_EQ(0.0f, d->m_Transform.m_Rotation.m_X);
    EXPECT_EQ(1.0f, d->m_Transform.m_Rotation.m_W);
    EXPECT_EQ(0.0f, d->m_Transform.m_Scale.m_X);

    Loaded<Repeated> r(std::string(""));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, r.m_Result);
    EXPECT_EQ(0u, r->m_I32.m_ArrayCount);
    EXPECT_EQ(0u, r->m_Texts.m_ArrayCount);
    EXPECT_EQ(0u, r->m_Items.m_ArrayCount);
    // A bytes field keeps its length in m_Count, where repeated fields use m_ArrayCount.
    EXPECT_EQ(0u, r->m_Blob.m_Count);
}

TEST(LoadMessage, MessageWithoutFieldsLoadsIntoOneByte)
{
    Loaded<Empty> m(std::string(""));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, m.m_Result);
    EXPECT_NE(nullptr, m.m_Message);
    // An empty C++ struct has size 1, so the descriptor and the block agree on one byte instead of
    // zero.
    EXPECT_EQ(1u, m.m_Size);
    EXPECT_EQ(1u, Empty::m_DDFDescriptor->m_Size);
}

TEST(LoadMessage, LaterOccurrenceOfSingleFieldWins)
{
    // The second blob is shorter than the first, so a length or tail left over from 'first blob'
    // would show in the count of 3 or in the bytes.
    std::string bytes = Encode("dmTestDDF.Repeated", "blob: 'first blob'") + Encode("dmTestDDF.Repeated", "blob: 'two'");
    Loaded<Repeated> r(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, r.m_Result);
    ASSERT_EQ(3u, r->m_Blob.m_Count);
    EXPECT_EQ(0, memcmp("two", r->m_Blob.m_Data, 3));

    // Only i32 occurs twice. The second half leaves f alone, so the 1 from the first half has to
    // survive.
    std::string scalars = Encode("dmTestDDF.Scalars", "i32: 1 f: 1") + Encode("dmTestDDF.Scalars", "i32: 2");
    Loaded<Scalars> s(scalars);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, s.m_Result);
    EXPECT_EQ(2, s->m_I32);
    EXPECT_EQ(1.0f, s->m_F);

    // The second half has no value, though that field is required. The load succeeds because the
    // check covers the whole input and the first half supplied it.
    std::string texts = Encode("dmTestDDF.Required", "name: 'a' value: 1") + Encode("dmTestDDF.Required", "name: 'bcd'");
    Loaded<Required> t(texts);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, t.m_Result);
    EXPECT_STREQ("bcd", t->m_Name);
}

TEST(LoadMessage, InterleavedRepeatedFieldsKeepInputOrder)
{
    // Each part is encoded alone to fix the order on the wire; a single message would have the
    // elements of one field written together. The loader must gather scattered elements into one
    // contiguous array per field, keeping their order.
    const char* parts[] = {"i32: 1", "texts: 'x'", "i32: 2", "items { i32: 5 }", "texts: 'y'", "i32: 3",
                           "d: 0.5", "items { i32: 6 u64: 7 }", "b: true", "b: false", "u64: 1099511627776"};
    std::string bytes;
    for (const char* part : parts)
        bytes += Encode("dmTestDDF.Repeated", part);
    Loaded<Repeated> r(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, r.m_Result);
    ASSERT_EQ(3u, r->m_I32.m_ArrayCount);
    EXPECT_EQ(1, r->m_I32.m_Data[0]);
    EXPECT_EQ(2, r->m_I32.m_Data[1]);
    EXPECT_EQ(3, r->m_I32.m_Data[2]);
    ASSERT_EQ(2u, r->m_Texts.m_ArrayCount);
    EXPECT_STREQ("x", r->m_Texts.m_Data[0]);
    EXPECT_STREQ("y", r->m_Texts.m_Data[1]);
    ASSERT_EQ(2u, r->m_Items.m_ArrayCount);
    EXPECT_EQ(5, r->m_Items.m_Data[0].m_I32);
    EXPECT_EQ(6, r->m_Items.m_Data[1].m_I32);
    EXPECT_EQ(7u, r->m_Items.m_Data[1].m_U64);
    ASSERT_EQ(1u, r->m_D.m_ArrayCount);
    EXPECT_EQ(0.5, r->m_D.m_Data[0]);
    ASSERT_EQ(2u, r->m_B.m_ArrayCount);
    EXPECT_TRUE(r->m_B.m_Data[0]);
    EXPECT_FALSE(r->m_B.m_Data[1]);
    ASSERT_EQ(1u, r->m_U64.m_ArrayCount);
    // 1099511627776 is 2 to the power 40, so its low 32 bits are all zero and a 32-bit read would
    // give 0.
    EXPECT_EQ(1099511627776ull, r->m_U64.m_Data[0]);
    // Arrays start on 16-byte boundaries, whatever the size of their elements.
    EXPECT_EQ(0u, (uintptr_t)r->m_I32.m_Data % 16);
    EXPECT_EQ(0u, (uintptr_t)r->m_Items.m_Data % 16);
}

TEST(LoadMessage, EachNestedRecordCountsItsOwnArrays)
{
    // The lists hold 3, 0 and 1 elements in the three inners and 2 in the single inner. A count
    // kept per type and not per record would mix them up, for instance by giving each record all
    // 6.
    std::string bytes = Encode("dmTestDDF.Nested",
                               "scalars { } inners { must: 1 list: [1, 2, 3] mode: MODE_OFF } inners { must: 2 } "
                               "inners { must: 3 list: 4 } inner { must: 4 list: [5, 6] } "
                               "repeated { texts: ['a', 'b'] items { } }");
    Loaded<Nested> n(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, n.m_Result);
    ASSERT_EQ(3u, n->m_Inners.m_ArrayCount);
    const Nested::Inner* inners = n->m_Inners.m_Data;
    ASSERT_EQ(3u, inners[0].m_List.m_ArrayCount);
    EXPECT_EQ(Nested::MODE_OFF, inners[0].m_Mode);
    EXPECT_EQ(3, inners[0].m_List.m_Data[2]);
    EXPECT_EQ(0u, inners[1].m_List.m_ArrayCount);
    ASSERT_EQ(1u, inners[2].m_List.m_ArrayCount);
    EXPECT_EQ(4, inners[2].m_List.m_Data[0]);
    // The second element sets nothing but must, so its name, count and mode show that defaults are
    // applied to array elements too.
    EXPECT_STREQ("inner", inners[1].m_Name);
    EXPECT_EQ(3, inners[1].m_Count);
    EXPECT_EQ(Nested::MODE_ON, inners[1].m_Mode);
    ASSERT_EQ(2u, n->m_Inner.m_List.m_ArrayCount);
    EXPECT_EQ(6, n->m_Inner.m_List.m_Data[1]);
    ASSERT_EQ(2u, n->m_Repeated.m_Texts.m_ArrayCount);
    EXPECT_STREQ("b", n->m_Repeated.m_Texts.m_Data[1]);
    // An empty record still counts as an element.
    EXPECT_EQ(1u, n->m_Repeated.m_Items.m_ArrayCount);

    // Everything the record refers to lies inside the one block.
    const char* start = (const char*)n.m_Message;
    const char* end = start + n.m_Size;
    // The last pointer is a text that was never in the input: inners[2] has no name, so this is
    // the default, and it too has to be copied into the block.
    for (const void* p : {(const void*)inners, (const void*)inners[0].m_List.m_Data, (const void*)n->m_Inner.m_List.m_Data,
                          (const void*)n->m_Repeated.m_Texts.m_Data[1], (const void*)inners[2].m_Name})
    {
        EXPECT_GE((const char*)p, start);
        EXPECT_LT((const char*)p, end);
    }
}

TEST(LoadMessage, MalformedInputIsAFormatError)
{
    struct Case
    {
        const char*              m_What;
        const dmDDF::Descriptor* m_Desc;
        std::string              m_Bytes;
    };
    // A key is the field number shifted left by 3, plus the wire type: 0x28 is field 5 as a varint
    // and 0x2a is field 5 with a length. The unknown fields are number 99, whose varint key 99 <<
    // 3 = 792 is written 0x98 0x06. A 64-bit varint takes at most ten bytes, so the eleventh is an
    // error. Lengths are checked inside records as well: the dynamic case opens a two-byte record
    // whose own content claims five bytes and has none. Repeated numbers in packed form are
    // refused too.
    const Case cases[] = {
        {"length-delimited int32", Scalars::m_DDFDescriptor, Bytes({0x2a, 0x01, 0x00})},
        {"varint double", Scalars::m_DDFDescriptor, Bytes({0x08, 0x01})},
        {"fixed32 bool", Scalars::m_DDFDescriptor, Bytes({0x35, 1, 0, 0, 0})},
        {"truncated varint", Scalars::m_DDFDescriptor, Bytes({0x28, 0x80})},
        {"eleven-byte varint", Scalars::m_DDFDescriptor, Bytes({0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
        {"truncated double", Scalars::m_DDFDescriptor, Bytes({0x09, 1, 2, 3})},
        {"truncated float", Scalars::m_DDFDescriptor, Bytes({0x15, 1})},
        {"key 0", Scalars::m_DDFDescriptor, Bytes({0x00})},
        {"field number 0", Repeated::m_DDFDescriptor, Bytes({0x07, 0x01})},
        {"truncated key", Repeated::m_DDFDescriptor, Bytes({0x80})},
        {"text past the end", Repeated::m_DDFDescriptor, Bytes({0x12, 0x05, 'a'})},
        {"text without length", Repeated::m_DDFDescriptor, Bytes({0x12})},
        {"blob past the end", Repeated::m_DDFDescriptor, Bytes({0x32, 0x02, 'a'})},
        {"packed repeated field", Repeated::m_DDFDescriptor, Bytes({0x0a, 0x02, 0x01, 0x02})},
        {"nested record past the end", Nested::m_DDFDescriptor, Bytes({0x0a, 0x10, 0x28, 0x01})},
        {"varint nested record", Nested::m_DDFDescriptor, Bytes({0x08, 0x01})},
        {"malformed inside nested record", Nested::m_DDFDescriptor, Bytes({0x0a, 0x02, 0x28, 0x80})},
        {"malformed inside repeated record", Repeated::m_DDFDescriptor, Bytes({0x1a, 0x02, 0x2a, 0x00})},
        {"malformed inside dynamic record", Tree::m_DDFDescriptor, Bytes({0x12, 0x02, 0x12, 0x05})},
        {"unknown group start", Scalars::m_DDFDescriptor, Bytes({0x9b, 0x06})},
        {"unknown group end", Repeated::m_DDFDescriptor, Bytes({0x9c, 0x06})},
        {"unknown wire type 6", Scalars::m_DDFDescriptor, Bytes({0x9e, 0x06})},
        {"unknown wire type 7", Repeated::m_DDFDescriptor, Bytes({0x9f, 0x06})},
        {"unknown fixed64 past the end", Scalars::m_DDFDescriptor, Bytes({0x99, 0x06, 1, 2})},
        {"unknown blob past the end", Repeated::m_DDFDescriptor, Bytes({0x9a, 0x06, 0x03, 1})},
        {"unknown fixed32 past the end", Scalars::m_DDFDescriptor, Bytes({0x9d, 0x06, 1})},
    };
    for (const Case& c : cases)
    {
        // Starts as a non-null value so that the check below proves the loader itself writes null
        // on failure.
        void* message = (void*)1;
        dmDDF::Result r = dmDDF::LoadMessage(c.m_Bytes.data(), (uint32_t)c.m_Bytes.size(), c.m_Desc, &message);
        EXPECT_EQ(dmDDF::DDF_RESULT_FORMAT_ERROR, r) << c.m_What;
        EXPECT_EQ(nullptr, message) << c.m_What;
    }
}

TEST(LoadMessage, UnknownFieldsAreSkipped)
{
    // Fields 99 of every accepted wire type around known ones, in a fixed and
    // in a two-pass message.
    std::string unknown = Bytes({0x98, 0x06, 0xff, 0x01, 0x99, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 0x9a, 0x06, 0x02, 0x28, 0x05,
                                 0x9d, 0x06, 1, 2, 3, 4});
    // The unknown bytes come after the known field as well. As the last occurrence wins, a 5
    // leaking out of the second blob would replace the 7.
    Loaded<Scalars> s(unknown + Encode("dmTestDDF.Scalars", "i32: 7") + unknown);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, s.m_Result);
    EXPECT_EQ(7, s->m_I32);

    // Sizing and filling must skip the same bytes, or the array found after the unknown fields
    // would be miscounted or misplaced.
    Loaded<Nested> n(Encode("dmTestDDF.Nested", "scalars { i32: 3 }") + unknown +
                     Encode("dmTestDDF.Nested", "inners { must: 1 list: 9 }"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, n.m_Result);
    EXPECT_EQ(3, n->m_Scalars.m_I32);
    ASSERT_EQ(1u, n->m_Inners.m_ArrayCount);
    EXPECT_EQ(9, n->m_Inners.m_Data[0].m_List.m_Data[0]);
}

TEST(LoadMessage, MissingRequiredFieldIsReported)
{
    struct Case
    {
        const dmDDF::Descriptor* m_Desc;
        const char*              m_Type;
        const char*              m_Text;
        const char*              m_Line;
    };
    // Records are checked one by one. In the last case the first inners element has its must and
    // the second does not, so the field being seen once is not enough. The log names the message
    // and then the field.
    const Case cases[] = {
        {Required::m_DDFDescriptor, "dmTestDDF.Required", "first: 1", "Missing required field required.name"},
        {Required::m_DDFDescriptor, "dmTestDDF.Required", "name: 'n'", "Missing required field required.value"},
        {Nested::m_DDFDescriptor, "dmTestDDF.Nested", "inner { must: 1 }", "Missing required field nested.scalars"},
        {Nested::m_DDFDescriptor, "dmTestDDF.Nested", "scalars { } inners { must: 1 } inners { name: 'x' }",
         "Missing required field inner.must"},
    };
    for (const Case& c : cases)
    {
        // A capture for each case keeps the warning of one case from satisfying the next.
        CapturedLog log;
        std::string bytes = Encode(c.m_Type, c.m_Text);
        void* message = (void*)1;
        EXPECT_EQ(dmDDF::DDF_RESULT_MISSING_REQUIRED, dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), c.m_Desc, &message))
            << c.m_Text;
        EXPECT_EQ(nullptr, message);
        EXPECT_NE(std::string::npos, log.Text().find(std::string("WARNING:DDF: ") + c.m_Line + "\n")) << log.Text();
    }
}

TEST(LoadMessage, AbsentStringWithoutDefaultIsNull)
{
    // The generator gives every text a default; a descriptor without one
    // leaves the slot null.
    struct Record
    {
        const char* m_A;
        const char* m_B;
    };
    // Field a has this empty text as its default and field b has none; only that difference
    // decides between a pointer to "" and null.
    static const char empty[] = "";
    // The descriptor is written by hand. The second field sits at offset 8, the place of m_B when
    // pointers are eight bytes wide.
    const dmDDF::FieldDescriptor fields[] = {
        {"a", 1, dmDDF::TYPE_STRING, dmDDF::LABEL_OPTIONAL, 0, 0, empty, 0, 1},
        {"b", 2, dmDDF::TYPE_STRING, dmDDF::LABEL_OPTIONAL, 0, 8, 0, 0, 1},
    };
    const dmDDF::Descriptor desc = {1, 0, "record", 0, sizeof(Record), fields, 2, 0, 0, 0, 0};
    Loaded<Record> m(std::string(""), &desc);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, m.m_Result);
    ASSERT_NE(nullptr, m->m_A);
    EXPECT_STREQ("", m->m_A);
    EXPECT_EQ(nullptr, m->m_B);
}

TEST(LoadMessage, OtherMajorRevisionIsRefusedBeforeReading)
{
    // Works on a copy, since the generated descriptor is shared with the other tests.
    dmDDF::Descriptor desc = *Scalars::m_DDFDescriptor;
    desc.m_MajorRevision = 2;
    // Key 0 is a format error, as the malformed cases show, so getting a version mismatch proves
    // that the revision is checked before any byte is read.
    std::string garbage = Bytes({0x00, 0xff});
    void* message = (void*)1;
    EXPECT_EQ(dmDDF::DDF_RESULT_VERSION_MISMATCH, dmDDF::LoadMessage(garbage.data(), (uint32_t)garbage.size(), &desc, &message));
    EXPECT_EQ(nullptr, message);
}

TEST(LoadMessage, FieldsOutOfNumberOrder)
{
    // bytecode_64 is set and bytecode is not, so a mix-up of the two similar fields shows as a
    // wrong count in one of them.
    std::string bytes = Encode("dmTestDDF.Unordered",
                               "far_texts: 'p' wide: 16 bytecode_64: '64' filename: 'f.lua' far: 1000 late: 6 "
                               "script: 'src' far_texts: 'q'");
    Loaded<Unordered> u(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, u.m_Result);
    EXPECT_STREQ("f.lua", u->m_Filename);
    EXPECT_EQ(16u, u->m_Wide);
    EXPECT_EQ(1000u, u->m_Far);
    EXPECT_EQ(6, u->m_Late);
    ASSERT_EQ(2u, u->m_Bytecode64.m_Count);
    EXPECT_EQ(0, memcmp("64", u->m_Bytecode64.m_Data, 2));
    EXPECT_EQ(0u, u->m_Bytecode.m_Count);
    ASSERT_EQ(2u, u->m_FarTexts.m_ArrayCount);
    EXPECT_STREQ("q", u->m_FarTexts.m_Data[1]);
    // The bytes of a blob are aligned to 16, like arrays.
    EXPECT_EQ(0u, (uintptr_t)u->m_Script.m_Data % 16);
}

TEST(LoadMessage, OneOfKeepsTheMemberReadLast)
{
    Loaded<Choice> none(Encode("dmTestDDF.Choice", "before: 1 after: 2"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, none.m_Result);
    // Index 0 means that no member is set. In this message number is 2, text 3, scalars 4 and
    // vector 5.
    EXPECT_EQ(0, none->m_ValueOneOfIndex);
    EXPECT_EQ(1, none->m_Before);
    EXPECT_EQ(2, none->m_After);

    // One message cannot hold two members of a one-of, so two encodings are joined to make the
    // second displace the first.
    Loaded<Choice> text(Encode("dmTestDDF.Choice", "number: 5") + Encode("dmTestDDF.Choice", "text: 'abc'"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, text.m_Result);
    EXPECT_EQ(3, text->m_ValueOneOfIndex);
    EXPECT_STREQ("abc", text->m_Text);

    // A member read after another starts from a cleared slot: the text
    // pointer does not show through the nested record.
    Loaded<Choice> scalars(Encode("dmTestDDF.Choice", "text: 'abc'") + Encode("dmTestDDF.Choice", "scalars { i32: 4 }"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, scalars.m_Result);
    EXPECT_EQ(4, scalars->m_ValueOneOfIndex);
    EXPECT_EQ(0.0, scalars->m_Scalars.m_D);
    EXPECT_EQ(4, scalars->m_Scalars.m_I32);

    // The same member twice merges, as a nested record does.
    Loaded<Choice> merged(Encode("dmTestDDF.Choice", "vector { x: 1 }") + Encode("dmTestDDF.Choice", "vector { w: 4 }"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, merged.m_Result);
    EXPECT_EQ(5, merged->m_ValueOneOfIndex);
    EXPECT_EQ(0.0f, merged->m_Vector.m_X); // defaults of the second occurrence
    EXPECT_EQ(4.0f, merged->m_Vector.m_W);
}

TEST(LoadMessage, DefaultsOfAbsentNestedRecords)
{
    CapturedLog log;
    // Top holds middle, and middle has a repeated field outers that leads back into the cycle.
    // Filling in defaults must stop there with an empty array and a warning, not recurse without
    // end.
    Loaded<Top> top(std::string(""));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, top.m_Result);
    EXPECT_STREQ("middle", top->m_Middle.m_Label);
    EXPECT_EQ(0u, top->m_Middle.m_Outers.m_ArrayCount);
    EXPECT_STREQ("hello", top->m_Middle.m_Defaults.m_Text);
    EXPECT_EQ(-7, top->m_Middle.m_Defaults.m_I32);
    EXPECT_EQ(1.0f, top->m_Middle.m_Defaults.m_Transform.m_Rotation.m_W);
    EXPECT_EQ(1.0f, top->m_Middle.m_Defaults.m_Scale.m_Y);

    Loaded<Nested> nested(Encode("dmTestDDF.Nested", "scalars { }"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, nested.m_Result);
    EXPECT_STREQ("inner", nested->m_Inner.m_Name);
    EXPECT_EQ(3, nested->m_Inner.m_Count);
    // The absent inner has a required field, yet the load succeeds: a record that is not in the
    // input gets zero and a warning, not DDF_RESULT_MISSING_REQUIRED.
    EXPECT_EQ(0, nested->m_Inner.m_Must);
    EXPECT_EQ(0, nested->m_Inner.m_Choice.m_ValueOneOfIndex);

    // Taken after both loads, so the lines may come from either one and in any order.
    const std::string text = log.Text();
    for (const char* line : {"WARNING:DDF: Default values for field middle.outers is not supported, cyclic dependencies found\n",
                             "WARNING:DDF: Invalid message type. Required field (must) in an optional message.\n",
                             "WARNING:DDF: Default values for 'oneof' fields are not supported for field choice.number\n",
                             "WARNING:DDF: Default values for 'oneof' fields are not supported for field choice.vector\n"})
    {
        EXPECT_NE(std::string::npos, text.find(line)) << line << text;
    }
}

TEST(LoadMessage, GenericValuesWithDynamicRecords)
{
    // The value is a struct with two entries. Entry a is a list of a number, a text, a struct and
    // an empty list; entry n is a null value. Entry c in the inner struct has a key but no value.
    std::string bytes = Encode("dmStructDDF.Value",
                               "struct { fields { key: 'a' value { list { values { number: 1 } values { string: 'x' } "
                               "values { struct { fields { key: 'b' value { bool: true } } fields { key: 'c' } } } "
                               "values { list { } } } } } fields { key: 'n' value { null: NULL_VALUE } } }");
    Loaded<dmStructDDF::Value> v(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, v.m_Result);
    ASSERT_EQ(5, v->m_KindOneOfIndex);
    ASSERT_EQ(2u, v->m_Struct.m_Fields.m_ArrayCount);
    const dmStructDDF::Struct::FieldsEntry& a = v->m_Struct.m_Fields.m_Data[0];
    EXPECT_STREQ("a", a.m_Key);
    // The types contain each other, so somewhere the nesting has to go through a pointer: an entry
    // points to its value and a value points to its list, while a struct is stored inside the
    // value.
    ASSERT_NE(nullptr, a.m_Value);
    ASSERT_EQ(6, a.m_Value->m_KindOneOfIndex);
    const dmStructDDF::ListValue* list = a.m_Value->m_List;
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(4u, list->m_Values.m_ArrayCount);
    EXPECT_EQ(1.0, list->m_Values.m_Data[0].m_Number);
    EXPECT_STREQ("x", list->m_Values.m_Data[1].m_String);
    const dmStructDDF::Struct& inner = list->m_Values.m_Data[2].m_Struct;
    ASSERT_EQ(2u, inner.m_Fields.m_ArrayCount);
    EXPECT_STREQ("b", inner.m_Fields.m_Data[0].m_Key);
    ASSERT_NE(nullptr, inner.m_Fields.m_Data[0].m_Value);
    EXPECT_TRUE(inner.m_Fields.m_Data[0].m_Value->m_Bool);
    // Map entries always carry their value, here an empty one.
    ASSERT_NE(nullptr, inner.m_Fields.m_Data[1].m_Value);
    EXPECT_EQ(0, inner.m_Fields.m_Data[1].m_Value->m_KindOneOfIndex);
    // An empty list that is present has a record of its own with a count of 0; it is not a null
    // pointer.
    ASSERT_NE(nullptr, list->m_Values.m_Data[3].m_List);
    EXPECT_EQ(0u, list->m_Values.m_Data[3].m_List->m_Values.m_ArrayCount);
    EXPECT_EQ(1, v->m_Struct.m_Fields.m_Data[1].m_Value->m_KindOneOfIndex);

    // Dynamic records are 16-byte aligned and inside the block.
    const char* start = (const char*)v.m_Message;
    for (const void* p : {(const void*)a.m_Value, (const void*)list, (const void*)list->m_Values.m_Data[3].m_List})
    {
        EXPECT_EQ(0u, (uintptr_t)p % 16);
        // Strictly greater, because the start of the block belongs to the top record.
        EXPECT_GT((const char*)p, start);
        EXPECT_LT((const char*)p, start + v.m_Size);
    }
}

TEST(LoadMessage, DynamicRecordBelowMessageWithoutDynamicField)
{
    // The value's list comes before any repeated field of the holder.
    std::string bytes = Encode("dmTestDDF.Holder",
                               "value { list { values { number: 2 } values { list { values { string: 'deep' } } } } } "
                               "numbers: 1 values { list { values { bool: true } } } numbers: 2");
    // The flag is false for Holder although the values below it point to list records. The loader
    // therefore cannot take the flag of the top descriptor as proof that there are no dynamic
    // records to make room for.
    EXPECT_FALSE(Holder::m_DDFDescriptor->m_ContainsDynamicFields);
    Loaded<Holder> h(bytes);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, h.m_Result);
    ASSERT_NE(nullptr, h->m_Value.m_List);
    ASSERT_EQ(2u, h->m_Value.m_List->m_Values.m_ArrayCount);
    EXPECT_EQ(2.0, h->m_Value.m_List->m_Values.m_Data[0].m_Number);
    const dmStructDDF::ListValue* deep = h->m_Value.m_List->m_Values.m_Data[1].m_List;
    ASSERT_NE(nullptr, deep);
    EXPECT_STREQ("deep", deep->m_Values.m_Data[0].m_String);
    ASSERT_EQ(2u, h->m_Numbers.m_ArrayCount);
    ASSERT_EQ(1u, h->m_Values.m_ArrayCount);
    ASSERT_NE(nullptr, h->m_Values.m_Data[0].m_List);
    EXPECT_TRUE(h->m_Values.m_Data[0].m_List->m_Values.m_Data[0].m_Bool);
}

TEST(LoadMessage, SelfReferencingRecords)
{
    // Children are given in three shapes: a chain of single ones, an array whose first element has
    // a child, and an empty element.
    Loaded<Tree> t(Encode("dmTestDDF.Tree", "name: 'root' child { name: 'c' child { weight: 2 } } "
                                            "children { name: 'x' child { name: 'xc' } } children { }"));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, t.m_Result);
    EXPECT_STREQ("root", t->m_Name);
    // The root sets no weight, so 9 is the default; the innermost child sets 2 and keeps it.
    EXPECT_EQ(9, t->m_Weight);
    ASSERT_NE(nullptr, t->m_Child);
    EXPECT_STREQ("c", t->m_Child->m_Name);
    ASSERT_NE(nullptr, t->m_Child->m_Child);
    EXPECT_EQ(2, t->m_Child->m_Child->m_Weight);
    EXPECT_STREQ("", t->m_Child->m_Child->m_Name);
    // An absent record of this kind stays null and gets no defaults. Building it would require a
    // child for that child, and so on forever.
    EXPECT_EQ(nullptr, t->m_Child->m_Child->m_Child);
    ASSERT_EQ(2u, t->m_Children.m_ArrayCount);
    ASSERT_NE(nullptr, t->m_Children.m_Data[0].m_Child);
    EXPECT_STREQ("xc", t->m_Children.m_Data[0].m_Child->m_Name);
    EXPECT_EQ(nullptr, t->m_Children.m_Data[1].m_Child);
}

// Wraps the text from the inside out, so depth counts the child records below the root: 2 gives
// child { child { weight: 1 } }.
static std::string NestedTree(uint32_t depth)
{
    std::string text = "weight: 1";
    for (uint32_t i = 0; i < depth; ++i)
        text = "child { " + text + " }";
    return Encode("dmTestDDF.Tree", text.c_str());
}

TEST(LoadMessage, NestingDepthIsBounded)
{
    // The limit is inclusive: a root with exactly DDF_MAX_NESTING_DEPTH children below it loads,
    // and one more is refused as a format error.
    Loaded<Tree> ok(NestedTree(dmDDF::DDF_MAX_NESTING_DEPTH));
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, ok.m_Result);
    const Tree* t = ok.m_Message;
    uint32_t depth = 0;
    while (t->m_Child)
    {
        t = t->m_Child;
        ++depth;
    }
    EXPECT_EQ(dmDDF::DDF_MAX_NESTING_DEPTH, depth);
    // The default is 9, so a 1 shows that the walk ended at the innermost record.
    EXPECT_EQ(1, t->m_Weight);

    Loaded<Tree> deep(NestedTree(dmDDF::DDF_MAX_NESTING_DEPTH + 1));
    EXPECT_EQ(dmDDF::DDF_RESULT_FORMAT_ERROR, deep.m_Result);
    EXPECT_EQ(nullptr, deep.m_Message);
}

TEST(LoadMessage, OffsetPointersResolveBackToTheLoadedRecord)
{
    struct Case
    {
        const char*              m_Type;
        const dmDDF::Descriptor* m_Desc;
        const char*              m_Text;
    };
    // Between them the cases cover the places a pointer can sit: arrays, texts, blobs, nested
    // records, a one-of member and dynamic records.
    const Case cases[] = {
        {"dmTestDDF.Repeated", Repeated::m_DDFDescriptor, "i32: [1, 2] texts: ['a', 'bc'] items { u64: 3 } blob: 'xyz' d: 2"},
        {"dmTestDDF.Nested", Nested::m_DDFDescriptor,
         "scalars { i32: 1 } repeated { texts: 'in' } inners { name: 'n' must: 2 list: 5 choice { text: 'c' } } inner { must: 1 }"},
        {"dmTestDDF.Unordered", Unordered::m_DDFDescriptor, "filename: 'f' far_texts: ['p', 'q'] script: 's'"},
        {"dmStructDDF.Value", dmStructDDF::Value::m_DDFDescriptor,
         "struct { fields { key: 'k' value { list { values { string: 's' } values { number: 3 } } } } }"},
        {"dmTestDDF.Tree", Tree::m_DDFDescriptor, "name: 'r' child { name: 'c' children { name: 'cc' } }"},
    };
    for (const Case& c : cases)
    {
        std::string bytes = Encode(c.m_Type, c.m_Text);
        // The record type changes with each case, so the message is held as plain char and the
        // descriptor is always passed along.
        Loaded<char> plain(bytes, c.m_Desc);
        Loaded<char> offsets(bytes, c.m_Desc, dmDDF::DDF_OPTION_OFFSET_POINTERS);
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, plain.m_Result) << c.m_Text;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, offsets.m_Result) << c.m_Text;
        // An offset takes the same slot as the pointer it stands for, so the option must not
        // change the layout.
        EXPECT_EQ(plain.m_Size, offsets.m_Size);
        dmDDF::ResolvePointers(c.m_Desc, offsets.m_Message);
        // The two blocks hold different addresses and cannot be compared directly. Saving both
        // follows every pointer and compares what it leads to.
        EXPECT_EQ(Save(plain.m_Message, c.m_Desc), Save(offsets.m_Message, c.m_Desc)) << c.m_Text;
    }

    // Offsets count from the block start.
    Loaded<Required> r(Encode("dmTestDDF.Required", "name: 'abc' value: 1"), Required::m_DDFDescriptor,
                       dmDDF::DDF_OPTION_OFFSET_POINTERS);
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, r.m_Result);
    // Here m_Name is a number and not an address, so it must not be followed. It has to lie behind
    // the fixed record and inside the block, which is checked before the text is read through it.
    uintptr_t offset = (uintptr_t)r->m_Name;
    ASSERT_LT(offset, r.m_Size);
    EXPECT_GE(offset, sizeof(Required));
    EXPECT_STREQ("abc", (const char*)r.m_Message + offset);
}

TEST(ResolvePointers, OffsetsBelowTheFixedPartAreNull)
{
    // A record as a script writes it: fixed part, then the variable data.
    struct alignas(16) Buffer
    {
        Required m_Record;
        char     m_Data[16];
    } buffer;
    memset(&buffer, 0, sizeof(buffer));
    strcpy(buffer.m_Data, "name");
    // The slot holds the distance from the start of the buffer to m_Data, which is what the
    // resolve adds the buffer address to.
    buffer.m_Record.m_Name = (const char*)(uintptr_t)offsetof(Buffer, m_Data);
    dmDDF::ResolvePointers(Required::m_DDFDescriptor, &buffer);
    EXPECT_EQ(buffer.m_Data, buffer.m_Record.m_Name);

    // Now the offset is 0. That lies inside the fixed part, where no variable data can be, so it
    // stands for null and not for the record itself.
    memset(&buffer, 0, sizeof(buffer));
    dmDDF::ResolvePointers(Required::m_DDFDescriptor, &buffer);
    EXPECT_EQ(nullptr, buffer.m_Record.m_Name);

    // Only the one-of member that is set is a pointer.
    Choice choice;
    memset(&choice, 0, sizeof(choice));
    // The index selects number, whose slot is shared with the text pointer. Resolving the slot as
    // a text would alter the 12345.
    choice.m_Number = 12345;
    choice.m_ValueOneOfIndex = 2;
    dmDDF::ResolvePointers(Choice::m_DDFDescriptor, &choice);
    EXPECT_EQ(12345, choice.m_Number);
}

TEST(ResolvePointers, SizedRecordsRefuseOffsetsThatLeaveThem)
{
    // A record as a script writes it: fixed part, one text element, a text.
    struct alignas(16) Buffer
    {
        Repeated m_Record;
        uint64_t m_Elements[2];
        char     m_Text[8];
    };
    // Static, so that the lambdas below can use them without a capture; only a lambda without
    // captures converts to the function pointer in Case.
    static const uintptr_t ELEMENTS = offsetof(Buffer, m_Elements);
    static const uintptr_t TEXT = offsetof(Buffer, m_Text);
    struct Case
    {
        const char* m_Name;
        void (*m_Change)(Buffer&, uint32_t& size);
        bool m_Ok;
    };
    // Each change breaks one rule of a valid buffer. An offset equal to the size is already
    // outside, but a blob may end exactly at the size and not one byte later. A text needs its NUL
    // inside the size: cutting it two bytes into "textual" leaves none. The huge count multiplied
    // by the element size does not fit in 32 bits, so the bounds check must not wrap around. An
    // array at offset 0 is refused once its count is not zero.
    const Case cases[] = {
        {"valid", [](Buffer&, uint32_t&) {}, true},
        {"text past the end", [](Buffer& b, uint32_t&) { b.m_Elements[0] = sizeof(Buffer); }, false},
        {"text without its NUL", [](Buffer&, uint32_t& size) { size = (uint32_t)offsetof(Buffer, m_Text) + 2; }, false},
        {"array past the end", [](Buffer& b, uint32_t&) { b.m_Record.m_Texts.m_ArrayCount = 4; }, false},
        {"array off its word", [](Buffer& b, uint32_t&) { b.m_Record.m_Texts.m_Data = (const char**)(ELEMENTS + 1); }, false},
        {"huge array", [](Buffer& b, uint32_t&) { b.m_Record.m_Items.m_Data = (Scalars*)ELEMENTS;
                                                  b.m_Record.m_Items.m_ArrayCount = 0xffffffffu; }, false},
        {"blob past the end", [](Buffer& b, uint32_t&) { b.m_Record.m_Blob.m_Data = (uint8_t*)TEXT;
                                                         b.m_Record.m_Blob.m_Count = sizeof(Buffer) - TEXT + 1; }, false},
        {"blob to the end", [](Buffer& b, uint32_t&) { b.m_Record.m_Blob.m_Data = (uint8_t*)TEXT;
                                                       b.m_Record.m_Blob.m_Count = sizeof(Buffer) - TEXT; }, true},
        {"size below the fixed part", [](Buffer&, uint32_t& size) { size = sizeof(Repeated) - 1; }, false},
        // Parts that share the bytes of a slot the resolve rewrites.
        {"text over its own element", [](Buffer& b, uint32_t&) { b.m_Elements[0] = ELEMENTS; }, false},
        {"blob over an element", [](Buffer& b, uint32_t&) { b.m_Record.m_Blob.m_Data = (uint8_t*)ELEMENTS;
                                                            b.m_Record.m_Blob.m_Count = 8; }, false},
        {"array over the fixed part", [](Buffer& b, uint32_t&) { b.m_Record.m_Texts.m_Data = 0; }, false},
    };
    for (const Case& c : cases)
    {
        Buffer buffer;
        // The other arrays and the blob stay at offset 0 with count 0, which is valid and means
        // empty.
        memset(&buffer, 0, sizeof(buffer));
        buffer.m_Record.m_Texts.m_Data = (const char**)ELEMENTS;
        buffer.m_Record.m_Texts.m_ArrayCount = 1;
        buffer.m_Elements[0] = TEXT;
        strcpy(buffer.m_Text, "textual");
        uint32_t size = sizeof(Buffer);
        c.m_Change(buffer, size);
        // Copied after the change, so that the comparison below sees only what ResolvePointers
        // does.
        Buffer before = buffer;
        EXPECT_EQ(c.m_Ok, dmDDF::ResolvePointers(Repeated::m_DDFDescriptor, &buffer, size)) << c.m_Name;
        if (!c.m_Ok)
        {
            // A refusal leaves the buffer byte for byte as it was. All offsets must therefore be
            // checked before the first one is rewritten.
            EXPECT_EQ(0, memcmp(&before, &buffer, sizeof(buffer))) << c.m_Name;
            // The slots still hold offsets here and must not be followed.
            continue;
        }
        ASSERT_EQ((void*)buffer.m_Elements, (void*)buffer.m_Record.m_Texts.m_Data) << c.m_Name;
        EXPECT_STREQ("textual", buffer.m_Record.m_Texts.m_Data[0]) << c.m_Name;
    }
}

TEST(LoadMessageDeathTest, NullArgumentsAreFatal)
{
    void* message = 0;
    // Gives a valid address for calls with size 0, so that only the argument under test is null.
    char byte = 0;
    // A null buffer is fatal even when the size is 0; empty input still needs an address.
    EXPECT_DEATH(dmDDF::LoadMessage(0, 0, Scalars::m_DDFDescriptor, &message), "Assertion failed: buffer ");
    EXPECT_DEATH(dmDDF::LoadMessage(&byte, 0, 0, &message), "Assertion failed: desc ");
    EXPECT_DEATH(dmDDF::LoadMessage(&byte, 0, Scalars::m_DDFDescriptor, 0), "Assertion failed: out_message ");
    EXPECT_DEATH(dmDDF::FreeMessage(0), "Assertion failed: message ");
}
