// Tile map components drawn headless: each tile's colours under its flips
// and turns, one render-list entry per visible layer and occupied region,
// layers shown and hidden, vertices kept per region, the per-frame tile
// limit, messages and properties.

#include <gtest/gtest.h>

#include "gamesys/components/comp_tilegrid.h"
#include "world_fixture.h"

using namespace gamesystest;

void ResourceTypeTileMap();
void ComponentTypeTileMap();

namespace
{
    const Rgb BLACK{0, 0, 0};

    struct TileScene : World
    {
        TileScene(dmPlatform::HWindow window, const char* collection, const char* settings = "")
        : World(window, {.m_Settings = settings})
        {
            LoadMain(collection);
        }

        static void RegisterOnce()
        {
            static bool once = false;
            if (!once)
            {
                once = true;
                ResourceTypeTileMap();
                ComponentTypeTileMap();
            }
        }

        dmGameSystem::TileGridComponent* TileMap(const char* id, dmGameSystem::TileGridWorld** world = 0)
        {
            return (dmGameSystem::TileGridComponent*)Component(id, "tilemap", (void**)world);
        }

        uint32_t Entries() const
        {
            uint32_t count = 0;
            dmRender::GetRenderList(m_Render, &count);
            return count;
        }

        void Post(const char* path, const char* id)
        {
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            receiver.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            receiver.m_Path = dmHashString64(path);
            receiver.m_Fragment = dmHashString64("tilemap");
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(0, &receiver, dmHashString64(id), 0, 0, 0, 0, 0));
        }

        // The colours at the middle of the quarters of the 32-pixel tile at
        // (x, y): bottom left, bottom right, top left, top right.
        std::vector<Rgb> Quarters(int32_t x, int32_t y)
        {
            return {PixelAt(x + 8, y + 8), PixelAt(x + 24, y + 8), PixelAt(x + 8, y + 24), PixelAt(x + 24, y + 24)};
        }
    };

    void Fill(dmGameSystem::TileGridComponent* c, uint32_t layer, uint32_t tile)
    {
        for (uint32_t y = 0; y < c->m_Cells.m_RowCount; ++y)
            for (uint32_t x = 0; x < c->m_Cells.m_ColumnCount; ++x)
                dmGameSystem::SetTileGridTile(&c->m_Cells, layer, (int)x, (int)y, tile, 0);
    }
}

// Tile 0 shows a different colour in each quarter; every transform mask
// moves the quarters as it says. A tile of one quarter shows that colour
// throughout, and a tile outside the tile source's count is not drawn.
TEST(TileGrid, TilesWithFlipsAndTurns)
{
    TileScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        TileScene scene(window, "/tilemap/flips.collectionc");
        scene.Step(0.0f);
        const std::vector<Rgb> base = scene.Quarters(0, 0);
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = i + 1; j < 4; ++j)
                ASSERT_FALSE(base[i] == base[j]) << "quarters " << i << " and " << j << " look alike";

        // Which quarter of the plain tile (bottom left, bottom right, top
        // left, top right) each quarter shows, by mask.
        struct Case
        {
            uint8_t     m_Mask;
            const char* m_Name;
            uint32_t    m_From[4];
        };
        const Case cases[] = {
            {1, "flip h", {1, 0, 3, 2}},
            {2, "flip v", {2, 3, 0, 1}},
            {3, "flip h and v", {3, 2, 1, 0}},
            {4, "quarter turn clockwise", {1, 3, 0, 2}},
            {5, "flip h, then turn", {0, 2, 1, 3}},
            {6, "flip v, then turn", {3, 1, 2, 0}},
            {7, "flip h and v, then turn", {2, 0, 3, 1}},
        };
        for (const Case& c : cases)
        {
            const std::vector<Rgb> got = scene.Quarters(64 * c.m_Mask, 0);
            for (uint32_t q = 0; q < 4; ++q)
                EXPECT_EQ(base[c.m_From[q]], got[q]) << c.m_Name << ", quarter " << q;
        }
        for (const Rgb& p : scene.Quarters(0, 64))
            EXPECT_EQ(base[0], p);
        for (const Rgb& p : scene.Quarters(64, 64))
            EXPECT_EQ(BLACK, p);
        EXPECT_EQ(BLACK, scene.PixelAt(40, 16)); // the empty cell between two tiles
    });
}

// 40 by 40 cells are 2 by 2 regions: the filled visible layer submits 4
// entries at the regions' corners. Showing the second layer adds its 4;
// hiding the first leaves only the region the second one fills.
// "disable" stops drawing, "enable" brings it back; culling by the
// frustum drops the regions outside it and the rows of tiles outside it.
TEST(TileGrid, EntriesPerLayerAndRegion)
{
    TileScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        TileScene scene(window, "/tilemap/square.collectionc");
        dmGameSystem::TileGridComponent* c = scene.TileMap("/square");
        ASSERT_NE(nullptr, c);
        Fill(c, 0, 1);
        scene.Step(0.0f);
        ASSERT_EQ(4u, scene.Entries());
        std::vector<std::pair<float, float>> corners;
        for (uint32_t i = 0; i < scene.Entries(); ++i)
        {
            uint32_t count = 0;
            const dmRender::RenderListEntry& e = dmRender::GetRenderList(scene.m_Render, &count)[i];
            corners.push_back({e.m_WorldPosition.getX(), e.m_WorldPosition.getY()});
            EXPECT_EQ(c->m_BatchKey, e.m_BatchKey);
        }
        std::sort(corners.begin(), corners.end());
        const std::vector<std::pair<float, float>> expected = {{10, 20}, {10, 52}, {42, 20}, {42, 52}};
        EXPECT_EQ(expected, corners);

        struct Step
        {
            uint32_t m_Layer;
            bool     m_Visible;
            uint32_t m_Entries;
        };
        const Step steps[] = {{1, true, 8}, {0, false, 1}, {0, true, 8}, {1, false, 4}};
        for (const Step& s : steps)
        {
            dmGameSystem::SetLayerVisible(&c->m_Cells, s.m_Layer, s.m_Visible);
            scene.Step(0.0f);
            EXPECT_EQ(s.m_Entries, scene.Entries()) << "layer " << s.m_Layer << (s.m_Visible ? " shown" : " hidden");
        }

        scene.Post("/square", "disable");
        scene.Step(0.0f);
        EXPECT_EQ(0u, scene.Entries());
        scene.Post("/square", "enable");
        scene.Step(0.0f);
        EXPECT_EQ(4u, scene.Entries());
        EXPECT_EQ(1u, scene.m_RenderObjects); // one batch key: one draw

        // Culled by the window's frustum only region (0, 0) is drawn, and
        // of it only the tiles of the rows and columns the window holds.
        dmGameSystem::TileGridWorld* world = 0;
        scene.TileMap("/square", &world);
        const uint32_t w = dmGraphics::GetWindowWidth(scene.m_Graphics), h = dmGraphics::GetWindowHeight(scene.m_Graphics);
        ASSERT_LT(w, 10u + 32 * 32);
        ASSERT_LT(h, 20u + 32 * 32);
        ASSERT_NE(0u, (h - 20) % 32) << "a row on the window's edge";
        ASSERT_NE(0u, (w - 10) % 32) << "a column on the window's edge";
        const uint32_t rows = (h - 20 + 31) / 32, columns = (w - 10 + 31) / 32;
        scene.Step(0.0f, 0, 0, true);
        EXPECT_EQ(rows * columns * dmGameSystem::TILE_VERTEX_COUNT, (uint32_t)(world->m_Writer.m_Write - world->m_Writer.m_Begin));
        scene.Step(0.0f);
        EXPECT_EQ(40u * 40 * dmGameSystem::TILE_VERTEX_COUNT, (uint32_t)(world->m_Writer.m_Write - world->m_Writer.m_Begin));
    });
}

// Each region keeps its vertices between frames: a changed cell rewrites
// only its region's, a moved map all of them, and what is drawn follows
// both. Culled or not, the window shows the same pixels.
TEST(TileGrid, KeptRegionVertices)
{
    TileScene::RegisterOnce();
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            TileScene scene(window, "/tilemap/square.collectionc");
            dmGameSystem::TileGridComponent* c = scene.TileMap("/square");
            ASSERT_NE(nullptr, c);
            Fill(c, 0, 1);
            scene.Step(0.0f);
            const Rgb tile = scene.PixelAt(18, 28);
            ASSERT_FALSE(tile == BLACK);
            EXPECT_EQ(tile, scene.PixelAt(50, 28));
            // Slots of layer 0: regions (0, 0), (1, 0), (0, 1), (1, 1).
            const dmGameSystem::RegionVertices* kept = c->m_RegionVertices;
            for (uint32_t r = 0; r < 4; ++r)
                EXPECT_TRUE(kept[r].m_Valid) << "region " << r;

            dmGameSystem::SetTileGridTile(&c->m_Cells, 0, 0, 0, dmGameSystem::EMPTY_TILE, 0);
            dmGameSystem::SetTileGridTile(&c->m_Cells, 0, 33, 0, dmGameSystem::EMPTY_TILE, 0);
            const dmGameSystem::TileVertex* untouched = kept[2].m_Vertices.Begin();
            scene.Step(0.0f);
            EXPECT_EQ(BLACK, scene.PixelAt(18, 28)) << "the emptied cell is still drawn";
            EXPECT_EQ(tile, scene.PixelAt(50, 28));
            EXPECT_EQ((32u * 32 - 1) * dmGameSystem::TILE_VERTEX_COUNT, kept[0].m_Vertices.Size());
            EXPECT_EQ((8u * 32 - 1) * dmGameSystem::TILE_VERTEX_COUNT, kept[1].m_Vertices.Size());
            EXPECT_EQ(untouched, kept[2].m_Vertices.Begin()) << "an untouched region was rewritten";

            dmGameObject::SetPosition(scene.Instance("/square"), Point3(42.0f, 20.0f, 0.0f));
            scene.Step(0.0f);
            EXPECT_EQ(BLACK, scene.PixelAt(18, 28)) << "the map is drawn where it was";
            EXPECT_EQ(BLACK, scene.PixelAt(50, 28)) << "the emptied cell did not move";
            EXPECT_EQ(tile, scene.PixelAt(82, 28));

            const uint32_t w = dmGraphics::GetWindowWidth(scene.m_Graphics), h = dmGraphics::GetWindowHeight(scene.m_Graphics);
            auto frame = [&](bool cull)
            {
                scene.Step(0.0f, 0, 0, cull);
                std::vector<uint8_t> bgra((size_t)w * h * 4);
                dmGraphics::ReadPixels(scene.m_Graphics, 0, 0, w, h, bgra.data(), (uint32_t)bgra.size());
                return bgra;
            };
            const std::vector<uint8_t> all = frame(false);
            EXPECT_TRUE(all == frame(true)) << "culling changed the pixels";
        });
}

// 3000 visible tiles under "tilemap.max_tile_count" 2048 draw the first
// 2048 and log the limit with the setting to raise.
TEST(TileGrid, OutOfTiles)
{
    TileScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        TileScene scene(window, "/tilemap/field.collectionc", "[tilemap]\nmax_tile_count = 2048\n");
        dmGameSystem::TileGridWorld* world = 0;
        dmGameSystem::TileGridComponent* c = scene.TileMap("/field", &world);
        ASSERT_NE(nullptr, c);
        Fill(c, 0, 1);
        CapturedLog log;
        scene.Step(0.0f);
        EXPECT_EQ(2048u * dmGameSystem::TILE_VERTEX_COUNT, (uint32_t)(world->m_Writer.m_Write - world->m_Writer.m_Begin));
        EXPECT_NE(std::string::npos,
                  log.Text().find("Out of tiles to render (2048). You can change this with the game.project setting tilemap.max_tile_count"))
            << log.Text();
        uint32_t drawn = 0;
        for (uint32_t i = 0; i < world->m_RenderObjects.Size(); ++i)
            drawn += world->m_RenderObjects[i].m_VertexCount;
        EXPECT_EQ(2048u * dmGameSystem::TILE_VERTEX_COUNT, drawn);
    });
}

// "tile_source" and "material" read the resources in use; a material
// constant written as a property tints the tiles and changes the batch key;
// a tile source of another extension is refused.
TEST(TileGrid, Properties)
{
    TileScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        TileScene scene(window, "/tilemap/flips.collectionc");
        dmGameSystem::TileGridComponent* c = scene.TileMap("/flips");
        ASSERT_NE(nullptr, c);
        dmGameObject::PropertyDesc desc;
        const dmGameObject::PropertyOptions options;
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(scene.Instance("/flips"), dmHashString64("tilemap"), dmHashString64("tile_source"), options, desc));
        EXPECT_EQ(dmHashString64("/tilemap/tiles.texturesetc"), desc.m_Variant.m_Hash);
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(scene.Instance("/flips"), dmHashString64("tilemap"), dmHashString64("material"), options, desc));
        EXPECT_EQ(dmHashString64("/builtins/materials/sprite.materialc"), desc.m_Variant.m_Hash);

        scene.Step(0.0f);
        const Rgb plain = scene.PixelAt(8, 72); // tile 1
        const uint32_t key = c->m_BatchKey;
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(scene.Instance("/flips"), dmHashString64("tilemap"), dmHashString64("tint"), options,
                                            dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 0.0f, 1.0f))));
        EXPECT_NE(key, c->m_BatchKey);
        scene.Step(0.0f);
        EXPECT_FALSE(plain == BLACK);
        EXPECT_EQ(BLACK, scene.PixelAt(8, 72));

        CapturedLog log;
        EXPECT_NE(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(scene.Instance("/flips"), dmHashString64("tilemap"), dmHashString64("tile_source"), options,
                                            dmGameObject::PropertyVar(dmHashString64("/builtins/materials/sprite.materialc"))));
        EXPECT_EQ(nullptr, c->m_TextureSetOverride);
    });
}

// A world holds "tilemap.max_count" tile maps; one more is refused with the
// full-buffer error naming the setting.
TEST(TileGrid, WorldFull)
{
    TileScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        TileScene scene(window, "/tilemap/flips.collectionc", "[tilemap]\nmax_count = 1\n");
        CapturedLog log;
        EXPECT_EQ(0u, (uintptr_t)dmGameObject::New(scene.m_Collection, "/tilemap/square.goc"));
        EXPECT_TRUE(log.Contains("Tilemap could not be created since the buffer is full (1). Increase the 'tilemap.max_count' value"))
            << log.Text();
    });
}
