// Spine models drawn on Mesa: the demo crane's regions where its pose puts
// them, batching into render objects, 32-bit indices past 65536 vertices,
// culling by skeleton bounds, per-slot blend modes, grouped models and
// groups dropped with a recreated scene.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "ddf/ddf.h"
#include "gamesys/component_support.h"
#include "skeleton_builder.h"
#include "spine/Skeleton.h"
#include "spine_model_groups.h"
#include "spine_model_scene.h"

using gamesystest::Rgb;
using spinescene::SpineScene;
using namespace dmSpine;
using namespace dmVMath;

namespace
{
    // Each test opens its window at this size. The tests also use world coordinates directly as
    // pixel coordinates, so one world unit has to be one pixel; the culling test builds its
    // projection from the same two numbers to keep that true.
    const uint32_t WIDTH = 640, HEIGHT = 480;

    // Colours of the crane's regions (its JSON), drawn over white images.
    const Rgb CRANE_COLOURS[3] = {{0xf2, 0xa6, 0x26}, {0xd9, 0x40, 0x33}, {0x40, 0x8c, 0xe6}};

    // Allows a difference of up to 2 per channel, inclusive, to absorb rounding in blending and
    // 8-bit storage: an expected 0xa6 (166) accepts 164 to 168.
    bool Near(const Rgb& a, const Rgb& b)
    {
        return abs(a.r - b.r) <= 2 && abs(a.g - b.g) <= 2 && abs(a.b - b.b) <= 2;
    }

    // Window position of a region's centre under a pose (the component's
    // own by default) at the component's place.
    Vector4 RegionCentre(const SpineModelComponent* c, int slot_index, const spSkeleton* pose)
    {
        // The cast is unchecked, so the slot must hold a region attachment in this pose; an empty
        // slot or a mesh breaks the reads below.
        const spSlot* slot = pose->slots[slot_index];
        const spRegionAttachment* region = (const spRegionAttachment*)slot->attachment;
        const spBone* bone = slot->bone;
        // Applies the bone's 2x2 matrix to the region's offset and adds the bone's position. With
        // a=0, b=-1, c=1, d=0, the bone at (10, 20) and an offset of (5, 0), the centre is (10,
        // 25) in skeleton space; m_World then moves it to the component's place.
        const float x = bone->a * region->x + bone->b * region->y + bone->worldX;
        const float y = bone->c * region->x + bone->d * region->y + bone->worldY;
        return c->m_World * Point3(x, y, 0.0f);
    }

    // Samples one pixel at the centre of each of the three regions. Pass a pose when the component
    // draws something other than its own skeleton, as grouped models do with their group's master.
    // EXPECT rather than ASSERT lets one run report all the slots that are off.
    void ExpectCraneDrawn(SpineScene& scene, const SpineModelComponent* c, const spSkeleton* pose = 0)
    {
        for (int s = 0; s < 3; ++s)
        {
            const Vector4 p = RegionCentre(c, s, pose ? pose : c->m_SkeletonInstance);
            const Rgb got = scene.PixelAt((int32_t)p.getX(), (int32_t)p.getY());
            EXPECT_TRUE(Near(CRANE_COLOURS[s], got)) << "slot " << s << " at " << p.getX() << ", " << p.getY() << ": " << got;
        }
    }

    // The i-th render object of the last draw: the array, then blocks of 32.
    dmRender::RenderObject* RenderObject(SpineModelWorld* world, uint32_t i)
    {
        // Objects past the array's size are found by block and entry: with 4 in the array, i = 37
        // is 33 past it, so block 1, entry 1. Nothing checks the upper end, so i must stay below
        // m_RenderObjectsInUse.
        const uint32_t n = world->m_RenderObjects.Size();
        return i < n ? &world->m_RenderObjects[i] : &world->m_RenderObjectOverflow[(i - n) / 32][(i - n) % 32];
    }

    // A grid mesh of n x n vertices over a 100 x 100 square at (x, 0).
    void GridMesh(SkeletonBuilder& b, int slot, const char* name, int n, float x)
    {
        // n must be at least 2, because the spacing divides by n - 1, and at most 256, because j *
        // n + i has to fit in an unsigned short. At 185 the last index is 34,224.
        std::vector<float> vertices;
        std::vector<unsigned short> triangles;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                // Vertices go in row by row as x, y pairs, so the vertex at column i of row j has
                // index j * n + i, which the triangles below count on.
                vertices.push_back(x + 100.0f * i / (n - 1));
                vertices.push_back(100.0f * j / (n - 1));
            }
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i)
            {
                // k is the cell's lower left corner, and the cell is split into two triangles
                // along its other diagonal. For n = 3 the first cell gives 0, 1, 3 and 1, 4, 3.
                // Both loops stop one short because a cell reaches into the next row and column.
                const unsigned short k = (unsigned short)(j * n + i);
                triangles.insert(triangles.end(), {k, (unsigned short)(k + 1), (unsigned short)(k + n),
                                                   (unsigned short)(k + 1), (unsigned short)(k + n + 1), (unsigned short)(k + n)});
            }
        b.Mesh(slot, name, vertices, triangles);
    }
}

TEST(SpineModelRender, CraneRegionsAreDrawnWhereThePosePutsThem)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        scene.LoadMain("/render/crane.collectionc");
        SpineModelComponent* crane = scene.Model("/crane");
        ASSERT_NE(nullptr, crane);
        // Through the swing: the pose differs at each step.
        for (int step = 0; step < 4; ++step)
        {
            SCOPED_TRACE(step);
            scene.Frame(0.3f);
            ExpectCraneDrawn(scene, crane);
        }
        // The three regions have the same render state, so they batch into one object.
        EXPECT_EQ(1u, scene.m_RenderObjects);
        // Outside the skeleton the clear colour stays.
        EXPECT_EQ((Rgb{0, 0, 0}), scene.PixelAt(20, 400));
    }, WIDTH, HEIGHT);
}

TEST(SpineModelRender, EqualModelsShareARenderObjectUntilAConstantSeparatesThem)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        scene.LoadMain("/render/cranes.collectionc");
        SpineModelWorld* world = 0;
        SpineModelComponent* crane = scene.Model("/crane", &world);
        SpineModelComponent* other = scene.Model("/other");
        scene.Frame();
        // Equal hashes are what lets two models share a render object, so the hash is checked
        // alongside the object count.
        EXPECT_EQ(crane->m_RenderHash, other->m_RenderHash);
        EXPECT_EQ(1u, scene.m_RenderObjects);
        EXPECT_EQ(1u, world->m_RenderObjectsInUse);
        ExpectCraneDrawn(scene, crane);
        ExpectCraneDrawn(scene, other);

        // A green tint on one of them only.
        other->m_RenderConstants = dmGameSystem::CreateRenderConstants();
        const Vector4 green(0.0f, 1.0f, 0.0f, 1.0f);
        // Constants belong to the render object, so a model with its own tint can't stay in the
        // shared batch. The test sets no dirty flag here; the next frame has to pick up the change
        // by itself.
        dmGameSystem::SetRenderConstant(other->m_RenderConstants, dmHashString64("tint"), &green, 1);
        scene.Frame();
        EXPECT_NE(crane->m_RenderHash, other->m_RenderHash);
        EXPECT_EQ(2u, scene.m_RenderObjects);
        ExpectCraneDrawn(scene, crane);
        // The tint multiplies the region's colour: slot 0 is (f2, a6, 26), and times (0, 1, 0)
        // that leaves (0, a6, 0).
        const Vector4 p = RegionCentre(other, 0, other->m_SkeletonInstance);
        EXPECT_TRUE(Near((Rgb{0, 0xa6, 0}), scene.PixelAt((int32_t)p.getX(), (int32_t)p.getY())));
    }, WIDTH, HEIGHT);
}

TEST(SpineModelRender, MoreThan65536VerticesSwitchTo32BitIndices)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        scene.LoadMain("/render/cranes.collectionc");
        SpineModelWorld* world = 0;
        SpineModelComponent* big = scene.Model("/crane", &world);
        SpineModelComponent* small = scene.Model("/other");
        // A first frame with only the two small cranes shows the world starting out with 16-bit
        // indices, so the switch below is caused by the big meshes.
        scene.Frame();
        EXPECT_TRUE(world->m_Flags & SPINE_WORLD_INDICES_16BIT);
        EXPECT_EQ(dmGraphics::TYPE_UNSIGNED_SHORT, RenderObject(world, 0)->m_IndexType);

        // Two white 185 x 185 grid meshes (2 x 34,225 vertices) on the
        // crane's bones, so that its animation still applies.
        SkeletonBuilder b;
        b.Bone("base", -1, 0, 0, 0, 0);
        b.Bone("boom", 0, 0, 0, 0, 0);
        b.Bone("jib", 1, 0, 0, 0, 0);
        b.Slot("left", 0, "left");
        b.Slot("right", 0, "right");
        // This mesh spans x from -205 to -105 and the next one from -100 to 0. They don't overlap,
        // and both stay at x <= 0, where the texture coordinates give white.
        GridMesh(b, 0, "left", 185, -205.0f);
        GridMesh(b, 1, "right", 185, -100.0f);
        spSkeletonData* data = b.Build();
        // The component's own skeleton is kept aside and put back at the end; until then the test
        // owns both the replacement and its data.
        spSkeleton* own = big->m_SkeletonInstance;
        big->m_SkeletonInstance = spSkeleton_create(data);
        spSkeleton_updateWorldTransform(big->m_SkeletonInstance, SP_PHYSICS_UPDATE);
        // The skeleton was swapped directly, so bounds computed from the old one no longer apply
        // and have to be marked stale.
        big->m_Flags |= SPINE_FLAG_BOUNDS_DIRTY;
        scene.Frame();
        EXPECT_FALSE(world->m_Flags & SPINE_WORLD_INDICES_16BIT);
        // The swap leaves the render state alone, so both models still share one object. ASSERT,
        // because the object is read next.
        ASSERT_EQ(1u, world->m_RenderObjectsInUse);
        const dmRender::RenderObject* ro = RenderObject(world, 0);
        EXPECT_EQ(dmGraphics::TYPE_UNSIGNED_INT, ro->m_IndexType);
        EXPECT_EQ(0u, ro->m_VertexStart);
        // The right mesh's top rows are vertices above 65535. (Mesh
        // coordinates double as texture coordinates: at x <= 0 they sample
        // the atlas's white edge.)
        EXPECT_EQ((Rgb{255, 255, 255}), scene.PixelAt(200 - 170, 60 + 10));
        // Mesh row j lies at y = 100 * j / 184, so y = 95 is near row 175. Its vertices start at
        // 34,225 + 175 * 185 = 66,600 or later, so a truncated 16-bit index would lose these
        // triangles.
        EXPECT_EQ((Rgb{255, 255, 255}), scene.PixelAt(200 - 10, 60 + 95));
        EXPECT_EQ((Rgb{255, 255, 255}), scene.PixelAt(200 - 90, 60 + 98));
        ExpectCraneDrawn(scene, small);

        // A constant puts the small crane in its own render object: its
        // start is a byte offset in steps of 4.
        small->m_RenderConstants = dmGameSystem::CreateRenderConstants();
        // A white tint separates the batches without changing a colour, so the small crane's usual
        // check still applies.
        const Vector4 white(1.0f, 1.0f, 1.0f, 1.0f);
        dmGameSystem::SetRenderConstant(small->m_RenderConstants, dmHashString64("tint"), &white, 1);
        scene.Frame();
        ASSERT_EQ(2u, world->m_RenderObjectsInUse);
        uint32_t total_indices = 0;
        for (uint32_t i = 0; i < 2; ++i)
        {
            const dmRender::RenderObject* r = RenderObject(world, i);
            EXPECT_EQ(dmGraphics::TYPE_UNSIGNED_INT, r->m_IndexType);
            EXPECT_EQ(0u, r->m_VertexStart % 4);
            // Objects follow each other in the index buffer without gaps. Should the big model
            // come first, its 2 * 184 * 184 * 6 = 406,272 indices put the second object's start at
            // byte 1,625,088.
            EXPECT_EQ(total_indices * 4, r->m_VertexStart);
            total_indices += r->m_VertexCount;
        }
        EXPECT_EQ(world->m_IndexBufferBytes.Size(), total_indices * 4);
        ExpectCraneDrawn(scene, small);

        // The skeleton points into its data, so it is disposed of first and the data last. The
        // original skeleton is back in place before the next frame and before the scene is torn
        // down.
        spSkeleton_dispose(big->m_SkeletonInstance);
        big->m_SkeletonInstance = own;
        spSkeletonData_dispose(data);
        big->m_Flags |= SPINE_FLAG_BOUNDS_DIRTY;
        scene.Frame();
        // The index width follows what a frame needs: once the big meshes are gone, it returns to
        // 16 bits.
        EXPECT_TRUE(world->m_Flags & SPINE_WORLD_INDICES_16BIT);
    }, WIDTH, HEIGHT);
}

// Culling with the view's frustum: by the bounds of the pose, and always
// for a skeleton that shows nothing.
TEST(SpineModelRender, ModelsOutsideTheViewOrWithoutBoundsAreCulled)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        scene.LoadMain("/render/crane.collectionc");
        SpineModelComponent* crane = scene.Model("/crane");
        const Matrix4 projection = Matrix4::orthographic(0.0f, (float)WIDTH, 0.0f, (float)HEIGHT, -1.0f, 1.0f);
        const Matrix4 view = Matrix4::identity();
        scene.Frame();
        scene.Step(1.0f / 60.0f, &view, &projection, true);
        EXPECT_EQ(1u, scene.m_RenderObjects);
        EXPECT_TRUE(crane->m_Flags & SPINE_FLAG_VISIBLE);

        // Far enough left that the whole crane lies below x = 0, outside the projection.
        dmGameObject::SetPosition(crane->m_Instance, Point3(-500.0f, 60.0f, 0.0f));
        scene.Step(1.0f / 60.0f, &view, &projection, true);
        EXPECT_EQ(0u, scene.m_RenderObjects);
        EXPECT_FALSE(crane->m_Flags & SPINE_FLAG_VISIBLE);

        // Back in view but showing no attachment: empty bounds.
        dmGameObject::SetPosition(crane->m_Instance, Point3(200.0f, 60.0f, 0.0f));
        for (int i = 0; i < crane->m_SkeletonInstance->slotsCount; ++i)
            crane->m_SkeletonInstance->slots[i]->attachment = 0;
        crane->m_Flags |= SPINE_FLAG_BOUNDS_DIRTY;
        // Two steps, since the model must stay hidden on a later update too, without the test
        // marking the bounds again.
        for (int i = 0; i < 2; ++i)
        {
            scene.Step(1.0f / 60.0f, &view, &projection, true);
            EXPECT_EQ(0u, scene.m_RenderObjects);
        }
        // Empty bounds are stored inverted, with the minimum above the maximum, so an empty
        // skeleton can't be mistaken for one of zero size.
        EXPECT_GT(crane->m_Bounds.minX, crane->m_Bounds.maxX);
    }, WIDTH, HEIGHT);
}

TEST(SpineModelRender, PerSlotBlendModesMakeOneRenderObjectPerRun)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        scene.LoadMain("/render/crane.collectionc");
        SpineModelWorld* world = 0;
        SpineModelComponent* crane = scene.Model("/crane", &world);
        // Blend modes live in the skeleton data, not in this one skeleton, which is why the test
        // sets slot 1 back to normal at the end.
        spSlotData** slots = crane->m_SkeletonInstance->data->slots;
        slots[1]->blendMode = SP_BLEND_MODE_ADDITIVE;
        crane->m_Resource->m_Ddf->m_BlendMode = dmGameSystemDDF::SpineModelDesc::BLEND_MODE_PER_SLOT;
        // The blend mode was changed directly in the resource, so the render hash computed from
        // the earlier setting has to be rebuilt.
        crane->m_Flags |= SPINE_FLAG_RENDER_HASH_DIRTY;
        scene.Frame();
        // Slots are drawn in order, and a new object starts wherever the blend mode changes:
        // normal, additive, normal makes three runs. The two normal runs can't be merged, as that
        // would change the drawing order.
        ASSERT_EQ(3u, world->m_RenderObjectsInUse);
        const dmGraphics::BlendFactor expected_dst[3] = {dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, dmGraphics::BLEND_FACTOR_ONE,
                                                         dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA};
        uint32_t next = 0;
        for (uint32_t i = 0; i < 3; ++i)
        {
            const dmRender::RenderObject* ro = RenderObject(world, i);
            EXPECT_EQ(dmGraphics::BLEND_FACTOR_ONE, ro->m_SourceBlendFactor);
            EXPECT_EQ(expected_dst[i], ro->m_DestinationBlendFactor);
            EXPECT_EQ(next, ro->m_VertexStart);
            // Starts are byte offsets and the indices here are 16-bit, hence the 2. A region is a
            // quad of 6 indices, so the objects start at 0, 12 and 24.
            next += ro->m_VertexCount * 2;
        }
        // Adding slot 1 to the black clear colour yields its own colour, so the expected colours
        // are the same as with normal blending.
        ExpectCraneDrawn(scene, crane);
        slots[1]->blendMode = SP_BLEND_MODE_NORMAL;
    }, WIDTH, HEIGHT);
}

TEST(SpineModelRender, GroupedModelsDrawTheSharedPoseAtTheirOwnPlaces)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SetAnimationInstancing(true);
        {
            // The inner scope destroys the scene, with its groups, before instancing is switched
            // off again for later tests.
            SpineScene scene(window, "", false);
            scene.LoadMain("/render/cranes.collectionc");
            SpineModelWorld* world = 0;
            SpineModelComponent* crane = scene.Model("/crane", &world);
            SpineModelComponent* other = scene.Model("/other");
            for (int i = 0; i < 3; ++i)
                scene.Frame(0.3f);
            ASSERT_NE(nullptr, crane->m_AnimationGroup);
            ASSERT_EQ(crane->m_AnimationGroup, other->m_AnimationGroup);
            const AnimationGroup* group = crane->m_AnimationGroup;
            EXPECT_EQ(1u, scene.m_RenderObjects);
            // Members are checked against the master's pose, each with its own world transform,
            // since the group animates the master and not the members' skeletons.
            ExpectCraneDrawn(scene, crane, group->m_MasterSkeleton);
            ExpectCraneDrawn(scene, other, group->m_MasterSkeleton);

            // Each member draws what a model alone in the master's pose at
            // its place would: the same vertices and triangles.
            ASSERT_EQ(2 * group->m_Vertices.Size(), world->m_VertexBufferData.Size());
            ASSERT_EQ(2 * group->m_Indices.Size(), world->m_IndexBufferData.Size());
            for (SpineModelComponent* c : {crane, other})
            {
                dmArray<SpineVertex> vertices;
                dmArray<uint32_t> indices;
                dmArray<float> scratch;
                // Builds the reference through the ordinary path for a single model: the master's
                // pose, this member's transform and a white colour, with indices counting from 0.
                GenerateIndexedVertexData(vertices, indices, group->m_MasterSkeleton, 0, c->m_World, Vector4(1.0f, 1.0f, 1.0f, 1.0f), 0,
                                          scratch);
                ASSERT_EQ(vertices.Size(), c->m_WorldVertices.Size());
                // Where the member's vertices landed in this frame's buffer.
                const SpineVertex* drawn = world->m_VertexBufferData.Begin();
                // Both members have the same vertex count, so a member's block can only start at a
                // multiple of it. Comparing the first vertex is enough to tell them apart, because
                // they stand at different places.
                uint32_t base = 0;
                while (base < world->m_VertexBufferData.Size() && memcmp(&drawn[base], c->m_WorldVertices.Begin(), sizeof(SpineVertex)) != 0)
                    base += vertices.Size();
                // Without a match the search ends at the buffer's size; stopping here keeps the
                // comparisons below from reading past the end.
                ASSERT_LT(base, world->m_VertexBufferData.Size());
                EXPECT_EQ(0, memcmp(vertices.Begin(), &drawn[base], vertices.Size() * sizeof(SpineVertex)));
                // base divided by the vertex count is the member's rank in the buffer. With 12
                // vertices and 18 indices per crane, base 12 is rank 1 and its indices begin at
                // 18. Each stored index has base added, because all members share one vertex
                // buffer.
                const uint32_t* drawn_indices = world->m_IndexBufferData.Begin() + (base / vertices.Size()) * indices.Size();
                for (uint32_t i = 0; i < indices.Size(); ++i)
                    EXPECT_EQ(base + indices[i], drawn_indices[i]);
            }
        }
        SetAnimationInstancing(false);
    }, WIDTH, HEIGHT);
}

// A recreated scene replaces the skeleton data under its groups' masters:
// the groups go, the rebuilt models animate alone and group again on the
// new data.
TEST(SpineModelRender, ReloadedSceneDropsItsAnimationGroups)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SetAnimationInstancing(true);
        {
            SpineScene scene(window, "", false);
            scene.LoadMain("/render/cranes.collectionc");
            SpineModelWorld* world = 0;
            SpineModelComponent* crane = scene.Model("/crane", &world);
            SpineModelComponent* other = scene.Model("/other");
            scene.Frame();
            ASSERT_NE(nullptr, crane->m_AnimationGroup);

            dmGameSystemDDF::SpineSceneDesc desc;
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_SpineJson = "/render/crane.spinejsonc";
            desc.m_Atlas = "/render/crane.texturesetc";
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::SpineSceneDesc::m_DDFDescriptor, bytes));
            // Hands the serialized scene to the factory under the path already loaded, which
            // recreates the resource in place. The checks that follow run before another frame, so
            // the groups must be gone by the time this call returns.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, dmHashString64("/render/crane.spinescenec"),
                                                                     bytes.Begin(), bytes.Size()));
            EXPECT_EQ(0u, world->m_AnimationGroups.Size());
            EXPECT_EQ(nullptr, crane->m_AnimationGroup);
            EXPECT_EQ(nullptr, other->m_AnimationGroup);
            scene.Frame();

            // Fetched after the reload, so that m_Skeleton below is the new data.
            const SpineSceneResource* s = GetSpineScene(crane);
            // Both models get identical playback arguments, so they are in step and can share a
            // group again.
            for (SpineModelComponent* c : {crane, other})
                ASSERT_TRUE(PlayAnimation(c, dmHashString64("swing"), SPINE_PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 1, 1.0f));
            for (int i = 0; i < 3; ++i)
                scene.Frame(0.3f);
            ASSERT_NE(nullptr, crane->m_AnimationGroup);
            EXPECT_EQ(crane->m_AnimationGroup, other->m_AnimationGroup);
            // The new master must be built on the recreated data; a master kept from before the
            // reload would still point at the old data.
            EXPECT_EQ(s->m_Skeleton, crane->m_AnimationGroup->m_MasterSkeleton->data);
            ExpectCraneDrawn(scene, crane, crane->m_AnimationGroup->m_MasterSkeleton);
            ExpectCraneDrawn(scene, other, crane->m_AnimationGroup->m_MasterSkeleton);
        }
        SetAnimationInstancing(false);
    }, WIDTH, HEIGHT);
}
