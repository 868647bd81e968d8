// Tile map files as a game uses them: the resource's bounds, a component's
// cells built from them, layers shown and hidden, tiles set, every occupied
// region written as vertices for a few frames, then the resource recreated
// in place from the second file and the component reloaded over it and
// drawn again. Tile sources and materials come from the resource factory
// and the GL layer is not reached: a made-up tile source stands in.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/components/comp_tilegrid_cells.h"
#include "gamesys/components/comp_tilegrid_vertices.h"

#include "fuzz_pair.h"

namespace
{
    const uint32_t TILE_COUNT = 64;
    const uint32_t MAX_TILES = 4096; // the vertex memory of a frame, in tiles

    // Loads the grid into a zeroed record; false when refused. The cell
    // bound, far below the resource's ceiling, keeps the work per input small.
    bool LoadResource(const uint8_t* data, uint32_t size, dmGameSystem::TileGridResource* resource)
    {
        memset(resource, 0, sizeof(*resource));
        dmGameSystemDDF::TileGrid* grid = 0;
        if (dmDDF::LoadMessage(data, size, dmGameSystemDDF::TileGrid::m_DDFDescriptor, (void**)&grid) != dmDDF::DDF_RESULT_OK)
            return false;
        resource->m_TileGrid = grid;
        if (!dmGameSystem::ComputeTileGridBounds("fuzz.tilemapc", grid, resource) ||
            (uint64_t)resource->m_ColumnCount * resource->m_RowCount * (grid->m_Layers.m_ArrayCount + 1) > (1u << 22))
        {
            dmDDF::FreeMessage(grid);
            resource->m_TileGrid = 0;
            return false;
        }
        return true;
    }

    void Draw(const dmGameSystem::TileGridCells* cells, dmGameSystem::TileVertexWriter* writer, const float* tex_coords)
    {
        using namespace dmGameSystem;
        writer->m_Write = writer->m_Begin;
        writer->m_Full = false;
        const dmVMath::Matrix4 world = dmVMath::Matrix4::identity();
        for (uint32_t l = 0; l < cells->m_LayerCount; ++l)
        {
            if (!(cells->m_Layers[l] & 1))
                continue;
            const float z = cells->m_LayerZ[l];
            for (uint32_t y = 0; y < cells->m_RegionRows; ++y)
                for (uint32_t x = 0; x < cells->m_RegionColumns; ++x)
                    if (cells->m_Regions[y * cells->m_RegionColumns + x] & REGION_OCCUPIED)
                    {
                        RegionVertices region = {};
                        WriteRegionVertices(cells, l, z, x, y, world, 16.0f, 16.0f, tex_coords, TILE_COUNT, &region);
                        CopyRegionVertices(&region, WHOLE_REGION, writer);
                    }
        }
    }

    // A few frames: each edits the cells as a script would, re-examines the
    // regions as the late update does and draws.
    void Play(dmGameSystem::TileGridCells* cells, dmGameSystem::TileVertexWriter* writer, const float* tex_coords)
    {
        using namespace dmGameSystem;
        int x, y, w, h;
        GetTileGridBounds(cells, &x, &y, &w, &h);
        for (uint32_t frame = 0; frame < 3; ++frame)
        {
            for (uint32_t l = 0; l < cells->m_LayerCount; ++l)
            {
                SetLayerVisible(cells, l, frame != 1 || (l & 1) == 0);
                if (w > 0 && h > 0)
                {
                    int cx, cy;
                    GetTileGridCellCoord(cells, x + (int)(frame * 7 % w), y + (int)(frame * 5 % h), cx, cy);
                    const uint16_t tile = GetTileGridTile(cells, l, cx, cy);
                    SetTileGridTile(cells, l, cx, cy, frame == 2 ? EMPTY_TILE : (uint32_t)(tile + 1) % TILE_COUNT, (uint8_t)frame);
                }
            }
            cells->m_OccupiedCount = UpdateRegions(cells);
            Draw(cells, writer, tex_coords);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace dmGameSystem;
    dmLogSetLevel(LOG_SEVERITY_FATAL);
    static float tex_coords[TILE_COUNT * 8];
    static TileVertex* vertices = new TileVertex[MAX_TILES * TILE_VERTEX_COUNT];
    TileVertexWriter writer = {vertices, vertices, vertices + MAX_TILES * TILE_VERTEX_COUNT, false};

    FuzzPair pair;
    TileGridResource resource;
    if (!SplitFuzzPair(data, size, &pair) || !LoadResource(pair.m_First, pair.m_FirstSize, &resource))
        return 0;
    TileGridCells cells;
    memset(&cells, 0, sizeof(cells));
    if (CreateTileGrid(&cells, &resource))
    {
        Play(&cells, &writer, tex_coords);
        // The recreate builds a fresh record and keeps the old one when refused;
        // the component then rebuilds its cells over the record, keeping its
        // cells when that fails.
        TileGridResource fresh;
        if (LoadResource(pair.m_Second, pair.m_SecondSize, &fresh))
        {
            dmDDF::FreeMessage(resource.m_TileGrid);
            resource = fresh;
            resource.m_Dirty = 1;
            CreateTileGrid(&cells, &resource);
            Play(&cells, &writer, tex_coords);
        }
    }
    DestroyTileGrid(&cells);
    dmDDF::FreeMessage(resource.m_TileGrid);
    return 0;
}
