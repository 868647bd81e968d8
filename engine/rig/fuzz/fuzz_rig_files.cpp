// Rig files from outside, used as a model uses them: a skeleton, a mesh
// set and an animation set decoded and checked as their resources and the
// rig scene check them, bound to an instance with the bind pose and bone
// lookup the scene builds, every animation played with the playbacks,
// cursors and rates scripts may give, posed over frames and skinned into
// both vertex layouts; then the three files replaced in place by a second
// set, the instance rebuilt on them as the model rebuilds on a reload.
//
// Input: six files, each but the last after a little-endian u32 length (cut
// to what follows): skeleton, mesh set and animation set, twice. An empty
// skeleton or animation set means none, as a model may have.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "rig/rig.h"

namespace
{
    using dmGraphics::VertexAttribute;

    struct Chunk
    {
        const uint8_t* data;
        uint32_t       size;
    };

    // The next length-prefixed file; the last takes the rest.
    Chunk Next(const uint8_t** at, const uint8_t* end, bool last)
    {
        uint32_t left = (uint32_t)(end - *at);
        uint32_t size = left;
        if (!last)
        {
            if (left < 4)
                return {*at + left, 0};
            size = (uint32_t)(*at)[0] | ((uint32_t)(*at)[1] << 8) | ((uint32_t)(*at)[2] << 16) | ((uint32_t)(*at)[3] << 24);
            *at += 4;
            left -= 4;
            if (size > left)
                size = left;
        }
        Chunk c = {*at, size};
        *at += size;
        return c;
    }

    template <typename T> T* Decode(const Chunk& c)
    {
        T* message = 0;
        if (dmDDF::LoadMessage(c.data, c.size, T::m_DDFDescriptor, (void**)&message) != dmDDF::DDF_RESULT_OK)
            return 0;
        return message;
    }

    struct RigData
    {
        dmRigDDF::Skeleton*             skeleton = 0;
        dmRigDDF::MeshSet*              meshSet = 0;
        dmRigDDF::AnimationSet*         animationSet = 0;
        dmArray<dmRig::RigBone>         bindPose;
        dmHashTable<uint64_t, uint32_t> boneIndices;
    };

    void Free(RigData* d)
    {
        if (d->skeleton)
            dmDDF::FreeMessage(d->skeleton);
        if (d->meshSet)
            dmDDF::FreeMessage(d->meshSet);
        if (d->animationSet)
            dmDDF::FreeMessage(d->animationSet);
        d->skeleton = 0;
        d->meshSet = 0;
        d->animationSet = 0;
    }

    // What the skeleton, mesh set, animation set and rig scene resources
    // accept and build.
    bool Load(const Chunk* files, RigData* d)
    {
        char error[128];
        d->meshSet = Decode<dmRigDDF::MeshSet>(files[1]);
        if (!d->meshSet || !dmRig::ValidateMeshSet(*d->meshSet, error, sizeof(error)))
            return false;
        if (files[0].size && (!(d->skeleton = Decode<dmRigDDF::Skeleton>(files[0])) ||
                              !dmRig::ValidateSkeleton(*d->skeleton, error, sizeof(error))))
            return false;
        if (files[2].size && !(d->animationSet = Decode<dmRigDDF::AnimationSet>(files[2])))
            return false;
        const uint32_t bones = d->skeleton ? d->skeleton->m_Bones.m_ArrayCount : 0;
        if (!dmRig::ValidateMeshSetBones(*d->meshSet, bones, error, sizeof(error)))
            return false;
        if (d->skeleton)
        {
            dmRig::CopyBindPose(*d->skeleton, d->bindPose);
            d->boneIndices.SetCapacity(bones <= 2 ? 1 : (2 * bones) / 3, bones > 0 ? bones : 1);
            for (uint32_t i = 0; i < bones; ++i)
                d->boneIndices.Put(d->skeleton->m_Bones.m_Data[i].m_Id, i);
        }
        else
        {
            d->bindPose.SetSize(0);
            d->boneIndices.Clear();
        }
        return true;
    }

    // A model's bone game objects read the pose; its scripts get the events.
    void OnPose(void* slot, void*)
    {
        dmRig::RigInstance* instance = *(dmRig::RigInstance**)slot;
        if (!instance)
            return;
        dmArray<dmRig::BonePose>& pose = dmRig::GetPose(instance);
        float sum = 0;
        for (uint32_t i = 0; i < pose.Size(); ++i)
            sum += pose[i].m_World.m_Translation.getX();
        (void)sum;
    }

    void OnEvent(dmRig::RigEventType, void*, void*, void*)
    {
    }

    dmRig::RigInstance* Create(dmRig::RigContext* context, RigData* d, dmRig::RigInstance** slot)
    {
        dmRig::InstanceCreateParams p;
        p.m_BindPose = &d->bindPose;
        if (d->skeleton)
        {
            p.m_BoneIndices = &d->boneIndices;
            p.m_Skeleton = d->skeleton;
        }
        p.m_MeshSet = d->meshSet;
        p.m_AnimationSet = d->animationSet;
        if (d->animationSet && d->animationSet->m_Animations.m_ArrayCount)
            p.m_DefaultAnimation = d->animationSet->m_Animations.m_Data[0].m_Id;
        p.m_PoseCallback = OnPose;
        p.m_PoseCBUserData1 = slot;
        p.m_EventCallback = OnEvent;
        *slot = 0;
        if (dmRig::InstanceCreate(context, p, slot) != dmRig::RESULT_OK)
            *slot = 0;
        return *slot;
    }

    // Vertices a mesh needs: one per index, else one per position.
    uint32_t VertexCount(const dmRigDDF::Mesh& mesh)
    {
        if (!mesh.m_Indices.m_Count)
            return mesh.m_Positions.m_ArrayCount / 3;
        return mesh.m_Indices.m_Count / (mesh.m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32 ? 4 : 2);
    }

    dmGraphics::VertexAttributeInfo Attribute(const char* name, VertexAttribute::SemanticType semantic,
                                              VertexAttribute::VectorType vector, VertexAttribute::CoordinateSpace space)
    {
        static const float VALUE[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        dmGraphics::VertexAttributeInfo info;
        memset(&info, 0, sizeof(info));
        info.m_NameHash = dmHashString64(name);
        info.m_SemanticType = semantic;
        info.m_DataType = VertexAttribute::DATA_TYPE_FLOAT;
        info.m_VectorType = vector;
        info.m_StepFunction = VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX;
        info.m_CoordinateSpace = space;
        info.m_ValuePtr = (const uint8_t*)VALUE;
        info.m_ValueVectorType = vector;
        info.m_ValueComponentCount = vector == VertexAttribute::VECTOR_TYPE_MAT4 ? 16 : (uint32_t)vector;
        return info;
    }

    // A material's attributes as the model's attribute path writes them.
    struct Layout
    {
        std::vector<dmGraphics::VertexAttributeInfo> infos;
        uint32_t                                     stride = 0;

        Layout()
        {
            typedef VertexAttribute V;
            static const struct
            {
                const char*       name;
                V::SemanticType   semantic;
                V::VectorType     vector;
                V::CoordinateSpace space;
            } ATTRIBUTES[] = {
                {"position", V::SEMANTIC_TYPE_POSITION, V::VECTOR_TYPE_VEC3, V::COORDINATE_SPACE_WORLD},
                {"normal", V::SEMANTIC_TYPE_NORMAL, V::VECTOR_TYPE_VEC3, V::COORDINATE_SPACE_LOCAL},
                {"tangent", V::SEMANTIC_TYPE_TANGENT, V::VECTOR_TYPE_VEC4, V::COORDINATE_SPACE_WORLD},
                {"color", V::SEMANTIC_TYPE_COLOR, V::VECTOR_TYPE_VEC4, V::COORDINATE_SPACE_DEFAULT},
                {"texcoord0", V::SEMANTIC_TYPE_TEXCOORD, V::VECTOR_TYPE_VEC2, V::COORDINATE_SPACE_DEFAULT},
                {"texcoord1", V::SEMANTIC_TYPE_TEXCOORD, V::VECTOR_TYPE_VEC2, V::COORDINATE_SPACE_DEFAULT},
                {"mtx_world", V::SEMANTIC_TYPE_WORLD_MATRIX, V::VECTOR_TYPE_MAT4, V::COORDINATE_SPACE_DEFAULT},
                {"morph", V::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS, V::VECTOR_TYPE_VEC4, V::COORDINATE_SPACE_DEFAULT},
            };
            for (const auto& a : ATTRIBUTES)
                infos.push_back(Attribute(a.name, a.semantic, a.vector, a.space));
            for (const dmGraphics::VertexAttributeInfo& info : infos)
                stride += info.m_ValueComponentCount * 4;
        }
    };

    // One update and the vertices of every mesh, in both layouts.
    void Frame(dmRig::RigContext* context, dmRig::RigInstance* instance, const RigData& d, float dt, const Layout& layout,
               std::vector<uint8_t>* out)
    {
        dmRig::ResetPoseMatrixCache(context);
        dmRig::AcquirePoseMatrixCacheEntry(context, instance);
        dmRig::Update(context, dt);
        const dmVMath::Matrix4 world = dmVMath::Matrix4::translation(dmVMath::Vector3(1.0f, 2.0f, 0.0f));
        dmGraphics::VertexAttributeInfos infos;
        infos.m_Infos = (dmGraphics::VertexAttributeInfo*)layout.infos.data();
        infos.m_NumInfos = (uint32_t)layout.infos.size();
        infos.m_VertexStride = layout.stride;
        for (uint32_t m = 0; m < d.meshSet->m_Models.m_ArrayCount; ++m)
        {
            const dmRigDDF::Model& model = d.meshSet->m_Models.m_Data[m];
            for (uint32_t k = 0; k < model.m_Meshes.m_ArrayCount; ++k)
            {
                const dmRigDDF::Mesh* mesh = &model.m_Meshes.m_Data[k];
                const uint64_t bytes = (uint64_t)VertexCount(*mesh) * (layout.stride > sizeof(dmRig::RigModelVertex)
                                                                           ? layout.stride
                                                                           : sizeof(dmRig::RigModelVertex));
                if (bytes > (64u << 20))
                    continue;
                out->resize((size_t)bytes + 1);
                dmRig::GenerateVertexData(context, instance, mesh, world, (dmRig::RigModelVertex*)out->data());
                dmRig::GenerateVertexDataFromAttributes(context, instance, mesh, world, world, &infos, layout.stride, out->data());
            }
        }
    }

    // Plays each animation in turn with the values scripts may pass, over a
    // few frames each.
    void Animate(dmRig::RigContext* context, dmRig::RigInstance* instance, const RigData& d, const Layout& layout,
                 std::vector<uint8_t>* out)
    {
        static const float STEPS[] = {1.0f / 60.0f, 0.5f, 0.0f, 2.5f};
        static const float RATES[] = {1.0f, -1.0f, 3.0f, 0.0f};
        const uint32_t animations = d.animationSet ? d.animationSet->m_Animations.m_ArrayCount : 0;
        const uint32_t rounds = animations < 4 ? animations + 1 : 5;
        for (uint32_t i = 0; i < rounds; ++i)
        {
            if (i < animations)
            {
                const uint64_t id = d.animationSet->m_Animations.m_Data[i].m_Id;
                dmRig::PlayAnimation(instance, id, (dmRig::RigPlayback)((i + 1) % 7), 0.25f * (float)(i & 1),
                                     0.3f * (float)i, RATES[i & 3]);
                dmRig::SetCursor(instance, 0.75f, i & 1);
                dmRig::SetPlaybackRate(instance, RATES[(i + 1) & 3]);
            }
            if (d.meshSet->m_Models.m_ArrayCount)
                dmRig::SetModel(instance, d.meshSet->m_Models.m_Data[i % d.meshSet->m_Models.m_ArrayCount].m_Id);
            for (float dt : STEPS)
                Frame(context, instance, d, dt, layout, out);
            uint32_t count = 0;
            dmRig::GetMorphWeights(instance, dmRig::GetModel(instance), &count);
            dmRig::GetCursor(instance, true);
        }
        dmRig::CancelAnimation(instance);
        Frame(context, instance, d, 1.0f / 60.0f, layout, out);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    static const Layout layout;
    const uint8_t* at = data;
    const uint8_t* end = data + size;
    Chunk files[6];
    for (int i = 0; i < 6; ++i)
        files[i] = Next(&at, end, i == 5);

    RigData first, second;
    if (!Load(files, &first))
    {
        Free(&first);
        return 0;
    }
    dmRig::RigContext* context = 0;
    dmRig::NewContextParams params = {2};
    dmRig::NewContext(params, &context);
    std::vector<uint8_t> out;
    dmRig::RigInstance* instance = 0;
    RigData* live = &first;
    if (Create(context, live, &instance))
        Animate(context, instance, *live, layout, &out);
    // Replaced in place: on success the instance is rebuilt on the new data,
    // else it goes on with the old.
    if (Load(files + 3, &second))
    {
        if (instance)
            dmRig::InstanceDestroy(context, instance);
        instance = 0;
        Free(&first);
        live = &second;
        Create(context, live, &instance);
    }
    if (instance)
    {
        Animate(context, instance, *live, layout, &out);
        dmRig::InstanceDestroy(context, instance);
    }
    dmRig::DeleteContext(context);
    Free(&first);
    Free(&second);
    return 0;
}
