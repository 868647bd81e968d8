#ifndef DM_GAMESYS_SCRIPT_LIBS_H
#define DM_GAMESYS_SCRIPT_LIBS_H

// The component script modules: what the engine host hands them at start,
// every frame and at shutdown, the window hooks, and the helpers they share
// to resolve resources and move engine records to and from Lua tables.

#include <stdint.h>

#include "dlib/array.h"
#include "gameobject/gameobject.h"
#include "graphics/graphics.h"
#include "graphics/graphics_vertex.h"
#include "render/render.h"
#include "resource/resource.h"

struct lua_State;
struct JobContext;
namespace dmHID { typedef struct Context* HContext; }
#include "platform/window.h"

namespace dmGameSystem
{
    struct ScriptLibContext
    {
        lua_State*              m_LuaState;
        HResourceFactory        m_Factory;
        dmGameObject::HRegister m_Register;
        dmHID::HContext         m_HidContext;
        dmGraphics::HContext    m_GraphicsContext;
        JobContext*             m_JobContext;
        dmScript::HContext      m_ScriptContext;
        HConfigFile             m_ConfigFile;
        dmPlatform::HWindow     m_Window;
    };

    bool InitializeScriptLibs(const ScriptLibContext& context);
    void UpdateScriptLibs(const ScriptLibContext& context);
    void FinalizeScriptLibs(const ScriptLibContext& context);

    void OnWindowCreated(int32_t width, int32_t height);
    void OnWindowResized(int32_t width, int32_t height);
    void OnWindowIconify(bool iconified);
    void OnWindowFocus(bool focused);

    struct ScriptConstant
    {
        const char* m_Name;
        int         m_Value;
    };

    // Registers the global table with the functions and integer constants,
    // leaving the stack as found.
    void RegisterScriptModule(lua_State* L, const char* name, const struct luaL_Reg* functions, const ScriptConstant* constants,
                              uint32_t constant_count);

    // Calls that may run other scripts (spawning, replacing a resource whose
    // objects are rebuilt) keep the caller's current instance and make it
    // current again after.
    int KeepInstance(lua_State* L);
    void RestoreInstance(lua_State* L, int kept);

    // These raise Lua errors and do not return on failure.
    void* CheckResource(lua_State* L, HResourceFactory factory, HashValue64 path_hash, const char* extension);
    int ReportPathError(lua_State* L, dmResource::Result result, HashValue64 path_hash);

    // Fields added to the table on top of the stack.
    void PushTextureInfo(lua_State* L, dmGraphics::HContext graphics_context, dmGraphics::HTexture texture, HashValue64 path_hash);
    void PushSampler(lua_State* L, const dmRender::SamplerInfo& sampler);
    void PushRenderConstant(lua_State* L, dmRender::HConstant constant);

    // Pushes one value: the given bytes, else the attribute's own, else zeros.
    void PushVertexAttribute(lua_State* L, const dmGraphics::VertexAttributeInfo& info, const uint8_t* value_bytes);

    // Read the table on top of the stack; absent fields keep what is passed in.
    void GetSamplerParametersFromLua(lua_State* L, dmGraphics::TextureWrap* u_wrap, dmGraphics::TextureWrap* v_wrap,
                                     dmGraphics::TextureWrap* w_wrap, dmGraphics::TextureFilter* min_filter,
                                     dmGraphics::TextureFilter* mag_filter, float* max_anisotropy);
    void GetConstantValuesFromLua(lua_State* L, dmRenderDDF::MaterialDesc::ConstantType* constant_type,
                                  dmArray<dmVMath::Vector4>* values);
}

#endif
