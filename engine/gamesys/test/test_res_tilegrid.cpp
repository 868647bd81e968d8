// Tile map resources: the bounds of all cells, blend mode 2 drawn as 1,
// maps too large to address refused, and a recreate that swaps the tile
// source or keeps the old map when it fails, and a tile set without tiles
// (an atlas) refused with a line naming both.

#include <gtest/gtest.h>

#include <vector>

#include "gamesys/resources/res_tilegrid.h"
#include "world_fixture.h"

using namespace gamesystest;

void ResourceTypeTileMap();

namespace
{
    // The flag lives as long as the process, so the type is registered once however many tests
    // run. The tests call this first, which lets them run alone or in any order.
    void RegisterOnce()
    {
        static bool once = false;
        if (!once)
        {
            once = true;
            ResourceTypeTileMap();
        }
    }

    // Replaces the map at 'path' with one that has a single layer and no cells, and returns
    // whether the factory accepted it. The message borrows the strings and the layer, which need
    // to live just until SaveMessageToArray has written them out.
    bool Recreate(World& scene, const char* path, const char* tile_set, const char* material)
    {
        dmGameSystemDDF::TileLayer layer;
        // Zeroing leaves the cell list empty, with null data and a count of 0; uninitialised
        // fields would be written into the message.
        memset(&layer, 0, sizeof(layer));
        layer.m_Id = "only";
        layer.m_IsVisible = 1;
        dmGameSystemDDF::TileGrid grid;
        memset(&grid, 0, sizeof(grid));
        grid.m_TileSet = tile_set;
        grid.m_Material = material;
        grid.m_Layers.m_Data = &layer;
        grid.m_Layers.m_ArrayCount = 1;
        dmArray<uint8_t> bytes;
        dmDDF::SaveMessageToArray(&grid, dmGameSystemDDF::TileGrid::m_DDFDescriptor, bytes);
        return dmResource::SetResource(scene.m_Factory, dmHashString64(path), bytes.Begin(), bytes.Size()) == dmResource::RESULT_OK;
    }

    // A map over the two-tile atlas: 'layers' layers, the first holding a
    // cell at (0, 0) and one at 'far'.
    std::vector<uint8_t> MapBytes(int32_t blend_mode, uint32_t layers, int32_t far_x, int32_t far_y)
    {
        dmGameSystemDDF::TileCell cells[2];
        // Zeroing places the first cell at (0, 0), so with a positive 'far' the map spans far_x +
        // 1 by far_y + 1 cells: 7999 gives 8000.
        memset(cells, 0, sizeof(cells));
        cells[1].m_X = far_x;
        cells[1].m_Y = far_y;
        // 'layers' must be at least 1, because list[0] is written below. The layers after the
        // first stay without cells but still count towards the ceiling.
        std::vector<dmGameSystemDDF::TileLayer> list(layers);
        memset(list.data(), 0, sizeof(dmGameSystemDDF::TileLayer) * layers);
        // The layers share one id. The row with 64 layers that is expected to load shows that
        // repeated ids are accepted.
        for (auto& layer : list)
            layer.m_Id = "layer";
        list[0].m_Cell.m_Data = cells;
        list[0].m_Cell.m_ArrayCount = 2;
        dmGameSystemDDF::TileGrid grid;
        memset(&grid, 0, sizeof(grid));
        grid.m_TileSet = "/tilemap/tiles.texturesetc";
        grid.m_Material = "/builtins/materials/sprite.materialc";
        // The cast lets numbers outside the enumeration, such as -1, reach the file.
        grid.m_BlendMode = (dmGameSystemDDF::TileGrid::BlendMode)blend_mode;
        grid.m_Layers.m_Data = list.data();
        grid.m_Layers.m_ArrayCount = layers;
        dmArray<uint8_t> bytes;
        dmDDF::SaveMessageToArray(&grid, dmGameSystemDDF::TileGrid::m_DDFDescriptor, bytes);
        // Copies the message out, since 'bytes' is destroyed on return.
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }
}

// Blend modes outside the enumeration and cell stores past the ceiling
// (columns x rows x layers) are refused at load with a line naming the file;
// a recreate with such a file keeps the map it had.
TEST(TileGridResource, BlendModesAndCellCeiling)
{
    RegisterOnce();
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            // A null m_Error marks a map that must load; otherwise it is a part of the expected
            // log line. The ceiling itself is allowed: 1024 x 1024 x 64 is exactly 67108864, while
            // 1025 x 1024 x 64 is 67174400 and is refused. The 8000 by 8000 map needs 4096000000
            // cells, which still fits in 32 bits, so that row tests the ceiling and not a wrapped
            // product.
            const struct
            {
                int32_t m_Blend;
                uint32_t m_Layers;
                int32_t m_X, m_Y;
                const char* m_Error;
            } cases[] = {
                {400000000, 1, 1, 1, "blend_mode 400000000 is not one of 0..4."},
                {-1, 1, 1, 1, "blend_mode -1 is not one of 0..4."},
                {4, 1, 1, 1, 0},
                {0, 64, 7999, 7999, "spans 8000 by 8000 cells in 64 layers, more than the 67108864 cells"},
                {0, 64, 1023, 1023, 0},
                {0, 64, 1024, 1023, "spans 1025 by 1024 cells in 64 layers"},
            };
            int n = 0;
            for (const auto& c : cases)
            {
                // Each row gets a path of its own, so the check for the path in the log ties the
                // message to the right file.
                const std::string path = "/made/map" + std::to_string(n++) + ".tilemapc";
                CapturedLog log;
                std::vector<uint8_t> bytes = MapBytes(c.m_Blend, c.m_Layers, c.m_X, c.m_Y);
                void* resource = 0;
                const dmResource::Result r =
                    dmResource::CreateResource(scene.m_Factory, path.c_str(), bytes.data(), (uint32_t)bytes.size(), &resource);
                if (!c.m_Error)
                {
                    EXPECT_EQ(dmResource::RESULT_OK, r) << path << log.Text();
                    // EXPECT lets the loop go on after a failed load, so there may be nothing to
                    // release.
                    if (resource)
                        dmResource::Release(scene.m_Factory, resource);
                    continue;
                }
                EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, r) << path;
                EXPECT_TRUE(log.Contains(path + ": ")) << log.Text();
                EXPECT_TRUE(log.Contains(c.m_Error)) << log.Text();
            }

            CapturedLog log;
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/tilemap/span.tilemapc", &resource)) << log.Text();
            dmGameSystem::TileGridResource* grid = (dmGameSystem::TileGridResource*)resource;
            // The refused map has one layer and another blend mode, while the loaded one has two
            // layers and BLEND_MODE_ADD. Both checks after the call would therefore notice if any
            // of it had been taken over.
            std::vector<uint8_t> bad = MapBytes(400000000, 1, 1, 1);
            EXPECT_NE(dmResource::RESULT_OK,
                      dmResource::SetResource(scene.m_Factory, dmHashString64("/tilemap/span.tilemapc"), bad.data(), (uint32_t)bad.size()));
            EXPECT_EQ(2u, grid->m_TileGrid->m_Layers.m_ArrayCount);
            EXPECT_EQ(dmGameSystemDDF::TileGrid::BLEND_MODE_ADD, grid->m_TileGrid->m_BlendMode);
            dmResource::Release(scene.m_Factory, resource);
        });
}

// Cells spanning x -3..4 and y 2 give 8 columns, 1 row, minimum (-3, 2);
// layer ids are hashed; blend mode 2 becomes 1.
TEST(TileGridResource, BoundsLayersAndBlend)
{
    RegisterOnce();
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/tilemap/span.tilemapc", &resource)) << log.Text();
            dmGameSystem::TileGridResource* grid = (dmGameSystem::TileGridResource*)resource;
            // Both ends count: 4 - (-3) + 1 = 8 columns, and a single y gives 2 - 2 + 1 = 1 row.
            EXPECT_EQ(8u, grid->m_ColumnCount);
            EXPECT_EQ(1u, grid->m_RowCount);
            EXPECT_EQ(-3, grid->m_MinCellX);
            EXPECT_EQ(2, grid->m_MinCellY);
            // A first load leaves the flag clear; the Recreate test expects 1 after the map has
            // been replaced.
            EXPECT_EQ(0u, grid->m_Dirty);
            ASSERT_EQ(2u, grid->m_TileGrid->m_Layers.m_ArrayCount);
            EXPECT_EQ(dmHashString64("top"), grid->m_TileGrid->m_Layers.m_Data[1].m_IdHash);
            EXPECT_EQ(dmGameSystemDDF::TileGrid::BLEND_MODE_ADD, grid->m_TileGrid->m_BlendMode);
            dmResource::Release(scene.m_Factory, resource);
            // The map held the last reference to its tile set, so releasing the map must remove
            // the tile set from the factory too.
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/tilemap/tiles.texturesetc")));
        });
}

// A map whose cells cannot be addressed in 32 bits, or whose regions pass
// 16 bits, is refused (-13) and holds nothing.
TEST(TileGridResource, TooLargeRefused)
{
    RegisterOnce();
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            const char* paths[] = {"/tilemap/wide.tilemapc", "/tilemap/many_regions.tilemapc"};
            for (const char* path : paths)
            {
                CapturedLog log;
                void* resource = 0;
                // The refusal comes back from Get itself, so there is no resource to release in
                // this loop.
                EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::Get(scene.m_Factory, path, &resource)) << path;
                EXPECT_TRUE(log.Contains(std::string(path) + ": the tile map spans")) << log.Text();
                // Checked inside the loop, so a tile set left behind by the first path is not
                // blamed on the second.
                EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/tilemap/tiles.texturesetc"))) << path;
            }
        });
}

// A recreate naming another tile source holds the new one and releases the
// old; a failing recreate logs its result and keeps the previous map.
TEST(TileGridResource, Recreate)
{
    RegisterOnce();
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/tilemap/span.tilemapc", &resource)) << log.Text();
            // The recreates below change this resource in place, so the pointer stays good
            // throughout, but what it points to must be read again after every one of them.
            dmGameSystem::TileGridResource* grid = (dmGameSystem::TileGridResource*)resource;
            ASSERT_TRUE(Recreate(scene, "/tilemap/span.tilemapc", "/physics/hulls.texturesetc", "/builtins/materials/sprite.materialc"))
                << log.Text();
            // The old tile set must be gone and the new one present. A recreate that forgot to
            // release the old one would still find it here.
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/tilemap/tiles.texturesetc")));
            EXPECT_NE(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/physics/hulls.texturesetc")));
            EXPECT_EQ(1u, grid->m_Dirty);
            EXPECT_EQ(1u, grid->m_TileGrid->m_Layers.m_ArrayCount);
            // The new map has no cells at all, yet its column count is 1 and not 0.
            EXPECT_EQ(1u, grid->m_ColumnCount);

            // The first of two different failures: this tile set cannot be acquired. The next one
            // names an atlas that is refused for having no tiles. The log is shared by the whole
            // test, so each check looks for wording of its own.
            EXPECT_FALSE(Recreate(scene, "/tilemap/span.tilemapc", "/atlas/none.texturesetc", "/builtins/materials/sprite.materialc"));
            EXPECT_TRUE(log.Contains("Failed AcquireResources, result: -3")) << log.Text();
            EXPECT_FALSE(Recreate(scene, "/tilemap/span.tilemapc", "/atlas/four.texturesetc", "/builtins/materials/sprite.materialc"));
            EXPECT_TRUE(log.Contains("The tile map /tilemap/span.tilemapc names the tile set /atlas/four.texturesetc, which has no tiles"))
                << log.Text();
            // After both failures the map from the successful recreate is still in place, along
            // with its hold on the tile set.
            EXPECT_EQ(1u, grid->m_TileGrid->m_Layers.m_ArrayCount);
            EXPECT_NE(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/physics/hulls.texturesetc")));
            dmResource::Release(scene.m_Factory, resource);
            // One release is enough to drop the tile set, so the failed recreates left no extra
            // reference on it.
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/physics/hulls.texturesetc")));
        });
}
