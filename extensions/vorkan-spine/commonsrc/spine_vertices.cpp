// Vertex data of a skeleton's slots, with clipping and colours. Main thread.

#include "spine_vertices.h"

#include <float.h>

#include <dlib/dm_assert.h>

namespace dmSpine
{
    // Turns a posed skeleton into vertices for drawing. WalkSlots visits the slots in draw order
    // and drives the clipper, ComputeSlotGeometry yields the slot's triangles, and the generators
    // write them with colour and transform, either one vertex per triangle corner or as shared
    // vertices with indices. Output is appended to the caller's arrays, and the optional
    // descriptors record the range and blend mode of each emitted slot. The clipper may be null.
    // GetSkeletonBounds works apart from this walk and ignores clipping and visibility.
    const uint16_t QUAD_INDICES[6] = {0, 1, 2, 2, 3, 0};

    // A slot or attachment whose alpha is at or below this is not drawn.
    static const float ALPHA_THRESHOLD = 1e-6f;

    // The triangles one slot contributes, after clipping when a clip is active.
    struct SlotGeometry
    {
        // These pointers are borrowed from the scratch array, the attachment or the clipper, and
        // hold only until the next slot is computed.
        const float* positions;
        const float* uvs;
        const uint16_t* triangles;
        // Counts floats, two per vertex, so a region has 8.
        int vertexFloats;
        // Counts indices, not triangles: a region has 6.
        int triangleCount;
    };

    static bool IsDrawable(const spAttachment* attachment)
    {
        return attachment->type == SP_ATTACHMENT_REGION || attachment->type == SP_ATTACHMENT_MESH;
    }

    // Call only for attachments that IsDrawable accepts, because whatever is not a region is cast
    // to a mesh.
    static const spColor& AttachmentColor(const spAttachment* attachment)
    {
        if (attachment->type == SP_ATTACHMENT_REGION)
            return ((const spRegionAttachment*)attachment)->color;
        return ((const spMeshAttachment*)attachment)->color;
    }

    static int WorldVertexFloats(const spAttachment* attachment)
    {
        if (attachment->type == SP_ATTACHMENT_REGION)
            return 8;
        return ((const spMeshAttachment*)attachment)->super.worldVerticesLength;
    }

    // Growing may move the storage, so pointers taken from Begin() earlier are no longer valid
    // after this call.
    static void EnsureScratch(dmArray<float>& scratch, uint32_t floats)
    {
        if (scratch.Capacity() < floats)
            scratch.SetCapacity(floats);
        scratch.SetSize(floats);
    }

    static void ComputeWorldVertices(spSlot* slot, spAttachment* attachment, float* out)
    {
        if (attachment->type == SP_ATTACHMENT_REGION)
            spRegionAttachment_computeWorldVertices((spRegionAttachment*)attachment, slot, out, 0, 2);
        else
        {
            spVertexAttachment* mesh = (spVertexAttachment*)attachment;
            spVertexAttachment_computeWorldVertices(mesh, slot, 0, mesh->worldVerticesLength, out, 0, 2);
        }
    }

    // Computes world positions into scratch, then swaps in the clipper's output if a clip is
    // active. Both kinds of result have the same shape, so callers need not know which they got.
    static SlotGeometry ComputeSlotGeometry(spSlot* slot, spAttachment* attachment, spSkeletonClipping* clipper,
                                            dmArray<float>& scratch)
    {
        EnsureScratch(scratch, WorldVertexFloats(attachment) < 8 ? 8 : WorldVertexFloats(attachment));
        ComputeWorldVertices(slot, attachment, scratch.Begin());
        SlotGeometry geometry;
        geometry.positions = scratch.Begin();
        if (attachment->type == SP_ATTACHMENT_REGION)
        {
            geometry.uvs = ((const spRegionAttachment*)attachment)->uvs;
            // Two triangles cover the four corners: 0, 1, 2 and 2, 3, 0.
            geometry.triangles = QUAD_INDICES;
            geometry.triangleCount = 6;
            geometry.vertexFloats = 8;
        }
        else
        {
            const spMeshAttachment* mesh = (const spMeshAttachment*)attachment;
            geometry.uvs = mesh->uvs;
            geometry.triangles = mesh->triangles;
            geometry.triangleCount = mesh->trianglesCount;
            geometry.vertexFloats = mesh->super.worldVerticesLength;
        }
        if (clipper && spSkeletonClipping_isClipping(clipper))
        {
            // Clipping can add or remove vertices, so all five fields are replaced below. A slot
            // entirely outside the clip ends with a triangleCount of 0.
            spSkeletonClipping_clipTriangles(clipper, scratch.Begin(), geometry.vertexFloats,
                                             (uint16_t*)geometry.triangles, geometry.triangleCount,
                                             (float*)geometry.uvs, 2);
            geometry.positions = clipper->clippedVertices->items;
            geometry.uvs = clipper->clippedUVs->items;
            geometry.triangles = clipper->clippedTriangles->items;
            geometry.triangleCount = clipper->clippedTriangles->size;
            geometry.vertexFloats = clipper->clippedVertices->size;
        }
        return geometry;
    }

    // Walks the draw order, driving the clipper, and calls emit for every
    // visible region or mesh slot.
    template <typename Emit>
    static void WalkSlots(const spSkeleton* skeleton, spSkeletonClipping* clipper, Emit emit)
    {
        for (int i = 0; i < skeleton->slotsCount; ++i)
        {
            spSlot* slot = skeleton->drawOrder[i];
            spAttachment* attachment = slot->attachment;
            // The attachment is tested first, since an empty slot has none to look at further
            // down.
            if (!attachment || slot->color.a <= ALPHA_THRESHOLD || !slot->bone->active)
            {
                // A skipped slot may be the one where the current clip ends, so the clipper has to
                // hear about it; otherwise the clip would run on over later slots.
                if (clipper)
                    spSkeletonClipping_clipEnd(clipper, slot);
                continue;
            }
            if (attachment->type == SP_ATTACHMENT_CLIPPING)
            {
                if (clipper)
                    spSkeletonClipping_clipStart(clipper, slot, (spClippingAttachment*)attachment);
                // The clip must stay open for the slots that follow, so clipEnd is not called
                // here.
                continue;
            }
            if (!IsDrawable(attachment))
                continue;
            // An invisible attachment is not emitted, but its slot still reaches the clipEnd call
            // below.
            if (AttachmentColor(attachment).a > ALPHA_THRESHOLD)
                emit(slot, attachment);
            if (clipper)
                spSkeletonClipping_clipEnd(clipper, slot);
        }
        // Closes a clip whose end slot did not come up, so it cannot carry over into the next walk
        // with the same clipper.
        if (clipper)
            spSkeletonClipping_clipEnd2(clipper);
    }

    struct VertexColor
    {
        float r, g, b, a;
        float dark_r, dark_g, dark_b;
    };

    // Multiplies slot, skeleton, attachment and tint per channel: a slot alpha of 0.5 and a tint
    // alpha of 0.5, with the others at 1, give 0.25. The dark colour is taken from the slot alone
    // and is black when the slot has none.
    static VertexColor SlotColor(const spSkeleton* skeleton, const spSlot* slot, const spAttachment* attachment,
                                 const dmVMath::Vector4& tint)
    {
        const spColor& s = slot->color;
        const spColor& k = skeleton->color;
        const spColor& c = AttachmentColor(attachment);
        VertexColor color;
        color.r = s.r * k.r * c.r * tint.getX();
        color.g = s.g * k.g * c.g * tint.getY();
        color.b = s.b * k.b * c.b * tint.getZ();
        color.a = s.a * k.a * c.a * tint.getW();
        color.dark_r = slot->darkColor ? slot->darkColor->r : 0;
        color.dark_g = slot->darkColor ? slot->darkColor->g : 0;
        color.dark_b = slot->darkColor ? slot->darkColor->b : 0;
        return color;
    }

    template <typename Vertex>
    static void WriteCommon(Vertex& v, float x, float y, float u, float tv, const VertexColor& c)
    {
        v.x = x;
        v.y = y;
        v.z = 0;
        v.u = u;
        v.v = tv;
        v.r = c.r;
        v.g = c.g;
        v.b = c.b;
        v.a = c.a;
        v.page_index = 0;
    }

    static void WriteVertex(SpineVertex& v, float x, float y, float u, float tv, const VertexColor& c)
    {
        WriteCommon(v, x, y, u, tv, c);
        v.dark_r = c.dark_r;
        v.dark_g = c.dark_g;
        v.dark_b = c.dark_b;
    }

    // The GUI vertex takes no dark colour. Overloading on the vertex type lets GeneratePlain serve
    // both formats.
    static void WriteVertex(GuiSpineVertex& v, float x, float y, float u, float tv, const VertexColor& c)
    {
        WriteCommon(v, x, y, u, tv, c);
    }

    // Applies the matrix to a point with z = 0, so the third column is left out; column 3 is the
    // translation.
    template <typename Vertex>
    static void TransformVertex(Vertex& v, const dmVMath::Matrix4& m)
    {
        // Copied first, because v.x is overwritten before the other two rows use it.
        float x = v.x, y = v.y;
        v.x = m.getElem(0, 0) * x + m.getElem(1, 0) * y + m.getElem(3, 0);
        v.y = m.getElem(0, 1) * x + m.getElem(1, 1) * y + m.getElem(3, 1);
        v.z = m.getElem(0, 2) * x + m.getElem(1, 2) * y + m.getElem(3, 2);
    }

    // Returns the number of vertices GeneratePlain will write, one per triangle index. It makes
    // the same walk as the generator so that the two agree.
    uint32_t CalcVertexBufferSize(const spSkeleton* skeleton, spSkeletonClipping* clipper, uint32_t* out_max_vertex_floats)
    {
        // The float maximum starts at 8, the size of a region, so a skeleton with nothing to draw
        // still yields a usable scratch size.
        uint32_t count = 0, maxFloats = 8;
        dmArray<float> scratch;
        WalkSlots(skeleton, clipper, [&](spSlot* slot, spAttachment* attachment) {
            uint32_t floats = (uint32_t)WorldVertexFloats(attachment);
            if (floats > maxFloats)
                maxFloats = floats;
            // The size of a clipped slot is known only after clipping it, so that work is done
            // here and again when generating.
            if (clipper && spSkeletonClipping_isClipping(clipper))
                count += ComputeSlotGeometry(slot, attachment, clipper, scratch).triangleCount;
            else if (attachment->type == SP_ATTACHMENT_REGION)
                count += 6;
            else
                count += ((const spMeshAttachment*)attachment)->trianglesCount;
        });
        if (out_max_vertex_floats)
            *out_max_vertex_floats = maxFloats;
        return count;
    }

    // Gives an upper bound: hidden slots and inactive bones are counted too, though the walk emits
    // nothing for them.
    uint32_t CalcDrawDescCount(const spSkeleton* skeleton)
    {
        uint32_t count = 0;
        for (int i = 0; i < skeleton->slotsCount; ++i)
        {
            const spAttachment* attachment = skeleton->drawOrder[i]->attachment;
            if (attachment && IsDrawable(attachment))
                ++count;
        }
        return count;
    }

    template <typename Vertex>
    static uint32_t GeneratePlain(dmArray<Vertex>& out, const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                  const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                  dmArray<SpineDrawDesc>* descs)
    {
        uint32_t maxFloats = 0;
        // Measured beforehand so that the output grows at most once and the walk below can extend
        // it within its capacity.
        uint32_t estimated_vcount = CalcVertexBufferSize(skeleton, clipper, &maxFloats);
        dmArray<float> scratch;
        scratch.SetCapacity(maxFloats);
        uint32_t vindex_start = out.Size();
        if (out.Capacity() < vindex_start + estimated_vcount)
            out.SetCapacity(vindex_start + estimated_vcount);
        if (descs && descs->Remaining() < CalcDrawDescCount(skeleton))
            descs->SetCapacity(descs->Size() + CalcDrawDescCount(skeleton));

        WalkSlots(skeleton, clipper, [&](spSlot* slot, spAttachment* attachment) {
            SlotGeometry geometry = ComputeSlotGeometry(slot, attachment, clipper, scratch);
            VertexColor color = SlotColor(skeleton, slot, attachment, tint);
            uint32_t slotStart = out.Size();
            // Holds as long as the measuring walk and this one see the same skeleton and clipper
            // state.
            dmAssertMsg(slotStart + geometry.triangleCount <= vindex_start + estimated_vcount,
                        "vindex < vindex_start + (int)estimated_vcount");
            out.SetSize(slotStart + geometry.triangleCount);
            for (int t = 0; t < geometry.triangleCount; ++t)
            {
                // An index names a vertex, and positions and UVs both hold two floats per vertex.
                int i = geometry.triangles[t] * 2;
                WriteVertex(out[slotStart + t], geometry.positions[i], geometry.positions[i + 1], geometry.uvs[i],
                            geometry.uvs[i + 1], color);
            }
            // The start is absolute: with 100 vertices already in the array, a first region gets
            // start 100 and count 6. A slot clipped away entirely still adds a descriptor, with
            // count 0.
            if (descs)
                descs->Push({slotStart, (uint32_t)geometry.triangleCount, (uint32_t)slot->data->blendMode});
        });

        // Starts at the first new vertex, so earlier contents of the array are not transformed
        // again.
        for (uint32_t i = vindex_start; i < out.Size(); ++i)
            TransformVertex(out[i], transform);
        return out.Size() - vindex_start;
    }

    uint32_t GenerateVertexData(dmArray<SpineVertex>& out, const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                dmArray<SpineDrawDesc>* descs)
    {
        return GeneratePlain(out, skeleton, clipper, transform, tint, descs);
    }

    uint32_t GenerateVertexData(dmArray<GuiSpineVertex>& out, const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                dmArray<SpineDrawDesc>* descs)
    {
        return GeneratePlain(out, skeleton, clipper, transform, tint, descs);
    }

    // Doubles the capacity, or goes straight to the requirement if that is larger, so repeated
    // small additions seldom reallocate. From 16, a need of 20 gives 32 and a need of 100 gives
    // 100.
    template <typename T>
    static void Reserve(dmArray<T>& array, uint32_t required)
    {
        if (array.Capacity() >= required)
            return;
        uint32_t capacity = array.Capacity() == 0 ? 16 : array.Capacity() * 2;
        array.SetCapacity(capacity > required ? capacity : required);
    }

    // Writes each vertex once and lets triangles share it, so an unclipped region takes 4 vertices
    // and 6 indices. Arrays grow slot by slot without a measuring walk. The return value counts
    // the new vertices, not the indices.
    uint32_t GenerateIndexedVertexData(dmArray<SpineVertex>& vertices, dmArray<uint32_t>& indices,
                                       const spSkeleton* skeleton, spSkeletonClipping* clipper,
                                       const dmVMath::Matrix4& transform, const dmVMath::Vector4& tint,
                                       dmArray<SpineIndexedDrawDesc>* descs, dmArray<float>& scratch)
    {
        uint32_t start = vertices.Size();
        WalkSlots(skeleton, clipper, [&](spSlot* slot, spAttachment* attachment) {
            SlotGeometry geometry = ComputeSlotGeometry(slot, attachment, clipper, scratch);
            VertexColor color = SlotColor(skeleton, slot, attachment, tint);
            uint32_t base = vertices.Size(), vertexCount = (uint32_t)geometry.vertexFloats / 2;
            Reserve(vertices, base + vertexCount);
            vertices.SetSize(base + vertexCount);
            for (uint32_t v = 0; v < vertexCount; ++v)
            {
                SpineVertex& out = vertices[base + v];
                WriteVertex(out, geometry.positions[v * 2], geometry.positions[v * 2 + 1], geometry.uvs[v * 2],
                            geometry.uvs[v * 2 + 1], color);
                TransformVertex(out, transform);
            }
            uint32_t indexStart = indices.Size();
            Reserve(indices, indexStart + geometry.triangleCount);
            // Slot indices start at 0, so the position of the slot's first vertex is added: with
            // base 4 a quad becomes 4, 5, 6, 6, 7, 4.
            for (int t = 0; t < geometry.triangleCount; ++t)
                indices.Push(base + geometry.triangles[t]);
            if (descs)
            {
                Reserve(*descs, descs->Size() + 1);
                descs->Push({indexStart, (uint32_t)geometry.triangleCount, (uint32_t)slot->data->blendMode});
            }
        });
        return vertices.Size() - start;
    }

    // Each element is copied before it is transformed, so in and out may be the same array. Fields
    // other than the position pass through unchanged.
    void TransformVertices(const SpineVertex* in, uint32_t count, const dmVMath::Matrix4& transform, SpineVertex* out)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            out[i] = in[i];
            TransformVertex(out[i], transform);
        }
    }

    // Joins neighbouring descriptors of equal blend mode, so counts 6 and 6 in one mode followed
    // by 12 in another become 12 and 12. Only the count grows, so the index ranges must follow
    // each other without gaps, as GenerateIndexedVertexData writes them. The two arrays must
    // differ, because out is emptied first.
    void MergeIndexedDrawDescs(const dmArray<SpineIndexedDrawDesc>& in, dmArray<SpineIndexedDrawDesc>& out)
    {
        out.SetSize(0);
        if (out.Capacity() < in.Size())
        {
            // Makes room for the case where nothing merges, so the pushes below fit. With 5
            // descriptors and an empty out the capacity becomes 16.
            uint32_t capacity = out.Capacity() * 2 > in.Size() ? out.Capacity() * 2 : in.Size();
            out.SetCapacity(capacity < 16 ? 16 : capacity);
        }
        if (in.Empty())
            return;
        out.Push(in[0]);
        for (uint32_t i = 1; i < in.Size(); ++i)
        {
            if (in[i].m_BlendMode == out.Back().m_BlendMode)
                out.Back().m_IndexCount += in[i].m_IndexCount;
            else
                out.Push(in[i]);
        }
    }

    // Finds the box around region and mesh vertices in skeleton space, before a model transform.
    // Hidden slots and clipped parts count too, and slot order does not matter for the result.
    void GetSkeletonBounds(const spSkeleton* skeleton, SpineModelBounds& bounds, dmArray<float>& scratch)
    {
        // With nothing to measure these values remain, so a minimum greater than the maximum tells
        // the caller that the bounds are empty.
        bounds.minX = bounds.minY = FLT_MAX;
        bounds.maxX = bounds.maxY = -FLT_MAX;
        for (int i = 0; i < skeleton->slotsCount; ++i)
        {
            spSlot* slot = skeleton->slots[i];
            spAttachment* attachment = slot->attachment;
            if (!attachment || !IsDrawable(attachment))
                continue;
            int floats = WorldVertexFloats(attachment);
            // A mesh without vertices adds nothing and is skipped.
            if (floats < 2)
                continue;
            EnsureScratch(scratch, (uint32_t)floats);
            ComputeWorldVertices(slot, attachment, scratch.Begin());
            for (int v = 0; v + 1 < floats; v += 2)
            {
                float x = scratch[v], y = scratch[v + 1];
                bounds.minX = x < bounds.minX ? x : bounds.minX;
                bounds.minY = y < bounds.minY ? y : bounds.minY;
                bounds.maxX = x > bounds.maxX ? x : bounds.maxX;
                bounds.maxY = y > bounds.maxY ? y : bounds.maxY;
            }
        }
    }
}
