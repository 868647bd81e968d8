#ifndef DM_GAMESYS_SCRIPT_PROGRAM_H
#define DM_GAMESYS_SCRIPT_PROGRAM_H

// What the material and compute modules share: reading and changing the
// samplers, constants and bound textures of a program resource, through
// the accessors of its kind.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/vmath.h"
#include "gamesys/resources/res_program_resources.h"
#include "render/render.h"
#include "resource/resource.h"

struct lua_State;

namespace dmGameSystem
{
    struct ProgramAccess
    {
        const char* m_Extension; // resource type, "materialc"
        const char* m_Kind;      // in error texts, "Material"
        // Results keyed by slot plus one (holes possible), else 1, 2, 3 ...
        bool        m_KeyBySlot;

        ProgramTextureSlots* (*m_Slots)(void* resource);
        void* (*m_Program)(void* resource);
        dmRender::HRenderContext (*m_RenderContext)(void* program);
        dmRender::Sampler* (*m_Sampler)(void* program, uint32_t unit);
        int32_t (*m_SamplerUnit)(void* program, HashValue64 name);
        bool (*m_SetSampler)(void* program, HashValue64 name, uint32_t unit, dmGraphics::TextureWrap u_wrap,
                             dmGraphics::TextureWrap v_wrap, dmGraphics::TextureWrap w_wrap, dmGraphics::TextureFilter min_filter,
                             dmGraphics::TextureFilter mag_filter, float max_anisotropy);
        uint32_t (*m_ConstantCount)(void* program);
        bool (*m_ConstantName)(void* program, uint32_t index, HashValue64* out);
        bool (*m_Constant)(void* program, HashValue64 name, dmRender::HConstant* out);
        void (*m_SetConstant)(void* program, HashValue64 name, const dmVMath::Vector4* values, uint32_t count);
        void (*m_SetConstantType)(void* program, HashValue64 name, dmRender::ConstantType type);
    };

    // One per module: its kind, the factory from extension initialise to
    // finalise, and the values array every set_constants call reuses.
    struct ProgramModule
    {
        const ProgramAccess*       m_Access;
        HResourceFactory           m_Factory;
        dmArray<dmVMath::Vector4>  m_Scratch;
    };

    // The resource named by argument 'index' (hash or string); raises otherwise.
    void* CheckProgramResource(lua_State* L, ProgramModule& module, int index);

    // Lua functions over argument 1 (the resource) and, for the setters, 2.
    int ProgramGetSamplers(lua_State* L, ProgramModule& module);
    int ProgramGetConstants(lua_State* L, ProgramModule& module);
    int ProgramGetTextures(lua_State* L, ProgramModule& module);
    int ProgramSetSamplers(lua_State* L, ProgramModule& module);
    int ProgramSetConstants(lua_State* L, ProgramModule& module);
    int ProgramSetTextures(lua_State* L, ProgramModule& module);
}

#endif
