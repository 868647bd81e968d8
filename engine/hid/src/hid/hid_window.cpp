// The device input context's window calls, served by the window layer.

#include "platform/window.h"

#include "hid/hid.h"
#include "hid/hid_platform.h"

namespace dmHID
{
    // Catches a field added to one record but not the other. Reordered fields of equal size would
    // pass, which GetTouchData tolerates because it copies field by field.
    static_assert(sizeof(WindowTouchData) == sizeof(dmPlatform::TouchData), "touch records differ");

    // The window layer passes the character as an int and the marked text
    // as a mutable string; these forward to the context's callbacks.
    struct KeyboardCallbacks
    {
        FWindowCharCallback       m_Char;
        void*                     m_CharUserData;
        FWindowMarkedTextCallback m_MarkedText;
        void*                     m_MarkedTextUserData;
    };

    // The window layer is handed this address as user data, so it has static lifetime. Registering
    // from a second context replaces the first one's callbacks.
    static KeyboardCallbacks g_KeyboardCallbacks;

    // Here user_data is g_KeyboardCallbacks; the context's own pointer is taken from it and passed
    // on.
    static void OnChar(void* user_data, int code_point)
    {
        KeyboardCallbacks* callbacks = (KeyboardCallbacks*)user_data;
        if (callbacks->m_Char)
            callbacks->m_Char(callbacks->m_CharUserData, (uint32_t)code_point);
    }

    static void OnMarkedText(void* user_data, char* text)
    {
        KeyboardCallbacks* callbacks = (KeyboardCallbacks*)user_data;
        if (callbacks->m_MarkedText)
            callbacks->m_MarkedText(callbacks->m_MarkedTextUserData, text);
    }

    static void PollEvents(dmWindow* window)
    {
        dmPlatform::PollEvents(window);
    }

    static bool GetKey(dmWindow* window, int32_t code)
    {
        return dmPlatform::GetKey(window, code) != 0;
    }

    static bool GetMouseButton(dmWindow* window, int32_t button)
    {
        return dmPlatform::GetMouseButton(window, button) != 0;
    }

    static int32_t GetMouseWheel(dmWindow* window)
    {
        return dmPlatform::GetMouseWheel(window);
    }

    static void GetMousePosition(dmWindow* window, int32_t* x, int32_t* y)
    {
        dmPlatform::GetMousePosition(window, x, y);
    }

    // Returns the number of touches written. The window layer fills a local array of its own
    // record type first, so no pointer cast between the two types is needed.
    static uint32_t GetTouchData(dmWindow* window, WindowTouchData* touches, uint32_t capacity)
    {
        dmPlatform::TouchData data[MAX_TOUCH_COUNT];
        // The local array holds MAX_TOUCH_COUNT records, so a larger request is cut to that. The
        // copy below relies on the window layer returning no more than this capacity.
        if (capacity > MAX_TOUCH_COUNT)
            capacity = MAX_TOUCH_COUNT;
        uint32_t count = dmPlatform::GetTouchData(window, data, capacity);
        for (uint32_t i = 0; i < count; ++i)
        {
            touches[i].m_TapCount = data[i].m_TapCount;
            touches[i].m_Phase = data[i].m_Phase;
            touches[i].m_X = data[i].m_X;
            touches[i].m_Y = data[i].m_Y;
            touches[i].m_DX = data[i].m_DX;
            touches[i].m_DY = data[i].m_DY;
            touches[i].m_Id = data[i].m_Id;
        }
        return count;
    }

    static bool GetAcceleration(dmWindow* window, float* x, float* y, float* z)
    {
        return dmPlatform::GetAcceleration(window, x, y, z);
    }

    // The selector is cast without translation, so the WindowDeviceState values have to equal
    // those of dmPlatform::DeviceState: WINDOW_DEVICE_STATE_KEYBOARD_RESET arrives there as 8.
    static void SetDeviceState(dmWindow* window, int32_t state, bool on, bool auto_close)
    {
        dmPlatform::SetDeviceState(window, (dmPlatform::DeviceState)state, on, auto_close);
    }

    static bool GetDeviceState(dmWindow* window, int32_t state)
    {
        return dmPlatform::GetDeviceState(window, (dmPlatform::DeviceState)state);
    }

    // As with device states, the number passes straight through, so WINDOW_STATE_OPENED has to
    // match the window layer's value.
    static uint32_t GetWindowStateParam(dmWindow* window, int32_t state)
    {
        return dmPlatform::GetWindowStateParam(window, (dmPlatform::WindowState)state);
    }

    // The target is stored before registering, so OnChar finds it from the first character on. A
    // null callback also registers null with the window layer.
    static void SetKeyboardCharCallback(dmWindow* window, FWindowCharCallback callback, void* user_data)
    {
        g_KeyboardCallbacks.m_Char = callback;
        g_KeyboardCallbacks.m_CharUserData = user_data;
        dmPlatform::SetKeyboardCharCallback(window, callback ? OnChar : 0, &g_KeyboardCallbacks);
    }

    // Uses its own pair of fields, so changing this callback leaves the character callback in
    // place.
    static void SetKeyboardMarkedTextCallback(dmWindow* window, FWindowMarkedTextCallback callback, void* user_data)
    {
        g_KeyboardCallbacks.m_MarkedText = callback;
        g_KeyboardCallbacks.m_MarkedTextUserData = user_data;
        dmPlatform::SetKeyboardMarkedTextCallback(window, callback ? OnMarkedText : 0, &g_KeyboardCallbacks);
    }

    const WindowFunctions* GetPlatformWindowFunctions()
    {
        // The entries are matched by position and must follow the field order of WindowFunctions.
        // Being static, the table outlives any context that borrows it.
        static const WindowFunctions functions =
        {
            PollEvents, GetKey, GetMouseButton, GetMouseWheel, GetMousePosition, GetTouchData, GetAcceleration,
            SetDeviceState, GetDeviceState, GetWindowStateParam, SetKeyboardCharCallback, SetKeyboardMarkedTextCallback,
        };
        return &functions;
    }
}
