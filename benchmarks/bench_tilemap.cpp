// A 256 by 256 tile map per frame: region update and vertex generation of
// every tile, in ns per tile, beside a plain loop writing the same quads.

#include <benchmark/benchmark.h>

#include <vector>

#include "gamesys/components/comp_tilegrid_cells.h"
#include "gamesys/components/comp_tilegrid_vertices.h"

using namespace dmGameSystem;

namespace
{
    const uint32_t SIZE = 256;
    const uint32_t TILES = SIZE * SIZE;

    struct Map
    {
        std::vector<dmGameSystemDDF::TileCell> m_Cells;
        dmGameSystemDDF::TileLayer             m_Layer = {};
        dmGameSystemDDF::TileGrid              m_Grid = {};
        TileGridResource                       m_Resource = {};
        TileGridCells                          m_TileCells = {};
        std::vector<float>                     m_TexCoords;
        std::vector<TileVertex>                m_Memory; // "tilemap.max_tile_count" 65536

        Map() : m_Cells(TILES), m_TexCoords(4 * 8, 0.5f), m_Memory(TILES * TILE_VERTEX_COUNT)
        {
            for (uint32_t i = 0; i < TILES; ++i)
            {
                m_Cells[i] = {};
                m_Cells[i].m_X = (int32_t)(i % SIZE);
                m_Cells[i].m_Y = (int32_t)(i / SIZE);
                m_Cells[i].m_Tile = i % 4;
                m_Cells[i].m_HFlip = i & 1;
            }
            m_Layer.m_IsVisible = 1;
            m_Layer.m_Cell.m_Data = m_Cells.data();
            m_Layer.m_Cell.m_ArrayCount = TILES;
            m_Grid.m_Layers.m_Data = &m_Layer;
            m_Grid.m_Layers.m_ArrayCount = 1;
            m_Resource.m_TileGrid = &m_Grid;
            m_Resource.m_ColumnCount = SIZE;
            m_Resource.m_RowCount = SIZE;
            CreateTileGrid(&m_TileCells, &m_Resource);
        }
        ~Map() { DestroyTileGrid(&m_TileCells); }
    };
}

static void BM_TileMapFrame(benchmark::State& state)
{
    Map map;
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(10, 20, 0));
    for (auto _ : state)
    {
        SetTileGridTile(&map.m_TileCells, 0, 5, 5, 1, 0); // one changed region per frame
        map.m_TileCells.m_OccupiedCount = UpdateRegions(&map.m_TileCells);
        TileVertexWriter w = {map.m_Memory.data(), map.m_Memory.data(), map.m_Memory.data() + map.m_Memory.size(), false};
        for (uint32_t ry = 0; ry < map.m_TileCells.m_RegionRows; ++ry)
            for (uint32_t rx = 0; rx < map.m_TileCells.m_RegionColumns; ++rx)
                WriteRegionVertices(&map.m_TileCells, 0, 0, rx, ry, world, 16, 16, map.m_TexCoords.data(), 4, &w);
        benchmark::DoNotOptimize(w.m_Write);
    }
    state.SetItemsProcessed(state.iterations() * TILES);
    state.counters["ns_per_tile"] = benchmark::Counter((double)TILES * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TileMapFrame)->Unit(benchmark::kMicrosecond);

// The same quads written by a loop that knows every cell is filled.
static void BM_PlainQuads(benchmark::State& state)
{
    Map map;
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(10, 20, 0));
    const float xs[TILE_VERTEX_COUNT] = {0, 1, 1, 1, 0, 0}, ys[TILE_VERTEX_COUNT] = {0, 0, 1, 1, 1, 0};
    for (auto _ : state)
    {
        TileVertex* out = map.m_Memory.data();
        for (uint32_t i = 0; i < TILES; ++i)
            for (uint32_t v = 0; v < TILE_VERTEX_COUNT; ++v, ++out)
            {
                const dmVMath::Vector4 p = world * dmVMath::Point3(16.0f * (i % SIZE + xs[v]), 16.0f * (i / SIZE + ys[v]), 0);
                out->m_Position[0] = p.getX();
                out->m_Position[1] = p.getY();
                out->m_Position[2] = p.getZ();
                out->m_UV[0] = map.m_TexCoords[v % 8];
                out->m_UV[1] = map.m_TexCoords[(v + 1) % 8];
            }
        benchmark::DoNotOptimize(map.m_Memory.data());
    }
    state.counters["ns_per_tile"] = benchmark::Counter((double)TILES * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainQuads)->Unit(benchmark::kMicrosecond);
