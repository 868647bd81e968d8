// The GL ES framework bundle, found when the stand-in says GL ES is available.

#include "uikit/shell_uikit.h"
#include "uikit/shell_standin.h"
#include "shell_backend.h"

#include <dlfcn.h>
#include <string.h>

// Looks up GL ES functions by name through one static bundle, whose library is opened on first
// request and kept open.
struct __CFBundle
{
    void* m_Library;
};

CFBundleRef CFBundleGetBundleWithIdentifier(const char* identifier)
{
    static __CFBundle gles = {0};
    if (strcmp(identifier, "com.apple.opengles") != 0 || !UIKitStandinGetParams()->m_OpenGLESAvailable)
        return 0;
    // A failed open leaves the handle null, so the next request tries again.
    if (!gles.m_Library)
        gles.m_Library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_GLOBAL);
    return gles.m_Library ? &gles : 0;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, const char* name)
{
    if (!bundle)
        return 0;
    void* function = dlsym(bundle->m_Library, name);
    if (!function)
    {
        // Names the library does not export, as extension functions may be, are asked of the back
        // end.
        dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend();
        function = backend ? backend->GetProcAddress(name) : 0;
    }
    return function;
}
