#ifndef DM_GAMESYS_COMP_TILEGRID_VERTICES_H
#define DM_GAMESYS_COMP_TILEGRID_VERTICES_H

// The vertices of one region of one tile map layer: two triangles per
// drawn tile, position then texture coordinate, kept per region until its
// cells, the map's transform or its tile source change, and copied into
// vertex memory of a fixed number of tiles.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/vmath.h"

#include "gamesys/components/comp_tilegrid_cells.h"

namespace dmGameSystem
{
    struct TileVertex
    {
        float m_Position[3];
        float m_UV[2];
    };

    const uint32_t TILE_VERTEX_COUNT = 6;

    struct TileVertexWriter
    {
        TileVertex* m_Begin;
        TileVertex* m_Write;
        TileVertex* m_End;   // room for the capacity in whole tiles
        bool        m_Full;  // tiles were dropped this pass
    };

    // The vertices of one layer of one region in world space, row by row:
    // row r's tiles start at vertex m_RowStarts[r], and m_TilesBefore[r][x]
    // of them lie in the columns before x.
    struct RegionVertices
    {
        dmArray<TileVertex> m_Vertices;
        uint32_t m_RowStarts[TILE_REGION_SIZE + 1];
        uint8_t m_TilesBefore[TILE_REGION_SIZE][TILE_REGION_SIZE + 1];
        bool m_Valid;
    };

    // Cells of a region by their offsets in it: columns [m_FirstColumn,
    // m_EndColumn), rows [m_FirstRow, m_EndRow).
    struct RegionPart
    {
        uint32_t m_FirstColumn, m_EndColumn, m_FirstRow, m_EndRow;
    };

    const RegionPart WHOLE_REGION = {0, TILE_REGION_SIZE, 0, TILE_REGION_SIZE};

    // Writes the drawn tiles of region (region_x, region_y) of the layer
    // into out, which then holds exactly those.
    void WriteRegionVertices(const TileGridCells* cells, uint32_t layer, float z, uint32_t region_x, uint32_t region_y,
                             const dmVMath::Matrix4& world, float tile_width, float tile_height, const float* tex_coords,
                             uint32_t tile_count, RegionVertices* out);

    // Appends the tiles of a part of the region to the vertex memory; false
    // when it ran out (the tiles that fit are kept, logged with the
    // capacity).
    bool CopyRegionVertices(const RegionVertices* region, const RegionPart& part, TileVertexWriter* writer);
}

#endif
