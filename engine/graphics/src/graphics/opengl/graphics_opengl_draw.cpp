// Render-state setters, draw calls and pixel read-back of the OpenGL ES
// adapter. Setters edit only the requested pipeline state; the difference
// reaches GL in the draw setup (or a clear).

#include "graphics_opengl_private.h"
#include "graphics_opengl_program.h"

#include <string.h>

#include "dlib/profile.h"

#ifndef GL_BGRA_EXT
// Records the render state callers ask for and turns draw requests into GL calls. The setters
// write into the context's requested pipeline state or requested scissor rectangle, except for the
// polygon offset, which goes straight to GL. Both draw calls translate their enums first, then run
// DrawSetup to bring pipeline state, uniform blocks and textures up to date, and then draw.
// Textures follow the same scheme on their own: the requested sampler is compared with the applied
// one when the texture is bound. Read-back copies a framebuffer rectangle into the caller's buffer
// and turns it upside down.
#define GL_BGRA_EXT 0x80E1
#endif

namespace dmGraphics
{
    static OpenGLContext* ContextOf(HContext context)
    {
        dmAssert(context);
        return (OpenGLContext*)context;
    }

    void OpenGLEnableState(HContext context, State state)
    {
        SetPipelineStateValue(ContextOf(context)->m_RequestedPipelineState, state, 1);
    }

    void OpenGLDisableState(HContext context, State state)
    {
        SetPipelineStateValue(ContextOf(context)->m_RequestedPipelineState, state, 0);
    }

    // Uses one factor pair for colour and alpha and also resets both equations to ADD, so a call
    // to OpenGLSetBlendEquationSeparate has to come after this one to last.
    void OpenGLSetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        ps.m_BlendSrcFactorColor = source_factor;
        ps.m_BlendSrcFactorAlpha = source_factor;
        ps.m_BlendDstFactorColor = destination_factor;
        ps.m_BlendDstFactorAlpha = destination_factor;
        ps.m_BlendEquationColor = BLEND_EQUATION_ADD;
        ps.m_BlendEquationAlpha = BLEND_EQUATION_ADD;
    }

    // Unlike OpenGLSetBlendFunc, this leaves the blend equations as they are.
    void OpenGLSetBlendFuncSeparate(HContext context, BlendFactor source_factor_rgb, BlendFactor destination_factor_rgb,
                                    BlendFactor source_factor_alpha, BlendFactor destination_factor_alpha)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        ps.m_BlendSrcFactorColor = source_factor_rgb;
        ps.m_BlendDstFactorColor = destination_factor_rgb;
        ps.m_BlendSrcFactorAlpha = source_factor_alpha;
        ps.m_BlendDstFactorAlpha = destination_factor_alpha;
    }

    void OpenGLSetBlendEquationSeparate(HContext context, BlendEquation equation_rgb, BlendEquation equation_alpha)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        ps.m_BlendEquationColor = equation_rgb;
        ps.m_BlendEquationAlpha = equation_alpha;
    }

    void OpenGLSetColorMask(HContext context, bool red, bool green, bool blue, bool alpha)
    {
        // The mask has red in bit 0, green in bit 1, blue in bit 2 and alpha in bit 3; red and
        // alpha alone give 1 | 8 = 9.
        ContextOf(context)->m_RequestedPipelineState.m_WriteColorMask = (red ? 1 : 0) | (green ? 2 : 0) | (blue ? 4 : 0) | (alpha ? 8 : 0);
    }

    void OpenGLSetDepthMask(HContext context, bool enable_mask)
    {
        ContextOf(context)->m_RequestedPipelineState.m_WriteDepth = enable_mask;
    }

    void OpenGLSetDepthFunc(HContext context, CompareFunc func)
    {
        ContextOf(context)->m_RequestedPipelineState.m_DepthTestFunc = func;
    }

    void OpenGLSetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        // The rectangle is kept apart from PipelineState, so OpenGLGetPipelineState does not
        // report it.
        int32_t* rect = ContextOf(context)->m_RequestedScissorRect;
        rect[0] = x;
        rect[1] = y;
        rect[2] = width;
        rect[3] = height;
    }

    void OpenGLSetStencilMask(HContext context, uint32_t mask)
    {
        // Keeps the low eight bits, so 0x1FF is stored as 0xFF.
        ContextOf(context)->m_RequestedPipelineState.m_StencilWriteMask = mask & 0xFF;
    }

    void OpenGLSetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        ps.m_StencilFrontTestFunc = func;
        ps.m_StencilBackTestFunc = func;
        ps.m_StencilReference = ref & 0xFF;
        ps.m_StencilCompareMask = mask & 0xFF;
    }

    // Only the test function is per face. Reference and compare mask have a single field each, so
    // a call for one face replaces them for the other face too.
    void OpenGLSetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        if (face_type == FACE_TYPE_BACK)
            ps.m_StencilBackTestFunc = func;
        else
            ps.m_StencilFrontTestFunc = func;
        ps.m_StencilReference = ref & 0xFF;
        ps.m_StencilCompareMask = mask & 0xFF;
    }

    void OpenGLSetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        ps.m_StencilFrontOpFail = sfail;
        ps.m_StencilFrontOpDepthFail = dpfail;
        ps.m_StencilFrontOpPass = dppass;
        ps.m_StencilBackOpFail = sfail;
        ps.m_StencilBackOpDepthFail = dpfail;
        ps.m_StencilBackOpPass = dppass;
    }

    void OpenGLSetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        PipelineState& ps = ContextOf(context)->m_RequestedPipelineState;
        if (face_type == FACE_TYPE_BACK)
        {
            ps.m_StencilBackOpFail = sfail;
            ps.m_StencilBackOpDepthFail = dpfail;
            ps.m_StencilBackOpPass = dppass;
        }
        else
        {
            ps.m_StencilFrontOpFail = sfail;
            ps.m_StencilFrontOpDepthFail = dpfail;
            ps.m_StencilFrontOpPass = dppass;
        }
    }

    void OpenGLSetCullFace(HContext context, FaceType face_type)
    {
        ContextOf(context)->m_RequestedPipelineState.m_CullFaceType = face_type;
    }

    void OpenGLSetFaceWinding(HContext context, FaceWinding face_winding)
    {
        ContextOf(context)->m_RequestedPipelineState.m_FaceWinding = face_winding;
    }

    void OpenGLSetPolygonOffset(HContext _context, float factor, float units)
    {
        OpenGLContext* context = ContextOf(_context);
        // Takes effect at once instead of waiting for the draw setup, and leaves nothing in the
        // requested state.
        glPolygonOffset(factor, units);
        CHECK_GL_ERROR(context);
    }

    PipelineState OpenGLGetPipelineState(HContext context)
    {
        // Returns a copy of what was requested, which may not have reached GL yet; changing the
        // copy has no effect on the context.
        return ContextOf(context)->m_RequestedPipelineState;
    }

    // -- Draw setup --

    static void ApplySamplerState(OpenGLContext* context, OpenGLTexture* tex, GLenum target)
    {
        // Sends the fields that differ from the last applied ones. glTexParameter edits the
        // texture bound to the target on the active unit, so the caller must have bound this
        // texture first.
        OpenGLSamplerState& applied = tex->m_Sampler;
        const OpenGLSamplerState& requested = tex->m_RequestedSampler;
        if (requested.m_MinFilter != applied.m_MinFilter)
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GetOpenGLMinFilter(context, requested.m_MinFilter, tex->m_MipMapCount));
        if (requested.m_MagFilter != applied.m_MagFilter)
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GetOpenGLMagFilter(context, requested.m_MagFilter));
        if (requested.m_UWrap != applied.m_UWrap)
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GetOpenGLTextureWrap(requested.m_UWrap));
        if (requested.m_VWrap != applied.m_VWrap)
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GetOpenGLTextureWrap(requested.m_VWrap));
        // The third wrap axis exists for 3D textures only; for other types it is not sent.
        if ((tex->m_Type == TEXTURE_TYPE_3D || tex->m_Type == TEXTURE_TYPE_IMAGE_3D) && requested.m_WWrap != applied.m_WWrap)
            glTexParameteri(target, GL_TEXTURE_WRAP_R, GetOpenGLTextureWrap(requested.m_WWrap));
        if (context->m_AnisotropySupport && requested.m_MaxAnisotropy != applied.m_MaxAnisotropy && requested.m_MaxAnisotropy > 1.0f)
            glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, requested.m_MaxAnisotropy);
        CHECK_GL_ERROR(context);
        // Later draws compare against this copy, so an unchanged sampler costs no GL calls.
        applied = requested;
    }

    static void BindTextureUnits(OpenGLContext* context)
    {
        for (uint32_t unit = 0; unit < DM_MAX_TEXTURE_UNITS; ++unit)
        {
            const OpenGLTextureUnit& binding = context->m_TextureUnits[unit];
            if (!binding.m_Texture)
                continue;
            // Lives until the end of the iteration, so lookup, bind and sampler update of this
            // unit happen under one lock.
            ScopedAssetLock lock(context);
            OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, binding.m_Texture, ASSET_TYPE_TEXTURE);
            // A handle that no longer resolves, or an index past the texture's id list, skips the
            // unit; the second test also guards the array read below.
            if (!tex || binding.m_IdIndex >= tex->m_NumTextureIds)
                continue;
            const GLenum target = GetOpenGLTextureType(tex->m_Type);
            // The unit has to be selected first, because both the bind and the sampler calls act
            // on the active unit.
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(target, GetGLHandle(context, tex->m_TextureIds[binding.m_IdIndex]));
            CHECK_GL_ERROR(context);
            ApplySamplerState(context, tex, target);
        }
    }

    static void DrawSetup(OpenGLContext* context)
    {
        ApplyPipelineState(context);
        BindUniformBlocks(context);
        BindTextureUnits(context);
    }

    static GLenum GetOpenGLPrimitiveType(PrimitiveType primitive)
    {
        // Indexed by the PrimitiveType value, so the order must follow that enum. The unsigned
        // cast in the check also makes a negative value fail.
        static const GLenum modes[] = {GL_LINES, GL_TRIANGLES, GL_TRIANGLE_STRIP};
        dmAssertMsg((uint32_t)primitive < sizeof(modes) / sizeof(modes[0]), "Unsupported primitive type");
        return modes[primitive];
    }

    static GLenum GetOpenGLIndexType(Type type)
    {
        switch (type)
        {
        case TYPE_UNSIGNED_BYTE:  return GL_UNSIGNED_BYTE;
        case TYPE_UNSIGNED_SHORT: return GL_UNSIGNED_SHORT;
        case TYPE_UNSIGNED_INT:   return GL_UNSIGNED_INT;
        default:
            dmAssertMsg(0, "Unsupported graphics type");
            return 0;
        }
    }

    // Here 'first' is a byte offset into the index buffer, not an index number: to start at index
    // 6 of 16-bit indices, pass 12.
    void OpenGLDrawElements(HContext _context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type, HIndexBuffer index_buffer, uint32_t instance_count)
    {
        DM_PROFILE("OpenGLDrawElements");
        OpenGLContext* context = ContextOf(_context);
        ProfilePropertyAddU32(GetDrawCallsProperty(), 1);
        dmAssertMsg(index_buffer, "buffer");
        const GLenum mode = GetOpenGLPrimitiveType(prim_type);
        const GLenum index_type = GetOpenGLIndexType(type);
        DrawSetup(context);
        // Bound after the setup, so this is the index buffer in force when the draw is issued.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GetGLHandle(context, ((OpenGLBuffer*)index_buffer)->m_Handle));
        CHECK_GL_ERROR(context);
        // An instance count of 0 or 1 both mean a plain draw of one instance.
        glDrawElementsInstanced(mode, count, index_type, (const void*)(uintptr_t)first, instance_count > 1 ? instance_count : 1);
        CHECK_GL_ERROR(context);
    }

    // Here 'first' is a vertex number, unlike the byte offset of OpenGLDrawElements.
    void OpenGLDraw(HContext _context, PrimitiveType prim_type, uint32_t first, uint32_t count, uint32_t instance_count)
    {
        DM_PROFILE("OpenGLDraw");
        OpenGLContext* context = ContextOf(_context);
        ProfilePropertyAddU32(GetDrawCallsProperty(), 1);
        const GLenum mode = GetOpenGLPrimitiveType(prim_type);
        DrawSetup(context);
        // Mesa's software rasterizer clips without a guard band, and a draw
        // with a vertex outside the view costs it the square of the draw's
        // length: it draws long triangle lists in pieces, in the same order.
        const uint32_t piece = context->m_TriangleListPiece;
        // Strips stay whole because a cut would lose the triangles that span it, and instanced
        // draws stay whole because cutting them would change the drawing order. The piece must be
        // a multiple of 3 to keep triangles intact. With count 3000 and piece 1200 the loop draws
        // 1200, 1200 and 600 vertices.
        if (mode == GL_TRIANGLES && instance_count <= 1 && piece && count > piece)
        {
            for (uint32_t done = 0; done < count; done += piece)
                glDrawArraysInstanced(mode, first + done, count - done < piece ? count - done : piece, 1);
        }
        else
        {
            glDrawArraysInstanced(mode, first, count, instance_count > 1 ? instance_count : 1);
        }
        CHECK_GL_ERROR(context);
    }

    // -- Read-back --

    void OpenGLReadPixels(HContext _context, int32_t x, int32_t y, uint32_t width, uint32_t height, void* buffer, uint32_t buffer_size)
    {
        OpenGLContext* context = ContextOf(_context);
        // Computed in 64 bits, since the size check would wrap in 32: 65536 by 65536 pixels need
        // 2^34 bytes, which would come out as 0.
        const uint64_t row_size = (uint64_t)width * 4;
        dmAssertMsg(buffer_size >= row_size * height, "buffer_size >= width * height * 4");
        // Pixels arrive as four bytes in the order blue, green, red, alpha; x and y count from the
        // lower left corner.
        glReadPixels(x, y, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, buffer);
        CHECK_GL_ERROR(context);

        // GL's rows run bottom-up; the buffer holds the top row first.
        uint8_t* rows = (uint8_t*)buffer;
        // Rows are exchanged through this small stack buffer, so no allocation depends on the
        // width. A row of 100 pixels has 400 bytes and moves as 256 and then 144.
        uint8_t swap[256];
        // Swaps the outer rows inwards. With height 5 the pairs are 0 and 4, then 1 and 3, and row
        // 2 stays; heights 0 and 1 need no swap.
        for (uint32_t r = 0; r < height / 2; ++r)
        {
            uint8_t* a = rows + r * row_size;
            uint8_t* b = rows + (height - 1 - r) * row_size;
            for (uint64_t offset = 0; offset < row_size; offset += sizeof(swap))
            {
                const size_t n = row_size - offset < sizeof(swap) ? (size_t)(row_size - offset) : sizeof(swap);
                memcpy(swap, a + offset, n);
                memcpy(a + offset, b + offset, n);
                memcpy(b + offset, swap, n);
            }
        }
    }
}
