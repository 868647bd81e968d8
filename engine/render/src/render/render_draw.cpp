// Draw execution: the draw list's render objects become graphics calls
// with their program, constants, state overrides, textures and streams.
#include <string.h>

#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_compute.h"
#include "render/render_private.h"

namespace dmRender
{
    // Binds by sampler name, with a null texture as the request to unbind. A slot with hash zero
    // is a unit binding whose index is its unit, so unbinding clears a slot in place instead of
    // moving later ones down. The test against zero keeps a zero hash from matching those unit
    // slots.
    void SetTextureBindingByHash(HRenderContext render_context, HashValue64 sampler_hash, dmGraphics::HTexture texture)
    {
        dmArray<TextureBinding>& table = render_context->m_TextureBindTable;
        for (uint32_t i = 0; i < table.Size(); ++i)
        {
            if (table[i].m_Samplerhash == sampler_hash && sampler_hash != 0)
            {
                if (texture == 0)
                    table[i].m_Samplerhash = 0;
                table[i].m_Texture = texture;
                return;
            }
        }
        if (texture == 0)
            return;
        // Takes the first empty slot before growing. Its index does not matter to a hash binding,
        // since the unit is looked up in the program's samplers at draw time.
        for (uint32_t i = 0; i < table.Size(); ++i)
        {
            if (table[i].m_Texture == 0)
            {
                table[i].m_Samplerhash = sampler_hash;
                table[i].m_Texture = texture;
                return;
            }
        }
        if (table.Full())
            table.OffsetCapacity(4);
        TextureBinding binding = {sampler_hash, texture};
        table.Push(binding);
    }

    static void WarnUnit(uint32_t unit)
    {
        dmLogWarning("Unable to bind texture to unit %d, max %d texture units are supported.", (int)unit, (int)MAX_TEXTURE_COUNT);
    }

    // Units past the supported count are refused here rather than growing
    // the table to reach them.
    void SetTextureBindingByUnit(HRenderContext render_context, uint32_t unit, dmGraphics::HTexture texture)
    {
        if (unit >= MAX_TEXTURE_COUNT)
        {
            WarnUnit(unit);
            return;
        }
        dmArray<TextureBinding>& table = render_context->m_TextureBindTable;
        // Grows the table to reach the unit: with one slot in use, binding unit 3 gives size 4 and
        // zeroes slots 1 to 3, so that units 1 and 2 read as empty.
        if (table.Size() < unit + 1)
        {
            const uint32_t old_size = table.Size();
            if (table.Capacity() < unit + 1)
                table.SetCapacity(unit + 1);
            table.SetSize(unit + 1);
            memset((void*)(table.Begin() + old_size), 0, (unit + 1 - old_size) * sizeof(TextureBinding));
        }
        // A zero hash marks the slot as bound by unit, which GetRenderContextTextures reads as
        // index equals unit.
        table[unit].m_Samplerhash = 0;
        table[unit].m_Texture = texture;
    }

    // 'warned' says whether the program has printed the unit warning.
    static void GetRenderContextTextures(HRenderContext render_context, dmArray<Sampler>& samplers, bool* warned,
                                         dmGraphics::HTexture textures[MAX_TEXTURE_COUNT])
    {
        // Turns the binding table into one texture per unit for this program. The caller has to
        // pass the array zeroed, because a unit that already holds a texture counts as claimed.
        const dmArray<TextureBinding>& table = render_context->m_TextureBindTable;
        for (uint32_t i = 0; i < table.Size(); ++i)
        {
            const TextureBinding& binding = table[i];
            uint32_t unit = i;
            dmGraphics::HTexture texture = binding.m_Texture;
            if (binding.m_Samplerhash != 0)
            {
                // A hash the program has no sampler for is passed over, so one set of bindings can
                // serve programs with different samplers.
                const int32_t found = GetProgramSamplerUnit(samplers, binding.m_Samplerhash);
                if (found < 0)
                    continue;
                unit = (uint32_t)found;
            }
            else if (unit < MAX_TEXTURE_COUNT && textures[unit] != 0)
            {
                // A hash binding met earlier keeps the unit, and one met later overwrites it; a
                // binding by name therefore beats a binding by unit in either order.
                texture = textures[unit];
            }
            if (unit >= MAX_TEXTURE_COUNT)
            {
                if (!*warned)
                    WarnUnit(i);
                *warned = true;
                continue;
            }
            textures[unit] = texture;
        }
    }

    // Carries the material's warning flag through a local and back, so the unit warning is printed
    // once per material and not at each draw.
    void GetRenderContextTextures(HRenderContext render_context, HMaterial material, dmGraphics::HTexture textures[MAX_TEXTURE_COUNT])
    {
        bool warned = material->m_UnitWarningPrinted;
        GetRenderContextTextures(render_context, material->m_Samplers, &warned, textures);
        material->m_UnitWarningPrinted = warned;
    }

    // Shortens the table by its empty tail only. Holes further in must stay because position means
    // unit: with textures A, none, B, none, none the size goes from 5 to 3.
    static void TrimBindings(HRenderContext render_context)
    {
        dmArray<TextureBinding>& table = render_context->m_TextureBindTable;
        uint32_t size = table.Size();
        while (size > 0 && table[size - 1].m_Texture == 0)
            --size;
        table.SetSize(size);
    }

    // Sends only the groups of settings that differ between the two states, which spares redundant
    // graphics calls. Blend, face winding, color mask and stencil fields are compared; a render
    // object override for some other field would need its own comparison here or it would not be
    // sent.
    static void ResetRenderStateIfChanged(dmGraphics::HContext g, const dmGraphics::PipelineState& want,
                                          const dmGraphics::PipelineState& have)
    {
        using namespace dmGraphics;
        if (want.m_BlendSrcFactorColor != have.m_BlendSrcFactorColor || want.m_BlendDstFactorColor != have.m_BlendDstFactorColor ||
            want.m_BlendSrcFactorAlpha != have.m_BlendSrcFactorAlpha || want.m_BlendDstFactorAlpha != have.m_BlendDstFactorAlpha)
            SetBlendFuncSeparate(g, (BlendFactor)want.m_BlendSrcFactorColor, (BlendFactor)want.m_BlendDstFactorColor,
                                 (BlendFactor)want.m_BlendSrcFactorAlpha, (BlendFactor)want.m_BlendDstFactorAlpha);
        if (want.m_BlendEquationColor != have.m_BlendEquationColor || want.m_BlendEquationAlpha != have.m_BlendEquationAlpha)
            SetBlendEquationSeparate(g, (BlendEquation)want.m_BlendEquationColor, (BlendEquation)want.m_BlendEquationAlpha);
        if (want.m_FaceWinding != have.m_FaceWinding)
            SetFaceWinding(g, (FaceWinding)want.m_FaceWinding);
        if (want.m_StencilWriteMask != have.m_StencilWriteMask)
            SetStencilMask(g, want.m_StencilWriteMask);
        // One bit per channel from the lowest up: a mask of 0x7 enables the first three channels
        // and disables the fourth.
        if (want.m_WriteColorMask != have.m_WriteColorMask)
            SetColorMask(g, want.m_WriteColorMask & 1, (want.m_WriteColorMask >> 1) & 1, (want.m_WriteColorMask >> 2) & 1,
                         (want.m_WriteColorMask >> 3) & 1);
        // Reference and compare mask are shared by both faces but are sent along with each face's
        // test function, so a change in either resends both.
        const bool ref_changed = want.m_StencilReference != have.m_StencilReference ||
                                 want.m_StencilCompareMask != have.m_StencilCompareMask;
        if (ref_changed || want.m_StencilFrontTestFunc != have.m_StencilFrontTestFunc)
            SetStencilFuncSeparate(g, FACE_TYPE_FRONT, (CompareFunc)want.m_StencilFrontTestFunc, want.m_StencilReference,
                                   want.m_StencilCompareMask);
        if (ref_changed || want.m_StencilBackTestFunc != have.m_StencilBackTestFunc)
            SetStencilFuncSeparate(g, FACE_TYPE_BACK, (CompareFunc)want.m_StencilBackTestFunc, want.m_StencilReference,
                                   want.m_StencilCompareMask);
        if (want.m_StencilFrontOpFail != have.m_StencilFrontOpFail || want.m_StencilFrontOpDepthFail != have.m_StencilFrontOpDepthFail ||
            want.m_StencilFrontOpPass != have.m_StencilFrontOpPass)
            SetStencilOpSeparate(g, FACE_TYPE_FRONT, (StencilOp)want.m_StencilFrontOpFail, (StencilOp)want.m_StencilFrontOpDepthFail,
                                 (StencilOp)want.m_StencilFrontOpPass);
        if (want.m_StencilBackOpFail != have.m_StencilBackOpFail || want.m_StencilBackOpDepthFail != have.m_StencilBackOpDepthFail ||
            want.m_StencilBackOpPass != have.m_StencilBackOpPass)
            SetStencilOpSeparate(g, FACE_TYPE_BACK, (StencilOp)want.m_StencilBackOpFail, (StencilOp)want.m_StencilBackOpDepthFail,
                                 (StencilOp)want.m_StencilBackOpPass);
    }

    // The pipeline state with the object's overrides; a stencil clear the
    // object asks for happens here.
    static dmGraphics::PipelineState ObjectState(HRenderContext context, const RenderObject* ro, dmGraphics::PipelineState state)
    {
        // The object has one source and one destination factor, used for color and alpha alike.
        if (ro->m_SetBlendFactors)
        {
            state.m_BlendSrcFactorColor = ro->m_SourceBlendFactor;
            state.m_BlendSrcFactorAlpha = ro->m_SourceBlendFactor;
            state.m_BlendDstFactorColor = ro->m_DestinationBlendFactor;
            state.m_BlendDstFactorAlpha = ro->m_DestinationBlendFactor;
        }
        if (ro->m_SetFaceWinding)
            state.m_FaceWinding = ro->m_FaceWinding;
        if (ro->m_SetStencilTest)
        {
            const StencilTestParams& p = ro->m_StencilTestParams;
            if (p.m_ClearBuffer)
            {
                // The flag says that the stencil buffer is already clear. The first object asking
                // for a clear uses it up and skips its own; the next one asking does clear.
                if (context->m_StencilBufferCleared)
                {
                    context->m_StencilBufferCleared = 0;
                }
                else
                {
                    dmGraphics::SetStencilMask(context->m_GraphicsContext, 0xFF);
                    dmGraphics::Clear(context->m_GraphicsContext, dmGraphics::BUFFER_TYPE_STENCIL_BIT, 0, 0, 0, 0, 1.0f, 0);
                }
            }
            state.m_WriteColorMask = p.m_ColorBufferMask;
            state.m_StencilWriteMask = p.m_BufferMask;
            state.m_StencilReference = p.m_Ref;
            state.m_StencilCompareMask = p.m_RefMask;
            state.m_StencilFrontTestFunc = p.m_Front.m_Func;
            state.m_StencilFrontOpFail = p.m_Front.m_OpSFail;
            state.m_StencilFrontOpDepthFail = p.m_Front.m_OpDPFail;
            state.m_StencilFrontOpPass = p.m_Front.m_OpDPPass;
            // Without separate face states the back face takes the front face's settings, so its
            // fields are set either way and none is left over from the incoming state.
            const bool separate = p.m_SeparateFaceStates;
            state.m_StencilBackTestFunc = separate ? p.m_Back.m_Func : p.m_Front.m_Func;
            state.m_StencilBackOpFail = separate ? p.m_Back.m_OpSFail : p.m_Front.m_OpSFail;
            state.m_StencilBackOpDepthFail = separate ? p.m_Back.m_OpDPFail : p.m_Front.m_OpDPFail;
            state.m_StencilBackOpPass = separate ? p.m_Back.m_OpDPPass : p.m_Front.m_OpDPPass;
        }
        return state;
    }

    // Without a predicate everything passes. Draw hands in the object's own material, so the
    // selection by tags stays the same when a material set on the context replaces it for drawing.
    static bool PassesPredicate(HRenderContext context, HMaterial material, HPredicate predicate)
    {
        if (!predicate)
            return true;
        MaterialTagList list;
        GetMaterialTagList(context, GetMaterialTagListKey(material), &list);
        return MatchMaterialTags(list.m_Count, list.m_Tags, predicate->m_TagCount, predicate->m_Tags);
    }

    // Binds the textures on consecutive units; returns the units used.
    static uint32_t EnableTextures(HRenderContext context, dmArray<Sampler>& samplers, const dmGraphics::HTexture* context_textures,
                                   const dmGraphics::HTexture* object_textures, dmGraphics::HTexture* bound)
    {
        dmGraphics::HContext g = context->m_GraphicsContext;
        uint32_t unit = 0;
        // In each slot a context texture wins over the object's own. A texture takes as many units
        // as it has handles: one with 2 handles in the first slot fills units 0 and 1, and the
        // next texture starts at 2. Handles past the unit limit are left out.
        for (uint32_t k = 0; k < MAX_TEXTURE_COUNT; ++k)
        {
            dmGraphics::HTexture texture = context_textures[k] ? context_textures[k] : (object_textures ? object_textures[k] : 0);
            if (!texture)
                continue;
            const uint8_t handles = dmGraphics::GetNumTextureHandles(g, texture);
            for (uint8_t h = 0; h < handles && unit < MAX_TEXTURE_COUNT; ++h)
            {
                dmGraphics::EnableTexture(g, unit, h, texture);
                ApplyProgramSampler(context, GetProgramSampler(samplers, unit), unit, texture);
                // Recorded once per unit, so a texture with several handles appears several times
                // and DisableTextures can simply walk the units.
                bound[unit++] = texture;
            }
        }
        return unit;
    }

    // count has to be the value EnableTextures returned, since entries of bound past it were not
    // filled in.
    static void DisableTextures(dmGraphics::HContext g, const dmGraphics::HTexture* bound, uint32_t count)
    {
        for (uint32_t unit = 0; unit < count; ++unit)
            dmGraphics::DisableTexture(g, unit, bound[unit]);
    }

    // Draws the collected render objects in list order. A material set on the context replaces the
    // objects' own and is enabled once up front; otherwise the program is switched when the
    // material differs from that of the object drawn before, so neighbours sharing a material save
    // switches. The list of objects is not emptied here.
    Result Draw(HRenderContext render_context, HPredicate predicate, HNamedConstantBuffer constant_buffer)
    {
        if (!render_context)
            return RESULT_INVALID_CONTEXT;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        dmGraphics::HTexture textures[MAX_TEXTURE_COUNT];
        memset(textures, 0, sizeof(textures));
        HMaterial context_material = render_context->m_Material;
        if (context_material)
        {
            dmGraphics::EnableProgram(g, context_material->m_Program);
            GetRenderContextTextures(render_context, context_material, textures);
        }

        // Taken before the first object, so that settings the objects override can be put back
        // after the loop.
        const dmGraphics::PipelineState saved = dmGraphics::GetPipelineState(g);
        HMaterial previous = 0;
        for (uint32_t i = 0; i < render_context->m_RenderObjects.Size(); ++i)
        {
            const RenderObject* ro = render_context->m_RenderObjects[i];
            if (ro->m_VertexCount == 0)
                continue;
            if (!PassesPredicate(render_context, ro->m_Material, predicate))
                continue;
            HMaterial material = context_material ? context_material : ro->m_Material;
            if (!context_material && material != previous)
            {
                dmGraphics::EnableProgram(g, material->m_Program);
                // Cleared because the new material may map the same sampler names to other units,
                // and textures left from the previous one would count as claimed.
                memset(textures, 0, sizeof(textures));
                GetRenderContextTextures(render_context, material, textures);
                previous = material;
            }

            // The upload order sets the precedence: material constants, then the object's buffer,
            // then the one given to this call. A constant named in all three ends up with the
            // value from constant_buffer.
            ApplyMaterialConstants(render_context, material, ro);
            if (ro->m_ConstantBuffer)
                ApplyNamedConstantBuffer(render_context, material, ro->m_ConstantBuffer);
            if (constant_buffer)
                ApplyNamedConstantBuffer(render_context, material, constant_buffer);

            const dmGraphics::PipelineState current = dmGraphics::GetPipelineState(g);
            ResetRenderStateIfChanged(g, ObjectState(render_context, ro, current), current);

            dmGraphics::HTexture bound[MAX_TEXTURE_COUNT];
            const uint32_t unit_count = EnableTextures(render_context, material->m_Samplers, textures, ro->m_Textures, bound);
            ApplyMaterialProgramLightBuffers(render_context, material);

            // Declarations are enabled with the program that actually draws, which is the context
            // material's when one is set, because streams are matched to that program's
            // attributes.
            for (uint32_t b = 0; b < MAX_VERTEX_BUFFER_COUNT; ++b)
            {
                if (ro->m_VertexBuffers[b])
                    dmGraphics::EnableVertexBuffer(g, ro->m_VertexBuffers[b], b);
                if (ro->m_VertexDeclarations[b])
                    dmGraphics::EnableVertexDeclaration(g, ro->m_VertexDeclarations[b], b, ro->m_VertexBufferOffsets[b],
                                                        material->m_Program);
            }
            if (ro->m_IndexBuffer)
                dmGraphics::DrawElements(g, ro->m_PrimitiveType, ro->m_VertexStart, ro->m_VertexCount, ro->m_IndexType,
                                         ro->m_IndexBuffer, ro->m_InstanceCount);
            else
                dmGraphics::Draw(g, ro->m_PrimitiveType, ro->m_VertexStart, ro->m_VertexCount, ro->m_InstanceCount);

            // Released after each object, since the next one may use fewer buffers and would
            // otherwise draw with a leftover stream enabled.
            for (uint32_t b = 0; b < MAX_VERTEX_BUFFER_COUNT; ++b)
            {
                if (ro->m_VertexBuffers[b])
                    dmGraphics::DisableVertexBuffer(g, ro->m_VertexBuffers[b]);
                if (ro->m_VertexDeclarations[b])
                    dmGraphics::DisableVertexDeclaration(g, ro->m_VertexDeclarations[b]);
            }
            DisableTextures(g, bound, unit_count);
        }

        ResetRenderStateIfChanged(g, saved, dmGraphics::GetPipelineState(g));
        TrimBindings(render_context);
        return RESULT_OK;
    }

    // Follows the same steps as Draw for a single program without render objects, so textures come
    // from the context bindings alone. With no compute program set on the context it returns
    // without doing anything.
    void DispatchCompute(HRenderContext render_context, uint32_t group_count_x, uint32_t group_count_y,
                         uint32_t group_count_z, HNamedConstantBuffer constant_buffer)
    {
        HComputeProgram compute = render_context->m_ComputeProgram;
        if (!compute)
            return;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        dmGraphics::HTexture textures[MAX_TEXTURE_COUNT];
        memset(textures, 0, sizeof(textures));
        // Enabled before the uploads, which go to the current program. The named buffer follows
        // the program's own constants so that its values win.
        dmGraphics::EnableProgram(g, compute->m_Program);
        ApplyComputeProgramConstants(render_context, compute);
        if (constant_buffer)
            ApplyNamedConstantBuffer(render_context, compute, constant_buffer);
        bool warned = compute->m_UnitWarningPrinted;
        GetRenderContextTextures(render_context, compute->m_Samplers, &warned, textures);
        compute->m_UnitWarningPrinted = warned;
        dmGraphics::HTexture bound[MAX_TEXTURE_COUNT];
        const uint32_t unit_count = EnableTextures(render_context, compute->m_Samplers, textures, 0, bound);
        ApplyComputeProgramLightBuffers(render_context, compute);
        dmGraphics::DispatchCompute(g, group_count_x, group_count_y, group_count_z);
        DisableTextures(g, bound, unit_count);
        // Leaves no compute program enabled for what follows; Draw enables the programs it needs
        // by itself.
        dmGraphics::DisableProgram(g);
        TrimBindings(render_context);
    }
}
