#ifndef DM_GAMESYS_HTTP_EXTENSION_H
#define DM_GAMESYS_HTTP_EXTENSION_H

// The "ScriptHttp" extension driven as the engine host drives it: the
// application step creates the HTTP service, the initialise step opens the
// http module in the Lua state; both are undone at the end of the scope.

#include "dlib/configfile.h"
#include "extension/context_registry.h"
#include "extension/extension.h"
#include "gamesys/scripts/script_http.h"

namespace httptest
{
    struct HttpExtension
    {
        HContextRegistry   m_Registry;
        ExtensionAppParams m_App;
        ExtensionParams    m_Params;
        bool               m_ServiceUp = false;
        bool               m_ModuleUp = false;

        HttpExtension(HContextRegistry registry, HConfigFile config, lua_State* L) : m_Registry(registry)
        {
            static bool registered = false;
            if (!registered)
                ScriptHttp();
            registered = true;
            ContextRegistrySet(registry, "config", config);
            ContextRegistrySet(registry, "lua", L);
            ExtensionAppParamsInitialize(&m_App);
            ExtensionAppParamsSetContextRegistry(&m_App, registry);
            ExtensionParamsInitialize(&m_Params);
            ExtensionParamsSetContextRegistry(&m_Params, registry);
            m_ServiceUp = dmExtension::AppInitialize(&m_App) == 0;
            m_ModuleUp = m_ServiceUp && dmExtension::Initialize(&m_Params) == 0;
        }

        ~HttpExtension()
        {
            if (m_ModuleUp)
                dmExtension::Finalize(&m_Params);
            StopService();
            ExtensionParamsFinalize(&m_Params);
            ExtensionAppParamsFinalize(&m_App);
        }

        bool Ok() const { return m_ServiceUp && m_ModuleUp; }

        // Deletes the service, leaving the module registered.
        void StopService()
        {
            if (m_ServiceUp)
                dmExtension::AppFinalize(&m_App);
            m_ServiceUp = false;
        }
    };
}

#endif
