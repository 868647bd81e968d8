// Checks rig skeletons and meshes against each other. Any thread.

#include "rig/rig.h"

#include <stdio.h>

namespace dmRig
{
    // Requires a lower index for every parent, which also rules out cycles and bones that are
    // their own parent. Bone 0 can therefore only be a root. An empty skeleton passes, and 'error'
    // is written only on failure.
    bool ValidateSkeleton(const dmRigDDF::Skeleton& skeleton, char* error, uint32_t error_size)
    {
        for (uint32_t i = 0; i < skeleton.m_Bones.m_ArrayCount; ++i)
        {
            const uint32_t parent = skeleton.m_Bones.m_Data[i].m_Parent;
            if (parent != INVALID_BONE_INDEX && parent >= i)
            {
                snprintf(error, error_size, "bone %u names parent %u, which does not come before it", i, parent);
                return false;
            }
        }
        return true;
    }

    static bool ValidateMesh(const dmRigDDF::Mesh& mesh, char* error, uint32_t error_size)
    {
        // The positions define the vertex count that everything else is measured against. The
        // division rounds down, so 10 floats count as 3 vertices.
        const uint32_t n = mesh.m_Positions.m_ArrayCount / 3;
        const struct { uint32_t count, width; const char* name; } streams[] = {
            {mesh.m_Normals.m_ArrayCount, 3, "normals"},       {mesh.m_Tangents.m_ArrayCount, 4, "tangents"},
            {mesh.m_Colors.m_ArrayCount, 4, "colors"},         {mesh.m_Texcoord0.m_ArrayCount, 2, "texcoord0"},
            {mesh.m_Texcoord1.m_ArrayCount, 2, "texcoord1"},   {mesh.m_Weights.m_ArrayCount, 4, "weights"},
            {mesh.m_BoneIndices.m_ArrayCount, 4, "bone_indices"},
        };
        for (const auto& s : streams)
        {
            // An empty stream counts as absent and passes, and a longer one is accepted too. For
            // 100 vertices the tangents need 400 values: 399 fail, 0 pass.
            if (s.count && s.count < n * s.width)
            {
                snprintf(error, error_size, "%s holds %u values for %u vertices", s.name, s.count, n);
                return false;
            }
        }
        const bool wide = mesh.m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32;
        // m_Indices.m_Count is in bytes, so it is divided by this size to get indices. Any format
        // other than the 32-bit one is read as 16-bit.
        const uint32_t size = wide ? 4 : 2;
        if (mesh.m_Indices.m_Count % size)
        {
            snprintf(error, error_size, "index data of %u bytes is not a whole number of indices", mesh.m_Indices.m_Count);
            return false;
        }
        for (uint32_t i = 0; i < mesh.m_Indices.m_Count / size; ++i)
        {
            const uint8_t* p = mesh.m_Indices.m_Data + i * size;
            // Builds the index from single bytes, lowest first, so neither the alignment of the
            // data nor the byte order of the machine matters. The bytes 0x2C 0x01 give 300. The
            // casts keep the shift by 24 out of the sign bit of int.
            const uint32_t e = wide ? (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24)
                                    : (uint32_t)p[0] | ((uint32_t)p[1] << 8);
            if (e >= n)
            {
                snprintf(error, error_size, "index %u names vertex %u of %u", i, e, n);
                return false;
            }
        }
        return true;
    }

    // Calls 'check' for each mesh of both model lists.
    template <typename F> static bool EachMesh(const dmRigDDF::MeshSet& mesh_set, F check)
    {
        // Views of the two lists, not copies, so that one loop serves both.
        const struct { const dmRigDDF::Model* models; uint32_t count; } lists[] = {
            {mesh_set.m_Models.m_Data, mesh_set.m_Models.m_ArrayCount},
            {mesh_set.m_RawModels.m_Data, mesh_set.m_RawModels.m_ArrayCount},
        };
        for (const auto& list : lists)
            for (uint32_t m = 0; m < list.count; ++m)
                for (uint32_t k = 0; k < list.models[m].m_Meshes.m_ArrayCount; ++k)
                    if (!check(list.models[m].m_Meshes.m_Data[k]))
                        return false;
        // Also reached when there are no meshes at all, so an empty mesh set is valid.
        return true;
    }

    bool ValidateMeshSet(const dmRigDDF::MeshSet& mesh_set, char* error, uint32_t error_size)
    {
        // The lambda may capture by reference because EachMesh runs it before returning. The first
        // bad mesh ends the walk, so its message stays in 'error'.
        return EachMesh(mesh_set, [&](const dmRigDDF::Mesh& mesh) { return ValidateMesh(mesh, error, error_size); });
    }

    bool ValidateMeshSetBones(const dmRigDDF::MeshSet& mesh_set, uint32_t bone_count, char* error, uint32_t error_size)
    {
        return EachMesh(mesh_set, [&](const dmRigDDF::Mesh& mesh) {
            // Bone index i pairs with weight i, four per vertex, so vertex 2 owns entries 8 to 11.
            // With 40 bones, index 40 fails at weight 0.25 but passes at weight 0.
            for (uint32_t i = 0; i < mesh.m_BoneIndices.m_ArrayCount; ++i)
            {
                // Bone indices past a zero weight are never read.
                if (mesh.m_BoneIndices.m_Data[i] >= bone_count && i < mesh.m_Weights.m_ArrayCount && mesh.m_Weights.m_Data[i] != 0.0f)
                {
                    snprintf(error, error_size, "a vertex names bone %u of %u", mesh.m_BoneIndices.m_Data[i], bone_count);
                    return false;
                }
            }
            return true;
        });
    }
}
