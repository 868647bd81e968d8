// The compute program resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_compute.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "gamesys/compute_ddf.h"
#include "render/render_compute.h"

namespace dmGameSystem
{
    using dmRenderDDF::ComputeDesc;

    // On success the caller owns the message in *out and must free it. On failure *out is left as
    // it was and the message is already freed: RESULT_DDF_ERROR means the buffer did not parse,
    // RESULT_FORMAT_ERROR that SamplerCountFits refused the sampler count.
    static dmResource::Result LoadDesc(const char* path, const void* buffer, uint32_t size, ComputeDesc** out)
    {
        ComputeDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        // Checked while loading, so a refused count ends here, before the preload hints or
        // BuildCompute walk the sampler array.
        if (!SamplerCountFits("Compute", path, desc->m_Samplers.m_ArrayCount))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *out = desc;
        return dmResource::RESULT_OK;
    }

    // This and the next three functions take the program as void* to fit the callbacks of
    // ProgramBinding; the pointer is the HComputeProgram that BuildCompute puts in the binding.
    // The constant handle is only filled because the lookup needs somewhere to write; the result
    // is the answer.
    static bool HasConstant(void* program, HashValue64 name)
    {
        dmRender::HConstant constant;
        return dmRender::GetComputeProgramConstant((dmRender::HComputeProgram)program, name, &constant);
    }

    static void SetConstant(void* program, HashValue64 name, const ProgramConstant& c)
    {
        dmRender::SetComputeProgramConstantType((dmRender::HComputeProgram)program, name, (dmRender::ConstantType)c.m_Type);
        dmRender::SetComputeProgramConstant((dmRender::HComputeProgram)program, name, (const dmVMath::Vector4*)c.m_Value.m_Data,
                                            c.m_Value.m_ArrayCount);
    }

    // The description gives wrap modes for U and V only, so the third direction is fixed to
    // repeat.
    static bool SetSampler(void* program, HashValue64 name, uint32_t unit, const ProgramSampler& s)
    {
        return dmRender::SetComputeProgramSampler((dmRender::HComputeProgram)program, name, unit, WrapFromDDF(s.m_WrapU),
                                                  WrapFromDDF(s.m_WrapV), dmGraphics::TEXTURE_WRAP_REPEAT,
                                                  MinFilterFromDDF(s.m_FilterMin), MagFilterFromDDF(s.m_FilterMag), s.m_MaxAnisotropy);
    }

    static int32_t SamplerUnit(void* program, HashValue64 name)
    {
        return dmRender::GetComputeProgramSamplerUnit((dmRender::HComputeProgram)program, name);
    }

    // Undoes BuildCompute on a complete record: m_Program must be set, because it is queried for
    // its shader. The record's own memory is not freed here.
    static void ReleaseCompute(HResourceFactory factory, dmRender::HRenderContext render_context, ComputeResource* resource)
    {
        ReleaseTextureSlots(factory, resource);
        // Read before the delete, since the shader handle is reachable only through the compute
        // program and is still needed for the release below.
        const dmGraphics::HProgram program = dmRender::GetComputeProgram(resource->m_Program);
        dmRender::DeleteComputeProgram(render_context, resource->m_Program);
        // The shader goes after the compute program that was made from it. The factory knows it by
        // its resource pointer, hence the cast of the handle.
        dmResource::Release(factory, (void*)(uintptr_t)program);
        memset(resource, 0, sizeof(*resource));
    }

    // Acquires the description's shader and textures, makes a compute
    // program of that shader and applies constants, samplers and slots.
    static dmResource::Result BuildCompute(HResourceFactory factory, dmRender::HRenderContext render_context, const char* path,
                                           const ComputeDesc* desc, ComputeResource* out)
    {
        ProgramResources acquired;
        dmResource::Result r = AcquireProgramResources(factory, path, "compute_program", desc->m_ComputeProgram, desc->m_Samplers.m_Data,
                                                       desc->m_Samplers.m_ArrayCount, &acquired);
        if (r != dmResource::RESULT_OK)
            return r;
        // Cleared only once everything is acquired, so an earlier failure leaves *out untouched.
        memset(out, 0, sizeof(*out));
        out->m_Program = dmRender::NewComputeProgram(render_context, acquired.m_Program);
        if (!out->m_Program)
        {
            // The record has no trace of the shader and textures yet, so they must be given back
            // through the acquired set.
            ReleaseProgramResources(factory, &acquired);
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        const ProgramBinding binding{out->m_Program, HasConstant, SetConstant, SetSampler, SamplerUnit};
        SetProgramConstants(binding, path, desc->m_Constants.m_Data, desc->m_Constants.m_ArrayCount,
                            "Compute %s has specified a constant named '%s', but it does not exist or isn't used in the shader.");
        SetProgramSamplers(binding, path, desc->m_Samplers.m_Data, desc->m_Samplers.m_ArrayCount,
                           "Compute %s has specified a sampler named '%s', but it does not exist or isn't used in the shader.");
        // Runs last because it needs both the sampler units of the finished program and the
        // acquired textures. From here on ReleaseCompute works from the record alone.
        FillTextureSlots(factory, binding, &acquired, out);
        return dmResource::RESULT_OK;
    }

    // Parses and hints only; no render object is made here. The message is handed on as preload
    // data, and Create, unlike Recreate, is given no loader and relies on it.
    dmResource::Result ResComputePreload(const ResourcePreloadParams* params)
    {
        ComputeDesc* desc = 0;
        dmResource::Result r = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (r != dmResource::RESULT_OK)
            return r;
        // Names the same shader and sampler list that BuildCompute later acquires, so they can be
        // loaded ahead of it.
        HintProgramResources(params->m_HintInfo, desc->m_ComputeProgram, desc->m_Samplers.m_Data, desc->m_Samplers.m_ArrayCount);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Supplies the shared create, destroy and recreate steps; the functions below only plug in the
    // compute-specific loading, building and releasing.
    typedef ProgramResourceType<ComputeResource, ComputeDesc> Type;

    dmResource::Result ResComputeCreate(const ResourceCreateParams* params)
    {
        return Type::Create(params, BuildCompute);
    }

    dmResource::Result ResComputeDestroy(const ResourceDestroyParams* params)
    {
        return Type::Destroy(params, ReleaseCompute);
    }

    // The program is rebuilt from the new shader: the old one, reflected from
    // the released shader, cannot serve it. A failed reload keeps the old one.
    dmResource::Result ResComputeRecreate(const ResourceRecreateParams* params)
    {
        return Type::Recreate(params, LoadDesc, BuildCompute, ReleaseCompute);
    }
}
