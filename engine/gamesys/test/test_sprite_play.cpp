// Flip-book animations on a sprite, without a window: the size an
// auto-sized sprite takes when one starts, and the frames its texture
// slots show across a reload of the set.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "gamesys/components/comp_sprite_geometry.h"
#include "gamesys/components/comp_sprite_private.h"
#include "gamesys/resources/res_sprite.h"
#include "gamesys/resources/res_textureset.h"

namespace
{
    using namespace dmGameSystem;

    // A set of `frames` frames shown by slot i = frame i, frame i sized
    // (10 + i) x (20 + i), and one animation per (id, start, end).
    struct SpriteOverSet
    {
        std::vector<float>                          m_Coords;
        std::vector<float>                          m_Dims;
        std::vector<uint32_t>                       m_Slots;
        std::vector<uint64_t>                       m_Names;
        std::vector<dmGameSystemDDF::TextureSetAnimation> m_Animations;
        dmGameSystemDDF::TextureSet                 m_Message;
        TextureSetResource                          m_Set;
        dmGameSystemDDF::SpriteDesc                 m_Desc;
        SpriteTexture                               m_Textures[2];
        SpriteResource                              m_Resource;
        SpriteComponent                             m_Sprite;

        SpriteOverSet(uint32_t frames, const std::vector<dmGameSystemDDF::TextureSetAnimation>& animations)
            : m_Coords(frames * 8, 0.5f), m_Dims(frames * 2), m_Slots(frames), m_Names(frames)
        {
            // Sized exactly, so that a read past the sizes is caught.
            for (uint32_t i = 0; i < frames; ++i)
            {
                m_Dims[2 * i] = 10.0f + i;
                m_Dims[2 * i + 1] = 20.0f + i;
                m_Slots[i] = i;
                m_Names[i] = 100 + i;
            }
            memset(&m_Message, 0, sizeof(m_Message));
            m_Message.m_TexCoords.m_Data = (uint8_t*)m_Coords.data();
            m_Message.m_TexCoords.m_Count = (uint32_t)(m_Coords.size() * sizeof(float));
            m_Message.m_TexDims.m_Data = (uint8_t*)m_Dims.data();
            m_Message.m_TexDims.m_Count = (uint32_t)(m_Dims.size() * sizeof(float));
            m_Message.m_FrameIndices.m_Data = m_Slots.data();
            m_Message.m_FrameIndices.m_ArrayCount = (uint32_t)m_Slots.size();
            m_Message.m_ImageNameHashes.m_Data = m_Names.data();
            m_Message.m_ImageNameHashes.m_ArrayCount = (uint32_t)m_Names.size();
            m_Set.m_TextureSet = &m_Message;
            SetAnimations(animations);
            memset(&m_Desc, 0, sizeof(m_Desc));
            m_Desc.m_SizeMode = dmGameSystemDDF::SpriteDesc::SIZE_MODE_AUTO;
            // Both slots show the set.
            m_Textures[0] = {0, &m_Set};
            m_Textures[1] = {1, &m_Set};
            m_Resource.m_DDF = &m_Desc;
            m_Resource.m_Textures = m_Textures;
            m_Resource.m_TexturesCount = 2;
            memset((void*)&m_Sprite, 0, sizeof(m_Sprite));
            m_Sprite.m_Resource = &m_Resource;
            m_Sprite.m_TextureCount = 2;
            m_Sprite.m_PlaybackRate = 1.0f;
        }

        // The set's animations, as a reload gives them.
        void SetAnimations(const std::vector<dmGameSystemDDF::TextureSetAnimation>& animations)
        {
            m_Animations = animations;
            m_Animations.shrink_to_fit();
            m_Message.m_Animations.m_Data = m_Animations.data();
            m_Message.m_Animations.m_ArrayCount = (uint32_t)m_Animations.size();
            EXPECT_TRUE(ValidateTextureSet("/set.texturesetc", &m_Message));
            // Fresh lookups trade places with the live record's, as the recreate does.
            TextureSetResource fresh;
            fresh.m_TextureSet = &m_Message;
            FillTextureSetLookups(&m_Message, &fresh);
            char trade[sizeof(TextureSetResource)];
            memcpy(trade, (void*)&m_Set, sizeof(trade));
            memcpy((void*)&m_Set, (void*)&fresh, sizeof(trade));
            memcpy((void*)&fresh, trade, sizeof(trade));
        }
    };

    dmGameSystemDDF::TextureSetAnimation Animation(const char* id, uint32_t start, uint32_t end)
    {
        dmGameSystemDDF::TextureSetAnimation a;
        memset(&a, 0, sizeof(a));
        a.m_Id = id;
        a.m_Start = start;
        a.m_End = end;
        a.m_Fps = 4;
        a.m_Playback = dmGameSystemDDF::PLAYBACK_LOOP_FORWARD;
        return a;
    }
}

// A sprite four frames into a long animation switches to the one-frame
// animation in the last slot: its size is that slot's, read inside the
// frame sizes (the old animation's frame counted in the new one pointed
// three slots past their end).
TEST(SpritePlay, NewAnimationStartsSizedByItsFirstFrame)
{
    SpriteOverSet s(5, {Animation("long", 0, 4), Animation("short", 4, 5)});
    ASSERT_TRUE(PlayAnimation(&s.m_Sprite, dmHashString64("long"), 0.0f, 1.0f));
    AdvanceAnimation(&s.m_Sprite, 0.8f);
    ASSERT_EQ(3u, s.m_Sprite.m_CurrentAnimationFrame);
    EXPECT_EQ(13.0f, s.m_Sprite.m_Size.getX());

    ASSERT_TRUE(PlayAnimation(&s.m_Sprite, dmHashString64("short"), 0.0f, 1.0f));
    EXPECT_EQ(0u, s.m_Sprite.m_CurrentAnimationFrame);
    EXPECT_EQ(14.0f, s.m_Sprite.m_Size.getX());
    EXPECT_EQ(24.0f, s.m_Sprite.m_Size.getY());
}

// A reload leaves the set with one animation while the sprite played the
// second: the later slot finds its frame through the animation's id, as
// slot 0 does, not through the index into the old list.
TEST(SpritePlay, LaterSlotsFollowTheFirstAcrossAReload)
{
    SpriteOverSet s(5, {Animation("long", 0, 4), Animation("short", 4, 5)});
    ASSERT_TRUE(PlayAnimation(&s.m_Sprite, dmHashString64("short"), 0.0f, 1.0f));
    ASSERT_EQ(1u, s.m_Sprite.m_AnimationIndex);
    EXPECT_EQ(4u, GetSpriteFrame(s.m_Sprite, 1).m_Frame);

    s.SetAnimations({Animation("short", 2, 3)});
    EXPECT_EQ(2u, GetSpriteFrame(s.m_Sprite, 0).m_Frame);
    EXPECT_EQ(2u, GetSpriteFrame(s.m_Sprite, 1).m_Frame);
}
