// The Lua module engine_context and the extension "EngineContext". There is
// no Metal here: the GPU is "Unknown" and the GL ES probes decide.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"
#include "uikit/device.h"

#include "engine_context.h"

#define LOG_DOMAIN "ENGINECONTEXT"

namespace dmEngineContext
{
    namespace
    {
        const uint32_t MAX_TEXTURE_SIZE = 4096;

        // Returns the count of Lua results, which lets the getters below return this call
        // directly.
        int PushNumber(lua_State* L, double value)
        {
            lua_pushnumber(L, value);
            return 1;
        }

        int GetCpuCoresNumber(lua_State* L) { return PushNumber(L, CpuCoresNumber()); }
        int GetCurrentScreenDpi(lua_State* L) { return PushNumber(L, CurrentScreenDpi()); }
        // Answers with the same figure as get_ram_size; the tests require the two to be equal.
        int GetGpuMemorySize(lua_State* L) { return PushNumber(L, (double)RamSize()); }
        // Lua numbers are doubles here, exact for whole numbers up to 2^53, far above the byte
        // count of real memory.
        int GetRamSize(lua_State* L) { return PushNumber(L, (double)RamSize()); }
        int GetFreeRamSize(lua_State* L) { return PushNumber(L, (double)FreeRamSize()); }
        int GetMemoryUsage(lua_State* L) { return PushNumber(L, (double)MemoryUsage()); }
        // Reading has a side effect: each successful call starts a new measuring interval. Two
        // scripts that poll it share one baseline and shorten each other's interval.
        int GetCpuUsage(lua_State* L) { return PushNumber(L, CpuUsage()); }
        int GetCpuFrequency(lua_State* L) { return PushNumber(L, 0); }
        int GetMaxTextureSize(lua_State* L) { return PushNumber(L, MAX_TEXTURE_SIZE); }
        // HomeDirectory may return null; StorageFreeSpace answers 0 for that, so no check is
        // needed here.
        int GetStorageFreeSpace(lua_State* L) { return PushNumber(L, (double)StorageFreeSpace(HomeDirectory())); }

        int GetCpuType(lua_State* L)
        {
            // Lua makes its own copy of the text, so it does not matter that CpuType reuses one
            // static buffer.
            lua_pushstring(L, CpuType());
            return 1;
        }

        int GetGpuName(lua_State* L)
        {
            lua_pushstring(L, "Unknown");
            return 1;
        }

        int GetShaderLevel(lua_State* L)
        {
            // GlesVersion creates and releases a context at each call, so this is costly to ask
            // every frame. Three getters rest on the same probe and have to agree: version 3 gives
            // 35, "OpenGL ES 3.0" and shadowing; version 2 gives 20, "OpenGL ES 2.0" and none; 0
            // gives 0, an empty text and none.
            const int version = GlesVersion();
            return PushNumber(L, version == 3 ? 35 : version == 2 ? 20 : 0);
        }

        int GetDeviceType(lua_State* L)
        {
            // Any idiom other than the pad counts as mobile.
            lua_pushstring(L, UIKit::DeviceUserInterfaceIdiom() == UIKit::IDIOM_PAD ? "tablet" : "mobile");
            return 1;
        }

        int GetGpuVersion(lua_State* L)
        {
            const int version = GlesVersion();
            lua_pushstring(L, version == 3 ? "OpenGL ES 3.0" : version == 2 ? "OpenGL ES 2.0" : "");
            return 1;
        }

        int IsComputeShaderSupported(lua_State* L)
        {
            lua_pushboolean(L, 0);
            return 1;
        }

        int IsShadowingSupported(lua_State* L)
        {
            lua_pushboolean(L, GlesVersion() == 3);
            return 1;
        }

        // The names are what scripts call, so renaming one breaks them. luaL_register reads
        // entries until the null name, so the last row must stay last.
        const luaL_Reg ENGINE_CONTEXT_FUNCTIONS[] = {
            {"get_cpu_cores_number", GetCpuCoresNumber},
            {"get_cpu_type", GetCpuType},
            {"get_current_screen_dpi", GetCurrentScreenDpi},
            {"get_gpu_name", GetGpuName},
            {"get_gpu_memory_size", GetGpuMemorySize},
            {"get_shader_level", GetShaderLevel},
            {"get_device_type", GetDeviceType},
            {"get_gpu_version", GetGpuVersion},
            {"is_compute_shader_supported", IsComputeShaderSupported},
            {"is_shadowing_supported", IsShadowingSupported},
            {"get_max_texture_size", GetMaxTextureSize},
            {"get_cpu_frequency", GetCpuFrequency},
            {"get_cpu_usage", GetCpuUsage},
            {"get_memory_usage", GetMemoryUsage},
            {"get_ram_size", GetRamSize},
            {"get_free_ram_size", GetFreeRamSize},
            {"get_storage_free_space", GetStorageFreeSpace},
            {0, 0},
        };

        ExtensionResult InitializeEngineContext(ExtensionParams* params)
        {
            // The work sits in OpenModule so that a bare Lua state can get the module without the
            // extension system, as the tests do.
            OpenModule(params->m_L);
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Extension '%s' is initialized", "engine_context");
            return EXTENSION_RESULT_OK;
        }
    }

    void OpenModule(lua_State* L)
    {
        // Declares that the function leaves the stack height unchanged; the pop below removes the
        // module table that luaL_register leaves there.
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "engine_context", ENGINE_CONTEXT_FUNCTIONS);
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_EngineContextDesc;

void EngineContext()
{
    ExtensionRegister(&g_EngineContextDesc, sizeof(g_EngineContextDesc), "EngineContext", ExtensionAppInitializeNothing, 0,
                      dmEngineContext::InitializeEngineContext, 0, 0, 0);
}
