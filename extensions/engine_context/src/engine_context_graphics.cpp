// Screen density and the graphics probes: the uikit screen and idiom, and
// GL ES contexts made and dropped at each call.
#include "engine_context.h"
#include "foundation/foundation.h"
#include "uikit/device.h"
#include "uikit/shell_uikit.h"

namespace dmEngineContext
{
    double CurrentScreenDpi()
    {
        UIScreen* screen = UIScreen::MainScreen();
        const double scale = screen ? screen->Scale() : 1.0;
        switch (UIKit::DeviceUserInterfaceIdiom())
        {
        case UIKit::IDIOM_PAD:
            return scale * 132;
        case UIKit::IDIOM_PHONE:
            return scale * 163;
        }
        return scale * 160;
    }

    int GlesVersion()
    {
        NSAutoreleasePool pool;
        const EAGLRenderingAPI apis[] = {kEAGLRenderingAPIOpenGLES3, kEAGLRenderingAPIOpenGLES2};
        for (EAGLRenderingAPI api : apis)
        {
            if (EAGLContext* context = EAGLContext::InitWithAPI(api))
            {
                context->Release();
                return (int)api;
            }
        }
        return 0;
    }
}
