// Tile map files as the tile map resource and component read them: the
// bounds of the cells, the cells built from them and every region examined.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/components/comp_tilegrid_cells.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmLogSetLevel(LOG_SEVERITY_FATAL);
    dmGameSystemDDF::TileGrid* grid = 0;
    if (dmDDF::LoadMessage(data, (uint32_t)size, dmGameSystemDDF::TileGrid::m_DDFDescriptor, (void**)&grid) != dmDDF::DDF_RESULT_OK)
        return 0;
    dmGameSystem::TileGridResource resource;
    memset(&resource, 0, sizeof(resource));
    resource.m_TileGrid = grid;
    // Keep the work per input small: at most 1 << 22 cells.
    if (dmGameSystem::ComputeTileGridBounds("fuzz.tilemapc", grid, &resource) &&
        (uint64_t)resource.m_ColumnCount * resource.m_RowCount * (grid->m_Layers.m_ArrayCount + 1) <= (1u << 22))
    {
        dmGameSystem::TileGridCells cells;
        memset(&cells, 0, sizeof(cells));
        if (dmGameSystem::CreateTileGrid(&cells, &resource))
        {
            dmGameSystem::SetLayerVisible(&cells, 0, true);
            dmGameSystem::UpdateRegions(&cells);
        }
        dmGameSystem::DestroyTileGrid(&cells);
    }
    dmDDF::FreeMessage(grid);
    return 0;
}
