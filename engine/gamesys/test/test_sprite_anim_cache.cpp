// The frame data a sprite world shares between its sprites: one entry per
// frame shown, kept while used and evicted after ten updates without use.

#include <gtest/gtest.h>

#include "world_fixture.h"

using namespace gamesystest;

// Two sprites showing the same frame of the same atlas share an entry.
TEST(SpriteAnimationData, SpritesShowingOneFrameShareAnEntry)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            dmGameSystem::SpriteWorld* world = 0;
            dmGameSystem::SpriteComponent* left = scene.Sprite("/left", &world);
            dmGameSystem::SpriteComponent* right = scene.Sprite("/right");
            EXPECT_EQ(left->m_AnimationDataKey, right->m_AnimationDataKey);
            EXPECT_EQ(1u, world->m_AnimationData.m_Entries.Size());
            scene.Step(0.1f); // both move on to frame 1
            EXPECT_EQ(1u, left->m_CurrentAnimationFrame);
            EXPECT_EQ(left->m_AnimationDataKey, right->m_AnimationDataKey);
            EXPECT_EQ(2u, world->m_AnimationData.m_Entries.Size());
        });
}

// Frames still drawn keep their entries however long they stay the same;
// a frame no sprite shows any more survives nine updates, the tenth frees
// it and the next use computes it again.
TEST(SpriteAnimationData, UnusedEntriesAreEvictedAfterTenUpdates)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/shapes.collectionc");
            scene.Step(0.0f);
            dmGameSystem::SpriteWorld* world = 0;
            dmGameSystem::SpriteComponent* trimmed = scene.Sprite("/trimmed", &world);
            const dmGameSystem::AnimationDataCache& cache = world->m_AnimationData;
            ASSERT_EQ(2u, cache.m_Entries.Size()); // the panel's frame and the triangle
            for (uint32_t i = 1; i < 12; ++i)
            {
                scene.Step(0.0f);
                EXPECT_EQ(2u, cache.m_Entries.Size()) << "update " << i;
            }

            trimmed->m_Flags &= ~dmGameSystem::SPRITE_ENABLED;
            for (uint32_t i = 1; i < 10; ++i)
            {
                scene.Step(0.0f);
                EXPECT_EQ(2u, cache.m_Entries.Size()) << "update " << i << " without the triangle";
            }
            scene.Step(0.0f);
            ASSERT_EQ(1u, cache.m_Entries.Size());
            EXPECT_EQ(cache.m_Front, cache.m_Back);
            EXPECT_NE(0, cache.m_Front->m_IsQuad); // the panel's

            trimmed->m_Flags |= dmGameSystem::SPRITE_ENABLED | dmGameSystem::SPRITE_ANIM_KEY_DIRTY;
            scene.Step(0.0f);
            ASSERT_EQ(2u, cache.m_Entries.Size());
            dmGameSystem::AnimationData* const* triangle = cache.m_Entries.Get(trimmed->m_AnimationDataKey);
            ASSERT_NE(nullptr, triangle);
            EXPECT_EQ(0, (*triangle)->m_IsQuad);
            EXPECT_EQ(3u, (*triangle)->m_VertexCount);
            EXPECT_EQ(3u, trimmed->m_VertexCount);
            EXPECT_FALSE((Rgb{0, 0, 0}) == scene.PixelAt(380, 190));
        });
}
