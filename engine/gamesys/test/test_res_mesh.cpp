// Mesh resources: the first 16 of 20 textures, 64-bit streams refused for
// the vertex format, primitive types refused, and a buffer reload that
// rebuilds the vertex buffer once.

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "gamesys/resources/res_mesh.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    // A buffer message of one float stream "position" with the values.
    void SetBuffer(World& scene, const char* path, uint32_t value_count, float* values, uint32_t count)
    {
        dmArray<uint8_t> bytes;
        bufferfixture::FloatStreamFile("position", value_count, values, count, bytes);
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, dmHashString64(path), bytes.Begin(), bytes.Size()));
    }
}

// A mesh naming 20 textures uses the first 16; its vertex buffer holds the
// buffer's elements; the position stream is named with its value type.
TEST(MeshResource, TexturesStreamsAndVertices)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/mesh/quad.meshc", &resource)) << log.Text();
            dmGameSystem::MeshResource* mesh = (dmGameSystem::MeshResource*)resource;
            for (uint32_t i = 0; i < dmGameSystem::MAX_TEXTURE_COUNT; ++i)
                EXPECT_NE(nullptr, mesh->m_Textures[i]) << i;
            EXPECT_EQ(dmGraphics::PRIMITIVE_TRIANGLES, mesh->m_PrimitiveType);
            EXPECT_EQ(dmHashString64("position"), mesh->m_PositionStreamId);
            EXPECT_EQ((uint32_t)dmBuffer::VALUE_TYPE_FLOAT32, mesh->m_PositionStreamType);
            EXPECT_EQ(0u, mesh->m_NormalStreamId);
            EXPECT_NE(0u, mesh->m_VertexBuffer);
            EXPECT_EQ(20u, dmGraphics::GetVertexDeclarationStride(mesh->m_VertexDeclaration));
            dmResource::Release(scene.m_Factory, resource);
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/atlas/four.texturec")));
        });
}

// A buffer with a 64-bit stream cannot be a vertex format; a primitive
// type other than lines, triangles and strips is refused (-13).
TEST(MeshResource, Refused)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* resource = 0;
            dmHashString64("ids"); // for the reverse hash in the line
            EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::Get(scene.m_Factory, "/mesh/wide.meshc", &resource));
            EXPECT_TRUE(log.Contains("Value type for stream ids is not supported.")) << log.Text();
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/mesh/wide.bufferc")));

            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/mesh/quad.meshc", &resource));
            dmMeshDDF::MeshDesc desc;
            memset(&desc, 0, sizeof(desc));
            desc.m_Material = "/builtins/materials/sprite.materialc";
            desc.m_Vertices = "/mesh/quad.bufferc";
            desc.m_PositionStream = "";
            desc.m_NormalStream = "";
            desc.m_PrimitiveType = (dmMeshDDF::MeshDesc::PrimitiveType)2;
            dmArray<uint8_t> bytes;
            dmDDF::SaveMessageToArray(&desc, dmMeshDDF::MeshDesc::m_DDFDescriptor, bytes);
            EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR,
                      dmResource::SetResource(scene.m_Factory, dmHashString64("/mesh/quad.meshc"), bytes.Begin(), bytes.Size()));
            dmResource::Release(scene.m_Factory, resource);
        });
}

// Reloading the buffer with new data rebuilds the mesh's vertex buffer
// once; reloading an unrelated resource leaves it alone.
TEST(MeshResource, BufferReloadRebuildsOnce)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/mesh/quad.meshc", &resource));
            dmGameSystem::MeshResource* mesh = (dmGameSystem::MeshResource*)resource;
            void* other = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/buffers/empty.bufferc", &other));
            const uint32_t version = mesh->m_BufferVersion;
            dmGraphics::HVertexBuffer before = mesh->m_VertexBuffer;
            SetBuffer(scene, "/buffers/empty.bufferc", 3, 0, 0);
            EXPECT_EQ(before, mesh->m_VertexBuffer);
            EXPECT_EQ(version, mesh->m_BufferVersion);

            float values[12] = {0, 0, 0, 5, 0, 0, 5, 5, 0, 0, 5, 0};
            SetBuffer(scene, "/mesh/quad.bufferc", 3, values, 12);
            EXPECT_EQ(mesh->m_BufferResource->m_Version, mesh->m_BufferVersion);
            EXPECT_EQ(12u, dmGraphics::GetVertexDeclarationStride(mesh->m_VertexDeclaration));
            EXPECT_EQ(4u, mesh->m_BufferResource->m_ElementCount);
            dmResource::Release(scene.m_Factory, other);
            dmResource::Release(scene.m_Factory, resource);
        });
}
