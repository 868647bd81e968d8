// Deferred render state: the difference between the requested and the
// applied pipeline state reaches GL before a clear or a draw.

#include "graphics_opengl_private.h"

#include <string.h>

namespace dmGraphics
{
    // The value indexes the table directly, so the array must keep the numeric order of the front
    // end's compare functions. The mask holds the index inside the eight entries: 3 gives
    // GL_GREATER, and 9 wraps to 1, GL_LESS.
    static GLenum GetOpenGLCompareFunc(uint32_t func)
    {
        static const GLenum funcs[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
        return funcs[func & 7];
    }

    // Same masked lookup as for the compare functions, so the order of the eight entries is again
    // the contract with the front end. For example, 4 gives GL_INCR_WRAP.
    static GLenum GetOpenGLStencilOp(uint32_t op)
    {
        static const GLenum ops[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
        return ops[op & 7];
    }

    // With fifteen entries a bit mask cannot bound the index, so an out-of-range factor trips the
    // assertion instead of wrapping to another one.
    static GLenum GetOpenGLBlendFactor(uint32_t factor)
    {
        static const GLenum factors[] = {
            GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
            GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE,
            GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA,
        };
        dmAssertMsg(factor < sizeof(factors) / sizeof(factors[0]), "Unsupported blend factor");
        return factors[factor];
    }

    // GL_MIN and GL_MAX make GL ignore the blend factors, so with those two the factors still get
    // sent but have no effect.
    static GLenum GetOpenGLBlendEquation(uint32_t equation)
    {
        static const GLenum equations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
        dmAssertMsg(equation < sizeof(equations) / sizeof(equations[0]), "Unsupported blend equation");
        return equations[equation];
    }

    static GLenum GetOpenGLFaceType(uint32_t face)
    {
        static const GLenum faces[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
        dmAssertMsg(face < sizeof(faces) / sizeof(faces[0]), "Unsupported face type");
        return faces[face];
    }

    static void SetSwitch(GLenum capability, bool enabled)
    {
        if (enabled)
            glEnable(capability);
        else
            glDisable(capability);
    }

    // Describes a fresh GL context, which is what an applied-state copy has to start from.
    // ApplyPipelineState sends differences only, so a copy that began with SRC_ALPHA would make a
    // request for SRC_ALPHA look done while GL still blended with ONE.
    PipelineState GetGLInitialPipelineState()
    {
        // GL starts blending ONE, ZERO; every other field of the front
        // end's default matches GL's initial state.
        PipelineState ps = GetDefaultPipelineState();
        ps.m_BlendSrcFactorColor = BLEND_FACTOR_ONE;
        ps.m_BlendSrcFactorAlpha = BLEND_FACTOR_ONE;
        ps.m_BlendDstFactorColor = BLEND_FACTOR_ZERO;
        ps.m_BlendDstFactorAlpha = BLEND_FACTOR_ZERO;
        ps.m_BlendEquationColor = BLEND_EQUATION_ADD;
        ps.m_BlendEquationAlpha = BLEND_EQUATION_ADD;
        return ps;
    }

    // Compares the requested state with the applied copy field by field and calls GL where they
    // differ. The copy must mirror the current GL context: code that changes one of these states
    // directly has to keep the copy in step, or a later request is skipped as unchanged.
    void ApplyPipelineState(OpenGLContext* context)
    {
        // Both are references into the context, so the applied side shows the old values until the
        // assignment at the end.
        const PipelineState& r = context->m_RequestedPipelineState;
        const PipelineState& a = context->m_PipelineState;

        if (r.m_DepthTestEnabled != a.m_DepthTestEnabled)
            SetSwitch(GL_DEPTH_TEST, r.m_DepthTestEnabled);
        if (r.m_ScissorEnabled != a.m_ScissorEnabled)
            SetSwitch(GL_SCISSOR_TEST, r.m_ScissorEnabled);
        if (r.m_StencilEnabled != a.m_StencilEnabled)
            SetSwitch(GL_STENCIL_TEST, r.m_StencilEnabled);
        if (r.m_BlendEnabled != a.m_BlendEnabled)
            SetSwitch(GL_BLEND, r.m_BlendEnabled);
        if (r.m_CullFaceEnabled != a.m_CullFaceEnabled)
            SetSwitch(GL_CULL_FACE, r.m_CullFaceEnabled);
        if (r.m_PolygonOffsetFillEnabled != a.m_PolygonOffsetFillEnabled)
            SetSwitch(GL_POLYGON_OFFSET_FILL, r.m_PolygonOffsetFillEnabled);
        CHECK_GL_ERROR(context);

        if (r.m_WriteColorMask != a.m_WriteColorMask)
        {
            // Bits 0 to 3 stand for red, green, blue and alpha. A mask of 7 writes colour and
            // leaves the target's alpha alone.
            const uint32_t mask = r.m_WriteColorMask;
            glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
        }
        if (r.m_WriteDepth != a.m_WriteDepth)
            glDepthMask(r.m_WriteDepth ? GL_TRUE : GL_FALSE);
        if (r.m_DepthTestFunc != a.m_DepthTestFunc)
            glDepthFunc(GetOpenGLCompareFunc(r.m_DepthTestFunc));
        // GL takes the four factors in one call, so a change in a single factor sends them all
        // again.
        if (r.m_BlendSrcFactorColor != a.m_BlendSrcFactorColor || r.m_BlendDstFactorColor != a.m_BlendDstFactorColor ||
            r.m_BlendSrcFactorAlpha != a.m_BlendSrcFactorAlpha || r.m_BlendDstFactorAlpha != a.m_BlendDstFactorAlpha)
        {
            glBlendFuncSeparate(GetOpenGLBlendFactor(r.m_BlendSrcFactorColor), GetOpenGLBlendFactor(r.m_BlendDstFactorColor),
                                GetOpenGLBlendFactor(r.m_BlendSrcFactorAlpha), GetOpenGLBlendFactor(r.m_BlendDstFactorAlpha));
        }
        if (r.m_BlendEquationColor != a.m_BlendEquationColor || r.m_BlendEquationAlpha != a.m_BlendEquationAlpha)
            glBlendEquationSeparate(GetOpenGLBlendEquation(r.m_BlendEquationColor), GetOpenGLBlendEquation(r.m_BlendEquationAlpha));
        if (r.m_StencilWriteMask != a.m_StencilWriteMask)
            glStencilMask(r.m_StencilWriteMask);
        CHECK_GL_ERROR(context);

        // The reference and compare mask are stored once for both faces, but GL sets them per face
        // together with the function. A change in either therefore resends front and back, while a
        // change in one face's function resends that face alone.
        const bool shared_changed = r.m_StencilReference != a.m_StencilReference || r.m_StencilCompareMask != a.m_StencilCompareMask;
        if (shared_changed || r.m_StencilFrontTestFunc != a.m_StencilFrontTestFunc)
            glStencilFuncSeparate(GL_FRONT, GetOpenGLCompareFunc(r.m_StencilFrontTestFunc), r.m_StencilReference, r.m_StencilCompareMask);
        if (shared_changed || r.m_StencilBackTestFunc != a.m_StencilBackTestFunc)
            glStencilFuncSeparate(GL_BACK, GetOpenGLCompareFunc(r.m_StencilBackTestFunc), r.m_StencilReference, r.m_StencilCompareMask);
        if (r.m_StencilFrontOpFail != a.m_StencilFrontOpFail || r.m_StencilFrontOpDepthFail != a.m_StencilFrontOpDepthFail ||
            r.m_StencilFrontOpPass != a.m_StencilFrontOpPass)
        {
            glStencilOpSeparate(GL_FRONT, GetOpenGLStencilOp(r.m_StencilFrontOpFail), GetOpenGLStencilOp(r.m_StencilFrontOpDepthFail),
                                GetOpenGLStencilOp(r.m_StencilFrontOpPass));
        }
        if (r.m_StencilBackOpFail != a.m_StencilBackOpFail || r.m_StencilBackOpDepthFail != a.m_StencilBackOpDepthFail ||
            r.m_StencilBackOpPass != a.m_StencilBackOpPass)
        {
            glStencilOpSeparate(GL_BACK, GetOpenGLStencilOp(r.m_StencilBackOpFail), GetOpenGLStencilOp(r.m_StencilBackOpDepthFail),
                                GetOpenGLStencilOp(r.m_StencilBackOpPass));
        }
        if (r.m_CullFaceType != a.m_CullFaceType)
            glCullFace(GetOpenGLFaceType(r.m_CullFaceType));
        if (r.m_FaceWinding != a.m_FaceWinding)
            glFrontFace(r.m_FaceWinding == FACE_WINDING_CW ? GL_CW : GL_CCW);
        CHECK_GL_ERROR(context);

        // The scissor rectangle lives outside PipelineState and has its own applied copy. It is
        // compared even while the scissor test is off, so GL already holds the right rectangle
        // when the test is switched on.
        if (memcmp(context->m_RequestedScissorRect, context->m_ScissorRect, sizeof(context->m_ScissorRect)) != 0)
        {
            const int32_t* s = context->m_RequestedScissorRect;
            glScissor(s[0], s[1], s[2], s[3]);
            memcpy(context->m_ScissorRect, s, sizeof(context->m_ScissorRect));
            CHECK_GL_ERROR(context);
        }

        // Has to stay last: the applied side of the comparisons refers to this member, so an
        // earlier assignment would make the remaining fields look equal and drop their GL calls.
        context->m_PipelineState = r;
    }
}
