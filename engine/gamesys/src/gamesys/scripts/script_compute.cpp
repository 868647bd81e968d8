// The compute Lua module (extension "ScriptCompute"): the samplers,
// constants and bound textures of a compute program resource, read and
// changed on the shared resource.
#define DLIB_LOG_DOMAIN "GAMESYS"

// The code adapts compute programs to the program functions shared with other script modules. A
// Lua call enters a thin wrapper, which passes g_ComputeModule to the shared function; that
// function reaches the program through the callbacks in COMPUTE_ACCESS. The callbacks take untyped
// pointers and forward to the render library. The extension hooks set the resource factory when
// the Lua state is set up and clear it at shutdown, so registration has to come before any Lua
// call.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "extension/extension.h"
#include "gamesys/resources/res_compute.h"
#include "gamesys/scripts/script_material.h"
#include "gamesys/scripts/script_program.h"
#include "render/render_compute.h"
#include "script/script.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // The pointer must be the one ComputeProgram returned, not the resource; the cast can't tell
    // them apart.
    static dmRender::HComputeProgram Program(void* p) { return (dmRender::HComputeProgram)p; }

    // Casts to ComputeResource first and lets the compiler convert to ProgramTextureSlots. A
    // direct cast from void* would skip any pointer adjustment between the two types.
    static ProgramTextureSlots* ComputeSlots(void* resource) { return (ComputeResource*)resource; }
    // Supplies the program pointer that the callbacks below take as p.
    static void* ComputeProgram(void* resource) { return ((ComputeResource*)resource)->m_Program; }
    static dmRender::HRenderContext ComputeRenderContext(void* p) { return dmRender::GetProgramRenderContext(Program(p)); }
    static dmRender::Sampler* ComputeSampler(void* p, uint32_t unit) { return dmRender::GetComputeProgramSampler(Program(p), unit); }
    static int32_t ComputeSamplerUnit(void* p, HashValue64 name) { return dmRender::GetComputeProgramSamplerUnit(Program(p), name); }
    static uint32_t ComputeConstantCount(void* p) { return dmRender::GetComputeProgramConstantCount(Program(p)); }

    static bool ComputeSetSampler(void* p, HashValue64 name, uint32_t unit, dmGraphics::TextureWrap u, dmGraphics::TextureWrap v,
                                  dmGraphics::TextureWrap w, dmGraphics::TextureFilter min_filter, dmGraphics::TextureFilter mag_filter,
                                  float max_anisotropy)
    {
        return dmRender::SetComputeProgramSampler(Program(p), name, unit, u, v, w, min_filter, mag_filter, max_anisotropy);
    }

    // The name goes to out and the return value tells whether the render library found one, so a
    // caller can walk indices below ComputeConstantCount.
    static bool ComputeConstantName(void* p, uint32_t index, HashValue64* out)
    {
        return dmRender::GetComputeProgramConstantNameHash(Program(p), index, out);
    }

    static bool ComputeConstant(void* p, HashValue64 name, dmRender::HConstant* out)
    {
        return dmRender::GetComputeProgramConstant(Program(p), name, out);
    }

    // count is in Vector4 elements, not in floats or bytes. The type of the constant is set
    // separately by ComputeSetConstantType.
    static void ComputeSetConstant(void* p, HashValue64 name, const Vector4* values, uint32_t count)
    {
        dmRender::SetComputeProgramConstant(Program(p), name, values, count);
    }

    static void ComputeSetConstantType(void* p, HashValue64 name, dmRender::ConstantType type)
    {
        dmRender::SetComputeProgramConstantType(Program(p), name, type);
    }

    // The fields are filled by position, so the order must follow ProgramAccess. The first two are
    // both strings, and swapping them would still compile.
    static const ProgramAccess COMPUTE_ACCESS = {
        "computec", "Compute program", false, ComputeSlots, ComputeProgram, ComputeRenderContext, ComputeSampler,
        ComputeSamplerUnit, ComputeSetSampler, ComputeConstantCount, ComputeConstantName, ComputeConstant,
        ComputeSetConstant, ComputeSetConstantType,
    };

    // The factory is null until ScriptComputeRegister sets it. The wrappers pass the module
    // itself, so they see the factory as it is at the time of the call.
    static ProgramModule g_ComputeModule = {&COMPUTE_ACCESS, 0};

    // A Lua C function receives nothing but the state, so each of these wrappers binds the compute
    // module to one shared function.
    static int Compute_GetSamplers(lua_State* L) { return ProgramGetSamplers(L, g_ComputeModule); }
    static int Compute_GetConstants(lua_State* L) { return ProgramGetConstants(L, g_ComputeModule); }
    static int Compute_GetTextures(lua_State* L) { return ProgramGetTextures(L, g_ComputeModule); }
    static int Compute_SetSamplers(lua_State* L) { return ProgramSetSamplers(L, g_ComputeModule); }
    static int Compute_SetConstants(lua_State* L) { return ProgramSetConstants(L, g_ComputeModule); }
    static int Compute_SetTextures(lua_State* L) { return ProgramSetTextures(L, g_ComputeModule); }

    static const luaL_Reg COMPUTE_FUNCTIONS[] = {
        {"get_samplers", Compute_GetSamplers},
        {"get_constants", Compute_GetConstants},
        {"get_textures", Compute_GetTextures},
        {"set_samplers", Compute_SetSamplers},
        {"set_constants", Compute_SetConstants},
        {"set_textures", Compute_SetTextures},
        {0, 0},
    };

    // luaL_register leaves the module table on the stack; popping it keeps the balance of 0 that
    // the stack check demands.
    void ScriptComputeRegister(lua_State* L, HResourceFactory factory)
    {
        DM_LUA_STACK_CHECK(L, 0);
        g_ComputeModule.m_Factory = factory;
        luaL_register(L, "compute", COMPUTE_FUNCTIONS);
        lua_pop(L, 1);
    }

    // Clears the factory but leaves the Lua functions in place, so a call made after this would
    // find a null factory.
    void ScriptComputeFinalize()
    {
        g_ComputeModule.m_Factory = 0;
    }

    static ExtensionResult ScriptComputeInitialize(ExtensionParams* params)
    {
        ScriptComputeRegister(params->m_L, params->m_ResourceFactory);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult ScriptComputeFinalizeExtension(ExtensionParams*)
    {
        ScriptComputeFinalize();
        return EXTENSION_RESULT_OK;
    }
}

// Static storage keeps the descriptor alive after ScriptComputeExt has returned.
static ExtensionDescBuffer g_ScriptComputeDesc;

// Lies outside the namespace with external linkage, so that startup code can call it by its plain
// name. Only the initialize and finalize hooks are given; the other hooks stay null.
void ScriptComputeExt()
{
    ExtensionRegister(&g_ScriptComputeDesc, sizeof(g_ScriptComputeDesc), "ScriptCompute", 0, 0, dmGameSystem::ScriptComputeInitialize,
                      dmGameSystem::ScriptComputeFinalizeExtension, 0, 0);
}
