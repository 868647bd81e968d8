#ifndef VWIN_VWIN_INTERNAL_H
#define VWIN_VWIN_INTERNAL_H

// The windowing library's records and the functions its platform part
// provides (prefix _vwinPlatform) or calls back into (_vwinInput*).

#include "vwin/vwin.h"

class UIWindow;
class EAGLContext;
class AppDelegate;
class BaseView;
class ViewController;
class CMMotionManager;

typedef const unsigned char* (*VWINGetStringiFn)(unsigned int name, unsigned int index);

// Frame-buffer request built by vwinOpenWindow.
struct _VWINfbconfig
{
    int redBits, greenBits, blueBits, alphaBits, depthBits, stencilBits;
    int accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
    int auxBuffers, stereo, samples;
};

// Window and context request built by vwinOpenWindow.
struct _VWINwndconfig
{
    int mode, refreshRate, windowNoResize;
    int glMajor, glMinor, glForward, glDebug, glProfile;
    int highDPI, clientAPI;
};

struct _VWINwin
{
    // Callbacks.
    VWINwindowsizefun    windowSizeCallback;
    VWINwindowclosefun   windowCloseCallback;
    VWINwindowrefreshfun windowRefreshCallback;
    VWINwindowfocusfun   windowFocusCallback;
    VWINwindowiconifyfun windowIconifyCallback;
    VWINmousebuttonfun   mouseButtonCallback;
    VWINmouseposfun      mousePosCallback;
    VWINkeyfun           keyCallback;
    VWINcharfun          charCallback;
    VWINmarkedtextfun    markedTextCallback;
    VWINgamepadfun       gamepadCallback;

    // State.
    int fullscreen, mouseLock, autoPollEvents, sysKeysDisabled, windowNoResize, refreshRate;
    int opened, active, iconified;
    int width, height;
    int accelerated;
    int portrait;
    int redBits, greenBits, blueBits, alphaBits, depthBits, stencilBits;
    int accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
    int auxBuffers, stereo, samples;
    int glMajor, glMinor, glRevision, glForward, glDebug, glProfile;
    int highDPI, clientAPI;
    int has_GL_ARB_texture_non_power_of_two, has_GL_SGIS_generate_mipmap;
    VWINGetStringiFn GetStringi;

    // Platform part.
    UIWindow*       window;
    EAGLContext*    context;
    EAGLContext*    auxContext;
    AppDelegate*    delegate;
    BaseView*       view;
    ViewController* viewController;
    unsigned int    defaultFramebuffer;
};

#define VWIN_HINT_FIRST VWIN_REFRESH_RATE
#define VWIN_HINT_LAST  VWIN_CLIENT_API
#define VWIN_HINT_COUNT (VWIN_HINT_LAST - VWIN_HINT_FIRST + 1)

struct _VWINlibrary
{
    int hints[VWIN_HINT_COUNT]; // indexed by hint - VWIN_HINT_FIRST
};

struct _VWINinput
{
    int MousePosX, MousePosY;
    int WheelPos;
    char MouseButton[VWIN_MOUSE_BUTTON_LAST + 1];
    char Key[VWIN_KEY_LAST + 1];
    char StickyKeys, StickyMouseButtons, KeyRepeat;
    VWINTouch Touch[VWIN_MAX_TOUCH];
    VWINTouch* MouseEmulationTouch;
};

// Key and button states beyond up (0) and down (1).
#define VWIN_STICK 2 // released while sticky: reads as down once
#define VWIN_CLICK 3 // buttons: pressed and released since the last read

extern int          _vwinInitialized;
extern _VWINlibrary _vwinLibrary;
extern _VWINwin     _vwinWin;
extern _VWINwin     g_Savewin;
extern _VWINinput   _vwinInput;

extern int              g_AccelerometerEnabled;
extern CMMotionManager* g_MotionManager;
extern float            g_AccelerationX, g_AccelerationY, g_AccelerationZ;
extern int              g_view_type;

// Window hints back to their defaults.
void _vwinClearWindowHints(void);
// Clears mouse, wheel, buttons, keys and flags and frees every touch slot.
void _vwinClearInput(void);

// Input entry points for the platform part.
void _vwinInputKey(int key, int action);
void _vwinInputMouseClick(int button, int action);
void _vwinInputChar(int code_point, int action);
void _vwinSetMarkedText(char* text);

// GL context queries.
void _vwinRefreshContextParams(void);
// Parses "major.minor[.revision]" (after "OpenGL ES " when present);
// missing parts are 0.
void _vwinParseGLVersion(const char* version, int* major, int* minor, int* revision);
// True when name is a whole blank-separated word of the extension list.
int _vwinStringInExtensionString(const char* name, const char* extensions);

// Platform part (iOS).
int  _vwinPlatformInit(void);
int  _vwinPlatformTerminate(void);
int  _vwinPlatformOpenWindow(int width, int height, const _VWINwndconfig* wndconfig, const _VWINfbconfig* fbconfig);
void _vwinPlatformSetWindowTitle(const char* title);
void _vwinPlatformSetWindowSize(int width, int height);
void _vwinPlatformSetWindowPos(int x, int y);
void _vwinPlatformIconifyWindow(void);
int  _vwinPlatformGetWindowRefreshRate(void);
void _vwinPlatformSwapBuffers(void);
void _vwinPlatformSwapInterval(int interval);
void _vwinPlatformPollEvents(void);
int  _vwinPlatformExtensionSupported(const char* extension);
void* _vwinPlatformGetProcAddress(const char* name);
int  _vwinPlatformGetJoystickParam(int joystick, int param);
int  _vwinPlatformGetAcceleration(float* x, float* y, float* z);
void _vwinShowKeyboard(int show, int type, int auto_close);
void _vwinResetKeyboard(void);
void _vwinPlatformSetViewType(int type);
void _vwinPlatformSetWindowBackgroundColor(unsigned int color);
int  _vwinPlatformQueryAuxContext(void);
void* _vwinPlatformAcquireAuxContext(void);
void _vwinPlatformUnacquireAuxContext(void* context);
unsigned int _vwinPlatformGetDefaultFramebuffer(void);
int  _vwinPlatformIsSceneActive(void);

#endif
