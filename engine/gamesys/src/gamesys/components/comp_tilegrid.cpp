// The tile map component: cells copied from the resource, regions
// re-examined when their cells change, one render-list entry per visible
// layer and occupied region, batched into draws of generated vertices.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_tilegrid.h"

#include <assert.h>
#include <string.h>

#include "dlib/configfile.h"
#include "dlib/intersection.h"
#include "dlib/log.h"
#include "extension/context_registry.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "graphics/graphics_vertex.h"
#include "gameobject/gameobject_priorities.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Message ids are hashed once at start-up, so CompTileGridOnMessage compares integers and not
    // strings.
    static const HashValue64 MSG_RESET_CONSTANT = dmHashString64("reset_constant_tile_map");
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");

    MaterialResource* GetMaterial(const TileGridComponent* c)
    {
        // The override set through the material property wins over the material of the map's
        // resource. Other code here asks this function and doesn't read either field, so both
        // cases stay in step. m_Cells must hold a resource whenever no override is set.
        return c->m_MaterialOverride ? c->m_MaterialOverride : c->m_Cells.m_Resource->m_Material;
    }

    TextureSetResource* GetTextureSet(const TileGridComponent* c)
    {
        // Same rule as for the material: an override replaces the resource's own tile source. Tile
        // size, texture corners and texture all come from whichever set is returned here.
        return c->m_TextureSetOverride ? c->m_TextureSetOverride : c->m_Cells.m_Resource->m_TextureSet;
    }

    uint32_t GetTileCount(const TileGridComponent* c)
    {
        // This is the count the tile source declares. Drawing goes by DrawableTileCount, which can
        // be lower.
        return GetTextureSet(c)->m_TextureSet->m_TileCount;
    }

    // Tiles drawn from the tile source: within its count and its corners.
    static uint32_t DrawableTileCount(const TextureSetResource* set)
    {
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        // Each tile needs four corners of two floats, 32 bytes in all. With 320 bytes of corners
        // and a declared count of 12, ten tiles have corners and ten is the result. The bound
        // keeps the vertex writer from being told of tiles past the end of the corner data.
        const uint32_t with_corners = ts->m_TexCoords.m_Count / (8 * sizeof(float));
        return ts->m_TileCount < with_corners ? ts->m_TileCount : with_corners;
    }

    static void ReHash(TileGridComponent* c)
    {
        // The key gathers what RenderBatch takes from the first component of a batch on behalf of
        // the others: material, tile source, blend mode and constants. Entries with equal keys can
        // share one draw, so a new per-draw setting read from the first component must be added
        // here too.
        HashState32 state;
        dmHashInit32(&state, false);
        dmRender::HMaterial material = GetMaterial(c)->m_Material;
        dmHashUpdateBuffer32(&state, &material, sizeof(material));
        // The bytes of the resource struct are hashed, not the address given. Pointers held inside
        // it count as values, and the data they point at is not followed.
        dmHashUpdateBuffer32(&state, GetTextureSet(c), sizeof(TextureSetResource));
        const uint32_t blend = (uint32_t)c->m_Cells.m_Resource->m_TileGrid->m_BlendMode;
        dmHashUpdateBuffer32(&state, &blend, sizeof(blend));
        // A component without constants adds nothing to the hash, so plain components with the
        // same material, tile source and blend mode get the same key.
        if (c->m_RenderConstants)
            HashRenderConstants(c->m_RenderConstants, &state);
        c->m_BatchKey = dmHashFinal32(&state);
    }

    static uint32_t RegionCount(const TileGridCells& cells)
    {
        // The cast makes the product 32 bits wide whatever the type of the two fields. Slot arrays
        // and loops over m_Regions are sized by this number.
        return (uint32_t)cells.m_RegionColumns * cells.m_RegionRows;
    }

    // A slot of kept vertices for each layer and region of the cells.
    static void ResetRegionVertices(TileGridComponent* c)
    {
        // On the first call the pointer is null, as the component was zeroed, and the delete does
        // nothing. On a reload the layer and region counts may differ, which is why the array is
        // made anew and not just invalidated.
        delete[] c->m_RegionVertices;
        // The trailing parentheses zero the slots, so they start out invalid and RenderBatch fills
        // each one the first time it is drawn.
        c->m_RegionVertices = new RegionVertices[c->m_Cells.m_LayerCount * RegionCount(c->m_Cells)]();
        // No tile source matches null, so the next late update of an occupied map stores the
        // transform and source again.
        c->m_VertexSource = 0;
    }

    static void InvalidateRegionVertices(TileGridComponent* c)
    {
        // Marks the slots for rebuilding without freeing the array. The cost of new vertices is
        // paid later, in RenderBatch, and just for regions that are then drawn.
        const uint32_t slots = c->m_Cells.m_LayerCount * RegionCount(c->m_Cells);
        for (uint32_t i = 0; i < slots; ++i)
            c->m_RegionVertices[i].m_Valid = false;
    }

    // Drops the vertices of the regions whose cells changed.
    static void InvalidateStaleRegions(TileGridComponent* c)
    {
        TileGridCells& cells = c->m_Cells;
        const uint32_t regions = RegionCount(cells);
        for (uint32_t r = 0; r < regions; ++r)
        {
            // The flag is set per region and doesn't tell which layer changed, so the region's
            // slot is dropped in each layer.
            if (!(cells.m_Regions[r] & REGION_VERTICES_STALE))
                continue;
            // Clearing the flag here makes the drop happen once per change. Left set, it would
            // force a rebuild each frame and the kept vertices would be of no use.
            cells.m_Regions[r] &= (uint8_t)~REGION_VERTICES_STALE;
            // Slots run layer by layer, then region by region within a layer. With 6 regions,
            // layer 2 and region 4 give slot 2 * 6 + 4 = 16. RenderBatch must compute the same
            // index.
            for (uint32_t l = 0; l < cells.m_LayerCount; ++l)
                c->m_RegionVertices[l * regions + r].m_Valid = false;
        }
    }

    static dmGameObject::CreateResult CompTileGridNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        TileGridContext* context = (TileGridContext*)params.m_Context;
        TileGridWorld* world = new TileGridWorld();
        // The zeroed handles have a meaning: a null m_VertexBuffer tells CompTileGridCreate, the
        // late update and CompTileGridDeleteWorld that no component has been made in this world
        // yet.
        memset((void*)world, 0, sizeof(*world));
        world->m_Context = context;
        // The smaller limit counts. If the collection allows 10 instances and the configuration
        // 16, room is made for 10, and the Full test in CompTileGridCreate turns the next one
        // away.
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxTileGridCount ? params.m_MaxComponentInstances
                                                                                               : context->m_MaxTileGridCount;
        world->m_Components.SetCapacity(capacity);
        // Just a starting size. CompTileGridRender grows the array before a frame's entries are
        // dispatched.
        world->m_RenderObjects.SetCapacity(4);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompTileGridDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        // Frees what the world itself owns. Components are freed one at a time by
        // CompTileGridDestroy, so they must be gone before this runs.
        TileGridWorld* world = (TileGridWorld*)params.m_World;
        if (world->m_VertexDeclaration)
            dmGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        // The buffer is released through the render context found in m_Context, so this has to
        // come before the world is deleted.
        if (world->m_VertexBuffer)
            dmRender::DeleteBufferedRenderBuffer(world->m_Context->m_RenderContext, world->m_VertexBuffer);
        delete[] world->m_Vertices;
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Made by the first component of a world.
    static void CreateVertexResources(TileGridWorld* world)
    {
        dmRender::HRenderContext render = world->m_Context->m_RenderContext;
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(render);
        dmGraphics::HVertexStreamDeclaration streams = dmGraphics::NewVertexStreamDeclaration(graphics);
        // The streams must match the layout of TileVertex in order, type and size, since the
        // vertex array is uploaded as raw bytes: three floats of position, then two of texture
        // coordinates.
        dmGraphics::AddVertexStream(streams, "position", 3, dmGraphics::TYPE_FLOAT, false);
        dmGraphics::AddVertexStream(streams, "texcoord0", 2, dmGraphics::TYPE_FLOAT, false);
        world->m_VertexDeclaration = dmGraphics::NewVertexDeclaration(graphics, streams);
        // The stream description is needed just to build the declaration and is freed at once; the
        // declaration lives as long as the world.
        dmGraphics::DeleteVertexStreamDeclaration(streams);
        world->m_VertexBuffer = dmRender::NewBufferedRenderBuffer(render, dmRender::RENDER_BUFFER_TYPE_VERTEX_BUFFER);
        // The array is sized once and doesn't grow. It bounds the vertices of one dispatch, over
        // all components of the world together.
        const uint32_t vertices = world->m_Context->m_MaxTileCount * TILE_VERTEX_COUNT;
        world->m_Vertices = new TileVertex[vertices];
        // The writer starts with its write position at the beginning, its end one past the last
        // vertex, and not full. The BEGIN step of each dispatch puts it back in this state.
        world->m_Writer = {world->m_Vertices, world->m_Vertices, world->m_Vertices + vertices, false};
    }

    // This is 1,048,576 tiles. It leaves 12 bits for TILE_VERTEX_COUNT before the 32-bit product
    // in CreateVertexResources would wrap.
    static const uint32_t MAX_TILE_COUNT = 1u << 20;

    static dmGameObject::CreateResult CompTileGridCreate(const dmGameObject::ComponentCreateParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_World;
        // Tested before anything is allocated, so this failure leaves nothing to undo. The error
        // names the setting to raise.
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Tilemap", "tilemap.max_count", (int)world->m_Components.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        // Waiting for the first component means that a world without tile maps takes no vertex
        // memory or graphics buffers.
        if (!world->m_VertexBuffer)
            CreateVertexResources(world);
        TileGridComponent* c = new TileGridComponent();
        // Later code relies on the zeroes: null overrides fall back to the resource, null
        // constants mean none are set, and a null m_RegionVertices can be deleted by
        // ResetRegionVertices.
        memset((void*)c, 0, sizeof(*c));
        c->m_Instance = params.m_Instance;
        c->m_Translation = params.m_Position;
        c->m_Rotation = params.m_Rotation;
        c->m_Flags = 0xFF;
        // The component joins m_Components after its cells exist, so a failure here can delete it
        // without searching the list.
        if (CreateTileGrid(&c->m_Cells, (TileGridResource*)params.m_Resource) == 0)
        {
            delete c;
            return (dmGameObject::CreateResult)-1000;
        }
        // Needs the layer and region counts that CreateTileGrid has just filled in.
        ResetRegionVertices(c);
        world->m_Components.Push(c);
        *params.m_UserData = (uintptr_t)c;
        // Must follow CreateTileGrid, as the key reads the material, tile source and blend mode
        // through m_Cells.m_Resource.
        ReHash(c);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompTileGridDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_World;
        TileGridComponent* c = (TileGridComponent*)*params.m_UserData;
        HResourceFactory factory = world->m_Context->m_Factory;
        // The component releases just the references it took through SetResourceProperty. The
        // material and tile source of the map's own resource are not released here.
        if (c->m_MaterialOverride)
            dmResource::Release(factory, c->m_MaterialOverride);
        if (c->m_TextureSetOverride)
            dmResource::Release(factory, c->m_TextureSetOverride);
        DestroyTileGrid(&c->m_Cells);
        delete[] c->m_RegionVertices;
        if (c->m_RenderConstants)
            DestroyRenderConstants(c->m_RenderConstants);
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == c)
            {
                // The last component moves into the freed place, so indices are not stable.
                // Render-list entries carry such an index and are good just until the next
                // removal.
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        delete c;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompTileGridAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ((TileGridComponent*)*params.m_UserData)->m_Flags |= TILEGRID_ADDED_TO_UPDATE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompTileGridGet(const dmGameObject::ComponentGetParams& params)
    {
        // The user data is the component pointer stored by CompTileGridCreate, handed back as it
        // is.
        return (void*)*params.m_UserData;
    }

    static bool IsUpdated(const TileGridComponent* c)
    {
        // Both bits must be set. A disabled component keeps its cells and vertices, but its
        // regions are not examined, its transform is not refreshed and it is not drawn.
        return (c->m_Flags & (TILEGRID_ENABLED | TILEGRID_ADDED_TO_UPDATE)) == (TILEGRID_ENABLED | TILEGRID_ADDED_TO_UPDATE);
    }

    static dmGameObject::UpdateResult CompTileGridLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                             dmGameObject::ComponentsUpdateResult&)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            TileGridComponent* c = world->m_Components[i];
            if (!IsUpdated(c))
                continue;
            // The count decides in CompTileGridRender whether the component gets any entries. An
            // empty map skips the transform work below.
            c->m_Cells.m_OccupiedCount = UpdateRegions(&c->m_Cells);
            if (!c->m_Cells.m_OccupiedCount)
                continue;
            const Matrix4 transform = *dmGameObject::GetWorldMatrix(c->m_Instance) * Matrix4::rotation(c->m_Rotation) *
                                      Matrix4::translation(Vector3(c->m_Translation));
            const void* source = GetTextureSet(c)->m_TextureSet;
            // Kept vertices are built with the world transform and with the tile size and corners
            // of the tile source. A change in either makes all of them wrong, in each layer. A map
            // that stands still passes this test and reuses its vertices, however many tiles it
            // has.
            if (memcmp(&transform, &c->m_World, sizeof(transform)) != 0 || source != c->m_VertexSource)
            {
                InvalidateRegionVertices(c);
                c->m_World = transform;
                c->m_VertexSource = source;
            }
        }
        if (world->m_VertexBuffer)
        {
            dmRender::TrimBuffer(world->m_Context->m_RenderContext, world->m_VertexBuffer);
            dmRender::RewindBuffer(world->m_Context->m_RenderContext, world->m_VertexBuffer);
        }
        // Goes with the rewind above: RenderBatch compares the buffer index with this count, so
        // both have to restart together.
        world->m_UploadCount = 0;
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Entry user data: region column, row, layer and component index.
    struct EntryKey
    {
        uint32_t m_Component, m_Layer, m_RegionX, m_RegionY;
    };

    static uint64_t EncodeEntry(uint32_t component, uint32_t layer, uint32_t region_x, uint32_t region_y)
    {
        // Four fields of 16 bits, from the top: region row, region column, layer, component.
        // Component 3, layer 1, column 2, row 5 gives 0x0005000200010003. Component and layer are
        // masked, so an index above 65535 would come back as a different one; the column isn't
        // masked and must stay below 65536, or it would spill into the row.
        return (uint64_t)region_x << 32 | (uint64_t)region_y << 48 | (uint64_t)(layer & 0xFFFF) << 16 | (component & 0xFFFF);
    }

    static EntryKey DecodeEntry(uint64_t user_data)
    {
        // Must mirror EncodeEntry field by field. The row needs no mask, as the shift leaves just
        // its 16 bits.
        return EntryKey{(uint32_t)(user_data & 0xFFFF), (uint32_t)((user_data >> 16) & 0xFFFF), (uint32_t)((user_data >> 32) & 0xFFFF),
                        (uint32_t)(user_data >> 48)};
    }

    // The cell span of a region: columns [x0, x1), rows [y0, y1).
    struct RegionSpan
    {
        int64_t m_X0, m_Y0, m_X1, m_Y1;
    };

    static RegionSpan SpanOf(const TileGridCells& cells, uint32_t region_x, uint32_t region_y)
    {
        RegionSpan s;
        // Regions are counted from the lowest cell of the map, which may be negative, hence the
        // signed 64-bit arithmetic.
        s.m_X0 = (int64_t)cells.m_MinCellX + TILE_REGION_SIZE * region_x;
        s.m_Y0 = (int64_t)cells.m_MinCellY + TILE_REGION_SIZE * region_y;
        const int64_t x_end = (int64_t)cells.m_MinCellX + cells.m_ColumnCount, y_end = (int64_t)cells.m_MinCellY + cells.m_RowCount;
        // The last region of a row or column may be partly filled, so its end is cut to the end of
        // the map. If regions were 16 cells wide, a map of 20 columns starting at -5 would have
        // region 1 start at 11 and end at 15, not 27.
        s.m_X1 = s.m_X0 + TILE_REGION_SIZE < x_end ? s.m_X0 + TILE_REGION_SIZE : x_end;
        s.m_Y1 = s.m_Y0 + TILE_REGION_SIZE < y_end ? s.m_Y0 + TILE_REGION_SIZE : y_end;
        return s;
    }

    // Whether the frustum sees the cells [x0, x1) x [y0, y1) of the map.
    static bool SeesCells(const dmIntersection::Frustum& frustum, const TileGridComponent* c, int64_t x0, int64_t y0, int64_t x1,
                          int64_t y1)
    {
        const dmGameSystemDDF::TextureSet* ts = GetTextureSet(c)->m_TextureSet;
        const float w = (float)ts->m_TileWidth, h = (float)ts->m_TileHeight;
        // The end cells are exclusive, so they give the far edge directly: with tiles 16 wide,
        // cells [2, 4) cover 32 to 64. The box is in map space, and m_World takes it to the space
        // of the frustum.
        const Vector3 box_min(w * (float)x0, h * (float)y0, 0.0f), box_max(w * (float)x1, h * (float)y1, 0.0f);
        return dmIntersection::TestFrustumOBB(frustum, c->m_World, box_min, box_max);
    }

    static void Visibility(const dmRender::RenderListVisibilityParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_UserData;
        // The draw that follows copies only the rows this frustum sees.
        world->m_Frustum = *params.m_Frustum;
        world->m_HasFrustum = true;
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            dmRender::RenderListEntry& e = params.m_Entries[i];
            // An entry stands for one region of one layer, so a large map is culled piece by piece
            // and not as a whole.
            const EntryKey key = DecodeEntry(e.m_UserData);
            const TileGridComponent* c = world->m_Components[key.m_Component];
            const RegionSpan s = SpanOf(c->m_Cells, key.m_RegionX, key.m_RegionY);
            e.m_Visibility = SeesCells(*params.m_Frustum, c, s.m_X0, s.m_Y0, s.m_X1, s.m_Y1);
        }
    }

    // The part of the region the current draw's frustum sees: its rows,
    // then its columns within those rows (all of it when the draw did not
    // cull).
    static RegionPart VisiblePart(const TileGridWorld* world, const TileGridComponent* c, const EntryKey& key)
    {
        // Kept vertices cover the whole region, and this narrows what is copied from them. A
        // moving camera therefore changes the part, not the vertices. The results are offsets from
        // the region's first cell, with exclusive ends.
        const RegionSpan s = SpanOf(c->m_Cells, key.m_RegionX, key.m_RegionY);
        RegionPart v = {0, (uint32_t)(s.m_X1 - s.m_X0), 0, (uint32_t)(s.m_Y1 - s.m_Y0)};
        if (!world->m_HasFrustum)
            return v;
        const dmIntersection::Frustum& f = world->m_Frustum;
        // Rows are dropped from the low end, then from the high end, until one is seen. If a
        // region of 8 rows has rows 3 to 5 in view, this gives 3 and 6. Rows between two seen ones
        // are kept without a test. If no row is seen, both values meet at the end.
        while (v.m_FirstRow < v.m_EndRow && !SeesCells(f, c, s.m_X0, s.m_Y0 + v.m_FirstRow, s.m_X1, s.m_Y0 + v.m_FirstRow + 1))
            ++v.m_FirstRow;
        while (v.m_EndRow > v.m_FirstRow && !SeesCells(f, c, s.m_X0, s.m_Y0 + v.m_EndRow - 1, s.m_X1, s.m_Y0 + v.m_EndRow))
            --v.m_EndRow;
        const int64_t y0 = s.m_Y0 + v.m_FirstRow, y1 = s.m_Y0 + v.m_EndRow;
        // With no rows left the part is already empty, and testing columns against a box of no
        // height would gain nothing.
        if (y0 == y1)
            return v;
        // Columns are tested over the kept rows alone, which can cut more than the full height of
        // the region would when the view is rotated against the map.
        while (v.m_FirstColumn < v.m_EndColumn && !SeesCells(f, c, s.m_X0 + v.m_FirstColumn, y0, s.m_X0 + v.m_FirstColumn + 1, y1))
            ++v.m_FirstColumn;
        while (v.m_EndColumn > v.m_FirstColumn && !SeesCells(f, c, s.m_X0 + v.m_EndColumn - 1, y0, s.m_X0 + v.m_EndColumn, y1))
            --v.m_EndColumn;
        return v;
    }

    static void SetBlendFactors(uint32_t mode, dmRender::RenderObject* ro)
    {
        using namespace dmGraphics;
        // One row per blend mode, source factor first. Mode 0 expects colours already multiplied
        // by alpha. Modes 1 and 2 both add. Mode 4 gives source * (1 - destination) + destination:
        // 0.5 over 0.5 becomes 0.75.
        static const BlendFactor FACTORS[5][2] = {
            {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA}, {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE},
            {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE}, {BLEND_FACTOR_DST_COLOR, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
            {BLEND_FACTOR_ONE_MINUS_DST_COLOR, BLEND_FACTOR_ONE}};
        assert(mode <= 4); // the resource turns out-of-range modes away
        ro->m_SourceBlendFactor = FACTORS[mode][0];
        ro->m_DestinationBlendFactor = FACTORS[mode][1];
        ro->m_SetBlendFactors = 1;
    }

    static void RenderBatch(TileGridWorld* world, const dmRender::RenderListDispatchParams& params)
    {
        dmRender::HRenderContext render = world->m_Context->m_RenderContext;
        TileVertexWriter* writer = &world->m_Writer;
        // The first entry supplies material, texture, constants and blend mode for the whole
        // batch. Equal batch keys are what let it speak for the others.
        const TileGridComponent* first = world->m_Components[DecodeEntry(params.m_Buf[*params.m_Begin].m_UserData).m_Component];
        // Batches of one dispatch follow each other in the same array, so this position marks
        // where the current one begins.
        TileVertex* start = writer->m_Write;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const EntryKey key = DecodeEntry(params.m_Buf[*i].m_UserData);
            TileGridComponent* c = world->m_Components[key.m_Component];
            const TileGridCells& cells = c->m_Cells;
            // Same slot order as in InvalidateStaleRegions: layer, then region row, then region
            // column.
            RegionVertices* region =
                &c->m_RegionVertices[key.m_Layer * RegionCount(cells) + key.m_RegionY * cells.m_RegionColumns + key.m_RegionX];
            // Vertices are made when a region is first drawn after being invalidated, so regions
            // out of view cost nothing until they are seen. The transform goes into them, which
            // lets components at different places share one draw.
            if (!region->m_Valid)
            {
                const TextureSetResource* set = GetTextureSet(c);
                const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
                WriteRegionVertices(&cells, key.m_Layer, cells.m_LayerZ[key.m_Layer], key.m_RegionX, key.m_RegionY, c->m_World,
                                    (float)ts->m_TileWidth, (float)ts->m_TileHeight, (const float*)ts->m_TexCoords.m_Data,
                                    DrawableTileCount(set), region);
            }
            // A false result ends the batch early. What has been copied so far is still drawn, and
            // the remaining entries of this batch are left out.
            if (!CopyRegionVertices(region, VisiblePart(world, c, key), writer))
                break;
        }
        // Nothing was copied, perhaps because the frustum sees no row of these regions. Returning
        // here avoids a draw of zero vertices.
        if (writer->m_Write == start)
            return;
        // A dispatch needs a buffer of its own once an earlier one in the frame has uploaded, or
        // it would overwrite vertices still to be drawn. In the first dispatch 0 < 0 is false and
        // the current buffer serves. In the second, index 0 is below count 1 and a buffer is
        // added; its later batches see 1 < 1 and share it.
        if (dmRender::GetBufferIndex(render, world->m_VertexBuffer) < world->m_UploadCount)
            dmRender::AddRenderBuffer(render, world->m_VertexBuffer);
        // Relies on the capacity reserved in CompTileGridRender. A batch holds at least one entry,
        // so a dispatch can't need more objects than there are entries.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        dmRender::RenderObject* ro = &world->m_RenderObjects.Back();
        ro->Init();
        ro->m_VertexDeclarations[0] = world->m_VertexDeclaration;
        // The handle is taken before the data is uploaded. The END step fills this same buffer,
        // which is why a new buffer is added above and not at END.
        ro->m_VertexBuffers[0] = (dmGraphics::HVertexBuffer)dmRender::GetBuffer(render, world->m_VertexBuffer);
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        // Offsets count vertices, not bytes. If the first batch wrote 60 vertices and the second
        // 30, the second draws 30 starting at 60.
        ro->m_VertexStart = (uint32_t)(start - writer->m_Begin);
        ro->m_VertexCount = (uint32_t)(writer->m_Write - start);
        ro->m_Material = GetMaterial(first)->m_Material;
        const TextureResource* texture = GetTextureSet(first)->m_Texture;
        // A tile source without a texture leaves the first texture unit empty instead of reading
        // through null.
        ro->m_Textures[0] = texture ? texture->m_Texture : 0;
        if (first->m_RenderConstants)
            EnableRenderObjectConstants(ro, first->m_RenderConstants);
        SetBlendFactors((uint32_t)first->m_Cells.m_Resource->m_TileGrid->m_BlendMode, ro);
        dmRender::AddToRender(render, ro);
    }

    static void Dispatch(const dmRender::RenderListDispatchParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case dmRender::RENDER_LIST_OPERATION_BEGIN:
            // Each dispatch starts over in the same array. The vertices of the previous one were
            // handed to its buffer at END.
            world->m_Writer.m_Write = world->m_Writer.m_Begin;
            world->m_Writer.m_Full = false;
            world->m_RenderObjects.SetSize(0);
            break;
        case dmRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params);
            break;
        case dmRender::RENDER_LIST_OPERATION_END:
            // Visibility sets this again when the next draw culls. A following draw without
            // culling then copies whole regions and doesn't use the frustum of this one.
            world->m_HasFrustum = false;
            // One upload serves all batches of the dispatch. When nothing was written the count
            // stays as it is, so the next dispatch can use the same buffer.
            if (world->m_Writer.m_Write != world->m_Writer.m_Begin)
            {
                const uint32_t size = (uint32_t)((world->m_Writer.m_Write - world->m_Writer.m_Begin) * sizeof(TileVertex));
                dmRender::SetBufferData(world->m_Context->m_RenderContext, world->m_VertexBuffer, size, world->m_Writer.m_Begin,
                                        dmGraphics::BUFFER_USAGE_STREAM_DRAW);
                ++world->m_UploadCount;
            }
            break;
        default:
            break;
        }
    }

    static bool IsDrawn(const TileGridComponent* c)
    {
        // Both passes of CompTileGridRender use this test. They must agree, as the first sizes the
        // entries that the second writes.
        return IsUpdated(c) && c->m_Cells.m_OccupiedCount > 0;
    }

    static dmGameObject::UpdateResult CompTileGridRender(const dmGameObject::ComponentsRenderParams& params)
    {
        TileGridWorld* world = (TileGridWorld*)params.m_World;
        uint32_t count = 0;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            const TileGridComponent* c = world->m_Components[i];
            if (!IsDrawn(c))
                continue;
            for (uint32_t l = 0; l < c->m_Cells.m_LayerCount; ++l)
                count += (c->m_Cells.m_Layers[l] & 1) ? (uint32_t)c->m_Cells.m_RegionColumns * c->m_Cells.m_RegionRows : 0;
        }
        if (count == 0)
            return dmGameObject::UPDATE_RESULT_OK;
        // Render objects are added to the render context by address: grown before the frame's dispatch only.
        if (world->m_RenderObjects.Capacity() < count)
            world->m_RenderObjects.SetCapacity(count);
        dmRender::HRenderContext render = world->m_Context->m_RenderContext;
        dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(render, count);
        // The world is passed as user data to both callbacks, so the component indices in the
        // entries refer to this world's list.
        const uint8_t dispatch = dmRender::RenderListMakeDispatch(render, Dispatch, Visibility, world);
        dmRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            TileGridComponent* c = world->m_Components[i];
            if (!IsDrawn(c))
                continue;
            // Constants are part of the batch key, so a changed value needs a new key before the
            // entries below copy it.
            if (c->m_RenderConstants && AreRenderConstantsUpdated(c->m_RenderConstants))
                ReHash(c);
            // Comes after the late update has examined the regions and before the dispatch, which
            // would otherwise copy vertices of the old cells.
            InvalidateStaleRegions(c);
            const TileGridCells& cells = c->m_Cells;
            const dmGameSystemDDF::TextureSet* ts = GetTextureSet(c)->m_TextureSet;
            const uint32_t tag_list = dmRender::GetMaterialTagListKey(GetMaterial(c)->m_Material);
            for (uint32_t j = 0; j < cells.m_LayerCount; ++j)
            {
                if (!(cells.m_Layers[j] & 1))
                    continue;
                const float z = cells.m_LayerZ[j];
                for (uint32_t k = 0; k < cells.m_RegionRows; ++k)
                {
                    for (uint32_t l = 0; l < cells.m_RegionColumns; ++l)
                    {
                        // Occupancy is kept per region and not per layer, so a layer can get an
                        // entry for a region in which it has no tiles itself.
                        if (!(cells.m_Regions[k * cells.m_RegionColumns + l] & REGION_OCCUPIED))
                            continue;
                        const Vector4 p = c->m_World * Point3((float)(l * ts->m_TileWidth), (float)(k * ts->m_TileHeight), z);
                        write->m_WorldPosition = Point3(p.getXYZ());
                        // The order here is component, layer, column, row. In these loops l is the
                        // region column and k the region row.
                        write->m_UserData = EncodeEntry(i, j, l, k);
                        write->m_BatchKey = c->m_BatchKey;
                        write->m_TagListKey = tag_list;
                        write->m_Dispatch = dispatch;
                        write->m_MajorOrder = dmRender::RENDER_ORDER_WORLD;
                        write->m_MinorOrder = 0;
                        ++write;
                    }
                }
            }
        }
        // Passing the write position as the end leaves out the reserved entries that empty regions
        // didn't use.
        dmRender::RenderListSubmit(render, entries, write);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompTileGridOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        TileGridComponent* c = (TileGridComponent*)*params.m_UserData;
        const dmMessage::Message* m = params.m_Message;
        // Enabling and disabling change one bit. Cells, constants and kept vertices stay, so a map
        // comes back as it was.
        if (m->m_Id == MSG_ENABLE)
            c->m_Flags |= TILEGRID_ENABLED;
        else if (m->m_Id == MSG_DISABLE)
            c->m_Flags &= ~TILEGRID_ENABLED;
        else if (m->m_Id == MSG_RESET_CONSTANT && m->m_Descriptor && c->m_RenderConstants)
            ClearRenderConstant(c->m_RenderConstants, ((const dmGameSystemDDF::ResetConstantTileMap*)m->m_Data)->m_NameHash);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static void CompTileGridOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        TileGridComponent* c = (TileGridComponent*)*params.m_UserData;
        // On failure the kept vertices and the batch key are left untouched and the error is
        // logged.
        if (CreateTileGrid(&c->m_Cells, (TileGridResource*)params.m_Resource) == 0)
        {
            dmLogError("Could not recreate tile grid component, not reloaded.");
            return;
        }
        // The new cells may have another number of layers or regions, so the slots must be sized
        // again before the next draw indexes them.
        ResetRegionVertices(c);
        ReHash(c);
    }

    static bool GetConstantOverride(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        TileGridComponent* c = (TileGridComponent*)user_data;
        // False means the component has no value of its own for this constant, either because none
        // were ever set or because this id is not among them.
        return c->m_RenderConstants && GetRenderConstant(c->m_RenderConstants, id, out);
    }

    static dmGameObject::PropertyResult SetConstantOverride(void* user_data, HashValue64 id, int32_t value_index,
                                                            const uint32_t* element_index, const dmGameObject::PropertyVar& value)
    {
        TileGridComponent* c = (TileGridComponent*)user_data;
        // Most maps may never set a constant, so the store is made on the first attempt.
        // CompTileGridDestroy frees it.
        if (!c->m_RenderConstants)
            c->m_RenderConstants = CreateRenderConstants();
        const dmGameObject::PropertyResult r =
            SetRenderConstant(c->m_RenderConstants, GetMaterial(c)->m_Material, id, value_index, element_index, value);
        // The new value is part of the batch key. Without this, the component could share a draw
        // with one whose constants differ.
        if (r == dmGameObject::PROPERTY_RESULT_OK)
            ReHash(c);
        return r;
    }

    static int32_t OptionIndex(const dmGameObject::PropertyOptions& options)
    {
        // The result of the lookup is not checked, so the zero is the index used when the call
        // leaves it unset.
        int32_t index = 0;
        dmGameObject::GetPropertyOptionsIndex(&options, 0, &index);
        return index;
    }

    static dmGameObject::PropertyResult CompTileGridGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                                dmGameObject::PropertyDesc& out)
    {
        TileGridComponent* c = (TileGridComponent*)*params.m_UserData;
        HResourceFactory factory = ((TileGridWorld*)params.m_World)->m_Context->m_Factory;
        // Material and tile source report the resource in use, override or not. Other ids are
        // looked up as constants of the current material.
        if (params.m_PropertyId == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), out);
        if (params.m_PropertyId == PROP_TILE_SOURCE)
            return GetResourceProperty(factory, GetTextureSet(c), out);
        return GetMaterialConstant(GetMaterial(c)->m_Material, params.m_PropertyId, OptionIndex(params.m_Options), out, true,
                                   GetConstantOverride, c);
    }

    static dmGameObject::PropertyResult CompTileGridSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        TileGridComponent* c = (TileGridComponent*)*params.m_UserData;
        HResourceFactory factory = ((TileGridWorld*)params.m_World)->m_Context->m_Factory;
        if (params.m_PropertyId == PROP_MATERIAL)
            return SetResourceProperty(factory, params.m_Value, &MATERIAL_EXT_HASH, 1, (void**)&c->m_MaterialOverride);
        if (params.m_PropertyId == PROP_TILE_SOURCE)
        {
            const dmGameObject::PropertyResult r =
                SetResourceProperty(factory, params.m_Value, &TEXTURE_SET_EXT_HASH, 1, (void**)&c->m_TextureSetOverride);
            // The tile source is hashed into the batch key. The kept vertices need no work here:
            // the next late update sees another source and invalidates them.
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                ReHash(c);
            return r;
        }
        return SetMaterialConstant(GetMaterial(c)->m_Material, params.m_PropertyId, params.m_Value, OptionIndex(params.m_Options),
                                   SetConstantOverride, c);
    }

    static bool IsEnabledNode(const dmGameObject::SceneNode* node)
    {
        // The node's component data must be the pointer that CompTileGridGet returns.
        return (((const TileGridComponent*)node->m_ComponentData)->m_Flags & TILEGRID_ENABLED) != 0;
    }

    static void CompTileGridIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        IterateEnabledProperty(it, node, IsEnabledNode);
    }

    static dmGameObject::Result CompTileGridTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        // One context is shared by the worlds of this type, which keep a pointer to it.
        // CompTileGridTypeDestroy frees it, so the worlds have to be deleted first.
        TileGridContext* context = new TileGridContext();
        context->m_RenderContext = (dmRender::HRenderContext)ContextRegistryGet(ctx->m_Contexts, "render");
        context->m_Factory = ctx->m_Factory;
        // The default is 16 tile maps. CompTileGridNewWorld takes this as one of its two limits.
        context->m_MaxTileGridCount = dmConfigFile::GetCount(ctx->m_Config, "tilemap.max_count", 16, dmConfigFile::MAX_COUNT);
        // Each world keeps vertices for this many tiles from its start.
        context->m_MaxTileCount = dmConfigFile::GetCount(ctx->m_Config, "tilemap.max_tile_count", 2048, MAX_TILE_COUNT);

        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_TILEGRID);
        // Needed because the create function stores the component pointer in the user data, and
        // the other callbacks read it from there.
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        // The late update reads the world matrix of each updated instance that has occupied
        // regions, so the type declares that it depends on transforms.
        dmGameObject::ComponentTypeSetReadsTransforms(type, true);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompTileGridNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompTileGridDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompTileGridCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompTileGridDestroy);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompTileGridAddToUpdate);
        dmGameObject::ComponentTypeSetGetFn(type, CompTileGridGet);
        dmGameObject::ComponentTypeSetLateUpdateFn(type, CompTileGridLateUpdate);
        dmGameObject::ComponentTypeSetRenderFn(type, CompTileGridRender);
        dmGameObject::ComponentTypeSetOnMessageFn(type, CompTileGridOnMessage);
        dmGameObject::ComponentTypeSetOnReloadFn(type, CompTileGridOnReload);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompTileGridGetProperty);
        dmGameObject::ComponentTypeSetSetPropertyFn(type, CompTileGridSetProperty);
        dmGameObject::ComponentTypeSetPropertyIteratorFn(type, CompTileGridIterProperties);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompTileGridTypeDestroy(const dmGameObject::ComponentTypeCreateCtx*, dmGameObject::ComponentType* type)
    {
        // Deletes the context alone. The render context and resource factory in it are borrowed
        // and stay with their owners.
        delete (TileGridContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    // Registration is given the address of this object, so it has static storage and not a place
    // on the stack.
    static dmGameObject::ComponentTypeDescriptor g_TileGridComponentTypeDescriptor;
}

void ComponentTypeTileMap()
{
    // Ties the type name "tilemapc" to the two functions that build and tear down the type. The
    // other callbacks are reached through what CompTileGridTypeCreate sets.
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameSystem::g_TileGridComponentTypeDescriptor, "tilemapc",
                                                  dmGameSystem::CompTileGridTypeCreate, dmGameSystem::CompTileGridTypeDestroy);
}
