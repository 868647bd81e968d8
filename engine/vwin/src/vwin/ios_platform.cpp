// The windowing core's platform functions on iOS: library set-up, opening
// the window onto the engine view, the event poll, the keyboard, the
// accelerometer and the auxiliary context.

#include "vwin/vwin_ios.h"

#include "coremotion/shell_motion.h"

#include <stdio.h>
#include <stdlib.h>

// Connects the windowing core to objects that the application shell, the view controller and the
// engine view have already made, so opening a window mostly copies them into _vwinWin. The view
// type picks an OpenGL or a Metal view. Swapping and refresh queries work on _vwinWin.view and do
// nothing useful until a window has been opened, whereas polling and the keyboard calls go to
// g_BaseView. The accelerometer part keeps one motion manager and the latest reading.
int              g_AccelerometerEnabled = 0;
CMMotionManager* g_MotionManager = 0;
float            g_AccelerationX = 0, g_AccelerationY = 0, g_AccelerationZ = 0;
// Nonzero selects EAGLView and zero MetalView. ViewController::CreateView reads it, so it has to
// be set before the view is created.
int              g_view_type = 0;

static CFBundleRef g_GLESBundle = 0;

// -- Library --

int _vwinPlatformInit(void)
{
    // Keeps its value between calls, so repeated initialisation queues vwinTerminate with atexit
    // just once.
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        atexit(vwinTerminate);
    }
    // A null result is taken as a missing framework and fails initialisation. The bundle is
    // borrowed under the Core Foundation naming rule, so there is nothing to release on
    // termination.
    g_GLESBundle = CFBundleGetBundleWithIdentifier("com.apple.opengles");
    if (!g_GLESBundle)
    {
        fprintf(stderr, "vwinInit failing because you aren't linked to OpenGL\n");
        return 0;
    }
    return 1;
}

int _vwinPlatformTerminate(void)
{
    return 1;
}

void* _vwinPlatformGetProcAddress(const char* name)
{
    return CFBundleGetFunctionPointerForName(g_GLESBundle, name);
}

int _vwinPlatformExtensionSupported(const char* extension)
{
    return 0;
}

int _vwinPlatformGetJoystickParam(int joystick, int param)
{
    return 0;
}

// -- Window --

static ViewController* CurrentViewController()
{
    // The stored controller comes from the scene delegate or ViewDidLoad. Until then the window's
    // root controller serves, and the cast turns one of another class into null.
    if (_vwinWin.viewController)
        return _vwinWin.viewController;
    return g_ApplicationWindow ? dynamic_cast<ViewController*>(g_ApplicationWindow->RootViewController()) : 0;
}

static bool ViewMatchesType(BaseView* view, int type)
{
    // A missing view matches neither type, which makes _vwinPlatformSetViewType create one.
    if (!view)
        return false;
    return type ? dynamic_cast<EAGLView*>(view) != 0 : dynamic_cast<MetalView*>(view) != 0;
}

void _vwinPlatformSetViewType(int type)
{
    bool changed = type != g_view_type;
    g_view_type = type;
    ViewController* controller = CurrentViewController();
    // Asking an unloaded controller for its view would make UIKit load it. The type is already
    // stored by now, so ViewDidLoad will build the right kind later.
    if (!controller || !controller->IsViewLoaded())
        return;
    // An unchanged type still leads to a new view when the present one is absent or of the other
    // class.
    if (changed || !ViewMatchesType(controller->GetBaseView(), type))
        controller->CreateView(true);
}

static void TakeCommonWindowState(int width, int height)
{
    // Orientation comes from the requested size, not from the view: 640 by 1136 is portrait, while
    // a square of 500 by 500 is not, because the test is strict.
    _vwinWin.portrait = width < height;
    g_Savewin.portrait = _vwinWin.portrait;
    _vwinWin.delegate = g_ApplicationDelegate;
    _vwinWin.window = g_ApplicationWindow;
    // A window opened while the scene is inactive starts out iconified, the same rule the scene
    // delegate applies.
    _vwinWin.iconified = !_vwinPlatformIsSceneActive();
}

int _vwinPlatformOpenWindow(int width, int height, const _VWINwndconfig* wndconfig, const _VWINfbconfig* fbconfig)
{
    // Goes first because it may replace the view, and the view and context globals used below must
    // belong to the one that stays.
    _vwinPlatformSetViewType(wndconfig->clientAPI);

    _vwinWin.redBits = fbconfig->redBits;
    _vwinWin.greenBits = fbconfig->greenBits;
    _vwinWin.blueBits = fbconfig->blueBits;
    _vwinWin.alphaBits = fbconfig->alphaBits;
    _vwinWin.depthBits = fbconfig->depthBits;
    _vwinWin.stencilBits = fbconfig->stencilBits;
    _vwinWin.samples = fbconfig->samples;

    if (wndconfig->clientAPI == VWIN_OPENGL_API)
    {
        // One more attempt to create the view when its OpenGL objects are absent. If they still
        // are, or the context cannot be made current, opening fails with 0.
        if (!g_EAGLView || !g_glContext)
        {
            ViewController* controller = CurrentViewController();
            if (controller && controller->IsViewLoaded())
                controller->CreateView(true);
        }
        if (!g_EAGLView || !g_glContext || !EAGLContext::SetCurrentContext(g_glContext))
            return 0;
        _vwinWin.width = g_EAGLView->GetWindowWidth();
        _vwinWin.height = g_EAGLView->GetWindowHeight();
        TakeCommonWindowState(width, height);
        _vwinWin.view = g_EAGLView;
        _vwinWin.context = g_glContext;
        _vwinWin.auxContext = g_glAuxContext;
        _vwinWin.clientAPI = VWIN_OPENGL_API;
        // Used by _vwinPlatformGetDefaultFramebuffer when the window's view is not an EAGLView.
        _vwinWin.defaultFramebuffer = g_EAGLView->GetViewFramebuffer();
        return 1;
    }

    // Every client API other than VWIN_OPENGL_API ends up here. With no contexts stored,
    // _vwinPlatformQueryAuxContext answers 0.
    UpdateWindowSize(g_MetalView, false);
    TakeCommonWindowState(width, height);
    _vwinWin.view = g_MetalView;
    _vwinWin.context = 0;
    _vwinWin.auxContext = 0;
    _vwinWin.clientAPI = VWIN_NO_API;
    return 1;
}

void _vwinPlatformSetWindowTitle(const char* title)
{
}

void _vwinPlatformSetWindowSize(int width, int height)
{
}

void _vwinPlatformSetWindowPos(int x, int y)
{
}

void _vwinPlatformIconifyWindow(void)
{
}

int _vwinPlatformGetWindowRefreshRate(void)
{
    return _vwinWin.view ? _vwinWin.view->PreferredFramesPerSecond() : 0;
}

void _vwinPlatformSwapBuffers(void)
{
    if (_vwinWin.view)
        _vwinWin.view->SwapBuffers();
}

void _vwinPlatformSwapInterval(int interval)
{
    if (_vwinWin.view)
        _vwinWin.view->SetSwapInterval(interval);
}

unsigned int _vwinPlatformGetDefaultFramebuffer(void)
{
    // The view recreates its framebuffer on layout, so ask it.
    if (EAGLView* view = dynamic_cast<EAGLView*>(_vwinWin.view))
        return view->GetViewFramebuffer();
    return _vwinWin.defaultFramebuffer;
}

void _vwinPlatformSetWindowBackgroundColor(unsigned int color)
{
    ViewController* controller = CurrentViewController();
    if (!controller)
        return;
    UIColor c;
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128/255 and blue 1. The top byte
    // is ignored and the colour is opaque.
    c.red = (color & 0xFF) / 255.0;
    c.green = ((color >> 8) & 0xFF) / 255.0;
    c.blue = ((color >> 16) & 0xFF) / 255.0;
    c.alpha = 1.0;
    controller->View()->SetBackgroundColor(c);
}

void* vwinGetiOSUIWindow(void)
{
    // The pointer is converted to UIView* before it loses its type, so the receiver must cast it
    // back to exactly that type.
    return static_cast<UIView*>(_vwinWin.window);
}

void* vwinGetiOSUIView(void)
{
    return static_cast<UIView*>(_vwinWin.view);
}

// -- Events --

void _vwinPlatformPollEvents(void)
{
    BaseView* view = g_BaseView;
    if (!view)
        return;
    // The flag stays set while there is no callback or the size is not positive, so an early
    // change is reported by a later poll.
    if (view->SafeAreaChanged() && _vwinWin.windowSizeCallback && view->GetWindowWidth() > 0 && view->GetWindowHeight() > 0)
    {
        view->ClearSafeAreaChanged();
        _vwinWin.windowSizeCallback(view->GetWindowWidth(), view->GetWindowHeight());
    }
    // One poll is one tick of the countdown that InsertText and DeleteBackward start.
    if (view->KeyboardActive())
        view->TickTextKeyCountdown();
}

void _vwinShowKeyboard(int show, int type, int auto_close)
{
    if (g_BaseView)
        g_BaseView->ShowKeyboard(show, type, auto_close);
}

void _vwinResetKeyboard(void)
{
    if (g_BaseView)
        g_BaseView->ClearMarkedText();
}

// -- Accelerometer --

void vwinAccelerometerEnable(void)
{
    if (!_vwinInitialized)
        return;
    if (!g_MotionManager)
        g_MotionManager = new CMMotionManager();
    if (g_MotionManager->IsAccelerometerAvailable())
    {
        g_MotionManager->SetAccelerometerUpdateInterval(1.0 / 60.0);
        g_MotionManager->StartAccelerometerUpdates();
    }
    g_AccelerometerEnabled = 1;
}

int _vwinPlatformGetAcceleration(float* x, float* y, float* z)
{
    if (!g_AccelerometerEnabled)
        return 0;
    // There is no data before the first sample arrives; the previous reading, at first zero, is
    // then returned.
    if (CMAccelerometerData* data = g_MotionManager->AccelerometerData())
    {
        CMAcceleration a = data->Acceleration();
        g_AccelerationX = (float)a.x;
        g_AccelerationY = (float)a.y;
        g_AccelerationZ = (float)a.z;
    }
    *x = g_AccelerationX;
    *y = g_AccelerationY;
    *z = g_AccelerationZ;
    return 1;
}

// -- Auxiliary context --

int _vwinPlatformQueryAuxContext(void)
{
    if (_vwinWin.clientAPI != VWIN_OPENGL_API)
        return 0;
    return _vwinWin.auxContext != 0;
}

void* _vwinPlatformAcquireAuxContext(void)
{
    if (!_vwinWin.auxContext)
    {
        fprintf(stderr, "Unable to make OpenGL aux context current, is NULL\n");
        return 0;
    }
    if (!EAGLContext::SetCurrentContext(_vwinWin.auxContext))
        fprintf(stderr, "Unable to make OpenGL aux context current, setCurrentContext failed\n");
    return 0;
}

void _vwinPlatformUnacquireAuxContext(void* context)
{
    if (_vwinWin.clientAPI != VWIN_OPENGL_API)
        return;
    // The current context is a per-thread setting, so this has to run on the thread that acquired
    // it. The argument plays no part.
    EAGLContext::SetCurrentContext(0);
}
