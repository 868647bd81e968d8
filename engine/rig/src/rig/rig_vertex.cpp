#include "rig/rig.h"

#include <string.h>

namespace dmRig
{
    using dmVMath::Matrix4;
    using dmVMath::Vector3;
    using dmVMath::Vector4;

    const float TEXTURE_TRANSFORM_2D_IDENTITY[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    static uint32_t VertexCount(const dmRigDDF::Mesh* mesh) { return mesh->m_Positions.m_ArrayCount / 3; }

    static bool IsSkinned(const dmRigDDF::Mesh* mesh, uint32_t matrix_count)
    {
        return mesh->m_BoneIndices.m_ArrayCount && matrix_count;
    }

    // Grows a scratch array to exactly 'count' elements when it is smaller.
    template <typename T> static T* Scratch(dmArray<T>& array, uint32_t count)
    {
        if (array.Capacity() < count)
            array.SetCapacity(count);
        array.SetSize(count);
        return array.Begin();
    }

    static const Matrix4* FillSkinningMatrices(RigContext* context, RigInstance* instance, uint32_t* out_count)
    {
        const uint32_t bones = GetBoneCount(instance);
        if (bones == 0 || !instance->m_BindPose || instance->m_BindPose->Size() < bones || instance->m_Pose.Size() < bones)
        {
            context->m_ScratchSkinningMatrices.SetSize(0);
            *out_count = 0;
            return 0;
        }
        Matrix4* m = Scratch(context->m_ScratchSkinningMatrices, bones);
        ComputeSkinningMatrices(instance->m_Pose, *instance->m_BindPose, m, bones);
        *out_count = bones;
        return m;
    }

    // Σ wk × (S[ik] × v) over the weights up to the first zero; a bone index
    // outside the matrices contributes nothing.
    static Vector4 Skin(const Matrix4* matrices, uint32_t matrix_count, const float* weights, const uint32_t* indices,
                        const Vector4& v)
    {
        Vector4 out(0.0f, 0.0f, 0.0f, 0.0f);
        for (uint32_t k = 0; k < 4; ++k)
        {
            const float w = weights[k];
            if (w == 0.0f)
                break;
            if (indices[k] < matrix_count)
                out += (matrices[indices[k]] * v) * w;
        }
        return out;
    }

    static void GeneratePositionData(const dmRigDDF::Mesh* mesh, const Matrix4& world, const Matrix4* matrices, uint32_t matrix_count,
                                     float* world_out, float* local_out)
    {
        const uint32_t n = VertexCount(mesh);
        const float* p = mesh->m_Positions.m_Data;
        const bool skinned = IsSkinned(mesh, matrix_count) && mesh->m_Weights.m_ArrayCount >= n * 4 &&
                             mesh->m_BoneIndices.m_ArrayCount >= n * 4;
        for (uint32_t i = 0; i < n; ++i)
        {
            Vector3 local(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
            if (skinned)
                local = Skin(matrices, matrix_count, mesh->m_Weights.m_Data + i * 4, mesh->m_BoneIndices.m_Data + i * 4,
                             Vector4(local, 1.0f)).getXYZ();
            if (world_out)
            {
                const Vector4 w = world * Vector4(local, 1.0f);
                world_out[i * 3] = w.getX();
                world_out[i * 3 + 1] = w.getY();
                world_out[i * 3 + 2] = w.getZ();
            }
            if (local_out)
            {
                local_out[i * 3] = local.getX();
                local_out[i * 3 + 1] = local.getY();
                local_out[i * 3 + 2] = local.getZ();
            }
        }
    }

    static void GenerateNormalData(const dmRigDDF::Mesh* mesh, const Matrix4& normal_matrix, const Matrix4* matrices,
                                   uint32_t matrix_count, float* normals_out, float* tangents_out)
    {
        const uint32_t n = VertexCount(mesh);
        const bool has_tangents = mesh->m_Tangents.m_ArrayCount >= n * 4;
        const bool skinned = IsSkinned(mesh, matrix_count) && mesh->m_Weights.m_ArrayCount >= n * 4 &&
                             mesh->m_BoneIndices.m_ArrayCount >= n * 4;
        const float* nd = mesh->m_Normals.m_Data;
        const float* td = mesh->m_Tangents.m_Data;
        for (uint32_t i = 0; i < n; ++i)
        {
            Vector3 normal(nd[i * 3], nd[i * 3 + 1], nd[i * 3 + 2]);
            Vector3 tangent = has_tangents ? Vector3(td[i * 4], td[i * 4 + 1], td[i * 4 + 2]) : Vector3(0.0f);
            if (skinned)
            {
                const float* w = mesh->m_Weights.m_Data + i * 4;
                const uint32_t* b = mesh->m_BoneIndices.m_Data + i * 4;
                normal = Skin(matrices, matrix_count, w, b, Vector4(normal, 0.0f)).getXYZ();
                tangent = Skin(matrices, matrix_count, w, b, Vector4(tangent, 0.0f)).getXYZ();
            }
            const Vector3 on = (normal_matrix * Vector4(normal, 0.0f)).getXYZ();
            normals_out[i * 3] = on.getX();
            normals_out[i * 3 + 1] = on.getY();
            normals_out[i * 3 + 2] = on.getZ();
            if (has_tangents)
            {
                const Vector3 ot = (normal_matrix * Vector4(tangent, 0.0f)).getXYZ();
                tangents_out[i * 4] = ot.getX();
                tangents_out[i * 4 + 1] = ot.getY();
                tangents_out[i * 4 + 2] = ot.getZ();
                tangents_out[i * 4 + 3] = td[i * 4 + 3];
            }
        }
    }

    static bool CanGenerate(const RigInstance* instance, const dmRigDDF::Mesh* mesh)
    {
        return mesh && instance && instance->m_HasModels && instance->m_Models;
    }

    static uint32_t IndexAt(const dmRigDDF::Mesh* mesh, uint32_t i)
    {
        if (mesh->m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32)
        {
            uint32_t v;
            memcpy(&v, mesh->m_Indices.m_Data + i * 4, 4);
            return v;
        }
        uint16_t v;
        memcpy(&v, mesh->m_Indices.m_Data + i * 2, 2);
        return v;
    }

    static uint32_t IndexCount(const dmRigDDF::Mesh* mesh)
    {
        return mesh->m_Indices.m_Count / (mesh->m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32 ? 4 : 2);
    }

    RigModelVertex* GenerateVertexData(RigContext* context, RigInstance* instance, const dmRigDDF::Mesh* mesh, const Matrix4& world,
                                       RigModelVertex* out)
    {
        if (!CanGenerate(instance, mesh))
            return out;
        uint32_t matrix_count = 0;
        const Matrix4* matrices = FillSkinningMatrices(context, instance, &matrix_count);
        const Matrix4 normal_matrix = transpose(dmVMath::inverse(world));
        const uint32_t n = VertexCount(mesh);
        float* positions = (float*)Scratch(context->m_ScratchWorldPositions, n);
        // Without normals (or tangents) the vertices carry zeros.
        float* normals = (float*)Scratch(context->m_ScratchNormals, n);
        float* tangents = (float*)Scratch(context->m_ScratchTangents, n);
        memset(normals, 0, n * sizeof(Vector4));
        memset(tangents, 0, n * sizeof(Vector4));
        GeneratePositionData(mesh, world, matrices, matrix_count, positions, 0);
        if (mesh->m_Normals.m_ArrayCount >= n * 3 && n)
            GenerateNormalData(mesh, normal_matrix, matrices, matrix_count, normals, tangents);

        const bool has_colors = mesh->m_Colors.m_ArrayCount >= n * 4;
        const bool has_uv0 = mesh->m_Texcoord0.m_ArrayCount >= n * 2;
        const bool has_uv1 = mesh->m_Texcoord1.m_ArrayCount >= n * 2;
        const uint32_t count = mesh->m_Indices.m_Count ? IndexCount(mesh) : n;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t e = mesh->m_Indices.m_Count ? IndexAt(mesh, i) : i;
            if (e >= n)
                continue;
            RigModelVertex& v = *out++;
            memcpy(v.pos, positions + e * 3, sizeof(v.pos));
            memcpy(v.normal, normals + e * 3, sizeof(v.normal));
            memcpy(v.tangent, tangents + e * 4, sizeof(v.tangent));
            static const float WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            memcpy(v.color, has_colors ? mesh->m_Colors.m_Data + e * 4 : WHITE, sizeof(v.color));
            v.uv0[0] = has_uv0 ? mesh->m_Texcoord0.m_Data[e * 2] : 0.0f;
            v.uv0[1] = has_uv0 ? mesh->m_Texcoord0.m_Data[e * 2 + 1] : 0.0f;
            v.uv1[0] = has_uv1 ? mesh->m_Texcoord1.m_Data[e * 2] : 0.0f;
            v.uv1[1] = has_uv1 ? mesh->m_Texcoord1.m_Data[e * 2 + 1] : 0.0f;
        }
        return out;
    }

    static void SetStream(dmGraphics::WriteAttributeStreamDesc* desc, const float** data, dmGraphics::VertexAttribute::VectorType type,
                          uint32_t count, bool global)
    {
        desc->m_Data = data;
        desc->m_VectorType = type;
        desc->m_StreamCount = count;
        desc->m_IsGlobalData = global ? 1 : 0;
    }

    void SetMeshWriteAttributeParams(dmGraphics::WriteAttributeParams* params, const dmGraphics::VertexAttributeInfos* attributes,
                                     dmGraphics::VertexAttribute::StepFunction step, const float** world_matrix,
                                     const float** normal_matrix, const float** world_positions, const float** local_positions,
                                     const float** normals, const float** tangents, const float** colors,
                                     const float** texture_transform, const float** morph_target_weights,
                                     dmGraphics::VertexAttribute::VectorType morph_weights_type, const float** texcoords,
                                     uint32_t texcoord_count)
    {
        using dmGraphics::VertexAttribute;
        memset((void*)params, 0, sizeof(*params));
        params->m_VertexAttributeInfos = attributes;
        params->m_StepFunction = step;
        SetStream(&params->m_WorldMatrix, world_matrix, VertexAttribute::VECTOR_TYPE_MAT4, 1, true);
        SetStream(&params->m_NormalMatrix, normal_matrix, VertexAttribute::VECTOR_TYPE_MAT4, 1, true);
        SetStream(&params->m_WorldPositions, world_positions, VertexAttribute::VECTOR_TYPE_VEC3, 1, false);
        SetStream(&params->m_LocalPositions, local_positions, VertexAttribute::VECTOR_TYPE_VEC3, 1, false);
        SetStream(&params->m_Normals, normals, VertexAttribute::VECTOR_TYPE_VEC3, 1, false);
        SetStream(&params->m_Tangents, tangents, VertexAttribute::VECTOR_TYPE_VEC4, 1, false);
        SetStream(&params->m_Colors, colors, VertexAttribute::VECTOR_TYPE_VEC4, 1, false);
        SetStream(&params->m_TextureTransform2D, texture_transform, VertexAttribute::VECTOR_TYPE_MAT3, 1, true);
        SetStream(&params->m_MorphTargetWeights, morph_target_weights, morph_weights_type, 1, true);
        SetStream(&params->m_TexCoords, texcoords, VertexAttribute::VECTOR_TYPE_VEC2, texcoord_count, false);
    }

    uint8_t* GenerateVertexDataFromAttributes(RigContext* context, RigInstance* instance, const dmRigDDF::Mesh* mesh,
                                              const Matrix4& world, const Matrix4& normal_matrix,
                                              const dmGraphics::VertexAttributeInfos* attributes, uint32_t, uint8_t* out)
    {
        using dmGraphics::VertexAttribute;
        // The attribute path writes indexed meshes only.
        if (!CanGenerate(instance, mesh) || mesh->m_Indices.m_Count == 0)
            return out;
        bool want_world = false, want_local = false, want_normals = false;
        for (uint32_t i = 0; i < attributes->m_NumInfos; ++i)
        {
            const dmGraphics::VertexAttributeInfo& info = attributes->m_Infos[i];
            if (info.m_SemanticType == VertexAttribute::SEMANTIC_TYPE_POSITION)
            {
                want_world |= info.m_CoordinateSpace == VertexAttribute::COORDINATE_SPACE_WORLD;
                want_local |= info.m_CoordinateSpace == VertexAttribute::COORDINATE_SPACE_LOCAL;
            }
            want_normals |= info.m_SemanticType == VertexAttribute::SEMANTIC_TYPE_NORMAL;
        }
        const uint32_t n = VertexCount(mesh);
        context->m_ScratchSkinningMatrices.SetSize(0);
        uint32_t matrix_count = 0;
        const Matrix4* matrices = 0;
        if (want_world || want_local)
            matrices = FillSkinningMatrices(context, instance, &matrix_count);
        float* world_positions = want_world ? (float*)Scratch(context->m_ScratchWorldPositions, n) : 0;
        float* local_positions = want_local ? (float*)Scratch(context->m_ScratchLocalPositions, n) : 0;
        if (want_world || want_local)
            GeneratePositionData(mesh, world, matrices, matrix_count, world_positions, local_positions);
        float* normals = 0;
        float* tangents = 0;
        if (want_normals && mesh->m_Normals.m_ArrayCount >= n * 3 && n)
        {
            normals = (float*)Scratch(context->m_ScratchNormals, n);
            tangents = (float*)Scratch(context->m_ScratchTangents, n);
            memset(tangents, 0, n * sizeof(Vector4));
            GenerateNormalData(mesh, transpose(dmVMath::inverse(world)), matrices, matrix_count, normals, tangents);
        }

        const float* world_matrix = (const float*)&world;
        const float* normal_m = (const float*)&normal_matrix;
        const float* colors = mesh->m_Colors.m_ArrayCount >= n * 4 ? mesh->m_Colors.m_Data : 0;
        const float* texcoords[2] = {0, 0};
        uint32_t texcoord_count = 0;
        const bool uv0 = mesh->m_Texcoord0.m_ArrayCount >= n * 2 && mesh->m_Texcoord0.m_ArrayCount;
        const bool uv1 = mesh->m_Texcoord1.m_ArrayCount >= n * 2 && mesh->m_Texcoord1.m_ArrayCount;
        // With only the second set the stream count is 1 and its first set absent.
        texcoords[0] = uv0 ? mesh->m_Texcoord0.m_Data : 0;
        texcoords[1] = uv1 ? mesh->m_Texcoord1.m_Data : 0;
        texcoord_count = (uv0 ? 1 : 0) + (uv1 ? 1 : 0);
        const float* texture_transform = TEXTURE_TRANSFORM_2D_IDENTITY;
        dmGraphics::WriteAttributeParams params;
        SetMeshWriteAttributeParams(&params, attributes, VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX, &world_matrix, &normal_m,
                                    world_positions ? (const float**)&world_positions : 0,
                                    local_positions ? (const float**)&local_positions : 0,
                                    normals ? (const float**)&normals : 0, tangents && mesh->m_Tangents.m_ArrayCount ? (const float**)&tangents : 0,
                                    colors ? &colors : 0, &texture_transform, 0, VertexAttribute::VECTOR_TYPE_VEC4,
                                    texcoord_count ? texcoords : 0, texcoord_count);
        const uint32_t count = IndexCount(mesh);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t e = IndexAt(mesh, i);
            if (e >= n)
                continue;
            out = dmGraphics::WriteAttributes(out, e, 1, params);
        }
        return out;
    }
}
