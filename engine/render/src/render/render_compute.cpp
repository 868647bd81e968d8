// Compute programs, reflected like materials.
#include "render/render_compute.h"

#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Wraps a graphics program for compute work, together with the constants, samplers and light
// buffer binding read from it at creation. NewComputeProgram fills these tables once, and the
// setters and getters then hand them to the same program helpers that take the tables as
// arguments. ApplyComputeProgramConstants sends the stored constant values to the graphics
// context. The functions other than NewComputeProgram dereference the compute program without a
// null test, so its result has to be checked first.
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    HComputeProgram NewComputeProgram(HRenderContext render_context, dmGraphics::HProgram program)
    {
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        // Without compute support the result is 0 and nothing has been allocated, so the graphics
        // program is still the caller's to deal with.
        if (!dmGraphics::IsContextFeatureSupported(g, dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER))
        {
            dmLogError("Compute programs are not supported on this context.");
            return 0;
        }
        ComputeProgram* compute = new ComputeProgram();
        compute->m_RenderContext = render_context;
        compute->m_Program = program;
        // Fills all three tables from the program; the later lookups by name hash or index depend
        // on this step.
        CreateProgramConstants(g, program, compute->m_NameHashToLocation, compute->m_Constants, compute->m_Samplers);
        // Starts as false, so the flag has a defined value before the lookup gets to write it.
        bool has_light_buffer = false;
        GetProgramLightBufferBinding(render_context, program, &has_light_buffer, &compute->m_LightBufferSet,
                                     &compute->m_LightBufferBinding, &compute->m_LightCount);
        compute->m_HasLightBuffer = has_light_buffer;
        return compute;
    }

    void DeleteComputeProgram(HRenderContext render_context, HComputeProgram compute_program)
    {
        (void)render_context;
        // The table holds handles to constants, so they are deleted one by one before the table
        // goes. The graphics program in m_Program isn't deleted here and has to be released
        // separately.
        for (uint32_t i = 0; i < compute_program->m_Constants.Size(); ++i)
            DeleteConstant(compute_program->m_Constants[i].m_Constant);
        delete compute_program;
    }

    HRenderContext GetProgramRenderContext(HComputeProgram compute_program) { return compute_program->m_RenderContext; }
    dmGraphics::HProgram GetComputeProgram(HComputeProgram compute_program) { return compute_program->m_Program; }

    void SetComputeProgramConstant(HComputeProgram compute_program, HashValue64 name_hash, const Vector4* values, uint32_t count)
    {
        // Changes the stored constant only; ApplyComputeProgramConstants has to run before a
        // dispatch can see the new values.
        SetProgramRenderConstant(compute_program->m_Constants, name_hash, values, count);
    }

    void SetComputeProgramConstantType(HComputeProgram compute_program, HashValue64 name_hash, ConstantType type)
    {
        SetProgramConstantType(compute_program->m_Constants, name_hash, type);
    }

    bool GetComputeProgramConstant(HComputeProgram compute_program, HashValue64 name_hash, HConstant* out_constant)
    {
        return GetProgramConstant(compute_program->m_Constants, name_hash, out_constant);
    }

    uint32_t GetComputeProgramConstantCount(HComputeProgram compute_program)
    {
        // Gives the bound for GetComputeProgramConstantNameHash. To visit the constants, run the
        // index from 0 to count - 1 and pass each hash to GetComputeProgramConstant.
        return compute_program->m_Constants.Size();
    }

    bool GetComputeProgramConstantNameHash(HComputeProgram compute_program, uint32_t index, HashValue64* out_hash)
    {
        // With 3 constants the valid indices are 0 to 2; index 3 returns false and leaves out_hash
        // untouched.
        if (index >= compute_program->m_Constants.Size())
            return false;
        *out_hash = GetConstantName(compute_program->m_Constants[index].m_Constant);
        return true;
    }

    bool SetComputeProgramSampler(HComputeProgram compute_program, HashValue64 name_hash, uint32_t unit,
                                  dmGraphics::TextureWrap u_wrap, dmGraphics::TextureWrap v_wrap, dmGraphics::TextureWrap w_wrap,
                                  dmGraphics::TextureFilter min_filter, dmGraphics::TextureFilter mag_filter, float max_anisotropy)
    {
        // Needs the location table besides the samplers, unlike the sampler getters below, which
        // work from the samplers alone.
        return SetProgramSampler(compute_program->m_Samplers, compute_program->m_NameHashToLocation, name_hash, unit, u_wrap, v_wrap,
                                 w_wrap, min_filter, mag_filter, max_anisotropy);
    }

    int32_t GetComputeProgramSamplerUnit(HComputeProgram compute_program, HashValue64 name_hash)
    {
        return GetProgramSamplerUnit(compute_program->m_Samplers, name_hash);
    }

    Sampler* GetComputeProgramSampler(HComputeProgram compute_program, uint32_t unit)
    {
        return GetProgramSampler(compute_program->m_Samplers, unit);
    }

    // A dispatch has no object: world and texture transforms are the identity.
    void ApplyComputeProgramConstants(HRenderContext render_context, HComputeProgram compute_program)
    {
        const Matrix4 identity = Matrix4::identity();
        for (uint32_t i = 0; i < compute_program->m_Constants.Size(); ++i)
        {
            HConstant constant = compute_program->m_Constants[i].m_Constant;
            // The constant's type is passed along so the helper can tell values set by the user
            // from those it derives from the context or the two matrices. The identities stand for
            // the world and the texture transform, in which case a world-view-projection product
            // comes down to view and projection alone.
            SetProgramConstant(render_context, render_context->m_GraphicsContext, identity, identity, GetConstantType(constant),
                               GetConstantLocation(constant), constant);
        }
    }
}
