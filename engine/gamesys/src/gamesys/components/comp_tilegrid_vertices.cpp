// Tile grid vertex data. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_tilegrid_vertices.h"

#include <string.h>

#include "dlib/log.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Corner of the tile's texture coordinates per vertex, by transform mask.
    static const uint8_t TEX_COORD_ORDER[8][TILE_VERTEX_COUNT] = {
        {0, 3, 2, 2, 1, 0}, {3, 0, 1, 1, 2, 3}, {1, 2, 3, 3, 0, 1}, {2, 1, 0, 0, 3, 2},
        {3, 2, 1, 1, 0, 3}, {0, 1, 2, 2, 3, 0}, {2, 3, 0, 0, 1, 2}, {1, 0, 3, 3, 2, 1},
    };

    // Two triangles share the diagonal from (x0, y0) to (x1, y1), so those two corners appear
    // twice. Positions are stored already transformed by world, so a changed transform needs the
    // vertices written again.
    static void WriteTile(TileVertex* out, const Matrix4& world, float x0, float y0, float x1, float y1, float z, const float* corners,
                          uint8_t mask)
    {
        const float xs[TILE_VERTEX_COUNT] = {x0, x1, x1, x1, x0, x0};
        const float ys[TILE_VERTEX_COUNT] = {y0, y0, y1, y1, y1, y0};
        for (uint32_t v = 0; v < TILE_VERTEX_COUNT; ++v)
        {
            const Vector4 p = world * Point3(xs[v], ys[v], z);
            out[v].m_Position[0] = p.getX();
            out[v].m_Position[1] = p.getY();
            out[v].m_Position[2] = p.getZ();
            // Masking keeps the row within the eight in the table. The entry picks one of the
            // tile's four u, v pairs.
            const uint8_t corner = TEX_COORD_ORDER[mask & 7][v];
            out[v].m_UV[0] = corners[corner * 2];
            out[v].m_UV[1] = corners[corner * 2 + 1];
        }
    }

    // Writes one layer of one region, together with the row and column counts that let
    // CopyRegionVertices cut out a part of it. Neither layer visibility nor region flags are
    // looked at, and the cells are const, so clearing REGION_VERTICES_STALE is left to the caller.
    void WriteRegionVertices(const TileGridCells* cells, uint32_t layer, float z, uint32_t region_x, uint32_t region_y,
                             const Matrix4& world, float tile_width, float tile_height, const float* tex_coords, uint32_t tile_count,
                             RegionVertices* out)
    {
        const uint32_t x_begin = region_x * TILE_REGION_SIZE, y_begin = region_y * TILE_REGION_SIZE;
        const uint32_t x_end = x_begin + TILE_REGION_SIZE < cells->m_ColumnCount ? x_begin + TILE_REGION_SIZE : cells->m_ColumnCount;
        const uint32_t y_end = y_begin + TILE_REGION_SIZE < cells->m_RowCount ? y_begin + TILE_REGION_SIZE : cells->m_RowCount;
        const uint32_t layer_start = cells->m_ColumnCount * cells->m_RowCount * layer;
        // Counting first lets the array be sized exactly once. Both passes must use the same test,
        // or the writes would run past the end.
        uint32_t drawn = 0;
        for (uint32_t y = y_begin; y < y_end; ++y)
            for (uint32_t x = x_begin; x < x_end; ++x)
                drawn += IsDrawnTile(cells->m_Cells[layer_start + x + cells->m_ColumnCount * y], tile_count) ? 1 : 0;
        dmArray<TileVertex>& vertices = out->m_Vertices;
        vertices.SetSize(0);
        vertices.SetCapacity(drawn * TILE_VERTEX_COUNT);
        vertices.SetSize(drawn * TILE_VERTEX_COUNT);
        TileVertex* write = vertices.Begin();
        for (uint32_t y = y_begin; y < y_end; ++y)
        {
            out->m_RowStarts[y - y_begin] = (uint32_t)(write - vertices.Begin());
            uint8_t* before = out->m_TilesBefore[y - y_begin];
            uint8_t tiles = 0;
            for (uint32_t x = x_begin; x < x_end; ++x)
            {
                // Stored before the empty test, so skipped cells get an entry too: a tile, a gap
                // and a tile give 0, 1, 1, and 2 for the column after them.
                before[x - x_begin] = tiles;
                const uint32_t i = layer_start + x + cells->m_ColumnCount * y;
                const uint16_t tile = cells->m_Cells[i];
                if (!IsDrawnTile(tile, tile_count))
                    continue;
                ++tiles;
                // Back to map coordinates: column -2 with a tile width of 16 spans -32 to -16.
                const float cx = (float)(cells->m_MinCellX + (int32_t)x), cy = (float)(cells->m_MinCellY + (int32_t)y);
                WriteTile(write, world, tile_width * cx, tile_height * cy, tile_width * (cx + 1), tile_height * (cy + 1), z,
                          tex_coords + tile * 8, cells->m_Masks[i]);
                write += TILE_VERTEX_COUNT;
            }
            // Columns past the map edge, and the end column, hold the row's full count, so a part
            // reaching beyond the edge ends at the last tile.
            for (uint32_t x = x_end - x_begin; x <= TILE_REGION_SIZE; ++x)
                before[x] = tiles;
        }
        // Rows past the map edge start at the end of the vertices and hold no tiles, so copying
        // them yields nothing. The extra last entry has a row start only.
        for (uint32_t r = y_end - y_begin; r <= TILE_REGION_SIZE; ++r)
        {
            out->m_RowStarts[r] = vertices.Size();
            if (r < TILE_REGION_SIZE)
                memset(out->m_TilesBefore[r], 0, sizeof(out->m_TilesBefore[r]));
        }
        out->m_Valid = true;
    }

    // Appends the drawn tiles of a part, whose end row and column are exclusive. An empty part
    // copies nothing and succeeds.
    bool CopyRegionVertices(const RegionVertices* region, const RegionPart& part, TileVertexWriter* writer)
    {
        const uint32_t end_row = part.m_EndRow < TILE_REGION_SIZE ? part.m_EndRow : TILE_REGION_SIZE;
        const uint32_t end_column = part.m_EndColumn < TILE_REGION_SIZE ? part.m_EndColumn : TILE_REGION_SIZE;
        const bool whole_rows = part.m_FirstColumn == 0 && end_column == TILE_REGION_SIZE;
        for (uint32_t row = part.m_FirstRow; row < end_row && part.m_FirstColumn < end_column;)
        {
            // Rows of every column are one run of vertices.
            const uint32_t last = whole_rows ? end_row - 1 : row;
            // A row starting at vertex 60 with two tiles before the first column begins at 60 + 6
            // * 2 = 72, at six vertices a tile.
            const uint32_t first = region->m_RowStarts[row] + TILE_VERTEX_COUNT * region->m_TilesBefore[row][part.m_FirstColumn];
            const uint32_t end = region->m_RowStarts[last] + TILE_VERTEX_COUNT * region->m_TilesBefore[last][end_column];
            const uint32_t count = end - first;
            // Rounded down to whole tiles so that none is cut: room for 20 vertices counts as 18.
            const uint32_t room = (uint32_t)(writer->m_End - writer->m_Write) / TILE_VERTEX_COUNT * TILE_VERTEX_COUNT;
            const uint32_t copied = count < room ? count : room;
            if (copied)
                memcpy(writer->m_Write, region->m_Vertices.Begin() + first, copied * sizeof(TileVertex));
            // Advanced even when the run did not fit, so the tiles that did fit stay in the buffer
            // after a false return.
            writer->m_Write += copied;
            if (copied < count)
            {
                writer->m_Full = true;
                dmLogError("Out of tiles to render (%zu). You can change this with the game.project setting tilemap.max_tile_count",
                           (size_t)(writer->m_End - writer->m_Begin) / TILE_VERTEX_COUNT);
                return false;
            }
            row = last + 1;
        }
        return true;
    }
}
