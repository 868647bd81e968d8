// Rig skinning and animation: a 10,000-vertex mesh with four weights per
// vertex over 64 bones, beside the same vertices moved by one matrix, and
// the update of 128 animated instances.
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "ddf/ddf.h"
#include "rig/rig.h"
#include "rig_fixtures.h"

namespace
{
    const uint32_t BONES = 64;
    const uint32_t VERTICES = 10000;

    // T selects both the descriptor used for parsing and the type returned. The caller owns the
    // message and releases it with dmDDF::FreeMessage, as ~Rig does.
    template <typename T> T* Decode(const dmRigFixtures::Bytes& bytes)
    {
        T* message = 0;
        dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), T::m_DDFDescriptor, (void**)&message);
        return message;
    }

    // Owns the decoded skeleton, mesh set and animation set along with the bind pose and bone
    // lookup derived from the skeleton. Params hands out pointers to these members, so a Rig must
    // outlive the instances created from it.
    struct Rig
    {
        dmRigDDF::Skeleton*             m_Skeleton;
        dmRigDDF::MeshSet*              m_MeshSet;
        dmRigDDF::AnimationSet*         m_AnimationSet;
        dmArray<dmRig::RigBone>         m_BindPose;
        dmHashTable<uint64_t, uint32_t> m_BoneIndices;

        Rig()
        {
            m_Skeleton = Decode<dmRigDDF::Skeleton>(dmRigFixtures::WriteSkeleton(dmRigFixtures::Chain(BONES, 0.5f)));
            dmRigFixtures::Model model;
            model.m_Name = "body";
            dmRigFixtures::Mesh mesh;
            for (uint32_t v = 0; v < VERTICES; ++v)
            {
                // The vertices form a flat sheet, 100 to a row: vertex 250 has column 50 and row
                // 2, so x = 16 and y = 0.02.
                const float x = (float)(v % 100) * 0.32f, y = (float)(v / 100) * 0.01f;
                mesh.m_Positions.insert(mesh.m_Positions.end(), {x, y, 0.0f});
                mesh.m_Normals.insert(mesh.m_Normals.end(), {0.0f, 0.0f, 1.0f});
                // The weights add up to 1, so blending the bones doesn't scale the vertex. None of
                // them is zero, so all four influences count.
                mesh.m_Weights.insert(mesh.m_Weights.end(), {0.4f, 0.3f, 0.2f, 0.1f});
                // Each vertex uses four neighbouring bones, wrapping at the end: vertex 9 starts
                // at 63 and gets 63, 0, 1 and 2. As 7 and 64 have no common factor, 64 consecutive
                // vertices start at 64 different bones, which spreads the matrix reads over the
                // whole skeleton.
                const uint32_t b = (v * 7) % BONES;
                mesh.m_BoneIndices.insert(mesh.m_BoneIndices.end(), {b, (b + 1) % BONES, (b + 2) % BONES, (b + 3) % BONES});
            }
            model.m_Meshes.push_back(mesh);
            m_MeshSet = Decode<dmRigDDF::MeshSet>(dmRigFixtures::WriteMeshSet({model}, {"default"}));
            dmRigFixtures::Animation a;
            a.m_Name = "bend";
            a.m_Duration = 1.0f;
            for (uint32_t b = 0; b < BONES; ++b)
            {
                dmRigFixtures::Track t;
                // A track names its bone, so these names have to agree with those of the
                // skeleton's bones. With a track for each of the 64, no bone is left out of the
                // animation.
                t.m_Bone = "bone" + std::to_string(b);
                t.m_Rotations = dmRigFixtures::RotationZKeys(0.0f, 10.0f, 1.0f, 30.0f);
                a.m_Tracks.push_back(t);
            }
            m_AnimationSet = Decode<dmRigDDF::AnimationSet>(dmRigFixtures::WriteAnimationSet({a}));
            dmRig::CopyBindPose(*m_Skeleton, m_BindPose);
            // The table doesn't grow on Put, so its capacity has to be set before the ids go in.
            m_BoneIndices.SetCapacity(BONES, BONES);
            // Maps each bone's id to its index in the skeleton, which must hold at least BONES
            // bones for this loop to stay in range.
            for (uint32_t i = 0; i < BONES; ++i)
                m_BoneIndices.Put(m_Skeleton->m_Bones.m_Data[i].m_Id, i);
        }

        ~Rig()
        {
            dmDDF::FreeMessage(m_Skeleton);
            dmDDF::FreeMessage(m_MeshSet);
            dmDDF::FreeMessage(m_AnimationSet);
        }

        dmRig::InstanceCreateParams Params() const
        {
            dmRig::InstanceCreateParams p;
            p.m_BindPose = &m_BindPose;
            p.m_BoneIndices = &m_BoneIndices;
            p.m_Skeleton = m_Skeleton;
            p.m_MeshSet = m_MeshSet;
            p.m_AnimationSet = m_AnimationSet;
            // Has to be the hash of the name given to the animation in the constructor, since that
            // name is how the instance finds it.
            p.m_DefaultAnimation = dmHashString64("bend");
            return p;
        }
    };

    Rig& SharedRig()
    {
        // The benchmark library may call a benchmark function several times while it settles on an
        // iteration count. A local static builds the mesh once, on first use, and keeps it until
        // the program exits.
        static Rig rig;
        return rig;
    }
}

static void BM_SkinVertices(benchmark::State& state)
{
    Rig& rig = SharedRig();
    dmRig::RigContext* context = 0;
    dmRig::NewContextParams params = {1};
    dmRig::NewContext(params, &context);
    dmRig::RigInstance* instance = 0;
    dmRig::InstanceCreate(context, rig.Params(), &instance);
    // Poses the skeleton 0.3 s into the one-second animation. The pose then stays fixed, so the
    // loop times skinning alone.
    dmRig::Update(context, 0.3f);
    std::vector<dmRig::RigModelVertex> out(VERTICES);
    // Rig writes exactly one model with one mesh, so index 0 is valid for both.
    const dmRigDDF::Mesh* mesh = &rig.m_MeshSet->m_Models.m_Data[0].m_Meshes.m_Data[0];
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(1.0f, 2.0f, 3.0f));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(dmRig::GenerateVertexData(context, instance, mesh, world, out.data()));
        // Makes the compiler treat the output as read, so the vertex writes can't be discarded
        // between iterations.
        benchmark::ClobberMemory();
    }
    // kIsRate divides the vertex total by the elapsed time and kInvert turns that into seconds per
    // vertex. At 50 microseconds per pass over 10,000 vertices the result is 5e-9, printed as 5n.
    state.counters["ns_per_vertex"] =
        benchmark::Counter((double)state.iterations() * VERTICES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The instance belongs to the context and so has to go first.
    dmRig::InstanceDestroy(context, instance);
    dmRig::DeleteContext(context);
}
BENCHMARK(BM_SkinVertices)->Unit(benchmark::kMicrosecond);

// The same vertices and output layout moved by one matrix.
static void BM_OneMatrixVertices(benchmark::State& state)
{
    Rig& rig = SharedRig();
    const dmRigDDF::Mesh* mesh = &rig.m_MeshSet->m_Models.m_Data[0].m_Meshes.m_Data[0];
    const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(1.0f, 2.0f, 3.0f));
    std::vector<dmRig::RigModelVertex> out(VERTICES);
    const float* p = mesh->m_Positions.m_Data;
    for (auto _ : state)
    {
        for (uint32_t v = 0; v < VERTICES; ++v)
        {
            // Positions are packed three floats to a vertex, so vertex v starts at v * 3. A Point3
            // is multiplied with w = 1 and therefore picks up the translation: (0, 0, 0) becomes
            // (1, 2, 3). Only pos is written here; the normals and other fields stay untouched,
            // unlike in BM_PlainSkinLoop.
            const dmVMath::Vector4 w = world * dmVMath::Point3(p[v * 3], p[v * 3 + 1], p[v * 3 + 2]);
            out[v].pos[0] = w.getX();
            out[v].pos[1] = w.getY();
            out[v].pos[2] = w.getZ();
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_vertex"] =
        benchmark::Counter((double)state.iterations() * VERTICES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneMatrixVertices)->Unit(benchmark::kMicrosecond);

// The same linear blend written as a plain loop over raw floats: four
// weighted bone matrices per position and normal, the world and normal
// matrices after, the vertex filled as GenerateVertexData fills it.
static void BM_PlainSkinLoop(benchmark::State& state)
{
    Rig& rig = SharedRig();
    dmRig::RigContext* context = 0;
    dmRig::NewContextParams params = {1};
    dmRig::NewContext(params, &context);
    dmRig::RigInstance* instance = 0;
    dmRig::InstanceCreate(context, rig.Params(), &instance);
    dmRig::Update(context, 0.3f);
    std::vector<dmVMath::Matrix4> bones(BONES);
    // The skinning matrices are computed once, before timing, so the loop below measures only the
    // blend and the vertex writes. It needs the pose that Update has just produced.
    dmRig::ComputeSkinningMatrices(dmRig::GetPose(instance), rig.m_BindPose, bones.data(), BONES);
    const dmRigDDF::Mesh* mesh = &rig.m_MeshSet->m_Models.m_Data[0].m_Meshes.m_Data[0];
    const dmVMath::Matrix4 world4 = dmVMath::Matrix4::translation(dmVMath::Vector3(1.0f, 2.0f, 3.0f));
    // Normals take the inverse transpose, which keeps them perpendicular under uneven scaling. For
    // this pure translation the upper 3x3 part is the identity, and the offset lands in the bottom
    // row, at floats 3, 7 and 11, which the loop doesn't read.
    const dmVMath::Matrix4 normal4 = transpose(dmVMath::inverse(world4));
    // The matrices are read as flat floats, 16 to a matrix and column by column: axes at 0, 4 and
    // 8, translation at 12.
    const float* m = (const float*)bones.data();
    const float* world = (const float*)&world4;
    const float* normal_matrix = (const float*)&normal4;
    const float* p = mesh->m_Positions.m_Data;
    const float* nd = mesh->m_Normals.m_Data;
    const float* weights = mesh->m_Weights.m_Data;
    const uint32_t* indices = mesh->m_BoneIndices.m_Data;
    std::vector<dmRig::RigModelVertex> out(VERTICES);
    for (auto _ : state)
    {
        for (uint32_t v = 0; v < VERTICES; ++v)
        {
            float sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0};
            for (uint32_t k = 0; k < 4; ++k)
            {
                const float w = weights[v * 4 + k];
                // Bone 2, for example, starts at float 32. Nothing checks the index, so the mesh
                // may only refer to bones below BONES.
                const float* b = m + indices[v * 4 + k] * 16;
                for (uint32_t r = 0; r < 3; ++r)
                {
                    // The position adds the translation column b[12 + r] before weighting, while
                    // the normal below leaves it out because a direction doesn't move. Vertex 0
                    // sums bones 0 to 3 at 0.4, 0.3, 0.2 and 0.1.
                    sp[r] += (b[r] * p[v * 3] + b[4 + r] * p[v * 3 + 1] + b[8 + r] * p[v * 3 + 2] + b[12 + r]) * w;
                    sn[r] += (b[r] * nd[v * 3] + b[4 + r] * nd[v * 3 + 1] + b[8 + r] * nd[v * 3 + 2]) * w;
                }
            }
            dmRig::RigModelVertex& o = out[v];
            for (uint32_t r = 0; r < 3; ++r)
            {
                o.pos[r] = world[r] * sp[0] + world[4 + r] * sp[1] + world[8 + r] * sp[2] + world[12 + r];
                o.normal[r] = normal_matrix[r] * sn[0] + normal_matrix[4 + r] * sn[1] + normal_matrix[8 + r] * sn[2];
            }
            // The mesh built in Rig supplies no tangents, colours or texture coordinates, so these
            // get constants. Writing them still matters, as the stores are part of the cost being
            // compared.
            memset(o.tangent, 0, sizeof(o.tangent));
            for (uint32_t c = 0; c < 4; ++c)
                o.color[c] = 1.0f;
            o.uv0[0] = o.uv0[1] = o.uv1[0] = o.uv1[1] = 0.0f;
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_vertex"] =
        benchmark::Counter((double)state.iterations() * VERTICES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    dmRig::InstanceDestroy(context, instance);
    dmRig::DeleteContext(context);
}
BENCHMARK(BM_PlainSkinLoop)->Unit(benchmark::kMicrosecond);

// 128 instances of the 64-bone skeleton, each animated and committed.
static void BM_UpdateInstances(benchmark::State& state)
{
    // Used both as the context's capacity and as the number of instances created, so the two can't
    // drift apart.
    const uint32_t count = 128;
    Rig& rig = SharedRig();
    dmRig::RigContext* context = 0;
    dmRig::NewContextParams params = {count};
    dmRig::NewContext(params, &context);
    std::vector<dmRig::RigInstance*> instances(count);
    for (uint32_t i = 0; i < count; ++i)
        dmRig::InstanceCreate(context, rig.Params(), &instances[i]);
    for (auto _ : state)
    {
        // The cache is reset first, then each instance acquires an entry, and only then does
        // Update run. Without the reset, entries would be acquired on top of the previous
        // iteration's.
        dmRig::ResetPoseMatrixCache(context);
        for (dmRig::RigInstance* instance : instances)
            dmRig::AcquirePoseMatrixCacheEntry(context, instance);
        // One step of a 60 Hz frame, so sixty iterations span the animation's one-second duration.
        dmRig::Update(context, 1.0f / 60.0f);
    }
    // Each iteration accounts for 128 * 64 = 8,192 bones, and the counter is inverted to time per
    // bone as in the other benchmarks.
    state.counters["ns_per_bone"] =
        benchmark::Counter((double)state.iterations() * count * BONES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (dmRig::RigInstance* instance : instances)
        dmRig::InstanceDestroy(context, instance);
    dmRig::DeleteContext(context);
}
BENCHMARK(BM_UpdateInstances)->Unit(benchmark::kMicrosecond);
