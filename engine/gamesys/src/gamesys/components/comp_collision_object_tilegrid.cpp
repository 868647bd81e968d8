// Fills a grid-shaped collision object from its tile map and afterwards applies changes to it.
// SetupTileGrid walks the layers, giving each cell that has a hull its orientation and filter,
// then sets the layer's visibility. OnSetGridShapeHull and OnEnableGridShapeLayer change the same
// physics object later, and refuse resources that are not tile grids. Setup and cell changes
// number a cell the same way, row by row, so the filter lands on the cell whose hull was set.
#define DLIB_LOG_DOMAIN "GAMESYS"

// 2D collision objects shaped by a tile map: each layer is a grid shape
// whose cells show the hulls of their tiles, filtered by each tile's
// collision group; scripts change single cells and layer visibility.

#include "dlib/log.h"
#include "gamesys/components/comp_collision_object_private.h"
#include "gamesys/resources/res_tilegrid.h"

namespace dmGameSystem
{
    // Hull value in a message that empties the cell: it is exempt from the bounds check and leads
    // to group and mask 0.
    static const uint32_t NO_HULL = 0xffffffff;

    static dmPhysics::HullFlags CellFlags(uint32_t flip_horizontal, uint32_t flip_vertical, uint32_t rotate90)
    {
        dmPhysics::HullFlags flags;
        flags.m_FlipHorizontal = flip_horizontal != 0;
        flags.m_FlipVertical = flip_vertical != 0;
        flags.m_Rotate90 = rotate90 != 0;
        return flags;
    }

    // The index must lie within both counts, since the hull array is read with it; an entry with
    // m_Count 0 counts as no hull.
    static bool TileHasHull(const dmGameSystemDDF::TextureSet* set, uint32_t tile)
    {
        return tile < set->m_TileCount && tile < set->m_ConvexHulls.m_ArrayCount && set->m_ConvexHulls.m_Data[tile].m_Count > 0;
    }

    void SetupTileGrid(CollisionWorld* world, CollisionComponent* component)
    {
        const TileGridResource* grid = component->m_Resource->m_TileGridResource;
        const TextureSetResource* tiles = grid->m_TextureSet;
        const dmGameSystemDDF::TileGrid* map = grid->m_TileGrid;
        // The smaller count wins, so neither the shapes nor the map's layers are overrun: 3 shapes
        // and 2 layers give 2 rounds.
        const uint32_t layers = component->m_Resource->m_TileGridShapeCount < map->m_Layers.m_ArrayCount
                                    ? component->m_Resource->m_TileGridShapeCount : map->m_Layers.m_ArrayCount;
        void* object = component->m_Object;
        for (uint32_t l = 0; l < layers; ++l)
        {
            const dmGameSystemDDF::TileLayer& layer = map->m_Layers.m_Data[l];
            for (uint32_t c = 0; c < layer.m_Cell.m_ArrayCount; ++c)
            {
                const dmGameSystemDDF::TileCell& cell = layer.m_Cell.m_Data[c];
                if (!TileHasHull(tiles->m_TextureSet, cell.m_Tile))
                    continue;
                // Map coordinates can start anywhere, even below zero, while the grid counts from
                // 0: with m_MinCellX -2, a cell at x 1 lands in column 3.
                const uint32_t row = (uint32_t)(cell.m_Y - grid->m_MinCellY), column = (uint32_t)(cell.m_X - grid->m_MinCellX);
                dmPhysics::SetGridShapeHull(object, l, row, column, cell.m_Tile, CellFlags(cell.m_HFlip, cell.m_VFlip, cell.m_Rotate90));
                // Cells are numbered row by row: with 10 columns, row 2 and column 3 give child
                // 23.
                const uint32_t child = row * grid->m_ColumnCount + column;
                const uint16_t group = GetGroupBitIndex(world, tiles->m_HullCollisionGroups[cell.m_Tile], false);
                // A tile with group 0 gets no cell shape here, but its filter is still written
                // below.
                if (group)
                    dmPhysics::CreateGridCellShape(object, l, child);
                dmPhysics::SetCollisionObjectFilter(object, l, child, group, component->m_Mask);
            }
            dmPhysics::SetGridShapeEnable(object, l, layer.m_IsVisible);
        }
    }

    dmGameObject::UpdateResult OnSetGridShapeHull(CollisionWorld* world, CollisionComponent* component,
                                                  const dmPhysicsDDF::SetGridShapeHull* ddf)
    {
        const CollisionObjectResource* resource = component->m_Resource;
        if (!resource->m_TileGrid)
        {
            dmLogError("Hulls can only be set for collision objects with tile grids as shape.");
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const TileGridResource* grid = resource->m_TileGridResource;
        // Rows and columns are grid positions counted from 0, not map coordinates: a grid of 4
        // rows takes 0 to 3.
        if (ddf->m_Row >= grid->m_RowCount || ddf->m_Column >= grid->m_ColumnCount)
        {
            dmLogError("SetGridShapeHull: <row,column> out of bounds");
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const TextureSetResource* tiles = grid->m_TextureSet;
        // The hull also indexes m_HullCollisionGroups further down, so it has to be checked before
        // that.
        if (ddf->m_Hull != NO_HULL && ddf->m_Hull >= tiles->m_HullCollisionGroups.Size())
        {
            dmLogError("SetGridShapHull: specified hull index is out of bounds.");
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        // The shape index is judged by this call; when it returns false, the cell's filter is left
        // as it was.
        if (!dmPhysics::SetGridShapeHull(component->m_Object, ddf->m_Shape, ddf->m_Row, ddf->m_Column, ddf->m_Hull,
                                         CellFlags(ddf->m_FlipHorizontal, ddf->m_FlipVertical, ddf->m_Rotate90)))
        {
            dmLogError("SetGridShapeHull: unable to set hull %d for shape %d", (int)ddf->m_Hull, (int)ddf->m_Shape);
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t child = ddf->m_Row * grid->m_ColumnCount + ddf->m_Column;
        // An emptied cell keeps 0 for both, so it belongs to no group and collides with none.
        uint16_t group = 0, mask = 0;
        if (ddf->m_Hull != NO_HULL)
        {
            group = GetGroupBitIndex(world, tiles->m_HullCollisionGroups[ddf->m_Hull], false);
            mask = component->m_Mask;
        }
        dmPhysics::SetCollisionObjectFilter(component->m_Object, ddf->m_Shape, child, group, mask);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    dmGameObject::UpdateResult OnEnableGridShapeLayer(CollisionComponent* component, const dmPhysicsDDF::EnableGridShapeLayer* ddf)
    {
        if (!component->m_Resource->m_TileGrid)
        {
            dmLogError("Layer visibility can only be set on tile grids");
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        dmPhysics::SetGridShapeEnable(component->m_Object, ddf->m_Shape, ddf->m_Enable);
        return dmGameObject::UPDATE_RESULT_OK;
    }
}
