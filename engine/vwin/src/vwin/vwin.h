#ifndef VWIN_VWIN_H
#define VWIN_VWIN_H

// The windowing library: one process-wide window with its hints and
// parameters, the input state that the engine view writes (keys, mouse,
// 11 touch slots, accelerometer) and the callbacks of the window. Every
// function checks that the library is initialised and, where it concerns
// the window, that the window is open; otherwise it answers 0 or does
// nothing. Main thread only, except the auxiliary-context functions.

#include <stdint.h>

#define VWIN_RELEASE 0
#define VWIN_PRESS   1

// Keys 0-255 are characters; the special keys follow.
#define VWIN_KEY_UNKNOWN      -1
#define VWIN_KEY_SPACE        32
#define VWIN_KEY_SPECIAL      256
#define VWIN_KEY_ESC          (VWIN_KEY_SPECIAL + 1)
#define VWIN_KEY_F1           (VWIN_KEY_SPECIAL + 2)
#define VWIN_KEY_F25          (VWIN_KEY_SPECIAL + 26)
#define VWIN_KEY_UP           (VWIN_KEY_SPECIAL + 27)
#define VWIN_KEY_DOWN         (VWIN_KEY_SPECIAL + 28)
#define VWIN_KEY_LEFT         (VWIN_KEY_SPECIAL + 29)
#define VWIN_KEY_RIGHT        (VWIN_KEY_SPECIAL + 30)
#define VWIN_KEY_LSHIFT       (VWIN_KEY_SPECIAL + 31)
#define VWIN_KEY_RSHIFT       (VWIN_KEY_SPECIAL + 32)
#define VWIN_KEY_LCTRL        (VWIN_KEY_SPECIAL + 33)
#define VWIN_KEY_RCTRL        (VWIN_KEY_SPECIAL + 34)
#define VWIN_KEY_LALT         (VWIN_KEY_SPECIAL + 35)
#define VWIN_KEY_RALT         (VWIN_KEY_SPECIAL + 36)
#define VWIN_KEY_TAB          (VWIN_KEY_SPECIAL + 37)
#define VWIN_KEY_ENTER        (VWIN_KEY_SPECIAL + 38)
#define VWIN_KEY_BACKSPACE    (VWIN_KEY_SPECIAL + 39)
#define VWIN_KEY_INSERT       (VWIN_KEY_SPECIAL + 40)
#define VWIN_KEY_DEL          (VWIN_KEY_SPECIAL + 41)
#define VWIN_KEY_PAGEUP       (VWIN_KEY_SPECIAL + 42)
#define VWIN_KEY_PAGEDOWN     (VWIN_KEY_SPECIAL + 43)
#define VWIN_KEY_HOME         (VWIN_KEY_SPECIAL + 44)
#define VWIN_KEY_END          (VWIN_KEY_SPECIAL + 45)
#define VWIN_KEY_KP_0         (VWIN_KEY_SPECIAL + 46)
#define VWIN_KEY_KP_9         (VWIN_KEY_SPECIAL + 55)
#define VWIN_KEY_KP_DIVIDE    (VWIN_KEY_SPECIAL + 56)
#define VWIN_KEY_KP_MULTIPLY  (VWIN_KEY_SPECIAL + 57)
#define VWIN_KEY_KP_SUBTRACT  (VWIN_KEY_SPECIAL + 58)
#define VWIN_KEY_KP_ADD       (VWIN_KEY_SPECIAL + 59)
#define VWIN_KEY_KP_DECIMAL   (VWIN_KEY_SPECIAL + 60)
#define VWIN_KEY_KP_EQUAL     (VWIN_KEY_SPECIAL + 61)
#define VWIN_KEY_KP_ENTER     (VWIN_KEY_SPECIAL + 62)
#define VWIN_KEY_KP_NUM_LOCK  (VWIN_KEY_SPECIAL + 63)
#define VWIN_KEY_CAPS_LOCK    (VWIN_KEY_SPECIAL + 64)
#define VWIN_KEY_SCROLL_LOCK  (VWIN_KEY_SPECIAL + 65)
#define VWIN_KEY_PAUSE        (VWIN_KEY_SPECIAL + 66)
#define VWIN_KEY_LSUPER       (VWIN_KEY_SPECIAL + 67)
#define VWIN_KEY_RSUPER       (VWIN_KEY_SPECIAL + 68)
#define VWIN_KEY_MENU         (VWIN_KEY_SPECIAL + 69)
#define VWIN_KEY_BACK         (VWIN_KEY_SPECIAL + 70)
#define VWIN_KEY_LAST         VWIN_KEY_BACK

#define VWIN_MOUSE_BUTTON_LEFT   0
#define VWIN_MOUSE_BUTTON_RIGHT  1
#define VWIN_MOUSE_BUTTON_MIDDLE 2
#define VWIN_MOUSE_BUTTON_LAST   7

// Window modes.
#define VWIN_WINDOW     0x00010001
#define VWIN_FULLSCREEN 0x00010002

// Window parameters (vwinGetWindowParam) and hints (vwinOpenWindowHint,
// 0x2000B-0x2001A).
#define VWIN_OPENED                0x00020001
#define VWIN_ACTIVE                0x00020002
#define VWIN_ICONIFIED             0x00020003
#define VWIN_ACCELERATED           0x00020004
#define VWIN_RED_BITS              0x00020005
#define VWIN_GREEN_BITS            0x00020006
#define VWIN_BLUE_BITS             0x00020007
#define VWIN_ALPHA_BITS            0x00020008
#define VWIN_DEPTH_BITS            0x00020009
#define VWIN_STENCIL_BITS          0x0002000A
#define VWIN_REFRESH_RATE          0x0002000B
#define VWIN_ACCUM_RED_BITS        0x0002000C
#define VWIN_ACCUM_GREEN_BITS      0x0002000D
#define VWIN_ACCUM_BLUE_BITS       0x0002000E
#define VWIN_ACCUM_ALPHA_BITS      0x0002000F
#define VWIN_AUX_BUFFERS           0x00020010
#define VWIN_STEREO                0x00020011
#define VWIN_WINDOW_NO_RESIZE      0x00020012
#define VWIN_FSAA_SAMPLES          0x00020013
#define VWIN_OPENGL_VERSION_MAJOR  0x00020014
#define VWIN_OPENGL_VERSION_MINOR  0x00020015
#define VWIN_OPENGL_FORWARD_COMPAT 0x00020016
#define VWIN_OPENGL_DEBUG_CONTEXT  0x00020017
#define VWIN_OPENGL_PROFILE        0x00020018
#define VWIN_WINDOW_HIGH_DPI       0x00020019
#define VWIN_CLIENT_API            0x0002001A

#define VWIN_OPENGL_CORE_PROFILE   0x00050001
#define VWIN_OPENGL_COMPAT_PROFILE 0x00050002

// Client interfaces (hint VWIN_CLIENT_API, vwinSetViewType).
#define VWIN_NO_API     0
#define VWIN_OPENGL_API 0x00030001

// Features (vwinEnable / vwinDisable).
#define VWIN_MOUSE_CURSOR         0x00030001
#define VWIN_STICKY_KEYS          0x00030002
#define VWIN_STICKY_MOUSE_BUTTONS 0x00030003
#define VWIN_SYSTEM_KEYS          0x00030004
#define VWIN_KEY_REPEAT           0x00030005
#define VWIN_AUTO_POLL_EVENTS     0x00030006

// Touch phases.
#define VWIN_PHASE_BEGAN      0
#define VWIN_PHASE_MOVED      1
#define VWIN_PHASE_STATIONARY 2
#define VWIN_PHASE_ENDED      3
#define VWIN_PHASE_CANCELLED  4
#define VWIN_PHASE_TAPPED     5 // began and ended before it was read
#define VWIN_PHASE_IDLE       6 // slot free

#define VWIN_MAX_TOUCH 11

// On-screen keyboard types.
#define VWIN_KEYBOARD_DEFAULT  0
#define VWIN_KEYBOARD_NUMBER_PAD 1
#define VWIN_KEYBOARD_EMAIL    2
#define VWIN_KEYBOARD_PASSWORD 3

// One touch slot; the window layer copies these records unchanged.
struct VWINTouch
{
    int32_t TapCount;
    int32_t Phase;
    int32_t X, Y;    // drawable pixels, origin top left
    int32_t DX, DY;
    void*   Reference; // the platform touch the slot follows; null: free
    int32_t Id;        // slot index 0-10
};

typedef void (*VWINwindowsizefun)(int width, int height);
typedef int  (*VWINwindowclosefun)(void);
typedef void (*VWINwindowrefreshfun)(void);
typedef void (*VWINwindowfocusfun)(int focused);
typedef void (*VWINwindowiconifyfun)(int iconified);
typedef void (*VWINmousebuttonfun)(int button, int action);
typedef void (*VWINmouseposfun)(int x, int y);
typedef void (*VWINkeyfun)(int key, int action);
typedef void (*VWINcharfun)(int code_point, int action);
typedef void (*VWINmarkedtextfun)(char* text);
typedef void (*VWINgamepadfun)(int gamepad_id, int connected);
typedef void (*VWINdevicechangedfun)(int status);

// Library.
int  vwinInit(void);
void vwinTerminate(void);

// Window.
void vwinOpenWindowHint(int target, int hint);
int  vwinOpenWindow(int width, int height, int red_bits, int green_bits, int blue_bits, int alpha_bits,
                    int depth_bits, int stencil_bits, int mode);
void vwinCloseWindow(void);
int  vwinGetWindowParam(int param);
void vwinGetWindowSize(int* width, int* height);
void vwinSetWindowSize(int width, int height);
void vwinSetWindowPos(int x, int y);
void vwinIconifyWindow(void);
void vwinSetWindowTitle(const char* title);
int  vwinGetWindowRefreshRate(void);
void vwinSwapBuffers(void);
void vwinPollEvents(void);
void vwinSwapInterval(int interval);

// Callbacks (only while the window is open).
void vwinSetWindowSizeCallback(VWINwindowsizefun fn);
void vwinSetWindowCloseCallback(VWINwindowclosefun fn);
void vwinSetWindowRefreshCallback(VWINwindowrefreshfun fn);
void vwinSetWindowFocusCallback(VWINwindowfocusfun fn);
void vwinSetWindowIconifyCallback(VWINwindowiconifyfun fn);
void vwinSetKeyCallback(VWINkeyfun fn);
void vwinSetMouseButtonCallback(VWINmousebuttonfun fn);
void vwinSetMousePosCallback(VWINmouseposfun fn);
int  vwinSetCharCallback(VWINcharfun fn);
int  vwinSetMarkedTextCallback(VWINmarkedtextfun fn);
int  vwinSetGamepadCallback(VWINgamepadfun fn);
int  vwinSetDeviceChangedCallback(VWINdevicechangedfun fn);

// Input.
int  vwinGetKey(int key);
int  vwinGetMouseButton(int button);
void vwinGetMousePos(int* x, int* y);
int  vwinGetMouseWheel(void);
int  vwinGetMouseLocked(void);
int  vwinGetJoystickParam(int joystick, int param);
// Copies up to capacity occupied slots in slot order and advances their
// phases; count is the number copied. Returns 1 (0 when closed).
int  vwinGetTouch(VWINTouch* touches, int capacity, int* count);
int  vwinGetAcceleration(float* x, float* y, float* z);
void vwinEnable(int feature);
void vwinDisable(int feature);
void vwinShowKeyboard(int show, int type, int auto_close);
void vwinResetKeyboard(void);
void vwinAccelerometerEnable(void);
// Input that reaches the core from outside the platform part (a desktop
// window's keys), as the platform's own events: key and character state,
// then the callbacks.
void vwinInjectKey(int key, int action);
void vwinInjectChar(int code_point, int action);

// GL.
int   vwinExtensionSupported(const char* name);
void* vwinGetProcAddress(const char* name);
unsigned int vwinGetDefaultFramebuffer(void);
float vwinGetDisplayScaleFactor(void);

// Platform window.
void  vwinSetViewType(int type);
void  vwinSetWindowBackgroundColor(unsigned int color);
int   vwinQueryAuxContext(void);
void* vwinAcquireAuxContext(void);
void  vwinUnacquireAuxContext(void* context);
// The application window and the engine view, as UIWindow* and UIView*.
void* vwinGetiOSUIWindow(void);
void* vwinGetiOSUIView(void);

// Application shell: the engine host's life-cycle functions.
typedef void  (*VWINEngineInit)(void* context);
typedef void  (*VWINEngineExit)(void* context);
typedef void* (*VWINEngineCreate)(int argc, char** argv);
typedef void  (*VWINEngineDestroy)(void* engine);
typedef int   (*VWINEngineUpdate)(void* engine);
typedef void  (*VWINEngineGetResult)(void* engine, int* run_action, int* exit_code, int* argc, char*** argv);

// Stores the functions, runs init_fn(context) and the platform's main loop.
// Returns only when the main loop does, with its result.
int vwinAppBootstrap(int argc, char** argv, void* context, VWINEngineInit init_fn, VWINEngineExit exit_fn,
                     VWINEngineCreate create_fn, VWINEngineDestroy destroy_fn, VWINEngineUpdate update_fn,
                     VWINEngineGetResult result_fn);

// Extension delegates (objects of the platform's application and scene
// delegate protocols); at most 32 of each.
void vwinRegisterUIApplicationDelegate(void* delegate);
void vwinUnregisterUIApplicationDelegate(void* delegate);
void vwinRegisterUISceneDelegate(void* delegate);
void vwinUnregisterUISceneDelegate(void* delegate);

#endif
