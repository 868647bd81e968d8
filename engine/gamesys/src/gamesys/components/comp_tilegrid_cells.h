#ifndef DM_GAMESYS_COMP_TILEGRID_CELLS_H
#define DM_GAMESYS_COMP_TILEGRID_CELLS_H

// The editable cells of a tile map component: one tile index and one
// flip/rotate mask per cell and layer, and the 32 by 32 regions that are
// re-examined only when their cells change.

#include <stdint.h>

#include "dlib/hash.h"
#include "gamesys/resources/res_tilegrid.h"

namespace dmGameSystem
{
    const uint16_t EMPTY_TILE = 0xFFFF;

    enum TileTransform
    {
        TILE_FLIP_H = 1,
        TILE_FLIP_V = 2,
        TILE_ROTATE_90 = 4,
    };

    enum RegionFlag
    {
        REGION_DIRTY = 1,
        REGION_OCCUPIED = 2,
        REGION_VERTICES_STALE = 4, // a cell changed since its vertices were kept
    };

    struct TileGridCells
    {
        TileGridResource* m_Resource;
        uint16_t*         m_Cells;      // x + columns * (y + rows * layer), relative to the minimum cell
        uint8_t*          m_Masks;      // TileTransform bits, same index
        uint8_t*          m_Regions;    // RegionFlag bits, row-major
        uint8_t*          m_Layers;     // bit 0 visible
        float*            m_LayerZ;     // copied: a failed reload keeps the cells over a record of other layers
        uint32_t          m_LayerCount;
        // The bounds the cells were built with; a failed reload keeps them.
        uint32_t          m_ColumnCount;
        uint32_t          m_RowCount;
        int32_t           m_MinCellX;
        int32_t           m_MinCellY;
        uint16_t          m_RegionColumns;
        uint16_t          m_RegionRows;
        uint16_t          m_OccupiedCount;
    };

    // Builds the cells from the resource; the layer count (0: nothing built).
    uint32_t CreateTileGrid(TileGridCells* cells, TileGridResource* resource);
    void     DestroyTileGrid(TileGridCells* cells);

    // Re-examines the dirty regions; the number of occupied regions.
    uint16_t UpdateRegions(TileGridCells* cells);

    // Whether a stored tile is drawn: set and within the tile source.
    bool IsDrawnTile(uint16_t tile, uint32_t tile_count);

    void     GetTileGridBounds(const TileGridCells* cells, int* x, int* y, int* w, int* h);
    void     GetTileGridCellCoord(const TileGridCells* cells, int x, int y, int& cx, int& cy);
    uint16_t GetTileGridTile(const TileGridCells* cells, uint32_t layer, int cx, int cy);
    uint8_t  GetTileTransformMask(const TileGridCells* cells, uint32_t layer, int cx, int cy);
    void     SetTileGridTile(TileGridCells* cells, uint32_t layer, int cx, int cy, uint32_t value, uint8_t mask);
    void     SetLayerVisible(TileGridCells* cells, uint32_t layer, bool visible);
    uint32_t GetLayerIndex(const TileGridCells* cells, HashValue64 id);
}

#endif
