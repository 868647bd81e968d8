// Sorts a material's vertex attributes into those the standard streams feed and those that need a
// buffer of their own, and caches that buffer with its declarations per render item and material.
// A lookup either finds an entry and stamps it with the frame counter or builds one: attribute
// values are merged into a scratch array of the world, declarations are made from them, and the
// vertex bytes are written and uploaded. Entries unused for long enough are released in place, and
// their slots can be taken again. The scratch arrays are shared by the whole world, so a merged
// list is good only until the next merge.
#define DLIB_LOG_DOMAIN "GAMESYS"

// Custom vertex attributes of model meshes drawn in local space: per mesh
// and material an extra vertex buffer with the attributes the mesh's own
// streams do not carry, the material's per-instance layout, and the writer
// of both from the mesh, the item's matrices and the attribute values.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "gamesys/components/comp_model.h"
#include "graphics/graphics_vertex.h"
#include "rig/rig.h"

namespace dmGameSystem
{
    using dmVMath::Matrix4;
    typedef dmGraphics::VertexAttribute VA;

    // A 3x3 identity for the texture transform that the attribute writer is given; no item
    // supplies another one here.
    static const float TEXTURE_TRANSFORM_IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // Attributes the mesh vertex buffer or the fixed instance records feed.
    static bool IsStandardAttribute(const dmGraphics::VertexAttributeInfo& a)
    {
        // The name alone does not decide; it must come with the semantic type the switches pair it
        // with. A per-vertex stream with the position name but the color semantic lands in the
        // color case, fails the comparison and counts as custom.
        const HashValue64 n = a.m_NameHash;
        if (a.m_StepFunction == VA::VERTEX_STEP_FUNCTION_VERTEX)
        {
            switch (a.m_SemanticType)
            {
            case VA::SEMANTIC_TYPE_POSITION:     return n == dmRender::VERTEX_STREAM_POSITION;
            case VA::SEMANTIC_TYPE_TEXCOORD:     return n == dmRender::VERTEX_STREAM_TEXCOORD0 || n == dmRender::VERTEX_STREAM_TEXCOORD1;
            case VA::SEMANTIC_TYPE_COLOR:        return n == dmRender::VERTEX_STREAM_COLOR;
            case VA::SEMANTIC_TYPE_NORMAL:       return n == dmRender::VERTEX_STREAM_NORMAL;
            case VA::SEMANTIC_TYPE_TANGENT:      return n == dmRender::VERTEX_STREAM_TANGENT;
            case VA::SEMANTIC_TYPE_BONE_WEIGHTS: return n == dmRender::VERTEX_STREAM_BONE_WEIGHTS;
            case VA::SEMANTIC_TYPE_BONE_INDICES: return n == dmRender::VERTEX_STREAM_BONE_INDICES;
            default:                             return false;
            }
        }
        if (a.m_StepFunction == VA::VERTEX_STEP_FUNCTION_INSTANCE)
        {
            switch (a.m_SemanticType)
            {
            case VA::SEMANTIC_TYPE_WORLD_MATRIX:         return n == dmRender::VERTEX_STREAM_WORLD_MATRIX;
            case VA::SEMANTIC_TYPE_NORMAL_MATRIX:        return n == dmRender::VERTEX_STREAM_NORMAL_MATRIX;
            case VA::SEMANTIC_TYPE_BONE_WEIGHTS:         return n == dmRender::VERTEX_STREAM_BONE_WEIGHTS;
            case VA::SEMANTIC_TYPE_BONE_INDICES:         return n == dmRender::VERTEX_STREAM_BONE_INDICES;
            case VA::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS: return n == dmRender::VERTEX_STREAM_MORPH_TARGET_WEIGHTS;
            // Animation data has no semantic type of its own in this list, so it is recognised by
            // name under the remaining types.
            default:                                     return n == dmRender::VERTEX_STREAM_ANIMATION_DATA;
            }
        }
        return false;
    }

    // Selects what goes into the extra vertex buffer. The declaration and the entries packed in
    // SetMeshAttributeRenderData both filter with it, so a change here affects both layouts.
    static bool IsCustomPerVertex(const dmGraphics::VertexAttributeInfo& a)
    {
        return a.m_StepFunction == VA::VERTEX_STEP_FUNCTION_VERTEX && !IsStandardAttribute(a);
    }

    // True for a custom per-instance attribute too, not just for the per-vertex ones that need an
    // extra buffer. A material without attributes gives false.
    bool HasCustomVertexAttributes(dmRender::HMaterial material)
    {
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!IsStandardAttribute(infos[i]))
                return true;
        }
        return false;
    }

    // Points merged at world->m_ScratchAttributeInfos, which the caller does not own: the next
    // call for this world overwrites the list, and may move it if the array has to grow. Finish
    // with one merged list before asking for another.
    void GetItemAttributeInfos(ModelWorld* world, const ModelComponent* c, const MeshRenderItem& item, dmRender::HMaterial material,
                               dmGraphics::VertexAttributeInfos* merged)
    {
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        dmArray<dmGraphics::VertexAttributeInfo>& storage = world->m_ScratchAttributeInfos;
        // SetSize cannot go beyond the capacity of a dmArray, so the capacity is raised first. It
        // is not lowered again, so later items with fewer attributes need no allocation.
        if (storage.Capacity() < count)
            storage.SetCapacity(count);
        storage.SetSize(count);
        dmGraphics::VertexAttributeInfos material_list;
        // The cast drops const only to fit the struct's pointer type. The infos still belong to
        // the material and must not be written through this list.
        material_list.m_Infos = (dmGraphics::VertexAttributeInfo*)infos;
        material_list.m_NumInfos = count;
        merged->m_Infos = storage.Begin();
        const MaterialInfo& info = GetItemMaterialInfo(c, item);
        // Every vertex space other than local is merged as world space.
        const bool local = dmRender::GetMaterialVertexSpace(material) == dmRenderDDF::MaterialDesc::VERTEX_SPACE_LOCAL;
        FillAttributeInfos(&world->m_DynamicAttributes, item.m_DynamicAttributeIndex, info.m_Attributes, info.m_AttributeCount,
                           &material_list, merged, local ? VA::COORDINATE_SPACE_LOCAL : VA::COORDINATE_SPACE_WORLD);
    }

    // Adds only the bytes of the per-vertex values to the hash, not their names or types. Items
    // that differ just in per-instance values therefore add the same bytes here.
    void HashItemAttributeValues(HashState32* state, ModelWorld* world, const ModelComponent* c, const MeshRenderItem& item,
                                 dmRender::HMaterial material)
    {
        dmGraphics::VertexAttributeInfos merged;
        GetItemAttributeInfos(world, c, item, material, &merged);
        for (uint32_t i = 0; i < merged.m_NumInfos; ++i)
        {
            const dmGraphics::VertexAttributeInfo& a = merged.m_Infos[i];
            if (a.m_StepFunction != VA::VERTEX_STEP_FUNCTION_VERTEX || !a.m_ValuePtr)
                continue;
            // Measured by the type the value is stored in, not by the attribute's own vector type.
            // A three-component float value gives 3 * 4 = 12 bytes even when the attribute is a
            // vec4; using the larger type would read past the value.
            const uint32_t size = dmGraphics::VectorTypeToElementCount(a.m_ValueVectorType) * dmGraphics::GetVertexAttributeDataTypeSize(a.m_DataType);
            dmHashUpdateBuffer32(state, a.m_ValuePtr, size);
        }
    }

    // Streams in the material's order with its element counts, typed as
    // the merged entries say.
    static dmGraphics::HVertexDeclaration CreateCustomVertexDeclaration(dmGraphics::HContext graphics, dmRender::HMaterial material,
                                                                        const dmGraphics::VertexAttributeInfos* merged,
                                                                        VA::StepFunction step)
    {
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        dmGraphics::HVertexStreamDeclaration streams = dmGraphics::NewVertexStreamDeclaration(graphics, step);
        uint32_t added = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmGraphics::VertexAttributeInfo& a = infos[i];
            // The custom filter applies to the vertex step alone. For the instance step all
            // attributes are taken, standard ones included, so that declaration covers the
            // material's whole per-instance layout.
            if (a.m_StepFunction != step || (step == VA::VERTEX_STEP_FUNCTION_VERTEX && !IsCustomPerVertex(a)))
                continue;
            // One index reads both lists, so merged must keep the material's order; the assert
            // catches names that do not line up.
            const dmGraphics::VertexAttributeInfo& m = merged->m_Infos[i];
            dmAssert(m.m_NameHash == a.m_NameHash);
            dmGraphics::AddVertexStream(streams, a.m_NameHash, dmGraphics::VectorTypeToElementCount(a.m_VectorType),
                                        dmGraphics::GetGraphicsType(m.m_DataType), m.m_Normalize);
            ++added;
        }
        // Without a matching attribute the result is 0 and not an empty declaration, which
        // SetMeshAttributeRenderData takes to mean there is nothing to write.
        dmGraphics::HVertexDeclaration declaration = added ? dmGraphics::NewVertexDeclaration(graphics, streams) : 0;
        dmGraphics::DeleteVertexStreamDeclaration(streams);
        return declaration;
    }

    // Zeroing also clears m_InUse, which makes the slot free. It stays in the array so that the
    // other entries keep their positions, and FindFreeEntry can hand it out with null handles.
    static void ReleaseEntry(MeshAttributeRenderData& data)
    {
        if (data.m_VertexBuffer)
            dmGraphics::DeleteVertexBuffer(data.m_VertexBuffer);
        dmGraphics::DeleteVertexDeclaration(data.m_VertexDeclaration);
        dmGraphics::DeleteVertexDeclaration(data.m_InstanceDeclaration);
        memset((void*)&data, 0, sizeof(data));
    }

    // Pointers to entries are dead after this. Indices kept in the items may then lie past the
    // end, which is why the lookups compare them with the array size first.
    void ReleaseAttributeRenderData(ModelComponent* c)
    {
        for (uint32_t i = 0; i < c->m_AttributeRenderData.Size(); ++i)
            ReleaseEntry(c->m_AttributeRenderData[i]);
        c->m_AttributeRenderData.SetSize(0);
    }

    // Has to run before an entry gets 255 frames old: the age is a remainder of 255, so it would
    // read as 0 again at that point.
    void AgeAttributeRenderData(ModelWorld* world, ModelComponent* c)
    {
        for (uint32_t i = 0; i < c->m_AttributeRenderData.Size(); ++i)
        {
            MeshAttributeRenderData& data = c->m_AttributeRenderData[i];
            // Frame counters run 0 to 254.
            const uint32_t age = (world->m_FrameCounter + 255u - data.m_LastUsed) % 255u;
            // With the counter at 3 and the last use at 250, the age is (3 + 255 - 250) % 255 = 8.
            // Adding 255 keeps the unsigned difference from wrapping below zero.
            if (data.m_InUse && age >= ATTRIBUTE_RENDER_DATA_MAX_AGE)
                ReleaseEntry(data);
        }
    }

    // A released slot is all zeros and so carries item index 0, like a real first item; m_InUse
    // tells them apart.
    static bool IsEntryFor(const MeshAttributeRenderData& data, dmRender::HMaterial material, uint32_t item_index)
    {
        return data.m_InUse && data.m_Material == material && data.m_RenderItemIndex == item_index;
    }

    // Prefers the item's own slot, then the first free one, and appends only when all are taken.
    // Appending can move the array, so entry pointers from earlier calls must not be kept across
    // it.
    static MeshAttributeRenderData* FindFreeEntry(ModelComponent* c, uint16_t own)
    {
        dmArray<MeshAttributeRenderData>& entries = c->m_AttributeRenderData;
        if (own < entries.Size() && !entries[own].m_InUse)
            return &entries[own];
        for (uint32_t i = 0; i < entries.Size(); ++i)
        {
            if (!entries[i].m_InUse)
                return &entries[i];
        }
        if (entries.Full())
            entries.OffsetCapacity(4);
        entries.SetSize(entries.Size() + 1);
        // SetSize does not initialise the new slot, and callers count on null handles in a free
        // entry.
        memset((void*)&entries.Back(), 0, sizeof(MeshAttributeRenderData));
        return &entries.Back();
    }

    // An item can have entries for several materials but only one own slot, hence the scan after
    // the direct check. A found entry comes back with its buffer as it is; after a change of
    // values the caller has to run SetMeshAttributeRenderData itself. The pointer holds until the
    // array grows or the entry is released.
    MeshAttributeRenderData* GetOrCreateMeshAttributeRenderDataForMaterial(ModelWorld* world, ModelComponent* c, uint32_t item_index,
                                                                           dmRender::HMaterial material)
    {
        MeshRenderItem& item = c->m_RenderItems[item_index];
        dmArray<MeshAttributeRenderData>& entries = c->m_AttributeRenderData;
        MeshAttributeRenderData* found = 0;
        const uint16_t own = item.m_AttributeRenderDataIndex;
        if (own < entries.Size() && IsEntryFor(entries[own], material, item_index))
            found = &entries[own];
        for (uint32_t i = 0; i < entries.Size() && !found; ++i)
        {
            if (IsEntryFor(entries[i], material, item_index))
                found = &entries[i];
        }
        if (found)
        {
            found->m_LastUsed = world->m_FrameCounter;
            return found;
        }

        MeshAttributeRenderData* data = FindFreeEntry(c, own);
        dmGraphics::VertexAttributeInfos merged;
        GetItemAttributeInfos(world, c, item, material, &merged);
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(world->m_RenderContext);
        // Each declaration is made only if the material has one for that step. Otherwise the
        // handle keeps the null of the zeroed slot.
        if (dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_INSTANCE))
            data->m_InstanceDeclaration = CreateCustomVertexDeclaration(graphics, material, &merged, VA::VERTEX_STEP_FUNCTION_INSTANCE);
        if (dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_VERTEX))
            data->m_VertexDeclaration = CreateCustomVertexDeclaration(graphics, material, &merged, VA::VERTEX_STEP_FUNCTION_VERTEX);
        data->m_Material = material;
        // Stored in 16 bits but compared with the full index in IsEntryFor, so item indices must
        // stay below 65536.
        data->m_RenderItemIndex = (uint16_t)item_index;
        data->m_LastUsed = world->m_FrameCounter;
        data->m_InUse = 1;
        // Comes last because it reads the material and vertex declaration from the entry. It also
        // refills the scratch array, so merged is no longer valid afterwards.
        SetMeshAttributeRenderData(world, c, item, data);
        return data;
    }

    void SetMeshAttributeRenderData(ModelWorld* world, ModelComponent* c, MeshRenderItem& item, MeshAttributeRenderData* data)
    {
        // Cleared ahead of the early return, so an item without custom per-vertex attributes does
        // not keep its rewrite request.
        item.m_Flags &= ~MESH_ITEM_REWRITE_ATTRIBUTES;
        if (!data->m_VertexDeclaration)
            return;
        dmGraphics::VertexAttributeInfos custom;
        GetItemAttributeInfos(world, c, item, data->m_Material, &custom);
        // Only the custom per-vertex entries, in order: the layout of the declaration.
        uint32_t kept = 0;
        // Packing in place works because kept never passes i. Custom entries at positions 1 and 3
        // move to 0 and 1.
        for (uint32_t i = 0; i < custom.m_NumInfos; ++i)
        {
            if (IsCustomPerVertex(custom.m_Infos[i]))
                custom.m_Infos[kept++] = custom.m_Infos[i];
        }
        custom.m_NumInfos = kept;
        custom.m_VertexStride = dmGraphics::GetVertexDeclarationStride(data->m_VertexDeclaration);
        // Positions hold three floats per vertex: 72 floats are 24 vertices, and with a stride of
        // 16 the buffer takes 384 bytes.
        const uint32_t vertex_count = item.m_Mesh->m_Positions.m_ArrayCount / 3;
        dmArray<uint8_t>& bytes = world->m_ScratchAttributeData;
        const uint32_t size = vertex_count * custom.m_VertexStride;
        if (bytes.Capacity() < size)
            bytes.SetCapacity(size);
        bytes.SetSize(size);
        uint8_t* end = WriteMeshAttributes(world, c, item, VA::VERTEX_STEP_FUNCTION_VERTEX, &custom, bytes.Begin(), vertex_count, 0);
        // Fails if the entries written and the stride of the declaration disagree about the size
        // of a vertex.
        dmAssert(end == bytes.Begin() + size);
        (void)end;
        if (data->m_VertexBuffer)
            dmGraphics::SetVertexBufferData(data->m_VertexBuffer, size, bytes.Begin(), dmGraphics::BUFFER_USAGE_STATIC_DRAW);
        else
            data->m_VertexBuffer = dmGraphics::NewVertexBuffer(dmRender::GetGraphicsContext(world->m_RenderContext), size, bytes.Begin(),
                                                               dmGraphics::BUFFER_USAGE_STATIC_DRAW);
    }

    // Returns a stream only if it covers every vertex, so a short array is treated as absent and
    // not read past its end. For 24 vertices, tangents need 96 floats; 72 give null. Without
    // positions the vertex count is 0 and no stream is returned.
    static const float* MeshStream(const dmRigDDF::Mesh* mesh, const float* data, uint32_t count, uint32_t per_vertex)
    {
        const uint32_t vertex_count = mesh->m_Positions.m_ArrayCount / 3;
        return vertex_count && count >= vertex_count * per_vertex ? data : 0;
    }

    // Returns the position after the last byte written. The buffer must have room for count
    // elements, and for the vertex step count must not exceed the mesh's vertex count. Entries of
    // infos may be changed on the way.
    uint8_t* WriteMeshAttributes(ModelWorld* world, const ModelComponent* c, const MeshRenderItem& item, VA::StepFunction step,
                                 dmGraphics::VertexAttributeInfos* infos, uint8_t* out, uint32_t count,
                                 const dmVMath::Vector4* animation_data)
    {
        const dmRigDDF::Mesh* mesh = item.m_Mesh;
        const Matrix4 normal = dmRender::GetNormalMatrix(world->m_RenderContext, item.m_World);
        const float* world_matrix = (const float*)&item.m_World;
        const float* normal_matrix = (const float*)&normal;
        const float* positions = MeshStream(mesh, mesh->m_Positions.m_Data, mesh->m_Positions.m_ArrayCount, 3);
        const float* normals = MeshStream(mesh, mesh->m_Normals.m_Data, mesh->m_Normals.m_ArrayCount, 3);
        const float* tangents = MeshStream(mesh, mesh->m_Tangents.m_Data, mesh->m_Tangents.m_ArrayCount, 4);
        const float* colors = MeshStream(mesh, mesh->m_Colors.m_Data, mesh->m_Colors.m_ArrayCount, 4);
        const float* texcoords[2] = {MeshStream(mesh, mesh->m_Texcoord0.m_Data, mesh->m_Texcoord0.m_ArrayCount, 2),
                                     MeshStream(mesh, mesh->m_Texcoord1.m_Data, mesh->m_Texcoord1.m_ArrayCount, 2)};
        const uint32_t texcoord_count = (texcoords[0] ? 1 : 0) + (texcoords[1] ? 1 : 0);
        const float* texture_transform = TEXTURE_TRANSFORM_IDENTITY;

        // Morph weights of an attribute of this step, padded with zeros.
        float weights[16] = {};
        const float* weights_ptr = weights;
        VA::VectorType weights_type = VA::VECTOR_TYPE_VEC4;
        for (uint32_t i = 0; i < infos->m_NumInfos; ++i)
        {
            const dmGraphics::VertexAttributeInfo& a = infos->m_Infos[i];
            if (a.m_SemanticType != VA::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS || a.m_StepFunction != step)
                continue;
            weights_type = a.m_VectorType;
            const uint32_t room = dmGraphics::VectorTypeToElementCount(a.m_VectorType);
            const uint32_t targets = mesh->m_MorphTargetCount;
            if (room < targets)
            {
                static bool logged = false;
                if (!logged)
                    dmLogError("Model mesh has %u morph targets; material instance attribute `morph_targets_weights` has room for %u "
                               "weight(s). Increase the attribute vector type. Extra weights are ignored.", targets, room);
                logged = true;
            }
            uint32_t weight_count = 0;
            const float* source = GetItemMorphWeights(c, item, &weight_count);
            // Stops at the smallest of the weights available, the mesh's targets, the attribute's
            // components and 16. Six targets with a vec4 copy weights 0 to 3; two targets leave
            // the last two components zero.
            for (uint32_t k = 0; k < weight_count && k < targets && k < room && k < 16; ++k)
                weights[k] = source[k];
            // mat2 and vec4 hold 4, mat3 9, mat4 16; the writer reads the weights as that shape.
            break;
        }

        // The per-instance skinning data replaces the attribute's own value.
        for (uint32_t i = 0; i < infos->m_NumInfos && animation_data; ++i)
        {
            dmGraphics::VertexAttributeInfo& a = infos->m_Infos[i];
            // The float type is required because the value pointer is redirected to plain Vector4
            // floats.
            if (a.m_NameHash == dmRender::VERTEX_STREAM_ANIMATION_DATA && a.m_StepFunction == step && a.m_DataType == VA::DATA_TYPE_FLOAT)
            {
                // This changes the caller's list, which keeps pointing at animation_data after the
                // return, so the list must not be used once that memory is gone.
                a.m_ValuePtr = (const uint8_t*)animation_data;
                a.m_ValueVectorType = VA::VECTOR_TYPE_VEC4;
            }
        }

        dmGraphics::WriteAttributeParams params;
        // The arguments are addresses of locals, so the write has to happen within this function.
        // Absent streams go in as null, not as a pointer to a null pointer. If only the second
        // texcoord set exists, the list starts at texcoords + 1 with a count of 1 and so holds no
        // null.
        dmRig::SetMeshWriteAttributeParams(&params, infos, step, &world_matrix, &normal_matrix, positions ? &positions : 0,
                                           positions ? &positions : 0, normals ? &normals : 0, tangents ? &tangents : 0,
                                           colors ? &colors : 0, &texture_transform, &weights_ptr, weights_type,
                                           texcoord_count ? (texcoords[0] ? texcoords : texcoords + 1) : 0, texcoord_count);
        return dmGraphics::WriteAttributes(out, 0, count, params);
    }
}
