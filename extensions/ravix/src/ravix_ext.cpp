// The helper library registers as an extension of its own; it has no Lua
// module and nothing to do in its callbacks.

#include "extension/extension.h"

namespace
{
    ExtensionResult InitializeRavix(ExtensionParams*)
    {
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_RavixDesc;

void ravix()
{
    ExtensionRegister(&g_RavixDesc, sizeof(g_RavixDesc), "ravix", ExtensionAppInitializeNothing, 0, InitializeRavix, 0, 0, 0);
}
