// Buffer resources: streams padded to the longest, values narrowed to
// their type, streams that cannot be declared refused, reloads that build
// first.

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "gamesys/resources/res_buffer.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    template <typename T> T* Stream(dmGameSystem::BufferResource* r, const char* name, uint32_t* count, uint32_t* components)
    {
        void* data = 0;
        uint32_t stride = 0;
        EXPECT_EQ(dmBuffer::RESULT_OK, dmBuffer::GetStream(r->m_Buffer, dmHashString64(name), &data, count, components, &stride));
        return (T*)data;
    }
}

// Streams of 12, 16 and 10 values (3, 4 and 2 components) give 5 elements;
// the first two get zeros for their missing values, each one logged; a
// 16-bit stream keeps the low bits; a 64-bit stream reads ui64.
TEST(BufferResource, StreamsAndValues)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/buffers/streams.bufferc", &resource)) << log.Text();
            dmGameSystem::BufferResource* r = (dmGameSystem::BufferResource*)resource;
            EXPECT_EQ(5u, r->m_ElementCount);
            EXPECT_EQ(dmBuffer::GetStructSize(r->m_Buffer), r->m_Stride);
            uint32_t count = 0, components = 0;
            float* position = Stream<float>(r, "position", &count, &components);
            ASSERT_NE(nullptr, position);
            EXPECT_EQ(5u, count);
            EXPECT_EQ(3u, components);
            uint32_t stride = 0;
            void* data = 0;
            dmBuffer::GetStream(r->m_Buffer, dmHashString64("position"), &data, &count, &components, &stride);
            EXPECT_EQ(1.0f, position[stride * 2 + 1]); // element 2 is (1, 1, 0)
            EXPECT_EQ(0.0f, position[stride * 4 + 0]);
            // 3 positions and 4 colour values are missing, plus 4 narrow and 4 wide values.
            EXPECT_EQ(3u + 4u + 3u + 4u, (uint32_t)log.Count("Trying to get stream data outside of input DDF array.")) << log.Text();
            uint16_t* narrow = Stream<uint16_t>(r, "narrow", &count, &components);
            EXPECT_EQ(1u, narrow[0]);
            uint64_t* wide = Stream<uint64_t>(r, "wide", &count, &components);
            EXPECT_EQ(9u, wide[0]);
            dmResource::Release(scene.m_Factory, resource);
        });
}

// No streams: 0 elements and no buffer. A stream of 0 values per element,
// or a second stream of one name, cannot be declared: the load fails
// cleanly with INVALID_DATA.
TEST(BufferResource, EmptyAndRefused)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/buffers/empty.bufferc", &resource));
            EXPECT_EQ(0u, ((dmGameSystem::BufferResource*)resource)->m_ElementCount);
            EXPECT_EQ(0u, ((dmGameSystem::BufferResource*)resource)->m_Buffer);
            dmResource::Release(scene.m_Factory, resource);
            CapturedLog log;
            EXPECT_EQ(dmResource::RESULT_INVALID_DATA, dmResource::Get(scene.m_Factory, "/buffers/zero_count.bufferc", &resource));
            EXPECT_TRUE(log.Contains("stream 'broken'")) << log.Text();
            EXPECT_EQ(dmResource::RESULT_INVALID_DATA, dmResource::Get(scene.m_Factory, "/buffers/twice.bufferc", &resource));
            EXPECT_TRUE(log.Contains("stream 'v' is declared twice")) << log.Text();
        });
}

// A reload builds the new buffer first: a refused one keeps the old
// buffer; an accepted one raises the content version under the same object.
TEST(BufferResource, ReloadKeepsOldOnFailure)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* resource = 0;
            CapturedLog quiet;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/buffers/streams.bufferc", &resource));
            dmGameSystem::BufferResource* r = (dmGameSystem::BufferResource*)resource;
            const dmBuffer::HBuffer before = r->m_Buffer;
            const HashValue64 path = dmHashString64("/buffers/streams.bufferc");

            float values[4] = {1, 2, 3, 4};
            dmArray<uint8_t> bytes;
            bufferfixture::FloatStreamFile("v", 0, values, 4, bytes);
            {
                EXPECT_EQ(dmResource::RESULT_INVALID_DATA, dmResource::SetResource(scene.m_Factory, path, bytes.Begin(), bytes.Size()));
            }
            EXPECT_EQ(before, r->m_Buffer);
            EXPECT_EQ(5u, r->m_ElementCount);
            EXPECT_EQ(dmBuffer::RESULT_OK, dmBuffer::ValidateBuffer(r->m_Buffer));

            bufferfixture::FloatStreamFile("v", 2, values, 4, bytes);
            const uint32_t version = r->m_Version;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, path, bytes.Begin(), bytes.Size()));
            EXPECT_EQ(2u, r->m_ElementCount);
            uint32_t now = 0;
            dmBuffer::GetContentVersion(r->m_Buffer, &now);
            EXPECT_EQ(now, r->m_Version);
            EXPECT_NE(version, now);
            dmResource::Release(scene.m_Factory, resource);
        });
}
