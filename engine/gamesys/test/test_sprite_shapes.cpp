// Sprites that are not plain quads, drawn headless: the nine-slice grid
// and trimmed polygon frames.

#include <gtest/gtest.h>

#include "gamesys/components/comp_sprite_geometry.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    const Rgb RED = {255, 0, 0}, BLACK = {0, 0, 0};

    // The corners of the frame a sprite shows in slot 0.
    const float* ShownCorners(const dmGameSystem::SpriteComponent* c)
    {
        const dmGameSystem::SpriteFrame f = dmGameSystem::GetSpriteFrame(*c, 0);
        return (const float*)f.m_Set->m_TextureSet->m_TexCoords.m_Data + 8 * f.m_Frame;
    }
}

// A 100.7 by 50.2 panel with insets left 10, top 5, right 20, bottom 8 at
// (150, 200): every one of the nine cells is drawn, the outer edges are
// those of 100 by 50, the inner ones and the texture grid follow the insets.
TEST(SpriteShapes, NineSliceGrid)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/shapes.collectionc");
            scene.Step(0.0f);
            dmGameSystem::SpriteComponent* panel = scene.Sprite("/panel");
            ASSERT_NE(nullptr, panel);
            EXPECT_EQ(16u, panel->m_VertexCount);
            EXPECT_EQ(54u, panel->m_IndexCount);
            for (int32_t x : {103, 150, 195})
                for (int32_t y : {178, 200, 223})
                    EXPECT_EQ(RED, scene.PixelAt(x, y)) << x << ", " << y;
            const int32_t outside[4][2] = {{98, 200}, {202, 200}, {150, 172}, {150, 228}};
            for (const auto& p : outside)
                EXPECT_EQ(BLACK, scene.PixelAt(p[0], p[1])) << p[0] << ", " << p[1];

            const float* k = ShownCorners(panel);
            const float u0 = k[0], v0 = k[1], v1 = k[3], u2 = k[4];
            const float dir = v1 >= v0 ? 1.0f : -1.0f; // the atlas may store frames top down
            struct Case
            {
                bool m_FlipH;
                float m_X1, m_X2; // local x of grid columns 1 and 2
                float m_U0, m_U1, m_U2, m_U3;
            };
            const Case cases[] = {
                {false, (10 / 100.7f - 0.5f) * 100, (0.5f - 20 / 100.7f) * 100, u0, u0 + 10 / 64.0f, u2 - 20 / 64.0f, u2},
                {true, (20 / 100.7f - 0.5f) * 100, (0.5f - 10 / 100.7f) * 100, u2, u2 - 20 / 64.0f, u0 + 10 / 64.0f, u0},
            };
            dmGameSystem::SpriteVertices v;
            for (const Case& c : cases)
            {
                panel->m_Flags = (uint16_t)(c.m_FlipH ? panel->m_Flags | dmGameSystem::SPRITE_FLIP_HORIZONTAL
                                                      : panel->m_Flags & ~dmGameSystem::SPRITE_FLIP_HORIZONTAL);
                dmGameSystem::MakeSlice9Vertices(*panel, &v);
                ASSERT_EQ(16u, v.m_VertexCount);
                const float xs[4] = {-50.0f, c.m_X1, c.m_X2, 50.0f};
                const float ys[4] = {-25.0f, (8 / 50.2f - 0.5f) * 50, (0.5f - 5 / 50.2f) * 50, 25.0f};
                const float us[4] = {c.m_U0, c.m_U1, c.m_U2, c.m_U3};
                const float vs[4] = {v0, v0 + dir * 8 / 64.0f, v1 - dir * 5 / 64.0f, v1};
                for (uint32_t i = 0; i < 16; ++i)
                {
                    EXPECT_NEAR(xs[i % 4], v.m_Local[4 * i], 1e-4f) << "flip " << c.m_FlipH << " vertex " << i;
                    EXPECT_NEAR(ys[i / 4], v.m_Local[4 * i + 1], 1e-4f) << "flip " << c.m_FlipH << " vertex " << i;
                    EXPECT_NEAR(us[i % 4], v.m_TexCoords[0][2 * i], 1e-6f) << "flip " << c.m_FlipH << " vertex " << i;
                    EXPECT_NEAR(vs[i / 4], v.m_TexCoords[0][2 * i + 1], 1e-6f) << "flip " << c.m_FlipH << " vertex " << i;
                }
            }
            // Cell (1, 1): its two triangles over grid points 5, 6, 9, 10.
            const uint32_t middle[6] = {5, 6, 9, 9, 6, 10};
            for (uint32_t i = 0; i < 6; ++i)
                EXPECT_EQ(middle[i], v.m_Indices[24 + i]);
        });
}

// A frame trimmed to its lower-left triangle draws only that triangle,
// mirrored (and still facing the viewer) under a horizontal flip.
TEST(SpriteShapes, TrimmedPolygon)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/shapes.collectionc");
            scene.Step(0.0f);
            dmGameSystem::SpriteComponent* trimmed = scene.Sprite("/trimmed");
            ASSERT_NE(nullptr, trimmed);
            EXPECT_EQ(3u, trimmed->m_VertexCount);
            EXPECT_EQ(3u, trimmed->m_IndexCount);
            EXPECT_FALSE(BLACK == scene.PixelAt(380, 190));
            EXPECT_EQ(BLACK, scene.PixelAt(420, 210));

            dmGameSystem::SpriteVertices v;
            dmGameSystem::MakePolygonVertices(*trimmed,
                                              trimmed->m_Resource->m_Textures[0].m_TextureSet->m_TextureSet->m_Geometries.m_Data[0], &v);
            const float expected[3][4] = {{-32, -32, 0, 0}, {32, -32, 1, 0}, {-32, 32, 0, 1}};
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t j = 0; j < 2; ++j)
                {
                    EXPECT_FLOAT_EQ(expected[i][j], v.m_Local[4 * i + j]) << i;
                    EXPECT_FLOAT_EQ(expected[i][2 + j], v.m_TexCoords[0][2 * i + j]) << i;
                }

            trimmed->m_Flags |= dmGameSystem::SPRITE_FLIP_HORIZONTAL;
            scene.Step(0.0f);
            EXPECT_FALSE(BLACK == scene.PixelAt(420, 190));
            EXPECT_EQ(BLACK, scene.PixelAt(380, 190));
            EXPECT_EQ(BLACK, scene.PixelAt(380, 210));
        });
}

// A trimmed frame of an atlas that stores its frames top down (rows counted
// from the top, as the packer writes them) samples its own cell: the red
// one, not the blue cell below it in the texture.
TEST(SpriteShapes, TrimmedFrameOfATopDownAtlas)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/trimmed_red.collectionc");
            scene.Step(0.0f);
            dmGameSystem::SpriteComponent* trimmed = scene.Sprite("/trimmed_red");
            ASSERT_NE(nullptr, trimmed);
            EXPECT_EQ(3u, trimmed->m_VertexCount);
            for (const auto& p : {std::make_pair(88, 88), std::make_pair(92, 100), std::make_pair(100, 92)})
                EXPECT_EQ(RED, scene.PixelAt(p.first, p.second)) << p.first << ", " << p.second;
            EXPECT_EQ(BLACK, scene.PixelAt(110, 110));

            // The corners of the triangle take the frame's own corners.
            dmGameSystem::SpriteVertices v;
            dmGameSystem::MakePolygonVertices(*trimmed,
                                              trimmed->m_Resource->m_Textures[0].m_TextureSet->m_TextureSet->m_Geometries.m_Data[0], &v);
            const float* k = ShownCorners(trimmed);
            const float expected[3][2] = {{k[0], k[1]}, {k[6], k[7]}, {k[2], k[3]}}; // c0, c3, c1
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t j = 0; j < 2; ++j)
                    EXPECT_FLOAT_EQ(expected[i][j], v.m_TexCoords[0][2 * i + j]) << i;
        });
}
