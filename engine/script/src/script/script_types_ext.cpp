// The types module, registered as a native extension so that it is opened
// with the extensions, after the script context.
#include "script.h"

#include "extension/extension.h"

namespace dmScript
{
    static ExtensionResult ScriptTypesInitialize(ExtensionParams* params)
    {
        InitializeTypes(params->m_L);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult ScriptTypesFinalize(ExtensionParams* params)
    {
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_ScriptTypesExtDesc;

void ScriptTypesExt()
{
    ExtensionRegister(&g_ScriptTypesExtDesc, sizeof(g_ScriptTypesExtDesc), "ScriptTypes", 0, 0,
                      dmScript::ScriptTypesInitialize, dmScript::ScriptTypesFinalize, 0, 0);
}
