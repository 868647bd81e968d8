// Rig files from outside: decoded, checked, and when accepted bound to an
// instance that is animated and skinned.
#include <stddef.h>
#include <stdint.h>

#include "ddf/ddf.h"
#include "rig/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes (little endian) are the skeleton's length; the
    // mesh set follows it.
    const size_t length = (size_t)data[0] | ((size_t)data[1] << 8);
    const size_t split = 2 + (length < size - 2 ? length : size - 2);
    dmRigDDF::Skeleton* skeleton = 0;
    dmRigDDF::MeshSet* mesh_set = 0;
    char error[128];
    if (dmDDF::LoadMessage(data + 2, (uint32_t)(split - 2), dmRigDDF::Skeleton::m_DDFDescriptor, (void**)&skeleton) == dmDDF::DDF_RESULT_OK &&
        dmDDF::LoadMessage(data + split, (uint32_t)(size - split), dmRigDDF::MeshSet::m_DDFDescriptor, (void**)&mesh_set) == dmDDF::DDF_RESULT_OK &&
        dmRig::ValidateSkeleton(*skeleton, error, sizeof(error)) && dmRig::ValidateMeshSet(*mesh_set, error, sizeof(error)) &&
        dmRig::ValidateMeshSetBones(*mesh_set, skeleton->m_Bones.m_ArrayCount, error, sizeof(error)))
    {
        dmArray<dmRig::RigBone> bind_pose;
        dmRig::CopyBindPose(*skeleton, bind_pose);
        dmRig::RigContext* context = 0;
        dmRig::NewContextParams params = {1};
        dmRig::NewContext(params, &context);
        dmRig::InstanceCreateParams p;
        p.m_BindPose = &bind_pose;
        p.m_Skeleton = skeleton;
        p.m_MeshSet = mesh_set;
        dmRig::RigInstance* instance = 0;
        dmRig::InstanceCreate(context, p, &instance);
        dmRig::AcquirePoseMatrixCacheEntry(context, instance);
        dmRig::Update(context, 0.016f);
        static dmRig::RigModelVertex vertices[256];
        for (uint32_t m = 0; m < mesh_set->m_Models.m_ArrayCount; ++m)
        {
            for (uint32_t k = 0; k < mesh_set->m_Models.m_Data[m].m_Meshes.m_ArrayCount; ++k)
            {
                const dmRigDDF::Mesh& mesh = mesh_set->m_Models.m_Data[m].m_Meshes.m_Data[k];
                const uint32_t count = mesh.m_Indices.m_Count ? mesh.m_Indices.m_Count / 2 : mesh.m_Positions.m_ArrayCount / 3;
                if (count <= 256)
                    dmRig::GenerateVertexData(context, instance, &mesh, dmVMath::Matrix4::identity(), vertices);
            }
        }
        dmRig::InstanceDestroy(context, instance);
        dmRig::DeleteContext(context);
    }
    if (skeleton)
        dmDDF::FreeMessage(skeleton);
    if (mesh_set)
        dmDDF::FreeMessage(mesh_set);
    return 0;
}
