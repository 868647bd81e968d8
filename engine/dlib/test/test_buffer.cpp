/*
 * Exercises dmBuffer through its public calls: stream layout, the guard behind the data, handles,
 * metadata, copy and clone. BufferTest makes a buffer context before each test and deletes it
 * afterwards, and the tests destroy their own buffers. Output variables often start with a marker
 * value, so that a call which should write is told apart from one which must leave them alone.
 * Tests outside the fixture run without a context. Expected log lines are caught from stderr with
 * debug mode switched on.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "dlib/buffer.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"

#include "assert_regex.h"

using namespace dmBuffer;

// Hashed during static initialisation, before a test can switch reverse hashing on.
// CopyRefusesDifferentStreams therefore hashes the names again.
static const HashValue64 POSITION = dmHashString64("position");
static const HashValue64 COLOR = dmHashString64("color");
static const HashValue64 NORMAL = dmHashString64("normal");

// Sets every field, since a local StreamDeclaration may start out with undefined contents.
static StreamDeclaration Decl(HashValue64 name, ValueType type, uint8_t count)
{
    StreamDeclaration d;
    d.m_Name = name;
    d.m_Type = type;
    d.m_Count = count;
    d.m_Flags = 0;
    return d;
}

// Runs 'fn' with debug-mode logging on and returns what it wrote to stderr.
template <typename Fn>
static std::string CaptureLog(Fn fn)
{
    // Debug mode stays on just for the call, so other tests keep their output quiet. Calls must
    // not be nested, because gtest allows one stderr capture at a time.
    dLib::SetDebugMode(true);
    testing::internal::CaptureStderr();
    fn();
    std::string out = testing::internal::GetCapturedStderr();
    dLib::SetDebugMode(false);
    return out;
}

class BufferTest : public ::testing::Test
{
protected:
    void SetUp() override { NewContext(); }
    void TearDown() override { DeleteContext(); }

    // position: 3 x float32, color: 4 x uint8; stride 16.
    HBuffer MakeVertexBuffer(uint32_t count)
    {
        // Three floats take bytes 0 to 11 and the four colour bytes 12 to 15. Many tests below
        // rely on these offsets and on the stride of 16.
        StreamDeclaration decls[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3), Decl(COLOR, VALUE_TYPE_UINT8, 4)};
        HBuffer buffer = 0;
        EXPECT_EQ(RESULT_OK, Create(count, decls, 2, &buffer));
        return buffer;
    }

    // GetBytes checks the guard too, so fetch the pointer before damaging a buffer. A failure is
    // recorded but does not stop the test, and the answer is then null.
    uint8_t* Bytes(HBuffer buffer, uint32_t* size = 0x0)
    {
        void* data = 0x0;
        uint32_t n = 0;
        EXPECT_EQ(RESULT_OK, GetBytes(buffer, &data, &n));
        if (size)
            *size = n;
        return (uint8_t*)data;
    }
};

// -- layout --

struct LayoutCase
{
    const char*              m_Name;
    std::vector<ValueType>   m_Types;
    std::vector<uint8_t>     m_Counts;
    // In bytes from the start of an element, one for each stream.
    std::vector<uint32_t>    m_Offsets;
    uint32_t                 m_Stride;
};

// Each stream starts at a multiple of its value size, and the stride is rounded up to a multiple
// of the largest one. For "u8 i64 u16x3" the byte sits at 0, the int64 moves from 1 to 8, the
// shorts start at 16 and end at 22, and the stride becomes 24. "u16x3" stays at 6, so there is no
// fixed minimum rounding.
TEST_F(BufferTest, LayoutAndStride)
{
    const LayoutCase cases[] = {
        {"f32x3 u8x4", {VALUE_TYPE_FLOAT32, VALUE_TYPE_UINT8}, {3, 4}, {0, 12}, 16},
        {"u8x4 f32", {VALUE_TYPE_UINT8, VALUE_TYPE_FLOAT32}, {4, 1}, {0, 4}, 8},
        {"u8 u16", {VALUE_TYPE_UINT8, VALUE_TYPE_UINT16}, {1, 1}, {0, 2}, 4},
        {"u8 i64 u16x3", {VALUE_TYPE_UINT8, VALUE_TYPE_INT64, VALUE_TYPE_UINT16}, {1, 1, 3}, {0, 8, 16}, 24},
        {"u16x3", {VALUE_TYPE_UINT16}, {3}, {0}, 6},
        {"i8x3 i32 u8", {VALUE_TYPE_INT8, VALUE_TYPE_INT32, VALUE_TYPE_UINT8}, {3, 1, 1}, {0, 4, 8}, 12},
        {"u64x255", {VALUE_TYPE_UINT64}, {255}, {0}, 2040},
    };

    const HashValue64 names[] = {POSITION, COLOR, NORMAL};
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<StreamDeclaration> decls;
        for (size_t i = 0; i < c.m_Types.size(); ++i)
            decls.push_back(Decl(names[i], c.m_Types[i], c.m_Counts[i]));
        uint32_t n = (uint32_t)decls.size();

        uint32_t stride = 0;
        // The filler differs from every expected offset, so an entry that is not written fails the
        // comparison.
        std::vector<uint32_t> offsets(n, 0xdead);
        ASSERT_EQ(RESULT_OK, CalcStructSize(n, decls.data(), &stride, offsets.data()));
        EXPECT_EQ(c.m_Stride, stride);
        EXPECT_EQ(c.m_Offsets, offsets);
        // The offsets are optional: null asks for the stride alone.
        uint32_t stride_only = 0;
        ASSERT_EQ(RESULT_OK, CalcStructSize(n, decls.data(), &stride_only, 0x0));
        EXPECT_EQ(c.m_Stride, stride_only);

        // A created buffer reports the same layout; filling every value of
        // every stream through its typed stride stays inside the data.
        const uint32_t count = 5;
        HBuffer buffer = 0;
        ASSERT_EQ(RESULT_OK, Create(count, decls.data(), n, &buffer));
        EXPECT_EQ(c.m_Stride, GetStructSize(buffer));
        uint32_t num_streams = 0;
        ASSERT_EQ(RESULT_OK, GetNumStreams(buffer, &num_streams));
        EXPECT_EQ(n, num_streams);
        uint32_t size = 0;
        uint8_t* bytes = Bytes(buffer, &size);
        EXPECT_EQ(c.m_Stride * count, size);
        // The data has to start on a 16-byte boundary, whatever the streams hold.
        EXPECT_EQ(0u, (uintptr_t)bytes % 16);

        for (uint32_t i = 0; i < n; ++i)
        {
            uint32_t offset = 0;
            HashValue64 name = 0;
            ASSERT_EQ(RESULT_OK, GetStreamOffset(buffer, i, &offset));
            ASSERT_EQ(RESULT_OK, GetStreamName(buffer, i, &name));
            EXPECT_EQ(c.m_Offsets[i], offset);
            EXPECT_EQ(names[i], name);

            // Starts as a value that no stream has, so the check fails if the call does not write
            // it.
            ValueType type = MAX_VALUE_TYPE_COUNT;
            uint32_t components = 0;
            ASSERT_EQ(RESULT_OK, GetStreamType(buffer, name, &type, &components));
            EXPECT_EQ(c.m_Types[i], type);
            EXPECT_EQ(c.m_Counts[i], components);

            void* data = 0x0;
            uint32_t elements = 0, value_stride = 0;
            // Cleared so that GetStream has to fill it in again, not just leave what GetStreamType
            // wrote.
            components = 0;
            ASSERT_EQ(RESULT_OK, GetStream(buffer, name, &data, &elements, &components, &value_stride));
            uint32_t value_size = GetSizeForValueType(type);
            EXPECT_EQ(bytes + offset, data);
            EXPECT_EQ(count, elements);
            EXPECT_EQ(c.m_Counts[i], components);
            // The stride of a stream counts values, not bytes. With 16 bytes an element, the
            // floats step by 4 and the colour bytes by 16.
            EXPECT_EQ(c.m_Stride / value_size, value_stride);
            // Multiplying by value_size turns the typed stride back into bytes. Just the
            // components are filled, for every element up to the last, and the guard check after
            // the loop would notice a write past the end.
            for (uint32_t e = 0; e < elements; ++e)
                memset((uint8_t*)data + (size_t)e * value_stride * value_size, 0xff, components * value_size);
        }
        EXPECT_EQ(RESULT_OK, ValidateBuffer(buffer));
        uint32_t offset = 0;
        HashValue64 name = 0;
        // n is one past the last stream index.
        EXPECT_EQ(RESULT_STREAM_MISSING, GetStreamOffset(buffer, n, &offset));
        EXPECT_EQ(RESULT_STREAM_MISSING, GetStreamName(buffer, n, &name));
        Destroy(buffer);
    }
}

TEST_F(BufferTest, CreateRefusesBadDeclarationsAndSizes)
{
    StreamDeclaration good[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3)};
    StreamDeclaration empty_stream[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3), Decl(COLOR, VALUE_TYPE_UINT8, 0)};
    // Markers for the two outputs. The checks at the end show that none of the refused calls wrote
    // to them.
    HBuffer buffer = 0x1234;
    uint32_t stride = 0x1234;

    EXPECT_EQ(RESULT_ALLOCATION_ERROR, Create(1, 0x0, 1, &buffer));
    EXPECT_EQ(RESULT_ALLOCATION_ERROR, Create(1, good, 1, 0x0));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, Create(1, good, 0, &buffer));
    // One stream without components is enough to refuse the whole declaration, even behind a good
    // one.
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, Create(1, empty_stream, 2, &buffer));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, CalcStructSize(2, empty_stream, &stride, 0x0));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, CalcStructSize(0, good, &stride, 0x0));

    // More streams than the buffer can count.
    std::vector<StreamDeclaration> many(256, Decl(COLOR, VALUE_TYPE_UINT8, 1));
    // 256 would become 0 in an 8-bit count.
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, CalcStructSize(256, many.data(), &stride, 0x0));
    EXPECT_EQ(RESULT_STREAM_SIZE_ERROR, Create(1, many.data(), 256, &buffer));

    // stride x count beyond what one allocation can address.
    EXPECT_EQ(RESULT_BUFFER_SIZE_ERROR, Create(0xffffffff, good, 1, &buffer));
    // This is 357913940 elements of 12 bytes, 4294967280 in all. That still fits in 32 bits with
    // 15 to spare, so the check has to count what is stored beside the data as well.
    EXPECT_EQ(RESULT_BUFFER_SIZE_ERROR, Create(0x80000000u / 12 * 2, good, 1, &buffer));

    EXPECT_EQ(0x1234u, buffer);
    EXPECT_EQ(0x1234u, stride);
}

TEST_F(BufferTest, EmptyBufferIsValid)
{
    HBuffer buffer = MakeVertexBuffer(0);
    EXPECT_TRUE(IsBufferValid(buffer));
    // Starts at 1, so that the zero below must come from the call.
    uint32_t size = 1;
    Bytes(buffer, &size);
    EXPECT_EQ(0u, size);
    uint32_t count = 1;
    ASSERT_EQ(RESULT_OK, GetCount(buffer, &count));
    EXPECT_EQ(0u, count);
    Destroy(buffer);
}

// -- guard --

TEST_F(BufferTest, GuardCatchesOverrun)
{
    // With no elements the data is empty and the first byte behind it is already guard; with three
    // it follows 48 bytes of data.
    const uint32_t counts[] = {0, 3};
    for (uint32_t count : counts)
    {
        SCOPED_TRACE(count);
        HBuffer buffer = MakeVertexBuffer(count);
        HBuffer other = MakeVertexBuffer(count);
        uint32_t size = 0;
        uint8_t* bytes = Bytes(buffer, &size);
        // Filling all of the data is allowed and must leave the guard intact.
        memset(bytes, 0x5a, size);
        EXPECT_EQ(RESULT_OK, ValidateBuffer(buffer));

        uint8_t saved = bytes[size];
        // Flipping one bit changes the byte whatever it held, and 'saved' allows an exact repair.
        bytes[size] = (uint8_t)(saved ^ 0x01); // one byte past the data

        EXPECT_EQ(RESULT_GUARD_INVALID, ValidateBuffer(buffer));
        EXPECT_FALSE(IsBufferValid(buffer));
        void* data = 0x0;
        uint32_t n = 0;
        EXPECT_EQ(RESULT_GUARD_INVALID, GetBytes(buffer, &data, &n));
        EXPECT_EQ(RESULT_GUARD_INVALID, GetStream(buffer, POSITION, &data, 0x0, 0x0, 0x0));
        // The damage counts on either side of a copy.
        EXPECT_EQ(RESULT_GUARD_INVALID, Copy(other, buffer));
        EXPECT_EQ(RESULT_GUARD_INVALID, Copy(buffer, other));
        HBuffer clone = 0;
        EXPECT_EQ(RESULT_GUARD_INVALID, Clone(buffer, &clone));
        EXPECT_EQ(0u, clone);
        // The refused GetBytes and GetStream left the pointer as it was.
        EXPECT_EQ(nullptr, data);

        // Destroy refuses to free: the buffer stays registered.
        std::string log = CaptureLog([&] { Destroy(buffer); });
        EXPECT_NE(std::string::npos, log.find("ERROR:DLIB: Invalid buffer when freeing buffer")) << log;
        EXPECT_EQ(RESULT_GUARD_INVALID, ValidateBuffer(buffer));

        // Once repaired the buffer is usable again, and only then can it be destroyed.
        bytes[size] = saved;
        EXPECT_EQ(RESULT_OK, ValidateBuffer(buffer));
        Destroy(buffer);
        Destroy(other);
    }
}

// -- handles --

TEST_F(BufferTest, StaleHandlesAreRefused)
{
    HBuffer old_handle = MakeVertexBuffer(4);
    Destroy(old_handle);

    HBuffer reused = MakeVertexBuffer(2);
    // The low 16 bits of a handle name the slot. The rest has to differ between two users of the
    // same slot, or the old handle would reach the new buffer.
    ASSERT_EQ(old_handle & 0xffff, reused & 0xffff); // same slot
    ASSERT_NE(old_handle, reused);

    // A handle from the slot's earlier use, the null handle, one with all bits set, and one that
    // points to the slot after the live buffer.
    const HBuffer bad[] = {old_handle, 0, 0xffffffff, reused + 1};
    for (HBuffer h : bad)
    {
        SCOPED_TRACE(h);
        void* data = 0x0;
        uint32_t value = 0;
        HashValue64 name = 0;
        ValueType type = VALUE_TYPE_UINT8;
        HBuffer out = 0;
        uint8_t md = 1;
        EXPECT_FALSE(IsBufferValid(h));
        EXPECT_EQ(RESULT_BUFFER_INVALID, ValidateBuffer(h));
        // There is no result code here, so an invalid handle gives size 0.
        EXPECT_EQ(0u, GetStructSize(h));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStream(h, POSITION, &data, 0x0, 0x0, 0x0));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStreamType(h, POSITION, &type, &value));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStreamName(h, 0, &name));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetStreamOffset(h, 0, &value));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetNumStreams(h, &value));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetCount(h, &value));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetBytes(h, &data, &value));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetContentVersion(h, &value));
        EXPECT_EQ(RESULT_BUFFER_INVALID, UpdateContentVersion(h));
        EXPECT_EQ(RESULT_BUFFER_INVALID, SetMetaData(h, NORMAL, &md, 1, VALUE_TYPE_UINT8));
        EXPECT_EQ(RESULT_BUFFER_INVALID, GetMetaData(h, NORMAL, &data, &value, &type));
        EXPECT_EQ(RESULT_BUFFER_INVALID, Clone(h, &out));
        // The invalid handle is refused as source and as destination, with a live buffer on the
        // other side.
        EXPECT_EQ(RESULT_BUFFER_INVALID, Copy(reused, h));
        EXPECT_EQ(RESULT_BUFFER_INVALID, Copy(h, reused));
        // None of the calls above touched its outputs.
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(0u, value);
        EXPECT_EQ(0u, out);
    }

    // Destroying the stale handle logs and leaves the slot's new buffer alone.
    std::string log = CaptureLog([&] { Destroy(old_handle); });
    EXPECT_NE(std::string::npos, log.find("ERROR:DLIB: Invalid buffer when freeing buffer")) << log;
    EXPECT_TRUE(IsBufferValid(reused));

    // Destroying the null handle is allowed and logs nothing.
    log = CaptureLog([&] { Destroy(0); });
    EXPECT_EQ("", log);

    Destroy(reused);
    // A second destroy is caught as well: the handle went stale with the first.
    log = CaptureLog([&] { Destroy(reused); });
    EXPECT_NE(std::string::npos, log.find("Invalid buffer when freeing buffer")) << log;
}

TEST_F(BufferTest, RegistryGrowsPastItsFirstSlots)
{
    // 200 buffers are more than the 128 slots the registry starts with, so it has to grow while
    // handles are in use.
    std::vector<HBuffer> buffers;
    for (uint32_t i = 0; i < 200; ++i)
    {
        HBuffer b = MakeVertexBuffer(1);
        ASSERT_NE(0u, b);
        uint8_t* bytes = Bytes(b);
        // Each buffer carries its own index, which fits in a byte because there are just 200. A
        // mix-up of slots during growth would show in the second loop.
        bytes[0] = (uint8_t)i;
        buffers.push_back(b);
    }
    for (uint32_t i = 0; i < buffers.size(); ++i)
    {
        ASSERT_TRUE(IsBufferValid(buffers[i]));
        EXPECT_EQ((uint8_t)i, Bytes(buffers[i])[0]);
    }
    for (HBuffer b : buffers)
        Destroy(b);
    for (HBuffer b : buffers)
        EXPECT_FALSE(IsBufferValid(b));
}

TEST_F(BufferTest, FullRegistryRefusesMoreBuffers)
{
    // Grown 64 slots at a time from 128, the registry stops below the
    // 16-bit slot limit.
    const uint32_t LIMIT = 128 + (0xFFFF - 128) / 64 * 64;
    // No elements and a single one-byte stream keep tens of thousands of buffers small.
    StreamDeclaration decl = Decl(POSITION, VALUE_TYPE_UINT8, 1);
    std::vector<HBuffer> buffers;
    buffers.reserve(LIMIT);
    Result r = RESULT_OK;
    // LIMIT is 128 + 1021 * 64 = 65472; one more step would make 65536 slots, above 0xFFFF. The
    // loop tries one buffer beyond LIMIT, so a registry that holds too many fails the test as well
    // as one that holds too few.
    while (buffers.size() <= LIMIT)
    {
        HBuffer b = 0;
        r = Create(0, &decl, 1, &b);
        if (r != RESULT_OK)
            break;
        buffers.push_back(b);
    }
    EXPECT_EQ(RESULT_ALLOCATION_ERROR, r);
    EXPECT_EQ(LIMIT, buffers.size());
    // A freed slot is taken again.
    Destroy(buffers.back());
    // The new handle replaces the destroyed one in the list, so the loop below destroys each live
    // buffer once.
    EXPECT_EQ(RESULT_OK, Create(0, &decl, 1, &buffers.back()));
    for (HBuffer b : buffers)
        Destroy(b);
}

// Not part of the fixture, so no context exists. Creating must assert, while asking about a handle
// just answers false.
TEST(BufferContext, CreateNeedsContext)
{
    StreamDeclaration decls[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3)};
    HBuffer buffer = 0;
    EXPECT_DEATH(Create(1, decls, 1, &buffer), AssertRegex("Buffer context not initialized"));
    EXPECT_FALSE(IsBufferValid(0x10000));
}

// -- metadata --

TEST_F(BufferTest, MetaDataSetGetAndRefusals)
{
    HBuffer buffer = MakeVertexBuffer(2);
    const float bounds[] = {-1.0f, 2.0f, 3.5f};
    // NORMAL is not a stream of this buffer: metadata has names of its own.
    ASSERT_EQ(RESULT_OK, SetMetaData(buffer, NORMAL, bounds, 3, VALUE_TYPE_FLOAT32));

    void* values = 0x0;
    uint32_t count = 0;
    ValueType type = VALUE_TYPE_UINT8;
    ASSERT_EQ(RESULT_OK, GetMetaData(buffer, NORMAL, &values, &count, &type));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(VALUE_TYPE_FLOAT32, type);
    EXPECT_NE((const void*)bounds, values); // a copy
    EXPECT_EQ(0, memcmp(bounds, values, sizeof(bounds)));

    // Same count and type overwrite in place; anything else is refused.
    const float moved[] = {4.0f, 5.0f, 6.0f};
    ASSERT_EQ(RESULT_OK, SetMetaData(buffer, NORMAL, moved, 3, VALUE_TYPE_FLOAT32));
    void* again = 0x0;
    ASSERT_EQ(RESULT_OK, GetMetaData(buffer, NORMAL, &again, &count, &type));
    // The address stays the same, so a pointer fetched earlier sees the new values.
    EXPECT_EQ(values, again);
    EXPECT_EQ(0, memcmp(moved, again, sizeof(moved)));
    EXPECT_EQ(RESULT_METADATA_INVALID, SetMetaData(buffer, NORMAL, moved, 2, VALUE_TYPE_FLOAT32));
    EXPECT_EQ(RESULT_METADATA_INVALID, SetMetaData(buffer, NORMAL, moved, 3, VALUE_TYPE_INT32));
    // The two refusals did not write part of their values.
    EXPECT_EQ(0, memcmp(moved, again, sizeof(moved)));

    // Counts the 8-bit record cannot hold are refused, not wrapped.
    std::vector<uint16_t> many(512, 7);
    // Cut to 8 bits these would be 0, 0, 1 and 255, and the last three would pass for other
    // counts.
    const uint32_t refused[] = {0, 256, 257, 511};
    for (uint32_t n : refused)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(RESULT_METADATA_INVALID, SetMetaData(buffer, COLOR, many.data(), n, VALUE_TYPE_UINT16));
        // A refused set must not leave an entry behind.
        EXPECT_EQ(RESULT_METADATA_MISSING, GetMetaData(buffer, COLOR, &values, &count, &type));
    }
    EXPECT_EQ(RESULT_METADATA_INVALID, SetMetaData(buffer, COLOR, 0x0, 1, VALUE_TYPE_UINT16));

    // Marks the last of the 255 values, to show that the copy reaches the end of the array.
    many[254] = 0xbeef;
    ASSERT_EQ(RESULT_OK, SetMetaData(buffer, COLOR, many.data(), 255, VALUE_TYPE_UINT16));
    ASSERT_EQ(RESULT_OK, GetMetaData(buffer, COLOR, &values, &count, &type));
    EXPECT_EQ(255u, count);
    EXPECT_EQ(VALUE_TYPE_UINT16, type);
    EXPECT_EQ(0xbeef, ((uint16_t*)values)[254]);
    // An existing 255-value entry is not overwritten by 511 values (511 & 255 == 255).
    EXPECT_EQ(RESULT_METADATA_INVALID, SetMetaData(buffer, COLOR, many.data(), 511, VALUE_TYPE_UINT16));

    // Failed lookups leave the outputs alone.
    values = (void*)0x1;
    count = 99;
    type = VALUE_TYPE_INT64;
    EXPECT_EQ(RESULT_METADATA_MISSING, GetMetaData(buffer, POSITION, &values, &count, &type));
    EXPECT_EQ((void*)0x1, values);
    EXPECT_EQ(99u, count);
    EXPECT_EQ(VALUE_TYPE_INT64, type);

    // Many entries: the list grows as needed and keeps every one.
    for (uint32_t i = 0; i < 9; ++i)
    {
        // Small integers serve as names here. The nine entries join the two already stored under
        // NORMAL and COLOR.
        uint64_t v = 1000 + i;
        ASSERT_EQ(RESULT_OK, SetMetaData(buffer, i, &v, 1, VALUE_TYPE_UINT64));
    }
    for (uint32_t i = 0; i < 9; ++i)
    {
        ASSERT_EQ(RESULT_OK, GetMetaData(buffer, i, &values, &count, &type));
        EXPECT_EQ(1000u + i, *(uint64_t*)values);
    }
    Destroy(buffer);
}

TEST_F(BufferTest, ContentVersionCountsAndWraps)
{
    HBuffer buffer = MakeVertexBuffer(1);
    uint32_t version = 1;
    ASSERT_EQ(RESULT_OK, GetContentVersion(buffer, &version));
    EXPECT_EQ(0u, version);
    ASSERT_EQ(RESULT_OK, UpdateContentVersion(buffer));
    ASSERT_EQ(RESULT_OK, GetContentVersion(buffer, &version));
    EXPECT_EQ(1u, version);
    // The version is already 1, so 65535 more updates make 65536, which wraps to 0 in 16 bits.
    for (uint32_t i = 0; i < 65535; ++i)
        UpdateContentVersion(buffer);
    ASSERT_EQ(RESULT_OK, GetContentVersion(buffer, &version));
    EXPECT_EQ(0u, version);
    Destroy(buffer);
}

// -- copy and clone --

TEST_F(BufferTest, CopyWritesOnlyTheSourceElements)
{
    // The source holds 48 bytes and the destination 80, so bytes 48 to 79 must keep their 0xee.
    HBuffer src = MakeVertexBuffer(3);
    HBuffer dst = MakeVertexBuffer(5);
    uint32_t src_size = 0, dst_size = 0;
    uint8_t* s = Bytes(src, &src_size);
    uint8_t* d = Bytes(dst, &dst_size);
    for (uint32_t i = 0; i < src_size; ++i)
        s[i] = (uint8_t)(i + 1);
    // The source holds the values 1 to 48, so 0xee cannot be mistaken for copied data.
    memset(d, 0xee, dst_size);

    ASSERT_EQ(RESULT_OK, Copy(dst, src));
    EXPECT_EQ(0, memcmp(s, d, src_size));
    for (uint32_t i = src_size; i < dst_size; ++i)
        ASSERT_EQ(0xee, d[i]) << i;
    // Copying must leave the guard of the destination intact.
    EXPECT_TRUE(IsBufferValid(dst));

    // A larger source does not fit.
    EXPECT_EQ(RESULT_BUFFER_SIZE_ERROR, Copy(src, dst));
    Destroy(src);
    Destroy(dst);
}

TEST_F(BufferTest, CopyRefusesDifferentStreams)
{
    // Hash the names again with reverse hashing on, for the log line.
    dmHashEnableReverseHash(true);
    // The values do not change; the call matters because it lets the log turn the hashes back into
    // names. Without it the expected lines below would not be found.
    ASSERT_EQ(POSITION, dmHashString64("position"));
    ASSERT_EQ(COLOR, dmHashString64("color"));
    const HashValue64 uv = dmHashString64("uv");
    HBuffer vertex = MakeVertexBuffer(2);

    StreamDeclaration one[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3)};
    StreamDeclaration renamed[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3), Decl(uv, VALUE_TYPE_UINT8, 4)};
    StreamDeclaration retyped[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3), Decl(COLOR, VALUE_TYPE_INT8, 4)};
    StreamDeclaration recounted[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 3), Decl(COLOR, VALUE_TYPE_UINT8, 3)};
    // With two floats the colour stream moves to offset 8 as well, but the log is expected to name
    // position, the first stream that differs.
    StreamDeclaration moved[] = {Decl(POSITION, VALUE_TYPE_FLOAT32, 2), Decl(COLOR, VALUE_TYPE_UINT8, 4)};

    HBuffer single = 0;
    ASSERT_EQ(RESULT_OK, Create(2, one, 1, &single));
    // A differing number of streams has its own result, and it makes no difference which side has
    // more.
    EXPECT_EQ(RESULT_STREAM_COUNT_MISMATCH, Copy(vertex, single));
    EXPECT_EQ(RESULT_STREAM_COUNT_MISMATCH, Copy(single, vertex));
    Destroy(single);

    struct
    {
        const StreamDeclaration* m_Decls;
        const char*              m_Line;
    } cases[] = {
        {renamed, "ERROR:DLIB: Stream mismatch: src(name: uv, offset: 12, type: VALUE_TYPE_UINT8, count: 4) != "
                  "dst(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4)"},
        {retyped, "src(name: color, offset: 12, type: VALUE_TYPE_INT8, count: 4) != "
                  "dst(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4)"},
        {recounted, "src(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 3) != "
                    "dst(name: color, offset: 12, type: VALUE_TYPE_UINT8, count: 4)"},
        {moved, "src(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 2) != "
                "dst(name: position, offset: 0, type: VALUE_TYPE_FLOAT32, count: 3)"},
    };
    uint8_t* before = Bytes(vertex);
    // Two elements of 16 bytes.
    memset(before, 0x11, 32);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Line);
        HBuffer other = 0;
        // One element against two in the destination: the copy would fit by size, so the streams
        // are the reason for the refusal.
        ASSERT_EQ(RESULT_OK, Create(1, c.m_Decls, 2, &other));
        memset(Bytes(other), 0x22, GetStructSize(other));
        Result r = RESULT_OK;
        // The lambda stores the result in r, because CaptureLog returns only the text.
        std::string log = CaptureLog([&] { r = Copy(vertex, other); });
        EXPECT_EQ(RESULT_STREAM_MISMATCH, r);
        EXPECT_NE(std::string::npos, log.find(c.m_Line)) << log;
        // The destination keeps its fill; a partial copy would have left 0x22 here.
        EXPECT_EQ(0x11, before[0]);
        Destroy(other);
    }
    Destroy(vertex);
}

TEST_F(BufferTest, CloneCopiesStreamsDataAndMetaData)
{
    HBuffer src = MakeVertexBuffer(4);
    uint32_t size = 0;
    uint8_t* s = Bytes(src, &size);
    // The factor 7 is odd, so all 64 bytes differ from one another and a shifted copy would be
    // noticed.
    for (uint32_t i = 0; i < size; ++i)
        s[i] = (uint8_t)(i * 7);
    const int32_t ids[] = {3, -4};
    ASSERT_EQ(RESULT_OK, SetMetaData(src, NORMAL, ids, 2, VALUE_TYPE_INT32));
    // Raises the source to version 1, so that the 0 expected of the clone shows that it starts its
    // own count.
    ASSERT_EQ(RESULT_OK, UpdateContentVersion(src));

    HBuffer clone = 0;
    ASSERT_EQ(RESULT_OK, Clone(src, &clone));
    ASSERT_NE(src, clone);
    EXPECT_EQ(GetStructSize(src), GetStructSize(clone));
    uint32_t clone_size = 0;
    uint8_t* c = Bytes(clone, &clone_size);
    ASSERT_EQ(size, clone_size);
    // Equal contents at another address: the clone has storage of its own.
    EXPECT_NE(s, c);
    EXPECT_EQ(0, memcmp(s, c, size));
    for (uint32_t i = 0; i < 2; ++i)
    {
        uint32_t offset = 0;
        HashValue64 name = 0;
        ASSERT_EQ(RESULT_OK, GetStreamOffset(clone, i, &offset));
        ASSERT_EQ(RESULT_OK, GetStreamName(clone, i, &name));
        // The layout that MakeVertexBuffer declares: position at 0, colour at 12.
        EXPECT_EQ(i == 0 ? 0u : 12u, offset);
        EXPECT_EQ(i == 0 ? POSITION : COLOR, name);
    }

    void* values = 0x0;
    uint32_t count = 0;
    ValueType type = VALUE_TYPE_UINT8;
    ASSERT_EQ(RESULT_OK, GetMetaData(clone, NORMAL, &values, &count, &type));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(VALUE_TYPE_INT32, type);
    EXPECT_EQ(0, memcmp(ids, values, sizeof(ids)));
    uint32_t version = 1;
    ASSERT_EQ(RESULT_OK, GetContentVersion(clone, &version));
    EXPECT_EQ(0u, version);

    // The clone lives on its own.
    Destroy(src);
    EXPECT_TRUE(IsBufferValid(clone));
    EXPECT_EQ(RESULT_OK, GetMetaData(clone, NORMAL, &values, &count, &type));
    // Read after the source is gone, so the clone must hold its own copy of the metadata too.
    EXPECT_EQ(-4, ((int32_t*)values)[1]);
    Destroy(clone);
}

// -- names --

TEST(BufferNames, ResultToString)
{
    // RESULT_STREAM_MISMATCH is expected to give the text for unknown results, as do the values
    // just outside the known range. The -1 needs a check at the lower end as well.
    const struct
    {
        Result      m_Result;
        const char* m_Text;
    } cases[] = {
        {RESULT_OK, "RESULT_OK"},
        {RESULT_GUARD_INVALID, "RESULT_GUARD_INVALID"},
        {RESULT_ALLOCATION_ERROR, "RESULT_ALLOCATION_ERROR"},
        {RESULT_BUFFER_INVALID, "RESULT_BUFFER_INVALID"},
        {RESULT_BUFFER_SIZE_ERROR, "RESULT_BUFFER_SIZE_ERROR"},
        {RESULT_STREAM_SIZE_ERROR, "RESULT_STREAM_SIZE_ERROR"},
        {RESULT_STREAM_MISSING, "RESULT_STREAM_MISSING"},
        {RESULT_STREAM_TYPE_MISMATCH, "RESULT_STREAM_TYPE_MISMATCH"},
        {RESULT_STREAM_COUNT_MISMATCH, "RESULT_STREAM_COUNT_MISMATCH"},
        {RESULT_STREAM_MISMATCH, "buffer: Unknown result"},
        {RESULT_METADATA_INVALID, "RESULT_METADATA_INVALID"},
        {RESULT_METADATA_MISSING, "RESULT_METADATA_MISSING"},
        {(Result)12, "buffer: Unknown result"},
        {(Result)-1, "buffer: Unknown result"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.m_Text, ResultToString(c.m_Result)) << (int)c.m_Result;
        // Both functions have to give the same text.
        EXPECT_STREQ(c.m_Text, GetResultString(c.m_Result)) << (int)c.m_Result;
    }
}

TEST(BufferNames, ValueTypes)
{
    const struct
    {
        ValueType   m_Type;
        const char* m_Text;
        uint32_t    m_Size;
    } cases[] = {
        {VALUE_TYPE_UINT8, "VALUE_TYPE_UINT8", 1},
        {VALUE_TYPE_UINT16, "VALUE_TYPE_UINT16", 2},
        {VALUE_TYPE_UINT32, "VALUE_TYPE_UINT32", 4},
        {VALUE_TYPE_UINT64, "VALUE_TYPE_UINT64", 8},
        {VALUE_TYPE_INT8, "VALUE_TYPE_INT8", 1},
        {VALUE_TYPE_INT16, "VALUE_TYPE_INT16", 2},
        {VALUE_TYPE_INT32, "VALUE_TYPE_INT32", 4},
        {VALUE_TYPE_INT64, "VALUE_TYPE_INT64", 8},
        {VALUE_TYPE_FLOAT32, "VALUE_TYPE_FLOAT32", 4},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.m_Text, GetValueTypeString(c.m_Type));
        EXPECT_EQ(c.m_Size, GetSizeForValueType(c.m_Type)) << c.m_Text;
    }
    // The count that ends the enum is not a type itself, and negative values have to be caught
    // too.
    EXPECT_STREQ("buffer: Unknown value type", GetValueTypeString(MAX_VALUE_TYPE_COUNT));
    EXPECT_STREQ("buffer: Unknown value type", GetValueTypeString((ValueType)-3));
    // An unknown type still gets a text, but there is no size that could be returned for it, so
    // this call asserts.
    EXPECT_DEATH(GetSizeForValueType((ValueType)9), AssertRegex("Unknown value type!"));
}
