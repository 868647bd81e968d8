#ifndef DM_GAMESYS_RES_TILEGRID_H
#define DM_GAMESYS_RES_TILEGRID_H

// The "tilemapc" resource: layers of cells showing tiles of a tile source,
// drawn with a material, with the bounds of all cells and, with a 2D
// physics back end and tile hulls, one grid shape per layer.

#include <stdint.h>

#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/tile_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    // Cells of a map are addressed in 32 by 32 regions.
    const uint32_t TILE_REGION_SIZE = 32;

    struct TileGridResource
    {
        TextureSetResource*        m_TextureSet;
        dmGameSystemDDF::TileGrid* m_TileGrid;
        MaterialResource*          m_Material;
        void**                     m_GridShapes;     // one per layer, or none
        uint32_t                   m_GridShapeCount;
        uint32_t                   m_ColumnCount;
        uint32_t                   m_RowCount : 31;
        uint32_t                   m_Dirty : 1; // set by every recreate
        int32_t                    m_MinCellX;
        int32_t                    m_MinCellY;
    };

    // Most cells (columns x rows x layers) a tile map holds.
    const uint32_t MAX_TILE_GRID_CELLS = 64u << 20;

    // Hashes the layer ids and stores the bounds of all cells; false, with
    // a line naming the file, when the map holds more than
    // MAX_TILE_GRID_CELLS cells or more regions than 16 bits address.
    bool ComputeTileGridBounds(const char* path, dmGameSystemDDF::TileGrid* grid, TileGridResource* resource);

    dmResource::Result ResTileGridPreload(const ResourcePreloadParams* params);
    dmResource::Result ResTileGridCreate(const ResourceCreateParams* params);
    dmResource::Result ResTileGridDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResTileGridRecreate(const ResourceRecreateParams* params);
}

#endif
