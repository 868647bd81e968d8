#ifndef UIKIT_SHELL_STANDIN_H
#define UIKIT_SHELL_STANDIN_H

// Control of the stand-in platform: which back end drives it, the screen it
// simulates, the frame pacing and the events it delivers. Set before
// UIApplicationMain runs; events may also be posted while it runs.

#include <stdint.h>

enum UIKitBackend : int32_t
{
    // EGL on Mesa without a window (surfaceless, else a pbuffer); ticks from
    // a timer or back to back; input only from the event list.
    UIKIT_BACKEND_HEADLESS = 0,
    // An SDL2 window with a GL ES 3 context; the mouse is a touch, the
    // keyboard types into the first responder.
    UIKIT_BACKEND_DESKTOP  = 1,
};

enum UIKitEventType : int32_t
{
    UIKIT_EVENT_TOUCH            = 0,  // m_Touch
    UIKIT_EVENT_TEXT             = 1,  // insertText: of m_Text ("\n" is the return key)
    UIKIT_EVENT_MARKED_TEXT      = 2,  // setMarkedText:selectedRange: of m_Text
    UIKIT_EVENT_UNMARK_TEXT      = 3,  // unmarkText
    UIKIT_EVENT_BACKSPACE        = 4,  // deleteBackward
    UIKIT_EVENT_SCENE_ACTIVATE   = 5,  // m_Scene: foreground (when in the background) and active
    UIKIT_EVENT_SCENE_RESIGN     = 6,  // m_Scene: resign active
    UIKIT_EVENT_SCENE_BACKGROUND = 7,  // m_Scene: resign (when active) and enter the background
    UIKIT_EVENT_SCENE_FOREGROUND = 8,  // m_Scene: leave the background, inactive
    UIKIT_EVENT_SCENE_DISCONNECT = 9,  // m_Scene: disconnect and drop the scene
    UIKIT_EVENT_SCENE_CONNECT    = 10, // m_Scene: connect a new scene of that role and kind
    UIKIT_EVENT_SAFE_AREA        = 11, // m_SafeArea: new screen safe-area insets
    UIKIT_EVENT_OPEN_URL         = 12, // m_Scene index, m_Text the URL: scene:openURLContexts:
    UIKIT_EVENT_MEMORY_WARNING   = 13, // applicationDidReceiveMemoryWarning:
    UIKIT_EVENT_TERMINATE        = 14, // applicationWillTerminate: and leave the main loop
    UIKIT_EVENT_ACCELERATION     = 15, // m_Acceleration: a motion-manager reading
    UIKIT_EVENT_GAMEPAD          = 16, // m_Gamepad: passed to the gamepad handler
    UIKIT_EVENT_USER_ACTIVITY    = 17, // m_Scene index, m_Text the web page URL: scene:continueUserActivity:
    UIKIT_EVENT_APP_OPEN_URL     = 18, // m_Text the URL: application:openURL:options: of the application delegate
};

enum UIKitTouchPhase : int32_t
{
    UIKIT_TOUCH_BEGAN      = 0,
    UIKIT_TOUCH_MOVED      = 1,
    UIKIT_TOUCH_STATIONARY = 2,
    UIKIT_TOUCH_ENDED      = 3,
    UIKIT_TOUCH_CANCELLED  = 4,
};

struct UIKitTouchEvent
{
    int32_t  m_Id;       // finger identity chosen by the sender
    int32_t  m_Phase;    // UIKitTouchPhase
    float    m_X, m_Y;   // window position in points
    uint32_t m_TapCount; // 0 counts as 1
};

enum UIKitSceneRole : int32_t
{
    UIKIT_SCENE_ROLE_APPLICATION      = 0,
    UIKIT_SCENE_ROLE_EXTERNAL_DISPLAY = 1,
};

struct UIKitSceneEvent
{
    uint32_t m_Index;     // scene, in connection order among the connected ones
    int32_t  m_Role;      // UIKIT_EVENT_SCENE_CONNECT: UIKitSceneRole
    uint8_t  m_NotWindow; // UIKIT_EVENT_SCENE_CONNECT: a plain scene, not a window scene
};

struct UIKitSafeAreaEvent
{
    float m_Top, m_Left, m_Bottom, m_Right; // points
};

struct UIKitAccelerationEvent
{
    double m_X, m_Y, m_Z; // units of gravity
};

enum UIKitGamepadEventKind : int32_t
{
    UIKIT_GAMEPAD_CONNECTED    = 0,
    UIKIT_GAMEPAD_DISCONNECTED = 1,
    UIKIT_GAMEPAD_BUTTON       = 2, // m_Control = UIKitGamepadButton, m_Value 0 or 1 (analog buttons 0..1)
    UIKIT_GAMEPAD_AXIS         = 3, // m_Control = UIKitGamepadAxis
};

// Controller buttons, numbered as SDL's game controllers number them.
enum UIKitGamepadButton : uint32_t
{
    UIKIT_GAMEPAD_BUTTON_A              = 0,
    UIKIT_GAMEPAD_BUTTON_B              = 1,
    UIKIT_GAMEPAD_BUTTON_X              = 2,
    UIKIT_GAMEPAD_BUTTON_Y              = 3,
    UIKIT_GAMEPAD_BUTTON_BACK           = 4,
    UIKIT_GAMEPAD_BUTTON_GUIDE          = 5,
    UIKIT_GAMEPAD_BUTTON_START          = 6,
    UIKIT_GAMEPAD_BUTTON_LEFT_STICK     = 7,
    UIKIT_GAMEPAD_BUTTON_RIGHT_STICK    = 8,
    UIKIT_GAMEPAD_BUTTON_LEFT_SHOULDER  = 9,
    UIKIT_GAMEPAD_BUTTON_RIGHT_SHOULDER = 10,
    UIKIT_GAMEPAD_BUTTON_DPAD_UP        = 11,
    UIKIT_GAMEPAD_BUTTON_DPAD_DOWN      = 12,
    UIKIT_GAMEPAD_BUTTON_DPAD_LEFT      = 13,
    UIKIT_GAMEPAD_BUTTON_DPAD_RIGHT     = 14,
    UIKIT_GAMEPAD_BUTTON_MISC           = 15, // share / capture
    UIKIT_GAMEPAD_BUTTON_COUNT          = 16,
};

// Sticks -1..1 with y positive downwards; triggers 0..1.
enum UIKitGamepadAxis : uint32_t
{
    UIKIT_GAMEPAD_AXIS_LEFT_X        = 0,
    UIKIT_GAMEPAD_AXIS_LEFT_Y        = 1,
    UIKIT_GAMEPAD_AXIS_RIGHT_X       = 2,
    UIKIT_GAMEPAD_AXIS_RIGHT_Y       = 3,
    UIKIT_GAMEPAD_AXIS_LEFT_TRIGGER  = 4,
    UIKIT_GAMEPAD_AXIS_RIGHT_TRIGGER = 5,
    UIKIT_GAMEPAD_AXIS_COUNT         = 6,
};

// A game controller event for whoever installed the gamepad handler; the
// desktop back end produces the same records from SDL game controllers.
struct UIKitGamepadEvent
{
    int32_t  m_Device;        // controller identity chosen by the sender
    int32_t  m_Kind;          // UIKitGamepadEventKind
    uint32_t m_Control;
    float    m_Value;
    uint16_t m_VendorId;      // UIKIT_GAMEPAD_CONNECTED
    uint16_t m_ProductId;
    // UIKIT_GAMEPAD_CONNECTED: the buttons the controller has, one bit per
    // UIKitGamepadButton; 0 stands for all of them but UIKIT_GAMEPAD_BUTTON_MISC.
    uint32_t m_Buttons;
    char     m_VendorName[64];
    char     m_ProductCategory[64];
};

struct UIKitEvent
{
    uint32_t m_Tick; // delivered before the display links of this tick fire
    int32_t  m_Type; // UIKitEventType
    union
    {
        UIKitTouchEvent        m_Touch;
        UIKitSceneEvent        m_Scene;
        UIKitSafeAreaEvent     m_SafeArea;
        UIKitAccelerationEvent m_Acceleration;
        UIKitGamepadEvent      m_Gamepad;
    };
    char m_Text[256]; // UTF-8
};

struct UIKitStandinParams
{
    int32_t  m_Backend;            // UIKitBackend
    float    m_ScreenWidth;        // points
    float    m_ScreenHeight;
    float    m_ScreenScale;        // pixels per point
    UIKitSafeAreaEvent m_SafeArea; // screen safe-area insets, points
    uint8_t  m_SafeAreaSupported;  // views answer safe-area insets
    uint8_t  m_ActivateAtLaunch;   // the first scene becomes active before tick 0
    uint8_t  m_OpenGLESAvailable;  // the "com.apple.opengles" bundle exists
    uint64_t m_TickIntervalUs;     // display refresh period; 0 ticks back to back
    uint8_t  m_FixedClock;         // the run loop's clock advances one period (1/60 s
                                   // when ticking back to back) per tick, not with real time
    uint32_t m_MaxTicks;           // the main loop ends after this many ticks; 0 never
    const UIKitEvent* m_Events;    // copied by UIApplicationMain
    uint32_t m_EventCount;
    const char* m_LaunchStoryboardName; // info dictionary "UILaunchStoryboardName", or null
    const char* m_WindowTitle;     // the desktop window's title, or null for "Vorkan"
};

// Defaults: headless, 320x480 points at scale 2, no insets, safe areas
// supported, active at launch, GL ES available, 60 ticks a second, no limit.
// A desktop window larger than the desktop's usable area is scaled down to
// fit, keeping its aspect; the screen (and the view's backing size) stays.
void UIKitStandinParamsInitialize(UIKitStandinParams* params);
// Applies VK_UIKIT_BACKEND ("headless" or "desktop"), VK_UIKIT_SCREEN
// ("WIDTHxHEIGHT" or "WIDTHxHEIGHT@SCALE", points), VK_UIKIT_TICK_US and
// VK_UIKIT_FIXED_CLOCK ("1": m_FixedClock).
void UIKitStandinParamsFromEnvironment(UIKitStandinParams* params);
// The parameters the next UIApplicationMain (and the back end, when it
// starts) use. Strings are copied.
void UIKitStandinSetParams(const UIKitStandinParams* params);
const UIKitStandinParams* UIKitStandinGetParams();

// Queues an event; an m_Tick in the past means the next tick. Main thread.
void UIKitStandinPostEvent(const UIKitEvent* event);
// The URL the first scene connects with (in its connection options' URL
// contexts); null or "" for none. Later scenes get none.
void UIKitStandinSetLaunchURL(const char* url);
// Ends the main loop after the current tick (as UIKIT_EVENT_TERMINATE).
void UIKitStandinRequestTerminate();
// Ticks run so far by the current main loop.
uint32_t UIKitStandinCurrentTick();
// Microseconds of the run loop's clock, the display links' timestamps: the
// monotonic clock, or with m_FixedClock one period per tick of every main
// loop so far (it never goes back). Any thread.
uint64_t UIKitStandinClockUs();
// Frame pacing while running.
void UIKitStandinSetTickInterval(uint64_t interval_us);

// Told of the second stop signal (SIGTERM, SIGINT, SIGHUP) while the main
// loop runs: m_Interrupt runs in the signal handler (async-signal-safe only)
// to stop the code the tick is running; m_Resume runs on the main thread
// after that tick, before the loop ends.
struct UIKitInterruptListener
{
    void (*m_Interrupt)();
    void (*m_Resume)();
};
void UIKitStandinSetInterruptListener(const UIKitInterruptListener* listener);

typedef void (*UIKitAccelerationSink)(double x, double y, double z);
// Receives the UIKIT_EVENT_ACCELERATION readings (the motion stand-in).
void UIKitStandinSetAccelerationSink(UIKitAccelerationSink sink);

typedef void (*UIKitGamepadHandler)(const UIKitGamepadEvent* event, void* user_data);
// Receives the gamepad events, on the main thread; null removes it.
void UIKitStandinSetGamepadHandler(UIKitGamepadHandler handler, void* user_data);

// Observations for tests.
uint32_t UIKitStandinPresentCount();      // renderbuffers presented
bool UIKitStandinKeyboardVisible();       // a text-input responder is first responder
uint32_t UIKitStandinTextWillChangeCount(); // textWillChange: calls seen by the input delegate
uint32_t UIKitStandinTextDidChangeCount();  // textDidChange: calls
// The system keyboard's record: it shows when a text-input responder
// becomes first responder (with that responder's keyboard type and secure
// flag), hides when it resigns, and resets its state (suggestions, marked
// text) when the responder reports a text change the keyboard did not make.
enum UIKitKeyboardCallKind : int32_t
{
    UIKIT_KEYBOARD_SHOW  = 0,
    UIKIT_KEYBOARD_HIDE  = 1,
    UIKIT_KEYBOARD_RESET = 2,
};

struct UIKitKeyboardCall
{
    int32_t m_Kind;         // UIKitKeyboardCallKind
    int32_t m_KeyboardType; // UIKIT_KEYBOARD_SHOW: UIKeyboardType of the responder
    uint8_t m_Secure;       // UIKIT_KEYBOARD_SHOW: secure text entry
    uint8_t m_OnTouch;      // UIKIT_KEYBOARD_HIDE: the responder resigned while a touch began
};

// Oldest first; the record outlives main loops until cleared.
uint32_t UIKitStandinKeyboardCallCount();
bool UIKitStandinKeyboardCallAt(uint32_t index, UIKitKeyboardCall* call);
void UIKitStandinClearKeyboardCalls();

// Scenes, windows and presentations, for tests and the stand-in kit. Main
// thread; they work with or without a running main loop.
// Connects a scene as UIKIT_EVENT_SCENE_CONNECT does; returns its index.
uint32_t UIKitStandinConnectScene(int32_t role, bool not_window);
uint32_t UIKitStandinSceneCount();
// UISceneActivationState of the scene; UISceneActivationStateUnattached (-1)
// for an index without a scene.
int32_t UIKitStandinSceneActivationState(uint32_t index);
// Moves the scene through the life-cycle steps (with their delegate calls)
// to the state; false for an index without a scene or an unknown state.
bool UIKitStandinSetSceneActivationState(uint32_t index, int32_t state);

struct UIKitWindowInfo
{
    double  m_Level;
    uint8_t m_Hidden;
    uint8_t m_Key;
    uint8_t m_HasScene;
};
// Live windows in creation order.
uint32_t UIKitStandinWindowCount();
bool UIKitStandinWindowAt(uint32_t index, UIKitWindowInfo* info);
// Visible (not hidden) windows whose level is at least the given one.
uint32_t UIKitStandinVisibleWindowCount(double min_level);

// The latest "present CLASS" and "dismiss CLASS" lines, oldest first.
uint32_t UIKitStandinPresentationCount();
const char* UIKitStandinPresentationAt(uint32_t index);
void UIKitStandinClearPresentations();

// Back end in use, started now when none runs; false when the kind the
// parameters name could not start (the reason is printed). After a failure
// the parameters may name the other kind and ask again.
bool UIKitStandinBackendReady();

#endif
