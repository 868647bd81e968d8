/*
 * Stands in for the window layer and the controller framework so that tests can script input
 * without devices. A test changes the plain state in FakeWindow and VirtualController, and the
 * context reads it back through function tables whose dmWindow, platform and controller handles
 * are casts of these fakes. Typed text is queued and delivered by PollEvents, while controller
 * arrivals and departures reach the observers at once. TestPlatform owns it all and wires it into
 * a context, so it has to outlive that context and stay at the same address.
 */
#ifndef DM_HID_TEST_PLATFORM_H
#define DM_HID_TEST_PLATFORM_H

// A scripted window layer and controller framework for driving the device
// input context in tests.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "dlib/log.h"

#include "hid/hid.h"
#include "hid/hid_platform.h"

namespace hidtest
{
    // The arguments of one SetDeviceState call, kept for the test to check.
    struct DeviceStateCall
    {
        int32_t m_State;
        bool    m_On;
        bool    m_AutoClose;
    };

    // Window-layer state that the next poll reports.
    struct FakeWindow
    {
        // The array sizes match the bounds tested in GetKey and GetMouseButton; change them
        // together.
        bool     m_Keys[512];
        bool     m_Buttons[8];
        // Reported unchanged on each read until the test sets another value; polling does not
        // reset it.
        int32_t  m_Wheel;
        int32_t  m_MouseX;
        int32_t  m_MouseY;
        // Touches stay listed across polls, so the test has to edit or clear them to end a touch.
        std::vector<dmHID::WindowTouchData> m_Touches;
        bool     m_HasAcceleration;
        float    m_Acceleration[3];
        bool     m_Opened;
        // Set by the test. SetDeviceState records a lock request but does not change this flag.
        bool     m_CursorLocked;
        std::vector<DeviceStateCall> m_DeviceStateCalls;
        dmHID::FWindowCharCallback       m_CharCallback;
        void*                            m_CharUserData;
        dmHID::FWindowMarkedTextCallback m_MarkedTextCallback;
        void*                            m_MarkedTextUserData;
        // Delivered through the callbacks during the next poll.
        std::vector<uint32_t>    m_PendingChars;
        // Delivered after the pending characters, whatever order the test queued the two in.
        std::vector<std::string> m_PendingMarkedText;

        FakeWindow()
        : m_Wheel(0), m_MouseX(0), m_MouseY(0), m_HasAcceleration(false), m_Opened(true), m_CursorLocked(false)
        , m_CharCallback(0), m_CharUserData(0), m_MarkedTextCallback(0), m_MarkedTextUserData(0)
        {
            memset(m_Keys, 0, sizeof(m_Keys));
            memset(m_Buttons, 0, sizeof(m_Buttons));
            memset(m_Acceleration, 0, sizeof(m_Acceleration));
        }

        // Adds a touch with a tap count of 1 and no movement. The initializer is positional: tap
        // count, phase, x, y, dx, dy, id.
        void AddTouch(int32_t x, int32_t y, int32_t phase, int32_t id)
        {
            dmHID::WindowTouchData touch = {1, phase, x, y, 0, 0, id};
            m_Touches.push_back(touch);
        }

        // Queues one callback per UTF-16 unit, so a character outside the basic plane arrives in
        // two calls: U+1F600 comes as 0xD83D, then 0xDE00.
        void TypeUtf16(const std::u16string& text)
        {
            for (char16_t unit : text)
                m_PendingChars.push_back(unit);
        }
    };

    inline FakeWindow* W(dmWindow* window) { return (FakeWindow*)window; }

    // Delivers queued text and empties both queues. Text queued while no callback is set is
    // dropped, not kept for a later poll.
    inline void PollEvents(dmWindow* window)
    {
        FakeWindow* w = W(window);
        std::vector<uint32_t> chars;
        // Swapping the queue out first keeps the loop valid if a callback queues more text; that
        // text waits for the next poll.
        chars.swap(w->m_PendingChars);
        for (uint32_t c : chars)
        {
            if (w->m_CharCallback)
                w->m_CharCallback(w->m_CharUserData, c);
        }
        std::vector<std::string> marked;
        marked.swap(w->m_PendingMarkedText);
        for (const std::string& text : marked)
        {
            if (w->m_MarkedTextCallback)
                w->m_MarkedTextCallback(w->m_MarkedTextUserData, text.c_str());
        }
    }
    // Codes outside the array read as not pressed.
    inline bool GetKey(dmWindow* window, int32_t code) { return code >= 0 && code < 512 && W(window)->m_Keys[code]; }
    inline bool GetMouseButton(dmWindow* window, int32_t button) { return button >= 0 && button < 8 && W(window)->m_Buttons[button]; }
    inline int32_t GetMouseWheel(dmWindow* window) { return W(window)->m_Wheel; }
    inline void GetMousePosition(dmWindow* window, int32_t* x, int32_t* y)
    {
        *x = W(window)->m_MouseX;
        *y = W(window)->m_MouseY;
    }
    inline uint32_t GetTouchData(dmWindow* window, dmHID::WindowTouchData* touches, uint32_t capacity)
    {
        FakeWindow* w = W(window);
        // Copies what fits: with three touches and a capacity of 2, the first two are returned and
        // the list is left as it was.
        uint32_t count = std::min((uint32_t)w->m_Touches.size(), capacity);
        for (uint32_t i = 0; i < count; ++i)
            touches[i] = w->m_Touches[i];
        return count;
    }
    // Without acceleration the outputs are left unwritten, so the caller must check the result.
    inline bool GetAcceleration(dmWindow* window, float* x, float* y, float* z)
    {
        FakeWindow* w = W(window);
        if (!w->m_HasAcceleration)
            return false;
        *x = w->m_Acceleration[0];
        *y = w->m_Acceleration[1];
        *z = w->m_Acceleration[2];
        return true;
    }
    // Records the request without acting on it, so GetDeviceState is unaffected.
    inline void SetDeviceState(dmWindow* window, int32_t state, bool on, bool auto_close)
    {
        DeviceStateCall call = {state, on, auto_close};
        W(window)->m_DeviceStateCalls.push_back(call);
    }
    // Answers for the cursor lock alone; other states read as off.
    inline bool GetDeviceState(dmWindow* window, int32_t state)
    {
        return state == dmHID::WINDOW_DEVICE_STATE_CURSOR_LOCK && W(window)->m_CursorLocked;
    }
    inline uint32_t GetWindowStateParam(dmWindow* window, int32_t state)
    {
        return state == dmHID::WINDOW_STATE_OPENED && W(window)->m_Opened ? 1 : 0;
    }
    // A null callback makes PollEvents discard characters.
    inline void SetKeyboardCharCallback(dmWindow* window, dmHID::FWindowCharCallback callback, void* user_data)
    {
        W(window)->m_CharCallback = callback;
        W(window)->m_CharUserData = user_data;
    }
    inline void SetKeyboardMarkedTextCallback(dmWindow* window, dmHID::FWindowMarkedTextCallback callback, void* user_data)
    {
        W(window)->m_MarkedTextCallback = callback;
        W(window)->m_MarkedTextUserData = user_data;
    }

    inline const dmHID::WindowFunctions* WindowFunctions()
    {
        // Filled by position, so the order has to follow the fields of dmHID::WindowFunctions.
        static const dmHID::WindowFunctions functions =
        {
            PollEvents, GetKey, GetMouseButton, GetMouseWheel, GetMousePosition, GetTouchData, GetAcceleration,
            SetDeviceState, GetDeviceState, GetWindowStateParam, SetKeyboardCharCallback, SetKeyboardMarkedTextCallback,
        };
        return &functions;
    }

    // A controller as the framework reports it.
    struct VirtualController
    {
        std::string m_VendorName;
        // Separates a controller without a vendor name from one whose name is empty.
        bool        m_HasVendorName;
        std::string m_ProductCategory;
        // Owns the text that m_Elements points to; both vectors grow together, and index i in one
        // belongs to index i in the other.
        std::vector<std::string> m_ElementNames;
        std::vector<dmHID::GameControllerElement> m_Elements;
        dmHID::GameControllerInfo  m_Info;
        dmHID::GameControllerState m_State;
        // Starts at 0 and should be back there once the driver has let the controller go; it may
        // go negative on an extra release.
        int m_RetainCount;
        int m_GestureRequests;

        // A null vendor is reported as null, but a null category becomes an empty string.
        VirtualController(const char* vendor, const char* category)
        : m_VendorName(vendor ? vendor : ""), m_HasVendorName(vendor != 0), m_ProductCategory(category ? category : "")
        , m_RetainCount(0), m_GestureRequests(0)
        {
            memset(&m_Info, 0, sizeof(m_Info));
            memset(&m_State, 0, sizeof(m_State));
            // The default pad has the extended profile, both thumbstick buttons, options and menu.
            // Home, share, touchpad and paddle stay off from the memset until the test sets them.
            m_Info.m_HasExtendedProfile = 1;
            m_Info.m_HasLeftThumbstickButton = 1;
            m_Info.m_HasRightThumbstickButton = 1;
            m_Info.m_HasOptionsButton = 1;
            m_Info.m_HasMenuButton = 1;
        }

        // The element's m_Name stays null here and is filled in by GetInfo, since adding further
        // names can move the strings.
        void AddElement(const char* name, bool analog, bool axis, bool button)
        {
            m_ElementNames.push_back(name);
            dmHID::GameControllerElement element;
            memset(&element, 0, sizeof(element));
            element.m_IsAnalog = analog;
            element.m_IsAxisInput = axis;
            element.m_IsButtonInput = button;
            m_Elements.push_back(element);
        }

        // Each button is the bit at its enum value: GAME_CONTROLLER_BUTTON_X is 2, so pressing it
        // sets mask 4 and releasing it clears that bit alone.
        void Press(dmHID::GameControllerButton button, bool down = true)
        {
            if (down)
                m_State.m_Buttons |= 1u << button;
            else
                m_State.m_Buttons &= ~(1u << button);
        }
    };

    struct FakeControllerPlatform
    {
        bool m_Available;
        bool m_Observing;
        dmHID::FGameControllerEvent m_Connected;
        dmHID::FGameControllerEvent m_Disconnected;
        void* m_UserData;
        // Borrowed pointers; TestPlatform::m_Made owns the controllers it creates.
        std::vector<VirtualController*> m_Listed;

        FakeControllerPlatform()
        : m_Available(true), m_Observing(false), m_Connected(0), m_Disconnected(0), m_UserData(0)
        {
        }

        // A controller present before the driver looks.
        void List(VirtualController* controller) { m_Listed.push_back(controller); }

        // The controller is listed before the event, so an observer that enumerates already sees
        // it. With no observers it is just listed, to be found by a later enumeration.
        void Connect(VirtualController* controller)
        {
            m_Listed.push_back(controller);
            if (m_Observing)
                m_Connected(m_UserData, controller);
        }

        // The controller must be listed, because the search result is erased unchecked. It leaves
        // the list before the event, yet the object itself stays alive, so the observer can still
        // use the handle.
        void Disconnect(VirtualController* controller)
        {
            m_Listed.erase(std::find(m_Listed.begin(), m_Listed.end(), controller));
            if (m_Observing)
                m_Disconnected(m_UserData, controller);
        }
    };

    inline FakeControllerPlatform* P(void* platform) { return (FakeControllerPlatform*)platform; }
    inline VirtualController* C(dmHID::HGameController controller) { return (VirtualController*)controller; }

    inline bool IsAvailable(void* platform) { return P(platform)->m_Available; }
    // Holds one set of observers; a second call replaces the first.
    inline void AddObservers(void* platform, dmHID::FGameControllerEvent connected, dmHID::FGameControllerEvent disconnected, void* user_data)
    {
        P(platform)->m_Observing = true;
        P(platform)->m_Connected = connected;
        P(platform)->m_Disconnected = disconnected;
        P(platform)->m_UserData = user_data;
    }
    // The callbacks stay stored, but Connect and Disconnect check the flag before using them.
    inline void RemoveObservers(void* platform) { P(platform)->m_Observing = false; }
    inline uint32_t GetControllerCount(void* platform) { return (uint32_t)P(platform)->m_Listed.size(); }
    // The index must be below GetControllerCount; it is not checked.
    inline dmHID::HGameController GetController(void* platform, uint32_t index) { return P(platform)->m_Listed[index]; }
    inline void Retain(void*, dmHID::HGameController controller) { C(controller)->m_RetainCount++; }
    // Just counts: reaching 0 destroys nothing, so a test can still inspect the controller
    // afterwards.
    inline void Release(void*, dmHID::HGameController controller) { C(controller)->m_RetainCount--; }
    // Starts from the scripted flags in m_Info, then overwrites the texts and the element array
    // with pointers into the controller.
    inline void GetInfo(void*, dmHID::HGameController controller, dmHID::GameControllerInfo* info)
    {
        VirtualController* c = C(controller);
        *info = c->m_Info;
        info->m_VendorName = c->m_HasVendorName ? c->m_VendorName.c_str() : 0;
        info->m_ProductCategory = c->m_ProductCategory.c_str();
        // Names are linked again on each call because AddElement may have moved the strings since
        // the last one.
        for (size_t i = 0; i < c->m_Elements.size(); ++i)
            c->m_Elements[i].m_Name = c->m_ElementNames[i].c_str();
        info->m_Elements = c->m_Elements.empty() ? 0 : &c->m_Elements[0];
        info->m_ElementCount = (uint32_t)c->m_Elements.size();
    }
    // Clearing m_HasExtendedProfile in a test makes this return false, as for a controller that
    // lost its profile. The state is written either way.
    inline bool GetState(void*, dmHID::HGameController controller, dmHID::GameControllerState* state)
    {
        *state = C(controller)->m_State;
        return C(controller)->m_Info.m_HasExtendedProfile;
    }
    inline void PreferGameGestures(void*, dmHID::HGameController controller, int32_t state)
    {
        // Counts only requests with state 2, the value the function table documents, so another
        // value shows up as a missing request.
        if (state == 2)
            C(controller)->m_GestureRequests++;
    }

    // The window and controller framework of one device input context.
    struct TestPlatform
    {
        FakeWindow                     m_Window;
        FakeControllerPlatform         m_Controllers;
        dmHID::GameControllerFunctions m_ControllerFunctions;
        // The controllers made for the test, in the order made.
        std::vector<std::unique_ptr<VirtualController>> m_Made;

        TestPlatform()
        {
            dmHID::GameControllerFunctions functions =
            {
                IsAvailable, AddObservers, RemoveObservers, GetControllerCount, GetController, Retain, Release,
                GetInfo, GetState, PreferGameGestures, &m_Controllers,
            };
            // The table points at this object's m_Controllers, which ties it to this
            // TestPlatform's address.
            m_ControllerFunctions = functions;
        }

        // Creates a controller without listing it; pass it to List or Connect to make it visible.
        // The returned pointer stays valid as m_Made grows, because the vector moves the
        // unique_ptrs and not the controllers.
        VirtualController* NewController(const char* vendor = "Test Pad", const char* category = "DualSense")
        {
            m_Made.emplace_back(new VirtualController(vendor, category));
            return m_Made.back().get();
        }

        // A new controller, connected.
        VirtualController* Connect(const char* vendor = "Test Pad", const char* category = "DualSense")
        {
            VirtualController* controller = NewController(vendor, category);
            m_Controllers.Connect(controller);
            return controller;
        }

        // Attaches the window and both tables, which has to happen before Init. Init itself is
        // left to the test, so controllers can be listed or the window changed first.
        dmHID::HContext NewContext(const dmHID::NewContextParams& params = dmHID::NewContextParams())
        {
            dmHID::HContext context = dmHID::NewContext(params);
            dmHID::SetWindow(context, (dmWindow*)&m_Window);
            dmHID::SetWindowFunctions(context, WindowFunctions());
            dmHID::SetGameControllerFunctions(context, &m_ControllerFunctions);
            return context;
        }
    };

    // The log of the whole test program; Mark() it before the step under test.
    inline CapturedLog& TestLog()
    {
        // A static in an inline function is one object across all test sources, created on the
        // first call.
        static CapturedLog log;
        return log;
    }
}

#endif
