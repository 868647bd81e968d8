// Tile map cells and their vertices: regions of 32 by 32 cells, re-examined only when their
// cells change or a layer is shown or hidden; cell values, masks and
// layer lookup.

#include <gtest/gtest.h>

#include <vector>

#include "captured_log.h"
#include "gamesys/components/comp_tilegrid_cells.h"
#include "gamesys/components/comp_tilegrid_vertices.h"

using namespace dmGameSystem;

namespace
{
    // A resource of `layers` layers; layer 0 filled over size by size cells
    // from (min, min), the others empty.
    struct GridFixture
    {
        std::vector<dmGameSystemDDF::TileCell>  m_Cells;
        std::vector<dmGameSystemDDF::TileLayer> m_Layers;
        dmGameSystemDDF::TileGrid               m_Grid = {};
        TileGridResource                        m_Resource = {};
        TileGridCells                           m_TileCells = {};

        GridFixture(uint32_t size, int32_t min, uint32_t layers)
        {
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x)
                {
                    dmGameSystemDDF::TileCell c = {};
                    c.m_X = min + (int32_t)x;
                    c.m_Y = min + (int32_t)y;
                    c.m_Tile = (x + y) % 3;
                    c.m_HFlip = x == 1;
                    c.m_Rotate90 = y == 1;
                    m_Cells.push_back(c);
                }
            m_Layers.resize(layers);
            const char* ids[] = {"ground", "top", "sky"};
            for (uint32_t l = 0; l < layers; ++l)
            {
                m_Layers[l] = {};
                m_Layers[l].m_Id = ids[l % 3];
                m_Layers[l].m_IdHash = dmHashString64(ids[l % 3]);
                m_Layers[l].m_IsVisible = 1;
            }
            m_Layers[0].m_Cell.m_Data = m_Cells.data();
            m_Layers[0].m_Cell.m_ArrayCount = (uint32_t)m_Cells.size();
            m_Grid.m_Layers.m_Data = m_Layers.data();
            m_Grid.m_Layers.m_ArrayCount = layers;
            m_Resource.m_TileGrid = &m_Grid;
            m_Resource.m_ColumnCount = size;
            m_Resource.m_RowCount = size;
            m_Resource.m_MinCellX = min;
            m_Resource.m_MinCellY = min;
        }
        ~GridFixture() { DestroyTileGrid(&m_TileCells); }
    };
}

// A filled 40 by 40 layer has 2 by 2 regions, all occupied; cells keep
// their tile and flip/rotate bits; empty cells read 0.
TEST(TileGridCells, BuildsRegionsAndCells)
{
    GridFixture f(40, -5, 2);
    f.m_Layers[1].m_Z = 0.5f;
    ASSERT_EQ(2u, CreateTileGrid(&f.m_TileCells, &f.m_Resource));
    EXPECT_EQ(2, f.m_TileCells.m_RegionColumns);
    EXPECT_EQ(2, f.m_TileCells.m_RegionRows);
    EXPECT_EQ(4, f.m_TileCells.m_OccupiedCount);
    int x, y, w, h, cx, cy;
    GetTileGridBounds(&f.m_TileCells, &x, &y, &w, &h);
    EXPECT_EQ(-5, x);
    EXPECT_EQ(40, w);
    GetTileGridCellCoord(&f.m_TileCells, -4, -4, cx, cy);
    EXPECT_EQ(1, cx);
    EXPECT_EQ(3, GetTileGridTile(&f.m_TileCells, 0, cx, cy)); // tile 2, 1-based
    EXPECT_EQ(TILE_FLIP_H | TILE_ROTATE_90, GetTileTransformMask(&f.m_TileCells, 0, cx, cy));
    EXPECT_EQ(0, GetTileGridTile(&f.m_TileCells, 1, cx, cy));
    EXPECT_EQ(1u, GetLayerIndex(&f.m_TileCells, dmHashString64("top")));
    EXPECT_EQ(0xFFFFFFFFu, GetLayerIndex(&f.m_TileCells, dmHashString64("nothing")));
    f.m_Grid.m_Layers.m_ArrayCount = 0;
    EXPECT_EQ(0u, CreateTileGrid(&f.m_TileCells, &f.m_Resource)); // the old cells stay
    EXPECT_EQ(3, GetTileGridTile(&f.m_TileCells, 0, cx, cy));
    // With their layers' depths: the record has no layers to read them from.
    ASSERT_EQ(2u, f.m_TileCells.m_LayerCount);
    EXPECT_EQ(0.5f, f.m_TileCells.m_LayerZ[1]);
}

// Emptying every cell of region (1, 0) marks only it dirty; the next update
// re-examines only that region.
TEST(TileGridCells, ChangedRegionOnly)
{
    GridFixture f(40, 0, 1);
    ASSERT_EQ(1u, CreateTileGrid(&f.m_TileCells, &f.m_Resource));
    for (int cy = 0; cy < 32; ++cy)
        for (int cx = 32; cx < 40; ++cx)
            SetTileGridTile(&f.m_TileCells, 0, cx, cy, 0xFFFFFFFF, 0);
    EXPECT_EQ(0, GetTileGridTile(&f.m_TileCells, 0, 35, 3));
    const uint8_t* regions = f.m_TileCells.m_Regions;
    EXPECT_EQ(REGION_OCCUPIED, regions[0]);
    EXPECT_EQ(REGION_OCCUPIED | REGION_DIRTY | REGION_VERTICES_STALE, regions[1]);
    EXPECT_EQ(REGION_OCCUPIED, regions[2]);
    // Region 0 emptied behind the flags' back stays occupied: it is not re-examined.
    f.m_TileCells.m_Cells[0] = EMPTY_TILE;
    EXPECT_EQ(3, UpdateRegions(&f.m_TileCells));
    EXPECT_EQ(REGION_VERTICES_STALE, regions[1]); // empty now; its kept vertices still to be dropped
    EXPECT_EQ(REGION_OCCUPIED, regions[0]);
}

// Hiding the only layer empties every region at the next update; showing it
// again fills them, so the layer draws in the next frame.
TEST(TileGridCells, LayerVisibilityReexamines)
{
    GridFixture f(40, 0, 1);
    ASSERT_EQ(1u, CreateTileGrid(&f.m_TileCells, &f.m_Resource));
    SetLayerVisible(&f.m_TileCells, 0, false);
    EXPECT_EQ(0, UpdateRegions(&f.m_TileCells));
    SetLayerVisible(&f.m_TileCells, 0, true);
    EXPECT_EQ(4, UpdateRegions(&f.m_TileCells));
}

// Tiles at or above the tile source's count are not drawn.
TEST(TileGridCells, DrawnTiles)
{
    const struct { uint16_t tile; uint32_t count; bool drawn; } cases[] = {
        {0, 4, true}, {3, 4, true}, {4, 4, false}, {EMPTY_TILE, 70000, false}, {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.drawn, IsDrawnTile(c.tile, c.count)) << c.tile << " of " << c.count;
}

namespace
{
    // Frame t of four: corner k at (t + k / 10, k).
    std::vector<float> TexCoords(uint32_t frames)
    {
        std::vector<float> uv;
        for (uint32_t t = 0; t < frames; ++t)
            for (uint32_t k = 0; k < 4; ++k)
            {
                uv.push_back(t + k / 10.0f);
                uv.push_back((float)k);
            }
        return uv;
    }

    // The region's vertices written and copied into the vertex memory, as
    // a frame draws them.
    bool WriteRegion(const TileGridCells* cells, uint32_t layer, float z, uint32_t rx, uint32_t ry, const dmVMath::Matrix4& world,
                     float tile_width, float tile_height, const float* uv, uint32_t tile_count, TileVertexWriter* w)
    {
        RegionVertices region = {};
        WriteRegionVertices(cells, layer, z, rx, ry, world, tile_width, tile_height, uv, tile_count, &region);
        return region.m_Valid && CopyRegionVertices(&region, WHOLE_REGION, w);
    }
}

// Vertices of a tile: corners scaled by the tile size and moved by the
// world transform, texture corners in the order of the cell's mask.
TEST(TileGridVertices, TileCornersAndFlips)
{
    GridFixture f(2, 3, 1);
    ASSERT_EQ(1u, CreateTileGrid(&f.m_TileCells, &f.m_Resource));
    std::vector<TileVertex> memory(4 * TILE_VERTEX_COUNT);
    TileVertexWriter w = {memory.data(), memory.data(), memory.data() + memory.size(), false};
    const std::vector<float> uv = TexCoords(3);
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(100, 0, 0));
    ASSERT_TRUE(WriteRegion(&f.m_TileCells, 0, 0.5f, 0, 0, world, 16, 8, uv.data(), 3, &w));
    ASSERT_EQ(4 * TILE_VERTEX_COUNT, (size_t)(w.m_Write - w.m_Begin));
    // Cell (3, 3), tile 0, no mask: first vertex at the low corner with corner 0.
    EXPECT_FLOAT_EQ(100 + 48, memory[0].m_Position[0]);
    EXPECT_FLOAT_EQ(24, memory[0].m_Position[1]);
    EXPECT_FLOAT_EQ(0.5f, memory[0].m_Position[2]);
    EXPECT_FLOAT_EQ(0.0f, memory[0].m_UV[1]);
    EXPECT_FLOAT_EQ(100 + 64, memory[2].m_Position[0]);
    EXPECT_FLOAT_EQ(32, memory[2].m_Position[1]);
    // Cell (4, 3), tile 1 flipped horizontally: corners 3, 0, 1, 1, 2, 3.
    const TileVertex* flipped = &memory[TILE_VERTEX_COUNT];
    const float corners[TILE_VERTEX_COUNT] = {3, 0, 1, 1, 2, 3};
    for (uint32_t v = 0; v < TILE_VERTEX_COUNT; ++v)
    {
        EXPECT_FLOAT_EQ(corners[v], flipped[v].m_UV[1]) << v;
        EXPECT_FLOAT_EQ(1 + corners[v] / 10.0f, flipped[v].m_UV[0]) << v;
    }
    // With a tile source of one tile only tile 0 is drawn (the cells at x + y even).
    w.m_Write = w.m_Begin;
    ASSERT_TRUE(WriteRegion(&f.m_TileCells, 0, 0, 0, 0, world, 16, 8, uv.data(), 1, &w));
    EXPECT_EQ(1 * TILE_VERTEX_COUNT, (size_t)(w.m_Write - w.m_Begin));
}

// A part of a region copies the tiles of the whole region's copy that lie
// in the part's columns and rows, in order, also where the rows have holes
// (with a tile source of one tile only the cells at x + y divisible by 3
// are drawn) and in a region narrower than 32 columns.
TEST(TileGridVertices, PartsOfARegion)
{
    GridFixture f(40, 0, 1); // region (0, 0) is 32 by 32 cells, region (1, 0) 8 by 32
    ASSERT_EQ(1u, CreateTileGrid(&f.m_TileCells, &f.m_Resource));
    const std::vector<float> uv = TexCoords(3);
    const struct
    {
        uint32_t m_RegionX;
        RegionPart m_Part;
    } cases[] = {
        {0, WHOLE_REGION},  {0, {0, 32, 5, 9}}, {0, {3, 20, 0, 32}}, {0, {7, 8, 31, 32}},
        {0, {4, 4, 0, 32}}, {0, {0, 32, 6, 6}}, {1, {2, 6, 30, 32}}, {1, {0, 8, 0, 32}},
    };
    for (const auto& c : cases)
    {
        RegionVertices region = {};
        WriteRegionVertices(&f.m_TileCells, 0, 0, c.m_RegionX, 0, dmVMath::Matrix4::identity(), 1, 1, uv.data(), 1, &region);
        std::vector<TileVertex> memory(TILE_REGION_SIZE * TILE_REGION_SIZE * TILE_VERTEX_COUNT);
        TileVertexWriter w = {memory.data(), memory.data(), memory.data() + memory.size(), false};
        ASSERT_TRUE(CopyRegionVertices(&region, c.m_Part, &w));
        // Each tile by the cell of its first vertex, in the region.
        std::vector<std::pair<float, float>> expected, copied;
        for (uint32_t v = 0; v < region.m_Vertices.Size(); v += TILE_VERTEX_COUNT)
        {
            const float x = region.m_Vertices[v].m_Position[0] - TILE_REGION_SIZE * c.m_RegionX, y = region.m_Vertices[v].m_Position[1];
            if (x >= c.m_Part.m_FirstColumn && x < c.m_Part.m_EndColumn && y >= c.m_Part.m_FirstRow && y < c.m_Part.m_EndRow)
                expected.push_back({x, y});
        }
        for (const TileVertex* v = w.m_Begin; v < w.m_Write; v += TILE_VERTEX_COUNT)
            copied.push_back({v->m_Position[0] - TILE_REGION_SIZE * c.m_RegionX, v->m_Position[1]});
        EXPECT_EQ(expected, copied) << "region " << c.m_RegionX << " columns " << c.m_Part.m_FirstColumn << "-" << c.m_Part.m_EndColumn
                                    << " rows " << c.m_Part.m_FirstRow << "-" << c.m_Part.m_EndRow;
    }
}

// Vertex memory of 2048 tiles takes exactly 2048 of 3000 visible tiles and
// logs the capacity with the setting to raise.
TEST(TileGridVertices, OutOfTiles)
{
    GridFixture f(60, 0, 1); // 3600 cells in 2 by 2 regions
    ASSERT_EQ(1u, CreateTileGrid(&f.m_TileCells, &f.m_Resource));
    for (int cy = 50; cy < 60; ++cy)
        for (int cx = 0; cx < 60; ++cx)
            SetTileGridTile(&f.m_TileCells, 0, cx, cy, 0xFFFFFFFF, 0); // 3000 left
    std::vector<TileVertex> memory(2048 * TILE_VERTEX_COUNT);
    TileVertexWriter w = {memory.data(), memory.data(), memory.data() + memory.size(), false};
    const std::vector<float> uv = TexCoords(3);
    CapturedLog log;
    uint32_t failed = 0;
    for (uint32_t ry = 0; ry < 2; ++ry)
        for (uint32_t rx = 0; rx < 2; ++rx)
            failed += WriteRegion(&f.m_TileCells, 0, 0, rx, ry, dmVMath::Matrix4::identity(), 1, 1, uv.data(), 3, &w) ? 0 : 1;
    EXPECT_EQ(2048u * TILE_VERTEX_COUNT, (size_t)(w.m_Write - w.m_Begin));
    EXPECT_TRUE(w.m_Full);
    EXPECT_GE(failed, 1u);
    EXPECT_TRUE(log.Contains("Out of tiles to render (2048). You can change this with the game.project setting tilemap.max_tile_count"))
        << log.Text();
}
