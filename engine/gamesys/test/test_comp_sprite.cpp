// Sprites of a packed atlas drawn headless: flip-book frames as pixels,
// batching into render objects, reloads and the index width.

#include <gtest/gtest.h>

#include "sprite_scene.h"

using namespace spritescene;

namespace
{
    const Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255}, WHITE = {255, 255, 255};
}

// A 64x64 atlas of four solid frames (3 mip levels), a ping-pong flip-book
// at 10 fps stepped at dt 0.1: frames 0, 1, 2, 3, 2, 1, 0 on screen.
TEST(SpriteRender, PingPongFramesOnScreen)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpriteScene scene(window);
        scene.LoadMain();
        dmGameSystem::SpriteComponent* left = scene.Sprite("/left");
        ASSERT_NE(nullptr, left);
        dmGameSystem::TextureSetResource* set = left->m_Resource->m_Textures[0].m_TextureSet;
        EXPECT_EQ(64u, set->m_TextureSet->m_Width);
        EXPECT_EQ(3, dmGraphics::GetTextureMipmapCount(scene.m_Graphics, set->m_Texture->m_Texture));
        EXPECT_FLOAT_EQ(10.0f / 6.0f, left->m_AnimSpeed);

        const Rgb expected[] = {RED, GREEN, BLUE, WHITE, BLUE, GREEN, RED};
        for (uint32_t i = 0; i < 7; ++i)
        {
            scene.Step(i == 0 ? 0.0f : 0.1f);
            EXPECT_EQ(expected[i], scene.PixelAt(100, 100)) << "step " << i;
            EXPECT_EQ(expected[i], scene.PixelAt(300, 100)) << "step " << i;
            EXPECT_EQ((Rgb{0, 0, 0}), scene.PixelAt(200, 100));
        }
    });
}

// Equal sprites share one render object; a tint on one splits them; an
// atlas reload changes the batch key of both.
TEST(SpriteRender, BatchesSplitByConstantsAndReload)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpriteScene scene(window);
        scene.LoadMain();
        scene.Step(0.0f);
        EXPECT_EQ(1u, scene.m_RenderObjects);
        dmGameSystem::SpriteComponent* left = scene.Sprite("/left");
        dmGameSystem::SpriteComponent* right = scene.Sprite("/right");
        EXPECT_EQ(left->m_BatchHash, right->m_BatchHash);

        const dmGameObject::PropertyResult r = dmGameObject::SetProperty(
            scene.Instance("/left"), dmHashString64("sprite"), dmHashString64("tint"), dmGameObject::PropertyOptions(),
            dmGameObject::PropertyVar(Vector4(1.0f, 0.0f, 0.0f, 1.0f)));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, r);
        scene.Step(0.0f);
        EXPECT_EQ(2u, scene.m_RenderObjects);
        EXPECT_NE(left->m_BatchHash, right->m_BatchHash);

        const uint32_t before = right->m_BatchHash;
        const uint8_t version = right->m_Resource->m_Textures[0].m_TextureSet->m_Version;
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/atlas/four.texturesetc", 0));
        EXPECT_EQ(version + 1, right->m_Resource->m_Textures[0].m_TextureSet->m_Version);
        scene.Step(0.0f);
        EXPECT_NE(before, right->m_BatchHash);
        EXPECT_EQ(RED, scene.PixelAt(300, 100));
    });
}

// A world drawing more than 65536 vertices draws with 32-bit indices.
TEST(SpriteRender, ManySpritesUseWideIndices)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        const uint32_t count = 17500; // 70000 vertices
        SpriteScene scene(window, count + 2, count + 16);
        scene.LoadMain();
        scene.Step(0.0f);
        dmGameSystem::SpriteWorld* world = 0;
        scene.Sprite("/left", &world);
        EXPECT_TRUE(world->m_Is16BitIndex);
        for (uint32_t i = 0; i < count - 2; ++i)
        {
            dmGameObject::HInstance instance = dmGameObject::New(scene.m_Collection, "/main/left.goc");
            ASSERT_NE(0u, instance);
            dmGameObject::SetPosition(instance, Point3(500.0f, 300.0f, 0.0f));
            dmGameObject::Collection* collection = dmGameObject::GetCollectionFromHandle(scene.m_Collection);
            dmGameObject::Instance* object = dmGameObject::GetInstanceFromHandle(collection, instance);
            ASSERT_TRUE(dmGameObject::InitInstance(collection, object));
            ASSERT_TRUE(dmGameObject::DoAddToUpdate(collection, object));
        }
        scene.Step(0.0f);
        scene.Step(0.0f);
        EXPECT_EQ(70000u, world->m_VertexCount);
        EXPECT_FALSE(world->m_Is16BitIndex);
        EXPECT_EQ(RED, scene.PixelAt(500, 300));
        EXPECT_EQ(RED, scene.PixelAt(100, 100));
    });
}
