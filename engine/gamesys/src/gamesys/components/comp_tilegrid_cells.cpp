// Tile grid cells, regions and layers. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_tilegrid_cells.h"

#include <string.h>

#include <new>

#include "dlib/log.h"

namespace dmGameSystem
{
    // Cells lie row by row, then layer by layer. With 10 columns and 5 rows, cell (3, 2) of layer
    // 1 is at 3 + 10 * (2 + 5 * 1) = 73. Coordinates count from the minimum cell and must be in
    // range: a negative one becomes a huge unsigned value.
    static uint32_t CellIndex(const TileGridCells* c, uint32_t layer, int cx, int cy)
    {
        return (uint32_t)cx + c->m_ColumnCount * ((uint32_t)cy + c->m_RowCount * layer);
    }

    // Frees the five arrays the cells own; the resource is only pointed to and is left alone.
    // Zeroing the struct leaves null pointers, so a repeated call deletes nothing.
    void DestroyTileGrid(TileGridCells* cells)
    {
        delete[] cells->m_Cells;
        delete[] cells->m_Masks;
        delete[] cells->m_Regions;
        delete[] cells->m_Layers;
        delete[] cells->m_LayerZ;
        memset(cells, 0, sizeof(*cells));
    }

    // Allocates everything first and only then replaces the old arrays. The struct must be zeroed
    // or already built on entry, since success deletes whatever its pointers hold.
    uint32_t CreateTileGrid(TileGridCells* cells, TileGridResource* resource)
    {
        const dmGameSystemDDF::TileGrid* grid = resource->m_TileGrid;
        const uint32_t layers = grid->m_Layers.m_ArrayCount;
        if (layers == 0)
            return 0;
        // Bounded by the resource (MAX_TILE_GRID_CELLS); the cells stay as
        // they were when the memory cannot be had.
        const uint64_t count = (uint64_t)resource->m_ColumnCount * resource->m_RowCount * layers;
        // Rounded up so a partly filled edge region counts: 33 columns give (33 + 31) / 32 = 2.
        // m_RegionColumns and m_RegionRows below use the same rounding and must agree with it, or
        // region indexes would leave the array.
        const uint32_t regions = ((resource->m_ColumnCount + TILE_REGION_SIZE - 1) / TILE_REGION_SIZE) *
                                 ((resource->m_RowCount + TILE_REGION_SIZE - 1) / TILE_REGION_SIZE);
        uint16_t* tiles = new (std::nothrow) uint16_t[count];
        uint8_t* masks = new (std::nothrow) uint8_t[count];
        uint8_t* visible = new (std::nothrow) uint8_t[layers];
        float* layer_z = new (std::nothrow) float[layers];
        uint8_t* region_flags = new (std::nothrow) uint8_t[regions];
        // Deleting null does nothing, so every pointer can be freed here without finding out which
        // allocation failed.
        if (!tiles || !masks || !visible || !layer_z || !region_flags)
        {
            dmLogError("Out of memory for the %llu cells of a tile map.", (unsigned long long)count);
            delete[] tiles;
            delete[] masks;
            delete[] visible;
            delete[] layer_z;
            delete[] region_flags;
            return 0;
        }
        // Nothing after this can fail. It also zeroes the struct, so it has to come before the
        // fields are assigned.
        DestroyTileGrid(cells);
        cells->m_Resource = resource;
        cells->m_LayerCount = layers;
        cells->m_ColumnCount = resource->m_ColumnCount;
        cells->m_RowCount = resource->m_RowCount;
        cells->m_MinCellX = resource->m_MinCellX;
        cells->m_MinCellY = resource->m_MinCellY;
        cells->m_Cells = tiles;
        cells->m_Masks = masks;
        cells->m_Layers = visible;
        cells->m_LayerZ = layer_z;
        cells->m_Regions = region_flags;
        // Two 0xFF bytes make EMPTY_TILE, so cells the resource does not list stay empty.
        memset(cells->m_Cells, 0xFF, count * sizeof(uint16_t));
        memset(cells->m_Masks, 0, count);
        for (uint32_t l = 0; l < layers; ++l)
        {
            const dmGameSystemDDF::TileLayer& layer = grid->m_Layers.m_Data[l];
            cells->m_Layers[l] = layer.m_IsVisible & 1;
            cells->m_LayerZ[l] = layer.m_Z;
            for (uint32_t c = 0; c < layer.m_Cell.m_ArrayCount; ++c)
            {
                const dmGameSystemDDF::TileCell& cell = layer.m_Cell.m_Data[c];
                // Resource cells use map coordinates, which may be negative; subtracting the
                // minimum makes them start at 0. If a cell is listed twice, the later entry wins.
                const uint32_t i = CellIndex(cells, l, cell.m_X - cells->m_MinCellX, cell.m_Y - cells->m_MinCellY);
                cells->m_Cells[i] = (uint16_t)cell.m_Tile;
                cells->m_Masks[i] = (cell.m_HFlip ? TILE_FLIP_H : 0) | (cell.m_VFlip ? TILE_FLIP_V : 0) | (cell.m_Rotate90 ? TILE_ROTATE_90 : 0);
            }
        }
        cells->m_RegionColumns = (uint16_t)((resource->m_ColumnCount + TILE_REGION_SIZE - 1) / TILE_REGION_SIZE);
        cells->m_RegionRows = (uint16_t)((resource->m_RowCount + TILE_REGION_SIZE - 1) / TILE_REGION_SIZE);
        // The dirty bit makes UpdateRegions examine each region; the occupied bit set here is
        // replaced by what it finds.
        memset(cells->m_Regions, REGION_DIRTY | REGION_OCCUPIED, regions);
        cells->m_OccupiedCount = UpdateRegions(cells);
        return layers;
    }

    // Stops at the first set cell of a visible layer. The ends are clipped to the map: with 40
    // columns, region column 1 covers 32 to 39. An index beyond the tile source still counts as a
    // tile here, although IsDrawnTile rejects it.
    static bool RegionHasTile(const TileGridCells* cells, uint32_t i, uint32_t j)
    {
        const uint32_t x_end = (i + 1) * TILE_REGION_SIZE < cells->m_ColumnCount ? (i + 1) * TILE_REGION_SIZE : cells->m_ColumnCount;
        const uint32_t y_end = (j + 1) * TILE_REGION_SIZE < cells->m_RowCount ? (j + 1) * TILE_REGION_SIZE : cells->m_RowCount;
        for (uint32_t l = 0; l < cells->m_LayerCount; ++l)
        {
            if (!(cells->m_Layers[l] & 1))
                continue;
            for (uint32_t y = j * TILE_REGION_SIZE; y < y_end; ++y)
                for (uint32_t x = i * TILE_REGION_SIZE; x < x_end; ++x)
                    if (cells->m_Cells[CellIndex(cells, l, (int)x, (int)y)] != EMPTY_TILE)
                        return true;
        }
        return false;
    }

    // Clean regions keep their stored answer but are still counted, so the result is the total for
    // the map. The caller has to store it, as m_OccupiedCount is not written here.
    uint16_t UpdateRegions(TileGridCells* cells)
    {
        uint32_t occupied = 0;
        for (uint32_t j = 0; j < cells->m_RegionRows; ++j)
        {
            for (uint32_t i = 0; i < cells->m_RegionColumns; ++i)
            {
                uint8_t& flags = cells->m_Regions[j * cells->m_RegionColumns + i];
                // Rebuilding the byte drops REGION_DIRTY but carries REGION_VERTICES_STALE over,
                // because knowing the occupancy does not bring kept vertices up to date.
                if (flags & REGION_DIRTY)
                    flags = (uint8_t)((flags & REGION_VERTICES_STALE) | (RegionHasTile(cells, i, j) ? REGION_OCCUPIED : 0));
                occupied += (flags & REGION_OCCUPIED) ? 1 : 0;
            }
        }
        return (uint16_t)occupied;
    }

    // The empty value needs its own test: with a tile_count above 65535 it would pass the range
    // check.
    bool IsDrawnTile(uint16_t tile, uint32_t tile_count)
    {
        return tile != EMPTY_TILE && tile < tile_count;
    }

    void GetTileGridBounds(const TileGridCells* cells, int* x, int* y, int* w, int* h)
    {
        *x = cells->m_MinCellX;
        *y = cells->m_MinCellY;
        *w = (int)cells->m_ColumnCount;
        *h = (int)cells->m_RowCount;
    }

    // With a minimum of -4, x = -1 becomes column 3. The result is not clamped, so a position
    // outside the map gives a negative value or one past the last cell.
    void GetTileGridCellCoord(const TileGridCells* cells, int x, int y, int& cx, int& cy)
    {
        cx = x - cells->m_MinCellX;
        cy = y - cells->m_MinCellY;
    }

    uint16_t GetTileGridTile(const TileGridCells* cells, uint32_t layer, int cx, int cy)
    {
        // Returned counting from 1, with 0 for an empty cell: 0xFFFF + 1 = 65536, which the cast
        // wraps to 0.
        return (uint16_t)(cells->m_Cells[CellIndex(cells, layer, cx, cy)] + 1);
    }

    uint8_t GetTileTransformMask(const TileGridCells* cells, uint32_t layer, int cx, int cy)
    {
        return cells->m_Masks[CellIndex(cells, layer, cx, cy)] & 7;
    }

    // Takes the stored index, counting from 0, unlike the result of GetTileGridTile; EMPTY_TILE
    // clears the cell.
    void SetTileGridTile(TileGridCells* cells, uint32_t layer, int cx, int cy, uint32_t value, uint8_t mask)
    {
        const uint32_t i = CellIndex(cells, layer, cx, cy);
        cells->m_Cells[i] = (uint16_t)value;
        cells->m_Masks[i] = (uint8_t)((cells->m_Masks[i] & ~7) | (mask & 7));
        // With two region columns, cell (40, 5) marks region 0 * 2 + 1 = 1. Dirty asks for a new
        // occupancy check, stale for new vertices.
        cells->m_Regions[(cy / TILE_REGION_SIZE) * cells->m_RegionColumns + cx / TILE_REGION_SIZE] |= REGION_DIRTY | REGION_VERTICES_STALE;
    }

    // Every region is re-examined, so a shown layer draws next frame.
    void SetLayerVisible(TileGridCells* cells, uint32_t layer, bool visible)
    {
        cells->m_Layers[layer] = (uint8_t)((cells->m_Layers[layer] & ~1) | (visible ? 1 : 0));
        const uint32_t regions = (uint32_t)cells->m_RegionColumns * cells->m_RegionRows;
        // The stale bit is left as it is, because showing or hiding a layer changes no cell.
        for (uint32_t i = 0; i < regions; ++i)
            cells->m_Regions[i] |= REGION_DIRTY;
    }

    uint32_t GetLayerIndex(const TileGridCells* cells, HashValue64 id)
    {
        // Only layers the cells hold (a failed reload keeps fewer or more).
        const dmGameSystemDDF::TileGrid* grid = cells->m_Resource->m_TileGrid;
        const uint32_t layers = grid->m_Layers.m_ArrayCount < cells->m_LayerCount ? grid->m_Layers.m_ArrayCount : cells->m_LayerCount;
        for (uint32_t l = 0; l < layers; ++l)
            if (grid->m_Layers.m_Data[l].m_IdHash == id)
                return l;
        // Means no such layer; it must be tested for before being used as an index.
        return 0xFFFFFFFF;
    }
}
