/*
 * Puts, gets and evicts chunks directly in a chunk cache, then drives streamed reads through a
 * resource factory backed by a job system with one worker. In the streaming part, PreloadData
 * queues a read, the test keeps updating the job system, and OnStreamed records the outcome in a
 * StreamResult that the test inspects. The StreamResult lives on the test's stack, so a test has
 * to wait for the outcome before it leaves. The last test makes the queueing itself fail by asking
 * for a read while the job system is shutting down.
 */
#include <string.h>

#include <atomic>

#include <string>

#include <gtest/gtest.h>

#include "dlib/hash.h"
#include "dlib/dmtime.h"
#include "dlib/job_thread.h"
#include "resource/resource.h"
#include "resource/resource_chunk_cache.h"
#include "factory_test_util.h"

// The fill letter depends on the offset, so a later read can tell which chunk it got: offset 0
// gives 'a', offset 100 gives 'w' (100 % 26 = 22). The bytes die when this returns, so checks on
// m_Data after a put rely on the cache having its own copy.
static bool Put(HResourceChunkCache cache, HashValue64 path, uint32_t offset, uint32_t size, bool pinned)
{
    std::string bytes(size, (char)('a' + offset % 26));
    ResourceCacheChunk chunk = { (uint8_t*)&bytes[0], offset, size };
    return ResourceChunkCachePut(cache, path, pinned, &chunk);
}

// A hit counts as a use of the chunk, so calling this also changes which chunk is evicted next.
static bool Has(HResourceChunkCache cache, HashValue64 path, uint32_t offset)
{
    ResourceCacheChunk chunk;
    return ResourceChunkCacheGet(cache, path, offset, &chunk);
}

TEST(ChunkCache, GetInsideChunks)
{
    HResourceChunkCache cache = ResourceChunkCacheCreate(1000);
    HashValue64 a = dmHashString64("/a.ogg"), b = dmHashString64("/b.ogg");
    // The later part of the file goes in first, so lookups may not depend on chunks arriving in
    // offset order.
    ASSERT_TRUE(Put(cache, a, 100, 50, false));
    ASSERT_TRUE(Put(cache, a, 0, 100, true));
    ASSERT_TRUE(Put(cache, b, 0, 10, false));
    // 50 + 100 + 10: pinned and unpinned chunks count alike.
    EXPECT_EQ(160u, ResourceChunkCacheGetUsedMemory(cache));

    struct Case { HashValue64 m_Path; uint32_t m_Offset; bool m_Found; uint32_t m_ChunkOffset; };
    // A chunk covers its offset up to, but not including, offset + size. With chunks 0..99 and
    // 100..149 of a, offset 99 still hits the first, 100 hits the second, and 150 is the first
    // miss.
    const Case cases[] = {
        { a, 0, true, 0 }, { a, 99, true, 0 }, { a, 100, true, 100 }, { a, 149, true, 100 },
        { a, 150, false, 0 }, { b, 5, true, 0 }, { b, 10, false, 0 }, { dmHashString64("/c.ogg"), 0, false, 0 },
    };
    for (const Case& c : cases)
    {
        ResourceCacheChunk chunk = { 0, 0, 0 };
        EXPECT_EQ(c.m_Found, ResourceChunkCacheGet(cache, c.m_Path, c.m_Offset, &chunk)) << c.m_Offset;
        if (c.m_Found)
        {
            // A hit describes the whole stored chunk, not the rest from the requested offset:
            // asking for 149 returns offset 100 and data starting with 'w'.
            EXPECT_EQ(c.m_ChunkOffset, chunk.m_Offset);
            EXPECT_EQ((char)('a' + c.m_ChunkOffset % 26), (char)chunk.m_Data[0]);
        }
    }
    ResourceChunkCacheDestroy(cache);
}

TEST(ChunkCache, RefusesDuplicatesAndOverBudget)
{
    // Turned on before the path is hashed, so that the log can print '/a.ogg' although the cache
    // is only given the hash.
    dmHashEnableReverseHash(true);
    HResourceChunkCache cache = ResourceChunkCacheCreate(100);
    HashValue64 a = dmHashString64("/a.ogg");
    ASSERT_TRUE(Put(cache, a, 0, 10, false));
    ASSERT_TRUE(Put(cache, a, 10, 10, false));
    ASSERT_TRUE(Put(cache, a, 20, 10, false));
    {
        // Every chunk of the path is compared, not only the first.
        CapturedLog log;
        // The offset alone makes a duplicate: the new size is 5, and the log names the stored
        // chunk's size of 10.
        EXPECT_FALSE(Put(cache, a, 20, 5, false));
        EXPECT_FALSE(Put(cache, a, 0, 5, false));
        EXPECT_TRUE(log.Contains("Chunk already exists: '/a.ogg' size: 10, offset: 20")) << log.Text();
    }
    EXPECT_EQ(30u, ResourceChunkCacheGetUsedMemory(cache));
    {
        CapturedLog log;
        // One byte more than the entire budget, so no amount of eviction could make room.
        EXPECT_FALSE(Put(cache, a, 100, 101, false));
        EXPECT_TRUE(log.Contains("Cache is full. Failed to add chunk: '/a.ogg' size: 101, offset: 100")) << log.Text();
    }
    ResourceChunkCacheDestroy(cache);
}

TEST(ChunkCache, OffsetsFrom2GiBAreRefused)
{
    dmHashEnableReverseHash(true);
    HResourceChunkCache cache = ResourceChunkCacheCreate(100);
    HashValue64 a = dmHashString64("/a.ogg");
    {
        CapturedLog log;
        // 0x80000000 is 2147483648, the first refused offset. The second case is near the top of
        // the 32-bit range, where offset + size still does not wrap.
        EXPECT_FALSE(Put(cache, a, 0x80000000u, 10, false));
        EXPECT_FALSE(Put(cache, a, 0xfffffff0u, 10, false));
        EXPECT_TRUE(log.Contains("Chunk offset too large. Failed to add chunk: '/a.ogg' size: 10, offset: 2147483648")) << log.Text();
    }
    // Not stored under the offset's low 31 bits either.
    EXPECT_FALSE(Has(cache, a, 0));
    EXPECT_EQ(0u, ResourceChunkCacheGetUsedMemory(cache));
    // The chunk ends at 0x7ffffffa, below the limit, and the lookup five bytes into it must work
    // at these large offsets too.
    ASSERT_TRUE(Put(cache, a, 0x7ffffff0u, 10, false));
    EXPECT_TRUE(Has(cache, a, 0x7ffffff5u));
    ResourceChunkCacheDestroy(cache);
}

TEST(ChunkCache, EvictsLeastRecentlyUsedUnpinned)
{
    HResourceChunkCache cache = ResourceChunkCacheCreate(100);
    HashValue64 a = dmHashString64("/a.ogg"), b = dmHashString64("/b.ogg");
    ASSERT_TRUE(Put(cache, a, 0, 30, true));
    ASSERT_TRUE(Put(cache, a, 30, 20, false));
    ASSERT_TRUE(Put(cache, b, 0, 20, false));
    ASSERT_TRUE(Put(cache, b, 20, 20, false));
    // 30 + 20 + 20 + 20 = 90 bytes are used, so 10 fit and 20 do not. Memory that eviction could
    // free is not counted here.
    EXPECT_FALSE(ResourceChunkCacheCanFit(cache, 20));
    EXPECT_TRUE(ResourceChunkCacheCanFit(cache, 10));

    // A get saves the oldest chunk; the next oldest goes.
    EXPECT_TRUE(Has(cache, a, 35));
    // With 10 bytes free, evicting one 20-byte chunk is enough. The get at 35 renewed the chunk at
    // a:30, which leaves b:0 as the oldest; used memory falls from 90 to 70.
    EXPECT_TRUE(ResourceChunkCacheEvictMemory(cache, 20));
    EXPECT_TRUE(Has(cache, a, 30));
    EXPECT_FALSE(Has(cache, b, 0));
    EXPECT_TRUE(Has(cache, b, 20));
    EXPECT_EQ(70u, ResourceChunkCacheGetUsedMemory(cache));

    // Pinned chunks stay: 100 cannot be made to fit.
    EXPECT_FALSE(ResourceChunkCacheEvictMemory(cache, 100));
    // The failed call still evicted what it could: both unpinned chunks are gone (70 - 20 - 20),
    // and the pinned 30 bytes remain.
    EXPECT_EQ(30u, ResourceChunkCacheGetUsedMemory(cache));
    EXPECT_TRUE(Has(cache, a, 0));
    // 70 bytes are free beside the pinned chunk, so 71 is one too many.
    EXPECT_FALSE(Put(cache, b, 0, 71, false));

    // Evicting the path drops the pinned chunk too.
    ResourceChunkCacheEvictPathHash(cache, a);
    EXPECT_FALSE(Has(cache, a, 0));
    EXPECT_EQ(0u, ResourceChunkCacheGetUsedMemory(cache));
    // A chunk of exactly the budget is accepted once the cache is empty.
    EXPECT_TRUE(Put(cache, b, 0, 100, false));
    ResourceChunkCacheDestroy(cache);
}

// Streamed reads on the job system.
struct StreamResult
{
    // A count rather than a flag, so that a missing callback and a repeated one both show up.
    int         m_Calls;
    uint32_t    m_Offset;
    std::string m_Bytes;
};

// Copies the bytes out, so the tests can compare them after the callback has returned. The size is
// what was really read, which may be less than requested, down to 0 for a failed read.
static int OnStreamed(HResourceFactory, void* user_data, HResourceDescriptor rd, uint32_t offset, uint32_t size, uint8_t* buffer)
{
    StreamResult* result = (StreamResult*)user_data;
    result->m_Calls++;
    result->m_Offset = offset;
    result->m_Bytes.assign((const char*)buffer, size);
    return 0;
}

// The preload size of 4 and the 12-byte s.ogg, both from SetUp, meet in these checks. TextCreate
// gets just those 4 bytes, which is why TextOf gives "0123".
static ResourceResult StreamCreate(const ResourceCreateParams* params)
{
    // A streaming type sees only the first part of its file.
    EXPECT_EQ(4u, params->m_BufferSize);
    EXPECT_EQ(12u, (uint32_t)params->m_FileSize);
    EXPECT_EQ(1u, (uint32_t)params->m_IsBufferPartial);
    return TextCreate(params);
}

// Gives each test a factory over a temporary folder and the job system its reads run on. The job
// system is created first because the factory parameters carry it, and destroyed last because the
// factory refers to it.
class StreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        JobSystemParams job_params = { "stream", 1 };
        m_Jobs = JobSystemCreate(&job_params);
        dmResource::NewFactoryParams params;
        dmResource::SetDefaultNewFactoryParams(&params);
        params.m_JobContext = m_Jobs;
        m_Factory = dmResource::NewFactory(&params, ("file:" + m_Dir.Path()).c_str());
        ASSERT_NE((HResourceFactory)0x0, m_Factory);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "ogg", 0x0, 0x0, StreamCreate, 0x0, TextDestroy, 0x0));
        HResourceType type;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(m_Factory, "ogg", &type));
        // Has to be set before the first Get, since it decides how much of the file that load
        // brings in.
        ResourceTypeSetStreaming(type, 4);
        EXPECT_TRUE(ResourceTypeIsStreaming(type));
        EXPECT_EQ(4u, ResourceTypeGetPreloadSize(type));
        m_Dir.Write("s.ogg", "0123456789ab");
    }
    void TearDown() override
    {
        dmResource::DeleteFactory(m_Factory);
        JobSystemDestroy(m_Jobs);
    }
    // Updates the job system until the first callback, for at most about 5 seconds (5000 sleeps of
    // 1 ms). A timeout is not reported here; the caller's checks on the result fail instead.
    void WaitFor(const StreamResult& result)
    {
        for (int i = 0; i < 5000 && result.m_Calls == 0; ++i)
        {
            JobSystemUpdate(m_Jobs, 0);
            dmTime::Sleep(1000);
        }
    }

    TempDir          m_Dir;
    JobContext*      m_Jobs;
    HResourceFactory m_Factory;
};

TEST_F(StreamTest, ReadsPiecesLater)
{
    void* resource;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/s.ogg", &resource));
    EXPECT_EQ("0123", TextOf(resource));

    StreamResult result = { 0, 0, "" };
    // The doubled slash must lead to the same resource as "/s.ogg". The piece starts where the
    // preloaded bytes end: offsets 4 to 9.
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::PreloadData(m_Factory, "//s.ogg", 4, 6, OnStreamed, &result));
    WaitFor(result);
    EXPECT_EQ(1, result.m_Calls);
    EXPECT_EQ(4u, result.m_Offset);
    EXPECT_EQ("456789", result.m_Bytes);

    // A piece running past the end gives the bytes up to it.
    result = { 0, 0, "" };
    dmResource::PreloadData(m_Factory, "/s.ogg", 10, 100, OnStreamed, &result);
    WaitFor(result);
    EXPECT_EQ("ab", result.m_Bytes);

    // A failed read still calls back, with no bytes.
    unlink((m_Dir.Path() + "/s.ogg").c_str());
    CapturedLog log;
    // Starts with "x" so that an empty string afterwards proves the callback replaced it.
    result = { 0, 0, "x" };
    dmResource::PreloadData(m_Factory, "/s.ogg", 0, 4, OnStreamed, &result);
    WaitFor(result);
    EXPECT_EQ(1, result.m_Calls);
    EXPECT_EQ("", result.m_Bytes);
    EXPECT_TRUE(log.Contains("Failed to read chunk (offset: 0, size: 4) from '/s.ogg' (RESOURCE_NOT_FOUND)")) << log.Text();
    // Kept until here because a finished read is only delivered while its resource is loaded, as
    // the next test shows.
    dmResource::Release(m_Factory, resource);
}

TEST_F(StreamTest, ReleasedBeforeCompletion)
{
    void* resource;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/s.ogg", &resource));
    StreamResult result = { 0, 0, "" };
    // Queuing succeeds because the resource is still loaded at this point. Its release comes
    // before the first update, so the completion finds no resource, logs that and leaves the
    // callback out.
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::PreloadData(m_Factory, "/s.ogg", 0, 4, OnStreamed, &result));
    dmResource::Release(m_Factory, resource);

    CapturedLog log;
    // Waits for the log line, as there is no callback to wait for.
    for (int i = 0; i < 200 && !log.Contains("RESOURCE STREAMER"); ++i)
    {
        JobSystemUpdate(m_Jobs, 0);
        dmTime::Sleep(1000);
    }
    EXPECT_TRUE(log.Contains("RESOURCE STREAMER: No resource found for '/s.ogg'")) << log.Text();
    EXPECT_EQ(0, result.m_Calls);
}

TEST(Streamer, ReadThatCannotBeQueuedFails)
{
    // A job holds the only worker until the job system is being destroyed,
    // then asks for a streamed read, which can no longer be queued.
    TempDir dir;
    dir.Write("s.ogg", "0123456789ab");
    JobSystemParams job_params = { "stream", 1 };
    JobContext* jobs = JobSystemCreate(&job_params);
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    params.m_JobContext = jobs;
    HResourceFactory factory = dmResource::NewFactory(&params, ("file:" + dir.Path()).c_str());
    ASSERT_NE((HResourceFactory)0x0, factory);

    // Shared by the test thread and the worker. The flags are atomic because both threads use them
    // at the same time; m_Result is plain because the test reads it only after JobSystemDestroy
    // has returned.
    struct Late
    {
        HResourceFactory  m_Factory;
        std::atomic<bool> m_Running{false};
        std::atomic<bool> m_Destroying{false};
        dmResource::Result m_Result = dmResource::RESULT_OK;
    } late;
    late.m_Factory = factory;
    JobDesc desc = {};
    desc.m_Process = [](JobContext*, HJob, void*, void* data) -> int32_t {
        Late* l = (Late*)data;
        l->m_Running = true;
        for (int i = 0; i < 5000 && !l->m_Destroying; ++i)
            dmTime::Sleep(1000);
        dmTime::Sleep(200000);  // the destroy stops taking jobs right away
        StreamResult unused = { 0, 0, "" };
        l->m_Result = dmResource::PreloadData(l->m_Factory, "/s.ogg", 0, 4, OnStreamed, &unused);
        return 0;
    };
    desc.m_Data = &late;
    ASSERT_EQ(JOBSYSTEM_RESULT_OK, JobSystemPushJob(jobs, JobSystemCreateJob(jobs, &desc)));
    // Without this wait the destroy could begin before the job has started, and the late request
    // might not be made.
    for (int i = 0; i < 5000 && !late.m_Running; ++i)
        dmTime::Sleep(1000);
    ASSERT_TRUE(late.m_Running);
    CapturedLog log;
    // The log capture is already in place, and the flag is set before the destroy because the
    // destroy has to wait for the job, which in turn waits for the flag.
    late.m_Destroying = true;
    JobSystemDestroy(jobs);
    EXPECT_EQ(dmResource::RESULT_OUT_OF_RESOURCES, late.m_Result);
    EXPECT_TRUE(log.Contains("Failed to queue the read of chunk (offset: 0, size: 4) from '/s.ogg' (JOBSYSTEM_RESULT_SHUTTING_DOWN)"))
        << log.Text();
    // Deleted after the job system, unlike in StreamTest, because the job still uses the factory
    // during the destroy.
    dmResource::DeleteFactory(factory);
}
