// Particle FX drawing: one render-list entry per emitter, batched by render
// hash; each batch's quads are written through a staging buffer into the
// world's vertex buffer and drawn as one render object.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_particlefx_private.h"

#include <string.h>

#include "dlib/intersection.h"
#include "dlib/log.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    typedef dmGraphics::VertexAttribute VA;

    // The entry only borrows the particle context's render data, stored as a pointer by
    // CompParticleFXRender, so that data must stay in place from the submit until the last
    // dispatch has run.
    static const dmParticle::EmitterRenderData* RenderDataOf(const dmRender::RenderListEntry& entry)
    {
        return (const dmParticle::EmitterRenderData*)(uintptr_t)entry.m_UserData;
    }

    // Frustum callback of the render list, testing each emitter as a bounding sphere. The radius
    // is stored squared and the test takes it squared.
    static void Visibility(const dmRender::RenderListVisibilityParams& params)
    {
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            dmRender::RenderListEntry& e = params.m_Entries[i];
            const dmParticle::EmitterRenderData* rd = RenderDataOf(e);
            e.m_Visibility = dmIntersection::TestFrustumSphereSq(*params.m_Frustum, rd->m_BoundsCenter, rd->m_BoundingRadiusSquared);
        }
    }

    // An emitter without render data, material or texture is left out of both the sizing and the
    // list, because RenderBatch reads the material and the texture without testing them.
    static bool IsDrawable(const dmParticle::EmitterRenderData* rd)
    {
        return rd && rd->m_Material && rd->m_Texture;
    }

    // A material set on the render context replaces the emitter's for the vertex layout.
    // VertexBytesNeeded and RenderBatch both ask here, so that the reserved and the written bytes
    // use the same stride.
    static dmRender::HMaterial LayoutMaterial(ParticleFXWorld* world, const dmParticle::EmitterRenderData* rd)
    {
        dmRender::HMaterial context_material = dmRender::GetContextMaterial(world->m_Context->m_RenderContext);
        return context_material ? context_material : ((MaterialResource*)rd->m_Material)->m_Material;
    }

    // Calls fn(component, emitter index, render data) for each drawable emitter
    // of the started effects while it returns true.
    template <typename F>
    static void ForEachDrawableEmitter(ParticleFXWorld* world, F fn)
    {
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            const ParticleFXComponent& c = world->m_Components[i];
            if (!(c.m_Flags & PARTICLEFX_STARTED))
                continue;
            const uint32_t emitters = dmParticle::GetInstanceEmitterCount(world->m_ParticleContext, c.m_ParticleInstance);
            for (uint32_t e = 0; e < emitters; ++e)
            {
                // Reset for each emitter, so that one without data is rejected by IsDrawable
                // instead of reusing the previous pointer.
                dmParticle::EmitterRenderData* rd = 0;
                dmParticle::GetEmitterRenderData(world->m_ParticleContext, c.m_ParticleInstance, e, &rd);
                if (IsDrawable(rd) && !fn(c, e, rd))
                    return;
            }
        }
    }

    // The bytes this pass writes at most, capped at the context's particle count.
    static uint32_t VertexBytesNeeded(ParticleFXWorld* world)
    {
        // With a limit of 1000 and emitters of 600 and 500 particles, the first adds the bytes of
        // 600 + 1 particles. The second would reach 1100, so it adds 400 + 1 and the walk ends
        // there.
        const uint32_t max_particles = world->m_Context->m_MaxParticleCount;
        uint32_t particles = 0;
        uint32_t bytes = 0;
        ForEachDrawableEmitter(world, [&](const ParticleFXComponent& c, uint32_t e, const dmParticle::EmitterRenderData* rd) {
            const uint32_t stride = dmGraphics::GetVertexDeclarationStride(
                dmRender::GetVertexDeclaration(LayoutMaterial(world, rd), VA::VERTEX_STEP_FUNCTION_VERTEX));
            const uint32_t count = dmParticle::GetParticleCount(world->m_ParticleContext, c.m_ParticleInstance, e);
            if (particles + count > max_particles)
            {
                if (!world->m_WarnOutOfParticles)
                {
                    dmLogWarning("Maximum number of particles (%d) exceeded, particles will not be rendered. Change \"%s\" in the config file.",
                                 (int)max_particles, dmParticle::MAX_PARTICLE_GPU_COUNT_KEY);
                    world->m_WarnOutOfParticles = 1;
                }
                bytes += dmParticle::GetVertexBufferSize(max_particles - particles + 1, stride);
                return false;
            }
            particles += count;
            // The extra particle covers the bytes RenderBatch skips when it rounds a batch's start
            // up to its stride, which is less than one vertex per batch.
            bytes += dmParticle::GetVertexBufferSize(count + 1, stride);
            return true;
        });
        return bytes;
    }

    // Starts one pass over the render list. Offsets and render object slots begin at 0 again, so
    // the objects of the previous pass must have been drawn by now.
    static void BeginDispatch(ParticleFXWorld* world)
    {
        dmRender::HRenderContext render = world->m_Context->m_RenderContext;
        world->m_VertexOffset = 0;
        world->m_RenderObjects.SetSize(0);
        // A pass must not overwrite the vertices of an earlier one. On the first pass 0 < 0 fails
        // and the current buffer serves; after one pass with vertices, index 0 < 1 adds another.
        if (dmRender::GetBufferIndex(render, world->m_VertexBuffer) < world->m_DispatchCount)
            dmRender::AddRenderBuffer(render, world->m_VertexBuffer);
        const uint32_t needed = VertexBytesNeeded(world);
        if (needed > world->m_VertexBufferSize)
            world->m_VertexBufferSize = needed;
        // The store grows to the largest frame's and is kept: the batches overwrite it.
        dmRender::ReserveBufferData(render, world->m_VertexBuffer, world->m_VertexBufferSize, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
    }

    // The material's attributes (world space by default) with the emitter's own values.
    static void FillAttributeInfos(ParticleFXWorld* world, dmRender::HMaterial material, const dmParticle::EmitterRenderData* rd,
                                   dmGraphics::VertexAttributeInfos* out)
    {
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        // The storage belongs to the world and is refilled by each call, so the infos handed out
        // hold only until the next call.
        dmArray<dmGraphics::VertexAttributeInfo>& storage = world->m_AttributeInfos;
        if (storage.Capacity() < count)
            storage.SetCapacity(count);
        storage.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            storage[i] = infos[i];
            if (storage[i].m_CoordinateSpace == VA::COORDINATE_SPACE_DEFAULT)
                storage[i].m_CoordinateSpace = VA::COORDINATE_SPACE_WORLD;
            for (uint32_t a = 0; a < rd->m_NumAttributes; ++a)
            {
                // Matching by name hash, the emitter replaces just the value pointer and the
                // vector type. Only the pointer is kept, so the values must outlive the vertex
                // generation. An attribute without values leaves the material's in use.
                const dmGraphics::VertexAttribute& own = rd->m_Attributes[a];
                if (own.m_NameHash != storage[i].m_NameHash)
                    continue;
                const uint8_t* values = 0;
                uint32_t size = 0;
                dmGraphics::GetAttributeValues(own, &values, &size);
                if (size)
                {
                    storage[i].m_ValuePtr = values;
                    storage[i].m_ValueVectorType = own.m_VectorType;
                }
            }
        }
        out->m_Infos = storage.Begin();
        out->m_NumInfos = count;
        out->m_VertexStride = dmGraphics::GetVertexDeclarationStride(dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_VERTEX));
    }

    // Maps the emitter's blend mode to source and destination factors; modes 1 and 2 share the
    // same additive pair.
    static void BlendFactors(uint32_t mode, dmRender::RenderObject* ro)
    {
        using namespace dmGraphics;
        switch (mode)
        {
        case 0: ro->m_SourceBlendFactor = BLEND_FACTOR_ONE; ro->m_DestinationBlendFactor = BLEND_FACTOR_ONE_MINUS_SRC_ALPHA; break;
        case 1:
        case 2: ro->m_SourceBlendFactor = BLEND_FACTOR_ONE; ro->m_DestinationBlendFactor = BLEND_FACTOR_ONE; break;
        case 3: ro->m_SourceBlendFactor = BLEND_FACTOR_DST_COLOR; ro->m_DestinationBlendFactor = BLEND_FACTOR_ONE_MINUS_SRC_ALPHA; break;
        case 4: ro->m_SourceBlendFactor = BLEND_FACTOR_ONE_MINUS_DST_COLOR; ro->m_DestinationBlendFactor = BLEND_FACTOR_ONE; break;
        default: dmLogError("Unknown blend mode: %d\n", (int)mode); break;
        }
        ro->m_SetBlendFactors = 1;
    }

    // Each render object slot has its own constant buffer, created on first use and then kept. It
    // is cleared before filling, or constants of the batch that last used the slot would carry
    // over.
    static void FillConstants(ParticleFXWorld* world, uint32_t slot, const dmParticle::EmitterRenderData* rd, dmRender::RenderObject* ro)
    {
        dmRender::HNamedConstantBuffer& buffer = world->m_ConstantBuffers[slot];
        if (!buffer)
            buffer = dmRender::NewNamedConstantBuffer();
        dmRender::ClearNamedConstantBuffer(buffer);
        for (uint32_t i = 0; i < rd->m_NumRenderConstants; ++i)
        {
            const dmParticle::RenderConstant& c = rd->m_RenderConstants[i];
            // A plain vector constant sits in the first column of the stored matrix, so one column
            // is passed for it and four for a matrix.
            const Vector4* columns = (const Vector4*)&c.m_Value;
            dmRender::SetNamedConstant(buffer, c.m_NameHash, columns, c.m_IsMatrix4 ? 4 : 1);
        }
        ro->m_ConstantBuffer = buffer;
    }

    // Copies whole particles of the staging buffer that still fit below the buffer size.
    static uint32_t Flush(ParticleFXWorld* world, uint32_t staged, uint32_t particle_bytes)
    {
        // With 1000 bytes of room and 144 bytes per particle, 1440 staged bytes are cut to 1000 /
        // 144 * 144 = 864, six whole particles. The comparison keeps the unsigned subtraction from
        // wrapping when rounding has moved the offset past the size.
        const uint32_t room = world->m_VertexBufferSize > world->m_VertexOffset ? world->m_VertexBufferSize - world->m_VertexOffset : 0;
        if (staged > room)
            staged = room / particle_bytes * particle_bytes;
        if (staged)
            dmRender::SetBufferSubData(world->m_Context->m_RenderContext, world->m_VertexBuffer, world->m_VertexOffset, staged,
                                       world->m_VertexBufferData.Begin());
        world->m_VertexOffset += staged;
        return staged;
    }

    // Turns a run of entries with one batch key into one render object. Material, texture, blend
    // mode and constants come from the first entry, so the key has to differ whenever one of these
    // does.
    static void RenderBatch(ParticleFXWorld* world, const dmRender::RenderListDispatchParams& params)
    {
        const dmParticle::EmitterRenderData* first = RenderDataOf(params.m_Buf[*params.m_Begin]);
        // The array must not grow here, since the render context holds pointers to its elements.
        // When it is full the batch is dropped.
        if (world->m_RenderObjects.Full())
            return;
        dmRender::HMaterial material = LayoutMaterial(world, first);
        dmGraphics::VertexAttributeInfos infos;
        FillAttributeInfos(world, material, first, &infos);
        const uint32_t stride = infos.m_VertexStride;
        // The stride is a divisor below, so a layout without per-vertex data ends here.
        if (!stride)
            return;
        const ParticleFXContext* context = world->m_Context;
        const uint32_t max_particles = context->m_MaxParticleBufferCount < context->m_MaxParticleCount
                                           ? context->m_MaxParticleBufferCount : context->m_MaxParticleCount;
        const uint32_t particle_bytes = stride * 6;
        const uint32_t staging_size = max_particles * particle_bytes;
        if (world->m_VertexBufferData.Size() < staging_size)
        {
            world->m_VertexBufferData.SetCapacity(staging_size);
            world->m_VertexBufferData.SetSize(staging_size);
        }
        // The draw's start is counted in vertices, so the offset must be a multiple of this
        // batch's stride. Offset 100 with stride 24 becomes 123 / 24 * 24 = 120, which is vertex
        // 5.
        world->m_VertexOffset = (world->m_VertexOffset + stride - 1) / stride * stride;
        const uint32_t start = world->m_VertexOffset;

        for (const uint32_t* i = params.m_Begin; i != params.m_End && world->m_VertexOffset < world->m_VertexBufferSize; ++i)
        {
            const dmParticle::EmitterRenderData* rd = RenderDataOf(params.m_Buf[*i]);
            // Attribute values can differ between the emitters of a batch, while the layout stays
            // that of the batch's material.
            FillAttributeInfos(world, material, rd, &infos);
            uint32_t next = 0;
            // An emitter larger than the staging buffer is written in slices: with a limit of 100
            // and 250 particles, next runs 0, 100, 200. A shortened flush means the vertex buffer
            // is full, and an empty slice would repeat forever, so both end the loop.
            for (;;)
            {
                uint32_t staged = 0;
                const dmParticle::GenerateVertexDataResult r = dmParticle::GenerateVertexDataPartial(
                    world->m_ParticleContext, rd->m_Instance, rd->m_EmitterIndex, next, max_particles, infos, Vector4(1.0f),
                    world->m_VertexBufferData.Begin(), staging_size, &staged);
                if (r == dmParticle::GENERATE_VERTEX_DATA_INVALID_INSTANCE)
                    dmLogWarning("Cannot generate vertex data for emitter (%d), particle instance handle is invalid.", (int)(i - params.m_Begin));
                const uint32_t written = staged / particle_bytes;
                const uint32_t flushed = Flush(world, staged, particle_bytes);
                next += written;
                if (r != dmParticle::GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED || flushed < staged || written == 0)
                    break;
            }
        }

        const uint32_t written = world->m_VertexOffset - start;
        if (written == 0)
            return;
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        const uint32_t slot = world->m_RenderObjects.Size() - 1;
        dmRender::RenderObject* ro = &world->m_RenderObjects[slot];
        ro->Init();
        // The object keeps the emitter's own material, but its declaration comes from the layout
        // material, for which the vertices were written.
        ro->m_Material = ((MaterialResource*)first->m_Material)->m_Material;
        ro->m_VertexDeclarations[0] = dmRender::GetVertexDeclaration(material, VA::VERTEX_STEP_FUNCTION_VERTEX);
        ro->m_VertexBuffers[0] = (dmGraphics::HVertexBuffer)dmRender::GetBuffer(context->m_RenderContext, world->m_VertexBuffer);
        ro->m_Textures[0] = (dmGraphics::HTexture)(uintptr_t)first->m_Texture;
        ro->m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
        ro->m_VertexStart = start / stride;
        ro->m_VertexCount = written / stride;
        ro->m_WorldTransform = Matrix4::identity();
        BlendFactors(first->m_BlendMode, ro);
        FillConstants(world, slot, first, ro);
        dmRender::AddToRender(context->m_RenderContext, ro);
    }

    static void Dispatch(const dmRender::RenderListDispatchParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case dmRender::RENDER_LIST_OPERATION_BEGIN:
            BeginDispatch(world);
            break;
        case dmRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params);
            break;
        case dmRender::RENDER_LIST_OPERATION_END:
            // A pass that wrote nothing leaves its buffer to the next one.
            if (world->m_VertexOffset > 0)
                ++world->m_DispatchCount;
            break;
        default:
            break;
        }
    }

    // Only submits entries. The vertices are made later, when the render list calls Dispatch with
    // its begin, batch and end operations.
    dmGameObject::UpdateResult CompParticleFXRender(const dmGameObject::ComponentsRenderParams& params)
    {
        ParticleFXWorld* world = (ParticleFXWorld*)params.m_World;
        world->m_RenderObjects.SetSize(0);
        if (world->m_EmitterCount == 0)
            return dmGameObject::UPDATE_RESULT_OK;
        // In the worst case each emitter is a batch of its own and needs its own slot, so the
        // slots have to cover the emitter count. An equal count still passes.
        if (world->m_EmitterCount > world->m_RenderObjects.Capacity())
        {
            dmLogWarning("Max number of emitters reached (%u), some objects will not be rendered. Increase the capacity with particle_fx.max_emitter_count",
                         world->m_RenderObjects.Capacity());
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        dmRender::HRenderContext render = world->m_Context->m_RenderContext;
        // The emitter count is the upper limit of the entries; skipped emitters leave the tail
        // unused, and the submit ends at write.
        dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(render, world->m_EmitterCount);
        const uint8_t dispatch = dmRender::RenderListMakeDispatch(render, Dispatch, Visibility, world);
        dmRender::RenderListEntry* write = entries;
        ForEachDrawableEmitter(world, [&](const ParticleFXComponent&, uint32_t, const dmParticle::EmitterRenderData* rd) {
            const Vector4 t = rd->m_Transform.getCol3();
            write->m_WorldPosition = Point3(t.getX(), t.getY(), t.getZ());
            write->m_UserData = (uintptr_t)rd;
            write->m_BatchKey = rd->m_MixedHash;
            write->m_TagListKey = dmRender::GetMaterialTagListKey(((MaterialResource*)rd->m_Material)->m_Material);
            write->m_Dispatch = dispatch;
            write->m_MajorOrder = dmRender::RENDER_ORDER_WORLD;
            write->m_MinorOrder = 0;
            ++write;
            return true;
        });
        dmRender::RenderListSubmit(render, entries, write);
        return dmGameObject::UPDATE_RESULT_OK;
    }
}
