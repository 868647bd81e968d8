/*
 * Feeds hand-built bytes of Spine skeletons to the binary reader and checks the loaded data or the
 * error text. A chainable builder appends fields in the order the reader takes them, so a field
 * left out shifts the meaning of what follows it. The fixture owns one reader and the last data it
 * returned; reading again frees that data, so pointers into it end with the next read. Two tests
 * skip the fixture and call the varint decoder and the draw-order builder directly.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "spine/Animation.h"
#include "spine/BinaryInput.h"
#include "spine/SkeletonReader.h"
#include "test_texture_set.h"

// Builds binary skeleton bytes field by field.
struct SkelBytes
{
    std::vector<uint8_t> data;

    // Keeps just the low 8 bits, so a char or a wider int can be passed as it is. Returning the
    // builder lets fields be chained in file order.
    SkelBytes& Byte(int v) { data.push_back((uint8_t)v); return *this; }
    SkelBytes& Raw(std::initializer_list<int> bytes) { for (int b : bytes) Byte(b); return *this; }
    // Big-endian: Int(1) appends 0, 0, 0, 1. The shift works on an unsigned copy, so negative
    // values keep their bit pattern.
    SkelBytes& Int(int v) { for (int s = 24; s >= 0; s -= 8) Byte((int)(((uint32_t)v >> s) & 0xFF)); return *this; }
    // Copies the bits rather than the number, so 1.0f goes out as 3F 80 00 00.
    SkelBytes& Float(float f) { int v; memcpy(&v, &f, 4); return Int(v); }
    SkelBytes& Varint(int value)
    {
        // Seven bits per byte, lowest first, with the high bit set while more follow: 150 becomes
        // 0x96, 0x01. Going through unsigned makes the shift end for negative values as well.
        uint32_t v = (uint32_t)value;
        // Stops after four continued bytes; the fifth then takes the last 4 bits, so -1 is FF FF
        // FF FF 0F.
        for (int i = 0; i < 4 && v >= 0x80; ++i, v >>= 7)
            Byte((int)((v & 0x7F) | 0x80));
        return Byte((int)v);
    }
    SkelBytes& String(const char* s)
    {
        if (!s)
            return Varint(0);
        // The length is stored plus one, which leaves 0 to mean null and 1 to mean an empty
        // string. "4.2" is written as 4 and then its three characters.
        Varint((int)strlen(s) + 1);
        for (const char* p = s; *p; ++p)
            Byte(*p);
        return *this;
    }
    // Hash, version, bounds, reference scale, no nonessential data, and the string table.
    SkelBytes& Header(const char* version, std::initializer_list<const char*> strings = {})
    {
        // The hash words 1 and 2 are read back as "21", second word first.
        Int(1).Int(2).String(version);
        for (int i = 0; i < 5; ++i)
            Float(0);
        Byte(0).Varint((int)strings.size());
        for (const char* s : strings)
            String(s);
        return *this;
    }
    // One bone record (root when parent < 0).
    SkelBytes& Bone(const char* name, int parent)
    {
        String(name);
        // The root record has no parent field at all, so writing one here would shift the rest of
        // the record.
        if (parent >= 0)
            Varint(parent);
        // Rotation, x, y, two scales of 1, two shears and a length of 10.
        Float(0).Float(0).Float(0).Float(1).Float(1).Float(0).Float(0).Float(10);
        return Varint(0).Byte(0);
    }
    SkelBytes& Slot(const char* name, int bone)
    {
        // Two colours of four bytes follow the bone index; a second colour of four 255 bytes
        // stands for no dark colour. The last two zeros are a null attachment name and the default
        // blend mode.
        return String(name).Varint(bone).Raw({255, 255, 255, 255}).Raw({255, 255, 255, 255}).Varint(0).Varint(0);
    }
    // Bones (one root), slots, no constraints.
    SkelBytes& Setup(int slots)
    {
        // Slots are named s0, s1 and so on, and hang on bone 0, the root. The four zeros at the
        // end are the IK, transform, path and physics counts, so a caller goes on with the default
        // skin.
        Varint(1).Bone("root", -1).Varint(slots);
        for (int i = 0; i < slots; ++i)
            Slot(("s" + std::to_string(i)).c_str(), 0);
        return Varint(0).Varint(0).Varint(0).Varint(0);
    }
    SkelBytes& Zeros(int n) { for (int i = 0; i < n; ++i) Byte(0); return *this; }
};

class BinaryReader : public ::testing::Test
{
protected:
    BinaryReader() : m_Atlas(RichImages()) { m_Reader = spSkeletonBinary_createWithLoader(&m_Atlas.loader->super); }
    ~BinaryReader() override
    {
        // Data goes before the reader. m_Atlas is a member and is destroyed after this body, so
        // the loader outlasts both.
        if (m_Data)
            spSkeletonData_dispose(m_Data);
        spSkeletonBinary_dispose(m_Reader);
    }

    spSkeletonData* Read(const SkelBytes& bytes)
    {
        // The old pointer is replaced by the result below even when the read fails, which keeps
        // the destructor from freeing it twice.
        if (m_Data)
            spSkeletonData_dispose(m_Data);
        m_Data = spSkeletonBinary_readSkeletonData(m_Reader, bytes.data.data(), (int)bytes.data.size());
        return m_Data;
    }
    // Turns a null error into "", so a test can compare strings without a null check.
    std::string Error() const { return m_Reader->error ? m_Reader->error : ""; }

    TestLoader m_Atlas;
    spSkeletonBinary* m_Reader;
    spSkeletonData* m_Data = 0;
};

TEST(BinaryPrimitives, VarintsAndSignedVarints)
{
    // With optimizePositive 0 the number is zigzag coded: 3 is (3 >> 1) ^ -(3 & 1) = 1 ^ -1 = -2,
    // while 4 gives 2.
    struct Case { std::vector<uint8_t> bytes; int optimizePositive; int value; } cases[] = {
        {{0x96, 0x01}, 1, 150}, {{0x7F}, 1, 127}, {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 1, -1}, {{0x03}, 0, -2},
        {{0x01}, 0, -1}, {{0x04}, 0, 2},
    };
    for (const Case& c : cases)
    {
        _dataInput input = {c.bytes.data(), c.bytes.data() + c.bytes.size(), 0};
        EXPECT_EQ(c.value, readVarint(&input, c.optimizePositive));
        // The cursor must land exactly on the end, which shows that the decoder consumed the whole
        // varint and nothing more.
        EXPECT_EQ(input.end, input.cursor);
        EXPECT_FALSE(input.error);
    }
    // A varint cut short reports the end of the data instead of reading past it.
    uint8_t cut[] = {0x96};
    _dataInput input = {cut, cut + 1, 0};
    readVarint(&input, 1);
    EXPECT_STREQ("Skeleton data is truncated", input.error);
}

TEST_F(BinaryReader, HeaderHashAndVersions)
{
    // A patch number after 4.2 is accepted. An empty version is accepted too, whereas a null one,
    // written as length 0, counts as missing.
    struct Case { const char* version; const char* error; } cases[] = {
        {"4.2", ""}, {"4.2.43", ""}, {"", ""},
        {"4.1.24", "Skeleton version 4.1.24 does not match runtime version 4.2"}, {0, "Skeleton version is missing"},
    };
    for (const Case& c : cases)
    {
        SkelBytes bytes;
        // The four zeros after the setup are empty counts for the default skin, the other skins,
        // the events and the animations.
        bytes.Header(c.version).Setup(0).Zeros(4);
        spSkeletonData* data = Read(bytes);
        EXPECT_EQ(Error(), c.error) << (c.version ? c.version : "(null)");
        if (!*c.error)
        {
            ASSERT_TRUE(data);
            EXPECT_STREQ("21", data->hash);
            // An empty version string is expected back as null, which both sides of this
            // comparison spell "(null)".
            EXPECT_EQ(*c.version ? std::string(c.version) : "(null)", data->version ? data->version : "(null)");
        }
    }
}

TEST_F(BinaryReader, IkFlags)
{
    SkelBytes bytes;
    bytes.Header("4.2").Varint(2).Bone("root", -1).Bone("arm", 0).Varint(0);
    bytes.Varint(2);
    // After the name come the order, one bone (index 1, "arm"), the target (index 0) and the
    // flags. In 0x23, bit 1 asks for a skin, bit 2 bends positive, and bit 32 without bit 64 means
    // a mix of 1 with no float behind it.
    bytes.String("a").Varint(0).Varint(1).Varint(1).Varint(0).Byte(0x23);
    // Flags of 0 bend negative and leave the mix at 0, again with no float to read.
    bytes.String("b").Varint(0).Varint(1).Varint(1).Varint(0).Byte(0x00);
    bytes.Varint(0).Varint(0).Varint(0).Zeros(4);
    spSkeletonData* data = Read(bytes);
    ASSERT_TRUE(data) << Error();
    const spIkConstraintData* a = data->ikConstraints[0];
    EXPECT_TRUE(a->skinRequired);
    EXPECT_EQ(1, a->bendDirection);
    EXPECT_EQ(1, a->mix);
    const spIkConstraintData* b = data->ikConstraints[1];
    EXPECT_EQ(-1, b->bendDirection);
    EXPECT_EQ(0, b->mix);
}

TEST_F(BinaryReader, WeightedVerticesAndMeshTriangles)
{
    SkelBytes bytes;
    bytes.Header("4.2", {"box", "body"}).Setup(2);
    bytes.Varint(2);
    // Slot 0: a weighted bounding box of two vertices with 1 and 2 bones.
    bytes.Varint(0).Varint(1).Varint(1).Byte(1 | 16).Varint(2);
    // A weighted vertex is a bone count, then a bone index, x, y and weight for each bone.
    bytes.Varint(1).Varint(0).Float(1).Float(2).Float(1);
    bytes.Varint(2).Varint(0).Float(3).Float(4).Float(0.5f).Varint(0).Float(5).Float(6).Float(0.5f);
    // Slot 1: a mesh of 4 vertices with a hull of 4 reads 6 triangle indices.
    bytes.Varint(1).Varint(1).Varint(2).Byte(2).Varint(4).Varint(4);
    // Eight floats of x and y, then eight of u and v, for the four vertices.
    for (int i = 0; i < 16; ++i)
        bytes.Float((float)(i % 2));
    // No triangle count is stored; it follows from the vertices and the hull: (2 * 4 - 4 - 2) * 3
    // = 6.
    bytes.Raw({0, 1, 2, 2, 3, 0});
    bytes.Varint(0).Varint(0).Zeros(2);
    spSkeletonData* data = Read(bytes);
    ASSERT_TRUE(data) << Error();
    const spBoundingBoxAttachment* box = (const spBoundingBoxAttachment*)spSkin_getAttachment(data->defaultSkin, 0, "box");
    ASSERT_TRUE(box);
    // The bones array mixes counts with indices: 1, 0 for the first vertex and 2, 0, 0 for the
    // second, five in all. Three bone influences of x, y and weight make the 9 floats, and two
    // vertices of x and y make the world length of 4.
    EXPECT_EQ(5, box->super.bonesCount);
    EXPECT_EQ(9, box->super.verticesCount);
    EXPECT_EQ(4, box->super.worldVerticesLength);
    const int bones[] = {1, 0, 2, 0, 0};
    EXPECT_EQ(std::vector<int>(bones, bones + 5), std::vector<int>(box->super.bones, box->super.bones + 5));
    const spMeshAttachment* mesh = (const spMeshAttachment*)spSkin_getAttachment(data->defaultSkin, 1, "body");
    ASSERT_TRUE(mesh);
    EXPECT_EQ(6, mesh->trianglesCount);
    EXPECT_EQ(3, mesh->triangles[4]);
}

// Setup with one root bone and three slots, then one animation with the given body.
static SkelBytes WithAnimation(const SkelBytes& body)
{
    SkelBytes bytes;
    // Three zeros leave the default skin, the other skins and the events empty, then one animation
    // named "anim" opens. The body comes last, so a short body runs into the end of the data.
    bytes.Header("4.2").Setup(3).Zeros(3).Varint(1).String("anim");
    bytes.data.insert(bytes.data.end(), body.data.begin(), body.data.end());
    return bytes;
}

TEST_F(BinaryReader, AnimationBodies)
{
    SkelBytes empty;
    // Nine zero counts, one for each section of an animation body.
    empty.Zeros(9);
    spSkeletonData* data = Read(WithAnimation(empty));
    ASSERT_TRUE(data) << Error();
    EXPECT_EQ(0, data->animations[0]->timelines->size);
    EXPECT_EQ(0, data->animations[0]->duration);

    // A translate of two frames with a Bezier segment: 8 floats, cy scaled, cx not.
    SkelBytes translate;
    // No slot timelines, then one bone entry: bone 0, one timeline of type 1, two frames and two
    // Bezier curves, one for x and one for y.
    translate.Varint(0).Varint(1).Varint(0).Varint(1).Byte(1).Varint(2).Varint(2);
    // Frames are time, x, y. The curve type 2 after the second frame marks the segment between the
    // two as Bezier.
    translate.Float(0).Float(1).Float(2).Float(1).Float(3).Float(4).Byte(2);
    for (int i = 0; i < 8; ++i)
        translate.Float(0.25f * (i + 1));
    translate.Zeros(7);
    // A scale other than 1 shows which numbers are multiplied: x 1 and y 2 load as 2 and 4, while
    // times stay as written.
    m_Reader->scale = 2;
    data = Read(WithAnimation(translate));
    ASSERT_TRUE(data) << Error();
    const spCurveTimeline* curve = (const spCurveTimeline*)data->animations[0]->timelines->items[0];
    EXPECT_EQ(SP_TIMELINE_TRANSLATE, curve->super.type);
    EXPECT_EQ(1, data->animations[0]->duration);
    // Builds the same timeline through the runtime's own calls, so the sampled curve points can be
    // compared without spelling them out. Six frame floats are two frames of time, x and y.
    spTranslateTimeline* expected = spTranslateTimeline_create(2, 2, 0);
    spCurveTimeline2_setFrame(&expected->super, 0, 0, 2, 4);
    spCurveTimeline2_setFrame(&expected->super, 1, 1, 6, 8);
    spTimeline_setBezier(&expected->super.super, 0, 0, 0, 0, 2, 0.25f, 0.5f * 2, 0.75f, 1.0f * 2, 1, 6);
    spTimeline_setBezier(&expected->super.super, 1, 0, 1, 0, 4, 1.25f, 1.5f * 2, 1.75f, 2.0f * 2, 1, 8);
    EXPECT_EQ(std::vector<float>(expected->super.super.frames->items, expected->super.super.frames->items + 6),
              std::vector<float>(curve->super.frames->items, curve->super.frames->items + 6));
    const spFloatArray* want = expected->super.curves;
    EXPECT_EQ(std::vector<float>(want->items, want->items + want->size),
              std::vector<float>(curve->curves->items, curve->curves->items + curve->curves->size));
    spTimeline_dispose(&expected->super.super);
    m_Reader->scale = 1;

    // Draw order over 3 slots with the pair (slot 2, offset -2): 2, 0, 1.
    SkelBytes drawOrder;
    // Seven empty sections come before the draw order. The offset -2 takes five varint bytes; slot
    // 2 moves to position 2 - 2 = 0 and slots 0 and 1 fill the places left. The last zero is the
    // event count.
    drawOrder.Zeros(7).Varint(1).Float(0).Varint(1).Varint(2).Varint(-2).Varint(0);
    data = Read(WithAnimation(drawOrder));
    ASSERT_TRUE(data) << Error();
    const spDrawOrderTimeline* order = (const spDrawOrderTimeline*)data->animations[0]->timelines->items[0];
    EXPECT_EQ(std::vector<int>({2, 0, 1}), std::vector<int>(order->drawOrders[0], order->drawOrders[0] + 3));
}

// Damaged animations and setup data fail the read with a message, never a crash.
TEST_F(BinaryReader, CorruptDataFailsWithAMessage)
{
    SkelBytes badBone;
    // Timeline type 11 is not a bone timeline.
    badBone.Varint(0).Varint(1).Varint(0).Varint(1).Byte(11).Varint(1);
    SkelBytes badDrawOrder;
    // Slot 2 with offset 5 would land at position 7 of 3.
    badDrawOrder.Zeros(7).Varint(1).Float(0).Varint(1).Varint(2).Varint(5).Varint(0);
    SkelBytes badSlot;
    // Slot index 9 where the setup has three slots.
    badSlot.Varint(1).Varint(9).Varint(1);
    SkelBytes badEvent;
    // The key names event 0, but the document defines no events.
    badEvent.Zeros(8).Varint(1).Float(0).Varint(0);
    SkelBytes cut;
    // Ends after five of the nine section counts.
    cut.Zeros(5);
    struct Case { const SkelBytes* body; const char* error; } cases[] = {
        {&badBone, "Animation corrupted: anim"}, {&badDrawOrder, "Animation corrupted: anim"},
        {&badSlot, "Animation corrupted: anim"}, {&badEvent, "Animation corrupted: anim"},
        {&cut, "Animation corrupted: anim"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(Read(WithAnimation(*c.body)));
        EXPECT_EQ(c.error, Error());
    }

    SkelBytes badParent;
    badParent.Header("4.2").Varint(2).Bone("root", -1).Bone("arm", 7);
    SkelBytes negativeTriangles;
    // A hull of 9 with 2 vertices gives (2 * 2 - 9 - 2) * 3 = -21 triangle indices. The 32 zero
    // bytes added next cover the 8 floats of positions and uvs, so the failure isn't a lack of
    // data.
    negativeTriangles.Header("4.2", {"m"}).Setup(1).Varint(1).Varint(0).Varint(1).Varint(1).Byte(2).Varint(9).Varint(2);
    negativeTriangles.Zeros(32);
    SkelBytes typeSeven;
    typeSeven.Header("4.2", {"x"}).Setup(1).Varint(1).Varint(0).Varint(1).Varint(1).Byte(7);
    SkelBytes hugeCount;
    // Claims 2147483632 bones with no bytes behind the count.
    hugeCount.Header("4.2").Varint(0x7FFFFFF0);
    SkelBytes badString;
    // String references are stored plus one, and the table here is empty, so reference 5 points
    // past it.
    badString.Header("4.2").Varint(1).Bone("root", -1).Varint(1).String("s").Varint(0).Zeros(8).Varint(5);
    struct SetupCase { const SkelBytes* bytes; const char* error; } setup[] = {
        {&badParent, "Bone position out of range"}, {&negativeTriangles, "Invalid mesh triangle count"},
        {&typeSeven, "Invalid attachment type: 7"}, {&hugeCount, "Skeleton data is truncated"},
        {&badString, "String reference out of range"},
    };
    for (const SetupCase& c : setup)
    {
        EXPECT_FALSE(Read(*c.bytes));
        EXPECT_EQ(c.error, Error());
    }
}

TEST_F(BinaryReader, ASecondReadStartsClean)
{
    SkelBytes bad;
    bad.Header("4.1");
    // The failed read leaves an error on the reader, which the good read after it must have
    // cleared.
    EXPECT_FALSE(Read(bad));
    SkelBytes good;
    good.Header("4.2").Setup(0).Zeros(4);
    EXPECT_TRUE(Read(good));
    EXPECT_EQ("", Error());
    EXPECT_EQ(0, m_Reader->linkedMeshCount);
}

// Draw-order pairs: a valid list moves the slots, and a list that turns out
// bad after its first pair counted most slots as unchanged fails cleanly.
TEST(DrawOrderPairs, BuildOrRefuse)
{
    int order[4];
    // Slot 1 moves by 2 to position 3, and the unmoved slots 0, 2 and 3 fill positions 0 to 2 in
    // order.
    const int moved_slots[] = {1};
    const int moved_offsets[] = {2};
    ASSERT_EQ(1, _spDrawOrder_build(4, moved_slots, moved_offsets, 1, order));
    const int expected[] = {0, 2, 3, 1};
    EXPECT_EQ(0, memcmp(expected, order, sizeof(order)));

    // Four slots less three pairs leave room for one unmoved slot, yet the first pair already
    // passes over slots 0, 1 and 2. The repeated slot 3 then breaks the ascending order, and the
    // result is 0.
    const int late_slots[] = {3, 3, 3};
    const int late_offsets[] = {0, 0, 0};
    EXPECT_EQ(0, _spDrawOrder_build(4, late_slots, late_offsets, 3, order));
}
