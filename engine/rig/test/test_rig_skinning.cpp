/*
 * Checks how the rig code turns a posed skeleton and a mesh into vertices, and how its validators
 * reject bad indices. The Skinning fixture owns a context and one instance, poses them once in its
 * constructor, and the skinning tests then read vertices from that fixed pose. Two tests go
 * through the fixed vertex layout and one through the attribute-driven path. The validation test
 * needs no context: it encodes fixture data, decodes it into messages and hands those straight to
 * the validators.
 */
#include <string.h>

#include <vector>

#include "rig_fixture.h"

using namespace dmVMath;

namespace
{
    // The chain with bone 1 turned 90 degrees about z (bone 2 then sits at
    // (1, 1, 0)), posed once and skinned through the fixed layout.
    struct Skinning
    {
        // The instance is created from this object's parameters, so it has to outlive the
        // instance. It does: the destructor body destroys the instance and the context before the
        // members go.
        rigtest::Rig        m_Rig;
        dmRig::RigContext*  m_Context = 0;
        dmRig::RigInstance* m_Instance = 0;

        explicit Skinning(const dmRigFixtures::Model& model) : m_Rig({model}, {Turned()})
        {
            dmRig::NewContextParams params = {1};
            dmRig::NewContext(params, &m_Context);
            dmRig::InstanceCreate(m_Context, m_Rig.Params(), &m_Instance);
            dmRig::PlayAnimation(m_Instance, dmHashString64("turned"), dmRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
            // A step of zero time is enough to compute the pose. Without an update after
            // PlayAnimation the tests would not see the turned bone.
            dmRig::Update(m_Context, 0.0f);
        }
        ~Skinning()
        {
            // The instance goes first because destroying it takes the context it was created in.
            dmRig::InstanceDestroy(m_Context, m_Instance);
            dmRig::DeleteContext(m_Context);
        }

        static dmRigFixtures::Animation Turned()
        {
            dmRigFixtures::Animation a;
            a.m_Name = "turned";
            a.m_Duration = 1.0f;
            dmRigFixtures::Track t;
            t.m_Bone = "bone1";
            // Both angles are 90, so the bone is turned by the same amount over the whole second
            // and the expected positions do not depend on the cursor.
            t.m_Rotations = dmRigFixtures::RotationZKeys(90.0f, 90.0f, 0.0f, 1.0f);
            a.m_Tracks.push_back(t);
            return a;
        }

        const dmRigDDF::Mesh* Mesh() { return &m_Rig.m_MeshSet->m_Models.m_Data[0].m_Meshes.m_Data[0]; }

        std::vector<dmRig::RigModelVertex> Generate(const Matrix4& world)
        {
            // GenerateVertexData gets no capacity, only a pointer, so 16 must cover the largest
            // mesh used here; the biggest yields 3 vertices. The returned end pointer gives the
            // real count, and the vector is cut down to it.
            std::vector<dmRig::RigModelVertex> out(16);
            dmRig::RigModelVertex* end = dmRig::GenerateVertexData(m_Context, m_Instance, Mesh(), world, out.data());
            out.resize(end - out.data());
            return out;
        }
    };

    void ExpectPos(float x, float y, float z, const dmRig::RigModelVertex& v)
    {
        EXPECT_NEAR(x, v.pos[0], 1e-5f);
        EXPECT_NEAR(y, v.pos[1], 1e-5f);
        EXPECT_NEAR(z, v.pos[2], 1e-5f);
    }
}

TEST(RigSkinning, WeightsStopAtTheFirstZero)
{
    // Vertex 0 at bone 2's bind position with weights (1, 0, 0.5, 0): only
    // bone 2 counts. Vertex 1 has a first weight of 0.
    Skinning s(rigtest::WeightedModel({2, 0, 0, 2, 0, 0}, {1, 0, 0.5f, 0, 0, 1, 1, 1}, {2, 0, 1, 0, 1, 1, 1, 1}));
    const Matrix4 world = Matrix4::translation(Vector3(10.0f, 20.0f, 30.0f));
    std::vector<dmRig::RigModelVertex> v = s.Generate(world);
    ASSERT_EQ(2u, v.size());
    // Bone 2 has moved from (2, 0, 0) to (1, 1, 0), and the world adds (10, 20, 30). Had the 0.5
    // behind the zero weight counted, bone 1 would have pulled the result away.
    ExpectPos(11.0f, 21.0f, 30.0f, v[0]);
    // With no weight that counts, the vertex lands on the model's origin instead of keeping its
    // bind position (2, 0, 0), so only the world translation is left.
    ExpectPos(10.0f, 20.0f, 30.0f, v[1]);
    // No normals, tangents, colours or texture coordinates in the mesh.
    for (const dmRig::RigModelVertex& x : v)
    {
        const float zero[4] = {0, 0, 0, 0};
        const float white[4] = {1, 1, 1, 1};
        // These are defaults and not results of arithmetic, so they are compared byte for byte;
        // even a negative zero would fail.
        EXPECT_EQ(0, memcmp(x.normal, zero, sizeof(x.normal)));
        EXPECT_EQ(0, memcmp(x.tangent, zero, sizeof(x.tangent)));
        EXPECT_EQ(0, memcmp(x.color, white, sizeof(x.color)));
        EXPECT_EQ(0, memcmp(x.uv0, zero, sizeof(x.uv0)));
    }
}

TEST(RigSkinning, IndicesSelectVerticesAndNormalsFollowTheBones)
{
    dmRigFixtures::Model m = rigtest::WeightedModel({0, 0, 0, 3, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 2, 0, 0, 0});
    m.m_Meshes[0].m_Normals = {1, 0, 0, 1, 0, 0};
    // One output vertex is expected per index, in index order: v[0] and v[2] come from mesh vertex
    // 1, v[1] from mesh vertex 0.
    m.m_Meshes[0].m_Indices = {1, 0, 1};
    m.m_Meshes[0].m_Indices32 = true;
    Skinning s(m);
    std::vector<dmRig::RigModelVertex> v = s.Generate(Matrix4::identity());
    ASSERT_EQ(3u, v.size());
    // Vertex 1 lies at (3, 0, 0), which is (1, 0, 0) away from bone 2. The turn makes that offset
    // (0, 1, 0), and adding the bone's new place (1, 1, 0) gives (1, 2, 0).
    ExpectPos(1.0f, 2.0f, 0.0f, v[0]);
    ExpectPos(0.0f, 0.0f, 0.0f, v[1]);
    // Bone 2 is turned by 90 degrees: its normal (1, 0, 0) points along y.
    EXPECT_NEAR(0.0f, v[0].normal[0], 1e-5f);
    EXPECT_NEAR(1.0f, v[0].normal[1], 1e-5f);
    EXPECT_NEAR(1.0f, v[1].normal[0], 1e-5f);
}

TEST(RigSkinning, AttributePathWritesOnlyTheRequestedSpaces)
{
    using dmGraphics::VertexAttribute;
    Skinning s([] {
        dmRigFixtures::Model m = rigtest::WeightedModel({2, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0});
        m.m_Meshes[0].m_Indices = {0};
        return m;
    }());
    // Differs from both skinned results, so a position taken from the wrong source shows up at
    // once.
    const float fallback[3] = {7.0f, 8.0f, 9.0f};
    const struct { VertexAttribute::CoordinateSpace space; float x, y; } cases[] = {
        {VertexAttribute::COORDINATE_SPACE_LOCAL, 1.0f, 1.0f},   // skinned, no world matrix
        {VertexAttribute::COORDINATE_SPACE_WORLD, 6.0f, 1.0f},   // skinned and moved by the world
        {VertexAttribute::COORDINATE_SPACE_DEFAULT, 7.0f, 8.0f}, // the attribute's own value
    };
    for (const auto& c : cases)
    {
        dmGraphics::VertexAttributeInfo info;
        memset(&info, 0, sizeof(info));
        info.m_NameHash = dmHashString64("position");
        info.m_SemanticType = VertexAttribute::SEMANTIC_TYPE_POSITION;
        info.m_DataType = VertexAttribute::DATA_TYPE_FLOAT;
        info.m_VectorType = VertexAttribute::VECTOR_TYPE_VEC3;
        info.m_StepFunction = VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX;
        info.m_CoordinateSpace = c.space;
        info.m_ValuePtr = (const uint8_t*)fallback;
        info.m_ValueVectorType = VertexAttribute::VECTOR_TYPE_VEC3;
        info.m_ValueComponentCount = 3;
        dmGraphics::VertexAttributeInfos infos;
        infos.m_Infos = &info;
        infos.m_NumInfos = 1;
        infos.m_VertexStride = 12;
        float out[3] = {0, 0, 0};
        const Matrix4 world = Matrix4::translation(Vector3(5.0f, 0.0f, 0.0f));
        uint8_t* end = dmRig::GenerateVertexDataFromAttributes(s.m_Context, s.m_Instance, s.Mesh(), world, world, &infos, 12, (uint8_t*)out);
        // One index gives one vertex of three floats, so the writer must stop exactly one stride
        // of 12 bytes further on.
        EXPECT_EQ((uint8_t*)out + 12, end) << c.space;
        EXPECT_NEAR(c.x, out[0], 1e-5f) << c.space;
        EXPECT_NEAR(c.y, out[1], 1e-5f) << c.space;
    }
}

TEST(RigValidation, OutOfRangeIndicesAreRefused)
{
    char error[128];
    std::vector<dmRigFixtures::Bone> bones = dmRigFixtures::Chain(3, 1.0f);
    {
        dmRigDDF::Skeleton* ok = rigtest::Decode<dmRigDDF::Skeleton>(dmRigFixtures::WriteSkeleton(bones));
        EXPECT_TRUE(dmRig::ValidateSkeleton(*ok, error, sizeof(error)));
        dmDDF::FreeMessage(ok);
    }
    // A parent must have a lower index than its child, so 7 is wrong for bone 1 both as a forward
    // reference and as an index past the 3 bones.
    bones[1].m_Parent = 7;
    dmRigDDF::Skeleton* bad = rigtest::Decode<dmRigDDF::Skeleton>(dmRigFixtures::WriteSkeleton(bones));
    EXPECT_FALSE(dmRig::ValidateSkeleton(*bad, error, sizeof(error)));
    EXPECT_STREQ("bone 1 names parent 7, which does not come before it", error);
    dmDDF::FreeMessage(bad);

    // The two validators are expected to fail independently: one checks indices against the vertex
    // count, the other checks bones against the count passed in. The last row mirrors the skinning
    // rule that weights end at the first zero, so bone 9 is not looked at.
    const struct { std::vector<uint32_t> indices; std::vector<uint32_t> bones; bool mesh_ok, bones_ok; } cases[] = {
        {{0, 1}, {0, 0, 0, 0, 2, 0, 0, 0}, true, true},
        {{0, 2}, {0, 0, 0, 0, 2, 0, 0, 0}, false, true},  // index past the 2 vertices
        {{0, 1}, {0, 0, 0, 0, 3, 0, 0, 0}, true, false},  // bone 3 of 3
        {{0, 1}, {0, 9, 0, 0, 2, 0, 0, 0}, true, true},   // bone index behind a zero weight
    };
    for (const auto& c : cases)
    {
        dmRigFixtures::Model m = rigtest::WeightedModel({0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}, c.bones);
        m.m_Meshes[0].m_Indices = c.indices;
        dmRigDDF::MeshSet* set = rigtest::Decode<dmRigDDF::MeshSet>(dmRigFixtures::WriteMeshSet({m}, {}));
        EXPECT_EQ(c.mesh_ok, dmRig::ValidateMeshSet(*set, error, sizeof(error))) << error;
        EXPECT_EQ(c.bones_ok, dmRig::ValidateMeshSetBones(*set, 3, error, sizeof(error))) << error;
        dmDDF::FreeMessage(set);
    }
}
