// Mesh components drawn headless: local and world space give the same
// pixels, local-space meshes of one buffer share a graphics buffer that a
// buffer reload re-uploads once, world-space strips stay apart, a render
// target's colour shows through a mesh textured with it (also after the
// target is recreated), and recreated meshes and materials switch space.

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "gamesys/components/comp_mesh.h"
#include "gamesys/components/comp_mesh_streams.h"
#include "gamesys/resources/res_render_target.h"
#include "world_fixture.h"

using namespace gamesystest;

void ComponentTypeMesh();

namespace
{
    const Rgb BLACK{0, 0, 0};
    const Rgb RED{255, 0, 0};

    struct MeshScene : World
    {
        MeshScene(dmPlatform::HWindow window, const char* collection, const char* settings = "")
        : World(window, {.m_Settings = settings})
        {
            LoadMain(collection);
        }

        static void RegisterOnce()
        {
            static bool once = false;
            if (!once)
            {
                once = true;
                ComponentTypeMesh();
            }
        }

        dmGameSystem::MeshComponent* Mesh(const char* id, dmGameSystem::MeshWorld** world = 0)
        {
            return (dmGameSystem::MeshComponent*)Component(id, "mesh", (void**)world);
        }

        // Reloads a buffer resource with new positions (3 values each).
        void SetPositions(const char* path, std::vector<float> positions, std::vector<float> texcoords)
        {
            dmBufferDDF::StreamDesc streams[2];
            memset(streams, 0, sizeof(streams));
            const char* names[] = {"position", "texcoord0"};
            std::vector<float>* values[] = {&positions, &texcoords};
            for (uint32_t i = 0; i < 2; ++i)
            {
                streams[i].m_Name = names[i];
                streams[i].m_NameHash = dmHashString64(names[i]);
                streams[i].m_ValueType = dmBufferDDF::VALUE_TYPE_FLOAT32;
                streams[i].m_ValueCount = 3 - i;
                streams[i].m_F.m_Data = values[i]->data();
                streams[i].m_F.m_ArrayCount = (uint32_t)values[i]->size();
            }
            dmBufferDDF::BufferDesc desc;
            desc.m_Streams.m_Data = streams;
            desc.m_Streams.m_ArrayCount = 2;
            dmArray<uint8_t> bytes;
            dmDDF::SaveMessageToArray(&desc, dmBufferDDF::BufferDesc::m_DDFDescriptor, bytes);
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(m_Factory, dmHashString64(path), bytes.Begin(), bytes.Size()));
        }
    };

    int MaxChannelDifference(const Rgb& a, const Rgb& b)
    {
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
}

// The same turned and scaled square in local space (the GPU applies the
// world transform) and in world space (the CPU moves its vertices) gives
// the same pixels, 300 columns apart.
TEST(Mesh, LocalAndWorldSpaceSamePixels)
{
    MeshScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MeshScene scene(window, "/mesh/spaces.collectionc");
        scene.Step(0.0f);
        const uint32_t size = 96;
        std::vector<uint8_t> local(size * size * 4), world(size * size * 4);
        dmGraphics::ReadPixels(scene.m_Graphics, 40, 60, size, size, local.data(), (uint32_t)local.size());
        dmGraphics::ReadPixels(scene.m_Graphics, 340, 60, size, size, world.data(), (uint32_t)world.size());
        uint32_t coloured = 0, worst = 0;
        for (uint32_t i = 0; i < size * size; ++i)
        {
            const Rgb a{local[i * 4 + 2], local[i * 4 + 1], local[i * 4]}, b{world[i * 4 + 2], world[i * 4 + 1], world[i * 4]};
            coloured += !(a == BLACK);
            worst = std::max(worst, (uint32_t)MaxChannelDifference(a, b));
        }
        EXPECT_GT(coloured, 1500u); // about 64 x 48 pixels of square
        EXPECT_LE(worst, 1u);
    });
}

// Two local-space meshes of one buffer share one graphics buffer (count 2);
// destroying one keeps it, destroying both puts it on the free list, and
// the next local-space mesh takes it from there.
TEST(Mesh, LocalSpaceMeshesShareOneBuffer)
{
    MeshScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MeshScene scene(window, "/mesh/spaces.collectionc");
        dmGameSystem::MeshWorld* world = 0;
        dmGameSystem::MeshComponent* a = scene.Mesh("/local", &world);
        ASSERT_NE(nullptr, a);
        const HashValue64 name = dmGameSystem::GetBuffer(a)->m_NameHash;
        EXPECT_EQ(dmGameSystem::GetBuffer(a), dmGameSystem::GetBuffer(scene.Mesh("/local2")));
        ASSERT_EQ(1u, world->m_SharedBuffers.Size()); // the world-space square takes none
        dmGameSystem::SharedVertexBuffer* shared = world->m_SharedBuffers.Get(name);
        ASSERT_NE(nullptr, shared);
        EXPECT_EQ(2, shared->m_RefCount);
        const dmGraphics::HVertexBuffer buffer = shared->m_Buffer;
        scene.Step(0.0f);
        EXPECT_EQ(3u, scene.m_RenderObjects);

        dmGameObject::Delete(scene.m_Collection, scene.Instance("/local"), false);
        dmGameObject::PostUpdate(scene.m_Collection);
        shared = world->m_SharedBuffers.Get(name);
        ASSERT_NE(nullptr, shared);
        EXPECT_EQ(1, shared->m_RefCount);
        dmGameObject::Delete(scene.m_Collection, scene.Instance("/local2"), false);
        dmGameObject::PostUpdate(scene.m_Collection);
        EXPECT_EQ(nullptr, world->m_SharedBuffers.Get(name));
        ASSERT_EQ(1u, world->m_FreeBuffers.Size());
        EXPECT_EQ(buffer, world->m_FreeBuffers[0]);

        dmGameObject::HInstance again = dmGameObject::New(scene.m_Collection, "/mesh/local_square.goc");
        ASSERT_NE(0u, (uintptr_t)again);
        EXPECT_EQ(0u, world->m_FreeBuffers.Size());
        EXPECT_EQ(buffer, world->m_SharedBuffers.Get(name)->m_Buffer);
    });
}

// A world holds "mesh.max_count" meshes; one more is refused with the
// full-buffer error naming the setting, and takes no shared buffer.
TEST(Mesh, WorldFull)
{
    MeshScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MeshScene scene(window, "/mesh/spaces.collectionc", "[mesh]\nmax_count = 3\n");
        dmGameSystem::MeshWorld* world = 0;
        dmGameSystem::MeshComponent* c = scene.Mesh("/local", &world);
        ASSERT_NE(nullptr, c);
        CapturedLog log;
        EXPECT_EQ(0u, (uintptr_t)dmGameObject::New(scene.m_Collection, "/mesh/local_square.goc"));
        EXPECT_TRUE(log.Contains("Mesh could not be created since the buffer is full (3). Increase the 'mesh.max_count' value")) << log.Text();
        EXPECT_EQ(2, world->m_SharedBuffers.Get(dmGameSystem::GetBuffer(c)->m_NameHash)->m_RefCount);
    });
}

// Reloading the buffer re-uploads the shared graphics buffer once, at the
// next update, and the square is drawn from the new vertices.
TEST(Mesh, BufferReloadUploadsOnce)
{
    MeshScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MeshScene scene(window, "/mesh/spaces.collectionc");
        dmGameSystem::MeshWorld* world = 0;
        ASSERT_NE(nullptr, scene.Mesh("/local2", &world));
        scene.Step(0.0f);
        scene.Step(0.0f);
        const uint32_t uploads = world->m_Uploads;
        EXPECT_FALSE(scene.PixelAt(116, 316) == BLACK); // inside the 32-pixel square at (100, 300)
        EXPECT_EQ(BLACK, scene.PixelAt(150, 316));

        // Twice as wide.
        scene.SetPositions("/mesh/square.bufferc", {0, 0, 0, 64, 0, 0, 64, 32, 0, 64, 32, 0, 0, 32, 0, 0, 0, 0},
                           {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0});
        scene.Step(0.0f);
        EXPECT_EQ(uploads + 1, world->m_Uploads);
        scene.Step(0.0f);
        EXPECT_EQ(uploads + 1, world->m_Uploads);
        EXPECT_FALSE(scene.PixelAt(150, 316) == BLACK);
    });
}

// Two world-space strips are one batch but two draws: merged into one
// strip they would be joined by triangles across the space between them.
TEST(Mesh, WorldSpaceStripsDrawnApart)
{
    MeshScene::RegisterOnce();
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MeshScene scene(window, "/mesh/strips.collectionc");
        scene.Step(0.0f);
        EXPECT_EQ(2u, scene.m_RenderObjects);
        EXPECT_EQ(RED, scene.PixelAt(36, 36));
        EXPECT_EQ(RED, scene.PixelAt(236, 136));
        for (int32_t x = 60; x < 220; x += 20)
            EXPECT_EQ(BLACK, scene.PixelAt(x, 20 + (x - 20) / 2)) << x;
    });
}

namespace
{
    // One frame that draws the red quad into the target, then the window
    // through the meshes textured with it.
    void DrawThroughTarget(MeshScene& scene, dmGameSystem::RenderTargetResource* target, dmRender::HPredicate offscreen)
    {
        dmGameObject::UpdateContext context;
        context.m_DT = 0.0f;
        dmGameObject::Update(scene.m_Collection, &context);
        dmRender::RenderListBegin(scene.m_Render);
        dmGameObject::Render(scene.m_Collection);
        dmRender::RenderListEnd(scene.m_Render);

        const dmGraphics::RenderTargetBindingParams binding;
        dmGraphics::SetRenderTarget(scene.m_Graphics, target->m_RenderTarget, binding);
        dmGraphics::SetViewport(scene.m_Graphics, 0, 0, 64, 32);
        dmGraphics::Clear(scene.m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT, 0, 0, 0, 255, 1.0f, 0);
        dmRender::SetViewMatrix(scene.m_Render, Matrix4::identity());
        dmRender::SetProjectionMatrix(scene.m_Render, Matrix4::orthographic(0.0f, 64.0f, 0.0f, 32.0f, -1.0f, 1.0f));
        dmRender::DrawRenderList(scene.m_Render, offscreen, 0, 0, dmRender::SORT_BACK_TO_FRONT);
        dmRender::ClearRenderObjects(scene.m_Render);
        dmGraphics::SetRenderTarget(scene.m_Graphics, 0, binding);

        const uint32_t w = dmGraphics::GetWindowWidth(scene.m_Graphics), h = dmGraphics::GetWindowHeight(scene.m_Graphics);
        dmGraphics::SetViewport(scene.m_Graphics, 0, 0, (int32_t)w, (int32_t)h);
        dmGraphics::Clear(scene.m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT, 0, 0, 0, 255, 1.0f, 0);
        dmRender::SetProjectionMatrix(scene.m_Render, Matrix4::orthographic(0.0f, (float)w, 0.0f, (float)h, -1.0f, 1.0f));
        dmRender::DrawRenderList(scene.m_Render, scene.m_Predicate, 0, 0, dmRender::SORT_BACK_TO_FRONT);
        dmRender::ClearRenderObjects(scene.m_Render);
        dmGameObject::PostUpdate(scene.m_Collection);
    }
}

// A red quad drawn into the render target reads back red through a mesh
// textured with the target; so it does after the target was set from
// another target's file and after a reload of its unchanged file, each of
// which makes new attachments (the mesh draws the current one).
TEST(Mesh, RenderTargetThroughMesh)
{
    MeshScene::RegisterOnce();
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            MeshScene scene(window, "/mesh/target.collectionc");
            const char* path = "/render/target.render_targetc";
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, path, &resource));
            dmGameSystem::RenderTargetResource* target = (dmGameSystem::RenderTargetResource*)resource;
            dmRender::HPredicate offscreen = dmRender::NewPredicate();
            dmRender::AddPredicateTag(offscreen, dmHashString64("offscreen"));
            const std::vector<uint8_t> other = scene.RawResource("/render/nodepth.render_targetc");
            const char* steps[] = {"as loaded", "set from another target", "reloaded unchanged"};
            for (const char* step : steps)
            {
                SCOPED_TRACE(step);
                if (step == steps[1])
                    ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(path, other));
                else if (step == steps[2])
                    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, path, 0));
                DrawThroughTarget(scene, target, offscreen);
                EXPECT_EQ(RED, scene.PixelAt(66, 66)); // the square at (50, 50)
                EXPECT_EQ(RED, scene.PixelAt(80, 80));
                EXPECT_EQ(BLACK, scene.PixelAt(20, 20)); // the red quad itself went to the target only
            }
            dmRender::DeletePredicate(offscreen);
            dmResource::Release(scene.m_Factory, resource);
        });
}

// A recreated mesh or material switches a mesh between world and local
// space: each component takes or drops the shared buffer its vertex space
// and buffer now need, draws from it, and its destruction drops what it
// holds. Set and set back, by the material and by the mesh resource.
TEST(Mesh, RecreateSwitchesVertexSpace)
{
    MeshScene::RegisterOnce();
    struct Case
    {
        const char* m_Name;
        const char* m_Path;     // replaced, then set back
        const char* m_From;     // the file whose bytes replace it
        const char* m_Vertices; // 0: the file's own buffer
        int32_t m_Square;       // holders of the square's shared buffer after
        int32_t m_Quad;         // ... and of the quad's
    };
    const Case cases[] = {
        {"world mesh's material made local", "/builtins/materials/sprite.materialc", "/mesh/local.materialc", 0, 3, 0},
        {"local meshes' material made world", "/mesh/local.materialc", "/builtins/materials/sprite.materialc", 0, 0, 0},
        {"world mesh made a local one", "/mesh/world_square.meshc", "/mesh/local_square.meshc", 0, 3, 0},
        {"local mesh made a world one", "/mesh/local_square.meshc", "/mesh/world_square.meshc", 0, 0, 0},
        {"local mesh given another buffer", "/mesh/local_square.meshc", "/mesh/local_square.meshc", "/mesh/quad.bufferc", 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        graphicstest::RunInFrame(
            [&](dmPlatform::HWindow window)
            {
                MeshScene scene(window, "/mesh/spaces.collectionc");
                dmGameSystem::MeshWorld* world = 0;
                ASSERT_NE(nullptr, scene.Mesh("/local", &world));
                const HashValue64 square = dmHashString64("/mesh/square.bufferc"), quad = dmHashString64("/mesh/quad.bufferc");
                auto holders = [&](HashValue64 name)
                {
                    const dmGameSystem::SharedVertexBuffer* shared = world->m_SharedBuffers.Get(name);
                    return shared ? shared->m_RefCount : 0;
                };
                const std::vector<uint8_t> own = scene.RawResource(c.m_Path);
                std::vector<uint8_t> bytes = scene.RawResource(c.m_From);
                if (c.m_Vertices)
                    bytes = Edited<dmMeshDDF::MeshDesc>(bytes, [&](dmMeshDDF::MeshDesc* d) { d->m_Vertices = c.m_Vertices; });

                ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(c.m_Path, bytes));
                EXPECT_EQ(c.m_Square, holders(square));
                EXPECT_EQ(c.m_Quad, holders(quad));
                scene.Step(0.0f);
                EXPECT_LE(1u, scene.m_RenderObjects);

                ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(c.m_Path, own));
                EXPECT_EQ(2, holders(square));
                EXPECT_EQ(0, holders(quad));
                scene.Step(0.0f);
                EXPECT_EQ(3u, scene.m_RenderObjects);

                ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(c.m_Path, bytes));
                for (const char* id : {"/local", "/world", "/local2"})
                    dmGameObject::Delete(scene.m_Collection, scene.Instance(id), false);
                dmGameObject::PostUpdate(scene.m_Collection);
                EXPECT_EQ(0u, world->m_SharedBuffers.Size());
            });
    }
}

// A 2-component stream moved into world space keeps the values beside it;
// integer streams are written back toward zero.
TEST(MeshStreams, WorldSpaceTransformKeepsNeighbours)
{
    const dmBuffer::StreamDeclaration streams[] = {
        {dmHashString64("position"), dmBuffer::VALUE_TYPE_FLOAT32, 2},
        {dmHashString64("marker"), dmBuffer::VALUE_TYPE_FLOAT32, 1},
        {dmHashString64("cell"), dmBuffer::VALUE_TYPE_INT16, 3},
    };
    dmBuffer::HBuffer buffer = 0;
    ASSERT_EQ(dmBuffer::RESULT_OK, dmBuffer::Create(2, streams, 3, &buffer));
    float* position = 0;
    float* marker = 0;
    int16_t* cell = 0;
    uint32_t stride = 0, cell_stride = 0;
    dmBuffer::GetStream(buffer, streams[0].m_Name, (void**)&position, 0, 0, &stride);
    dmBuffer::GetStream(buffer, streams[1].m_Name, (void**)&marker, 0, 0, 0);
    dmBuffer::GetStream(buffer, streams[2].m_Name, (void**)&cell, 0, 0, &cell_stride);
    for (uint32_t i = 0; i < 2; ++i)
    {
        position[i * stride] = 1.0f + i;
        position[i * stride + 1] = 2.0f;
        marker[i * stride] = 7.0f;
        cell[i * cell_stride] = 3;
        cell[i * cell_stride + 1] = -3;
        cell[i * cell_stride + 2] = 1;
    }
    void* bytes = 0;
    uint32_t size = 0;
    dmBuffer::GetBytes(buffer, &bytes, &size);
    std::vector<uint8_t> copy((uint8_t*)bytes, (uint8_t*)bytes + size);
    const dmVMath::Matrix4 m = dmVMath::Matrix4::translation(dmVMath::Vector3(10.0f, 20.0f, 30.0f)) *
                               dmVMath::Matrix4::scale(dmVMath::Vector3(0.5f, 0.5f, 1.0f));
    dmGameSystem::FillAndApplyStream(buffer, true, m, streams[0].m_Name, (const uint8_t*)bytes, copy.data());
    dmGameSystem::FillAndApplyStream(buffer, true, m, streams[2].m_Name, (const uint8_t*)bytes, copy.data());
    const float* out_position = (const float*)(copy.data() + ((uint8_t*)position - (uint8_t*)bytes));
    const float* out_marker = (const float*)(copy.data() + ((uint8_t*)marker - (uint8_t*)bytes));
    const int16_t* out_cell = (const int16_t*)(copy.data() + ((uint8_t*)cell - (uint8_t*)bytes));
    EXPECT_FLOAT_EQ(10.5f, out_position[0]);
    EXPECT_FLOAT_EQ(21.0f, out_position[1]);
    EXPECT_FLOAT_EQ(11.0f, out_position[stride]);
    EXPECT_FLOAT_EQ(7.0f, out_marker[0]); // untouched beside the 2-component position
    EXPECT_FLOAT_EQ(7.0f, out_marker[stride]);
    EXPECT_EQ(11, out_cell[0]);           // 10 + 1.5 toward zero
    EXPECT_EQ(18, out_cell[1]);           // 20 - 1.5 toward zero
    EXPECT_EQ(31, out_cell[2]);
    EXPECT_EQ(1.0f, position[0]);         // the buffer itself stays as it was
    dmBuffer::Destroy(buffer);
}
