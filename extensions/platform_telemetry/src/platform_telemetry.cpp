// The extension "PlatformTelemetry" and its Lua module platform_telemetry:
// the game's start-up markers, loading started and gameplay started.

#include <assert.h>

// Registers an extension that gives Lua a platform_telemetry table with two functions, each
// passing straight through to the platform side. PlatformTelemetryExt hands the callbacks to the
// extension system, and InitializeExtension later sets up the platform and then the Lua module.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"

#include "platform_telemetry_private.h"

namespace PlatformTelemetry
{
    const char LOG_DOMAIN[] = "PLATFORMTELEMETRYEXT";
    const char MODULE_NAME[] = "platform_telemetry";

    int LuaLoadingStarted(lua_State*)
    {
        LoadingStarted();
        return 0;
    }

    int LuaGameplayStarted(lua_State*)
    {
        GameplayStarted();
        return 0;
    }

    // The pair of zeros ends the list for luaL_register.
    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"loading_started", LuaLoadingStarted},
        {"gameplay_started", LuaGameplayStarted},
        {0, 0},
    };

    ExtensionResult InitializeExtension(ExtensionParams* params)
    {
        // The platform comes first: if it fails, the error is returned before the Lua table is
        // created.
        ExtensionResult result = Initialize();
        if (result != EXTENSION_RESULT_OK)
            return result;
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, MODULE_NAME, MODULE_FUNCTIONS);
        // luaL_register leaves the module table on the stack; popping it restores the height that
        // the assert checks.
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Extension '%s' is initialized", MODULE_NAME);
        return EXTENSION_RESULT_OK;
    }

    void OnEventExtension(ExtensionParams*, const ExtensionEvent*)
    {
    }
}

static ExtensionDescBuffer g_PlatformTelemetryDesc;

void PlatformTelemetryExt()
{
    ExtensionRegister(&g_PlatformTelemetryDesc, sizeof(g_PlatformTelemetryDesc), "PlatformTelemetry", ExtensionAppInitializeNothing, 0,
                      PlatformTelemetry::InitializeExtension, 0, 0, PlatformTelemetry::OnEventExtension);
}
