/*
 * Checks polygon clipping and the conversion of a posed skeleton into vertices, indices, draw
 * descriptions and bounds. Tests describe bones, slots and attachments through the builder, and
 * Build then creates the skeleton, computes its world transforms and makes a clipper. The clipping
 * tests call that clipper directly, while the vertex tests hand it to the generating functions
 * along with the skeleton. Slot order matters throughout: it is the draw order, and a clip lasts
 * from its own slot to its end slot.
 */
#include <gtest/gtest.h>

#include <float.h>

#include "skeleton_builder.h"
#include "spine_vertices.h"

// TearDown disposes the three objects without a null check, so each test calls Build exactly once,
// either itself or through StartClip.
struct ClipFixture : testing::Test
{
    void Build()
    {
        data = builder.Build();
        skeleton = spSkeleton_create(data);
        // Clipping and vertex generation read world positions, so the transforms have to be
        // computed before either is used.
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
        clipper = spSkeletonClipping_create();
    }
    void TearDown() override
    {
        spSkeletonClipping_dispose(clipper);
        spSkeleton_dispose(skeleton);
        spSkeletonData_dispose(data);
    }
    // Slot 0 holds the clipping attachment and slot 1 is its end slot. The root sits at the origin
    // without rotation, so polygon coordinates are also world coordinates. Returns the number of
    // convex polygons the shape was split into, or 0 if no clip was started.
    int StartClip(std::vector<float> polygon)
    {
        builder.Bone("root", -1, 0, 0, 0, 0);
        builder.Slot("clip", 0, "clip");
        builder.Slot("end", 0);
        builder.Clipping(0, "clip", polygon, 1);
        Build();
        return spSkeletonClipping_clipStart(clipper, skeleton->slots[0], (spClippingAttachment*)skeleton->slots[0]->attachment);
    }
    SkeletonBuilder builder;
    spSkeletonData* data = nullptr;
    spSkeleton* skeleton = nullptr;
    spSkeletonClipping* clipper = nullptr;
};

TEST_F(ClipFixture, CounterClockwiseSquareBecomesOneClosedConvexPolygon)
{
    ASSERT_EQ(1, StartClip({0, 0, 10, 0, 10, 10, 0, 10}));
    spFloatArray* polygon = clipper->clippingPolygons->items[0];
    // Four corners plus the first one repeated make five points, or 10 floats. The repeat closes
    // the ring, so each edge can be read as two neighbouring points.
    ASSERT_EQ(10, polygon->size);
    EXPECT_EQ(polygon->items[0], polygon->items[8]);
    EXPECT_EQ(polygon->items[1], polygon->items[9]);
}

TEST_F(ClipFixture, ConcaveLShapeBecomesTwoPolygons)
{
    // The inner corner at (10, 10) makes the L concave, so it has to be split into convex parts.
    EXPECT_EQ(2, StartClip({0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20}));
}

TEST_F(ClipFixture, PolygonOfFewerThanThreePointsClipsNothing)
{
    EXPECT_EQ(0, StartClip({0, 0, 10, 0}));
    EXPECT_FALSE(spSkeletonClipping_isClipping(clipper));
}

TEST_F(ClipFixture, TrianglesInsideOutsideAndAcrossTheSquare)
{
    StartClip({0, 0, 10, 0, 10, 10, 0, 10});
    struct Case
    {
        std::vector<float> triangle;
        // vertexFloats counts floats, two per vertex, so 6 means three vertices.
        int vertexFloats, indices;
    };
    // In the last case the edge x = 10 cuts the triangle at (10, 2) and (10, 5). That leaves (5,
    // 2), (10, 2), (10, 5) and (5, 8): four vertices, 8 floats and 6 indices.
    const Case cases[] = {
        {{1, 1, 4, 1, 1, 4}, 6, 3},       // inside: passes unchanged
        {{20, 20, 30, 20, 20, 30}, 0, 0}, // outside: nothing
        {{5, 2, 15, 2, 5, 8}, 8, 6},      // half inside: a quadrilateral as two fan triangles
    };
    for (const Case& c : cases)
    {
        // Each texture coordinate is the position divided by 20. Interpolation along a cut edge
        // keeps that ratio, so the check below also holds for vertices the clipper adds.
        std::vector<float> vertices = c.triangle, uvs;
        for (float v : vertices)
            uvs.push_back(v / 20);
        unsigned short triangle[] = {0, 1, 2};
        spSkeletonClipping_clipTriangles(clipper, vertices.data(), 6, triangle, 3, uvs.data(), 2);
        ASSERT_EQ(c.vertexFloats, clipper->clippedVertices->size) << c.triangle[0];
        EXPECT_EQ(c.indices, clipper->clippedTriangles->size);
        for (int i = 0; i < c.vertexFloats; ++i)
            EXPECT_NEAR(clipper->clippedVertices->items[i] / 20, clipper->clippedUVs->items[i], 1e-5);
    }
    // The output still belongs to the last case. Its quadrilateral is a fan around vertex 0, so
    // the second triangle is 0, 2, 3.
    const unsigned short* fan = clipper->clippedTriangles->items;
    EXPECT_EQ(0, fan[0]);
    EXPECT_EQ(2, fan[4]);
    EXPECT_EQ(3, fan[5]);
}

TEST_F(ClipFixture, ClipEndOnlyAtTheEndSlot)
{
    StartClip({0, 0, 10, 0, 10, 10, 0, 10});
    // Slot 0 is not the end slot, so the clip stays active, and starting another one meanwhile
    // returns 0.
    spSkeletonClipping_clipEnd(clipper, skeleton->slots[0]);
    EXPECT_TRUE(spSkeletonClipping_isClipping(clipper));
    EXPECT_EQ(0, spSkeletonClipping_clipStart(clipper, skeleton->slots[0], clipper->clipAttachment));
    spSkeletonClipping_clipEnd(clipper, skeleton->slots[1]);
    EXPECT_FALSE(spSkeletonClipping_isClipping(clipper));
}

using dmSpine::GuiSpineVertex;
using dmSpine::SpineDrawDesc;
using dmSpine::SpineIndexedDrawDesc;
using dmSpine::SpineVertex;

struct VertexFixture : ClipFixture
{
    // Adds a slot on bone 0 showing a 10 x 10 region centred at x = 5 * index. The index is
    // counted here and must equal the builder's slot index, so use this only when all slots of the
    // skeleton are made through it. The returned data can be changed until Build.
    spSlotData* RegionSlot(const char* name, spBlendMode blend = SP_BLEND_MODE_NORMAL)
    {
        int index = (int)skeletonSlots++;
        spSlotData* slot = builder.Slot(name, 0, name);
        slot->blendMode = blend;
        builder.Region(index, name, 10, 10, 5 * index, 0);
        return slot;
    }
    size_t skeletonSlots = 0;
    dmVMath::Matrix4 identity = dmVMath::Matrix4::identity();
    dmVMath::Vector4 white = dmVMath::Vector4(1, 1, 1, 1);
};

TEST_F(VertexFixture, OneRegionPlainAndIndexed)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    RegionSlot("only");
    Build();
    dmArray<SpineVertex> plain;
    // Without indices a quad takes two full triangles, 6 vertices; the indexed form below shares
    // corners and needs 4 vertices with 6 indices.
    EXPECT_EQ(6u, dmSpine::CalcVertexBufferSize(skeleton, clipper, nullptr));
    EXPECT_EQ(6u, dmSpine::GenerateVertexData(plain, skeleton, clipper, identity, white, nullptr));
    dmArray<GuiSpineVertex> gui;
    EXPECT_EQ(6u, dmSpine::GenerateVertexData(gui, skeleton, clipper, identity, white, nullptr));
    EXPECT_EQ(plain[2].x, gui[2].x);

    dmArray<SpineVertex> vertices;
    dmArray<uint32_t> indices;
    dmArray<float> scratch;
    EXPECT_EQ(4u, dmSpine::GenerateIndexedVertexData(vertices, indices, skeleton, clipper, identity, white, nullptr, scratch));
    ASSERT_EQ(6u, indices.Size());
    // A second call appends to the arrays and still returns only the 4 vertices it added. The new
    // indices must be offset by the 4 vertices already there, as the loop checks.
    EXPECT_EQ(4u, dmSpine::GenerateIndexedVertexData(vertices, indices, skeleton, clipper, identity, white, nullptr, scratch));
    ASSERT_EQ(12u, indices.Size());
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i] + 4, indices[i + 6]);
}

TEST_F(VertexFixture, BlendRunsMergeAndInvisibleSlotsEmitNothing)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    RegionSlot("a");
    RegionSlot("b");
    // An alpha of 0 drops the slot entirely: it yields neither vertices nor a draw description, so
    // four of the five slots remain.
    RegionSlot("hidden")->color.a = 0;
    RegionSlot("c", SP_BLEND_MODE_ADDITIVE);
    RegionSlot("d");
    Build();
    dmArray<SpineVertex> vertices;
    dmArray<uint32_t> indices;
    dmArray<float> scratch;
    dmArray<SpineIndexedDrawDesc> descs, merged;
    dmSpine::GenerateIndexedVertexData(vertices, indices, skeleton, clipper, identity, white, &descs, scratch);
    ASSERT_EQ(4u, descs.Size());
    // Only neighbours with equal blend modes merge: "a" and "b" become one run of 12 indices and
    // "c" takes the next 6. "d" starts at 18 and stays separate despite its normal blend, since
    // joining it to the first run would change the draw order.
    dmSpine::MergeIndexedDrawDescs(descs, merged);
    ASSERT_EQ(3u, merged.Size());
    EXPECT_EQ(12u, merged[0].m_IndexCount);
    EXPECT_EQ((uint32_t)SP_BLEND_MODE_ADDITIVE, merged[1].m_BlendMode);
    EXPECT_EQ(18u, merged[2].m_IndexStart);
    dmArray<SpineDrawDesc> plainDescs;
    dmArray<SpineVertex> plain;
    EXPECT_EQ(24u, dmSpine::GenerateVertexData(plain, skeleton, clipper, identity, white, &plainDescs));
    EXPECT_EQ(4u, plainDescs.Size());
}

TEST_F(VertexFixture, ColourTintAndTransform)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    RegionSlot("a")->color = {1, 0.5f, 1, 0.8f};
    Build();
    // Skeleton, slot and tint colours multiply. Alpha is 1 * 0.8 * 0.5 = 0.4 and green is 0.5 *
    // 0.5 * 1 = 0.25, so green is not scaled by alpha.
    skeleton->color.g = 0.5f;
    dmArray<SpineVertex> plain;
    dmVMath::Matrix4 moved = dmVMath::Matrix4::translation(dmVMath::Vector3(100, 0, 3));
    dmSpine::GenerateVertexData(plain, skeleton, clipper, moved, dmVMath::Vector4(1, 1, 1, 0.5f), nullptr);
    EXPECT_FLOAT_EQ(0.4f, plain[0].a);
    EXPECT_FLOAT_EQ(0.25f, plain[0].g);
    EXPECT_EQ(0.0f, plain[0].dark_r);
    EXPECT_FLOAT_EQ(105, plain[0].x); // bottom-right corner of a 10 x 10 region
    EXPECT_FLOAT_EQ(3, plain[0].z);
}

TEST_F(VertexFixture, ClipThatExcludesAMeshLeavesAnEmptyRun)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Slot("clip", 0, "clip");
    builder.Slot("box", 0, "box");
    builder.Slot("mesh", 0, "mesh");
    // The clip square lies far from the mesh, and its end slot is 2, the mesh itself. The mesh
    // still gets a draw description, with a vertex count of 0, while the clip and bounding box
    // slots get none. The clip must be over afterwards even though nothing was drawn.
    builder.Clipping(0, "clip", {100, 100, 110, 100, 110, 110, 100, 110}, 2);
    builder.BoundingBox(1, "box", {0, 0, 1, 0, 1, 1});
    builder.Mesh(2, "mesh", {0, 0, 10, 0, 0, 10}, {0, 1, 2});
    Build();
    dmArray<SpineVertex> plain;
    dmArray<SpineDrawDesc> descs;
    EXPECT_EQ(0u, dmSpine::GenerateVertexData(plain, skeleton, clipper, identity, white, &descs));
    ASSERT_EQ(1u, descs.Size());
    EXPECT_EQ(0u, descs[0].m_VertexCount);
    EXPECT_FALSE(spSkeletonClipping_isClipping(clipper));
}

TEST_F(VertexFixture, EmptySkeletonHasInvertedBoundsAndNoVertices)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    Build();
    dmSpine::SpineModelBounds bounds;
    dmArray<float> scratch;
    dmSpine::GetSkeletonBounds(skeleton, bounds, scratch);
    // With nothing to measure, the bounds keep their starting values, with the minimum above the
    // maximum. Code using them has to expect this for a skeleton without visible shapes.
    EXPECT_EQ(FLT_MAX, bounds.minX);
    EXPECT_EQ(-FLT_MAX, bounds.maxY);
    dmArray<SpineVertex> plain;
    EXPECT_EQ(0u, dmSpine::GenerateVertexData(plain, skeleton, clipper, identity, white, nullptr));
}

TEST_F(VertexFixture, BoundsCoverRegions)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    RegionSlot("a");
    RegionSlot("b");
    Build();
    dmSpine::SpineModelBounds bounds;
    dmArray<float> scratch;
    dmSpine::GetSkeletonBounds(skeleton, bounds, scratch);
    // The regions span -5 to 5 and 0 to 10 in x, and both span -5 to 5 in y, so the union runs
    // from -5 to 10.
    EXPECT_FLOAT_EQ(-5, bounds.minX);
    EXPECT_FLOAT_EQ(10, bounds.maxX);
    EXPECT_FLOAT_EQ(5, bounds.maxY);
}
