/*
 * Gives engine code one window behind an opaque handle, with free functions instead of methods.
 * The order of calls is NewWindow, WindowCreateParamsInitialize on a parameter record, OpenWindow,
 * then PollEvents, the queries and SwapBuffers during frames, and at the end CloseWindow before
 * DeleteWindow. News from the platform comes back through plain function pointers, each paired
 * with a user_data pointer that is handed back as the first argument. The resize, close, focus and
 * iconify callbacks travel in the parameter record, while the keyboard and gamepad ones have their
 * own setters.
 */
#ifndef DM_PLATFORM_WINDOW_H
#define DM_PLATFORM_WINDOW_H

// The engine's window: at most one per process, created and opened by the
// engine host, with resize, close, focus and iconify callbacks and the
// queries of the graphics adapter, the device input and the engine host.
// Main thread only, except AcquireAuxContext / UnacquireAuxContext.

#include <stdint.h>

// Declared in the global namespace and never defined here, so callers can hold a pointer but
// cannot reach the fields.
struct dmWindow;

namespace dmPlatform
{
    // A plain pointer, so null means no window, as when NewWindow fails.
    typedef dmWindow* HWindow;

    // Success is zero and errors are negative, so compare with PLATFORM_RESULT_OK: used as a
    // condition, success reads as false.
    enum PlatformResult : int32_t
    {
        PLATFORM_RESULT_OK                    = 0,
        PLATFORM_RESULT_WINDOW_OPEN_ERROR     = -1,
        // Also the answer to a second OpenWindow on the same handle without a CloseWindow between.
        PLATFORM_RESULT_WINDOW_ALREADY_OPENED = -2,
    };

    // Gives the enumerator's own name as text, and "RESULT_UNDEFINED" for a value outside the
    // enum, such as 7.
    const char* ResultToString(PlatformResult result);

    // The installed graphics adapter's family minus one.
    enum PlatformGraphicsApi : int32_t
    {
        // OpenWindow asserts on NULL, VENDOR and DIRECTX, which have no way to open a window.
        PLATFORM_GRAPHICS_API_NULL     = 0,
        PLATFORM_GRAPHICS_API_OPENGL   = 1,
        PLATFORM_GRAPHICS_API_OPENGLES = 2,
        PLATFORM_GRAPHICS_API_VULKAN   = 3,
        PLATFORM_GRAPHICS_API_VENDOR   = 4,
        PLATFORM_GRAPHICS_API_WEBGPU   = 5,
        PLATFORM_GRAPHICS_API_DIRECTX  = 6,
        PLATFORM_GRAPHICS_API_METAL    = 7,
    };

    // Selector for GetWindowStateParam. Values run from 1 to 22, and one outside them, such as 23,
    // ends in an assertion.
    enum WindowState : int32_t
    {
        WINDOW_STATE_OPENED           = 1,
        WINDOW_STATE_ACTIVE           = 2,
        WINDOW_STATE_ICONIFIED        = 3,
        WINDOW_STATE_ACCELERATED      = 4,
        WINDOW_STATE_RED_BITS         = 5,
        WINDOW_STATE_GREEN_BITS       = 6,
        WINDOW_STATE_BLUE_BITS        = 7,
        WINDOW_STATE_ALPHA_BITS       = 8,
        WINDOW_STATE_DEPTH_BITS       = 9,
        WINDOW_STATE_STENCIL_BITS     = 10,
        WINDOW_STATE_REFRESH_RATE     = 11,
        WINDOW_STATE_ACCUM_RED_BITS   = 12,
        WINDOW_STATE_ACCUM_GREEN_BITS = 13,
        WINDOW_STATE_ACCUM_BLUE_BITS  = 14,
        WINDOW_STATE_ACCUM_ALPHA_BITS = 15,
        WINDOW_STATE_AUX_BUFFERS      = 16,
        WINDOW_STATE_STEREO           = 17,
        WINDOW_STATE_WINDOW_NO_RESIZE = 18,
        WINDOW_STATE_FSAA_SAMPLES     = 19,
        // Reads the same number as FSAA_SAMPLES: with m_Samples at 2 both return 2.
        WINDOW_STATE_SAMPLE_COUNT     = 20,
        WINDOW_STATE_HIGH_DPI         = 21,
        // Reads 1 on a GL ES window in the shell and 0 on a Metal one; check it before relying on
        // AcquireAuxContext.
        WINDOW_STATE_AUX_CONTEXT      = 22,
    };

    enum DeviceState : int32_t
    {
        DEVICE_STATE_CURSOR              = 1,
        // The inverse of CURSOR: switching CURSOR off makes this read true, switching it on makes
        // it read false.
        DEVICE_STATE_CURSOR_LOCK         = 2,
        DEVICE_STATE_ACCELEROMETER       = 3,
        DEVICE_STATE_KEYBOARD_DEFAULT    = 4,
        DEVICE_STATE_KEYBOARD_NUMBER_PAD = 5,
        DEVICE_STATE_KEYBOARD_EMAIL      = 6,
        DEVICE_STATE_KEYBOARD_PASSWORD   = 7,
        DEVICE_STATE_KEYBOARD_RESET      = 8,
        DEVICE_STATE_JOYSTICK_PRESENT    = 9,
    };

    // A disconnect is 2, not 0, so an event must be compared by name and not used as a flag.
    enum GamepadEvent : int32_t
    {
        GAMEPAD_EVENT_UNSUPPORTED  = 0,
        GAMEPAD_EVENT_CONNECTED    = 1,
        GAMEPAD_EVENT_DISCONNECTED = 2,
    };

    // Key codes of the windowing core (keys 0-255 are characters).
    enum PlatformKey : int32_t
    {
        PLATFORM_KEY_ESC           = 257,
        PLATFORM_KEY_F1            = 258,
        PLATFORM_KEY_F2            = 259,
        PLATFORM_KEY_F3            = 260,
        PLATFORM_KEY_F4            = 261,
        PLATFORM_KEY_F5            = 262,
        PLATFORM_KEY_F6            = 263,
        PLATFORM_KEY_F7            = 264,
        PLATFORM_KEY_F8            = 265,
        PLATFORM_KEY_F9            = 266,
        PLATFORM_KEY_F10           = 267,
        PLATFORM_KEY_F11           = 268,
        PLATFORM_KEY_F12           = 269,
        // Codes 270 to 282 have no name here, so arrow codes cannot be reached by counting on from
        // F12.
        PLATFORM_KEY_UP            = 283,
        PLATFORM_KEY_DOWN          = 284,
        PLATFORM_KEY_LEFT          = 285,
        PLATFORM_KEY_RIGHT         = 286,
        PLATFORM_KEY_LSHIFT        = 287,
        PLATFORM_KEY_RSHIFT        = 288,
        PLATFORM_KEY_LCTRL         = 289,
        PLATFORM_KEY_RCTRL         = 290,
        PLATFORM_KEY_LALT          = 291,
        PLATFORM_KEY_RALT          = 292,
        PLATFORM_KEY_TAB           = 293,
        PLATFORM_KEY_ENTER         = 294,
        PLATFORM_KEY_BACKSPACE     = 295,
        PLATFORM_KEY_INSERT        = 296,
        PLATFORM_KEY_DEL           = 297,
        PLATFORM_KEY_PAGEUP        = 298,
        PLATFORM_KEY_PAGEDOWN      = 299,
        PLATFORM_KEY_HOME          = 300,
        PLATFORM_KEY_END           = 301,
        PLATFORM_KEY_KP_0          = 302,
        PLATFORM_KEY_KP_1          = 303,
        PLATFORM_KEY_KP_2          = 304,
        PLATFORM_KEY_KP_3          = 305,
        PLATFORM_KEY_KP_4          = 306,
        PLATFORM_KEY_KP_5          = 307,
        PLATFORM_KEY_KP_6          = 308,
        PLATFORM_KEY_KP_7          = 309,
        PLATFORM_KEY_KP_8          = 310,
        PLATFORM_KEY_KP_9          = 311,
        PLATFORM_KEY_KP_DIVIDE     = 312,
        PLATFORM_KEY_KP_MULTIPLY   = 313,
        PLATFORM_KEY_KP_SUBTRACT   = 314,
        PLATFORM_KEY_KP_ADD        = 315,
        PLATFORM_KEY_KP_DECIMAL    = 316,
        PLATFORM_KEY_KP_EQUAL      = 317,
        PLATFORM_KEY_KP_ENTER      = 318,
        PLATFORM_KEY_KP_NUM_LOCK   = 319,
        PLATFORM_KEY_CAPS_LOCK     = 320,
        PLATFORM_KEY_SCROLL_LOCK   = 321,
        PLATFORM_KEY_PAUSE         = 322,
        PLATFORM_KEY_LSUPER        = 323,
        PLATFORM_KEY_RSUPER        = 324,
        PLATFORM_KEY_MENU          = 325,
        // The highest code; a table indexed directly by key code needs 327 entries.
        PLATFORM_KEY_BACK          = 326,
    };

    enum PlatformMouseButton : int32_t
    {
        PLATFORM_MOUSE_BUTTON_LEFT   = 0,
        PLATFORM_MOUSE_BUTTON_RIGHT  = 1,
        PLATFORM_MOUSE_BUTTON_MIDDLE = 2,
        // From here the number in the name is one more than the value: BUTTON_4 is 3, BUTTON_8 is
        // 7.
        PLATFORM_MOUSE_BUTTON_4      = 3,
        PLATFORM_MOUSE_BUTTON_5      = 4,
        PLATFORM_MOUSE_BUTTON_6      = 5,
        PLATFORM_MOUSE_BUTTON_7      = 6,
        PLATFORM_MOUSE_BUTTON_8      = 7,
    };

    typedef void (*WindowResizeCallback)(void* user_data, uint32_t width, uint32_t height);
    // The only callback with a result: its int is handed back to the windowing core as the answer
    // to the close request.
    typedef int  (*WindowCloseCallback)(void* user_data);
    typedef void (*WindowFocusCallback)(void* user_data, uint32_t focused);
    typedef void (*WindowIconifyCallback)(void* user_data, uint32_t iconified);
    // Carries a whole code point, so values above 0xFFFF such as 0x1F600 arrive in one call.
    typedef void (*WindowAddKeyboardCharCallback)(void* user_data, int code_point);
    typedef void (*WindowSetMarkedTextCallback)(void* user_data, char* text);
    typedef void (*WindowDeviceChangedCallback)(void* user_data, int status);
    typedef void (*WindowGamepadEventCallback)(void* user_data, int gamepad_id, GamepadEvent event);

    // A plain record without default member values, so run WindowCreateParamsInitialize before
    // setting fields; otherwise a local one holds garbage callback pointers.
    struct WindowCreateParams
    {
        PlatformGraphicsApi   m_GraphicsApi;
        WindowResizeCallback  m_ResizeCallback;
        // Held as a raw pointer, so what it points to must outlive the window's last callback.
        void*                 m_ResizeCallbackUserData;
        WindowCloseCallback   m_CloseCallback;
        void*                 m_CloseCallbackUserData;
        WindowFocusCallback   m_FocusCallback;
        void*                 m_FocusCallbackUserData;
        WindowIconifyCallback m_IconifyCallback;
        void*                 m_IconifyCallbackUserData;
        const char*           m_Title;
        uint32_t              m_Width;
        uint32_t              m_Height;
        uint32_t              m_Samples;
        // Red sits in the lowest byte: 0xFF336699 is red 0x99, green 0x66, blue 0x33, alpha 0xFF.
        uint32_t              m_BackgroundColor; // 0xAABBGGRR
        uint8_t               m_ContextAlphabits;
        // GL 3.3 is written as 33. Seven bits hold at most 127.
        uint8_t               m_OpenGLVersionHint : 7; // major*10+minor
        // This and the flags below keep only the lowest bit of what is assigned, so store 0 or 1:
        // a 2 would become 0.
        uint8_t               m_OpenGLUseCoreProfileHint : 1;
        uint8_t               m_Fullscreen : 1;
        uint8_t               m_HighDPI : 1;
        uint8_t               m_FocusOnShow : 1;
    };

    // One touch: positions in drawable pixels, origin top left.
    struct TouchData
    {
        int32_t m_TapCount;
        int32_t m_Phase;
        int32_t m_X;
        int32_t m_Y;
        int32_t m_DX;
        int32_t m_DY;
        // Counts slots from 0 rather than repeating the platform's touch identifier.
        int32_t m_Id;
    };

    // Drawable pixels; x, y is the lower-left corner (origin bottom left).
    struct WindowSafeArea
    {
        int32_t m_X;
        // Equals the bottom inset, because y grows upwards from the lower edge.
        int32_t m_Y;
        int32_t m_Width;
        // The window height less both vertical insets: 2532 - 132 - 102 = 2298.
        int32_t m_Height;
        int32_t m_InsetLeft;
        int32_t m_InsetTop;
        int32_t m_InsetRight;
        int32_t m_InsetBottom;
    };

    // Null-safe: zeroes the record and writes the defaults.
    void WindowCreateParamsInitialize(WindowCreateParams* params);

    // The process's window while one exists.
    extern HWindow g_Window;

    // Null when a window exists or the windowing library cannot start.
    HWindow NewWindow();
    // Null-safe; terminates the windowing library.
    void DeleteWindow(HWindow window);
    // Needs a handle from NewWindow.
    PlatformResult OpenWindow(HWindow window, const WindowCreateParams& params);
    // May be called again on a closed window, or on one that was never opened. Afterwards OPENED
    // and ICONIFIED read 0, but the sample count keeps its value.
    void CloseWindow(HWindow window);

    void SetWindowTitle(HWindow window, const char* title);
    void ShowWindow(HWindow window);
    // The size stays as it is, yet the resize callback runs with the current one: asking for
    // 100x100 on a 640x480 window reports 640x480.
    void SetWindowSize(HWindow window, uint32_t width, uint32_t height);
    void SetWindowPosition(HWindow window, int32_t x, int32_t y);
    uint32_t GetWindowWidth(HWindow window);
    uint32_t GetWindowHeight(HWindow window);
    uint32_t GetWindowStateParam(HWindow window, WindowState state);
    void IconifyWindow(HWindow window);
    float GetDisplayScaleFactor(HWindow window);

    void* GetProcAddress(HWindow window, const char* name);
    // Takes effect on the GL paths only; a Metal window keeps its interval of 1.
    void SetSwapInterval(HWindow window, uint32_t interval);
    // Presents once on the GL paths and not at all on the Metal path.
    void SwapBuffers(HWindow window);
    // The resize callback can run inside this call, so size values read before it may be stale
    // after it.
    void PollEvents(HWindow window);

    // Returns false until DEVICE_STATE_ACCELEROMETER is switched on; use x, y and z only after
    // true.
    bool GetAcceleration(HWindow window, float* x, float* y, float* z);
    // Up to capacity touches in slot order; advances their phases.
    uint32_t GetTouchData(HWindow window, TouchData* touches, uint32_t capacity);
    int32_t GetKey(HWindow window, int32_t code);
    int32_t GetMouseButton(HWindow window, int32_t button);
    int32_t GetMouseWheel(HWindow window);
    // With touches down, the position follows the touch in slot 0, which also holds the left
    // button.
    void GetMousePosition(HWindow window, int32_t* x, int32_t* y);

    // A state outside the enum is ignored.
    void SetDeviceState(HWindow window, DeviceState state, bool on);
    void SetDeviceState(HWindow window, DeviceState state, bool on, bool auto_close);
    // ACCELEROMETER can be set but not read: the query logs a warning and returns false.
    bool GetDeviceState(HWindow window, DeviceState state);

    void SetKeyboardCharCallback(HWindow window, WindowAddKeyboardCharCallback fn, void* user_data);
    void SetKeyboardMarkedTextCallback(HWindow window, WindowSetMarkedTextCallback fn, void* user_data);
    void SetKeyboardDeviceChangedCallback(HWindow window, WindowDeviceChangedCallback fn, void* user_data);
    void SetGamepadEventCallback(HWindow window, WindowGamepadEventCallback fn, void* user_data);

    // Always true: the whole window, refined by the view's safe area.
    bool GetSafeArea(HWindow window, WindowSafeArea* area);
    // False (area untouched) without an engine view with safe-area insets.
    bool GetSafeAreaiOS(HWindow window, WindowSafeArea* area);

    // The auxiliary GL context, current on the calling thread; pass the
    // result back to UnacquireAuxContext.
    void* AcquireAuxContext(HWindow window);
    // Call it on the thread that acquired the context, since a GL context is current per thread.
    void UnacquireAuxContext(HWindow window, void* aux_context);
    // The engine view's framebuffer (the default framebuffer of GL).
    uint32_t OpenGLGetDefaultFramebufferId();

    // Untyped so that this header needs no UIKit types; the caller casts the pointer.
    void* GetiOSUIWindow();
    void* GetiOSUIView();
}

#endif
