// The extension "Permissions": a registration only on this platform.
#include "dlib/log.h"
#include "extension/extension.h"

namespace
{
    // Stands in the initialise slot of the registration; it reads no parameters and adds nothing
    // to Lua, so this step cannot fail.
    ExtensionResult InitializePermissions(ExtensionParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, "PERMISSIONSEXT", "Registered extension %s (null)", "Permissions");
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_PermissionsDesc;

void PermissionsExt()
{
    ExtensionRegister(&g_PermissionsDesc, sizeof(g_PermissionsDesc), "Permissions", 0, 0, InitializePermissions, 0, 0, 0);
}
