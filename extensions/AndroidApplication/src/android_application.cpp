// The extension "AndroidApplication": a registration only on this platform.
#include "dlib/log.h"
#include "extension/extension.h"

namespace
{
    // Reports that the application-level step ran; it sets nothing up, so it cannot fail.
    ExtensionResult AppInitializeAndroidApplication(ExtensionAppParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, "ANDROIDAPPLICATION", "android_application_extension: AppInitialize\n");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeAndroidApplication(ExtensionParams*)
    {
        return EXTENSION_RESULT_OK;
    }
}

// Static storage keeps the pointer given to ExtensionRegister valid for the whole process.
static ExtensionDescBuffer g_AndroidApplicationDesc;

// Registers the two functions above; the zeros leave the other callbacks unset.
void AndroidApplication()
{
    ExtensionRegister(&g_AndroidApplicationDesc, sizeof(g_AndroidApplicationDesc), "AndroidApplication", AppInitializeAndroidApplication, 0,
                      InitializeAndroidApplication, 0, 0, 0);
}
