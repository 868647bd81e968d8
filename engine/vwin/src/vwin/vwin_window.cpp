// The window layer: windows, contexts, hints and buffer swaps. Main thread.

#include "vwin/vwin_internal.h"

#include <string.h>

// Keeps the state of a single window in the global record _vwinWin and puts state checks, argument
// clean-up and hint handling in front of the _vwinPlatform functions. The expected order is
// vwinInit, any vwinOpenWindowHint calls, vwinOpenWindow, then callbacks, swaps and polls, and at
// the end vwinCloseWindow and vwinTerminate. Hints collect in _vwinLibrary until vwinOpenWindow
// turns them into two request structs for the platform part, after which it checks the context
// that came back. Many entry points test _vwinInitialized and _vwinWin.opened first and quietly do
// nothing, or return 0, when called too early or too late.
int          _vwinInitialized = 0;
_VWINlibrary _vwinLibrary;
_VWINwin     _vwinWin;
// Copy of the window record taken by vwinCloseWindow just before it zeroes the live one.
_VWINwin     g_Savewin;

static int& Hint(int hint)
{
    // Has no range check of its own: the index must lie between VWIN_HINT_FIRST and
    // VWIN_HINT_LAST, which vwinOpenWindowHint verifies for caller-supplied values. Returning a
    // reference lets the same helper read and write.
    return _vwinLibrary.hints[hint - VWIN_HINT_FIRST];
}

void _vwinClearWindowHints(void)
{
    memset(&_vwinLibrary.hints, 0, sizeof(_vwinLibrary.hints));
    // A zeroed version would be 0.0, so the default request is set to 1.0, the lowest version
    // vwinOpenWindow accepts without replacing it.
    Hint(VWIN_OPENGL_VERSION_MAJOR) = 1;
    Hint(VWIN_OPENGL_VERSION_MINOR) = 0;
}

// -- Library --

int vwinInit(void)
{
    // A repeated call succeeds without touching the records, so an open window and pending hints
    // survive it.
    if (_vwinInitialized)
        return 1;
    memset(&_vwinLibrary, 0, sizeof(_vwinLibrary));
    memset(&_vwinWin, 0, sizeof(_vwinWin));
    _vwinClearWindowHints();
    if (!_vwinPlatformInit())
        return 0;
    // Set only once the platform part has started, so a failed vwinInit can simply be called again
    // and starts from zeroed records.
    _vwinInitialized = 1;
    return 1;
}

void vwinTerminate(void)
{
    if (!_vwinInitialized)
        return;
    // Must run while _vwinInitialized is still 1, because vwinCloseWindow returns at once
    // otherwise. It is also fine when no window is open.
    vwinCloseWindow();
    _vwinPlatformTerminate();
    _vwinInitialized = 0;
}

// -- Window --

void vwinOpenWindowHint(int target, int hint)
{
    // Out-of-range targets are dropped silently; this check is what keeps Hint inside its array.
    if (!_vwinInitialized || target < VWIN_HINT_FIRST || target > VWIN_HINT_LAST)
        return;
    Hint(target) = hint;
}

static int AtLeastZero(int value)
{
    return value < 0 ? 0 : value;
}

static int Flag(int value)
{
    return value ? 1 : 0;
}

// The checks a requested OpenGL context version must pass.
static int ValidContextRequest(const _VWINwndconfig& wnd)
{
    // These three checks cap the minor number per major version: 1.5, 2.1 and 3.3 pass, while 1.6,
    // 2.2 and 3.4 fail. Major versions from 4 up have no cap here.
    if (wnd.glMajor <= 1 && wnd.glMinor > 5)
        return 0;
    if (wnd.glMajor == 2 && wnd.glMinor > 1)
        return 0;
    if (wnd.glMajor == 3 && wnd.glMinor > 3)
        return 0;
    // Any non-zero profile needs at least version 3.2, so 3.1 with a profile is refused and 3.2
    // passes.
    if (wnd.glProfile && (wnd.glMajor < 3 || (wnd.glMajor == 3 && wnd.glMinor < 2)))
        return 0;
    // Forward compatibility without a profile needs version 3.0; with a profile, the stricter
    // check above has already applied.
    if (!wnd.glProfile && wnd.glForward && wnd.glMajor < 3)
        return 0;
    return 1;
}

int vwinOpenWindow(int width, int height, int red_bits, int green_bits, int blue_bits, int alpha_bits,
                   int depth_bits, int stencil_bits, int mode)
{
    // There is one window record, so a second open fails until the first window is closed.
    if (!_vwinInitialized || _vwinWin.opened)
        return 0;

    // The hints are copied into local structs here because they are reset further down, before the
    // platform part sees the request. Negative bit counts become 0.
    _VWINfbconfig fbconfig;
    fbconfig.redBits = AtLeastZero(red_bits);
    fbconfig.greenBits = AtLeastZero(green_bits);
    fbconfig.blueBits = AtLeastZero(blue_bits);
    fbconfig.alphaBits = AtLeastZero(alpha_bits);
    fbconfig.depthBits = AtLeastZero(depth_bits);
    fbconfig.stencilBits = AtLeastZero(stencil_bits);
    fbconfig.accumRedBits = AtLeastZero(Hint(VWIN_ACCUM_RED_BITS));
    fbconfig.accumGreenBits = AtLeastZero(Hint(VWIN_ACCUM_GREEN_BITS));
    fbconfig.accumBlueBits = AtLeastZero(Hint(VWIN_ACCUM_BLUE_BITS));
    fbconfig.accumAlphaBits = AtLeastZero(Hint(VWIN_ACCUM_ALPHA_BITS));
    fbconfig.auxBuffers = AtLeastZero(Hint(VWIN_AUX_BUFFERS));
    fbconfig.stereo = Flag(Hint(VWIN_STEREO));
    fbconfig.samples = AtLeastZero(Hint(VWIN_FSAA_SAMPLES));

    _VWINwndconfig wndconfig;
    wndconfig.mode = mode;
    wndconfig.refreshRate = AtLeastZero(Hint(VWIN_REFRESH_RATE));
    wndconfig.windowNoResize = Flag(Hint(VWIN_WINDOW_NO_RESIZE));
    wndconfig.glMajor = Hint(VWIN_OPENGL_VERSION_MAJOR);
    wndconfig.glMinor = Hint(VWIN_OPENGL_VERSION_MINOR);
    // If either part is out of range the whole version falls back to 1.0: a request for 3.-1
    // becomes 1.0, not 3.0.
    if (wndconfig.glMajor < 1 || wndconfig.glMinor < 0)
    {
        wndconfig.glMajor = 1;
        wndconfig.glMinor = 0;
    }
    wndconfig.glForward = Flag(Hint(VWIN_OPENGL_FORWARD_COMPAT));
    wndconfig.glDebug = Flag(Hint(VWIN_OPENGL_DEBUG_CONTEXT));
    wndconfig.glProfile = Hint(VWIN_OPENGL_PROFILE);
    wndconfig.highDPI = Flag(Hint(VWIN_WINDOW_HIGH_DPI));
    wndconfig.clientAPI = Hint(VWIN_CLIENT_API);

    // Version rules matter only for OpenGL requests. A refusal here leaves the hints as they were,
    // since the reset comes after it.
    if (wndconfig.clientAPI == VWIN_OPENGL_API && !ValidContextRequest(wndconfig))
        return 0;

    // Hints apply to one open attempt; from here on they are used up, even if the mode check or
    // the platform open fails.
    _vwinClearWindowHints();

    if (mode != VWIN_WINDOW && mode != VWIN_FULLSCREEN)
        return 0;

    // Starts the window from a known state before the platform part runs, so input or callbacks
    // from an earlier window do not leak into this one.
    _vwinWin.active = 1;
    _vwinWin.iconified = 0;
    _vwinWin.mouseLock = 0;
    _vwinWin.autoPollEvents = 1;
    _vwinClearInput();
    _vwinWin.windowSizeCallback = 0;
    _vwinWin.windowCloseCallback = 0;
    _vwinWin.windowRefreshCallback = 0;
    _vwinWin.mouseButtonCallback = 0;
    _vwinWin.mousePosCallback = 0;
    _vwinWin.keyCallback = 0;
    _vwinWin.charCallback = 0;
    _vwinWin.markedTextCallback = 0;
    _vwinWin.gamepadCallback = 0;

    // Missing dimensions are filled in at a 4:3 ratio with integer division: a height of 600 alone
    // gives 800x600, a width of 1000 alone gives 1000x750, and neither gives 640x480.
    if (width <= 0 && height <= 0)
    {
        width = 640;
        height = 480;
    }
    else if (width <= 0)
    {
        width = (height * 4) / 3;
    }
    else if (height <= 0)
    {
        height = (width * 3) / 4;
    }

    _vwinWin.width = width;
    _vwinWin.height = height;
    _vwinWin.fullscreen = mode == VWIN_FULLSCREEN ? 1 : 0;
    _vwinWin.refreshRate = wndconfig.refreshRate;
    _vwinWin.windowNoResize = wndconfig.windowNoResize;
    _vwinWin.highDPI = wndconfig.highDPI;

    // The platform part may have filled in some of the record before failing, so it is wiped
    // through vwinCloseWindow, which works without opened being set.
    if (!_vwinPlatformOpenWindow(width, height, &wndconfig, &fbconfig))
    {
        vwinCloseWindow();
        return 0;
    }

    // Has to be set before the context checks below, because vwinGetProcAddress returns null while
    // the window is not marked open.
    _vwinWin.opened = 1;
    if (wndconfig.clientAPI == VWIN_NO_API)
        return 1;

    _vwinRefreshContextParams();
    // The context may be newer than requested but not older: for a 3.0 request, 3.1 is kept and
    // 2.1 closes the window again.
    if (_vwinWin.glMajor < wndconfig.glMajor ||
        (_vwinWin.glMajor == wndconfig.glMajor && _vwinWin.glMinor < wndconfig.glMinor))
    {
        vwinCloseWindow();
        return 0;
    }

    _vwinWin.GetStringi = 0;
    if (_vwinWin.glMajor >= 3)
        _vwinWin.GetStringi = (VWINGetStringiFn)vwinGetProcAddress("glGetStringi");
    // The extension list must be readable one way or the other; glGetString is looked up only when
    // glGetStringi was not found or not tried.
    if (!_vwinWin.GetStringi && !vwinGetProcAddress("glGetString"))
    {
        vwinCloseWindow();
        return 0;
    }

    // Both features are part of core OpenGL from some version on (2.0 here, 1.4 for mipmap
    // generation), so the extension list is searched only for older contexts. A 1.4 context has
    // the second flag set directly, a 1.3 context depends on the extension.
    _vwinWin.has_GL_ARB_texture_non_power_of_two =
        _vwinWin.glMajor >= 2 || vwinExtensionSupported("GL_ARB_texture_non_power_of_two");
    _vwinWin.has_GL_SGIS_generate_mipmap = (_vwinWin.glMajor > 1 || _vwinWin.glMinor >= 4) ||
                                           vwinExtensionSupported("GL_SGIS_generate_mipmap");

    if (mode == VWIN_FULLSCREEN)
        vwinDisable(VWIN_MOUSE_CURSOR);
    return 1;
}

// Tests only _vwinInitialized, not opened, so the failure paths of vwinOpenWindow can use it as
// well.
void vwinCloseWindow(void)
{
    if (!_vwinInitialized)
        return;
    // Done while the record is still intact, before it is saved and cleared.
    vwinEnable(VWIN_MOUSE_CURSOR);
    g_Savewin = _vwinWin;
    // Clears opened together with the callbacks and platform pointers, so later calls guarded by
    // opened turn into no-ops.
    memset(&_vwinWin, 0, sizeof(_vwinWin));
}

int vwinGetWindowParam(int param)
{
    // A result of 0 is ambiguous: it can mean no open window, an unknown parameter or a real value
    // of 0.
    if (!_vwinInitialized || !_vwinWin.opened)
        return 0;
    switch (param)
    {
        case VWIN_OPENED:                return 1;
        case VWIN_ACTIVE:                return _vwinWin.active;
        case VWIN_ICONIFIED:             return _vwinWin.iconified;
        case VWIN_ACCELERATED:           return _vwinWin.accelerated;
        case VWIN_RED_BITS:              return _vwinWin.redBits;
        case VWIN_GREEN_BITS:            return _vwinWin.greenBits;
        case VWIN_BLUE_BITS:             return _vwinWin.blueBits;
        case VWIN_ALPHA_BITS:            return _vwinWin.alphaBits;
        case VWIN_DEPTH_BITS:            return _vwinWin.depthBits;
        case VWIN_STENCIL_BITS:          return _vwinWin.stencilBits;
        case VWIN_REFRESH_RATE:          return _vwinWin.refreshRate;
        case VWIN_ACCUM_RED_BITS:        return _vwinWin.accumRedBits;
        case VWIN_ACCUM_GREEN_BITS:      return _vwinWin.accumGreenBits;
        case VWIN_ACCUM_BLUE_BITS:       return _vwinWin.accumBlueBits;
        case VWIN_ACCUM_ALPHA_BITS:      return _vwinWin.accumAlphaBits;
        case VWIN_AUX_BUFFERS:           return _vwinWin.auxBuffers;
        case VWIN_STEREO:                return _vwinWin.stereo;
        case VWIN_WINDOW_NO_RESIZE:      return _vwinWin.windowNoResize;
        case VWIN_FSAA_SAMPLES:          return _vwinWin.samples;
        case VWIN_OPENGL_VERSION_MAJOR:  return _vwinWin.glMajor;
        case VWIN_OPENGL_VERSION_MINOR:  return _vwinWin.glMinor;
        case VWIN_OPENGL_FORWARD_COMPAT: return _vwinWin.glForward;
        case VWIN_OPENGL_DEBUG_CONTEXT:  return _vwinWin.glDebug;
        case VWIN_OPENGL_PROFILE:        return _vwinWin.glProfile;
        case VWIN_WINDOW_HIGH_DPI:       return _vwinWin.highDPI;
        case VWIN_CLIENT_API:            return _vwinWin.clientAPI;
        default:                         return 0;
    }
}

void vwinGetWindowSize(int* width, int* height)
{
    // Either pointer may be null to skip that dimension. There is no open check, so after
    // vwinCloseWindow the size reads as 0x0.
    if (width)
        *width = _vwinWin.width;
    if (height)
        *height = _vwinWin.height;
}

void vwinSetWindowSize(int width, int height)
{
    if (!_vwinInitialized || !_vwinWin.opened || _vwinWin.iconified)
        return;
    if (width == _vwinWin.width && height == _vwinWin.height)
        return;
    // The new size is not stored here; _vwinWin.width and height keep their old values unless the
    // platform part updates them.
    _vwinPlatformSetWindowSize(width, height);
}

void vwinSetWindowPos(int x, int y)
{
    if (!_vwinInitialized || !_vwinWin.opened || _vwinWin.fullscreen || _vwinWin.iconified)
        return;
    _vwinPlatformSetWindowPos(x, y);
}

void vwinIconifyWindow(void)
{
    if (!_vwinInitialized || !_vwinWin.opened || _vwinWin.iconified)
        return;
    _vwinPlatformIconifyWindow();
}

void vwinSetWindowTitle(const char* title)
{
    if (!_vwinInitialized || !_vwinWin.opened)
        return;
    _vwinPlatformSetWindowTitle(title);
}

int vwinGetWindowRefreshRate(void)
{
    if (!_vwinInitialized || !_vwinWin.opened)
        return 0;
    return _vwinPlatformGetWindowRefreshRate();
}

void vwinSwapBuffers(void)
{
    if (!_vwinInitialized || !_vwinWin.opened)
        return;
    _vwinPlatformSwapBuffers();
    // vwinOpenWindow turns automatic polling on, so by default each swap also delivers pending
    // events. With it off, the caller has to call vwinPollEvents itself.
    if (_vwinWin.autoPollEvents)
        vwinPollEvents();
}

void vwinPollEvents(void)
{
    if (!_vwinInitialized || !_vwinWin.opened)
        return;
    _vwinPlatformPollEvents();
}

void vwinSwapInterval(int interval)
{
    if (!_vwinInitialized || !_vwinWin.opened)
        return;
    _vwinPlatformSwapInterval(interval);
}

// -- Callbacks --

static int CanSetCallback()
{
    // Callbacks live in the window record, which is reset on open and zeroed on close. They
    // therefore have to be set again after each successful vwinOpenWindow; setting them earlier
    // has no effect.
    return _vwinInitialized && _vwinWin.opened;
}

void vwinSetWindowSizeCallback(VWINwindowsizefun fn)
{
    if (!CanSetCallback())
        return;
    _vwinWin.windowSizeCallback = fn;
    // Reports the current size at once, so the caller gets its first layout without waiting for a
    // resize. The callback must be ready to run before this function returns.
    if (fn)
        fn(_vwinWin.width, _vwinWin.height);
}

void vwinSetWindowCloseCallback(VWINwindowclosefun fn)
{
    if (CanSetCallback())
        _vwinWin.windowCloseCallback = fn;
}

void vwinSetWindowRefreshCallback(VWINwindowrefreshfun fn)
{
    if (CanSetCallback())
        _vwinWin.windowRefreshCallback = fn;
}

void vwinSetWindowFocusCallback(VWINwindowfocusfun fn)
{
    if (CanSetCallback())
        _vwinWin.windowFocusCallback = fn;
}

void vwinSetWindowIconifyCallback(VWINwindowiconifyfun fn)
{
    if (CanSetCallback())
        _vwinWin.windowIconifyCallback = fn;
}

void vwinSetKeyCallback(VWINkeyfun fn)
{
    if (CanSetCallback())
        _vwinWin.keyCallback = fn;
}

void vwinSetMouseButtonCallback(VWINmousebuttonfun fn)
{
    if (CanSetCallback())
        _vwinWin.mouseButtonCallback = fn;
}

void vwinSetMousePosCallback(VWINmouseposfun fn)
{
    if (CanSetCallback())
        _vwinWin.mousePosCallback = fn;
}

// Unlike the setters that return nothing, this one and the marked-text and gamepad setters report
// with 0 that no window was open and the callback was not stored.
int vwinSetCharCallback(VWINcharfun fn)
{
    if (!CanSetCallback())
        return 0;
    _vwinWin.charCallback = fn;
    return 1;
}

int vwinSetMarkedTextCallback(VWINmarkedtextfun fn)
{
    if (!CanSetCallback())
        return 0;
    _vwinWin.markedTextCallback = fn;
    return 1;
}

int vwinSetGamepadCallback(VWINgamepadfun fn)
{
    if (!CanSetCallback())
        return 0;
    _vwinWin.gamepadCallback = fn;
    return 1;
}

// The callback is not kept, and 1 is returned even before vwinInit.
int vwinSetDeviceChangedCallback(VWINdevicechangedfun fn)
{
    // Device changes are not reported on this platform.
    return 1;
}

// -- GL and platform window --

void* vwinGetProcAddress(const char* name)
{
    if (!_vwinInitialized || !_vwinWin.opened)
        return 0;
    return _vwinPlatformGetProcAddress(name);
}

unsigned int vwinGetDefaultFramebuffer(void)
{
    return _vwinPlatformGetDefaultFramebuffer();
}

float vwinGetDisplayScaleFactor(void)
{
    return 1.0f;
}

void vwinSetViewType(int type)
{
    // Passed on without an open check, since the view type is chosen before the window exists: the
    // test harness calls this between vwinInit and vwinOpenWindow.
    _vwinPlatformSetViewType(type);
}

void vwinSetWindowBackgroundColor(unsigned int color)
{
    _vwinPlatformSetWindowBackgroundColor(color);
}

int vwinQueryAuxContext(void)
{
    return _vwinPlatformQueryAuxContext();
}

void* vwinAcquireAuxContext(void)
{
    // This and the neighbouring context calls forward without checking the library state, so a
    // null or 0 result comes from the platform part itself.
    return _vwinPlatformAcquireAuxContext();
}

void vwinUnacquireAuxContext(void* context)
{
    _vwinPlatformUnacquireAuxContext(context);
}
