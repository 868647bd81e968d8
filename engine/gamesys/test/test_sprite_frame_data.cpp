// What a sprite's frame hands the vertex writer besides its corners: the
// page index and the texture transform of each texture slot.

#include <gtest/gtest.h>

#include <string.h>

#include "graphics/opengl/graphics_opengl_program.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    typedef dmGraphics::VertexAttribute VA;

    // Byte offset of the attribute with this semantic in the material's
    // vertex layout, -1 when it has none.
    int32_t OffsetOf(dmRender::HMaterial material, VA::SemanticType semantic)
    {
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        uint32_t offset = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (infos[i].m_SemanticType == semantic)
                return (int32_t)offset;
            offset += dmGraphics::VectorTypeToElementCount(infos[i].m_VectorType) * dmGraphics::GetVertexAttributeDataTypeSize(infos[i].m_DataType);
        }
        return -1;
    }

    // The vertices the sprite world uploaded for its last draw.
    std::vector<uint8_t> UploadedVertices(const dmGameSystem::SpriteWorld* world)
    {
        if (world->m_Buffers.Empty())
            return std::vector<uint8_t>();
        const dmGraphics::OpenGLBuffer* buffer = (const dmGraphics::OpenGLBuffer*)(uintptr_t)world->m_Buffers[0].m_VertexBuffer;
        const GLuint name = dmGraphics::GetGLHandle(dmGraphics::g_Context, buffer->m_Handle);
        return graphicstest::ReadGLBuffer(GL_ARRAY_BUFFER, name, buffer->m_Size);
    }
}

// A sprite on a material that reads page indices and texture transforms:
// every vertex carries the frame's page and the transform over its corners
// (origin c0 for a plain frame, c3 for a rotated one), and the program that
// samples through the transform draws the frame's own cell.
TEST(SpriteFrameData, PageIndexAndTextureTransformPerVertex)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/pages.collectionc");
            dmGameSystem::SpriteWorld* world = 0;
            dmGameSystem::SpriteComponent* sprite = scene.Sprite("/pages", &world);
            ASSERT_NE(nullptr, sprite);
            dmRender::HMaterial material = dmGameSystem::GetMaterial(sprite)->m_Material;
            const int32_t page_at = OffsetOf(material, VA::SEMANTIC_TYPE_PAGE_INDEX);
            const int32_t transform_at = OffsetOf(material, VA::SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D);
            ASSERT_LE(0, page_at);
            ASSERT_LE(0, transform_at);
            const uint32_t stride =
                dmGraphics::GetVertexDeclarationStride(dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_VERTEX));

            struct Case
            {
                const char* m_Animation;
                float m_Page;
                float m_Transform[9]; // column major
                Rgb m_Drawn;
            };
            const Case cases[] = {
                {"flat", 2.0f, {0.5f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.5f, 0.5f, 1.0f}, {0, 255, 0}},
                {"turned", 5.0f, {0.5f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.0f}, {255, 255, 255}},
            };
            for (const Case& c : cases)
            {
                ASSERT_TRUE(dmGameSystem::PlayAnimation(sprite, dmHashString64(c.m_Animation), 0.0f, 1.0f));
                scene.Step(0.0f);
                const std::vector<uint8_t> vertices = UploadedVertices(world);
                ASSERT_LE(4 * stride, vertices.size());
                for (uint32_t v = 0; v < 4; ++v)
                {
                    const uint8_t* vertex = vertices.data() + v * stride;
                    float page = 0.0f, transform[9];
                    memcpy(&page, vertex + page_at, sizeof(page));
                    memcpy(transform, vertex + transform_at, sizeof(transform));
                    EXPECT_EQ(c.m_Page, page) << c.m_Animation << " vertex " << v;
                    for (uint32_t k = 0; k < 9; ++k)
                        EXPECT_FLOAT_EQ(c.m_Transform[k], transform[k]) << c.m_Animation << " vertex " << v << " element " << k;
                }
                EXPECT_EQ(c.m_Drawn, scene.PixelAt(100, 100)) << c.m_Animation;
            }
        });
}
