/*
 * Checks the memory helpers of dlib against exact addresses, counters and return codes, so a
 * change of layout shows up even when the memory handed out still works. The block allocator tests
 * read the two-byte header before each returned pointer and the fields of the context, with a
 * fresh context for every test. Misuse is tried in death tests, because it has to end the process
 * with a failed assert. The last tests define the memory-profiling hook themselves to see when it
 * is called, and show that the profiler and recorder do nothing.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "dlib/allocator.h"
#include "dlib/block_allocator.h"
#include "dlib/dlib.h"
#include "dlib/memory.h"
#include "dlib/pool_allocator.h"
#include "dlib/profile.h"
#include "dlib/record.h"

#include "assert_regex.h"

// -- fixed allocator --

TEST(dmFixedMemAllocator, BumpsInsideItsBuffer)
{
    // 31 is exactly 10 + 21, so the second request ends on the last byte. The odd sizes also show
    // that no padding is added.
    uint8_t buffer[31];
    dmFixedMemAllocator fixed;
    dmFixedMemAllocatorInit(&fixed, sizeof(buffer), buffer);

    EXPECT_EQ(buffer, dmMemAlloc(&fixed, 10));
    EXPECT_EQ(buffer + 10, dmMemAlloc(&fixed, 21));
    EXPECT_EQ(nullptr, dmMemAlloc(&fixed, 1));
    dmMemFree(&fixed, buffer + 10); // frees nothing
    EXPECT_EQ(nullptr, dmMemAlloc(&fixed, 1));

    // Starting over at the front takes a new init; the free above brought no space back.
    dmFixedMemAllocatorInit(&fixed, sizeof(buffer), buffer);
    EXPECT_EQ(buffer, dmMemAlloc(&fixed, 31));
    EXPECT_EQ(nullptr, dmMemAlloc(&fixed, 1));
    // Added to the 31 bytes in use, this size wraps to 30 in 32 bits, so a plain "used + size"
    // check would let it through.
    EXPECT_EQ(nullptr, dmMemAlloc(&fixed, 0xffffffff));
}

TEST(dmMemAlloc, HeapWithoutAllocator)
{
    // An allocator with all fields zero must behave like a null one. Each block goes back through
    // the same argument that it was requested with.
    dmAllocator none = {};
    void* blocks[] = {dmMemAlloc(0x0, 64), dmMemAlloc(&none, 64)};
    for (void* p : blocks)
    {
        ASSERT_NE(nullptr, p);
        memset(p, 0xab, 64);
    }
    dmMemFree(0x0, blocks[0]);
    dmMemFree(&none, blocks[1]);
}

// -- string pool --

TEST(dmPoolAllocator, PacksStringsAndOpensPages)
{
    dmPoolAllocator::HPool pool = dmPoolAllocator::New(16);
    char* full = dmPoolAllocator::Duplicate(pool, "abcdefghijklmno"); // 15 + 1 bytes: one page
    // "xy" takes three bytes with its terminator, which is why the next string is expected at next
    // + 3.
    char* next = dmPoolAllocator::Duplicate(pool, "xy");
    char* packed = dmPoolAllocator::Duplicate(pool, "z");
    EXPECT_STREQ("abcdefghijklmno", full);
    EXPECT_STREQ("xy", next);
    EXPECT_EQ(next + 3, packed); // no padding between strings
    EXPECT_NE(full + 16, next);  // a new page, not the bytes after the full one
    dmPoolAllocator::Delete(pool);
}

TEST(dmPoolAllocator, ManyStringsStayIntact)
{
    // The fixed seed gives the same lengths on every run.
    std::mt19937 rng(7);
    dmPoolAllocator::HPool pool = dmPoolAllocator::New(64);
    std::vector<std::string> texts;
    std::vector<const char*> copies;
    for (int i = 0; i < 2000; ++i)
    {
        // Lengths run from 0 to 63, so with the terminator the longest string fills a page of 64
        // bytes and none trips the size assert.
        std::string text(rng() % 64, 'a' + (char)(i % 26));
        texts.push_back(text);
        copies.push_back(dmPoolAllocator::Duplicate(pool, text.c_str()));
    }
    // Compared only after the last copy is made, so that a later string written over an earlier
    // one is noticed.
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(texts[i], copies[i]) << i;
    dmPoolAllocator::Delete(pool);
}

TEST(dmPoolAllocatorDeathTest, StringLongerThanAPage)
{
    // 16 characters and the terminator need 17 bytes, one more than the page. The pool is made
    // inside the statement, so it exists only in the process that dies.
    EXPECT_DEATH(
        {
            dmPoolAllocator::HPool pool = dmPoolAllocator::New(16);
            dmPoolAllocator::Duplicate(pool, "abcdefghijklmnop");
        },
        AssertRegex("size <= pool->m_PageSize"));
}

// -- block allocator --

class BlockAllocator : public ::testing::Test
{
protected:
    void SetUp() override { m_Context = dmBlockAllocator::CreateContext(); }
    void TearDown() override { dmBlockAllocator::DeleteContext(m_Context); }

    // Answers the block index stored just before the memory: 0 to 7 for a block, 8 for a request
    // served from the heap. memcpy reads it without relying on the alignment of p.
    static uint16_t Header(void* p)
    {
        uint16_t header;
        memcpy(&header, (uint8_t*)p - 2, sizeof(header));
        return header;
    }

    const dmBlockAllocator::BlockData& Block(uint32_t i) const { return m_Context->m_BlockDatas[i]; }

    dmBlockAllocator::HContext m_Context;
};

// The header counts towards the limit: 8190 + 2 fills the 8192 bytes a block request may take, and
// one byte more goes to the heap. The sizes passed to Free match those of Allocate.
TEST_F(BlockAllocator, LargestBlockRequestAndHeapRequest)
{
    void* in_block = dmBlockAllocator::Allocate(m_Context, 8190);
    void* on_heap = dmBlockAllocator::Allocate(m_Context, 8191);
    EXPECT_EQ(0u, Header(in_block));
    EXPECT_EQ(m_Context->m_FirstBlock + 2, in_block);
    EXPECT_EQ(8u, Header(on_heap));
    EXPECT_EQ(8192u, Block(0).m_HighWaterMark);
    memset(in_block, 1, 8190);
    memset(on_heap, 2, 8191);
    dmBlockAllocator::Free(m_Context, on_heap, 8191);
    dmBlockAllocator::Free(m_Context, in_block, 8190);
    EXPECT_EQ(0u, Block(0).m_AllocationCount);
}

TEST_F(BlockAllocator, ReverseFreesLowerTheHighMark)
{
    // Fill block 0 so that the next requests open heap block 1.
    void* fill[2] = {dmBlockAllocator::Allocate(m_Context, 8190), dmBlockAllocator::Allocate(m_Context, 8190)};
    // Two requests of 8192 bytes with header leave no room in block 0.
    EXPECT_EQ(16384u, Block(0).m_HighWaterMark);

    // 99 + 2 is 101, rounded up to the even 102. The same rule turns 50 into 52 and 7 into 10.
    void* a = dmBlockAllocator::Allocate(m_Context, 99);  // 102 bytes with header
    void* b = dmBlockAllocator::Allocate(m_Context, 50);  // 52
    void* c = dmBlockAllocator::Allocate(m_Context, 7);   // 10
    ASSERT_NE(nullptr, m_Context->m_Blocks[1]);
    EXPECT_EQ(1u, Header(a));
    EXPECT_EQ(m_Context->m_Blocks[1] + 2, a);
    EXPECT_EQ(3u, Block(1).m_AllocationCount);
    // 102 + 52 + 10.
    EXPECT_EQ(164u, Block(1).m_HighWaterMark);

    // Freed from the top down, each allocation ends at the high mark and lowers it by its own
    // size: 164 - 10 = 154, then 154 - 52 = 102. The last free gives the emptied block back.
    dmBlockAllocator::Free(m_Context, c, 7);
    EXPECT_EQ(154u, Block(1).m_HighWaterMark);
    dmBlockAllocator::Free(m_Context, b, 50);
    EXPECT_EQ(102u, Block(1).m_HighWaterMark);
    dmBlockAllocator::Free(m_Context, a, 99);
    EXPECT_EQ(nullptr, m_Context->m_Blocks[1]);

    dmBlockAllocator::Free(m_Context, fill[1], 8190);
    dmBlockAllocator::Free(m_Context, fill[0], 8190);
}

TEST_F(BlockAllocator, LowestFreeRaisesTheLowMark)
{
    void* a = dmBlockAllocator::Allocate(m_Context, 10); // [0, 12)
    void* b = dmBlockAllocator::Allocate(m_Context, 20); // [12, 34)
    void* c = dmBlockAllocator::Allocate(m_Context, 30); // [34, 66)
    dmBlockAllocator::Free(m_Context, a, 10);
    // The low mark moves up to the start of b, now the lowest allocation.
    EXPECT_EQ(12u, Block(0).m_LowWaterMark);

    // With its header this needs 6 bytes. It is cut from the upper end of the free [0, 12), so it
    // starts at 12 - 6 = 6 and the memory follows at 8.
    void* d = dmBlockAllocator::Allocate(m_Context, 4); // 6 bytes just below the low mark
    EXPECT_EQ(m_Context->m_FirstBlock + 6 + 2, d);
    EXPECT_EQ(6u, Block(0).m_LowWaterMark);
    EXPECT_EQ(66u, Block(0).m_HighWaterMark);

    // Space freed in the middle comes back only when the block empties.
    dmBlockAllocator::Free(m_Context, b, 20);
    EXPECT_EQ(6u, Block(0).m_LowWaterMark);
    EXPECT_EQ(66u, Block(0).m_HighWaterMark);
    dmBlockAllocator::Free(m_Context, c, 30);
    dmBlockAllocator::Free(m_Context, d, 4);
    EXPECT_EQ(0u, Block(0).m_AllocationCount);
}

TEST_F(BlockAllocator, HeapWhenAllBlocksAreFull)
{
    // Two requests of this size fill a block, so 16 of them use up all eight blocks, in index
    // order.
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(dmBlockAllocator::Allocate(m_Context, 8190));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((uint16_t)(i / 2), Header(blocks[i]));
    // Even a single byte has to come from the heap now.
    void* heap = dmBlockAllocator::Allocate(m_Context, 1);
    EXPECT_EQ(8u, Header(heap));
    dmBlockAllocator::Free(m_Context, heap, 1);
    for (void* p : blocks)
        dmBlockAllocator::Free(m_Context, p, 8190);
    // Starts at 1 because block 0 lies inside the context as m_FirstBlock; the others must have
    // been given back.
    for (uint32_t i = 1; i < dmBlockAllocator::MAX_BLOCK_COUNT; ++i)
        EXPECT_EQ(nullptr, m_Context->m_Blocks[i]);
}

// Each live allocation is filled with its own byte value, which is checked just before the free.
// Memory shared by two allocations would show the other one's fill.
TEST_F(BlockAllocator, RandomAllocationsNeverOverlap)
{
    struct Live { uint8_t* m_Memory; uint32_t m_Size; uint8_t m_Fill; };
    std::mt19937 rng(42);
    std::vector<Live> live;
    for (int step = 0; step < 20000; ++step)
    {
        // About two steps in three allocate until 300 are live; from then on a step frees first.
        if (live.size() < 300 && (live.empty() || rng() % 3 != 0))
        {
            // One size in four ranges up to 8999, past the 8190 limit, so that heap requests mix
            // with block requests. Size 0 can occur too.
            uint32_t size = rng() % 4 == 0 ? rng() % 9000 : rng() % 300;
            Live l = {(uint8_t*)dmBlockAllocator::Allocate(m_Context, size), size, (uint8_t)rng()};
            memset(l.m_Memory, l.m_Fill, size);
            live.push_back(l);
        }
        else
        {
            size_t i = rng() % live.size();
            Live l = live[i];
            for (uint32_t k = 0; k < l.m_Size; ++k)
                ASSERT_EQ(l.m_Fill, l.m_Memory[k]) << step;
            dmBlockAllocator::Free(m_Context, l.m_Memory, l.m_Size);
            // The last entry fills the gap, which keeps removal cheap; l is a copy and is not
            // affected.
            live[i] = live.back();
            live.pop_back();
        }
    }
    // DeleteContext in TearDown asserts that nothing is still allocated.
    for (const Live& l : live)
        dmBlockAllocator::Free(m_Context, l.m_Memory, l.m_Size);
}

static void DeleteWithLiveAllocation()
{
    dmBlockAllocator::HContext c = dmBlockAllocator::CreateContext();
    dmBlockAllocator::Allocate(c, 10);
    dmBlockAllocator::DeleteContext(c);
}

// The two large requests fill block 0, so the single byte opens block 1. Freeing them brings the
// count of block 0 to zero, which gets DeleteContext past its first assert and on to the check of
// the other blocks.
static void DeleteWithLiveHeapBlock()
{
    dmBlockAllocator::HContext c = dmBlockAllocator::CreateContext();
    void* a = dmBlockAllocator::Allocate(c, 8190);
    void* b = dmBlockAllocator::Allocate(c, 8190);
    dmBlockAllocator::Allocate(c, 1); // in block 1
    dmBlockAllocator::Free(c, a, 8190);
    dmBlockAllocator::Free(c, b, 8190);
    dmBlockAllocator::DeleteContext(c);
}

// The first free takes the allocation count to zero, and the second must not take it below.
static void FreeTwice()
{
    dmBlockAllocator::HContext c = dmBlockAllocator::CreateContext();
    void* a = dmBlockAllocator::Allocate(c, 10);
    dmBlockAllocator::Free(c, a, 10);
    dmBlockAllocator::Free(c, a, 10);
}

// Frees memory that no allocator handed out. The first two bytes of 'fake' read as a little-endian
// header holding block_index, and fake + 2 stands in for the allocation.
static void FreeWithHeader(uint8_t block_index)
{
    dmBlockAllocator::HContext c = dmBlockAllocator::CreateContext();
    uint8_t fake[4] = {block_index, 0, 0, 0};
    dmBlockAllocator::Free(c, fake + 2, 2);
}

// The patterns quote the assert conditions, so rewording one in the allocator fails here. Index 9
// is out of range; index 3 is in range, but a new context has no such block open.
TEST(BlockAllocatorDeathTest, Misuse)
{
    EXPECT_DEATH(DeleteWithLiveAllocation(), AssertRegex("context->m_BlockDatas[0].m_AllocationCount == 0"));
    EXPECT_DEATH(DeleteWithLiveHeapBlock(), AssertRegex("context->m_Blocks[i] == 0x0"));
    EXPECT_DEATH(FreeTwice(), AssertRegex("block_data->m_AllocationCount > 0"));
    EXPECT_DEATH(FreeWithHeader(9), AssertRegex("block_index < MAX_BLOCK_COUNT"));
    EXPECT_DEATH(FreeWithHeader(3), AssertRegex("block != 0x0"));
}

// -- aligned allocation --

// Both allocators refuse the same alignments; the filled one, small or
// large enough for huge pages, keeps the alignment asked for.
TEST(dmMemory, AlignedMalloc)
{
    // 4 is a power of two and still refused; 8, the size of a 64-bit pointer, is the smallest
    // alignment accepted here.
    struct Case { uint32_t m_Alignment; dmMemory::Result m_Result; };
    const Case cases[] = {
        {0, dmMemory::RESULT_INVAL},  {1, dmMemory::RESULT_INVAL},  {3, dmMemory::RESULT_INVAL},
        {6, dmMemory::RESULT_INVAL},  {4, dmMemory::RESULT_INVAL},  {8, dmMemory::RESULT_OK},
        {16, dmMemory::RESULT_OK},    {64, dmMemory::RESULT_OK},
        {4096, dmMemory::RESULT_OK},  {4u << 20, dmMemory::RESULT_OK},
    };
    const struct { bool m_Filled; uint32_t m_Size; } calls[] = {{false, 100}, {true, 100}, {true, 5u << 20}};
    for (const Case& c : cases)
        for (const auto& call : calls)
        {
            // Null at the start, because AlignedFree below also runs after a refused call.
            void* memory = 0x0;
            const dmMemory::Result r = call.m_Filled ? dmMemory::AlignedMallocFilled(&memory, c.m_Alignment, call.m_Size)
                                                     : dmMemory::AlignedMalloc(&memory, c.m_Alignment, call.m_Size);
            EXPECT_EQ(c.m_Result, r) << c.m_Alignment << " filled " << call.m_Filled << " size " << call.m_Size;
            if (r == dmMemory::RESULT_OK)
            {
                ASSERT_NE(nullptr, memory);
                EXPECT_EQ(0u, (uintptr_t)memory % c.m_Alignment);
                memset(memory, 0, call.m_Size);
            }
            dmMemory::AlignedFree(memory);
        }
    dmMemory::AlignedFree(0x0);
    EXPECT_STREQ("RESULT_NOMEM", dmMemory::ResultToString(dmMemory::RESULT_NOMEM));
}

// -- memory-profiling hook --

static int g_HookCalls = 0;
// A copy of the record, made during the hook call. The pointers inside it still lead to the state
// of the profiler.
static dmMemProfile::InternalData g_HookData;

// C linkage keeps the name unmangled and default visibility exports it, so the hook can be found
// by its symbol name.
extern "C" __attribute__((visibility("default"))) void dmMemProfileInitializeLibrary(dmMemProfile::InternalData* data)
{
    ++g_HookCalls;
    g_HookData = *data;
}

TEST(dmMemProfile, HookReceivesTheRecordOnlyInDebugMode)
{
    dLib::SetDebugMode(false);
    dmMemProfile::Initialize();
    EXPECT_EQ(0, g_HookCalls);

    dLib::SetDebugMode(true);
    dmMemProfile::Initialize();
    // Switched off before the assert, which would leave the test early and keep debug mode on for
    // later tests.
    dLib::SetDebugMode(false);
    ASSERT_EQ(1, g_HookCalls);

    EXPECT_EQ(&ProfileRegisterPropertyGroup, g_HookData.m_RegisterPropertyGroup);
    EXPECT_EQ(&ProfileRegisterPropertyU32, g_HookData.m_RegisterPropertyU32);
    EXPECT_EQ(&ProfilePropertyAddU32, g_HookData.m_PropertyAddU32);

    // The flag and the counters are written through the record and read back through the API,
    // which shows that both use the same storage.
    EXPECT_FALSE(dmMemProfile::IsEnabled());
    *g_HookData.m_IsEnabled = true;
    g_HookData.m_Stats->m_AllocationCount = 7;
    EXPECT_TRUE(dmMemProfile::IsEnabled());
    dmMemProfile::Stats stats;
    dmMemProfile::GetStats(&stats);
    EXPECT_EQ(7u, stats.m_AllocationCount);
}

// -- inert profiler and recorder --

TEST(Profile, InertProfilerAndRecorder)
{
    ProfileInitialize();
    EXPECT_FALSE(ProfileIsInitialized());
    EXPECT_EQ(PROFILE_PROPERTY_INVALID_IDX, ProfileRegisterPropertyGroup("g", "group", PROFILE_PROPERTY_INVALID_IDX));
    EXPECT_EQ(0xffffffffu, ProfileRegisterPropertyU32("u", "u32", 0, 0, PROFILE_PROPERTY_INVALID_IDX));
    EXPECT_EQ(0xffffffffu, ProfileRegisterPropertyF32("f", "f32", 0.0f, 0, PROFILE_PROPERTY_INVALID_IDX));
    HashValue64 name_hash = 0;
    ProfileScopeBegin("scope", &name_hash);
    ProfileScopeEnd("scope", name_hash);
    // Beginning a scope leaves the caller's cached hash at zero.
    EXPECT_EQ(0u, name_hash);
    ProfileFinalize();

    dmRecord::NewParams params;
    EXPECT_EQ(0u, params.m_Width);
    EXPECT_EQ(0u, params.m_Height);
    EXPECT_EQ(nullptr, params.m_Filename);
    EXPECT_EQ(30u, params.m_Fps);
    // Any non-null value will do: it shows that the failing New resets the handle to null.
    dmRecord::HRecorder recorder = (dmRecord::HRecorder)&params;
    EXPECT_EQ(-3, dmRecord::New(&params, &recorder));
    EXPECT_EQ(nullptr, recorder);
    uint8_t pixels[4] = {};
    EXPECT_EQ(-3, dmRecord::RecordFrame(recorder, pixels, sizeof(pixels), dmRecord::BUFFER_FORMAT_BGRA));
    EXPECT_EQ(0, dmRecord::Delete(recorder));
}
