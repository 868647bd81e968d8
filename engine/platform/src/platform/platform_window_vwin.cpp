// The window layer over the windowing library and its iOS engine view.

#define DLIB_LOG_DOMAIN "PLATFORM"
#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/log.h"

#include "platform/window.h"

#include "uikit/shell_uikit.h"
#include "vwin/vwin.h"

#include <math.h>
#include <string.h>

// State word bits.
static const uint16_t STATE_SAMPLES_MASK       = 0x00FF;
// Set in the last step of OpenWindow, so a failed first open leaves it clear.
static const uint16_t STATE_OPENED             = 0x0100;
// Lets SetSwapInterval through; only the OpenGL and OpenGL ES paths set it.
static const uint16_t STATE_SWAP_INTERVAL      = 0x0200;
// Lets SwapBuffers through; every successful open sets it, whatever the graphics API.
static const uint16_t STATE_SWAP_BUFFERS       = 0x0400;
// Records that high DPI was asked for in the create params, not what the display provides.
static const uint16_t STATE_HIGH_DPI           = 0x0800;

// State behind an HWindow. Each callback is paired with a user data pointer that is handed back
// untouched as its first argument, and a null callback means the event is dropped. The first four
// pairs are overwritten by OpenWindow from its params; the other four change only through their
// setters.
struct dmWindow
{
    dmPlatform::WindowResizeCallback          m_ResizeCallback = 0;
    void*                                     m_ResizeCallbackUserData = 0;
    dmPlatform::WindowCloseCallback           m_CloseCallback = 0;
    void*                                     m_CloseCallbackUserData = 0;
    dmPlatform::WindowFocusCallback           m_FocusCallback = 0;
    void*                                     m_FocusCallbackUserData = 0;
    dmPlatform::WindowIconifyCallback         m_IconifyCallback = 0;
    void*                                     m_IconifyCallbackUserData = 0;
    dmPlatform::WindowAddKeyboardCharCallback m_AddKeyboardCharCallback = 0;
    void*                                     m_AddKeyboardCharCallbackUserData = 0;
    dmPlatform::WindowSetMarkedTextCallback   m_SetMarkedTextCallback = 0;
    void*                                     m_SetMarkedTextCallbackUserData = 0;
    dmPlatform::WindowDeviceChangedCallback   m_DeviceChangedCallback = 0;
    void*                                     m_DeviceChangedCallbackUserData = 0;
    dmPlatform::WindowGamepadEventCallback    m_GamepadEventCallback = 0;
    void*                                     m_GamepadEventCallbackUserData = 0;
    // Scratch buffer for GetTouchData, kept between calls so that polling touches does not
    // allocate each time.
    dmArray<VWINTouch>                        m_TouchData;
    // Size as last reported by vwin, which may differ from the size requested in OpenWindow or
    // SetWindowSize.
    uint32_t                                  m_Width = 0;
    uint32_t                                  m_Height = 0;
    // The low byte holds the sample count and the bits above it the STATE_ flags, so writes must
    // mask to keep one from disturbing the other.
    uint16_t                                  m_StateFlags = 0;
};

namespace dmPlatform
{
    // The one live window. The vwin callbacks carry no window argument, so the dispatchers find
    // their target here. NewWindow sets it and DeleteWindow clears it.
    HWindow g_Window = 0;

    // A new PlatformResult value needs an entry here, or ResultToString falls back to
    // RESULT_UNDEFINED.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(PLATFORM_RESULT_OK),
        DM_ENUM_NAME(PLATFORM_RESULT_WINDOW_OPEN_ERROR),
        DM_ENUM_NAME(PLATFORM_RESULT_WINDOW_ALREADY_OPENED),
    };

    const char* ResultToString(PlatformResult result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Clears the whole struct and then fills in the few defaults that are not zero, so callbacks
    // start out null and high DPI and fullscreen start out off. A null pointer is ignored.
    void WindowCreateParamsInitialize(WindowCreateParams* params)
    {
        if (!params)
            return;
        memset(params, 0, sizeof(*params));
        params->m_Title = "Vorkan Application";
        params->m_Width = 640;
        params->m_Height = 480;
        params->m_Samples = 1;
        params->m_FocusOnShow = 1;
    }

    // -- Dispatchers bound to the windowing core --

    static void OnWindowResize(int width, int height)
    {
        // The window event dispatchers require a live window, while the text, device and gamepad
        // ones further down quietly drop the event without one.
        dmAssert(g_Window);
        // The size is stored before the callback runs, so GetWindowWidth and GetWindowHeight
        // already give the new values inside it.
        g_Window->m_Width = (uint32_t)width;
        g_Window->m_Height = (uint32_t)height;
        if (g_Window->m_ResizeCallback)
            g_Window->m_ResizeCallback(g_Window->m_ResizeCallbackUserData, (uint32_t)width, (uint32_t)height);
    }

    static int OnWindowClose()
    {
        dmAssert(g_Window);
        // The callback's return value goes back to vwin as the answer to the close request;
        // without a callback the answer is 1.
        if (g_Window->m_CloseCallback)
            return g_Window->m_CloseCallback(g_Window->m_CloseCallbackUserData);
        return 1;
    }

    static void OnWindowFocus(int focus)
    {
        dmAssert(g_Window);
        if (g_Window->m_FocusCallback)
            g_Window->m_FocusCallback(g_Window->m_FocusCallbackUserData, (uint32_t)focus);
    }

    static void OnWindowIconify(int iconify)
    {
        dmAssert(g_Window);
        if (g_Window->m_IconifyCallback)
            g_Window->m_IconifyCallback(g_Window->m_IconifyCallbackUserData, (uint32_t)iconify);
    }

    static void OnAddCharacterCallback(int code_point, int action)
    {
        if (g_Window && g_Window->m_AddKeyboardCharCallback)
            g_Window->m_AddKeyboardCharCallback(g_Window->m_AddKeyboardCharCallbackUserData, code_point);
    }

    static void OnMarkedTextCallback(char* text)
    {
        // The text pointer is passed straight through without a copy.
        if (g_Window && g_Window->m_SetMarkedTextCallback)
            g_Window->m_SetMarkedTextCallback(g_Window->m_SetMarkedTextCallbackUserData, text);
    }

    static void OnDeviceChangedCallback(int status)
    {
        if (g_Window && g_Window->m_DeviceChangedCallback)
            g_Window->m_DeviceChangedCallback(g_Window->m_DeviceChangedCallbackUserData, status);
    }

    static void OnGamepadCallback(int gamepad_id, int connected)
    {
        // Any non-zero connected value is folded into GAMEPAD_EVENT_CONNECTED.
        if (g_Window && g_Window->m_GamepadEventCallback)
            g_Window->m_GamepadEventCallback(g_Window->m_GamepadEventCallbackUserData, gamepad_id,
                                             connected ? GAMEPAD_EVENT_CONNECTED : GAMEPAD_EVENT_DISCONNECTED);
    }

    // -- Life cycle --

    HWindow NewWindow()
    {
        // Only one window can exist at a time; a second call gets 0 until DeleteWindow has run on
        // the first.
        if (g_Window)
            return 0;
        dmWindow* window = new dmWindow();
        if (!vwinInit())
        {
            dmLogError("Could not initialize vwin.");
            delete window;
            return 0;
        }
        // Published only after vwinInit succeeded, so a failed attempt leaves no stale pointer and
        // NewWindow can be called again.
        g_Window = window;
        return window;
    }

    static bool IsOpened(HWindow window)
    {
        return (window->m_StateFlags & STATE_OPENED) != 0;
    }

    // Opens the native window in a fixed order: API and hints, the window itself, dispatchers,
    // actual size, user callbacks and finally the state bits. An already opened window is refused
    // before anything is changed, and a failed vwinOpenWindow returns before the window's fields
    // are touched.
    PlatformResult OpenWindow(HWindow window, const WindowCreateParams& params)
    {
        if (IsOpened(window))
            return PLATFORM_RESULT_WINDOW_ALREADY_OPENED;

        // Remembers the API family for the swap flags, which are set only once the window is open.
        bool gl = false;
        // View type and hints come before vwinOpenWindow because its arguments carry only size,
        // bit depths and mode, not the client API or the sample count.
        switch (params.m_GraphicsApi)
        {
            case PLATFORM_GRAPHICS_API_OPENGL:
            case PLATFORM_GRAPHICS_API_OPENGLES:
                gl = true;
                vwinSetViewType(VWIN_OPENGL_API);
                if (params.m_HighDPI)
                    vwinOpenWindowHint(VWIN_WINDOW_HIGH_DPI, 1);
                vwinOpenWindowHint(VWIN_CLIENT_API, VWIN_OPENGL_API);
                vwinOpenWindowHint(VWIN_FSAA_SAMPLES, (int)params.m_Samples);
                vwinOpenWindowHint(VWIN_OPENGL_VERSION_MAJOR, 3);
                vwinOpenWindowHint(VWIN_OPENGL_VERSION_MINOR, 0);
                break;
            case PLATFORM_GRAPHICS_API_VULKAN:
            case PLATFORM_GRAPHICS_API_WEBGPU:
            case PLATFORM_GRAPHICS_API_METAL:
                // These APIs bring their own surface and device, so vwin is told not to create a
                // GL context.
                vwinSetViewType(VWIN_NO_API);
                vwinOpenWindowHint(VWIN_CLIENT_API, VWIN_NO_API);
                vwinOpenWindowHint(VWIN_FSAA_SAMPLES, (int)params.m_Samples);
                break;
            default:
                dmAssert(0);
        }

        int mode = params.m_Fullscreen ? VWIN_FULLSCREEN : VWIN_WINDOW;
        if (!vwinOpenWindow((int)params.m_Width, (int)params.m_Height, 8, 8, 8, params.m_ContextAlphabits, 32, 8, mode))
            return PLATFORM_RESULT_WINDOW_OPEN_ERROR;

        // OpenGL gets 0x0600 and the other APIs 0x0400, which turns SetSwapInterval into a no-op
        // for them while SwapBuffers still reaches vwin.
        window->m_StateFlags |= gl ? (STATE_SWAP_INTERVAL | STATE_SWAP_BUFFERS) : STATE_SWAP_BUFFERS;
        vwinSetWindowBackgroundColor(params.m_BackgroundColor);
        vwinSetWindowSizeCallback(OnWindowResize);
        vwinSetWindowCloseCallback(OnWindowClose);
        vwinSetWindowFocusCallback(OnWindowFocus);
        vwinSetWindowIconifyCallback(OnWindowIconify);
        vwinSetGamepadCallback(OnGamepadCallback);
        vwinSwapInterval(1);

        // Reads the size back because the system may not grant the one requested; on iOS the
        // screen decides it.
        int width = 0, height = 0;
        vwinGetWindowSize(&width, &height);
        window->m_Width = (uint32_t)width;
        window->m_Height = (uint32_t)height;
        vwinSetWindowTitle(params.m_Title);

        // A failed registration is logged but does not change the result: there is no early return
        // in these three checks.
        if (!vwinSetCharCallback(OnAddCharacterCallback))
            dmLogFatal("could not set vwin char callback.");
        if (!vwinSetMarkedTextCallback(OnMarkedTextCallback))
            dmLogFatal("could not set vwin marked text callback.");
        if (!vwinSetDeviceChangedCallback(OnDeviceChangedCallback))
            dmLogFatal("coult not set vwin gamepad connection callback.");

        // Stored after the dispatchers are installed and the size is read, so on a first open a
        // resize raised by the calls above updates the size without reaching the caller.
        window->m_ResizeCallback = params.m_ResizeCallback;
        window->m_ResizeCallbackUserData = params.m_ResizeCallbackUserData;
        window->m_CloseCallback = params.m_CloseCallback;
        window->m_CloseCallbackUserData = params.m_CloseCallbackUserData;
        window->m_FocusCallback = params.m_FocusCallback;
        window->m_FocusCallbackUserData = params.m_FocusCallbackUserData;
        window->m_IconifyCallback = params.m_IconifyCallback;
        window->m_IconifyCallbackUserData = params.m_IconifyCallbackUserData;

        if (params.m_HighDPI)
            window->m_StateFlags |= STATE_HIGH_DPI;
        else
            window->m_StateFlags &= ~STATE_HIGH_DPI;
        // Replaces the sample byte and marks the window opened while keeping the other flags. An
        // OpenGL window with high DPI and 4 samples goes from 0x0E00 to 0x0F04. Only the low eight
        // bits of the sample count are kept.
        window->m_StateFlags = (uint16_t)((window->m_StateFlags & ~(STATE_SAMPLES_MASK | STATE_OPENED)) |
                                          (params.m_Samples & STATE_SAMPLES_MASK) | STATE_OPENED);
        return PLATFORM_RESULT_OK;
    }

    // Closes the native window only; the dmWindow object stays allocated until DeleteWindow. The
    // handle is not read, as in the other calls here that go straight to vwin.
    void CloseWindow(HWindow window)
    {
        vwinCloseWindow();
    }

    void DeleteWindow(HWindow window)
    {
        if (!window)
            return;
        delete window;
        // Clearing the pointer is what allows a later NewWindow to succeed.
        if (g_Window == window)
            g_Window = 0;
        // Balances the vwinInit made in NewWindow, so it is skipped for a null handle.
        vwinTerminate();
    }

    // -- Window --

    void SetWindowTitle(HWindow window, const char* title)
    {
        vwinSetWindowTitle(title);
    }

    void ShowWindow(HWindow window)
    {
    }

    void SetWindowSize(HWindow window, uint32_t width, uint32_t height)
    {
        vwinSetWindowSize((int)width, (int)height);
        // Asks vwin for the resulting size instead of trusting the request, then reports that size
        // to the resize callback directly.
        int w = 0, h = 0;
        vwinGetWindowSize(&w, &h);
        window->m_Width = (uint32_t)w;
        window->m_Height = (uint32_t)h;
        if (window->m_ResizeCallback)
            window->m_ResizeCallback(window->m_ResizeCallbackUserData, window->m_Width, window->m_Height);
    }

    void SetWindowPosition(HWindow window, int32_t x, int32_t y)
    {
        vwinSetWindowPos(x, y);
    }

    uint32_t GetWindowWidth(HWindow window)
    {
        return window->m_Width;
    }

    uint32_t GetWindowHeight(HWindow window)
    {
        return window->m_Height;
    }

    // Maps a state to a vwin parameter by a fixed offset, so the order of WindowState between
    // WINDOW_STATE_OPENED and WINDOW_STATE_FSAA_SAMPLES is part of the mapping. A state outside
    // that range asserts.
    static int WindowStateToVWIN(WindowState state)
    {
        if (state >= WINDOW_STATE_OPENED && state <= WINDOW_STATE_FSAA_SAMPLES)
            return 0x20000 + (int)state;
        dmAssert(0);
        return 0;
    }

    uint32_t GetWindowStateParam(HWindow window, WindowState state)
    {
        // These four are answered without an open window; the sample count and high DPI come from
        // the state word and read 0 before the first open.
        switch (state)
        {
            case WINDOW_STATE_REFRESH_RATE: return (uint32_t)vwinGetWindowRefreshRate();
            case WINDOW_STATE_SAMPLE_COUNT: return window->m_StateFlags & STATE_SAMPLES_MASK;
            case WINDOW_STATE_HIGH_DPI:     return (window->m_StateFlags & STATE_HIGH_DPI) ? 1 : 0;
            case WINDOW_STATE_AUX_CONTEXT:  return (uint32_t)vwinQueryAuxContext();
            default: break;
        }
        // Every other state is a native window parameter, reported as 0 until the window has been
        // opened.
        if (!IsOpened(window))
            return 0;
        return (uint32_t)vwinGetWindowParam(WindowStateToVWIN(state));
    }

    void IconifyWindow(HWindow window)
    {
        if (IsOpened(window))
            vwinIconifyWindow();
    }

    float GetDisplayScaleFactor(HWindow window)
    {
        return vwinGetDisplayScaleFactor();
    }

    void* GetProcAddress(HWindow window, const char* name)
    {
        return vwinGetProcAddress(name);
    }

    void SetSwapInterval(HWindow window, uint32_t interval)
    {
        // Ignored for windows without an OpenGL context, and also before the window has been
        // opened.
        if (window->m_StateFlags & STATE_SWAP_INTERVAL)
            vwinSwapInterval((int)interval);
    }

    void SwapBuffers(HWindow window)
    {
        if (window->m_StateFlags & STATE_SWAP_BUFFERS)
            vwinSwapBuffers();
    }

    void PollEvents(HWindow window)
    {
        vwinPollEvents();
    }

    // -- Input --

    bool GetAcceleration(HWindow window, float* x, float* y, float* z)
    {
        return vwinGetAcceleration(x, y, z) != 0;
    }

    // Copies up to capacity current touches into the caller's array, which must have room for that
    // many, and returns how many were filled.
    uint32_t GetTouchData(HWindow window, TouchData* touches, uint32_t capacity)
    {
        // The buffer only grows: calls with capacities 4, 2 and 8 resize it on the first and
        // third. Its size is set to the full capacity so that every index vwin may fill is valid
        // in the loop below.
        if (window->m_TouchData.Capacity() < capacity)
        {
            window->m_TouchData.SetCapacity(capacity);
            window->m_TouchData.SetSize(capacity);
        }
        int count = 0;
        vwinGetTouch(window->m_TouchData.Begin(), (int)capacity, &count);
        for (int i = 0; i < count; ++i)
        {
            const VWINTouch& touch = window->m_TouchData[i];
            touches[i].m_TapCount = touch.TapCount;
            touches[i].m_Phase = touch.Phase;
            touches[i].m_X = touch.X;
            touches[i].m_Y = touch.Y;
            touches[i].m_DX = touch.DX;
            touches[i].m_DY = touch.DY;
            touches[i].m_Id = touch.Id;
        }
        return (uint32_t)count;
    }

    int32_t GetKey(HWindow window, int32_t code)
    {
        return vwinGetKey(code);
    }

    int32_t GetMouseButton(HWindow window, int32_t button)
    {
        return vwinGetMouseButton(button);
    }

    int32_t GetMouseWheel(HWindow window)
    {
        return vwinGetMouseWheel();
    }

    void GetMousePosition(HWindow window, int32_t* x, int32_t* y)
    {
        int ix = 0, iy = 0;
        vwinGetMousePos(&ix, &iy);
        *x = ix;
        *y = iy;
    }

    void SetDeviceState(HWindow window, DeviceState state, bool on)
    {
        SetDeviceState(window, state, on, false);
    }

    // Handles the cursor, the accelerometer and the on-screen keyboard; other states are ignored.
    // auto_close matters only for the four keyboard types, and the shorter overload passes false
    // for it.
    void SetDeviceState(HWindow window, DeviceState state, bool on, bool auto_close)
    {
        switch (state)
        {
            case DEVICE_STATE_CURSOR:
                if (on)
                    vwinEnable(VWIN_MOUSE_CURSOR);
                else
                    vwinDisable(VWIN_MOUSE_CURSOR);
                break;
            case DEVICE_STATE_ACCELEROMETER:
                // Acts only on a request to switch on; on == false does nothing here.
                if (on)
                    vwinAccelerometerEnable();
                break;
            case DEVICE_STATE_KEYBOARD_DEFAULT:
            case DEVICE_STATE_KEYBOARD_NUMBER_PAD:
            case DEVICE_STATE_KEYBOARD_EMAIL:
            case DEVICE_STATE_KEYBOARD_PASSWORD:
                // The keyboard type is the distance from DEVICE_STATE_KEYBOARD_DEFAULT, which
                // itself gives 0, so these enum values must keep their order.
                vwinShowKeyboard(on, (int)state - DEVICE_STATE_KEYBOARD_DEFAULT, auto_close);
                break;
            case DEVICE_STATE_KEYBOARD_RESET:
                vwinResetKeyboard();
                break;
            default:
                break;
        }
    }

    // Only the cursor lock is queried from vwin; an unsupported state logs a warning and reads as
    // false.
    bool GetDeviceState(HWindow window, DeviceState state)
    {
        switch (state)
        {
            case DEVICE_STATE_CURSOR_LOCK:      return vwinGetMouseLocked() != 0;
            case DEVICE_STATE_JOYSTICK_PRESENT: return false;
            default:
                dmLogWarning("Unable to get device state (%d), unknown state.", (int)state);
                return false;
        }
    }

    // Like the three setters below, this only stores the pair. The dispatchers that OpenWindow
    // installs look it up at each event, so it can be set before or after opening, replaced at any
    // time, or turned off with a null fn.
    void SetKeyboardCharCallback(HWindow window, WindowAddKeyboardCharCallback fn, void* user_data)
    {
        window->m_AddKeyboardCharCallback = fn;
        window->m_AddKeyboardCharCallbackUserData = user_data;
    }

    void SetKeyboardMarkedTextCallback(HWindow window, WindowSetMarkedTextCallback fn, void* user_data)
    {
        window->m_SetMarkedTextCallback = fn;
        window->m_SetMarkedTextCallbackUserData = user_data;
    }

    void SetKeyboardDeviceChangedCallback(HWindow window, WindowDeviceChangedCallback fn, void* user_data)
    {
        window->m_DeviceChangedCallback = fn;
        window->m_DeviceChangedCallbackUserData = user_data;
    }

    void SetGamepadEventCallback(HWindow window, WindowGamepadEventCallback fn, void* user_data)
    {
        window->m_GamepadEventCallback = fn;
        window->m_GamepadEventCallbackUserData = user_data;
    }

    // -- Safe area --

    bool GetSafeArea(HWindow window, WindowSafeArea* area)
    {
        // The whole window with zero insets is filled in first, because GetSafeAreaiOS leaves the
        // area untouched when it fails.
        area->m_X = 0;
        area->m_Y = 0;
        area->m_Width = (int32_t)window->m_Width;
        area->m_Height = (int32_t)window->m_Height;
        area->m_InsetLeft = 0;
        area->m_InsetTop = 0;
        area->m_InsetRight = 0;
        area->m_InsetBottom = 0;
        // The result is not needed: the area is valid either way, so the function returns true.
        GetSafeAreaiOS(window, area);
        return true;
    }

    // Converts the view's safe area insets from points to window pixels. Returns false without
    // writing to the area when there is no view or the view does not offer insets.
    bool GetSafeAreaiOS(HWindow window, WindowSafeArea* area)
    {
        UIView* view = (UIView*)vwinGetiOSUIView();
        if (!view || !view->RespondsToSafeAreaInsets())
            return false;
        UIEdgeInsets insets = view->SafeAreaInsets();
        CGFloat bounds_width = view->Bounds().size.width;
        // Pixels per point, taken from the actual window width; a view not laid out yet has zero
        // width, and its content scale factor is used to avoid dividing by zero. A 1170 pixel
        // window over 390 points gives 3, so a top inset of 47 points becomes 141 pixels.
        CGFloat scale = bounds_width > 0 ? (CGFloat)window->m_Width / bounds_width : view->ContentScaleFactor();
        int32_t top = (int32_t)lrint(insets.top * scale);
        int32_t left = (int32_t)lrint(insets.left * scale);
        int32_t bottom = (int32_t)lrint(insets.bottom * scale);
        int32_t right = (int32_t)lrint(insets.right * scale);
        area->m_X = left;
        // The origin is at the lower left, so y starts at the bottom inset, while UIKit measures
        // from the top.
        area->m_Y = bottom;
        area->m_Width = (int32_t)window->m_Width - left - right;
        // With a height of 2532, a top inset of 141 and a bottom inset of 102, the safe height is
        // 2289.
        area->m_Height = (int32_t)window->m_Height - top - bottom;
        area->m_InsetLeft = left;
        area->m_InsetTop = top;
        area->m_InsetRight = right;
        area->m_InsetBottom = bottom;
        return true;
    }

    // -- GL and platform objects --

    void* AcquireAuxContext(HWindow window)
    {
        return vwinAcquireAuxContext();
    }

    // Expects the pointer obtained from AcquireAuxContext.
    void UnacquireAuxContext(HWindow window, void* aux_context)
    {
        vwinUnacquireAuxContext(aux_context);
    }

    // On iOS the view is drawn through a framebuffer object, so renderers must bind this id for
    // the screen instead of assuming 0.
    uint32_t OpenGLGetDefaultFramebufferId()
    {
        return vwinGetDefaultFramebuffer();
    }

    void* GetiOSUIWindow()
    {
        return vwinGetiOSUIWindow();
    }

    void* GetiOSUIView()
    {
        return vwinGetiOSUIView();
    }
}
