// The mesh component: shared graphics buffers for local-space meshes,
// CPU-transformed batches for world-space meshes, overrides of buffer,
// material and textures, and material constants.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_mesh.h"

#include <assert.h>
#include <string.h>

#include "dlib/configfile.h"
#include "dlib/intersection.h"
#include "dlib/log.h"
#include "extension/context_registry.h"
#include "gamesys/components/comp_mesh_streams.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/sprite_ddf.h"
#include "graphics/graphics_vertex.h"
#include "gameobject/gameobject_priorities.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    const HashValue64 PROP_VERTICES = dmHashString64("vertices");
    static const HashValue64 META_AABB = dmHashString64("AABB");
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    static const HashValue64 MSG_RESET_CONSTANT = dmHashString64("reset_constant");

    // The component's own buffer wins over the one in the mesh resource. Readers of vertices go
    // through here, so setting the override switches drawing, culling and hashing together.
    BufferResource* GetBuffer(const MeshComponent* c)
    {
        return c->m_BufferOverride ? c->m_BufferOverride : c->m_Resource->m_BufferResource;
    }

    MaterialResource* GetMaterial(const MeshComponent* c)
    {
        return c->m_MaterialOverride ? c->m_MaterialOverride : c->m_Resource->m_Material;
    }

    // The vertex space decides how a mesh is drawn: local space uses a shared vertex buffer and a
    // world transform per draw, anything else has its vertices transformed on the CPU.
    static bool IsLocalSpace(const MaterialResource* material)
    {
        return dmRender::GetMaterialVertexSpace(material->m_Material) == dmRenderDDF::MaterialDesc::VERTEX_SPACE_LOCAL;
    }

    static TextureResource* DrawnTexture(const MeshComponent* c, uint32_t unit)
    {
        return c->m_TextureOverrides[unit] ? c->m_TextureOverrides[unit] : GetMeshTexture(c->m_Resource, unit);
    }

    // The component has its own declaration only after SetVertices has replaced its buffer,
    // because the new buffer may lay out its streams differently.
    static dmGraphics::HVertexDeclaration GetVertexDeclaration(const MeshComponent* c)
    {
        return c->m_VertexDeclaration ? c->m_VertexDeclaration : c->m_Resource->m_VertexDeclaration;
    }

    // Hashes the buffer's handle and content version instead of its bytes, so it is cheap enough
    // to run per frame. The handle is included because a recreated buffer could carry the same
    // version number as the old one.
    static uint32_t ContentHash(const BufferResource* buffer)
    {
        uint32_t version = 0;
        dmBuffer::GetContentVersion(buffer->m_Buffer, &version);
        HashState32 state;
        dmHashInit32(&state, false);
        dmHashUpdateBuffer32(&state, &buffer->m_Buffer, sizeof(buffer->m_Buffer));
        dmHashUpdateBuffer32(&state, &version, sizeof(version));
        return dmHashFinal32(&state);
    }

    // Reuses the most recently returned buffer, or makes an empty one. Either may hold nothing or
    // old vertices, so the caller has to upload before drawing.
    static dmGraphics::HVertexBuffer TakeFreeBuffer(MeshWorld* world)
    {
        if (world->m_FreeBuffers.Empty())
            return dmGraphics::NewVertexBuffer(world->m_GraphicsContext, 0, 0, dmGraphics::BUFFER_USAGE_STATIC_DRAW);
        dmGraphics::HVertexBuffer b = world->m_FreeBuffers.Back();
        world->m_FreeBuffers.Pop();
        return b;
    }

    // Returned buffers are kept for reuse and are deleted only with the world. The array does not
    // grow by itself on Push, hence the added room for eight more.
    static void PushFree(MeshWorld* world, dmGraphics::HVertexBuffer buffer)
    {
        if (world->m_FreeBuffers.Full())
            world->m_FreeBuffers.OffsetCapacity(8);
        world->m_FreeBuffers.Push(buffer);
    }

    // Adds one reference to the shared buffer filed under the resource's name, making the entry on
    // first use. Each call has to be matched by one DecRefVertexBuffer.
    static void CreateVertexBuffer(MeshWorld* world, BufferResource* buffer)
    {
        if (SharedVertexBuffer* shared = world->m_SharedBuffers.Get(buffer->m_NameHash))
        {
            ++shared->m_RefCount;
            return;
        }
        // The table needs free room before Put. Bucket count is a third of the capacity rounded
        // up: capacity 8 gives (8 + 2) / 3 = 3 buckets, and 16 gives 6.
        if (world->m_SharedBuffers.Full())
        {
            const uint32_t capacity = world->m_SharedBuffers.Capacity() + 8;
            world->m_SharedBuffers.SetCapacity((capacity + 2) / 3, capacity);
        }
        // Starts with one reference and content hash 0, so the first UpdateVertexBuffer with
        // another hash uploads the vertices.
        world->m_SharedBuffers.Put(buffer->m_NameHash, SharedVertexBuffer{TakeFreeBuffer(world), 1, 0});
    }

    // Uploads only when the content hash differs from the one last uploaded. If three components
    // share a changed buffer, the first uploads it and stores the hash, and the other two return
    // early.
    static void UpdateVertexBuffer(MeshWorld* world, BufferResource* buffer, uint32_t hash)
    {
        SharedVertexBuffer* shared = world->m_SharedBuffers.Get(buffer->m_NameHash);
        if (!shared || shared->m_ContentHash == hash)
            return;
        shared->m_ContentHash = hash;
        void* bytes = 0;
        uint32_t size = 0;
        dmBuffer::GetBytes(buffer->m_Buffer, &bytes, &size);
        dmGraphics::SetVertexBufferData(shared->m_Buffer, buffer->m_ElementCount * buffer->m_Stride, bytes,
                                        dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        ++world->m_Uploads;
    }

    // Drops one reference by name. At zero the graphics buffer goes to the free list and the entry
    // disappears. The assert holds as long as callers pass a name they took a reference on.
    static void DecRefVertexBuffer(MeshWorld* world, HashValue64 name_hash)
    {
        SharedVertexBuffer* shared = world->m_SharedBuffers.Get(name_hash);
        assert(shared);
        if (--shared->m_RefCount > 0)
            return;
        // The entry is read before Erase, since shared points into the table.
        PushFree(world, shared->m_Buffer);
        world->m_SharedBuffers.Erase(name_hash);
    }

    // Takes or drops shared buffers so that the component holds the one its
    // material and buffer in use need (none in world space), and fills it.
    static void SyncSharedBuffer(MeshWorld* world, MeshComponent* c)
    {
        BufferResource* buffer = GetBuffer(c);
        // Zero stands for no shared buffer, both here and in m_SharedBuffer.
        const HashValue64 wanted = IsLocalSpace(GetMaterial(c)) ? buffer->m_NameHash : 0;
        const HashValue64 held = c->m_SharedBuffer;
        // With A held and B wanted, B gains a reference and then A loses one. With nothing wanted,
        // only A is dropped. With A wanted again neither count changes, so repeated calls do no
        // harm and only recheck the contents.
        if (wanted && wanted != held)
            CreateVertexBuffer(world, buffer);
        c->m_SharedBuffer = wanted;
        // The old buffer is found by its stored name, because GetBuffer may already return the
        // replacement.
        if (held && held != wanted)
            DecRefVertexBuffer(world, held);
        if (wanted)
        {
            c->m_ContentHash = ContentHash(buffer);
            UpdateVertexBuffer(world, buffer, c->m_ContentHash);
        }
    }

    // Builds the key by which the render list groups meshes. A world-space batch is drawn with the
    // state of its first mesh, so whatever may differ between draws has to enter the key:
    // primitive, material, textures, buffer, vertex declaration and constants.
    static void ReHash(MeshComponent* c)
    {
        HashState32 state;
        dmHashInit32(&state, false);
        const uint32_t primitive = c->m_Resource->m_PrimitiveType;
        dmHashUpdateBuffer32(&state, &primitive, sizeof(primitive));
        dmRender::HMaterial material = GetMaterial(c)->m_Material;
        dmHashUpdateBuffer32(&state, &material, sizeof(material));
        for (uint32_t i = 0; i < dmRender::MAX_TEXTURE_COUNT; ++i)
        {
            const TextureResource* t = DrawnTexture(c, i);
            // An empty unit is hashed as zero instead of being skipped, so a texture in unit 0 and
            // the same texture in unit 1 give different input.
            const uint64_t handle = t ? (uint64_t)t->m_Texture : 0;
            dmHashUpdateBuffer32(&state, &handle, sizeof(handle));
        }
        // Meshes in one batch therefore use the same named buffer, which is why RenderBatchWorldVS
        // can take the stride from the first one.
        const HashValue64 buffer_name = GetBuffer(c)->m_NameHash;
        dmHashUpdateBuffer32(&state, &buffer_name, sizeof(buffer_name));
        dmGraphics::HashVertexDeclaration(&state, GetVertexDeclaration(c));
        if (c->m_RenderConstants)
            HashRenderConstants(c->m_RenderConstants, &state);
        c->m_BatchKey = dmHashFinal32(&state);
        // Cleared only here; code that changes an input of the key sets the flag and leaves the
        // work to the next update.
        c->m_Flags &= ~MESH_BATCH_KEY_STALE;
    }

    // Visits the pool's raw array. The function must not add or remove components, as that would
    // change the array during the loop.
    template <typename F>
    static void ForEachComponent(MeshWorld* world, F fn)
    {
        dmArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
            fn(components[i]);
    }

    // Both flags are needed: a mesh that is enabled but not yet added to update is neither
    // refreshed nor drawn.
    static bool IsActive(const MeshComponent* c)
    {
        return (c->m_Flags & (MESH_ENABLED | MESH_ADDED_TO_UPDATE)) == (MESH_ENABLED | MESH_ADDED_TO_UPDATE);
    }

    // Finds the components that use a reloaded resource by comparing addresses, and marks their
    // batch keys stale. The shared buffer is synced for each component of the world, which for an
    // unaffected one costs a content hash and a comparison.
    static void ResourceReloaded(const ResourceReloadedParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_UserData;
        void* reloaded = ResourceDescriptorGetResource(params->m_Resource);
        ForEachComponent(world, [&](MeshComponent* c) {
            bool uses = reloaded == c->m_Resource || reloaded == GetMaterial(c) || reloaded == GetBuffer(c);
            // A recreated render target draws new attachments: its owner counts.
            for (uint32_t i = 0; i < dmRender::MAX_TEXTURE_COUNT && !uses; ++i)
                uses = reloaded == DrawnTexture(c, i) || (!c->m_TextureOverrides[i] && reloaded == c->m_Resource->m_TextureOwners[i]);
            if (uses)
                c->m_Flags |= MESH_BATCH_KEY_STALE;
            // A recreated mesh or material may change the vertex space or the buffer.
            SyncSharedBuffer(world, c);
        });
    }

    // The pool is limited by the smaller of the collection's instance limit and the configured
    // mesh count.
    static dmGameObject::CreateResult CompMeshNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        MeshContext* context = (MeshContext*)params.m_Context;
        MeshWorld* world = new MeshWorld();
        const uint32_t capacity =
            params.m_MaxComponentInstances < context->m_MaxMeshCount ? params.m_MaxComponentInstances : context->m_MaxMeshCount;
        world->m_Factory = context->m_Factory;
        world->m_Components.SetCapacity(capacity);
        // A pass over the render list adds at most one render object per mesh, so this capacity
        // covers it. The array must not grow while drawing, as that would move objects whose
        // addresses AddToRender already received.
        world->m_RenderObjects.SetCapacity(capacity);
        world->m_GraphicsContext = dmRender::GetGraphicsContext(context->m_RenderContext);
        world->m_Scratch = 0;
        world->m_ScratchSize = 0;
        world->m_Uploads = 0;
        // The world is the callback's user data, so CompMeshDeleteWorld has to unregister the same
        // pair before the world is freed.
        dmResource::RegisterResourceReloadedCallback(context->m_Factory, ResourceReloaded, world);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompMeshDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        // Buffers from the last dispatch join the free list so that one loop deletes both kinds. A
        // buffer still referenced by a component is in neither list, so components must be
        // destroyed before their world.
        for (uint32_t i = 0; i < world->m_UsedBuffers.Size(); ++i)
            PushFree(world, world->m_UsedBuffers[i]);
        for (uint32_t i = 0; i < world->m_FreeBuffers.Size(); ++i)
            dmGraphics::DeleteVertexBuffer(world->m_FreeBuffers[i]);
        delete[] world->m_Scratch;
        dmResource::UnregisterResourceReloadedCallback(world->m_Factory, ResourceReloaded, world);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // User data holds an index into the pool, not a pointer. The slot in turn holds a pointer, so
    // the component's address does not depend on the pool's storage.
    static MeshComponent* ComponentOf(void* world, const uintptr_t* user_data)
    {
        return ((MeshWorld*)world)->m_Components.Get((uint32_t)*user_data);
    }

    static dmGameObject::CreateResult CompMeshCreate(const dmGameObject::ComponentCreateParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        MeshContext* context = (MeshContext*)params.m_Context;
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Mesh", "mesh.max_count", (int)context->m_MaxMeshCount);
            return (dmGameObject::CreateResult)-1;
        }
        MeshComponent* c = new MeshComponent();
        // Zero is the unset state of the overrides, constants, declaration and shared buffer name,
        // which the later null checks rely on.
        memset((void*)c, 0, sizeof(*c));
        c->m_Instance = params.m_Instance;
        c->m_Resource = (MeshResource*)params.m_Resource;
        c->m_Flags = MESH_ENABLED;
        // The offset from the game object is fixed at creation. The world matrix is computed here
        // as well, so it is valid before the first late update.
        c->m_Local = Matrix4(params.m_Rotation, Vector3(params.m_Position));
        c->m_World = *dmGameObject::GetWorldMatrix(params.m_Instance) * c->m_Local;
        // Needs the resource pointer set above. From here the component may hold a reference to a
        // shared buffer, which CompMeshDestroy gives back.
        SyncSharedBuffer(world, c);
        ReHash(c);
        const uint32_t index = world->m_Components.Alloc();
        world->m_Components.Get(index) = c;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Gives back what the component owns: its shared buffer reference, the override resources, its
    // own vertex declaration and its constants. Resources that belong to the mesh itself are left
    // alone.
    static dmGameObject::CreateResult CompMeshDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        const uint32_t index = (uint32_t)*params.m_UserData;
        MeshComponent* c = world->m_Components.Get(index);
        if (c->m_SharedBuffer)
            DecRefVertexBuffer(world, c->m_SharedBuffer);
        HResourceFactory factory = world->m_Factory;
        if (c->m_MaterialOverride)
            dmResource::Release(factory, c->m_MaterialOverride);
        for (uint32_t i = 0; i < dmRender::MAX_TEXTURE_COUNT; ++i)
            if (c->m_TextureOverrides[i])
                dmResource::Release(factory, c->m_TextureOverrides[i]);
        if (c->m_BufferOverride)
            dmResource::Release(factory, c->m_BufferOverride);
        if (c->m_VertexDeclaration)
            dmGraphics::DeleteVertexDeclaration(c->m_VertexDeclaration);
        if (c->m_RenderConstants)
            DestroyRenderConstants(c->m_RenderConstants);
        // The pool stores only the pointer, so the component is deleted separately before its slot
        // is freed.
        delete c;
        world->m_Components.Free(index, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompMeshAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ComponentOf(params.m_World, params.m_UserData)->m_Flags |= MESH_ADDED_TO_UPDATE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompMeshGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        return ComponentOf(params.m_World, params.m_UserData);
    }

    // Brings shared buffers and batch keys up to date before the render step reads them. An
    // inactive mesh is skipped with its stale flag still set, so the work is done once it becomes
    // active.
    static dmGameObject::UpdateResult CompMeshUpdate(const dmGameObject::ComponentsUpdateParams& params, dmGameObject::ComponentsUpdateResult&)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        ForEachComponent(world, [&](MeshComponent* c) {
            if (!IsActive(c))
                return;
            // Notices vertices edited since the last frame through the content version.
            // World-space meshes hold no shared buffer and read their bytes anew when drawn.
            if (c->m_SharedBuffer)
            {
                c->m_ContentHash = ContentHash(GetBuffer(c));
                UpdateVertexBuffer(world, GetBuffer(c), c->m_ContentHash);
            }
            // Changed constants mark the key stale just before the check below, so they take
            // effect in the same update.
            if (c->m_RenderConstants && AreRenderConstantsUpdated(c->m_RenderConstants))
                c->m_Flags |= MESH_BATCH_KEY_STALE;
            if (c->m_Flags & MESH_BATCH_KEY_STALE)
                ReHash(c);
        });
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Recomputes the world matrix as the game object's matrix times the local offset. Culling,
    // sorting and drawing all read the stored result.
    static dmGameObject::UpdateResult CompMeshLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                         dmGameObject::ComponentsUpdateResult&)
    {
        ForEachComponent((MeshWorld*)params.m_World, [](MeshComponent* c) {
            if (IsActive(c))
                c->m_World = *dmGameObject::GetWorldMatrix(c->m_Instance) * c->m_Local;
        });
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Culls each entry by the bounding box stored as metadata on the buffer in use, so a replaced
    // buffer brings its own box.
    static void Visibility(const dmRender::RenderListVisibilityParams& params)
    {
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            dmRender::RenderListEntry& e = params.m_Entries[i];
            const MeshComponent* c = (const MeshComponent*)(uintptr_t)e.m_UserData;
            void* values = 0;
            uint32_t count = 0;
            dmBuffer::ValueType type;
            const dmBuffer::Result r = dmBuffer::GetMetaData(GetBuffer(c)->m_Buffer, META_AABB, &values, &count, &type);
            // Without a box there is nothing to test, so the mesh counts as visible.
            if (r == dmBuffer::RESULT_METADATA_MISSING)
                e.m_Visibility = 1;
            else if (r != dmBuffer::RESULT_OK)
                dmLogError("Error getting AABB for mesh buffer");
            else if (type != dmBuffer::VALUE_TYPE_FLOAT32 || count != 6)
            {
                dmLogError("Invalid AABB metadata. Expected array of 6 floats.");
                e.m_Visibility = 1;
            }
            else
            {
                // The first three floats are one corner of the box and the last three the opposite
                // one, both in the mesh's local space; the world matrix places them for the test.
                const float* b = (const float*)values;
                e.m_Visibility = dmIntersection::TestFrustumOBB(*params.m_Frustum, c->m_World, Vector3(b[0], b[1], b[2]), Vector3(b[3], b[4], b[5]));
            }
        }
    }

    // The range holds indices into m_Buf, not entries, so each step needs this second lookup to
    // reach the component.
    static const MeshComponent* EntryComponent(const dmRender::RenderListDispatchParams& params, const uint32_t* i)
    {
        return (const MeshComponent*)(uintptr_t)params.m_Buf[*i].m_UserData;
    }

    // Takes the next slot and fills in what both drawing paths share. The caller still has to set
    // the vertex declaration, and in local space the world transform, before adding it to the
    // render context.
    static dmRender::RenderObject* NextRenderObject(MeshWorld* world, const MeshComponent* c, dmGraphics::HVertexBuffer buffer,
                                                    uint32_t vertex_start, uint32_t vertex_count)
    {
        // Stays within the capacity reserved by CompMeshNewWorld. The slot may still hold an
        // object from an earlier frame, so Init has to run before any field is set.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        dmRender::RenderObject* ro = &world->m_RenderObjects.Back();
        ro->Init();
        ro->m_Material = GetMaterial(c)->m_Material;
        ro->m_PrimitiveType = (dmGraphics::PrimitiveType)c->m_Resource->m_PrimitiveType;
        ro->m_VertexBuffers[0] = buffer;
        ro->m_VertexStart = vertex_start;
        ro->m_VertexCount = vertex_count;
        for (uint32_t t = 0; t < dmRender::MAX_TEXTURE_COUNT; ++t)
        {
            const TextureResource* texture = DrawnTexture(c, t);
            ro->m_Textures[t] = texture ? texture->m_Texture : 0;
        }
        if (c->m_RenderConstants)
            EnableRenderObjectConstants(ro, c->m_RenderConstants);
        return ro;
    }

    // Draws each mesh separately even within a batch, since each has its own world transform. What
    // is shared is the vertex buffer, not the draw.
    static void RenderBatchLocalVS(MeshWorld* world, dmRender::HRenderContext render, const dmRender::RenderListDispatchParams& params)
    {
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const MeshComponent* c = EntryComponent(params, i);
            const BufferResource* buffer = GetBuffer(c);
            // A component without a shared buffer has nothing on the graphics side to draw and is
            // skipped.
            const SharedVertexBuffer* shared = c->m_SharedBuffer ? world->m_SharedBuffers.Get(c->m_SharedBuffer) : 0;
            if (!shared)
                continue;
            dmRender::RenderObject* ro = NextRenderObject(world, c, shared->m_Buffer, 0, buffer->m_ElementCount);
            ro->m_VertexDeclarations[0] = GetVertexDeclaration(c);
            ro->m_WorldTransform = c->m_World;
            dmRender::AddToRender(render, ro);
        }
    }

    // Copies the entry's vertices to dst and moves its position and normal
    // streams into world space; false when the bytes cannot be read.
    static bool WriteWorldVertices(const MeshComponent* c, uint8_t* dst)
    {
        const BufferResource* buffer = GetBuffer(c);
        void* bytes = 0;
        uint32_t size = 0;
        const dmBuffer::Result r = dmBuffer::GetBytes(buffer->m_Buffer, &bytes, &size);
        if (r != dmBuffer::RESULT_OK)
        {
            dmLogError("Could not get bytes from buffer when rendering mesh in world space (%d).", (int)r);
            return false;
        }
        // The whole vertices are copied first, so streams that need no transform, such as texture
        // coordinates, arrive unchanged. Positions and normals are then overwritten in dst, so dst
        // must have room for element count times stride bytes.
        memcpy(dst, bytes, buffer->m_ElementCount * buffer->m_Stride);
        const MeshResource* mesh = c->m_Resource;
        // A stream id of zero means the mesh has no such stream.
        if (mesh->m_PositionStreamId)
            FillAndApplyStream(buffer->m_Buffer, true, c->m_World, mesh->m_PositionStreamId, (const uint8_t*)bytes, dst);
        if (mesh->m_NormalStreamId)
        {
            // Normals take the inverse transpose to stay perpendicular under uneven scale. Scaling
            // x by 2 turns normal (1, 1, 0) into (0.5, 1, 0), while the tangent (1, -1, 0) becomes
            // (2, -1, 0), and their dot product is still 0.
            const Matrix3 normal = transpose(inverse(c->m_World.getUpper3x3()));
            FillAndApplyStream(buffer->m_Buffer, false, Matrix4(normal, Vector3(0.0f)), mesh->m_NormalStreamId, (const uint8_t*)bytes, dst);
        }
        return true;
    }

    // One draw for the batch; strips are drawn one per mesh, since strips
    // merged into one would be joined by stray triangles.
    static void RenderBatchWorldVS(MeshWorld* world, dmRender::HRenderContext render, const dmRender::RenderListDispatchParams& params)
    {
        const MeshComponent* first = EntryComponent(params, params.m_Begin);
        // Each batch gets its own buffer, which stays in the used list until the next BEGIN
        // operation. Returning it sooner would let a later batch overwrite vertices that are still
        // waiting to be drawn.
        dmGraphics::HVertexBuffer vertex_buffer = TakeFreeBuffer(world);
        if (world->m_UsedBuffers.Full())
            world->m_UsedBuffers.OffsetCapacity(8);
        world->m_UsedBuffers.Push(vertex_buffer);
        const uint32_t stride = GetBuffer(first)->m_Stride;
        uint32_t vertex_count = 0;
        // Counted before copying so that the scratch memory can be sized once for the whole batch.
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            vertex_count += GetBuffer(EntryComponent(params, i))->m_ElementCount;
        // Scratch memory only grows and is shared by the batches of this world. Its old contents
        // are not kept, as they have already been uploaded. Three meshes of 100 vertices at a
        // stride of 32 need 9600 bytes.
        if (world->m_ScratchSize < stride * vertex_count)
        {
            delete[] world->m_Scratch;
            world->m_ScratchSize = stride * vertex_count;
            world->m_Scratch = new uint8_t[world->m_ScratchSize];
        }
        const bool strips = first->m_Resource->m_PrimitiveType == dmGraphics::PRIMITIVE_TRIANGLE_STRIP;
        // Counts vertices, not bytes, and moves on only after a successful copy, so a failed mesh
        // leaves no gap: with 100 written, 50 failed and 30 following, the last starts at vertex
        // 100 and the total is 130.
        uint32_t written = 0;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const MeshComponent* c = EntryComponent(params, i);
            const uint32_t count = GetBuffer(c)->m_ElementCount;
            if (count == 0 || !WriteWorldVertices(c, world->m_Scratch + written * stride))
                continue;
            if (strips)
            {
                // The draw covers just this mesh's range of the common buffer. It refers to the
                // buffer by handle, so the upload can wait until the loop has written all the
                // strips.
                dmRender::RenderObject* ro = NextRenderObject(world, first, vertex_buffer, written, count);
                ro->m_VertexDeclarations[0] = first->m_Resource->m_VertexDeclaration;
                dmRender::AddToRender(render, ro);
            }
            written += count;
        }
        // Uploads what was written, which is less than vertex_count when a mesh was skipped.
        dmGraphics::SetVertexBufferData(vertex_buffer, written * stride, world->m_Scratch, dmGraphics::BUFFER_USAGE_STATIC_DRAW);
        // Strips were already added one by one in the loop, and an empty batch has nothing to
        // draw.
        if (strips || written == 0)
            return;
        // No world transform is set, because the vertices are already in world space.
        dmRender::RenderObject* ro = NextRenderObject(world, first, vertex_buffer, 0, written);
        ro->m_VertexDeclarations[0] = first->m_Resource->m_VertexDeclaration;
        dmRender::AddToRender(render, ro);
    }

    // Called by the render list with the world as user data: BEGIN resets what the previous pass
    // used, and BATCH draws a run of entries with equal keys.
    static void Dispatch(const dmRender::RenderListDispatchParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case dmRender::RENDER_LIST_OPERATION_BEGIN:
            // Drops the old render objects but keeps the reserved capacity, which NextRenderObject
            // depends on.
            world->m_RenderObjects.SetSize(0);
            // Buffers filled for earlier world-space batches become free for reuse here, and the
            // used list is then emptied so that none is returned twice.
            for (uint32_t i = 0; i < world->m_UsedBuffers.Size(); ++i)
                PushFree(world, world->m_UsedBuffers[i]);
            world->m_UsedBuffers.SetSize(0);
            break;
        case dmRender::RENDER_LIST_OPERATION_BATCH:
            // The first entry can speak for the batch because the material is part of the batch
            // key.
            if (IsLocalSpace(GetMaterial(EntryComponent(params, params.m_Begin))))
                RenderBatchLocalVS(world, params.m_Context, params);
            else
                RenderBatchWorldVS(world, params.m_Context, params);
            break;
        default:
            break;
        }
    }

    // Writes one render list entry per active mesh. The drawing itself happens later, when the
    // render list calls Dispatch.
    static dmGameObject::UpdateResult CompMeshRender(const dmGameObject::ComponentsRenderParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        const uint32_t count = world->m_Components.Size();
        if (count == 0)
            return dmGameObject::UPDATE_RESULT_OK;
        MeshContext* context = (MeshContext*)params.m_Context;
        dmRender::HRenderContext render = context->m_RenderContext;
        // Room is taken for all components, active or not; write then stops after the active ones,
        // and only the entries before it are submitted.
        dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(render, count);
        const uint8_t dispatch = dmRender::RenderListMakeDispatch(render, Dispatch, Visibility, world);
        dmRender::RenderListEntry* write = entries;
        ForEachComponent(world, [&](MeshComponent* c) {
            if (!IsActive(c))
                return;
            write->m_WorldPosition = Point3(c->m_World.getCol3().getXYZ());
            // Visibility and EntryComponent turn this back into a pointer, so the component must
            // live until the list has been dispatched.
            write->m_UserData = (uintptr_t)c;
            write->m_BatchKey = c->m_BatchKey;
            write->m_TagListKey = dmRender::GetMaterialTagListKey(GetMaterial(c)->m_Material);
            write->m_Dispatch = dispatch;
            write->m_MajorOrder = dmRender::RENDER_ORDER_WORLD;
            write->m_MinorOrder = 0;
            ++write;
        });
        dmRender::RenderListSubmit(render, entries, write);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Disabling clears a flag and keeps the shared buffer reference, so enabling again needs no
    // new buffer. A reset is acted on only when the message carries a descriptor and the component
    // has constants, and the key goes stale only if one was really cleared.
    static dmGameObject::UpdateResult CompMeshOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        MeshComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const dmMessage::Message* m = params.m_Message;
        if (m->m_Id == MSG_ENABLE)
            c->m_Flags |= MESH_ENABLED;
        else if (m->m_Id == MSG_DISABLE)
            c->m_Flags &= ~MESH_ENABLED;
        else if (m->m_Id == MSG_RESET_CONSTANT && m->m_Descriptor && c->m_RenderConstants &&
                 ClearRenderConstant(c->m_RenderConstants, ((const dmGameSystemDDF::ResetConstant*)m->m_Data)->m_NameHash))
            c->m_Flags |= MESH_BATCH_KEY_STALE;
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Reports whether this component overrides the constant; false when it has no constants at
    // all.
    static bool GetConstantOverride(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        MeshComponent* c = (MeshComponent*)user_data;
        return c->m_RenderConstants && GetRenderConstant(c->m_RenderConstants, id, out);
    }

    // The constants object is created on the first write, so meshes that never change one do not
    // carry it. The batch key goes stale only after a successful write, which moves the mesh out
    // of batches with other values.
    static dmGameObject::PropertyResult SetConstantOverride(void* user_data, HashValue64 id, int32_t value_index,
                                                            const uint32_t* element_index, const dmGameObject::PropertyVar& value)
    {
        MeshComponent* c = (MeshComponent*)user_data;
        if (!c->m_RenderConstants)
            c->m_RenderConstants = CreateRenderConstants();
        const dmGameObject::PropertyResult r =
            SetRenderConstant(c->m_RenderConstants, GetMaterial(c)->m_Material, id, value_index, element_index, value);
        if (r == dmGameObject::PROPERTY_RESULT_OK)
            c->m_Flags |= MESH_BATCH_KEY_STALE;
        return r;
    }

    // Index 0 is used when the options name none, so the result of the lookup need not be checked.
    static int32_t OptionIndex(const dmGameObject::PropertyOptions& options)
    {
        int32_t index = 0;
        dmGameObject::GetPropertyOptionsIndex(&options, 0, &index);
        return index;
    }

    // The texture unit a "textureN" property names, or -1.
    static int32_t TextureUnit(HashValue64 id)
    {
        for (uint32_t i = 0; i < dmRender::MAX_TEXTURE_COUNT; ++i)
            if (PROP_TEXTURE[i] == id)
                return (int32_t)i;
        return -1;
    }

    // Texture in use for a unit, as scripts see it.
    static TextureResource* TextureInUse(const MeshComponent* c, uint32_t unit)
    {
        // Looks in order at the component's override, the overriding material, the mesh and the
        // mesh's own material; the last may give null.
        if (c->m_TextureOverrides[unit])
            return c->m_TextureOverrides[unit];
        if (c->m_MaterialOverride && c->m_MaterialOverride->m_Textures[unit])
            return c->m_MaterialOverride->m_Textures[unit];
        if (TextureResource* texture = GetMeshTexture(c->m_Resource, unit))
            return texture;
        return c->m_Resource->m_Material->m_Textures[unit];
    }

    // Vertices, material and textures are answered as resources. Any other id is treated as a
    // constant of the material in use, with this component's overrides consulted through
    // GetConstantOverride.
    static dmGameObject::PropertyResult CompMeshGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                            dmGameObject::PropertyDesc& out)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        MeshComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_VERTICES)
            return GetResourceProperty(world->m_Factory, GetBuffer(c), out);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(world->m_Factory, GetMaterial(c), out);
        const int32_t unit = TextureUnit(id);
        if (unit >= 0)
            return GetResourceProperty(world->m_Factory, TextureInUse(c, (uint32_t)unit), out);
        return GetMaterialConstant(GetMaterial(c)->m_Material, id, OptionIndex(params.m_Options), out, true, GetConstantOverride, c);
    }

    // The new buffer is taken first, so a refused one leaves the component as it was.
    static dmGameObject::PropertyResult SetVertices(MeshWorld* world, MeshComponent* c, const dmGameObject::PropertyVar& value)
    {
        // Loaded into a local instead of the override field, so the current buffer stays in place
        // until the new one has passed all the checks.
        BufferResource* fresh = 0;
        const dmGameObject::PropertyResult r = SetResourceProperty(world->m_Factory, value, &BUFFER_EXT_HASH, 1, (void**)&fresh);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        BufferResource* before = GetBuffer(c);
        // Setting the same override again took a second reference, which is given back here. The
        // test asks for an existing override because the mesh's own buffer, when set explicitly,
        // still has to be stored as an override with its own reference.
        if (c->m_BufferOverride && fresh == before)
        {
            dmResource::Release(world->m_Factory, fresh);
            c->m_Flags |= MESH_BATCH_KEY_STALE;
            c->m_ContentHash = ContentHash(before);
            return r;
        }
        // Built before the component is changed, so on failure only the new resource has to be
        // released.
        dmGraphics::HVertexDeclaration declaration = 0;
        if (!BuildVertexDeclaration(world->m_GraphicsContext, fresh, &declaration))
        {
            dmLogError("Error while building vertex declaration from new resource.");
            dmResource::Release(world->m_Factory, fresh);
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        // The earlier declaration belonged to this component, unlike the mesh resource's one, so
        // it is deleted when replaced.
        if (c->m_VertexDeclaration)
            dmGraphics::DeleteVertexDeclaration(c->m_VertexDeclaration);
        c->m_VertexDeclaration = declaration;
        BufferResource* old_override = c->m_BufferOverride;
        c->m_BufferOverride = fresh;
        c->m_Flags |= MESH_BATCH_KEY_STALE;
        c->m_ContentHash = ContentHash(fresh);
        // Has to follow the assignment of m_BufferOverride, since it reads the buffer in use to
        // decide which shared buffer to take and which to drop.
        SyncSharedBuffer(world, c);
        // Released last, once neither the override field nor the shared buffer reference depends
        // on it.
        if (old_override)
            dmResource::Release(world->m_Factory, old_override);
        return r;
    }

    static dmGameObject::PropertyResult SetMaterial(MeshWorld* world, MeshComponent* c, const dmGameObject::PropertyVar& value)
    {
        const dmGameObject::PropertyResult r =
            SetResourceProperty(world->m_Factory, value, &MATERIAL_EXT_HASH, 1, (void**)&c->m_MaterialOverride);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        c->m_Flags |= MESH_BATCH_KEY_STALE;
        // The new material may use another vertex space. Going from local to world space drops the
        // shared buffer, and going back takes and fills one.
        SyncSharedBuffer(world, c);
        return r;
    }

    // Mirrors CompMeshGetProperty in how it picks a target from the id. A successful change only
    // marks the batch key stale; CompMeshUpdate rehashes it.
    static dmGameObject::PropertyResult CompMeshSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_World;
        MeshComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_VERTICES)
            return SetVertices(world, c, params.m_Value);
        if (id == PROP_MATERIAL)
            return SetMaterial(world, c, params.m_Value);
        const int32_t unit = TextureUnit(id);
        if (unit >= 0)
        {
            const dmGameObject::PropertyResult r =
                SetResourceProperty(world->m_Factory, params.m_Value, &TEXTURE_EXT_HASH, 1, (void**)&c->m_TextureOverrides[unit]);
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                c->m_Flags |= MESH_BATCH_KEY_STALE;
            return r;
        }
        return SetMaterialConstant(GetMaterial(c)->m_Material, id, params.m_Value, OptionIndex(params.m_Options), SetConstantOverride, c);
    }

    // Looks only at the enabled flag, so a mesh not yet added to update still shows as enabled.
    static bool IsEnabledNode(const dmGameObject::SceneNode* node)
    {
        MeshWorld* world = (MeshWorld*)node->m_ComponentWorld;
        return (world->m_Components.Get((uint32_t)node->m_ComponentData)->m_Flags & MESH_ENABLED) != 0;
    }

    static void CompMeshIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        IterateEnabledProperty(it, node, IsEnabledNode);
    }

    // Creates the context that the mesh worlds share and connects the callbacks.
    // CompMeshTypeDestroy deletes it again.
    static dmGameObject::Result CompMeshTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        MeshContext* context = new MeshContext();
        context->m_RenderContext = (dmRender::HRenderContext)ContextRegistryGet(ctx->m_Contexts, "render");
        context->m_Factory = ctx->m_Factory;
        // The count defaults to 128 and is bounded by MAX_COMPONENT_POOL_COUNT; CompMeshNewWorld
        // may lower it further for a single world.
        context->m_MaxMeshCount = dmConfigFile::GetCount(ctx->m_Config, "mesh.max_count", 128, MAX_COMPONENT_POOL_COUNT);

        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_MESH);
        // The user data carries the pool index that ComponentOf reads.
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        // Declared because late update reads the game objects' world matrices.
        dmGameObject::ComponentTypeSetReadsTransforms(type, true);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompMeshNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompMeshDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompMeshCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompMeshDestroy);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompMeshAddToUpdate);
        dmGameObject::ComponentTypeSetUpdateFn(type, CompMeshUpdate);
        dmGameObject::ComponentTypeSetLateUpdateFn(type, CompMeshLateUpdate);
        dmGameObject::ComponentTypeSetRenderFn(type, CompMeshRender);
        dmGameObject::ComponentTypeSetOnMessageFn(type, CompMeshOnMessage);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompMeshGetProperty);
        dmGameObject::ComponentTypeSetSetPropertyFn(type, CompMeshSetProperty);
        dmGameObject::ComponentTypeSetGetFn(type, CompMeshGetComponent);
        dmGameObject::ComponentTypeSetPropertyIteratorFn(type, CompMeshIterProperties);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompMeshTypeDestroy(const dmGameObject::ComponentTypeCreateCtx*, dmGameObject::ComponentType* type)
    {
        delete (MeshContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    // Registration is given this address, so the descriptor needs static storage to outlive
    // ComponentTypeMesh.
    static dmGameObject::ComponentTypeDescriptor g_MeshComponentTypeDescriptor;
}

void ComponentTypeMesh()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameSystem::g_MeshComponentTypeDescriptor, "meshc", dmGameSystem::CompMeshTypeCreate,
                                                  dmGameSystem::CompMeshTypeDestroy);
}
