// Skinned vertex data of rig models. Main thread.

#include "rig/rig.h"

#include <string.h>

namespace dmRig
{
    using dmVMath::Matrix4;
    using dmVMath::Vector3;
    using dmVMath::Vector4;

    // Passed to the attribute writer as the texture transform, where an identity leaves texture
    // coordinates as they are. It lives at namespace scope, so pointers to it stay valid after any
    // call returns.
    const float TEXTURE_TRANSFORM_2D_IDENTITY[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    // Positions are a flat float array, three floats per vertex. Integer division drops an
    // incomplete tail: 7 floats count as 2 vertices. The other streams are measured against this
    // count.
    static uint32_t VertexCount(const dmRigDDF::Mesh* mesh) { return mesh->m_Positions.m_ArrayCount / 3; }

    // Tests presence only. Whether the bone data covers all vertices is decided in IsSkinnedMesh,
    // which builds on this.
    static bool IsSkinned(const dmRigDDF::Mesh* mesh, uint32_t matrix_count)
    {
        return mesh->m_BoneIndices.m_ArrayCount && matrix_count;
    }

    // Grows a scratch array to exactly 'count' elements when it is smaller.
    template <typename T> static T* Scratch(dmArray<T>& array, uint32_t count)
    {
        // SetSize does not grow a dmArray, so the capacity must cover 'count' first. Growing moves
        // the storage, which invalidates pointers taken from the same array earlier.
        if (array.Capacity() < count)
            array.SetCapacity(count);
        // The elements are not cleared and can still hold data from an earlier mesh, so a caller
        // has to write or zero whatever it reads later.
        array.SetSize(count);
        return array.Begin();
    }

    // The result points into the context's scratch array: it is not owned by the caller and is
    // overwritten by the next call on the same context. A null result comes with a count of 0,
    // which makes IsSkinnedMesh choose the unskinned path.
    static const Matrix4* FillSkinningMatrices(RigContext* context, RigInstance* instance, uint32_t* out_count)
    {
        const uint32_t bones = GetBoneCount(instance);
        // Both poses are read for 'bones' entries, so both must be at least that long. With 3
        // bones and a pose of 2 entries there are no matrices at all, rather than a partial set.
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

    // m × (x, y, z, w), xyz only, summed in the order of the matrix product.
    static inline void Transform(const Matrix4& matrix, const float v[4], float out[3])
    {
        // The matrix is read as 16 floats in column order, so m[12] to m[14] hold the translation
        // and w decides whether it counts. With a translation of (5, 0, 0), the input (1, 2, 3)
        // becomes (6, 2, 3) for w = 1 and stays (1, 2, 3) for w = 0.
        const float* m = (const float*)&matrix;
        const float x = v[0], y = v[1], z = v[2], w = v[3];
        out[0] = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
        out[1] = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
        out[2] = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
    }

    // Σ wk × (S[ik] × v) over the weights up to the first zero; a bone index
    // outside the matrices contributes nothing.
    static inline void Skin(const Matrix4* matrices, uint32_t matrix_count, const float* weights, const uint32_t* indices,
                            const float v[4], float out[3])
    {
        // The sums start at zero and the weights are not normalised, so weights adding up to 0.5
        // give half the blended vector. Collecting in locals also means 'out' is written after the
        // last read of 'v', so both may be the same array.
        float x = 0.0f, y = 0.0f, z = 0.0f;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const float w = weights[k];
            // Used weights must come first. {0.75, 0.25, 0, 0} blends two bones and stops at the
            // third slot, while {0, 1, 0, 0} stops at once and gives a zero vector.
            if (w == 0.0f)
                break;
            // Skips this influence but keeps reading, since later slots can still name valid
            // bones. The remaining weights are not scaled up to make up for it.
            if (indices[k] >= matrix_count)
                continue;
            float p[3];
            Transform(matrices[indices[k]], v, p);
            x += p[0] * w;
            y += p[1] * w;
            z += p[2] * w;
        }
        out[0] = x;
        out[1] = y;
        out[2] = z;
    }

    // Skinning applies when the mesh has bone indices, weights and indices
    // for every vertex and there are matrices.
    static bool IsSkinnedMesh(const dmRigDDF::Mesh* mesh, uint32_t matrix_count)
    {
        const uint32_t n = VertexCount(mesh);
        // Four weights and four indices are read per vertex without further checks, so this test
        // guards the pointer arithmetic in SkinnedPosition and SkinnedNormal. A mesh of 10
        // vertices needs 40 of each, otherwise it is drawn in its stored pose.
        return IsSkinned(mesh, matrix_count) && mesh->m_Weights.m_ArrayCount >= n * 4 && mesh->m_BoneIndices.m_ArrayCount >= n * 4;
    }

    // Gives vertex i in model space, after skinning but before the world matrix. 'skinned' must
    // come from IsSkinnedMesh for the same mesh and matrix count, because nothing is checked again
    // here.
    static Vector3 SkinnedPosition(const dmRigDDF::Mesh* mesh, const Matrix4* matrices, uint32_t matrix_count, bool skinned, uint32_t i)
    {
        const float* p = mesh->m_Positions.m_Data;
        // The fourth component is 1 so that the bone translations apply to the position.
        const float local[4] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 1.0f};
        if (!skinned)
            return Vector3(local[0], local[1], local[2]);
        float out[3];
        Skin(matrices, matrix_count, mesh->m_Weights.m_Data + i * 4, mesh->m_BoneIndices.m_Data + i * 4, local, out);
        return Vector3(out[0], out[1], out[2]);
    }

    // The normal and (when the mesh has them) the tangent of vertex i in
    // world space; the tangent is left alone without tangents.
    static void SkinnedNormal(const dmRigDDF::Mesh* mesh, const Matrix4& normal_matrix, const Matrix4* matrices, uint32_t matrix_count,
                              bool skinned, bool has_tangents, uint32_t i, float normal_out[3], float tangent_out[4])
    {
        const float* nd = mesh->m_Normals.m_Data;
        const float* td = mesh->m_Tangents.m_Data;
        // Directions carry 0 as the fourth component, which keeps bone and world translations out
        // of normals and tangents.
        float normal[4] = {nd[i * 3], nd[i * 3 + 1], nd[i * 3 + 2], 0.0f};
        float tangent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (has_tangents)
        {
            tangent[0] = td[i * 4];
            tangent[1] = td[i * 4 + 1];
            tangent[2] = td[i * 4 + 2];
        }
        if (skinned)
        {
            const float* w = mesh->m_Weights.m_Data + i * 4;
            const uint32_t* b = mesh->m_BoneIndices.m_Data + i * 4;
            // Skin writes three floats, so normal[3] is still 0 when the normal matrix is applied
            // below. The same holds for the tangent.
            const float n[4] = {normal[0], normal[1], normal[2], 0.0f};
            Skin(matrices, matrix_count, w, b, n, normal);
            if (has_tangents)
            {
                const float t[4] = {tangent[0], tangent[1], tangent[2], 0.0f};
                Skin(matrices, matrix_count, w, b, t, tangent);
            }
        }
        // The result is not normalised: blending between bones or a scale in the matrix can leave
        // it shorter or longer than 1.
        Transform(normal_matrix, normal, normal_out);
        if (has_tangents)
        {
            Transform(normal_matrix, tangent, tangent_out);
            // The fourth tangent component is no part of the direction, so it is copied from the
            // mesh without being skinned or transformed.
            tangent_out[3] = td[i * 4 + 3];
        }
    }

    // Either output may be null and is then skipped. Both are written as packed floats, three per
    // vertex, whatever the element type of the scratch array behind them.
    static void GeneratePositionData(const dmRigDDF::Mesh* mesh, const Matrix4& world, const Matrix4* matrices, uint32_t matrix_count,
                                     float* world_out, float* local_out)
    {
        const uint32_t n = VertexCount(mesh);
        const bool skinned = IsSkinnedMesh(mesh, matrix_count);
        for (uint32_t i = 0; i < n; ++i)
        {
            // Skinning runs once per vertex and feeds both outputs, so the world position is the
            // local one multiplied by 'world'.
            const Vector3 local = SkinnedPosition(mesh, matrices, matrix_count, skinned, i);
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

    // The caller must have checked that the mesh has three normal floats per vertex.
    // 'tangents_out' needs room for four floats per vertex and keeps its old content when the mesh
    // has too few tangents.
    static void GenerateNormalData(const dmRigDDF::Mesh* mesh, const Matrix4& normal_matrix, const Matrix4* matrices,
                                   uint32_t matrix_count, float* normals_out, float* tangents_out)
    {
        const uint32_t n = VertexCount(mesh);
        const bool has_tangents = mesh->m_Tangents.m_ArrayCount >= n * 4;
        const bool skinned = IsSkinnedMesh(mesh, matrix_count);
        for (uint32_t i = 0; i < n; ++i)
            SkinnedNormal(mesh, normal_matrix, matrices, matrix_count, skinned, has_tangents, i, normals_out + i * 3, tangents_out + i * 4);
    }

    // Both generators call this before they touch the mesh or the instance. When it fails they
    // return 'out' unchanged, so the caller sees that nothing was written.
    static bool CanGenerate(const RigInstance* instance, const dmRigDDF::Mesh* mesh)
    {
        return mesh && instance && instance->m_HasModels && instance->m_Models;
    }

    static uint32_t IndexAt(const dmRigDDF::Mesh* mesh, uint32_t i)
    {
        if (mesh->m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32)
        {
            uint32_t v;
            // Index data is addressed in bytes, so i is scaled by the index size. Copying the
            // bytes avoids reading an integer through a pointer that may not be aligned for it.
            memcpy(&v, mesh->m_Indices.m_Data + i * 4, 4);
            return v;
        }
        uint16_t v;
        memcpy(&v, mesh->m_Indices.m_Data + i * 2, 2);
        return v;
    }

    static uint32_t IndexCount(const dmRigDDF::Mesh* mesh)
    {
        // m_Count is a number of bytes, not of indices: 12 bytes are 3 indices in the 32-bit
        // format and 6 in the 16-bit one.
        return mesh->m_Indices.m_Count / (mesh->m_IndicesFormat == dmRigDDF::INDEXBUFFER_FORMAT_32 ? 4 : 2);
    }

    // Everything GenerateVertexData writes for one vertex, computed in one go.
    struct ModelVertexSource
    {
        const dmRigDDF::Mesh* m_Mesh;
        Matrix4               m_World;
        Matrix4               m_NormalMatrix;
        // Borrowed from the context's scratch array, so this struct must not outlive the next
        // FillSkinningMatrices call on that context. Null when m_MatrixCount is 0.
        const Matrix4*        m_Matrices;
        uint32_t              m_MatrixCount;
        bool                  m_Skinned;
        // The flags below say that an array is long enough for all vertices, which lets
        // FillModelVertex index it without its own bounds checks.
        bool                  m_HasNormals;
        bool                  m_HasTangents;
        bool                  m_HasColors;
        bool                  m_HasUV0;
        bool                  m_HasUV1;
    };

    static void FillModelVertex(const ModelVertexSource& s, uint32_t e, RigModelVertex& v)
    {
        const dmRigDDF::Mesh* mesh = s.m_Mesh;
        const Vector3 local = SkinnedPosition(mesh, s.m_Matrices, s.m_MatrixCount, s.m_Skinned, e);
        const float p[4] = {local.getX(), local.getY(), local.getZ(), 1.0f};
        Transform(s.m_World, p, v.pos);
        // Without normals (or tangents) the vertices carry zeros.
        memset(v.normal, 0, sizeof(v.normal));
        memset(v.tangent, 0, sizeof(v.tangent));
        // Tangents are written through this call too, so a mesh with tangents but no normals gets
        // zero tangents. The clearing above is needed because SkinnedNormal leaves the tangent
        // untouched when there is none.
        if (s.m_HasNormals)
            SkinnedNormal(mesh, s.m_NormalMatrix, s.m_Matrices, s.m_MatrixCount, s.m_Skinned, s.m_HasTangents, e, v.normal, v.tangent);
        // White is neutral when a shader multiplies by the vertex colour, so it stands in for
        // meshes without colours.
        static const float WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        memcpy(v.color, s.m_HasColors ? mesh->m_Colors.m_Data + e * 4 : WHITE, sizeof(v.color));
        v.uv0[0] = s.m_HasUV0 ? mesh->m_Texcoord0.m_Data[e * 2] : 0.0f;
        v.uv0[1] = s.m_HasUV0 ? mesh->m_Texcoord0.m_Data[e * 2 + 1] : 0.0f;
        v.uv1[0] = s.m_HasUV1 ? mesh->m_Texcoord1.m_Data[e * 2] : 0.0f;
        v.uv1[1] = s.m_HasUV1 ? mesh->m_Texcoord1.m_Data[e * 2 + 1] : 0.0f;
    }

    // Returns the position after the last vertex written, so that several meshes can be appended
    // to one buffer. 'out' needs room for one vertex per index, or one per mesh vertex when there
    // are no indices.
    RigModelVertex* GenerateVertexData(RigContext* context, RigInstance* instance, const dmRigDDF::Mesh* mesh, const Matrix4& world,
                                       RigModelVertex* out)
    {
        if (!CanGenerate(instance, mesh))
            return out;
        const uint32_t n = VertexCount(mesh);
        ModelVertexSource s;
        s.m_Mesh = mesh;
        s.m_World = world;
        // The inverse transpose keeps normals perpendicular to their surface under uneven scale: a
        // world scale of (2, 1, 1) scales the x of a normal by 0.5.
        s.m_NormalMatrix = transpose(dmVMath::inverse(world));
        s.m_Matrices = FillSkinningMatrices(context, instance, &s.m_MatrixCount);
        // Must follow FillSkinningMatrices, which sets the matrix count tested here.
        s.m_Skinned = IsSkinnedMesh(mesh, s.m_MatrixCount);
        // For an empty mesh the length test alone would hold as 0 >= 0, hence the extra check of
        // n.
        s.m_HasNormals = mesh->m_Normals.m_ArrayCount >= n * 3 && n;
        s.m_HasTangents = mesh->m_Tangents.m_ArrayCount >= n * 4;
        s.m_HasColors = mesh->m_Colors.m_ArrayCount >= n * 4;
        s.m_HasUV0 = mesh->m_Texcoord0.m_ArrayCount >= n * 2;
        s.m_HasUV1 = mesh->m_Texcoord1.m_ArrayCount >= n * 2;
        if (!mesh->m_Indices.m_Count)
        {
            for (uint32_t i = 0; i < n; ++i)
                FillModelVertex(s, i, *out++);
            return out;
        }
        // Indexed: each vertex once, then one copy per index.
        RigModelVertex* vertices = Scratch(context->m_ScratchVertices, n);
        // Skinning first and copying afterwards does the costly work once per vertex. A quad of 4
        // vertices and 6 indices is skinned 4 times and copied 6 times.
        for (uint32_t i = 0; i < n; ++i)
            FillModelVertex(s, i, vertices[i]);
        const uint32_t count = IndexCount(mesh);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t e = IndexAt(mesh, i);
            // An index outside the mesh writes nothing, so the output can be shorter than
            // IndexCount. The returned pointer tells the real length.
            if (e < n)
                *out++ = vertices[e];
        }
        return out;
    }

    // Stores the address of the caller's pointer rather than the data, so both that pointer and
    // the array behind it must stay alive until the attributes have been written. The global flag
    // marks a single value shared by all vertices.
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
        // Clears what is not assigned below, so no field reaches the writer uninitialised.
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

    // Writes one vertex per index in the layout described by 'attributes' and returns the advanced
    // output pointer. Positions and normals are computed up front in scratch arrays, and only when
    // an attribute asks for them.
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
                // Positions may be requested in both spaces by different attributes, so the flags
                // are collected over the whole list before anything is computed.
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
            // Scratch memory can hold an earlier mesh's values, and GenerateNormalData skips
            // tangents that do not cover all vertices. Zeroing gives such a mesh zero tangents
            // instead of old ones.
            memset(tangents, 0, n * sizeof(Vector4));
            GenerateNormalData(mesh, transpose(dmVMath::inverse(world)), matrices, matrix_count, normals, tangents);
        }

        const float* world_matrix = (const float*)&world;
        const float* normal_m = (const float*)&normal_matrix;
        // Colours are read straight from the mesh, without a scratch copy. An array too short for
        // four floats per vertex counts as absent.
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
        // An absent stream is passed as a null pointer, not as a pointer to a null array. The
        // addresses taken here belong to locals of this function, which outlive the
        // WriteAttributes calls below.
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
            // e selects the source element in the per-vertex streams, while 'out' moves on by one
            // vertex. Shared vertices are therefore written again for each index that names them.
            out = dmGraphics::WriteAttributes(out, e, 1, params);
        }
        return out;
    }
}
