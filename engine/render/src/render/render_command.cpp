// The render command buffer: commands recorded by the render script and
// run in order against the render and graphics contexts.
#include <stdlib.h>
#include <string.h>

#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Runs a recorded list of render commands in order, turning them into calls on the graphics
// context or changes to the render context. A command is a type with up to four 64-bit operands
// whose meaning depends on that type: numbers, enums, hashes, float bits or pointers.
// ParseCommands hands each command to ParseCommand and then to FreeCommandRecords, so a heap
// record lives until its command has run. Some commands act at once, while those for material,
// camera and compute program store a selection in the render context.
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // Operands not passed to a constructor aren't set by it, so the code that runs a type may read
    // no more operands than were recorded for it.
    Command::Command(CommandType type) : m_Type(type)
    {
    }

    Command::Command(CommandType type, uint64_t op0) : m_Type(type)
    {
        m_Operands[0] = op0;
    }

    Command::Command(CommandType type, uint64_t op0, uint64_t op1) : m_Type(type)
    {
        m_Operands[0] = op0;
        m_Operands[1] = op1;
    }

    Command::Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2) : m_Type(type)
    {
        m_Operands[0] = op0;
        m_Operands[1] = op1;
        m_Operands[2] = op2;
    }

    Command::Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2, uint64_t op3) : m_Type(type)
    {
        m_Operands[0] = op0;
        m_Operands[1] = op1;
        m_Operands[2] = op2;
        m_Operands[3] = op3;
    }

    static float LowFloat(uint64_t operand)
    {
        // A float travels as its bit pattern in the low 32 bits, and the upper half is dropped:
        // 0x3F800000 gives 1.0. memcpy reinterprets the bits without breaking the aliasing rules,
        // where a cast would convert the number instead.
        const uint32_t bits = (uint32_t)operand;
        float value;
        memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Frees the heap records a command owns and forgets them.
    void FreeCommandRecords(Command* command)
    {
        int index = -1;
        switch (command->m_Type)
        {
        // These types carry their record in the first operand: a matrix for view and projection,
        // frustum options for the debug drawing.
        case COMMAND_TYPE_SET_VIEW:
        case COMMAND_TYPE_SET_PROJECTION:
        case COMMAND_TYPE_DRAW_DEBUG3D:
            index = 0;
            break;
        case COMMAND_TYPE_DRAW:
            // The frustum options of a draw are its third operand. The predicate and the constant
            // buffer in the first two aren't owned by the command and aren't freed.
            index = 2;
            break;
        default:
            // Other types own no heap record. A new type that does needs a case here, or its
            // record leaks.
            return;
        }
        // Records must come from malloc or a relative of it to match this free. A null record is
        // fine, as free ignores it.
        free((void*)(uintptr_t)command->m_Operands[index]);
        // Clearing the operand makes a second call harmless, but it also means that a view or
        // projection command can't be run again, as its matrix pointer is now null.
        command->m_Operands[index] = 0;
    }

    // A render target deleted after its command was recorded is skipped.
    static void SetRenderTarget(HRenderContext context, const Command& c)
    {
        dmGraphics::HContext g = context->m_GraphicsContext;
        const dmGraphics::HRenderTarget target = c.m_Operands[0];
        // Target 0 is exempt from the check, as it stands for no particular render target. When a
        // command is skipped, the binding made before it stays in force for the commands that
        // follow.
        if (target != 0 && !dmGraphics::IsAssetHandleValid(g, target))
        {
            dmLogError("Render target %llu no longer exists; the set_render_target command is skipped.",
                       (unsigned long long)target);
            return;
        }
        dmGraphics::RenderTargetBindingParams params;
        params.m_TransientBufferTypes = (uint32_t)c.m_Operands[1];
        params.m_Face = (uint32_t)c.m_Operands[2];
        dmGraphics::SetRenderTarget(g, target, params);
    }

    static void Clear(HRenderContext context, const Command& c)
    {
        const uint32_t mask = (uint32_t)c.m_Operands[0];
        const uint32_t color = (uint32_t)c.m_Operands[1];
        // The colour is packed with red in the lowest byte: 0x80402010 gives red 16, green 32,
        // blue 64 and alpha 128. The depth value arrives as float bits, the stencil value as an
        // integer.
        dmGraphics::Clear(context->m_GraphicsContext, mask, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF,
                          (color >> 24) & 0xFF, LowFloat(c.m_Operands[2]), (uint32_t)c.m_Operands[3]);
        context->m_StencilBufferCleared = (mask & dmGraphics::BUFFER_TYPE_STENCIL_BIT) != 0;
    }

    static void ParseCommand(HRenderContext context, const Command& c)
    {
        using namespace dmGraphics;
        HContext g = context->m_GraphicsContext;
        const uint64_t* op = c.m_Operands;
        switch (c.m_Type)
        {
        case COMMAND_TYPE_ENABLE_STATE:   EnableState(g, (State)op[0]); break;
        case COMMAND_TYPE_DISABLE_STATE:  DisableState(g, (State)op[0]); break;
        case COMMAND_TYPE_ENABLE_TEXTURE:
        case COMMAND_TYPE_DISABLE_TEXTURE:
        {
            // Disabling binds texture 0. The third operand is read just for enabling, so a disable
            // command needn't carry one.
            const HTexture texture = c.m_Type == COMMAND_TYPE_ENABLE_TEXTURE ? op[2] : 0;
            // A nonzero name hash takes precedence; the unit in the second operand counts when the
            // hash is 0.
            if (op[0])
                SetTextureBindingByHash(context, op[0], texture);
            else
                SetTextureBindingByUnit(context, (uint32_t)op[1], texture);
            break;
        }
        case COMMAND_TYPE_SET_RENDER_TARGET: SetRenderTarget(context, c); break;
        case COMMAND_TYPE_CLEAR:             Clear(context, c); break;
        case COMMAND_TYPE_SET_VIEWPORT:
            // The casts bring back negative positions: -10 widened to 64 bits becomes -10 again in
            // 32.
            SetViewport(g, (int32_t)op[0], (int32_t)op[1], (int32_t)op[2], (int32_t)op[3]);
            break;
        // The matrix is still alive here, as ParseCommands frees it after this call returns.
        case COMMAND_TYPE_SET_VIEW:       SetViewMatrix(context, *(Matrix4*)(uintptr_t)op[0]); break;
        case COMMAND_TYPE_SET_PROJECTION: SetProjectionMatrix(context, *(Matrix4*)(uintptr_t)op[0]); break;
        case COMMAND_TYPE_SET_BLEND_FUNC: SetBlendFunc(g, (BlendFactor)op[0], (BlendFactor)op[1]); break;
        case COMMAND_TYPE_SET_BLEND_FUNC_SEPARATE:
            SetBlendFuncSeparate(g, (BlendFactor)op[0], (BlendFactor)op[1], (BlendFactor)op[2], (BlendFactor)op[3]);
            break;
        case COMMAND_TYPE_SET_BLEND_EQUATION_SEPARATE:
            SetBlendEquationSeparate(g, (BlendEquation)op[0], (BlendEquation)op[1]);
            break;
        case COMMAND_TYPE_SET_COLOR_MASK: SetColorMask(g, op[0] != 0, op[1] != 0, op[2] != 0, op[3] != 0); break;
        case COMMAND_TYPE_SET_DEPTH_MASK: SetDepthMask(g, op[0] != 0); break;
        case COMMAND_TYPE_SET_DEPTH_FUNC: SetDepthFunc(g, (CompareFunc)op[0]); break;
        case COMMAND_TYPE_SET_STENCIL_MASK: SetStencilMask(g, (uint32_t)op[0]); break;
        case COMMAND_TYPE_SET_STENCIL_FUNC: SetStencilFunc(g, (CompareFunc)op[0], (uint32_t)op[1], (uint32_t)op[2]); break;
        case COMMAND_TYPE_SET_STENCIL_OP: SetStencilOp(g, (StencilOp)op[0], (StencilOp)op[1], (StencilOp)op[2]); break;
        case COMMAND_TYPE_SET_CULL_FACE: SetCullFace(g, (FaceType)op[0]); break;
        case COMMAND_TYPE_SET_POLYGON_OFFSET: SetPolygonOffset(g, LowFloat(op[0]), LowFloat(op[1])); break;
        case COMMAND_TYPE_DRAW:
            DrawRenderList(context, (HPredicate)(uintptr_t)op[0], (HNamedConstantBuffer)(uintptr_t)op[1],
                           (const FrustumOptions*)(uintptr_t)op[2], (SortOrder)op[3]);
            break;
        case COMMAND_TYPE_DRAW_DEBUG3D: DrawDebug3d(context, (const FrustumOptions*)(uintptr_t)op[0]); break;
        case COMMAND_TYPE_ENABLE_MATERIAL: context->m_Material = (HMaterial)(uintptr_t)op[0]; break;
        case COMMAND_TYPE_DISABLE_MATERIAL: context->m_Material = 0; break;
        case COMMAND_TYPE_SET_CAMERA:
            // Stores the choice without touching the matrices; ApplySelectedCamera reads both
            // fields later. Bit 0 of the second operand decides whether the camera's own frustum
            // is used.
            context->m_CurrentRenderCamera = (HRenderCamera)op[0];
            context->m_UseCameraFrustum = (op[1] & 1) != 0;
            break;
        case COMMAND_TYPE_SET_COMPUTE: context->m_ComputeProgram = (HComputeProgram)(uintptr_t)op[0]; break;
        case COMMAND_TYPE_DISPATCH_COMPUTE:
            DispatchCompute(context, (uint32_t)op[0], (uint32_t)op[1], (uint32_t)op[2], (HNamedConstantBuffer)(uintptr_t)op[3]);
            break;
        default:
            // An unknown type is logged and the remaining commands still run.
            dmLogError("No such render command (%d).", (int)c.m_Type);
            break;
        }
    }

    void ParseCommands(HRenderContext render_context, Command* commands, uint32_t command_count)
    {
        for (uint32_t i = 0; i < command_count; ++i)
        {
            ParseCommand(render_context, commands[i]);
            // Freed right after use and also when the command was skipped, so the caller must not
            // free the records again. The array itself stays with the caller.
            FreeCommandRecords(&commands[i]);
        }
    }
}
