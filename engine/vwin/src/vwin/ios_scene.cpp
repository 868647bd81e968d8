// The window-scene delegate (one application window scene, its window and
// launch screen) and the root view controller that owns the engine view.

#define DLIB_LOG_DOMAIN "VWIN"
#include "dlib/log.h"

#include "vwin/vwin_ios.h"

#include <GLES3/gl3.h>
#include <string.h>

// -- VorkanSceneDelegate --

NSObject* VorkanSceneDelegate::Alloc()
{
    // The shell passes this function as the delegate class of the scene configuration.
    return new VorkanSceneDelegate();
}

VorkanSceneDelegate::~VorkanSceneDelegate()
{
    RemoveLaunchScreen();
    if (m_Window)
        m_Window->Release();
}

void VorkanSceneDelegate::RemoveLaunchScreen()
{
    // AppUpdate sends this request after each engine update, so finding no view is the usual case.
    UIView* view = m_LaunchScreenView;
    if (!view)
        return;
    // The member is cleared before the view is detached, so a nested call finds nothing. The local
    // pointer still carries the reference released at the end.
    m_LaunchScreenView = 0;
    view->RemoveFromSuperview();
    view->Release();
}

void VorkanSceneDelegate::WillConnect(UIScene* scene, UISceneSession* session)
{
    // A connected scene is not active yet. The old state is remembered so that focus loss is
    // reported just when there was focus to lose.
    bool was_active = g_SceneActive;
    // While this is set, ImpWillConnect turns away further scenes.
    g_ConnectedScene = scene;
    g_SceneActive = false;
    _vwinWin.iconified = 1;
    if (was_active && _vwinWin.windowFocusCallback)
        _vwinWin.windowFocusCallback(0);

    UIWindow* window = (new UIWindow())->InitWithWindowScene((UIWindowScene*)scene);
    // The member takes its own reference and the one from creation is then dropped. The window
    // pointers stored below are borrowed copies, which is why DidDisconnect has to clear them.
    objc_storeStrong(&m_Window, window);
    window->Release();
    g_ApplicationWindow = window;
    _vwinWin.window = window;

    // The application delegate keeps the controller when a scene goes away, so a scene that
    // connects later reuses it together with its engine view.
    if (!g_ApplicationDelegate->GetViewController())
    {
        ViewController* controller = new ViewController();
        g_ApplicationDelegate->SetViewController(controller);
        controller->Release();
    }
    ViewController* controller = g_ApplicationDelegate->GetViewController();
    window->SetRootViewController(controller);
    _vwinWin.viewController = controller;

    // The launch screen is optional: with no name in the property list, or no storyboard found,
    // the window comes up without one.
    if (const char* storyboard_name = NSBundle::MainBundle()->ObjectForInfoDictionaryKey("UILaunchStoryboardName"))
    {
        if (UIStoryboard* storyboard = UIStoryboard::StoryboardWithName(storyboard_name, NSBundle::MainBundle()))
        {
            UIViewController* launch = storyboard->InstantiateInitialViewController();
            UIView* view = launch->View();
            // A reference of its own lets the view outlive the launch controller, which is
            // released below, until RemoveLaunchScreen runs.
            objc_storeStrong(&m_LaunchScreenView, view);
            view->SetFrame(window->Bounds());
            view->SetAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            window->AddSubview(view);
            launch->Release();
        }
    }

    window->MakeKeyAndVisible();
}

void VorkanSceneDelegate::DidBecomeActive(UIScene* scene)
{
    bool was_active = g_SceneActive;
    g_SceneActive = true;
    _vwinWin.iconified = 0;
    // Focus is reported on the change from inactive to active, so a repeated activation stays
    // silent.
    if (!was_active && _vwinWin.windowFocusCallback)
        _vwinWin.windowFocusCallback(1);
}

static void Deactivate()
{
    // Resigning and disconnecting share this step. When a disconnect follows a resign, the scene
    // is already inactive and no second focus loss is reported.
    bool was_active = g_SceneActive;
    g_SceneActive = false;
    _vwinWin.iconified = 1;
    if (was_active && _vwinWin.windowFocusCallback)
        _vwinWin.windowFocusCallback(0);
}

static BaseView* CurrentBaseView()
{
    ViewController* controller = g_ApplicationDelegate ? g_ApplicationDelegate->GetViewController() : 0;
    return controller ? controller->GetBaseView() : 0;
}

void VorkanSceneDelegate::WillResignActive(UIScene* scene)
{
    // The state changes first, so that NewFrame stops asking for engine updates before the OpenGL
    // queue is drained.
    Deactivate();
    if (_vwinWin.clientAPI == VWIN_OPENGL_API)
    {
        // glFinish works on the current context, so the engine's has to be made current. iOS may
        // end an application that issues OpenGL work in the background, hence the wait for queued
        // commands.
        if (BaseView* view = CurrentBaseView())
            view->SetCurrentContext();
        glFinish();
    }
}

void VorkanSceneDelegate::DidDisconnect(UIScene* scene)
{
    Deactivate();
    // Stops frames for a scene that is gone. The view stays with its controller, and
    // DidMoveToWindow starts a new link when it enters another window.
    if (BaseView* view = CurrentBaseView())
        view->InvalidateDisplayLink();
    RemoveLaunchScreen();
    if (m_Window)
    {
        m_Window->SetHidden(true);
        // Detaches the controller from the dying window so that the next scene's window can take
        // it over.
        m_Window->SetRootViewController(0);
        m_Window->SetWindowScene(0);
    }
    // These pointers do not own the window, so they are cleared before its strong reference is
    // given up below.
    g_ApplicationWindow = 0;
    _vwinWin.window = 0;
    g_Savewin.window = 0;
    g_ConnectedScene = 0;
    objc_storeStrong(&m_Window, (UIWindow*)0);
}

// Forwards the call to every registered scene delegate that answers it, over
// a snapshot of the list.
static void ForwardToSceneDelegates(NSInvocation* invocation)
{
    // A delegate may register or unregister during the call, which would shift the live array
    // under the loop.
    NSObject* delegates[VWIN_MAX_SCENE_DELEGATES];
    uint32_t count = g_SceneDelegateCount;
    memcpy(delegates, g_SceneDelegates, count * sizeof(delegates[0]));
    for (uint32_t i = 0; i < count; ++i)
    {
        if (delegates[i]->RespondsToSelector(invocation->m_Selector))
        {
            // Each target gets its own copy, so a return value set by one delegate reaches neither
            // the next nor the caller.
            NSInvocation copy = *invocation;
            copy.InvokeWithTarget(delegates[i]);
        }
    }
}

static void ImpWillConnect(NSObject* self, NSInvocation* invocation)
{
    UIScene* scene = invocation->Argument<UIScene*>(0);
    UISceneSession* session = invocation->Argument<UISceneSession*>(1);
    // The cast also rejects a null scene. A scene with another role, or a second one while the
    // first is connected, is refused too, and a refused connection is not forwarded to extensions.
    bool accepted = dynamic_cast<UIWindowScene*>(scene) &&
                    strcmp(session->Role(), UIWindowSceneSessionRoleApplication) == 0 && !g_ConnectedScene;
    if (!accepted)
    {
        dmLogError("Vorkan supports one application window scene");
        return;
    }
    ((VorkanSceneDelegate*)self)->WillConnect(scene, session);
    // Forwarded last, so extension delegates find the window and controller already in place.
    ForwardToSceneDelegates(invocation);
}

static bool IsConnectedScene(NSInvocation* invocation)
{
    UIScene* scene = invocation->Argument<UIScene*>(0);
    // Keeps events of a refused scene from changing focus or window state. The callers still
    // forward such events.
    return scene && scene == g_ConnectedScene;
}

static void ImpDidBecomeActive(NSObject* self, NSInvocation* invocation)
{
    if (IsConnectedScene(invocation))
        ((VorkanSceneDelegate*)self)->DidBecomeActive(invocation->Argument<UIScene*>(0));
    ForwardToSceneDelegates(invocation);
}

static void ImpWillResignActive(NSObject* self, NSInvocation* invocation)
{
    if (IsConnectedScene(invocation))
        ((VorkanSceneDelegate*)self)->WillResignActive(invocation->Argument<UIScene*>(0));
    ForwardToSceneDelegates(invocation);
}

static void ImpDidDisconnect(NSObject* self, NSInvocation* invocation)
{
    if (IsConnectedScene(invocation))
        ((VorkanSceneDelegate*)self)->DidDisconnect(invocation->Argument<UIScene*>(0));
    ForwardToSceneDelegates(invocation);
}

static void ImpForwardOnly(NSObject* self, NSInvocation* invocation)
{
    ForwardToSceneDelegates(invocation);
}

static void ImpRemoveLaunchScreen(NSObject* self, NSInvocation* invocation)
{
    ((VorkanSceneDelegate*)self)->RemoveLaunchScreen();
}

IMP VorkanSceneDelegate::MethodForSelector(SEL selector) const
{
    // The engine does nothing of its own for these selectors, but they need a method here so that
    // extension delegates can receive them.
    static const char* const FORWARD_ONLY[] = {
        "sceneWillEnterForeground:",
        "sceneDidEnterBackground:",
        "scene:openURLContexts:",
        "scene:continueUserActivity:",
        "scene:willContinueUserActivityWithType:",
        "scene:didFailToContinueUserActivityWithType:error:",
        "scene:didUpdateUserActivity:",
    };
    if (sel_isEqual(selector, "scene:willConnectToSession:options:"))
        return ImpWillConnect;
    if (sel_isEqual(selector, "sceneDidBecomeActive:"))
        return ImpDidBecomeActive;
    if (sel_isEqual(selector, "sceneWillResignActive:"))
        return ImpWillResignActive;
    if (sel_isEqual(selector, "sceneDidDisconnect:"))
        return ImpDidDisconnect;
    // Not a UIKit message: AppDelegate::AppUpdate sends it by name.
    if (sel_isEqual(selector, "removeLaunchScreen"))
        return ImpRemoveLaunchScreen;
    for (const char* name : FORWARD_ONLY)
        if (sel_isEqual(selector, name))
            return ImpForwardOnly;
    return UIResponder::MethodForSelector(selector);
}

// -- ViewController --

ViewController::~ViewController()
{
    if (m_BaseView)
        m_BaseView->Release();
}

void ViewController::ViewDidLoad()
{
    UIViewController::ViewDidLoad();
    View()->SetAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    View()->SetAutoresizesSubviews(true);
    _vwinWin.viewController = this;
    CreateView(false);
}

void ViewController::CreateView(bool recreate)
{
    CGRect bounds = View()->Bounds();
    m_CachedViewSize = bounds.size;
    // The factory hands over a reference that the last line of this method releases. On null the
    // present view stays.
    BaseView* view = g_view_type ? EAGLView::CreateView(bounds, recreate) : MetalView::CreateView(bounds, recreate);
    if (!view)
        return;
    // The factory may return the view already in use; then just the extra reference is dropped.
    if (view != m_BaseView)
    {
        if (m_BaseView)
        {
            // A display link retains its target, so a link left running would keep the old view
            // alive and go on asking for updates beside the new one.
            m_BaseView->InvalidateDisplayLink();
            m_BaseView->RemoveFromSuperview();
        }
        // Drops the reference to the old view, which is why it was stopped and detached first.
        objc_storeStrong(&m_BaseView, view);
        // Index 0 puts the engine view behind any other subviews.
        View()->InsertSubviewAtIndex(view, 0);
        view->SetCurrentContext();
        // Does nothing if no screen is known yet; DidMoveToWindow then starts the link.
        view->StartDisplayLink();
    }
    view->Release();
}

void ViewController::ViewDidAppear(bool animated)
{
    if (m_BaseView)
        m_BaseView->SetCurrentContext();
    UIViewController::ViewDidAppear(animated);
}

void ViewController::ViewWillDisappear(bool animated)
{
    UIViewController::ViewWillDisappear(animated);
    if (_vwinWin.clientAPI == VWIN_OPENGL_API)
        glFinish();
}

uint32_t ViewController::PreferredScreenEdgesDeferringSystemGestures() const
{
    // Asks the system to hold back its own gestures at all screen edges, so that a first swipe
    // there reaches the engine.
    return UIRectEdgeAll;
}
