// Texture sets and materials a script puts on a sprite: "image" by sampler
// name, and a material override that keeps the images of its samplers.

#include <gtest/gtest.h>

#include "world_fixture.h"

using namespace gamesystest;

// Checks which texture set a sprite draws from after its "image" and "material" properties are
// set. Both tests put the trimmed set on one named sampler and then change the material: the first
// material keeps that image, the second makes the sprite drop it and return to its own atlas. The
// result is read both through the property and through the vertex count, 3 for the trimmed frame
// and 4 for the atlas's own. Sets and materials are fetched from the factory before their hashes
// serve as property values, and released at the end.
TEST(SpriteOverrides, ImagesBySamplerSurviveAMaterialWithTheSampler)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            dmGameObject::HInstance left = scene.Instance("/left");
            const HashValue64 sprite = dmHashString64("sprite"), image = dmHashString64("image");
            dmGameObject::PropertyOptions sampler, unknown;
            dmGameObject::AddPropertyOptionsKey(&sampler, dmHashString64("texture_sampler"));
            dmGameObject::AddPropertyOptionsKey(&unknown, dmHashString64("nope"));
            const HashValue64 trimmed = dmHashString64("/atlas/trimmed.texturesetc");
            void* held = 0; // properties name loaded resources
            void* glow = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/atlas/trimmed.texturesetc", &held));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/main/glow.materialc", &glow));
            // Uses EXPECT because ASSERT returns without a value, which does not compile in a
            // lambda that returns the hash.
            auto image_of = [&](const dmGameObject::PropertyOptions& options)
            {
                dmGameObject::PropertyDesc desc;
                EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(left, sprite, image, options, desc));
                return desc.m_Variant.m_Hash;
            };

            // A key that names no sampler is refused, and the next check shows that the refused
            // call left the image alone.
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND,
                      dmGameObject::SetProperty(left, sprite, image, unknown, dmGameObject::PropertyVar(trimmed)));
            EXPECT_EQ(dmHashString64("/atlas/four.texturesetc"), image_of(sampler));
            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::SetProperty(left, sprite, image, sampler, dmGameObject::PropertyVar(trimmed)));
            EXPECT_EQ(trimmed, image_of(sampler));
            // No step has run since the image was set, so the property call itself must leave the
            // sprite on this animation.
            EXPECT_EQ(dmHashString64("corner"), scene.Sprite("/left")->m_CurrentAnimation);

            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::SetProperty(left, sprite, dmHashString64("material"), dmGameObject::PropertyOptions(),
                                                dmGameObject::PropertyVar(dmHashString64("/main/glow.materialc"))));
            EXPECT_EQ(trimmed, image_of(sampler));
            // With no key the lookup gives the same image as with the sampler's name.
            EXPECT_EQ(trimmed, image_of(dmGameObject::PropertyOptions()));
            scene.Step(0.0f);
            EXPECT_EQ(3u, scene.Sprite("/left")->m_VertexCount);
            // Released before the lambda ends, because the scene whose factory is used here is
            // destroyed then.
            dmResource::Release(scene.m_Factory, held);
            dmResource::Release(scene.m_Factory, glow);
        });
}

// A material without the sampler an image was set for releases that image:
// the sprite draws its own atlas again and holds no reference to the other.
TEST(SpriteOverrides, AMaterialWithoutTheSamplerReleasesItsImage)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            dmGameObject::HInstance left = scene.Instance("/left");
            const HashValue64 sprite = dmHashString64("sprite");
            dmGameObject::PropertyOptions sampler;
            dmGameObject::AddPropertyOptionsKey(&sampler, dmHashString64("texture_sampler"));
            const HashValue64 trimmed = dmHashString64("/atlas/trimmed.texturesetc");
            void* held = 0;
            void* bare = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/atlas/trimmed.texturesetc", &held));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/main/bare.materialc", &bare));
            // The result of FindByHash is used without a null check, which relies on held keeping
            // the set loaded. The count is read afresh on each call.
            auto references = [&] { return dmResource::FindByHash(scene.m_Factory, trimmed)->m_ReferenceCount; };
            // Includes the reference taken by held, so the differences below come from the sprite
            // alone.
            const uint32_t before = references();

            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::SetProperty(left, sprite, dmHashString64("image"), sampler, dmGameObject::PropertyVar(trimmed)));
            EXPECT_EQ(before + 1, references());
            scene.Step(0.0f);
            EXPECT_EQ(3u, scene.Sprite("/left")->m_VertexCount);

            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::SetProperty(left, sprite, dmHashString64("material"), dmGameObject::PropertyOptions(),
                                                dmGameObject::PropertyVar(dmHashString64("/main/bare.materialc"))));
            // Checked before the step: the property call itself must give the reference back, not
            // a later update.
            EXPECT_EQ(before, references());
            scene.Step(0.0f);
            EXPECT_EQ(4u, scene.Sprite("/left")->m_VertexCount);
            // With the override gone, the lookup without a key names the sprite's own atlas again.
            EXPECT_EQ(dmHashString64("/atlas/four.texturesetc"),
                      [&]
                      {
                          dmGameObject::PropertyDesc desc;
                          EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(left, sprite, dmHashString64("image"),
                                                                                                dmGameObject::PropertyOptions(), desc));
                          return desc.m_Variant.m_Hash;
                      }());
            dmResource::Release(scene.m_Factory, held);
            dmResource::Release(scene.m_Factory, bare);
        });
}
