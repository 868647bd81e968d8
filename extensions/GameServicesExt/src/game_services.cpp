// The extension "GameServicesExt": this platform has no game services of
// that kind, so it only registers and says so.

#include "dlib/log.h"
#include "extension/extension.h"

namespace
{
    ExtensionResult InitializeGameServices(ExtensionParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, "GameServicesExt", "Registered extension GameServices V2 (null)");
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_GameServicesDesc;

void GameServicesExt()
{
    ExtensionRegister(&g_GameServicesDesc, sizeof(g_GameServicesDesc), "GameServicesExt", 0, 0, InitializeGameServices, 0, 0, 0);
}
