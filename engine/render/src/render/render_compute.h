/*
 * Declares the handle-based interface through which a compute program is made from an already
 * linked graphics program, is given constant values and sampler settings by name hash, and is
 * later read back. DispatchCompute enables the program, uploads the program's own constants, then
 * lets a named constant buffer write over them. Sampler settings are kept per texture unit, so a
 * name hash is first turned into a unit.
 */
#ifndef DM_RENDER_COMPUTE_H
#define DM_RENDER_COMPUTE_H

// Compute programs: a linked compute program with its constants, samplers
// and light-buffer binding, dispatched by the render script. Only contexts
// with compute shaders can make one.

#include <stdint.h>

#include "render/render.h"

namespace dmRender
{
    HComputeProgram NewComputeProgram(HRenderContext render_context, dmGraphics::HProgram program);
    void DeleteComputeProgram(HRenderContext render_context, HComputeProgram compute_program);
    HRenderContext GetProgramRenderContext(HComputeProgram compute_program);
    dmGraphics::HProgram GetComputeProgram(HComputeProgram compute_program);

    void SetComputeProgramConstant(HComputeProgram compute_program, HashValue64 name_hash, const dmVMath::Vector4* values,
                                   uint32_t count);
    void SetComputeProgramConstantType(HComputeProgram compute_program, HashValue64 name_hash, ConstantType type);
    bool GetComputeProgramConstant(HComputeProgram compute_program, HashValue64 name_hash, HConstant* out_constant);
    uint32_t GetComputeProgramConstantCount(HComputeProgram compute_program);
    bool GetComputeProgramConstantNameHash(HComputeProgram compute_program, uint32_t index, HashValue64* out_hash);

    bool SetComputeProgramSampler(HComputeProgram compute_program, HashValue64 name_hash, uint32_t unit,
                                  dmGraphics::TextureWrap u_wrap, dmGraphics::TextureWrap v_wrap, dmGraphics::TextureWrap w_wrap,
                                  dmGraphics::TextureFilter min_filter, dmGraphics::TextureFilter mag_filter, float max_anisotropy);
    int32_t GetComputeProgramSamplerUnit(HComputeProgram compute_program, HashValue64 name_hash);
    Sampler* GetComputeProgramSampler(HComputeProgram compute_program, uint32_t unit);

    void ApplyComputeProgramConstants(HRenderContext render_context, HComputeProgram compute_program);
    // Values beyond the size of the program's own constant are cut off and names the program lacks
    // are skipped, so one buffer can serve several programs.
    void ApplyNamedConstantBuffer(HRenderContext render_context, HComputeProgram compute_program, HNamedConstantBuffer buffer);
}

#endif
