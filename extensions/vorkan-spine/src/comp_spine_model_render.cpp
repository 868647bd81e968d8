// Spine model drawing: render-list entries with skeleton bounds, culling,
// and per batch one shared vertex and index buffer filled with the
// geometry of every component, drawn per blend mode.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "comp_spine_model.h"
#include "gamesys/component_support.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "spine_model_groups.h"

#include <string.h>

#include <dlib/intersection.h>
#include <dlib/log.h>
#include <dlib/profile.h>

namespace dmSpine
{
    using namespace dmVMath;

    // Draws a world's spine models through the render list. CompSpineModelRender writes an entry
    // for each enabled and updated component, with its list index as user data and its render hash
    // as batch key. The renderer calls back into Visibility, which culls by the bounds stored
    // under that index, and into Dispatch, which runs a begin, batch and end step. Batches append
    // world-space geometry to arrays shared by the world and register render objects; the end step
    // picks the index width, uploads both buffers and finishes those objects. The component list
    // must keep its order from render to dispatch.
    static const uint32_t MAX_16BIT_VERTICES = 65536;
    static const uint32_t RENDER_OBJECT_BLOCK = 32;
    static const uint32_t BLEND_MODE_PER_SLOT = 5;

    static HProfileProperty SpinePropertyGroup()
    {
        static HProfileProperty group = ProfileRegisterPropertyGroup("prof_Spine", "Spine", PROFILE_PROPERTY_INVALID_IDX);
        return group;
    }

    static void AddProfileCounters(uint32_t vertices, uint32_t vertex_bytes, uint32_t index_bytes)
    {
        // The function-local statics register the counters once, on the first call. The group is
        // registered on the way, because its handle is passed as their parent.
        static HProfileProperty v = ProfileRegisterPropertyU32("prof_SpineVertices", "# vertices", 0, 0, SpinePropertyGroup());
        static HProfileProperty vb = ProfileRegisterPropertyU32("prof_SpineVertexBytes", "size of vertices in bytes", 0, 0, SpinePropertyGroup());
        static HProfileProperty ib = ProfileRegisterPropertyU32("prof_SpineIndexBytes", "size of indices in bytes", 0, 0, SpinePropertyGroup());
        ProfilePropertyAddU32(v, vertices);
        ProfilePropertyAddU32(vb, vertex_bytes);
        ProfilePropertyAddU32(ib, index_bytes);
    }

    static dmRender::HMaterial GetSpineMaterial(const SpineModelComponent* c)
    {
        // A material set on the component wins over the one from its resource.
        const dmGameSystem::MaterialResource* material = c->m_Material ? c->m_Material : c->m_Resource->m_Material;
        return material->m_Material;
    }

    // Equal hashes put components in one batch, and AddRenderObject then takes material, atlas and
    // constants from the batch's first component. State it reads from that reference has to be
    // hashed here, or a component would be drawn with another one's state. Material and atlas are
    // hashed by pointer, so the value has no meaning outside the running process.
    void ReHash(SpineModelComponent* component)
    {
        dmRender::HMaterial material = GetSpineMaterial(component);
        const void* atlas = GetSpineScene(component)->m_TextureSet;
        const uint32_t blend_mode = (uint32_t)component->m_Resource->m_Ddf->m_BlendMode;
        HashState32 state;
        dmHashInit32(&state, false);
        dmHashUpdateBuffer32(&state, &material, sizeof(material));
        dmHashUpdateBuffer32(&state, &atlas, sizeof(atlas));
        dmHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        if (component->m_RenderConstants)
            dmGameSystem::HashRenderConstants(component->m_RenderConstants, &state);
        component->m_RenderHash = dmHashFinal32(&state);
        component->m_Flags &= ~SPINE_FLAG_RENDER_HASH_DIRTY;
    }

    void UpdateRenderHash(SpineModelComponent* component)
    {
        // Constants track their own changes, so they are asked directly in addition to testing the
        // flag.
        const bool constants_changed = component->m_RenderConstants && dmGameSystem::AreRenderConstantsUpdated(component->m_RenderConstants);
        if ((component->m_Flags & SPINE_FLAG_RENDER_HASH_DIRTY) || constants_changed)
            ReHash(component);
    }

    // Bounds with min above max on either axis enclose nothing and are culled without a frustum
    // test. A box collapsed to a point, with min equal to max, is not empty and is tested with
    // radius 0.
    static bool IsEmpty(const SpineModelBounds& b)
    {
        return b.minX > b.maxX || b.minY > b.maxY;
    }

    static void Visibility(const dmRender::RenderListVisibilityParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_UserData;
        const dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            dmRender::RenderListEntry& entry = params.m_Entries[i];
            // The index written by CompSpineModelRender; it selects both the component and its
            // stored bounds.
            const uint32_t index = (uint32_t)entry.m_UserData;
            const SpineModelBounds& b = world->m_BoundsPerComponent[index];
            if (IsEmpty(b))
            {
                entry.m_Visibility = 0;
                continue;
            }
            SpineModelComponent* c = components[index];
            // The bounds are in model space, so centre and corner both go through the world matrix
            // and the radius picks up its scale. Bounds from (0, 0) to (6, 8) give centre (3, 4)
            // and radius 5, or radius 10 under a uniform scale of 2.
            const Vector4 centre = c->m_World * Point3((b.minX + b.maxX) * 0.5f, (b.minY + b.maxY) * 0.5f, 0.0f);
            const Vector4 corner = c->m_World * Point3(b.maxX, b.maxY, 0.0f);
            const float radius = length(corner.getXYZ() - centre.getXYZ());
            entry.m_Visibility = dmIntersection::TestFrustumSphere(*params.m_Frustum, centre, radius);
            if (entry.m_Visibility)
                c->m_Flags |= SPINE_FLAG_VISIBLE;
        }
    }

    // The i-th render object of the frame: the array, then blocks of 32.
    static dmRender::RenderObject* RenderObjectAt(SpineModelWorld* world, uint32_t i)
    {
        const uint32_t size = world->m_RenderObjects.Size();
        if (i < size)
            return &world->m_RenderObjects[i];
        // With 32 objects in the array, i = 70 lies 38 past its end, which is block 1, element 6.
        return &world->m_RenderObjectOverflow[(i - size) / RENDER_OBJECT_BLOCK][(i - size) % RENDER_OBJECT_BLOCK];
    }

    // Hands out the next object of the pass. When the array is used up it adds a block instead of
    // growing the array, because the renderer already holds pointers to earlier objects and growth
    // would move them. The index rises by one per call, so one new block is enough.
    static dmRender::RenderObject* NextRenderObject(SpineModelWorld* world)
    {
        const uint32_t index = world->m_RenderObjectsInUse++;
        const uint32_t size = world->m_RenderObjects.Size();
        if (index >= size && (index - size) / RENDER_OBJECT_BLOCK >= world->m_RenderObjectOverflow.Size())
        {
            // Growing this array moves the block pointers, not the objects in the blocks.
            if (world->m_RenderObjectOverflow.Full())
                world->m_RenderObjectOverflow.OffsetCapacity(4);
            world->m_RenderObjectOverflow.Push(new dmRender::RenderObject[RENDER_OBJECT_BLOCK]);
        }
        return RenderObjectAt(world, index);
    }

    // Objects in these blocks are gone afterwards, so this must not run while the renderer still
    // uses them.
    static void FreeRenderObjectBlocks(SpineModelWorld* world)
    {
        for (uint32_t i = 0; i < world->m_RenderObjectOverflow.Size(); ++i)
            delete[] world->m_RenderObjectOverflow[i];
        world->m_RenderObjectOverflow.SetSize(0);
    }

    // Source and destination factors of a model blend mode; false for a
    // mode without them.
    static bool BlendFactors(uint32_t mode, dmGraphics::BlendFactor* src, dmGraphics::BlendFactor* dst)
    {
        using namespace dmGraphics;
        // Mode 2 has no factors and is refused like an unknown one. The per-slot mode 5 is also
        // refused, so DispatchBatch translates it to a slot's mode before it gets here.
        switch (mode)
        {
        case 0: *src = BLEND_FACTOR_ONE; *dst = BLEND_FACTOR_ONE_MINUS_SRC_ALPHA; return true;
        case 1: *src = BLEND_FACTOR_ONE; *dst = BLEND_FACTOR_ONE; return true;
        case 3: *src = BLEND_FACTOR_DST_COLOR; *dst = BLEND_FACTOR_ONE_MINUS_SRC_ALPHA; return true;
        case 4: *src = BLEND_FACTOR_ONE_MINUS_DST_COLOR; *dst = BLEND_FACTOR_ONE; return true;
        default: return false;
        }
    }

    // A slot's own blend mode as a model blend mode.
    static uint32_t SlotBlendMode(uint32_t slot_mode)
    {
        // The two numberings part after 1, since model mode 2 has no factors: slot mode 2 becomes
        // 3 and slot mode 3 becomes 4. A slot mode of 4 or more falls back to 0.
        static const uint32_t MODES[4] = {0, 1, 3, 4};
        return slot_mode < 4 ? MODES[slot_mode] : 0;
    }

    // Registers one draw over a range of the shared index buffer. The reference component supplies
    // the state that the whole batch has in common through its render hash.
    static void AddRenderObject(dmRender::HRenderContext render, SpineModelWorld* world, const SpineModelComponent* reference, uint32_t index_start,
                                uint32_t index_count, uint32_t blend_mode)
    {
        dmGraphics::BlendFactor src, dst;
        if (!BlendFactors(blend_mode, &src, &dst))
        {
            // Without valid factors the batch is not drawn.
            dmLogError("Unknown blend mode: %d\n", (int)blend_mode);
            return;
        }
        // Claimed after the blend check, so a refused batch leaves no half-filled object for
        // DispatchEnd to walk over.
        dmRender::RenderObject* ro = NextRenderObject(world);
        ro->Init();
        ro->m_VertexDeclarations[0] = world->m_VertexDeclaration;
        ro->m_VertexBuffers[0] = world->m_VertexBuffer;
        ro->m_IndexBuffer = world->m_IndexBuffer;
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        // Counted in indices for now. DispatchEnd turns it into a byte offset once the index width
        // is known.
        ro->m_VertexStart = index_start;
        ro->m_VertexCount = index_count;
        // The vertices are already in world space, so a further transform would move them twice.
        ro->m_WorldTransform = Matrix4::identity();
        ro->m_Material = GetSpineMaterial(reference);
        const dmGameSystem::TextureSetResource* atlas = GetSpineScene(reference)->m_TextureSet;
        ro->m_Textures[0] = atlas && atlas->m_Texture ? atlas->m_Texture->m_Texture : 0;
        if (reference->m_RenderConstants)
            dmGameSystem::EnableRenderObjectConstants(ro, reference->m_RenderConstants);
        ro->m_SourceBlendFactor = src;
        ro->m_DestinationBlendFactor = dst;
        ro->m_SetBlendFactors = 1;
        dmRender::AddToRender(render, ro);
    }

    template <typename T>
    static void Reserve(dmArray<T>& array, uint32_t more, uint32_t minimum)
    {
        // Makes room for more elements, at least doubling so that repeated appends do not
        // reallocate each time. With capacity 100, size 90 and 20 more, 110 are needed and the
        // capacity becomes 200. With an empty array, 5 more and a minimum of 32, it becomes 32.
        // Growth moves the storage, so pointers into the array must be taken afterwards.
        const uint32_t needed = array.Size() + more;
        if (needed <= array.Capacity())
            return;
        uint32_t capacity = 2 * array.Capacity() > needed ? 2 * array.Capacity() : needed;
        array.SetCapacity(capacity < minimum ? minimum : capacity);
    }

    // Rebuilds the group's geometry from its master skeleton with an identity matrix and white
    // colour, so that each member can apply its own world matrix to the same vertices. The
    // regenerated mark tells members that their transformed copies are out of date.
    static void RegenerateGroupVertices(SpineModelWorld* world, AnimationGroup* group)
    {
        group->m_Vertices.SetSize(0);
        group->m_Indices.SetSize(0);
        group->m_DrawDescs.SetSize(0);
        group->m_VertexCount = GenerateIndexedVertexData(group->m_Vertices, group->m_Indices, group->m_MasterSkeleton, world->m_Clipper,
                                                         Matrix4::identity(), Vector4(1.0f, 1.0f, 1.0f, 1.0f), &group->m_DrawDescs,
                                                         world->m_BoundsScratch);
        group->m_VerticesDirty = 0;
        group->m_RegeneratedThisFrame = 1;
    }

    static bool SameMatrix(const Matrix4& a, const Matrix4& b)
    {
        // Compares bytes, so 0.0 and -0.0 count as different; that costs one needless transform
        // and does no harm to the result.
        return memcmp(&a, &b, sizeof(Matrix4)) == 0;
    }

    // The group's vertices moved by the component's world matrix, cached
    // until the group re-poses or the component moves, and the group's
    // indices shifted to where they land.
    static void WriteGroupedComponent(SpineModelWorld* world, SpineModelComponent* c, bool per_slot)
    {
        AnimationGroup* group = c->m_AnimationGroup;
        // The first member drawn after a begin step refreshes the group for the others. A group
        // that has not been posed yet is skipped and stays dirty, so a later pass tries again.
        if (!group->m_GeneratedThisFrame)
        {
            if (group->m_VerticesDirty && group->m_Posed)
                RegenerateGroupVertices(world, group);
            group->m_GeneratedThisFrame = 1;
        }
        dmArray<SpineVertex>& cache = c->m_WorldVertices;
        const uint32_t count = group->m_Vertices.Size();
        // Taken before the vertices are appended: it is the position of this component's first
        // vertex in the shared buffer.
        const uint32_t base = world->m_VertexBufferData.Size();
        if (cache.Empty() || group->m_RegeneratedThisFrame || !SameMatrix(c->m_World, c->m_WorldVerticesTransform) || cache.Size() != count)
        {
            if (cache.Capacity() < count)
                cache.SetCapacity(count);
            cache.SetSize(count);
            TransformVertices(group->m_Vertices.Begin(), count, c->m_World, cache.Begin());
            c->m_WorldVerticesTransform = c->m_World;
        }
        Reserve(world->m_VertexBufferData, count, 0);
        world->m_VertexBufferData.PushArray(cache.Begin(), count);
        const uint32_t index_start = world->m_IndexBufferData.Size();
        const uint32_t index_count = group->m_Indices.Size();
        Reserve(world->m_IndexBufferData, index_count, 0);
        world->m_IndexBufferData.SetSize(index_start + index_count);
        uint32_t* out = world->m_IndexBufferData.Begin() + index_start;
        const uint32_t* in = group->m_Indices.Begin();
        // Group indices count from 0. If 40 vertices were already in the buffer, group index 3
        // becomes 43.
        for (uint32_t i = 0; i < index_count; ++i)
            out[i] = base + in[i];
        if (!per_slot)
            return;
        Reserve(world->m_DrawDescBuffer, group->m_DrawDescs.Size(), 32);
        for (uint32_t i = 0; i < group->m_DrawDescs.Size(); ++i)
        {
            const SpineIndexedDrawDesc& d = group->m_DrawDescs[i];
            // The group's draw ranges are shifted in the same way: with 60 indices already
            // written, a range starting at 12 starts at 72.
            world->m_DrawDescBuffer.Push({index_start + d.m_IndexStart, d.m_IndexCount, d.m_BlendMode});
        }
    }

    // Estimates the room a batch needs before anything is written, to avoid repeated growth. A low
    // estimate for grouped components costs just a reallocation, because WriteGroupedComponent
    // reserves again.
    static void ReserveBatch(SpineModelWorld* world, const dmRender::RenderListDispatchParams& params, bool per_slot)
    {
        const dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        uint32_t vertices = 0, descs = 0;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const SpineModelComponent* c = components[(uint32_t)params.m_Buf[*i].m_UserData];
            const AnimationGroup* group = c->m_AnimationGroup;
            if ((c->m_Flags & SPINE_FLAG_ALLOW_INSTANCING) && group)
            {
                // A group without generated vertices has no count yet, so the size is worked out
                // from its master skeleton.
                vertices += group->m_VertexCount ? group->m_VertexCount : CalcVertexBufferSize(group->m_MasterSkeleton, world->m_Clipper, 0);
                descs += group->m_DrawDescs.Size() ? group->m_DrawDescs.Size() : CalcDrawDescCount(group->m_MasterSkeleton);
            }
            else
            {
                descs += CalcDrawDescCount(c->m_SkeletonInstance);
            }
        }
        Reserve(world->m_VertexBufferData, vertices, 0);
        if (per_slot)
            Reserve(world->m_DrawDescBuffer, descs, 32);
    }

    // Appends the geometry of the batch's components and registers one draw for the range they
    // filled. In per-slot mode it registers one draw for each merged run of draw descriptions
    // instead.
    static void DispatchBatch(SpineModelWorld* world, const dmRender::RenderListDispatchParams& params)
    {
        const dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        SpineModelComponent* reference = components[(uint32_t)params.m_Buf[*params.m_Begin].m_UserData];
        const uint32_t blend_mode = (uint32_t)reference->m_Resource->m_Ddf->m_BlendMode;
        const bool per_slot = blend_mode == BLEND_MODE_PER_SLOT;
        ReserveBatch(world, params, per_slot);
        world->m_DrawDescBuffer.SetSize(0);
        const uint32_t index_start = world->m_IndexBufferData.Size();
        const Vector4 tint(1.0f, 1.0f, 1.0f, 1.0f);
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            SpineModelComponent* c = components[(uint32_t)params.m_Buf[*i].m_UserData];
            // Drawn means seen, also when the draw does not cull.
            c->m_Flags |= SPINE_FLAG_VISIBLE;
            if ((c->m_Flags & SPINE_FLAG_ALLOW_INSTANCING) && c->m_AnimationGroup)
                WriteGroupedComponent(world, c, per_slot);
            else
                GenerateIndexedVertexData(world->m_VertexBufferData, world->m_IndexBufferData, c->m_SkeletonInstance, world->m_Clipper, c->m_World, tint,
                                          per_slot ? &world->m_DrawDescBuffer : 0, world->m_BoundsScratch);
        }
        const uint32_t index_count = world->m_IndexBufferData.Size() - index_start;
        // Skeletons without visible geometry add no indices, and an empty draw is not registered.
        if (!index_count)
            return;
        if (!per_slot)
        {
            AddRenderObject(params.m_Context, world, reference, index_start, index_count, blend_mode);
            return;
        }
        // Merging joins descriptions into runs, so that slots sharing a blend mode need fewer
        // draws.
        MergeIndexedDrawDescs(world->m_DrawDescBuffer, world->m_MergedDrawDescs);
        for (uint32_t d = 0; d < world->m_MergedDrawDescs.Size(); ++d)
        {
            const SpineIndexedDrawDesc& run = world->m_MergedDrawDescs[d];
            AddRenderObject(params.m_Context, world, reference, run.m_IndexStart, run.m_IndexCount, SlotBlendMode(run.m_BlendMode));
        }
    }

    static void ClearGroupFrameMarks(void*, const uint64_t*, AnimationGroup** group)
    {
        (*group)->m_GeneratedThisFrame = 0;
        (*group)->m_RegeneratedThisFrame = 0;
    }

    static void DispatchBegin(SpineModelWorld* world)
    {
        const uint32_t used = world->m_RenderObjectsInUse;
        // The last pass overflowed, so the array grows to hold what it used, rounded up to whole
        // blocks: 70 objects give (70 + 31) / 32 * 32 = 96. The array may move here because no
        // object of the new pass has been handed out.
        if (used > world->m_RenderObjects.Size())
        {
            const uint32_t size = (used + RENDER_OBJECT_BLOCK - 1) / RENDER_OBJECT_BLOCK * RENDER_OBJECT_BLOCK;
            world->m_RenderObjects.SetCapacity(size);
            world->m_RenderObjects.SetSize(size);
            FreeRenderObjectBlocks(world);
        }
        world->m_RenderObjectsInUse = 0;
        world->m_VertexBufferData.SetSize(0);
        world->m_IndexBufferData.SetSize(0);
        world->m_IndexBufferBytes.SetSize(0);
        world->m_AnimationGroups.Iterate(ClearGroupFrameMarks, (void*)0);
    }

    static void PackIndices(SpineModelWorld* world, uint32_t index_size)
    {
        const uint32_t count = world->m_IndexBufferData.Size();
        const uint32_t bytes = count * index_size;
        dmArray<uint8_t>& out = world->m_IndexBufferBytes;
        // Emptied first so that Reserve counts the new bytes alone and not the old ones as well.
        out.SetSize(0);
        Reserve(out, bytes, 64);
        out.SetSize(bytes);
        const uint32_t* in = world->m_IndexBufferData.Begin();
        if (index_size == 4)
        {
            memcpy(out.Begin(), in, bytes);
            return;
        }
        uint16_t* out16 = (uint16_t*)out.Begin();
        for (uint32_t i = 0; i < count; ++i)
        {
            // Holds because this width is chosen when there are at most 65536 vertices, which
            // makes 65535 the highest index.
            dmAssert(in[i] <= 0xffff);
            out16[i] = (uint16_t)in[i];
        }
    }

    static void DispatchEnd(SpineModelWorld* world)
    {
        const uint32_t vertex_count = world->m_VertexBufferData.Size();
        // One width serves the whole index buffer, so it can be chosen only after the last batch.
        // 65536 vertices still fit 16 bits; one more switches to 32 bits.
        const bool is16 = vertex_count <= MAX_16BIT_VERTICES;
        world->m_Flags = is16 ? (world->m_Flags | SPINE_WORLD_INDICES_16BIT) : (world->m_Flags & ~SPINE_WORLD_INDICES_16BIT);
        const uint32_t index_size = is16 ? 2 : 4;
        uint32_t vertex_bytes = 0;
        if (vertex_count && !world->m_IndexBufferData.Empty())
        {
            PackIndices(world, index_size);
            vertex_bytes = vertex_count * sizeof(SpineVertex);
            dmGraphics::SetVertexBufferData(world->m_VertexBuffer, vertex_bytes, world->m_VertexBufferData.Begin(),
                                            dmGraphics::BUFFER_USAGE_STREAM_DRAW);
            dmGraphics::SetIndexBufferData(world->m_IndexBuffer, world->m_IndexBufferBytes.Size(), world->m_IndexBufferBytes.Begin(),
                                           dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        }
        for (uint32_t i = 0; i < world->m_RenderObjectsInUse; ++i)
        {
            dmRender::RenderObject* ro = RenderObjectAt(world, i);
            ro->m_IndexType = is16 ? dmGraphics::TYPE_UNSIGNED_SHORT : dmGraphics::TYPE_UNSIGNED_INT;
            // From indices to bytes: a start of 300 becomes 600 with 16-bit indices and 1200 with
            // 32-bit ones. It must happen once per object, which the reset of the in-use count in
            // DispatchBegin ensures.
            ro->m_VertexStart *= index_size;
        }
        AddProfileCounters(vertex_count, vertex_bytes, world->m_IndexBufferBytes.Size());
    }

    static void Dispatch(const dmRender::RenderListDispatchParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case dmRender::RENDER_LIST_OPERATION_BEGIN:
            DispatchBegin(world);
            break;
        case dmRender::RENDER_LIST_OPERATION_BATCH:
            DispatchBatch(world, params);
            break;
        case dmRender::RENDER_LIST_OPERATION_END:
            DispatchEnd(world);
            break;
        default:
            break;
        }
    }

    // The bounds the culling tests: the group's for a grouped component.
    static const SpineModelBounds& UpdateBounds(SpineModelWorld* world, SpineModelComponent* c)
    {
        AnimationGroup* group = c->m_AnimationGroup;
        if ((c->m_Flags & SPINE_FLAG_ALLOW_INSTANCING) && group)
        {
            // Members share one box, computed when the first of them asks after a change. It stays
            // in model space, and Visibility applies each member's own matrix.
            if (group->m_BoundsDirty)
            {
                GetSkeletonBounds(group->m_MasterSkeleton, group->m_Bounds, world->m_BoundsScratch);
                group->m_BoundsDirty = 0;
            }
            return group->m_Bounds;
        }
        if (c->m_Flags & SPINE_FLAG_BOUNDS_DIRTY)
        {
            GetSkeletonBounds(c->m_SkeletonInstance, c->m_Bounds, world->m_BoundsScratch);
            c->m_Flags &= ~SPINE_FLAG_BOUNDS_DIRTY;
        }
        return c->m_Bounds;
    }

    dmGameObject::UpdateResult CompSpineModelRender(const dmGameObject::ComponentsRenderParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_World;
        const dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        if (components.Empty())
            return dmGameObject::UPDATE_RESULT_OK;
        dmRender::HRenderContext render = ((SpineModelContext*)params.m_Context)->m_RenderContext;
        // Room for every component; those skipped below leave the tail unused, and the submit
        // passes just the part up to the write position.
        dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(render, components.Size());
        const uint8_t dispatch = dmRender::RenderListMakeDispatch(render, Dispatch, Visibility, world);
        dmRender::RenderListEntry* write = entries;
        const uint16_t drawable = SPINE_FLAG_ENABLED | SPINE_FLAG_UPDATED;
        for (uint32_t j = 0; j < components.Size(); ++j)
        {
            SpineModelComponent* c = components[j];
            // Both flags are required, so a component that is enabled but not yet updated is not
            // drawn with an unset transform or pose.
            if ((c->m_Flags & drawable) != drawable)
                continue;
            world->m_BoundsPerComponent[j] = UpdateBounds(world, c);
            const Vector4 t = c->m_World.getCol3();
            write->m_WorldPosition = Point3(t.getX(), t.getY(), t.getZ());
            // The index in the full list, not among the written entries, because the callbacks
            // look components up there.
            write->m_UserData = j;
            write->m_BatchKey = c->m_RenderHash;
            write->m_TagListKey = dmRender::GetMaterialTagListKey(GetSpineMaterial(c));
            write->m_Dispatch = dispatch;
            write->m_MajorOrder = dmRender::RENDER_ORDER_WORLD;
            ++write;
        }
        dmRender::RenderListSubmit(render, entries, write);
        return dmGameObject::UPDATE_RESULT_OK;
    }
}
