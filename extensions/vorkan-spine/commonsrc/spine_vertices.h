// Turns a posed skeleton into triangles: plain (three vertices per triangle)
// or indexed, with one draw description per emitted slot.
#ifndef DM_SPINE_VERTICES_H
#define DM_SPINE_VERTICES_H

#include <stdint.h>

#include <dlib/array.h>
#include <dlib/vmath.h>

#include "spine/SkeletonClipping.h"

namespace dmSpine
{
    // The field order is a contract with the vertex streams declared in CompSpineModelNewWorld (3,
    // 2, 4, 3 and 1 floats): 13 floats, 52 bytes. Reordering or adding a field here means changing
    // the streams as well.
    struct SpineVertex
    {
        float x, y, z;
        float u, v;
        float r, g, b, a;
        float dark_r, dark_g, dark_b;
        float page_index;
    };

    // Has no dark colour, so a vertex is 10 floats (40 bytes) and GUI output needs its own
    // GenerateVertexData overload.
    struct GuiSpineVertex
    {
        float x, y, z;
        float u, v;
        float r, g, b, a;
        float page_index;
    };

    struct SpineDrawDesc
    {
        uint32_t m_VertexStart;
        uint32_t m_VertexCount;
        uint32_t m_BlendMode;
    };

    struct SpineIndexedDrawDesc
    {
        uint32_t m_IndexStart;
        uint32_t m_IndexCount;
        uint32_t m_BlendMode;
    };

    struct SpineModelBounds
    {
        float minX, minY, maxX, maxY;
    };

    extern const uint16_t QUAD_INDICES[6];

    // The caller owns scratch and can pass the same array on to GenerateIndexedVertexData
    // afterwards, as the fuzz driver does; nothing in it has to survive between the two calls.
    void GetSkeletonBounds(const spSkeleton* skeleton, SpineModelBounds& bounds, dmArray<float>& scratch);
    // The result serves as the vertex capacity to reserve before GenerateVertexData. A caller that
    // does not need out_max_vertex_floats passes null.
    uint32_t CalcVertexBufferSize(const spSkeleton* skeleton, spSkeletonClipping* clipper, uint32_t* out_max_vertex_floats);
    uint32_t CalcDrawDescCount(const spSkeleton* skeleton);
    uint32_t GenerateVertexData(dmArray<SpineVertex>& out, const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                dmArray<SpineDrawDesc>* descs);
    uint32_t GenerateVertexData(dmArray<GuiSpineVertex>& out, const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                dmArray<SpineDrawDesc>* descs);
    uint32_t GenerateIndexedVertexData(dmArray<SpineVertex>& vertices, dmArray<uint32_t>& indices,
                                       const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                       const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                       dmArray<SpineIndexedDrawDesc>* descs, dmArray<float>& scratch);
    // Runs after GenerateIndexedVertexData on the descriptions it wrote; the input stays
    // unchanged, so the result needs an array of its own.
    void MergeIndexedDrawDescs(const dmArray<SpineIndexedDrawDesc>& in, dmArray<SpineIndexedDrawDesc>& out);
    // Copies skeleton-space vertices (z = 0) moved by the matrix, with the
    // arithmetic of the generators above: the result equals generating at
    // that matrix.
    void TransformVertices(const SpineVertex* in, uint32_t count, const dmVMath::Matrix4& transform, SpineVertex* out);
}

#endif
