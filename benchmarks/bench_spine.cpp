// Posing, world transforms and vertices of a 50-bone, 2,000-vertex skeleton,
// beside a plain loop of 50 affine matrices over the same vertices.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "skeleton_builder.h"
#include "spine/AnimationState.h"
#include "spine_vertices.h"

static const int BONES = 50;
static const int VERTICES_PER_MESH = 40;
// 50 bones of 40 vertices make the 2,000 that both benchmarks divide by.
static const int VERTICES = BONES * VERTICES_PER_MESH;

// Points on a circle of radius 8, stored as x, y pairs, so 40 vertices give 80 floats. Vertex 10
// is a quarter turn round, at about (0, 8).
static std::vector<float> MeshVertices()
{
    std::vector<float> vertices;
    for (int i = 0; i < VERTICES_PER_MESH; ++i)
    {
        float a = i * 6.2831855f / VERTICES_PER_MESH;
        vertices.push_back(cosf(a) * 8);
        vertices.push_back(sinf(a) * 8);
    }
    return vertices;
}

// Bone i hangs from bone i - 1, with -1 for the root, so the bones form one chain and a world
// transform depends on all the bones before it. Each bone has its own slot, mesh and rotation.
static spSkeletonData* BuildSkeleton()
{
    SkeletonBuilder builder;
    std::vector<float> vertices = MeshVertices();
    std::vector<unsigned short> triangles;
    // A fan around vertex 0: (0, 1, 2), (0, 2, 3) up to (0, 38, 39), which is 38 triangles.
    for (int i = 1; i + 1 < VERTICES_PER_MESH; ++i)
        triangles.insert(triangles.end(), {0, (unsigned short)i, (unsigned short)(i + 1)});
    std::vector<spTimeline*> timelines;
    for (int i = 0; i < BONES; ++i)
    {
        builder.Bone("bone", i - 1, i == 0 ? 0 : 10, 0, 3, 10);
        builder.Slot("slot", i, "mesh");
        builder.Mesh(i, "mesh", vertices, triangles);
        // Two keys and no curves: the bone turns from 0 to 20 degrees between time 0 and 1,
        // linearly.
        spRotateTimeline* rotate = spRotateTimeline_create(2, 0, i);
        spCurveTimeline1_setFrame(&rotate->super, 0, 0, 0);
        spCurveTimeline1_setFrame(&rotate->super, 1, 1, 20);
        spCurveTimeline_setLinear(&rotate->super, 0);
        timelines.push_back(&rotate->super.super);
    }
    builder.Animation("bend", timelines, 1);
    return builder.Build();
}

static void SetPerItemCounters(benchmark::State& state)
{
    // The count is multiplied by the iterations, divided by the time and inverted, which gives
    // time per item: a round of 100 us shows as 2 us per bone and 50 ns per vertex.
    const auto perItem = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["per_bone"] = benchmark::Counter(BONES, perItem);
    state.counters["per_vertex"] = benchmark::Counter(VERTICES, perItem);
}

static void BM_SpinePoseTransformVertices(benchmark::State& state)
{
    spSkeletonData* data = BuildSkeleton();
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* stateData = spAnimationStateData_create(data);
    spAnimationState* animationState = spAnimationState_create(stateData);
    spAnimationState_setAnimation(animationState, 0, data->animations[0], 1);
    spSkeletonClipping* clipper = spSkeletonClipping_create();
    dmArray<dmSpine::SpineVertex> vertices;
    dmArray<uint32_t> indices;
    dmArray<float> scratch;
    const dmVMath::Matrix4 transform = dmVMath::Matrix4::translation(dmVMath::Vector3(100, 50, 0));
    const dmVMath::Vector4 tint(1, 1, 1, 1);
    for (auto _ : state)
    {
        // Emptied in each round, so that after the loop the arrays hold one frame, as the vertex
        // check expects.
        vertices.SetSize(0);
        indices.SetSize(0);
        // The order matters: the animation's time moves on, its pose is applied to the bones,
        // world transforms are computed from that pose, and the vertices are made from those
        // transforms.
        spAnimationState_update(animationState, 1.0f / 60);
        spAnimationState_apply(animationState, skeleton);
        spSkeleton_update(skeleton, 1.0f / 60);
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);
        dmSpine::GenerateIndexedVertexData(vertices, indices, skeleton, clipper, transform, tint, nullptr, scratch);
        benchmark::DoNotOptimize(vertices.Begin());
    }
    if (vertices.Size() != (uint32_t)VERTICES)
        state.SkipWithError("unexpected vertex count");
    SetPerItemCounters(state);
    spSkeletonClipping_dispose(clipper);
    spAnimationState_dispose(animationState);
    spAnimationStateData_dispose(stateData);
    spSkeleton_dispose(skeleton);
    // The skeleton and the state data were created from this data and refer to it, so it goes
    // last.
    spSkeletonData_dispose(data);
}
BENCHMARK(BM_SpinePoseTransformVertices);

static void BM_PlainAffineLoop(benchmark::State& state)
{
    std::vector<float> local = MeshVertices(), out(VERTICES * 2);
    float matrices[BONES][6];
    for (int i = 0; i < BONES; ++i)
    {
        float r = i * 0.05f;
        // A rotation in the first four values and a translation in the last two. Bone 10 is turned
        // by 0.5 radians and moved to x = 100. The matrices are ready before timing, so the loop
        // has no pose or hierarchy to work out.
        const float m[6] = {cosf(r), -sinf(r), sinf(r), cosf(r), i * 10.0f, 0};
        for (int k = 0; k < 6; ++k)
            matrices[i][k] = m[k];
    }
    for (auto _ : state)
    {
        float* o = out.data();
        for (int bone = 0; bone < BONES; ++bone)
        {
            const float* m = matrices[bone];
            for (int v = 0; v < VERTICES_PER_MESH * 2; v += 2, o += 2)
            {
                o[0] = m[0] * local[v] + m[1] * local[v + 1] + m[4];
                o[1] = m[2] * local[v] + m[3] * local[v + 1] + m[5];
            }
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output as read, so the stores of a round cannot be dropped.
        benchmark::ClobberMemory();
    }
    SetPerItemCounters(state);
}
BENCHMARK(BM_PlainAffineLoop);
