#ifndef DM_GAMESYS_COMP_TILEGRID_VERTICES_H
#define DM_GAMESYS_COMP_TILEGRID_VERTICES_H

// The vertices of one region of one tile map layer: two triangles per
// drawn tile, position then texture coordinate, written into vertex
// memory of a fixed number of tiles.

#include <stdint.h>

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

    // Writes the drawn tiles of region (region_x, region_y) of the layer;
    // false when the vertex memory ran out (logged with the capacity).
    bool WriteRegionVertices(const TileGridCells* cells, uint32_t layer, float z, uint32_t region_x, uint32_t region_y,
                             const dmVMath::Matrix4& world, float tile_width, float tile_height, const float* tex_coords,
                             uint32_t tile_count, TileVertexWriter* writer);
}

#endif
