// Sprite drawing: batch keys, render-list entries and the vertices of
// each batch, written through the material's vertex attributes.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_sprite_private.h"
#include "gamesys/components/comp_sprite_geometry.h"

#include <string.h>

#include "dlib/log.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    // Puts the drawable sprites of a world on the render list and writes their vertices when the
    // list is drawn. UpdateBatchHash has to refresh a sprite's key before CompSpriteRender copies
    // it into an entry. The renderer then calls Visibility to cull and Dispatch to draw: begin
    // picks a buffer pair and resets the write pointers, a batch appends vertices and indices and
    // queues a render object, and end uploads the bytes. The write pointers, base vertex and
    // buffer index in SpriteWorld carry the state between these calls, so their order matters.
    typedef dmGraphics::VertexAttribute VA;

    // A 16-bit index can name 65536 vertices, numbered 0 to 65535.
    static const uint32_t MAX_16BIT_VERTICES = 65536;

    // The pivot of the frame shown in slot 0, (0, 0) without geometry.
    static void UpdatePivot(SpriteComponent* c)
    {
        // Cleared first, so that the early return and a frame without geometry do not keep the
        // pivot of an earlier frame.
        c->m_Pivot[0] = c->m_Pivot[1] = 0.0f;
        const TextureSetResource* set = GetTextureSet(c, 0);
        if (!set || c->m_AnimationIndex >= set->m_TextureSet->m_Animations.m_ArrayCount)
            return;
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        const uint32_t frame = ts->m_FrameIndices.m_Data[ts->m_Animations.m_Data[c->m_AnimationIndex].m_Start + c->m_CurrentAnimationFrame];
        if (frame < ts->m_Geometries.m_ArrayCount)
        {
            c->m_Pivot[0] = ts->m_Geometries.m_Data[frame].m_PivotX;
            c->m_Pivot[1] = ts->m_Geometries.m_Data[frame].m_PivotY;
        }
    }

    // Sprites with equal hashes may be drawn as one batch, and DispatchBatch takes material,
    // textures, blend mode and constants from the first sprite alone. Whatever it reads from that
    // sprite for the whole batch has to go into this hash, or sprites would be drawn with another
    // one's state.
    void UpdateBatchHash(SpriteComponent* c)
    {
        const bool constants_changed = c->m_RenderConstants && AreRenderConstantsUpdated(c->m_RenderConstants);
        // Changed constants force a new hash even without the dirty flag, as they can change
        // without the flag being set.
        if (!(c->m_Flags & SPRITE_BATCH_DIRTY) && !constants_changed)
            return;
        const SpriteResource* resource = c->m_Resource;
        HashState32 state;
        dmHashInit32(&state, false);
        const uint32_t blend = (uint32_t)resource->m_DDF->m_BlendMode;
        dmHashUpdateBuffer32(&state, &blend, sizeof(blend));
        if (c->m_RenderConstants)
            HashRenderConstants(c->m_RenderConstants, &state);
        for (uint32_t i = 0; i < resource->m_TexturesCount; ++i)
        {
            dmHashUpdateBuffer32(&state, &resource->m_Textures[i].m_SamplerNameHash, sizeof(HashValue64));
            dmHashUpdateBuffer32(&state, &resource->m_Textures[i].m_TextureSet, sizeof(void*));
        }
        // The loop above hashes what the resource names, this one the sets in effect for the
        // component. The version goes in beside the pointer, so a set whose version changes at the
        // same address still gives a new hash.
        for (uint32_t i = 0; i < resource->m_TexturesCount; ++i)
        {
            const TextureSetResource* set = GetTextureSet(c, i);
            dmHashUpdateBuffer32(&state, set ? &set->m_Version : (const uint8_t*)"", 1);
            dmHashUpdateBuffer32(&state, &set, sizeof(set));
        }
        dmHashUpdateBuffer32(&state, &resource->m_Material, sizeof(void*));
        if (c->m_Overrides)
        {
            dmHashUpdateBuffer32(&state, &c->m_Overrides->m_Material, sizeof(void*));
            for (uint32_t i = 0; i < c->m_Overrides->m_Textures.Size(); ++i)
                dmHashUpdateBuffer32(&state, &c->m_Overrides->m_Textures[i], sizeof(SpriteTexture));
        }
        c->m_BatchHash = dmHashFinal32(&state);
        UpdatePivot(c);
        // Cached animation data records a batch hash as well, so the sprite's animation key is
        // marked for recomputing along with the new hash.
        c->m_Flags = (uint16_t)((c->m_Flags & ~SPRITE_BATCH_DIRTY) | SPRITE_ANIM_KEY_DIRTY);
    }

    static bool IsDrawable(const SpriteComponent& c)
    {
        const uint16_t on = SPRITE_ENABLED | SPRITE_ADDED_TO_UPDATE;
        // Both flags must be set, hence the comparison with the whole mask. A sprite with no
        // vertices or no indices is left off the list.
        return (c.m_Flags & on) == on && c.m_VertexCount && c.m_IndexCount;
    }

    static void Visibility(const dmRender::RenderListVisibilityParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_UserData;
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            dmRender::RenderListEntry& e = params.m_Entries[i];
            // The index that CompSpriteRender stored: a position in the raw component array, which
            // the spheres share.
            const uint32_t index = (uint32_t)e.m_UserData;
            // Sprites created after the late update have no sphere yet.
            if (index >= world->m_BoundingSpheres.Size())
            {
                e.m_Visibility = 1;
                continue;
            }
            const Vector4& s = world->m_BoundingSpheres[index];
            // The sphere's fourth value is passed as the radius, and this test expects it squared.
            e.m_Visibility = dmIntersection::TestFrustumSphereSq(*params.m_Frustum, s, s.getW());
        }
    }

    // Hands out render objects from a pool that the begin operation rewinds. The array holds
    // pointers, so growing it does not move objects already given to the render context.
    static dmRender::RenderObject* NextRenderObject(SpriteWorld* world)
    {
        if (world->m_RenderObjectsInUse == world->m_RenderObjects.Size())
        {
            if (world->m_RenderObjects.Full())
                world->m_RenderObjects.OffsetCapacity(16);
            world->m_RenderObjects.Push(new dmRender::RenderObject());
        }
        dmRender::RenderObject* ro = world->m_RenderObjects[world->m_RenderObjectsInUse++];
        // A reused object still holds the textures, constants and buffers of its last batch, so it
        // is reset before use.
        ro->Init();
        return ro;
    }

    static void BlendFactors(dmGameSystemDDF::SpriteDesc::BlendMode mode, dmRender::RenderObject* ro)
    {
        using namespace dmGraphics;
        static const BlendFactor FACTORS[5][2] = {
            {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA}, {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE},
            {BLEND_FACTOR_ONE, BLEND_FACTOR_ONE}, {BLEND_FACTOR_DST_COLOR, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
            {BLEND_FACTOR_ONE_MINUS_DST_COLOR, BLEND_FACTOR_ONE}};
        // A mode outside the table falls back to row 0, so an unexpected value does not index past
        // it.
        const uint32_t m = (uint32_t)mode <= 4 ? (uint32_t)mode : 0;
        ro->m_SourceBlendFactor = FACTORS[m][0];
        ro->m_DestinationBlendFactor = FACTORS[m][1];
        ro->m_SetBlendFactors = 1;
    }

    // The material's attributes with unset coordinate spaces as world space.
    static void FillMaterialAttributeInfos(dmRender::HMaterial material, dmGraphics::HVertexDeclaration declaration,
                                   dmArray<dmGraphics::VertexAttributeInfo>& storage, dmGraphics::VertexAttributeInfos* out)
    {
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        if (storage.Capacity() < count)
            storage.SetCapacity(count);
        storage.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The entries are copied because the coordinate space is changed below, and the array
            // belongs to the material. The result points into storage, which therefore has to
            // outlive it.
            storage[i] = infos[i];
            if (storage[i].m_CoordinateSpace == VA::COORDINATE_SPACE_DEFAULT)
                storage[i].m_CoordinateSpace = VA::COORDINATE_SPACE_WORLD;
        }
        out->m_Infos = storage.Begin();
        out->m_NumInfos = count;
        // The stride comes from the declaration, not from adding up the attributes, so it matches
        // what the graphics side reads.
        out->m_VertexStride = dmGraphics::GetVertexDeclarationStride(declaration);
    }

    template <typename INDEX> static uint8_t* WriteIndicesOf(uint8_t* write, uint32_t base, const uint32_t* indices, uint32_t count)
    {
        for (uint32_t k = 0; k < count; ++k)
        {
            // Indices arrive counted from the sprite's first vertex and are stored counted from
            // the start of the vertex buffer. With base 8, the quad's 0, 3, 2 becomes 8, 11, 10.
            const INDEX index = (INDEX)(base + indices[k]);
            memcpy(write, &index, sizeof(index));
            write += sizeof(index);
        }
        return write;
    }

    static void WriteIndices(SpriteWorld* world, uint32_t base, const uint32_t* indices, uint32_t count)
    {
        // The width has to agree with Reserve, which sizes the room, and with the index type given
        // to the render object.
        world->m_IndexWrite = world->m_Is16BitIndex ? WriteIndicesOf<uint16_t>(world->m_IndexWrite, base, indices, count)
                                                    : WriteIndicesOf<uint32_t>(world->m_IndexWrite, base, indices, count);
    }

    static bool IsPlainFloat(const dmGraphics::VertexAttributeInfo& info, VA::SemanticType semantic)
    {
        // Anything normalized, of another type or stepped per instance needs the general writer,
        // since the direct one stores raw floats for each vertex.
        return info.m_SemanticType == semantic && info.m_DataType == VA::DATA_TYPE_FLOAT && !info.m_Normalize &&
               info.m_StepFunction == VA::VERTEX_STEP_FUNCTION_VERTEX;
    }

    // The number of position floats (3 or 4) when the layout is a world
    // position followed by one texture coordinate, all floats; else 0.
    static uint32_t PlainLayoutPositionSize(const dmGraphics::VertexAttributeInfos& infos)
    {
        if (infos.m_NumInfos != 2)
            return 0;
        const dmGraphics::VertexAttributeInfo& position = infos.m_Infos[0];
        const dmGraphics::VertexAttributeInfo& uv = infos.m_Infos[1];
        // Relies on FillMaterialAttributeInfos having turned unset coordinate spaces into world
        // space; a position still in another space is refused here.
        if (!IsPlainFloat(position, VA::SEMANTIC_TYPE_POSITION) || position.m_CoordinateSpace != VA::COORDINATE_SPACE_WORLD ||
            !IsPlainFloat(uv, VA::SEMANTIC_TYPE_TEXCOORD) || uv.m_VectorType != VA::VECTOR_TYPE_VEC2)
            return 0;
        const uint32_t n = position.m_VectorType == VA::VECTOR_TYPE_VEC3 ? 3 : position.m_VectorType == VA::VECTOR_TYPE_VEC4 ? 4 : 0;
        // The stride must be exactly 20 bytes for three position floats or 24 for four. Padding
        // would shift all vertices after the first, as the direct writer leaves no gaps.
        return n && infos.m_VertexStride == (n + 2) * sizeof(float) ? n : 0;
    }

    static inline void PutFloat(uint8_t*& write, float value)
    {
        // Copied bytewise, because the write position in a byte array need not be aligned for a
        // float.
        memcpy(write, &value, sizeof(value));
        write += sizeof(value);
    }

    // The plain layout written directly: the bulk of sprites use it. N
    // position floats, then the texture coordinate, stored as computed.
    template <uint32_t N> static void WritePlainSprite(SpriteWorld* world, const SpriteComponent& c)
    {
        // The position formula and corner order repeat MakeQuadVertices, and have to, since
        // QuadTexCoords returns its coordinates in that order. A change to one belongs in the
        // other.
        const float px = c.m_Pivot[0], py = c.m_Pivot[1];
        const float sx = c.m_Size.getX(), sy = c.m_Size.getY();
        const float corners[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
        float uv[8];
        QuadTexCoords(c, 0, uv);
        // Works on a local copy of the pointer and makes no reservation of its own: DispatchBatch
        // has to reserve room beforehand.
        uint8_t* write = world->m_VertexWrite;
        for (uint32_t v = 0; v < 4; ++v)
        {
            const Vector4 w = c.m_World * Point3((corners[v][0] - px) * sx, (corners[v][1] - py) * sy, 0.0f);
            PutFloat(write, w.getX());
            PutFloat(write, w.getY());
            PutFloat(write, w.getZ());
            // N is a template constant, so the test costs nothing per vertex.
            if (N == 4)
                PutFloat(write, 1.0f);
            PutFloat(write, uv[2 * v]);
            PutFloat(write, uv[2 * v + 1]);
        }
        world->m_VertexWrite = write;
        static const uint32_t QUAD[6] = {0, 3, 2, 0, 2, 1};
        WriteIndices(world, world->m_BaseVertex, QUAD, 6);
        // Moved on after the indices are written, so the next sprite's indices start after these
        // four vertices.
        world->m_BaseVertex += 4;
    }

    // Makes room for more bytes after the write position. Growing moves the data, so the write
    // pointer is taken as an offset first and rebuilt afterwards; other pointers into the array go
    // stale.
    static void Grow(dmArray<uint8_t>& data, uint8_t*& write, uint32_t more)
    {
        const uint32_t offset = (uint32_t)(write - data.Begin());
        if (offset + more <= data.Size())
            return;
        // Grows by half or to the exact need, whichever is larger. With size 1000, offset 900 and
        // 200 more bytes, the need is 1100 and the new size 1500.
        const uint32_t size = offset + more > data.Size() * 3 / 2 ? offset + more : data.Size() * 3 / 2;
        data.SetCapacity(size);
        data.SetSize(size);
        write = data.Begin() + offset;
    }

    // Room for this many more vertex bytes and indices.
    static void Reserve(SpriteWorld* world, uint32_t vertex_bytes, uint32_t indices)
    {
        Grow(world->m_VertexData, world->m_VertexWrite, vertex_bytes);
        Grow(world->m_IndexData, world->m_IndexWrite, indices * (world->m_Is16BitIndex ? 2 : 4));
    }

    // The general writer: builds local vertices in the world's scratch, transforms them, and lets
    // the graphics library lay out the attributes the material asks for. DispatchBatch uses it for
    // sprites with more than one texture, a nine-slice grid, a polygon, attribute values of their
    // own or another layout.
    static void WriteSprite(SpriteWorld* world, const SpriteComponent& c, const dmGraphics::VertexAttributeInfos& infos)
    {
        SpriteVertices& v = world->m_Vertices;
        // A trimmed polygon is chosen before the nine-slice grid. When the sprite is not marked as
        // a quad but its frame has no trimmed geometry, this is null and the later cases apply.
        const dmGameSystemDDF::SpriteGeometry* polygon = c.m_IsQuad ? 0 : GetTrimmedGeometry(c);
        if (polygon)
            MakePolygonVertices(c, *polygon, &v);
        else if (c.m_Flags & SPRITE_SLICE9)
            MakeSlice9Vertices(c, &v);
        else
            MakeQuadVertices(c, &v);
        // Local and world positions are both kept, because an attribute can ask for either space.
        for (uint32_t k = 0; k < v.m_VertexCount; ++k)
        {
            const float* l = &v.m_Local[4 * k];
            const Vector4 w = c.m_World * Point3(l[0], l[1], l[2]);
            float* out = &v.m_World[4 * k];
            out[0] = w.getX(); out[1] = w.getY(); out[2] = w.getZ(); out[3] = 1.0f;
        }
        // The frame may have changed since the counts were taken (a reload).
        Reserve(world, v.m_VertexCount * infos.m_VertexStride, v.m_Indices.Size());
        // These point into the scratch and hold only until the next sprite is built. Their number
        // is the slot count, which is at least one even without textures.
        const float* tex_channels[MAX_TEXTURE_COUNT];
        for (uint32_t i = 0; i < v.m_SlotCount; ++i)
            tex_channels[i] = v.m_TexCoords[i].Begin();
        // Page indices and texture transforms: one value per slot for all vertices.
        const AnimationData* frame_data = GetOrCreateAnimationData(&world->m_AnimationData, c);
        const float* page_channels[MAX_TEXTURE_COUNT];
        const float* transform_channels[MAX_TEXTURE_COUNT];
        for (uint32_t i = 0; i < v.m_SlotCount; ++i)
        {
            // Pointers into the cache entry, read by the WriteAttributes call below and not kept
            // beyond it.
            page_channels[i] = &frame_data->m_PageIndices[i];
            transform_channels[i] = frame_data->m_TexTransforms[i];
        }
        const float* world_matrix = (const float*)&c.m_World;
        const float* local_channel = v.m_Local.Begin();
        const float* world_channel = v.m_World.Begin();
        dmGraphics::WriteAttributeParams params;
        params.m_VertexAttributeInfos = &infos;
        // The last value tells a stream with one value for the whole sprite, marked 1, from one
        // that advances with each vertex, marked 0. The matrix, page indices and texture
        // transforms are of the first kind.
        params.m_WorldMatrix = {&world_matrix, VA::VECTOR_TYPE_MAT4, 1, 1};
        params.m_LocalPositions = {&local_channel, VA::VECTOR_TYPE_VEC4, 1, 0};
        params.m_WorldPositions = {&world_channel, VA::VECTOR_TYPE_VEC4, 1, 0};
        params.m_TexCoords = {tex_channels, VA::VECTOR_TYPE_VEC2, (uint8_t)v.m_SlotCount, 0};
        params.m_PageIndices = {page_channels, VA::VECTOR_TYPE_SCALAR, (uint8_t)v.m_SlotCount, 1};
        params.m_TextureTransform2D = {transform_channels, VA::VECTOR_TYPE_MAT3, (uint8_t)v.m_SlotCount, 1};
        params.m_StepFunction = VA::VERTEX_STEP_FUNCTION_VERTEX;
        world->m_VertexWrite = dmGraphics::WriteAttributes(world->m_VertexWrite, 0, v.m_VertexCount, params);
        WriteIndices(world, world->m_BaseVertex, v.m_Indices.Begin(), v.m_Indices.Size());
        // Counts the vertices actually built, not the sprite's stored count, so the next sprite's
        // indices stay in step with the bytes written.
        world->m_BaseVertex += v.m_VertexCount;
    }

    // Writes a run of sprites that share a batch key and queues one render object for them. It
    // measures the run, reserves room, aligns the start, then writes sprite by sprite.
    static void DispatchBatch(SpriteWorld* world, const dmRender::RenderListDispatchParams& params)
    {
        dmArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        const SpriteComponent& first = components[(uint32_t)params.m_Buf[*params.m_Begin].m_UserData];
        dmRender::HMaterial material = GetMaterial(&first)->m_Material;
        dmRender::HMaterial context_material = dmRender::GetContextMaterial(world->m_RenderContext);
        // A material set on the render context takes over the vertex layout, so the vertices fit
        // the shader that reads them. The render object below still names the sprite's own
        // material.
        dmRender::HMaterial layout = context_material ? context_material : material;
        dmGraphics::HVertexDeclaration declaration = dmRender::GetVertexDeclaration(layout, VA::VERTEX_STEP_FUNCTION_VERTEX);
        // Static so the allocation is reused between batches; this function must therefore not run
        // on two threads at once.
        static dmArray<dmGraphics::VertexAttributeInfo> storage;
        dmGraphics::VertexAttributeInfos infos;
        FillMaterialAttributeInfos(layout, declaration, storage, &infos);
        const uint32_t stride = infos.m_VertexStride;
        // Without a stride there is nothing to write, and the rounding below would divide by zero.
        if (!stride)
            return;
        uint32_t vertex_count = 0, index_count = 0;
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const SpriteComponent& c = components[(uint32_t)params.m_Buf[*i].m_UserData];
            vertex_count += c.m_VertexCount;
            index_count += c.m_IndexCount;
        }
        // One vertex more for aligning the batch's start to the stride.
        Reserve(world, (vertex_count + 1) * stride, index_count);
        // Vertices of this batch start on a whole vertex.
        uint32_t offset = (uint32_t)(world->m_VertexWrite - world->m_VertexData.Begin());
        // Batches with different strides share one buffer, and indices count whole vertices from
        // its start. Offset 100 with stride 24 rounds up to 120, which makes the base vertex 5;
        // the 20 bytes between are not referenced.
        offset = (offset + stride - 1) / stride * stride;
        world->m_VertexWrite = world->m_VertexData.Begin() + offset;
        world->m_BaseVertex = offset / stride;
        // Kept as a byte offset, not a pointer, because WriteSprite may grow the index array and
        // move it.
        const uint32_t index_start = (uint32_t)(world->m_IndexWrite - world->m_IndexData.Begin());
        // The direct writer handles slot 0 only, so a batch with more textures gets 0 here and
        // takes the general path.
        const uint32_t plain = first.m_TextureCount <= 1 ? PlainLayoutPositionSize(infos) : 0;
        static dmArray<dmGraphics::VertexAttributeInfo> own_storage;
        if (own_storage.Capacity() < infos.m_NumInfos)
            own_storage.SetCapacity(infos.m_NumInfos);
        dmGraphics::VertexAttributeInfos own;
        // Only capacity is needed: the attributes are written through this pointer, sprite after
        // sprite, over the same memory.
        own.m_Infos = own_storage.Begin();
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const SpriteComponent& c = components[(uint32_t)params.m_Buf[*i].m_UserData];
            const dmGameSystemDDF::SpriteDesc* desc = c.m_Resource->m_DDF;
            // Attribute values of its own: a dynamic slot or the description's overrides.
            if (c.m_AttributeIndex != INVALID_DYNAMIC_ATTRIBUTE_INDEX || desc->m_Attributes.m_ArrayCount)
            {
                // The batch's attributes serve as the base and the sprite's own values are laid
                // over them in a separate copy, so the next sprite starts from the batch's again.
                FillAttributeInfos(&world->m_DynamicAttributes, c.m_AttributeIndex, desc->m_Attributes.m_Data,
                                   desc->m_Attributes.m_ArrayCount, &infos, &own, VA::COORDINATE_SPACE_WORLD);
                WriteSprite(world, c, own);
            }
            else if (plain && c.m_IsQuad && !(c.m_Flags & SPRITE_SLICE9))
                plain == 3 ? WritePlainSprite<3>(world, c) : WritePlainSprite<4>(world, c);
            else
                WriteSprite(world, c, infos);
        }

        // The render object takes the buffer handles now, while the bytes are uploaded to those
        // same handles at the end operation.
        const SpriteBuffers& buffers = world->m_Buffers[world->m_BufferIndex];
        dmRender::RenderObject* ro = NextRenderObject(world);
        ro->m_VertexDeclarations[0] = declaration;
        ro->m_VertexBuffers[0] = buffers.m_VertexBuffer;
        ro->m_IndexBuffer = buffers.m_IndexBuffer;
        ro->m_Material = material;
        for (uint32_t t = 0; t < first.m_TextureCount; ++t)
        {
            const TextureSetResource* set = GetTextureSet(&first, t);
            // A slot without a set or a loaded texture is given 0, so the batch is still drawn.
            ro->m_Textures[t] = set && set->m_Texture ? set->m_Texture->m_Texture : 0;
        }
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        ro->m_IndexType = world->m_Is16BitIndex ? dmGraphics::TYPE_UNSIGNED_SHORT : dmGraphics::TYPE_UNSIGNED_INT;
        // For an indexed draw the start is a byte offset into the index buffer and the count is a
        // number of indices. With 16-bit indices, 24 bytes written since the start make a count of
        // 12.
        ro->m_VertexStart = index_start;
        ro->m_VertexCount = (uint32_t)(world->m_IndexWrite - world->m_IndexData.Begin() - index_start) / (world->m_Is16BitIndex ? 2 : 4);
        // World-space positions have been transformed on the way in, so the object itself adds no
        // transform.
        ro->m_WorldTransform = Matrix4::identity();
        if (first.m_RenderConstants)
            EnableRenderObjectConstants(ro, first.m_RenderConstants);
        BlendFactors(first.m_Resource->m_DDF->m_BlendMode, ro);
        dmRender::AddToRender(world->m_RenderContext, ro);
    }

    static void NextBuffers(SpriteWorld* world)
    {
        // The index is at most the number of pairs, so one new pair is enough. A pair that exists
        // is used again.
        if (world->m_BufferIndex < world->m_Buffers.Size())
            return;
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(world->m_RenderContext);
        SpriteBuffers b;
        // Created empty; the end operation sets size and contents together.
        b.m_VertexBuffer = dmGraphics::NewVertexBuffer(graphics, 0, 0, dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
        b.m_IndexBuffer = dmGraphics::NewIndexBuffer(graphics, 0, 0, dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
        if (world->m_Buffers.Full())
            world->m_Buffers.OffsetCapacity(2);
        world->m_Buffers.Push(b);
    }

    static void Dispatch(const dmRender::RenderListDispatchParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case dmRender::RENDER_LIST_OPERATION_BEGIN:
            // Has to come before the batches, which read the pair at m_BufferIndex.
            NextBuffers(world);
            world->m_VertexWrite = world->m_VertexData.Begin();
            world->m_IndexWrite = world->m_IndexData.Begin();
            // The arrays were emptied at the last end, so the size of that upload is taken as the
            // first guess and spares growing in steps. Grow also sets the write pointers to the
            // new memory.
            Grow(world->m_VertexData, world->m_VertexWrite, world->m_LastVertexBytes);
            Grow(world->m_IndexData, world->m_IndexWrite, world->m_LastIndexBytes);
            world->m_RenderObjectsInUse = 0;
            break;
        case dmRender::RENDER_LIST_OPERATION_BATCH:
            DispatchBatch(world, params);
            break;
        case dmRender::RENDER_LIST_OPERATION_END:
        {
            const uint32_t vertex_bytes = (uint32_t)(world->m_VertexWrite - world->m_VertexData.Begin());
            const uint32_t index_bytes = (uint32_t)(world->m_IndexWrite - world->m_IndexData.Begin());
            // Nothing is uploaded when no batch wrote anything, and the index stays put so the
            // next draw takes the same pair.
            if (vertex_bytes && index_bytes)
            {
                const SpriteBuffers& b = world->m_Buffers[world->m_BufferIndex];
                dmGraphics::SetVertexBufferData(b.m_VertexBuffer, vertex_bytes, world->m_VertexData.Begin(), dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
                dmGraphics::SetIndexBufferData(b.m_IndexBuffer, index_bytes, world->m_IndexData.Begin(), dmGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
                ++world->m_BufferIndex; // a later draw this frame takes fresh buffers
            }
            // The driver keeps its copy: ours would sit beside it, and beside
            // the driver's draw memory, until the next frame.
            world->m_LastVertexBytes = vertex_bytes;
            world->m_LastIndexBytes = index_bytes;
            world->m_VertexData.SetCapacity(0);
            world->m_IndexData.SetCapacity(0);
            world->m_VertexWrite = world->m_VertexData.Begin();
            world->m_IndexWrite = world->m_IndexData.Begin();
            break;
        }
        default:
            break;
        }
    }

    // Only fills in list entries. Vertices are written later, when the renderer calls Dispatch, so
    // the raw component array must keep its order until then.
    dmGameObject::UpdateResult CompSpriteRender(const dmGameObject::ComponentsRenderParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_World;
        world->m_BaseVertex = 0;
        dmArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        if (components.Empty())
            return dmGameObject::UPDATE_RESULT_OK;
        if (world->m_ReallocBuffers)
        {
            // The index width is settled before any dispatch and must hold through a draw, since
            // Reserve, WriteIndices and the render objects all go by it.
            world->m_Is16BitIndex = world->m_VertexCount <= MAX_16BIT_VERTICES;
            world->m_ReallocBuffers = 0;
        }
        // Room is taken for all components, though skipped ones leave part of it unused; the
        // submit call below passes the end of what was filled.
        dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(world->m_RenderContext, components.Size());
        const uint8_t dispatch = dmRender::RenderListMakeDispatch(world->m_RenderContext, Dispatch, Visibility, world);
        dmRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            const SpriteComponent& c = components[i];
            if (!IsDrawable(c))
                continue;
            const Vector4 t = c.m_World.getCol3();
            write->m_WorldPosition = Point3(t.getX(), t.getY(), t.getZ());
            // Visibility and DispatchBatch use this index to find the sprite again.
            write->m_UserData = i;
            write->m_BatchKey = c.m_BatchHash;
            // Taken from the material in effect for the component, the same lookup that
            // DispatchBatch uses for drawing.
            write->m_TagListKey = dmRender::GetMaterialTagListKey(GetMaterial(&c)->m_Material);
            write->m_Dispatch = dispatch;
            write->m_MajorOrder = dmRender::RENDER_ORDER_WORLD;
            ++write;
        }
        dmRender::RenderListSubmit(world->m_RenderContext, entries, write);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Frees the pooled render objects and the buffer pairs, which the world owns. It needs a
    // graphics context that is still alive, and render objects that are no longer queued.
    void DeleteSpriteRenderData(SpriteWorld* world)
    {
        for (uint32_t i = 0; i < world->m_RenderObjects.Size(); ++i)
            delete world->m_RenderObjects[i];
        for (uint32_t i = 0; i < world->m_Buffers.Size(); ++i)
        {
            dmGraphics::DeleteVertexBuffer(world->m_Buffers[i].m_VertexBuffer);
            dmGraphics::DeleteIndexBuffer(world->m_Buffers[i].m_IndexBuffer);
        }
        // Emptied so that a second call does not delete the same pointers and handles again.
        world->m_RenderObjects.SetSize(0);
        world->m_Buffers.SetSize(0);
    }
}
