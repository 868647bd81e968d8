// The tile grid resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_tilegrid.h"

#include <math.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/components/comp_tilegrid_cells.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_enums.h"
#include "physics/physics.h"
#include "render/render.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::TileGrid;

    // Also takes a resource that AcquireResources left half filled, as long as it was zeroed
    // first: fields still 0 are skipped. The fields are cleared at the end, so a second call
    // releases nothing.
    static void ReleaseResources(HResourceFactory factory, TileGridResource* resource)
    {
        if (resource->m_TextureSet)
            dmResource::Release(factory, resource->m_TextureSet);
        if (resource->m_Material)
            dmResource::Release(factory, resource->m_Material);
        if (resource->m_TileGrid)
            dmDDF::FreeMessage(resource->m_TileGrid);
        for (uint32_t i = 0; i < resource->m_GridShapeCount; ++i)
        {
            if (resource->m_GridShapes[i])
                dmPhysics::DeleteCollisionShape2D(resource->m_GridShapes[i]);
        }
        delete[] resource->m_GridShapes;
        resource->m_TextureSet = 0;
        resource->m_Material = 0;
        resource->m_TileGrid = 0;
        resource->m_GridShapes = 0;
        resource->m_GridShapeCount = 0;
    }

    // One grid shape per layer over the area of all cells, centred on it.
    static void NewGridShapes(const PhysicsContext* physics, TileGridResource* resource)
    {
        // The hull set belongs to the texture set and is borrowed here. Without one the method
        // leaves the shape array null and the count 0, which callers treat as a normal load.
        void* hull_set = resource->m_TextureSet->m_HullSet;
        if (!physics || physics->m_PhysicsType != PHYSICS_TYPE_2D || !physics->m_Context || !hull_set)
            return;
        const dmGameSystemDDF::TextureSet* set = resource->m_TextureSet->m_TextureSet;
        const uint32_t layers = resource->m_TileGrid->m_Layers.m_ArrayCount;
        const float w = (float)set->m_TileWidth, h = (float)set->m_TileHeight;
        // The middle is half a tile times (2 x first cell + cell count). With tiles 32 wide, a
        // first cell of -2 and 6 columns, that is 16 x (-4 + 6) = 32, halfway between the edges at
        // -64 and 128.
        const dmVMath::Point3 position(w * 0.5f * (2.0f * resource->m_MinCellX + resource->m_ColumnCount),
                                       h * 0.5f * (2.0f * resource->m_MinCellY + resource->m_RowCount), 0.0f);
        resource->m_GridShapes = new void*[layers ? layers : 1];
        resource->m_GridShapeCount = layers;
        for (uint32_t i = 0; i < layers; ++i)
            resource->m_GridShapes[i] = dmPhysics::NewGridShape2D(physics->m_Context, hull_set, position, set->m_TileWidth,
                                                                   set->m_TileHeight, resource->m_RowCount, resource->m_ColumnCount);
    }

    // Writes the bounds to the resource when the map is accepted, but hashes the layer ids in the
    // message either way. It reads positions alone, so cells marked empty still widen the area.
    bool ComputeTileGridBounds(const char* path, TileGrid* grid, TileGridResource* resource)
    {
        // The bounds are 64-bit because the maximum is exclusive: a cell at INT32_MAX needs an end
        // one past the 32-bit range. The starting values are reversed so that the first cell
        // replaces them all.
        int64_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
        for (uint32_t l = 0; l < grid->m_Layers.m_ArrayCount; ++l)
        {
            dmGameSystemDDF::TileLayer& layer = grid->m_Layers.m_Data[l];
            layer.m_IdHash = dmHashString64(layer.m_Id);
            for (uint32_t c = 0; c < layer.m_Cell.m_ArrayCount; ++c)
            {
                const dmGameSystemDDF::TileCell& cell = layer.m_Cell.m_Data[c];
                const int64_t x = cell.m_X, y = cell.m_Y;
                // Cells at x = -3 and x = 4 give a minimum of -3 and an end of 5, so 8 columns,
                // the unused ones between them included.
                min_x = x < min_x ? x : min_x;
                min_y = y < min_y ? y : min_y;
                max_x = x + 1 > max_x ? x + 1 : max_x;
                max_y = y + 1 > max_y ? y + 1 : max_y;
            }
        }
        // A single cell already puts the end above the minimum, so the reversed starting values
        // can remain only when no layer has a cell.
        if (max_x < min_x) // no cells: a 1 by 1 area
        {
            max_x = min_x + 1;
            max_y = min_y + 1;
        }
        const uint64_t columns = (uint64_t)(max_x - min_x), rows = (uint64_t)(max_y - min_y);
        const uint64_t layers = grid->m_Layers.m_ArrayCount;
        // Rounded up, so a part region counts as a whole one: 33 columns take 2 regions. The
        // region limit can be met before the cell limit: 8192 by 8192 cells in one layer are
        // exactly MAX_TILE_GRID_CELLS, but their 256 by 256 regions make 65536, one more than
        // allowed.
        const uint64_t region_columns = (columns + TILE_REGION_SIZE - 1) / TILE_REGION_SIZE;
        const uint64_t region_rows = (rows + TILE_REGION_SIZE - 1) / TILE_REGION_SIZE;
        // Each factor is below 2^33, so the product cannot wrap.
        if (rows >= (1u << 31) || columns * rows * (layers ? layers : 1) > MAX_TILE_GRID_CELLS || region_columns > UINT16_MAX ||
            region_rows > UINT16_MAX || region_columns * region_rows > UINT16_MAX)
        {
            dmLogError("%s: the tile map spans %llu by %llu cells in %llu layers, more than the %u cells a map can hold.", path,
                       (unsigned long long)columns, (unsigned long long)rows, (unsigned long long)layers, MAX_TILE_GRID_CELLS);
            return false;
        }
        // Nothing is stored before the checks pass. The row limit above also matches the 31 bits
        // of m_RowCount, which shares its word with m_Dirty.
        resource->m_ColumnCount = (uint32_t)columns;
        resource->m_RowCount = (uint32_t)rows;
        resource->m_MinCellX = (int32_t)min_x;
        resource->m_MinCellY = (int32_t)min_y;
        return true;
    }

    // Cells naming a tile the tile source does not have are loaded empty; the
    // first is named.
    static void EmptyCellsPastTheTiles(const char* path, TileGrid* grid, uint32_t tile_count)
    {
        // One flag serves the whole map, so a map with thousands of such cells logs a single
        // warning.
        bool named = false;
        for (uint32_t l = 0; l < grid->m_Layers.m_ArrayCount; ++l)
        {
            dmGameSystemDDF::TileLayer& layer = grid->m_Layers.m_Data[l];
            for (uint32_t c = 0; c < layer.m_Cell.m_ArrayCount; ++c)
            {
                dmGameSystemDDF::TileCell& cell = layer.m_Cell.m_Data[c];
                // Tiles count from 0: with 10 tiles, tile 9 stays and tile 10 is emptied.
                // EMPTY_TILE is let through first, since it is a valid way to mark a cell and
                // deserves no warning.
                if (cell.m_Tile < tile_count || cell.m_Tile == EMPTY_TILE)
                    continue;
                if (!named)
                    dmLogWarning("%s: the cell (%d, %d) of the layer %s names the tile %u of %s, which has %u tiles; such cells are empty",
                                 path, cell.m_X, cell.m_Y, layer.m_Id, cell.m_Tile, grid->m_TileSet, tile_count);
                named = true;
                // The message itself is changed, so later readers of m_TileGrid need to handle
                // just the one marker.
                cell.m_Tile = EMPTY_TILE;
            }
        }
    }

    // The resource owns the grid from the first line, so no failure path here frees anything: the
    // caller must run ReleaseResources on the resource. The steps depend on each other, the
    // texture set giving the tile count and hulls, and the bounds giving the place of the shapes.
    static dmResource::Result AcquireResources(const PhysicsContext* physics, HResourceFactory factory, TileGrid* grid,
                                               TileGridResource* resource, const char* path, bool reload)
    {
        resource->m_TileGrid = grid;
        if (!dmResource::CheckReference(path, "tile_set", grid->m_TileSet))
            return dmResource::RESULT_INVALID_FILE_EXTENSION;
        // A tile source not loaded yet is simply loaded below.
        if (reload && dmResource::FindByHash(factory, dmHashString64(grid->m_TileSet)))
        {
            // The tile source is reloaded before it is fetched, so the tile count, tile size and
            // hulls read below are the new ones. If that fails, the map's reload fails too.
            dmResource::Result r = dmResource::ReloadResource(factory, grid->m_TileSet, 0);
            if (r != dmResource::RESULT_OK)
                return r;
        }
        dmResource::Result r = dmResource::Get(factory, grid->m_TileSet, (void**)&resource->m_TextureSet);
        if (r != dmResource::RESULT_OK)
        {
            // Cleared so that ReleaseResources does not release a reference that was never
            // obtained; the material below is treated alike.
            resource->m_TextureSet = 0;
            return r;
        }
        // An atlas has no tiles: nothing of the map could be drawn.
        if (resource->m_TextureSet->m_TextureSet->m_TileCount == 0)
        {
            dmLogError("The tile map %s names the tile set %s, which has no tiles (a tile map needs a tile source)", path,
                       grid->m_TileSet);
            return dmResource::RESULT_INVALID_DATA;
        }
        EmptyCellsPastTheTiles(path, grid, resource->m_TextureSet->m_TextureSet->m_TileCount);
        r = dmResource::GetReference(factory, path, "material", grid->m_Material, (void**)&resource->m_Material);
        if (r != dmResource::RESULT_OK)
        {
            resource->m_Material = 0;
            return r;
        }
        // Tested after the material is stored, so a refused material is still released by the
        // caller.
        if (dmRender::GetMaterialVertexSpace(resource->m_Material->m_Material) != dmRenderDDF::MaterialDesc::VERTEX_SPACE_WORLD)
        {
            dmLogError("Failed to create Tile Grid component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'");
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        // Both additive modes are treated as one from here on, so later code does not meet
        // BLEND_MODE_ADD_ALPHA in a loaded map.
        if (grid->m_BlendMode == TileGrid::BLEND_MODE_ADD_ALPHA)
            grid->m_BlendMode = TileGrid::BLEND_MODE_ADD;
        if (!ComputeTileGridBounds(path, grid, resource))
            return dmResource::RESULT_FORMAT_ERROR;
        // Must follow ComputeTileGridBounds, whose first cell, row count and column count place
        // and size the shapes.
        NewGridShapes(physics, resource);
        return dmResource::RESULT_OK;
    }

    // Returns a message the caller owns, or 0 once the message has been freed. It needs the file's
    // bytes alone and no other resource, so preload and recreate share it.
    static TileGrid* LoadGrid(const char* path, const void* buffer, uint32_t size)
    {
        TileGrid* grid = 0;
        if (dmDDF::LoadMessage(buffer, size, TileGrid::m_DDFDescriptor, (void**)&grid) != dmDDF::DDF_RESULT_OK)
            return 0;
        if (!EnumInRange(path, "blend_mode", grid->m_BlendMode, TileGrid::BLEND_MODE_ALPHA, TileGrid::BLEND_MODE_SCREEN))
        {
            dmDDF::FreeMessage(grid);
            return 0;
        }
        for (uint32_t i = 0; i < grid->m_Layers.m_ArrayCount; ++i)
        {
            // Refuses infinities and NaN; NaN compares false with everything, itself included, so
            // it has no place in an order by depth.
            if (!isfinite(grid->m_Layers.m_Data[i].m_Z))
            {
                dmLogError("%s: the layer %s has a z that is not a finite number", path, grid->m_Layers.m_Data[i].m_Id);
                dmDDF::FreeMessage(grid);
                return 0;
            }
        }
        return grid;
    }

    dmResource::Result ResTileGridPreload(const ResourcePreloadParams* params)
    {
        TileGrid* grid = LoadGrid(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!grid)
            return dmResource::RESULT_FORMAT_ERROR;
        // The tile set and the material are both announced now, ahead of the Get calls that
        // ResTileGridCreate makes for them. The grid is handed over in m_PreloadData.
        dmResource::PreloadHint(params->m_HintInfo, grid->m_TileSet);
        dmResource::PreloadHint(params->m_HintInfo, grid->m_Material);
        *params->m_PreloadData = grid;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTileGridCreate(const ResourceCreateParams* params)
    {
        TileGridResource* resource = new TileGridResource();
        // Clearing by bytes works because the struct holds just pointers and integers. A member
        // with its own constructor, such as a dmArray, would rule out this memset and the one in
        // recreate.
        memset(resource, 0, sizeof(*resource));
        dmResource::Result r = AcquireResources((const PhysicsContext*)params->m_Context, params->m_Factory, (TileGrid*)params->m_PreloadData, resource,
                                                params->m_Filename, false);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseResources(params->m_Factory, resource);
            delete resource;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        // Counts the file's bytes, one pointer for each grid shape and the struct; the shapes' own
        // memory is not included.
        ResourceDescriptorSetResourceSize(params->m_Resource,
                                          params->m_BufferSize + resource->m_GridShapeCount * sizeof(void*) + sizeof(*resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTileGridDestroy(const ResourceDestroyParams* params)
    {
        TileGridResource* resource = (TileGridResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, resource);
        delete resource;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTileGridRecreate(const ResourceRecreateParams* params)
    {
        TileGrid* grid = LoadGrid(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!grid)
            return dmResource::RESULT_FORMAT_ERROR;
        // Everything is acquired into a separate struct first, so a failed reload leaves the
        // running map as it was.
        TileGridResource fresh;
        memset(&fresh, 0, sizeof(fresh));
        dmResource::Result r = AcquireResources((const PhysicsContext*)params->m_Context, params->m_Factory, grid, &fresh, params->m_Filename, true);
        if (r != dmResource::RESULT_OK)
        {
            dmLogWarning("Failed AcquireResources, result: %i", (int)r);
            ReleaseResources(params->m_Factory, &fresh);
            return r;
        }
        TileGridResource* resource = (TileGridResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The old references go after the new ones are held, so a material used by both keeps a
        // reference throughout. The plain copy that follows hands ownership over: 'fresh' has no
        // destructor, so nothing is freed twice.
        ReleaseResources(params->m_Factory, resource);
        *resource = fresh;
        // Set after the copy, which would otherwise overwrite it with the zero from 'fresh'.
        resource->m_Dirty = 1;
        ResourceDescriptorSetResourceSize(params->m_Resource,
                                          params->m_BufferSize + resource->m_GridShapeCount * sizeof(void*) + sizeof(*resource));
        return dmResource::RESULT_OK;
    }

    static ResourceResult RegisterResourceTypeTileMap(HResourceTypeContext ctx, HResourceType type)
    {
        // The context is found by the hash of the type's own name. Registration fails without one,
        // although a context with no 2D physics is enough: NewGridShapes then makes no shapes.
        void* physics = ResourceTypeContextGetContextByHash(ctx, ResourceTypeGetNameHash(type));
        if (!physics)
        {
            dmLogError("Missing resource context for 'tilemapc'");
            return (ResourceResult)dmResource::RESULT_INVAL;
        }
        return dmResource::SetupType(ctx, type, physics, ResTileGridPreload, ResTileGridCreate, 0, ResTileGridDestroy,
                                     ResTileGridRecreate);
    }

    // Static, so the storage handed to the registration lasts as long as the program.
    alignas(16) static uint8_t g_TileMapTypeStorage[128];
}

// Sits outside the namespace as the entry point for registering "tilemapc". The final 0 means the
// type has no deregister function.
void ResourceTypeTileMap()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_TileMapTypeStorage, sizeof(dmGameSystem::g_TileMapTypeStorage), "tilemapc",
                                    dmGameSystem::RegisterResourceTypeTileMap, 0);
}
