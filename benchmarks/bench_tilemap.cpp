// A 256 by 256 tile map per frame, in ns per tile: the tile map component
// of a game object ("tilemap.max_tile_count" 65536: late update, render
// entries, dispatch writing the vertices, upload and draw on Mesa's
// headless GL ES), its region update with the changed region's vertices
// written again and every region's copied, and a plain loop writing the same
// quads, in one run.

#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "dlib/configfile.h"
#include "extension/context_registry.h"
#include "gameobject/gameobject.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/components/comp_tilegrid_cells.h"
#include "gamesys/components/comp_tilegrid_vertices.h"
#include "gamesys/gamesys.h"
#include "render_test_util.h"
#include "resource/resource.h"

// Declared by hand here. Scene calls each one before the call that sets up the registered resource
// or component types.
void ComponentTypeTileMap();
void ResourceTypeTileMap();

using namespace dmGameSystem;

namespace
{
    const uint32_t SIZE = 256;
    // 65,536 tiles, the same number as the tile limit in the settings that Scene loads.
    const uint32_t TILES = SIZE * SIZE;

    // A tile map resource built in memory, with no file behind it. The resource points to the
    // grid, the grid to its layer and the layer to the cells, all members of the same object, so a
    // Map must stay where it was built: a copy would still point into the first one.
    struct Map
    {
        std::vector<dmGameSystemDDF::TileCell> m_Cells;
        dmGameSystemDDF::TileLayer             m_Layer = {};
        dmGameSystemDDF::TileGrid              m_Grid = {};
        TileGridResource                       m_Resource = {};
        TileGridCells                          m_TileCells = {};
        std::vector<float>                     m_TexCoords;
        std::vector<TileVertex>                m_Memory; // "tilemap.max_tile_count" 65536
        dmGameSystemDDF::TextureSet            m_TileSourceDDF = {};
        TextureSetResource                     m_TileSource;
        MaterialResource                       m_Material;

        // The texture coordinates are eight floats for each of four tiles, all 0.5. The vertex
        // memory has room for every tile of the map, so a full map fits exactly.
        Map() : m_Cells(TILES), m_TexCoords(4 * 8, 0.5f), m_Memory(TILES * TILE_VERTEX_COUNT)
        {
            m_TileSourceDDF.m_TileWidth = 16;
            m_TileSourceDDF.m_TileHeight = 16;
            m_TileSourceDDF.m_TileCount = 4;
            m_TileSourceDDF.m_TexCoords.m_Data = (uint8_t*)m_TexCoords.data();
            // The count is in bytes, not floats: 32 floats are 128 bytes.
            m_TileSourceDDF.m_TexCoords.m_Count = (uint32_t)(m_TexCoords.size() * sizeof(float));
            m_TileSource.m_Texture = 0;
            m_TileSource.m_TextureSet = &m_TileSourceDDF;
            m_Resource.m_TextureSet = &m_TileSource;
            m_Resource.m_Material = &m_Material;
            for (uint32_t i = 0; i < TILES; ++i)
            {
                // Cells go row by row and none is left empty. Cell 257 is at x 1, y 1, shows tile
                // 1 and is flipped, since its index is odd.
                m_Cells[i] = {};
                m_Cells[i].m_X = (int32_t)(i % SIZE);
                m_Cells[i].m_Y = (int32_t)(i / SIZE);
                m_Cells[i].m_Tile = i % 4;
                m_Cells[i].m_HFlip = i & 1;
            }
            m_Layer.m_IsVisible = 1;
            m_Layer.m_Cell.m_Data = m_Cells.data();
            m_Layer.m_Cell.m_ArrayCount = TILES;
            m_Grid.m_Layers.m_Data = &m_Layer;
            m_Grid.m_Layers.m_ArrayCount = 1;
            m_Resource.m_TileGrid = &m_Grid;
            m_Resource.m_ColumnCount = SIZE;
            m_Resource.m_RowCount = SIZE;
            // Comes last because the grid is made from the resource, which needs its layer, cells
            // and sizes filled in by now.
            CreateTileGrid(&m_TileCells, &m_Resource);
        }
        // The body runs before the members are destroyed, so the resource and its cells still
        // exist while the grid is taken down.
        ~Map() { DestroyTileGrid(&m_TileCells); }
    };
}

// The processor's part of a tile map frame by itself: region update, vertex writing and copying,
// with no component, render list or graphics calls.
static void BM_TileMapCellsAndVertices(benchmark::State& state)
{
    Map map;
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(10, 20, 0));
    // Each region's vertices are kept; the changed one is written again.
    std::vector<RegionVertices> kept((size_t)map.m_TileCells.m_RegionColumns * map.m_TileCells.m_RegionRows);
    for (auto _ : state)
    {
        SetTileGridTile(&map.m_TileCells, 0, 5, 5, 1, 0); // one changed region per frame
        map.m_TileCells.m_OccupiedCount = UpdateRegions(&map.m_TileCells);
        // Clearing the flag sends region 0 through the writing branch below in every round; a
        // region that is still valid goes straight to the copy.
        kept[0].m_Valid = false;
        // The writer starts again at the front of the same memory in each round, with its end one
        // past the last vertex, so rounds overwrite each other and do not fill the buffer up.
        TileVertexWriter w = {map.m_Memory.data(), map.m_Memory.data(), map.m_Memory.data() + map.m_Memory.size(), false};
        for (uint32_t ry = 0; ry < map.m_TileCells.m_RegionRows; ++ry)
            for (uint32_t rx = 0; rx < map.m_TileCells.m_RegionColumns; ++rx)
            {
                // Regions are stored row by row, the same layout that the size of the vector was
                // computed for.
                RegionVertices& region = kept[ry * map.m_TileCells.m_RegionColumns + rx];
                if (!region.m_Valid)
                    WriteRegionVertices(&map.m_TileCells, 0, 0, rx, ry, world, 16, 16, map.m_TexCoords.data(), 4, &region);
                CopyRegionVertices(&region, WHOLE_REGION, &w);
            }
        benchmark::DoNotOptimize(w.m_Write);
    }
    state.SetItemsProcessed(state.iterations() * TILES);
    // Tiles per second, inverted to time per tile: a round of 655 us comes to about 10 ns per
    // tile.
    state.counters["ns_per_tile"] = benchmark::Counter((double)TILES * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TileMapCellsAndVertices)->Unit(benchmark::kMicrosecond);

// The same quads written by a loop that knows every cell is filled.
static void BM_PlainQuads(benchmark::State& state)
{
    Map map;
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(10, 20, 0));
    // The corners of a unit square as two triangles: (0, 0), (1, 0), (1, 1) and (1, 1), (0, 1),
    // (0, 0).
    const float xs[TILE_VERTEX_COUNT] = {0, 1, 1, 1, 0, 0}, ys[TILE_VERTEX_COUNT] = {0, 0, 1, 1, 1, 0};
    for (auto _ : state)
    {
        TileVertex* out = map.m_Memory.data();
        for (uint32_t i = 0; i < TILES; ++i)
            for (uint32_t v = 0; v < TILE_VERTEX_COUNT; ++v, ++out)
            {
                // The integer remainder and quotient give column and row, and the corner is added
                // before scaling to 16 units. For tile 257 and corner (1, 1) that is (32, 32),
                // which the world matrix moves to (42, 52).
                const dmVMath::Vector4 p = world * dmVMath::Point3(16.0f * (i % SIZE + xs[v]), 16.0f * (i / SIZE + ys[v]), 0);
                out->m_Position[0] = p.getX();
                out->m_Position[1] = p.getY();
                out->m_Position[2] = p.getZ();
                // The remainder keeps the reads inside the first tile's eight floats. All
                // coordinates are equal, so the choice of index does not change the result.
                out->m_UV[0] = map.m_TexCoords[v % 8];
                out->m_UV[1] = map.m_TexCoords[(v + 1) % 8];
            }
        benchmark::DoNotOptimize(map.m_Memory.data());
    }
    state.counters["ns_per_tile"] = benchmark::Counter((double)TILES * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainQuads)->Unit(benchmark::kMicrosecond);

namespace
{
    // One game object with the map as its tile map component, in a
    // collection of a register holding the tile map component type.
    struct Scene
    {
        // Borrowed from main, which keeps it alive while the benchmarks run; the scene does not
        // delete it.
        rendertest::Fixture&               m_Fixture;
        Map                                m_Map;
        HContextRegistry                   m_Contexts = ContextRegistryCreate();
        // Its address is handed out as the context of the resource type, so it has to live as long
        // as the registration.
        dmGameSystem::PhysicsContext       m_Physics = {};
        dmHashTable64<void*>               m_ResourceContexts;
        HResourceFactory                   m_Factory = 0;
        HConfigFile                        m_Config = 0;
        dmGameObject::HRegister            m_Register = dmGameObject::NewRegister();
        dmGameObject::ComponentTypeCreateCtx m_CreateCtx = {};
        dmGameObject::ComponentType*       m_Type = 0;
        dmGameObject::HCollection          m_Collection = 0;
        dmGameObject::HInstance            m_Instance = 0;
        // The component's create function stores its pointer here. Later calls get the address of
        // this field, and the benchmark casts the value to reach the component's cells.
        uintptr_t                          m_UserData = 0;
        void*                              m_World = 0;

        // Built from the bottom up: settings and contexts, the factory with its resource type, the
        // component types, and then the collection, whose world is looked up by the index of the
        // tile map type.
        explicit Scene(rendertest::Fixture& fixture) : m_Fixture(fixture)
        {
            const char settings[] = "[tilemap]\nmax_tile_count = 65536\n";
            dmConfigFile::LoadFromBuffer("bench", settings, (uint32_t)strlen(settings), 0, 0, &m_Config);
            ContextRegistrySet(m_Contexts, "render", fixture.m_Render);
            // The component type needs its resource type, in a factory over no files.
            dmResource::NewFactoryParams fp;
            dmResource::SetDefaultNewFactoryParams(&fp);
            m_Factory = dmResource::NewFactory(&fp, "file:.");
            m_ResourceContexts.SetCapacity(1, 1);
            m_ResourceContexts.Put(dmHashString64("tilemapc"), &m_Physics);
            ResourceTypeTileMap();
            dmResource::RegisterTypes(m_Factory, &m_ResourceContexts);
            m_CreateCtx.m_Factory = m_Factory;
            m_CreateCtx.m_Contexts = m_Contexts;
            m_CreateCtx.m_Config = m_Config;
            m_CreateCtx.m_Register = m_Register;
            ComponentTypeTileMap();
            dmGameObject::CreateRegisteredComponentTypes(&m_CreateCtx);
            // The type is found by name, as its index depends on which types are registered and in
            // what order.
            for (uint32_t i = 0; i < dmGameObject::GetNumComponentTypes(m_Register); ++i)
                if (strcmp(dmGameObject::GetComponentType(m_Register, i)->m_Name, "tilemapc") == 0)
                    m_Type = dmGameObject::GetComponentType(m_Register, i);
            m_Collection = dmGameObject::NewCollection("bench", m_Factory, m_Register, 16, 0);
            m_Instance = dmGameObject::New(m_Collection, 0);
            m_World = dmGameObject::GetWorld(m_Collection, m_Type->m_TypeIndex);
            // Map leaves this handle open because a material can only be made with the fixture; it
            // is set before the component is created from the resource.
            m_Map.m_Material.m_Material = fixture.NewMaterial({"tile"}, dmVMath::Vector4(1.0f));
            dmGameObject::ComponentCreateParams create = {};
            create.m_Instance = m_Instance;
            create.m_Position = dmVMath::Point3(10.0f, 20.0f, 0.0f);
            create.m_Rotation = dmVMath::Quat::identity();
            create.m_Resource = &m_Map.m_Resource;
            create.m_World = m_World;
            create.m_Context = m_Type->m_Context;
            create.m_UserData = &m_UserData;
            // The component is created through its type's function table, since its resource
            // exists only in memory and the game object has no prototype to bring it in. For the
            // same reason the destructor destroys it by hand.
            m_Type->m_CreateFunction(create);
            dmGameObject::ComponentAddToUpdateParams add = {};
            add.m_World = m_World;
            add.m_UserData = &m_UserData;
            m_Type->m_AddToUpdateFunction(add);
        }

        // Users go before what they use: the component while its world still exists, then the
        // collection, the component types and their register, then the resource types with their
        // factory, and last the settings and contexts that the types were created with.
        ~Scene()
        {
            dmGameObject::ComponentDestroyParams destroy = {};
            destroy.m_World = m_World;
            destroy.m_UserData = &m_UserData;
            m_Type->m_DestroyFunction(destroy);
            dmGameObject::DeleteCollection(m_Collection);
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DestroyRegisteredComponentTypes(&m_CreateCtx);
            dmGameObject::DeleteRegister(m_Register);
            dmResource::DeregisterTypes(m_Factory, &m_ResourceContexts);
            dmResource::DeleteFactory(m_Factory);
            dmConfigFile::Delete(m_Config);
            ContextRegistryDestroy(m_Contexts);
        }

        // Late update, render entries, then the render list drawn: the
        // dispatch writes the vertices, uploads and draws them.
        void Frame()
        {
            dmGameObject::UpdateContext context;
            context.m_DT = 1.0f / 60.0f;
            dmGameObject::ComponentsUpdateParams update = {m_Collection, &context, m_World, m_Type->m_Context};
            dmGameObject::ComponentsUpdateResult result;
            // Runs before the render function, so that a tile changed since the last frame is
            // taken up before the map is submitted.
            m_Type->m_LateUpdateFunction(update, result);
            dmRender::HRenderContext render = m_Fixture.m_Render;
            // The render function submits its entries to the open list, so it has to run between
            // begin and end.
            dmRender::RenderListBegin(render);
            m_Type->m_RenderFunction(dmGameObject::ComponentsRenderParams{m_Collection, m_World, m_Type->m_Context});
            dmRender::RenderListEnd(render);
            dmRender::DrawRenderList(render, 0, 0, 0, dmRender::SORT_BACK_TO_FRONT);
            // Leaves the render context empty for the next frame, so that objects do not pile up
            // over the rounds.
            dmRender::ClearRenderObjects(render);
        }
    };

    // Benchmark functions receive only their state, so the fixture reaches them through this
    // pointer. It is set only while main runs the benchmarks.
    rendertest::Fixture* g_Fixture = 0;
}

// The whole path of a frame through the real component, to set beside the two loops above, which
// only fill memory.
static void BM_TileMapComponentFrame(benchmark::State& state)
{
    Scene scene(*g_Fixture);
    const TileGridWorld* world = (const TileGridWorld*)scene.m_World;
    TileGridComponent* c = (TileGridComponent*)scene.m_UserData;
    for (auto _ : state)
    {
        SetTileGridTile(&c->m_Cells, 0, 5, 5, 1, 0); // one changed region per frame
        scene.Frame();
    }
    // Waits, after the timed loop, for the graphics work still queued, so that it is done before
    // the scene is torn down.
    glFinish();
    // Counts the vertices in the writer as the last frame left it. A map drawn in full gives
    // 65,536; a smaller number means that tiles were left out and the time per tile is not
    // comparable.
    state.counters["tiles_drawn"] = benchmark::Counter((double)(world->m_Writer.m_Write - world->m_Writer.m_Begin) / TILE_VERTEX_COUNT);
    state.counters["ns_per_tile"] = benchmark::Counter((double)TILES * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TileMapComponentFrame)->Unit(benchmark::kMicrosecond);

// The benchmarks run inside the callback because the fixture needs the window that it receives.
// Flags are parsed before that, so they are taken out of the arguments first.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // Without call verification, as a release engine runs.
        rendertest::Fixture fixture(window, 64, 0, 0, 0);
        g_Fixture = &fixture;
        benchmark::RunSpecifiedBenchmarks();
        // The fixture is a local of the callback and ends with it, so the pointer is cleared
        // before it would dangle.
        g_Fixture = 0;
    });
    return 0;
}
