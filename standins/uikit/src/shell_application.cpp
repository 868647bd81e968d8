// The application shell's run loop: parameters, events, ticks, display
// links and scenes.

#include "uikit/shell_uikit.h"
#include "uikit/shell_standin.h"
#include "shell_backend.h"
#include "shell_state.h"

#include <algorithm>
#include <atomic>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "foundation/call_record.h"

// Runs an application in ticks and simulates the events, touches and scenes around it. One State,
// created on first use, holds the parameters, pending events, scenes, windows and display links,
// and the control functions read and change it. UIApplicationMain gets a backend, launches the
// delegate, connects a scene and repeats RunTick until a tick limit, a terminate request or a stop
// signal ends the loop. RunTick delivers the queued events and then the backend's, lays out the
// visible windows and fires the display links. At the end the scenes are disconnected before the
// touches and the delegate are released.
const char* const UIWindowSceneSessionRoleApplication = "UIWindowSceneSessionRoleApplication";
const char* const UIWindowSceneSessionRoleExternalDisplayNonInteractive = "UIWindowSceneSessionRoleExternalDisplayNonInteractive";
const char* const NSDefaultRunLoopMode = "kCFDefaultRunLoopMode";

namespace dmUIKitStandin
{
    // Uses the same monotonic clock as SleepUntil, so deadlines computed from it do not move when
    // the wall clock is set. 2 s and 500000 ns give 2000500.
    static uint64_t NowUs()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
    }

    // The retained entries are released when they leave their lists for good. m_Windows holds
    // plain pointers, so a window has to be unregistered before it goes away.
    struct State
    {
        // Its string pointers refer to the two strings below, and its event list is empty after
        // UIKitStandinSetParams, because the events live in m_Pending.
        UIKitStandinParams      m_Params;
        std::string             m_LaunchStoryboardName;
        std::string             m_WindowTitle;
        UIKitSafeAreaEvent      m_SafeArea;
        std::vector<UIKitEvent> m_Pending;
        std::vector<UIWindow*>  m_Windows;
        std::vector<CADisplayLink*> m_DisplayLinks; // retained
        std::vector<UIScene*>   m_Scenes;           // retained, connection order
        CallRecord m_Presentations;
        std::vector<std::pair<int32_t, UITouch*> > m_Touches; // retained
        std::vector<UITouch*>   m_EndedTouches;     // retained for a while, so
                                                    // addresses are not reused at once
        UIKitGamepadHandler     m_GamepadHandler;
        void*                   m_GamepadUserData;
        UIKitAccelerationSink   m_AccelerationSink;
        uint32_t                m_Tick;
        std::atomic<uint64_t> m_FixedClockUs; // of all main loops so far; any thread reads it
        uint32_t                m_Presents;
        uint32_t                m_WillChange;
        uint32_t                m_DidChange;
        bool                    m_Running;
        bool                    m_Terminate;
        bool                    m_ParamsSet;
    };

    static State& GetState()
    {
        static State* state = 0;
        if (!state)
        {
            // The parentheses zero the counters, flags and handler pointers, which have no
            // initialisers of their own. The state is not deleted, so it can be reached until the
            // process ends.
            state = new State();
            UIKitStandinParamsInitialize(&state->m_Params);
            state->m_SafeArea = state->m_Params.m_SafeArea;
        }
        return *state;
    }

    const UIKitSafeAreaEvent& CurrentSafeArea()
    {
        return GetState().m_SafeArea;
    }

    void RegisterWindow(UIWindow* window)
    {
        GetState().m_Windows.push_back(window);
    }

    // The window must be registered, as the result of the search is erased without a check.
    void UnregisterWindow(UIWindow* window)
    {
        std::vector<UIWindow*>& windows = GetState().m_Windows;
        windows.erase(std::find(windows.begin(), windows.end(), window));
    }

    void RecordPresentation(const char* what, const NSObject* controller)
    {
        GetState().m_Presentations.Add(std::string(what) + " " + controller->ClassName());
    }

    void ScheduleDisplayLink(CADisplayLink* link)
    {
        link->Retain();
        GetState().m_DisplayLinks.push_back(link);
    }

    // Does nothing for a link that is not in the list. The release may be the last one, so a
    // caller that goes on using the link must hold a reference.
    void UnscheduleDisplayLink(CADisplayLink* link)
    {
        std::vector<CADisplayLink*>& links = GetState().m_DisplayLinks;
        std::vector<CADisplayLink*>::iterator it = std::find(links.begin(), links.end(), link);
        if (it == links.end())
            return;
        links.erase(it);
        link->Release();
    }

    void CountPresent()
    {
        ++GetState().m_Presents;
    }

    // Counts the two kinds of notification separately and records each. The sender is ignored, so
    // the counts are totals over the inputs that use this delegate.
    class StandinTextInputDelegate : public UITextInputDelegate
    {
    public:
        void TextWillChange(UITextInput*) override
        {
            ++GetState().m_WillChange;
            RecordTextWillChange();
        }
        void TextDidChange(UITextInput*) override
        {
            ++GetState().m_DidChange;
            RecordTextDidChange();
        }
    };

    UITextInputDelegate* TextInputDelegate()
    {
        static StandinTextInputDelegate delegate;
        return &delegate;
    }

    // Starts the backend on first need and keeps it, so a later change of m_Backend has no effect
    // once one runs. A kind that fails to start is deleted and remembered: further calls return
    // null without trying again until the parameters name another kind.
    Backend* GetBackend()
    {
        static Backend* backend = 0;
        static int32_t failed = -1; // the kind that could not start
        const UIKitStandinParams& params = GetState().m_Params;
        if (!backend && params.m_Backend != failed)
        {
            Backend* candidate = params.m_Backend == UIKIT_BACKEND_DESKTOP ? NewDesktopBackend() : NewHeadlessBackend();
            if (candidate->Init(params))
                backend = candidate;
            else
            {
                failed = params.m_Backend;
                delete candidate;
            }
        }
        return backend;
    }
}

using namespace dmUIKitStandin;

// Parameters and control ------------------------------------------------------

void UIKitStandinParamsInitialize(UIKitStandinParams* params)
{
    // Zeroing first turns off whatever is not set below; for m_MaxTicks 0 means no limit.
    memset(params, 0, sizeof(*params));
    params->m_Backend = UIKIT_BACKEND_HEADLESS;
    params->m_ScreenWidth = 320;
    params->m_ScreenHeight = 480;
    params->m_ScreenScale = 2;
    params->m_SafeAreaSupported = 1;
    params->m_ActivateAtLaunch = 1;
    params->m_OpenGLESAvailable = 1;
    params->m_TickIntervalUs = 16667;
}

// Changes only what the environment names, so params must already hold values, as from
// UIKitStandinParamsInitialize. Malformed screen and tick texts and unknown backend names leave
// the old value.
void UIKitStandinParamsFromEnvironment(UIKitStandinParams* params)
{
    if (const char* backend = getenv("VK_UIKIT_BACKEND"))
    {
        if (strcmp(backend, "desktop") == 0)
            params->m_Backend = UIKIT_BACKEND_DESKTOP;
        else if (strcmp(backend, "headless") == 0)
            params->m_Backend = UIKIT_BACKEND_HEADLESS;
    }
    if (const char* screen = getenv("VK_UIKIT_SCREEN"))
    {
        float w = 0, h = 0, scale = 0;
        // "390x844@3" reads three numbers; "390x844" reads two and keeps the old scale; "390"
        // reads one and changes nothing.
        int n = sscanf(screen, "%fx%f@%f", &w, &h, &scale);
        if (n >= 2 && w > 0 && h > 0)
        {
            params->m_ScreenWidth = w;
            params->m_ScreenHeight = h;
            if (n == 3 && scale > 0)
                params->m_ScreenScale = scale;
        }
    }
    // Once the variable is set, a text other than "1" turns the fixed clock off.
    if (const char* fixed = getenv("VK_UIKIT_FIXED_CLOCK"))
        params->m_FixedClock = strcmp(fixed, "1") == 0;
    if (const char* tick = getenv("VK_UIKIT_TICK_US"))
    {
        char* end = 0;
        errno = 0;
        unsigned long long value = strtoull(tick, &end, 10);
        // The number must fill the whole text: "20000" is taken, "20ms" and an empty text are not.
        // "0" is taken too and makes the main loop run without waiting.
        if (errno == 0 && end != tick && *end == 0)
            params->m_TickIntervalUs = value;
    }
}

// Replaces the whole parameter set and drops the events still pending. Strings and events are
// copied, so the caller's memory need not outlive the call.
void UIKitStandinSetParams(const UIKitStandinParams* params)
{
    State& state = GetState();
    state.m_Params = *params;
    state.m_LaunchStoryboardName = params->m_LaunchStoryboardName ? params->m_LaunchStoryboardName : "";
    // Points at the state's own copy instead of the caller's string; null stays null, so no name
    // and an empty name remain different.
    state.m_Params.m_LaunchStoryboardName = params->m_LaunchStoryboardName ? state.m_LaunchStoryboardName.c_str() : 0;
    state.m_WindowTitle = params->m_WindowTitle ? params->m_WindowTitle : "";
    state.m_Params.m_WindowTitle = params->m_WindowTitle ? state.m_WindowTitle.c_str() : 0;
    NSBundle::MainBundle()->SetObjectForInfoDictionaryKey("UILaunchStoryboardName", state.m_Params.m_LaunchStoryboardName);
    state.m_Params.m_Events = 0;
    state.m_Params.m_EventCount = 0;
    state.m_Pending.assign(params->m_Events, params->m_Events + params->m_EventCount);
    state.m_SafeArea = params->m_SafeArea;
}

const UIKitStandinParams* UIKitStandinGetParams()
{
    return &GetState().m_Params;
}

// Queues a copy. During a run an event for the current or an earlier tick moves to the next one:
// posted in tick 5 with m_Tick 0 it gets 6. Before a run the number is kept, so 0 means the first
// tick.
void UIKitStandinPostEvent(const UIKitEvent* event)
{
    State& state = GetState();
    UIKitEvent e = *event;
    if (state.m_Running && e.m_Tick <= state.m_Tick)
        e.m_Tick = state.m_Tick + 1;
    state.m_Pending.push_back(e);
}

// Only sets a flag that the main loop checks between ticks, so the current tick is finished.
// UIApplicationMain clears it at its start, so a request made earlier has no effect.
void UIKitStandinRequestTerminate()
{
    GetState().m_Terminate = true;
}

uint32_t UIKitStandinCurrentTick()
{
    return GetState().m_Tick;
}

// With the fixed clock, time stands still during a tick and moves on by one interval after it. It
// is not reset between runs.
uint64_t UIKitStandinClockUs()
{
    State& state = GetState();
    return state.m_Params.m_FixedClock ? state.m_FixedClockUs.load() : NowUs();
}

void UIKitStandinSetTickInterval(uint64_t interval_us)
{
    GetState().m_Params.m_TickIntervalUs = interval_us;
}

void UIKitStandinSetGamepadHandler(UIKitGamepadHandler handler, void* user_data)
{
    GetState().m_GamepadHandler = handler;
    GetState().m_GamepadUserData = user_data;
}

void UIKitStandinSetAccelerationSink(UIKitAccelerationSink sink)
{
    GetState().m_AccelerationSink = sink;
}

uint32_t UIKitStandinPresentCount()
{
    return GetState().m_Presents;
}

// The keyboard counts as visible exactly while the first responder is a text input; a null
// responder casts to null.
bool UIKitStandinKeyboardVisible()
{
    return dynamic_cast<UITextInput*>(UIKitFirstResponder()) != 0;
}

uint32_t UIKitStandinTextWillChangeCount()
{
    return GetState().m_WillChange;
}

uint32_t UIKitStandinTextDidChangeCount()
{
    return GetState().m_DidChange;
}

// Asking also starts the backend when none runs yet, with the parameters set so far.
bool UIKitStandinBackendReady()
{
    return GetBackend() != 0;
}

// Run loop and display links ------------------------------------------------------

NSRunLoop* NSRunLoop::MainRunLoop()
{
    static NSRunLoop* loop = new NSRunLoop();
    return loop;
}

// The link retains its target until Invalidate or its own destructor, so a target that also holds
// the link needs Invalidate to break the circle.
CADisplayLink* CADisplayLink::DisplayLinkWithTarget(NSObject* target, SEL selector)
{
    CADisplayLink* link = new CADisplayLink();
    link->m_Target = target;
    link->m_Selector = selector;
    link->m_PreferredFramesPerSecond = 0;
    link->m_Timestamp = 0;
    link->m_Scheduled = false;
    target->Retain();
    return (CADisplayLink*)link->Autorelease();
}

// Schedules once and for the default mode only; an invalidated link has no target left and is
// refused. The run loop argument is not used, as there is a single list of links.
void CADisplayLink::AddToRunLoop(NSRunLoop* run_loop, const char* mode)
{
    if (m_Scheduled || !m_Target || strcmp(mode, NSDefaultRunLoopMode) != 0)
        return;
    m_Scheduled = true;
    ScheduleDisplayLink(this);
}

void CADisplayLink::Invalidate()
{
    // Leaving the list can drop the last reference, so the link holds itself until the end of the
    // method.
    Retain();
    NSObject* target = m_Target;
    // Cleared before the release, so that a second Invalidate, even one from the target's
    // destructor, finds nothing left to release.
    m_Target = 0;
    if (m_Scheduled)
    {
        m_Scheduled = false;
        UnscheduleDisplayLink(this);
    }
    if (target)
        target->Release();
    Release();
}

CADisplayLink::~CADisplayLink()
{
    if (m_Target)
        m_Target->Release();
}

void CADisplayLink::Fire(double timestamp)
{
    // An invalidated link stays silent, even when another link invalidated it earlier in the same
    // tick and RunTick still holds it.
    if (!m_Target)
        return;
    m_Timestamp = timestamp;
    objc_send(m_Target, m_Selector, (intptr_t)this);
}

// Scenes and the application ------------------------------------------------------

UISceneConfiguration::UISceneConfiguration(const char* name, const char* role)
: m_Name(name), m_Role(role), m_SceneClass(0), m_DelegateClass(0)
{
}

UIScene::UIScene(UISceneSession* session)
: m_Session(session), m_Delegate(0), m_State(UISceneActivationStateUnattached)
{
    session->Retain();
}

UIScene::~UIScene()
{
    if (m_Delegate)
        m_Delegate->Release();
    m_Session->Release();
}

// The Alloc functions have the shape of UISceneClass, so ConnectScene can pick the class to create
// through a pointer.
UIScene* UIScene::Alloc(UISceneSession* session)
{
    return new UIScene(session);
}

UIScene* UIWindowScene::Alloc(UISceneSession* session)
{
    return new UIWindowScene(session);
}

// The new delegate is retained and the old one released; the caller keeps its own reference.
void UIScene::SetDelegate(NSObject* delegate)
{
    objc_storeStrong(&m_Delegate, delegate);
}

UIApplication* UIApplication::SharedApplication()
{
    static UIApplication* application = new UIApplication();
    return application;
}

std::vector<UIScene*> UIApplication::ConnectedScenes() const
{
    return dmUIKitStandin::GetState().m_Scenes;
}

// Derived from the scenes: one active scene makes the application active, otherwise one inactive
// scene makes it inactive. Without scenes it is in the background.
UIApplicationState UIApplication::ApplicationState() const
{
    UIApplicationState state = UIApplicationStateBackground;
    for (UIScene* scene : dmUIKitStandin::GetState().m_Scenes)
    {
        if (scene->ActivationState() == UISceneActivationStateForegroundActive)
            return UIApplicationStateActive;
        if (scene->ActivationState() == UISceneActivationStateForegroundInactive)
            state = UIApplicationStateInactive;
    }
    return state;
}

// Main loop -------------------------------------------------------------------------

namespace dmUIKitStandin
{
    static const char* const SEL_WILL_CONNECT = "scene:willConnectToSession:options:";
    static const char* const SEL_DID_DISCONNECT = "sceneDidDisconnect:";
    static const char* const SEL_DID_BECOME_ACTIVE = "sceneDidBecomeActive:";
    static const char* const SEL_WILL_RESIGN_ACTIVE = "sceneWillResignActive:";
    static const char* const SEL_WILL_ENTER_FOREGROUND = "sceneWillEnterForeground:";
    static const char* const SEL_DID_ENTER_BACKGROUND = "sceneDidEnterBackground:";
    static const char* const SEL_OPEN_URL_CONTEXTS = "scene:openURLContexts:";

    // Lets callers send optional delegate messages without checks. The result is 0 for a null
    // target and for a missing method, which cannot be told from a method that returns 0.
    static intptr_t SendIfResponds(NSObject* target, SEL selector, intptr_t a0 = 0, intptr_t a1 = 0, intptr_t a2 = 0)
    {
        if (!target || !target->RespondsToSelector(selector))
            return 0;
        NSMethodSignature signature = NSMethodSignatureForSelectorName(selector);
        NSInvocation invocation = NSInvocationMake(selector, target, a0, a1, a2);
        // The signature also counts the receiver and the selector, so 5 arguments there are 3
        // passed ones.
        invocation.m_ArgumentCount = signature.m_NumberOfArguments - 2;
        return objc_msgSend(&invocation);
    }

    static void SendToScene(UIScene* scene, SEL selector, intptr_t a1 = 0)
    {
        SendIfResponds(scene->Delegate(), selector, (intptr_t)scene, a1);
    }

    // Fills the launch options first, lets the application delegate pick a configuration from
    // them, then creates the scene with its delegate and announces the connection. The new scene
    // ends up in the background; activating it is a separate step.
    static void ConnectScene(int32_t role, bool not_window)
    {
        UIApplication* app = UIApplication::SharedApplication();
        const char* role_name = role == UIKIT_SCENE_ROLE_APPLICATION ? UIWindowSceneSessionRoleApplication
                                                                      : UIWindowSceneSessionRoleExternalDisplayNonInteractive;
        UISceneSession* session = new UISceneSession(role_name);
        UISceneConnectionOptions* options = new UISceneConnectionOptions();
        GiveLaunchResponse(options);
        GiveLaunchURL(options);
        GiveLaunchActivity(options);
        UISceneConfiguration* config = (UISceneConfiguration*)SendIfResponds(app->Delegate(),
            "application:configurationForConnectingSceneSession:options:", (intptr_t)app, (intptr_t)session, (intptr_t)options);
        // Without a configuration, or with one that names no class, a plain window scene is made.
        // not_window overrides either choice.
        UISceneClass scene_class = config && config->SceneClass() ? config->SceneClass() : UIWindowScene::Alloc;
        if (not_window)
            scene_class = UIScene::Alloc;
        UIScene* scene = scene_class(session);
        if (config && config->DelegateClass())
        {
            NSObject* delegate = config->DelegateClass()();
            scene->SetDelegate(delegate);
            // The scene holds the delegate now, so the reference from its creation is given up.
            delegate->Release();
        }
        // The list takes over the scene's creation reference, which Disconnect releases. The scene
        // is entered before its delegate is told, so ConnectedScenes already contains it during
        // that call.
        GetState().m_Scenes.push_back(scene);
        SendIfResponds(scene->Delegate(), SEL_WILL_CONNECT, (intptr_t)scene, (intptr_t)session, (intptr_t)options);
        // The scene is unattached while its delegate handles the connection. Foreground accepts
        // background scenes only, so activation works from here on.
        scene->SetActivationState(UISceneActivationStateBackground);
        options->Release();
        session->Release();
    }

    // Indexes follow the connection order and move down when an earlier scene disconnects; past
    // the end the result is null.
    static UIScene* SceneAt(uint32_t index)
    {
        std::vector<UIScene*>& scenes = GetState().m_Scenes;
        return index < scenes.size() ? scenes[index] : 0;
    }

    // Acts on a background scene only. The state changes before the message, here and in the steps
    // below, so the delegate sees the new state and a nested call of the same step does nothing.
    static void Foreground(UIScene* scene)
    {
        if (scene->ActivationState() != UISceneActivationStateBackground)
            return;
        scene->SetActivationState(UISceneActivationStateForegroundInactive);
        SendToScene(scene, SEL_WILL_ENTER_FOREGROUND);
    }

    // A background scene passes through inactive and gets two messages, will enter foreground and
    // then did become active; an inactive scene gets just the second.
    static void Activate(UIScene* scene)
    {
        Foreground(scene);
        // Checked after Foreground because the scene may be unattached or active already, or its
        // delegate may have changed the state.
        if (scene->ActivationState() != UISceneActivationStateForegroundInactive)
            return;
        scene->SetActivationState(UISceneActivationStateForegroundActive);
        SendToScene(scene, SEL_DID_BECOME_ACTIVE);
    }

    static void Resign(UIScene* scene)
    {
        if (scene->ActivationState() != UISceneActivationStateForegroundActive)
            return;
        scene->SetActivationState(UISceneActivationStateForegroundInactive);
        SendToScene(scene, SEL_WILL_RESIGN_ACTIVE);
    }

    // An active scene resigns first, so its delegate hears that it loses activity before it hears
    // of the background. Unattached and background scenes get no message.
    static void Background(UIScene* scene)
    {
        Resign(scene);
        if (scene->ActivationState() != UISceneActivationStateForegroundInactive)
            return;
        scene->SetActivationState(UISceneActivationStateBackground);
        SendToScene(scene, SEL_DID_ENTER_BACKGROUND);
    }

    // Takes the scene down step by step, so an active one gets all three messages. The scene must
    // still be in the list, and it may be gone after this call unless the caller holds a
    // reference.
    static void Disconnect(UIScene* scene)
    {
        Background(scene);
        scene->SetActivationState(UISceneActivationStateUnattached);
        SendToScene(scene, SEL_DID_DISCONNECT);
        std::vector<UIScene*>& scenes = GetState().m_Scenes;
        scenes.erase(std::find(scenes.begin(), scenes.end(), scene));
        scene->Release();
    }

    // Platform touches are identified by address; ended ones stay alive
    // for this many later touches.
    static const size_t MAX_ENDED_TOUCHES = 64;

    static UITouch* FindTouch(int32_t id)
    {
        for (auto& entry : GetState().m_Touches)
            if (entry.first == id)
                return entry.second;
        return 0;
    }

    // Turns one batch of finger changes into a single event. A finger may occur only once in a
    // batch, because its touch holds one phase; DeliverEvents splits the batches that way.
    static void DeliverTouches(const std::vector<const UIKitEvent*>& events)
    {
        State& state = GetState();
        // Fingers the batch does not mention stay stationary: they are part of the event but cause
        // no call to a view.
        for (auto& entry : state.m_Touches)
            entry.second->SetPhase(UITouchPhaseStationary);
        for (const UIKitEvent* e : events)
        {
            const UIKitTouchEvent& t = e->m_Touch;
            CGPoint location = {t.m_X, t.m_Y};
            UITouch* touch = FindTouch(t.m_Id);
            if (!touch)
            {
                // The view is looked up only when the touch is created, so later changes go to
                // that same view wherever the finger moves. Without a view under the finger no
                // touch is made.
                UIWindow* window = UIKitKeyWindow();
                UIView* view = window ? window->HitTest(location) : 0;
                if (!view)
                    continue;
                touch = new UITouch();
                touch->SetView(view);
                touch->Place(location);
                state.m_Touches.push_back(std::make_pair(t.m_Id, touch));
            }
            else
            {
                touch->MoveTo(location);
            }
            touch->SetPhase((UITouchPhase)t.m_Phase);
            // A count of 0 is taken as a single tap.
            touch->SetTapCount(t.m_TapCount ? t.m_TapCount : 1);
        }
        if (state.m_Touches.empty())
            return;

        UITouchSet all;
        for (auto& entry : state.m_Touches)
            all.push_back(entry.second);
        // Held until the handlers and the clean-up below are done, whatever happens to the touch
        // lists meanwhile.
        for (UITouch* touch : all)
            touch->Retain();
        UIEvent* event = new UIEvent();
        event->SetTouches(all);

        const UITouchPhase phases[] = {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseEnded, UITouchPhaseCancelled};
        // Each view gets one call per phase. With fingers 1 and 2 beginning on view A and finger 3
        // moving on view B, A gets TouchesBegan with two touches and then B gets TouchesMoved with
        // one.
        for (UITouchPhase phase : phases)
        {
            std::vector<UIView*> views;
            for (UITouch* touch : all)
                if (touch->Phase() == phase && std::find(views.begin(), views.end(), touch->View()) == views.end())
                    views.push_back(touch->View());
            for (UIView* view : views)
            {
                UITouchSet subset;
                for (UITouch* touch : all)
                    if (touch->Phase() == phase && touch->View() == view)
                        subset.push_back(touch);
                switch (phase)
                {
                    case UITouchPhaseBegan:
                    {
                        // Lives until the end of this block, so the scope covers the TouchesBegan
                        // call and no other.
                        TouchBeganScope touch_began;
                        view->TouchesBegan(subset, event);
                        break;
                    }
                    case UITouchPhaseMoved:     view->TouchesMoved(subset, event); break;
                    case UITouchPhaseEnded:     view->TouchesEnded(subset, event); break;
                    default:                    view->TouchesCancelled(subset, event); break;
                }
            }
        }
        event->Release();

        // Finished fingers leave the active list, so their id can start a new touch. The list's
        // reference passes on to m_EndedTouches without a retain. The index stays where it is
        // after an erase, as the next entry has moved there.
        for (size_t i = 0; i < state.m_Touches.size();)
        {
            UITouchPhase phase = state.m_Touches[i].second->Phase();
            if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
            {
                state.m_EndedTouches.push_back(state.m_Touches[i].second);
                state.m_Touches.erase(state.m_Touches.begin() + i);
            }
            else
            {
                ++i;
            }
        }
        for (UITouch* touch : all)
            touch->Release();
        // The oldest go first: the 65th ended touch pushes out the first.
        while (state.m_EndedTouches.size() > MAX_ENDED_TOUCHES)
        {
            state.m_EndedTouches.front()->Release();
            state.m_EndedTouches.erase(state.m_EndedTouches.begin());
        }
    }

    static void SafeAreaChanged(UIView* view)
    {
        view->SafeAreaInsetsDidChange();
        // Fetched after the view's own handler, so subviews added there are told as well. The copy
        // keeps the loop valid when a child's handler changes the list.
        std::vector<UIView*> children = view->Subviews();
        for (UIView* child : children)
            SafeAreaChanged(child);
    }

    // The keyboard's own edits of the responder.
    static void DeliverKeyboardEdit(UITextInput* input, const UIKitEvent& e)
    {
        // Lasts to the end of the method and so covers the edit in each case below.
        KeyboardEditScope edit;
        NSString text = NSString::FromUTF8(e.m_Text);
        switch (e.m_Type)
        {
            case UIKIT_EVENT_TEXT:        input->InsertText(text); break;
            // The selection is an empty range after the last character: a marked text of length 2
            // gets {2, 0}.
            case UIKIT_EVENT_MARKED_TEXT: input->SetMarkedText(text, NSMakeRange(text.Length(), 0)); break;
            case UIKIT_EVENT_UNMARK_TEXT: input->UnmarkText(); break;
            default:                      input->DeleteBackward(); break;
        }
    }

    // Handles one event that is not a touch. Events whose scene, text input or handler does not
    // exist are dropped.
    static void DeliverEvent(const UIKitEvent& e)
    {
        State& state = GetState();
        UIApplication* app = UIApplication::SharedApplication();
        UITextInput* input = dynamic_cast<UITextInput*>(UIKitFirstResponder());
        UIScene* scene = SceneAt(e.m_Scene.m_Index);
        switch (e.m_Type)
        {
            case UIKIT_EVENT_TEXT:
            case UIKIT_EVENT_MARKED_TEXT:
            case UIKIT_EVENT_UNMARK_TEXT:
            case UIKIT_EVENT_BACKSPACE:
                if (input)
                    DeliverKeyboardEdit(input, e);
                break;
            case UIKIT_EVENT_SCENE_ACTIVATE:   if (scene) Activate(scene); break;
            case UIKIT_EVENT_SCENE_RESIGN:     if (scene) Resign(scene); break;
            case UIKIT_EVENT_SCENE_BACKGROUND: if (scene) Background(scene); break;
            case UIKIT_EVENT_SCENE_FOREGROUND: if (scene) Foreground(scene); break;
            case UIKIT_EVENT_SCENE_DISCONNECT: if (scene) Disconnect(scene); break;
            case UIKIT_EVENT_SCENE_CONNECT:
                ConnectScene(e.m_Scene.m_Role, e.m_Scene.m_NotWindow != 0);
                break;
            case UIKIT_EVENT_SAFE_AREA:
            {
                // Stored before the views are told, so a view that asks for the current safe area
                // in its handler gets the new one.
                state.m_SafeArea = e.m_SafeArea;
                std::vector<UIWindow*> windows = state.m_Windows;
                for (UIWindow* window : windows)
                    SafeAreaChanged(window);
                break;
            }
            case UIKIT_EVENT_OPEN_URL:
                if (scene)
                {
                    UIOpenURLContext* context = new UIOpenURLContext(e.m_Text);
                    // The set is passed by address and exists only during the call, so a delegate
                    // must not keep the pointer.
                    UIOpenURLContextSet contexts(1, context);
                    SendToScene(scene, SEL_OPEN_URL_CONTEXTS, (intptr_t)&contexts);
                    context->Release();
                }
                break;
            case UIKIT_EVENT_USER_ACTIVITY:
                if (scene)
                    DeliverUserActivity(scene, e.m_Text);
                break;
            case UIKIT_EVENT_APP_OPEN_URL:
                OpenURLInApplication(e.m_Text);
                break;
            case UIKIT_EVENT_MEMORY_WARNING:
                SendIfResponds(app->Delegate(), "applicationDidReceiveMemoryWarning:", (intptr_t)app);
                break;
            case UIKIT_EVENT_TERMINATE:
                // The rest of this tick still runs; the main loop ends at its next check.
                state.m_Terminate = true;
                break;
            case UIKIT_EVENT_ACCELERATION:
                if (state.m_AccelerationSink)
                    state.m_AccelerationSink(e.m_Acceleration.m_X, e.m_Acceleration.m_Y, e.m_Acceleration.m_Z);
                break;
            case UIKIT_EVENT_GAMEPAD:
                if (state.m_GamepadHandler)
                    state.m_GamepadHandler(&e.m_Gamepad, state.m_GamepadUserData);
                break;
            default:
                break;
        }
    }

    static bool HasFinger(const std::vector<const UIKitEvent*>& touches, int32_t id)
    {
        for (const UIKitEvent* e : touches)
            if (e->m_Touch.m_Id == id)
                return true;
        return false;
    }

    // Delivers the events in order; a run of touch events forms one touch
    // event, until a finger appears a second time.
    static void DeliverEvents(const std::vector<UIKitEvent>& events)
    {
        // Points into events, so that vector must not change before the last batch is delivered.
        std::vector<const UIKitEvent*> touches;
        for (const UIKitEvent& e : events)
        {
            if (e.m_Type == UIKIT_EVENT_TOUCH)
            {
                // Finger 1 down, finger 2 down, finger 1 moved gives two batches. In a single one
                // the move would overwrite the began phase of finger 1, and its view would miss
                // the start.
                if (HasFinger(touches, e.m_Touch.m_Id))
                {
                    DeliverTouches(touches);
                    touches.clear();
                }
                touches.push_back(&e);
                continue;
            }
            // Touches collected so far go out first, which keeps them ahead of an event that came
            // after them.
            if (!touches.empty())
            {
                DeliverTouches(touches);
                touches.clear();
            }
            DeliverEvent(e);
        }
        if (!touches.empty())
            DeliverTouches(touches);
    }

    // Events come before layout and layout before the display links, so a link's target sees the
    // effects of this tick's events and finished layouts.
    static void RunTick(Backend* backend, double timestamp)
    {
        State& state = GetState();
        // Declared first and therefore drained last, so objects autoreleased in this tick live
        // through its events and display links.
        NSAutoreleasePool pool;
        NSRunLoopRunMainTurn();

        std::vector<UIKitEvent> due;
        std::vector<UIKitEvent> later;
        // Splits the events and keeps their order. An event for tick 3 waits during ticks 0 to 2,
        // and one whose tick has passed is due at once.
        for (const UIKitEvent& e : state.m_Pending)
            (e.m_Tick <= state.m_Tick ? due : later).push_back(e);
        // Done before the delivery, so events that handlers post enter the new list and wait for a
        // later tick.
        state.m_Pending.swap(later);
        std::vector<UIKitEvent> platform;
        backend->PumpEvents(&platform);
        // Backend events follow the queued ones and are delivered now, whatever their m_Tick says.
        due.insert(due.end(), platform.begin(), platform.end());
        DeliverEvents(due);

        std::vector<UIWindow*> windows = state.m_Windows;
        for (UIWindow* window : windows)
            if (!window->IsHidden())
                window->LayoutIfNeeded();

        // Firing may schedule or invalidate links, so the loop runs over a copy that holds a
        // reference to each. A link scheduled here fires first in the next tick.
        std::vector<CADisplayLink*> links = state.m_DisplayLinks;
        for (CADisplayLink* link : links)
            link->Retain();
        for (CADisplayLink* link : links)
        {
            link->Fire(timestamp);
            link->Release();
        }
    }

    // SIGTERM, SIGINT and SIGHUP end the main loop after its tick, as
    // closing the window does (SIGHUP not when the program started with it
    // ignored, as under nohup). A second one stops the code running in the
    // tick (the interrupt listener); a third ends the process at once.
    static const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
    // Has to keep the order of STOP_SIGNALS, since one index serves both.
    static const char* const STOP_SIGNAL_NAMES[] = {"SIGTERM", "SIGINT", "SIGHUP"};
    static const uint32_t STOP_SIGNAL_COUNT = sizeof(STOP_SIGNALS) / sizeof(STOP_SIGNALS[0]);
    // Volatile sig_atomic_t, because the signal handler writes these counters while ordinary code
    // reads them.
    static volatile sig_atomic_t g_StopSignals = 0; // received so far
    static volatile sig_atomic_t g_Interrupted = 0; // the listener was told, not yet resumed
    static UIKitInterruptListener g_InterruptListener = {0, 0};

    static void WriteLine(const char* name, const char* text)
    {
        // Only write(2) is safe here; a short write loses the rest of the line.
        ssize_t ignored = write(2, name, strlen(name));
        ignored = write(2, text, strlen(text));
        (void)ignored;
    }

    // The number of signals decides, not their kind: SIGINT followed by SIGTERM counts as two.
    static void OnStopSignal(int signal)
    {
        // The calls below may change errno, which the interrupted code could be about to read.
        const int saved_errno = errno;
        const char* name = "signal";
        for (uint32_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
            if (STOP_SIGNALS[i] == signal)
                name = STOP_SIGNAL_NAMES[i];
        const sig_atomic_t count = ++g_StopSignals;
        if (count == 1)
        {
            WriteLine(name, ": the run ends after the current frame; a second signal stops a running script\n");
        }
        else if (count == 2)
        {
            WriteLine(name, ": stopping the running script; a third signal ends the process at once\n");
            if (g_InterruptListener.m_Interrupt)
            {
                // Set before the call, so the main loop knows after the tick that the listener has
                // to be resumed.
                g_Interrupted = 1;
                g_InterruptListener.m_Interrupt();
            }
        }
        else
        {
            ::signal(signal, SIG_DFL);
            // The signal is blocked while its handler runs, so the default action ends the process
            // when the handler returns.
            raise(signal);
        }
        errno = saved_errno;
    }

    // Keeps the handlers in place for the life of the object and puts the previous ones back
    // afterwards.
    struct StopSignalHandlers
    {
        StopSignalHandlers()
        {
            // Reset before the handlers are installed, so each run counts its signals from zero.
            g_StopSignals = 0;
            g_Interrupted = 0;
            struct sigaction action;
            memset(&action, 0, sizeof(action));
            action.sa_handler = OnStopSignal;
            // Many interrupted system calls then restart by themselves; clock_nanosleep does not,
            // hence the loop in SleepUntil.
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            // Each stop signal holds back the others in the thread that runs the handler, so one
            // step finishes before the next begins.
            for (uint32_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
                sigaddset(&action.sa_mask, STOP_SIGNALS[i]);
            for (uint32_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
            {
                m_Installed[i] = false;
                if (sigaction(STOP_SIGNALS[i], 0, &m_Previous[i]) != 0)
                    continue;
                if (STOP_SIGNALS[i] == SIGHUP && m_Previous[i].sa_handler == SIG_IGN)
                    continue; // started under nohup: the run goes on
                m_Installed[i] = sigaction(STOP_SIGNALS[i], &action, 0) == 0;
            }
        }
        ~StopSignalHandlers()
        {
            for (uint32_t i = 0; i < STOP_SIGNAL_COUNT; ++i)
                if (m_Installed[i])
                    sigaction(STOP_SIGNALS[i], &m_Previous[i], 0);
        }
        struct sigaction m_Previous[STOP_SIGNAL_COUNT];
        // Only signals marked here were replaced, and only those are restored.
        bool m_Installed[STOP_SIGNAL_COUNT];
    };

    // After a tick that a second signal interrupted, the code of later ones
    // (the end's) runs again.
    static void ResumeAfterInterrupt()
    {
        if (g_Interrupted && g_InterruptListener.m_Resume)
        {
            // Cleared before the call, so one interruption leads to one resume.
            g_Interrupted = 0;
            g_InterruptListener.m_Resume();
        }
    }

    // Waits for a point in time, not a duration, so the work of a tick does not lengthen the
    // interval and a deadline already past returns at once. 2500000 becomes 2 s and 500000000 ns.
    static void SleepUntil(uint64_t deadline_us)
    {
        struct timespec at;
        at.tv_sec = (time_t)(deadline_us / 1000000u);
        at.tv_nsec = (long)((deadline_us % 1000000u) * 1000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, 0) == EINTR)
        {
        }
    }
}

// Copies the listener; null removes it. m_Interrupt is called inside a signal handler and may do
// only what is allowed there, while m_Resume is called from the main loop.
void UIKitStandinSetInterruptListener(const UIKitInterruptListener* listener)
{
    static const UIKitInterruptListener NONE = {0, 0};
    g_InterruptListener = listener ? *listener : NONE;
}

// Returns 1 when no backend starts, before a delegate is created, and 0 after a finished run. The
// arguments and the principal class name are not used.
int UIApplicationMain(int argc, char** argv, const char* principal_class_name, NSObjectClass delegate_class)
{
    State& state = GetState();
    Backend* backend = GetBackend();
    if (!backend)
        return 1;

    UIApplication* app = UIApplication::SharedApplication();
    NSObject* delegate = delegate_class();
    app->SetDelegate(delegate);
    // Set before the launch, so an event that launch code posts for tick 0 moves to tick 1, while
    // one posted before this call keeps tick 0.
    state.m_Running = true;
    state.m_Terminate = false;
    state.m_Tick = 0;

    {
        NSAutoreleasePool pool;
        SendIfResponds(app->Delegate(), "application:willFinishLaunchingWithOptions:", (intptr_t)app, 0);
        SendIfResponds(app->Delegate(), "application:didFinishLaunchingWithOptions:", (intptr_t)app, 0);
        ConnectScene(UIKIT_SCENE_ROLE_APPLICATION, false);
        // Activates the oldest scene. Without this option the scenes wait in the background for an
        // event or a call.
        if (state.m_Params.m_ActivateAtLaunch)
            Activate(state.m_Scenes.front());
    }

    // Declared after the launch, so signals keep their former action until here; the handlers stay
    // through the shutdown below.
    StopSignalHandlers stop_signals;
    uint64_t start = NowUs();
    // The fixed clock goes on from earlier runs, so its start is subtracted. After 3 ticks of
    // 16667 it stands at 50001, and the next run's timestamps still begin at 0.
    const uint64_t fixed_start = state.m_FixedClockUs.load();
    // A limit of 3 runs the ticks 0, 1 and 2.
    while (!state.m_Terminate && (state.m_Params.m_MaxTicks == 0 || state.m_Tick < state.m_Params.m_MaxTicks))
    {
        const bool fixed = state.m_Params.m_FixedClock;
        // The timestamp is in seconds since the start: with the fixed clock and an interval of
        // 16667, the first ticks get 0, 0.016667 and 0.033334.
        RunTick(backend, ((fixed ? state.m_FixedClockUs.load() : NowUs()) - (fixed ? fixed_start : start)) * 1e-6);
        ++state.m_Tick;
        uint64_t interval = state.m_Params.m_TickIntervalUs;
        // Moves on even with an interval of 0, so fixed time does not stand still when the loop
        // runs without waiting.
        state.m_FixedClockUs += interval ? interval : 16667;
        // Comes before the loop can end, so an interrupted listener is resumed before the closing
        // messages below.
        ResumeAfterInterrupt();
        // A signal that arrives during the wait below is noticed here after one more tick.
        if (g_StopSignals)
            state.m_Terminate = true;
        // Deadlines count from the start, so a slow tick does not delay the later ones for good:
        // at 16667 the tenth wait ends at start + 166670.
        if (interval && !state.m_Terminate)
            SleepUntil(start + interval * state.m_Tick);
    }

    {
        NSAutoreleasePool pool;
        SendIfResponds(app->Delegate(), "applicationWillTerminate:", (intptr_t)app);
        // The scene connected last goes first. Disconnect removes it from the list, which is what
        // ends this loop.
        while (!state.m_Scenes.empty())
            Disconnect(state.m_Scenes.back());
        for (auto& entry : state.m_Touches)
            entry.second->Release();
        state.m_Touches.clear();
        for (UITouch* touch : state.m_EndedTouches)
            touch->Release();
        state.m_EndedTouches.clear();
    }
    app->SetDelegate(0);
    delegate->Release();
    state.m_Running = false;
    return 0;
}

// Scenes, windows and presentations -------------------------------------------------

uint32_t UIKitStandinConnectScene(int32_t role, bool not_window)
{
    ConnectScene(role, not_window);
    // A new scene is last in the list; the index holds until an earlier scene disconnects.
    return (uint32_t)GetState().m_Scenes.size() - 1;
}

uint32_t UIKitStandinSceneCount()
{
    return (uint32_t)GetState().m_Scenes.size();
}

// An index without a scene reads as unattached, so a disconnected scene and one that never existed
// look alike.
int32_t UIKitStandinSceneActivationState(uint32_t index)
{
    UIScene* scene = SceneAt(index);
    return scene ? scene->ActivationState() : UISceneActivationStateUnattached;
}

// Takes the same steps, with the same messages, as the scene events. True means that the index and
// the state were known, not that the scene moved.
bool UIKitStandinSetSceneActivationState(uint32_t index, int32_t state)
{
    UIScene* scene = SceneAt(index);
    if (!scene)
        return false;
    switch (state)
    {
        case UISceneActivationStateForegroundActive:
            Activate(scene);
            return true;
        case UISceneActivationStateForegroundInactive:
            // From the background Foreground does the work, and from active Resign does; an
            // inactive scene stays as it is.
            Foreground(scene);
            Resign(scene);
            return true;
        case UISceneActivationStateBackground:
            Background(scene);
            return true;
        case UISceneActivationStateUnattached:
            // The scene leaves the list, so the indexes of later scenes go down by one.
            Disconnect(scene);
            return true;
        default:
            return false;
    }
}

uint32_t UIKitStandinWindowCount()
{
    return (uint32_t)GetState().m_Windows.size();
}

// When the index is past the end, info is left untouched.
bool UIKitStandinWindowAt(uint32_t index, UIKitWindowInfo* info)
{
    std::vector<UIWindow*>& windows = GetState().m_Windows;
    if (index >= windows.size())
        return false;
    UIWindow* window = windows[index];
    info->m_Level = window->WindowLevel();
    info->m_Hidden = window->IsHidden();
    info->m_Key = window->IsKeyWindow();
    info->m_HasScene = window->WindowScene() != 0;
    return true;
}

uint32_t UIKitStandinVisibleWindowCount(double min_level)
{
    uint32_t count = 0;
    for (UIWindow* window : GetState().m_Windows)
        count += !window->IsHidden() && window->WindowLevel() >= min_level;
    return count;
}

uint32_t UIKitStandinPresentationCount()
{
    return (uint32_t)GetState().m_Presentations.Size();
}

// Null past the last line, so a caller can read from index 0 until null comes back.
const char* UIKitStandinPresentationAt(uint32_t index)
{
    const CallRecord& lines = GetState().m_Presentations;
    return index < lines.Size() ? lines.At(index).c_str() : 0;
}

void UIKitStandinClearPresentations()
{
    GetState().m_Presentations.Clear();
}
