// Application shell: the engine host's functions, the application delegate,
// its proxy that fans calls out to extension delegates, and the frame driver.

#define DLIB_LOG_DOMAIN "VWIN"
#include "dlib/dm_assert.h"
#include "dlib/log.h"

#include "vwin/ios_extension.h"
#include "vwin/vwin_ios.h"

#include <stdlib.h>
#include <string.h>

// Runs the engine through function pointers that the host hands over at bootstrap. At launch
// AppDelegate installs AppDelegateProxy in its own place and stays reachable as
// g_ApplicationDelegate; the proxy passes calls on to it and to the registered extension
// delegates. Each display link frame sends appUpdate, which creates the engine if there is none
// and otherwise updates it. When an update asks to stop, ShutdownEngine either ends the process or
// stores new arguments, and the next frame creates a fresh engine from them.
static void*               g_EngineUserCtx = 0;
// The init and exit functions may be null. The other four are called without a test, so the host
// has to supply them.
static VWINEngineInit      g_EngineInitFn = 0;
static VWINEngineExit      g_EngineExitFn = 0;
static VWINEngineCreate    g_EngineCreateFn = 0;
static VWINEngineDestroy   g_EngineDestroyFn = 0;
static VWINEngineUpdate    g_EngineUpdateFn = 0;
static VWINEngineGetResult g_EngineResultFn = 0;

// Null means that no engine is running, which is how AppUpdate knows it must create one.
void*        g_EngineContext = 0;
int          g_Argc = 0;
char**       g_Argv = 0;
// Nonzero means that g_Argc and g_Argv came from an engine's result and must be freed by the
// shell. Zero means they belong to the caller of vwinAppBootstrap.
int          g_WasRebooted = 0;
AppDelegate* g_ApplicationDelegate = 0;
// Delegates are stored without being retained, so an object has to unregister before it is
// destroyed. The array and its count are initialised statically, so they are ready for
// registrations from static initialisers.
NSObject*    g_AppDelegates[VWIN_MAX_APP_DELEGATES];
uint32_t     g_AppDelegatesCount = 0;
NSObject*    g_SceneDelegates[VWIN_MAX_SCENE_DELEGATES];
uint32_t     g_SceneDelegateCount = 0;
UIScene*     g_ConnectedScene = 0;
bool         g_SceneActive = false;
UIWindow*    g_ApplicationWindow = 0;

// The proxy lives for the rest of the process (replaced only when the
// application is bootstrapped again in the same process).
static AppDelegateProxy* g_AppDelegateProxy = 0;

static const char* const SEL_WILL_FINISH_LAUNCHING = "application:willFinishLaunchingWithOptions:";
static const char* const SEL_DID_FINISH_LAUNCHING = "application:didFinishLaunchingWithOptions:";
static const char* const SEL_CONFIGURATION_FOR_SESSION = "application:configurationForConnectingSceneSession:options:";
static const char* const SEL_WILL_TERMINATE = "applicationWillTerminate:";

// -- Entry and extension hooks --

// Frees an argument vector the shell owns (from a restart).
static void FreeArguments(int argc, char** argv)
{
    // Both the strings and the vector are released with free, so they must come from malloc or a
    // relative. An empty vector with a null pointer is fine.
    for (int i = 0; i < argc; ++i)
        free(argv[i]);
    free(argv);
}


int vwinAppBootstrap(int argc, char** argv, void* context, VWINEngineInit init_fn, VWINEngineExit exit_fn,
                     VWINEngineCreate create_fn, VWINEngineDestroy destroy_fn, VWINEngineUpdate update_fn,
                     VWINEngineGetResult result_fn)
{
    g_EngineUserCtx = context;
    g_EngineInitFn = init_fn;
    g_EngineExitFn = exit_fn;
    g_EngineCreateFn = create_fn;
    g_EngineDestroyFn = destroy_fn;
    g_EngineUpdateFn = update_fn;
    g_EngineResultFn = result_fn;
    g_EngineContext = 0;
    // Arguments left over from a restart are freed before the new ones replace them.
    if (g_WasRebooted)
        FreeArguments(g_Argc, g_Argv);
    g_Argc = argc;
    g_Argv = argv;
    g_WasRebooted = 0;

    // UIApplicationMain normally does not return, so the host's initialisation has to happen
    // before it.
    if (g_EngineInitFn)
        g_EngineInitFn(g_EngineUserCtx);

    return UIApplicationMain(argc, argv, 0, AppDelegate::Alloc);
}

void vwinRegisterUIApplicationDelegate(void* delegate)
{
    NSObject* object = (NSObject*)delegate;
    dmLogInfo("Added delegate %s", object ? object->ClassName().c_str() : "(null)");
    // With the table full the new delegate is ignored, and the log is the one place where this
    // shows.
    if (g_AppDelegatesCount == VWIN_MAX_APP_DELEGATES)
    {
        dmLogWarning("Max UIApplicationDelegates reached (%d)", (int)VWIN_MAX_APP_DELEGATES);
        return;
    }
    g_AppDelegates[g_AppDelegatesCount++] = object;
}

void vwinUnregisterUIApplicationDelegate(void* delegate)
{
    for (uint32_t i = 0; i < g_AppDelegatesCount; ++i)
    {
        if (g_AppDelegates[i] == delegate)
        {
            // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
            // C, B. One call removes one entry, so a delegate registered twice remains once.
            g_AppDelegates[i] = g_AppDelegates[g_AppDelegatesCount - 1];
            g_AppDelegates[--g_AppDelegatesCount] = 0;
            return;
        }
    }
}

void vwinRegisterUISceneDelegate(void* delegate)
{
    dmAssertMsg(NSThreadIsMainThread(), "[NSThread isMainThread]");
    if (!delegate)
        return;
    // A second registration is ignored, so a scene delegate gets each event once and a single
    // unregistration removes it.
    for (uint32_t i = 0; i < g_SceneDelegateCount; ++i)
        if (g_SceneDelegates[i] == delegate)
            return;
    if (g_SceneDelegateCount == VWIN_MAX_SCENE_DELEGATES)
    {
        dmLogWarning("Max UISceneDelegates reached (%d)", (int)VWIN_MAX_SCENE_DELEGATES);
        return;
    }
    g_SceneDelegates[g_SceneDelegateCount++] = (NSObject*)delegate;
}

void vwinUnregisterUISceneDelegate(void* delegate)
{
    dmAssertMsg(NSThreadIsMainThread(), "[NSThread isMainThread]");
    for (uint32_t i = 0; i < g_SceneDelegateCount; ++i)
    {
        if (g_SceneDelegates[i] == delegate)
        {
            // Later entries move down, which keeps registration order: removing A from A, B, C
            // leaves B, C.
            for (uint32_t j = i + 1; j < g_SceneDelegateCount; ++j)
                g_SceneDelegates[j - 1] = g_SceneDelegates[j];
            g_SceneDelegates[--g_SceneDelegateCount] = 0;
            return;
        }
    }
}

int _vwinPlatformIsSceneActive(void)
{
    // Gates the frames in BaseView::NewFrame and decides whether a window starts iconified.
    return g_ConnectedScene && g_SceneActive ? 1 : 0;
}

namespace dmExtension
{
    void RegisteriOSUIApplicationDelegate(void* delegate)   { vwinRegisterUIApplicationDelegate(delegate); }
    void UnregisteriOSUIApplicationDelegate(void* delegate) { vwinUnregisterUIApplicationDelegate(delegate); }
    void RegisteriOSUISceneDelegate(void* delegate)         { vwinRegisterUISceneDelegate(delegate); }
    void UnregisteriOSUISceneDelegate(void* delegate)       { vwinUnregisterUISceneDelegate(delegate); }
}

// -- Frame driver --

void ShutdownEngine(bool exit_process)
{
    // A termination message can arrive when no engine is running, for example before the first
    // frame.
    if (!g_EngineContext)
        return;

    // These starting values lead to a restart without arguments unless the engine's result changes
    // them.
    int run_action = 0;
    int exit_code = 0;
    int argc = 0;
    char** argv = 0;
    // Asked before the engine is destroyed, since the answer comes from the live context.
    g_EngineResultFn(g_EngineContext, &run_action, &exit_code, &argc, &argv);

    g_EngineDestroyFn(g_EngineContext);
    g_EngineContext = 0;

    // The old arguments are freed after the engine that ran with them is gone and before the new
    // ones are stored.
    if (g_WasRebooted)
        FreeArguments(g_Argc, g_Argv);

    // Minus one ends the application. Any other value is a restart: the reported arguments are
    // kept below, and the next appUpdate finds no context and creates an engine with them.
    if (run_action == -1)
    {
        // The reported copies belong to the shell; no engine will use them.
        FreeArguments(argc, argv);
        // Cleared so that a later bootstrap in the same process does not free these arguments
        // again.
        g_Argc = 0;
        g_Argv = 0;
        g_WasRebooted = 0;
        if (g_EngineExitFn)
            g_EngineExitFn(g_EngineUserCtx);
        dmLogInfo("Exiting app with code %d", exit_code);
        // The applicationWillTerminate: handler passes false, because the system is already ending
        // the process.
        if (exit_process)
            exit(exit_code);
        return;
    }

    // The shell now owns these copies, and the flag records that they must be freed.
    g_Argc = argc;
    g_Argv = argv;
    g_WasRebooted = 1;
}

// -- AppDelegate --

NSObject* AppDelegate::Alloc()
{
    return new AppDelegate();
}

AppDelegate::~AppDelegate()
{
    if (m_ViewController)
    {
        // The link retains the view, so it is stopped before the controller is released.
        if (BaseView* view = m_ViewController->GetBaseView())
            view->InvalidateDisplayLink();
        m_ViewController->Release();
    }
}

void AppDelegate::SetViewController(ViewController* controller)
{
    objc_storeStrong(&m_ViewController, controller);
}

void AppDelegate::AppUpdate()
{
    // The first frame, and the first one after a restart, creates the engine and returns; updates
    // begin with the following frame.
    if (!g_EngineContext)
    {
        g_EngineContext = g_EngineCreateFn(g_Argc, g_Argv);
        if (!g_EngineContext)
        {
            dmLogFatal("Failed to create engine instance.");
            // Finalising the application hands every pending log line to its
            // listeners before the process ends.
            if (g_EngineExitFn)
                g_EngineExitFn(g_EngineUserCtx);
            exit(1);
        }
        // The scene may have become active before the engine set its focus callback, so the
        // present state is reported once here.
        int active = _vwinPlatformIsSceneActive();
        _vwinWin.iconified = !active;
        if (_vwinWin.windowFocusCallback)
            _vwinWin.windowFocusCallback(active ? 1 : 0);
        return;
    }

    // Nonzero ends this engine. The call comes back only if a restart was requested.
    if (g_EngineUpdateFn(g_EngineContext) != 0)
        ShutdownEngine(true);

    // Comes after the update, so the launch screen stays up until the engine has run once. Later
    // requests find it already gone.
    UIWindowScene* scene = g_ApplicationWindow ? g_ApplicationWindow->WindowScene() : 0;
    if (scene)
        objc_send(scene->Delegate(), "removeLaunchScreen");
}

static void ImpWillFinishLaunching(NSObject* self, NSInvocation* invocation)
{
    // The proxy does not exist at this stage, so a static function queries the registered
    // extension delegates directly.
    invocation->m_ReturnValue = AppDelegateProxy::ApplicationWillFinishLaunching(
        invocation->Argument<UIApplication*>(0), invocation->Argument<void*>(1));
}

static void ImpDidFinishLaunching(NSObject* self, NSInvocation* invocation)
{
    // Init makes the proxy the application's delegate, and the launch message is then sent again
    // to the proxy, which asks the extension delegates and supplies the return value.
    AppDelegateProxy* proxy = (new AppDelegateProxy())->Init();
    // The global now holds the proxy, so the creation reference can go. A proxy from an earlier
    // bootstrap is released by the same store.
    objc_storeStrong(&g_AppDelegateProxy, proxy);
    proxy->Release();
    invocation->m_ReturnValue = objc_send(proxy, SEL_DID_FINISH_LAUNCHING, invocation->m_Arguments[0], invocation->m_Arguments[1]);
}

static void ImpConfigurationForSession(NSObject* self, NSInvocation* invocation)
{
    UISceneSession* session = invocation->Argument<UISceneSession*>(1);
    UISceneConfiguration* config = new UISceneConfiguration("Vorkan", session->Role());
    // Only an application window gets the engine's scene classes. Other roles receive a
    // configuration with just a name and their role.
    if (strcmp(session->Role(), UIWindowSceneSessionRoleApplication) == 0)
    {
        config->SetSceneClass(UIWindowScene::Alloc);
        config->SetDelegateClass(VorkanSceneDelegate::Alloc);
    }
    // The caller receives a borrowed object, so the creation reference is left to the autorelease
    // pool.
    invocation->m_ReturnValue = (intptr_t)config->Autorelease();
}

static void ImpWillTerminate(NSObject* self, NSInvocation* invocation)
{
    ShutdownEngine(false);
}

static void ImpAppUpdate(NSObject* self, NSInvocation* invocation)
{
    ((AppDelegate*)self)->AppUpdate();
}

IMP AppDelegate::MethodForSelector(SEL selector) const
{
    if (sel_isEqual(selector, SEL_WILL_FINISH_LAUNCHING))
        return ImpWillFinishLaunching;
    if (sel_isEqual(selector, SEL_DID_FINISH_LAUNCHING))
        return ImpDidFinishLaunching;
    if (sel_isEqual(selector, SEL_CONFIGURATION_FOR_SESSION))
        return ImpConfigurationForSession;
    if (sel_isEqual(selector, SEL_WILL_TERMINATE))
        return ImpWillTerminate;
    // Sent by BaseView::NewFrame on each display link tick, not by UIKit.
    if (sel_isEqual(selector, "appUpdate"))
        return ImpAppUpdate;
    return UIResponder::MethodForSelector(selector);
}

// -- AppDelegateProxy --

AppDelegateProxy* AppDelegateProxy::Init()
{
    UIApplication* app = UIApplication::SharedApplication();
    // The strong reference is taken before the application's delegate is replaced, so AppDelegate
    // stays alive behind the proxy.
    objc_storeStrong(&g_ApplicationDelegate, dynamic_cast<AppDelegate*>(app->Delegate()));
    app->SetDelegate(this);
    return this;
}

// Calls the selector on every registered delegate that answers it; the
// logical OR of their answers.
static bool AnyDelegateAnswers(SEL selector, UIApplication* application, void* options)
{
    bool result = false;
    for (uint32_t i = 0; i < g_AppDelegatesCount; ++i)
    {
        NSObject* delegate = g_AppDelegates[i];
        // Using |= instead of a short-circuiting test makes sure that each delegate is called even
        // after one has said yes: answers of 0, 1 and 0 give true.
        if (delegate->RespondsToSelector(selector))
            result |= objc_send(delegate, selector, (intptr_t)application, (intptr_t)options) != 0;
    }
    return result;
}

bool AppDelegateProxy::ApplicationWillFinishLaunching(UIApplication* application, void* options)
{
    return AnyDelegateAnswers(SEL_WILL_FINISH_LAUNCHING, application, options);
}

static void ImpProxyDidFinishLaunching(NSObject* self, NSInvocation* invocation)
{
    invocation->m_ReturnValue = AnyDelegateAnswers(SEL_DID_FINISH_LAUNCHING,
        invocation->Argument<UIApplication*>(0), invocation->Argument<void*>(1));
}

static void ImpProxyConfigurationForSession(NSObject* self, NSInvocation* invocation)
{
    invocation->InvokeWithTarget(g_ApplicationDelegate);
}

IMP AppDelegateProxy::MethodForSelector(SEL selector) const
{
    // Answered by the proxy itself. Forwarding would reach AppDelegate's handler, which creates
    // another proxy and sends the message again, without end.
    if (sel_isEqual(selector, SEL_DID_FINISH_LAUNCHING))
        return ImpProxyDidFinishLaunching;
    // Goes to AppDelegate alone, so an extension delegate cannot replace the scene configuration.
    if (sel_isEqual(selector, SEL_CONFIGURATION_FOR_SESSION))
        return ImpProxyConfigurationForSession;
    return NSObject::MethodForSelector(selector);
}

bool AppDelegateProxy::RespondsToSelector(SEL selector) const
{
    // UIKit asks this before it sends optional delegate messages, so a selector that only an
    // extension handles must be reported here to be delivered.
    if (NSObject::RespondsToSelector(selector))
        return true;
    if (g_ApplicationDelegate && g_ApplicationDelegate->RespondsToSelector(selector))
        return true;
    for (uint32_t i = 0; i < g_AppDelegatesCount; ++i)
        if (g_AppDelegates[i]->RespondsToSelector(selector))
            return true;
    return false;
}

bool AppDelegateProxy::MethodSignatureForSelector(SEL selector, NSMethodSignature* signature) const
{
    if (NSObject::MethodSignatureForSelector(selector, signature))
        return true;
    if (g_ApplicationDelegate && g_ApplicationDelegate->MethodSignatureForSelector(selector, signature))
        return true;
    // The first extension delegate that responds settles the signature, even if its own answer is
    // false.
    for (uint32_t i = 0; i < g_AppDelegatesCount; ++i)
        if (g_AppDelegates[i]->RespondsToSelector(selector))
            return g_AppDelegates[i]->MethodSignatureForSelector(selector, signature);
    return false;
}

void AppDelegateProxy::ForwardInvocation(NSInvocation* invocation)
{
    // Reached for selectors the proxy does not implement. AppDelegate goes first, then the
    // extensions in table order; they share one invocation, so a later return value replaces an
    // earlier one.
    bool invoked = false;
    if (g_ApplicationDelegate && g_ApplicationDelegate->RespondsToSelector(invocation->m_Selector))
    {
        invocation->InvokeWithTarget(g_ApplicationDelegate);
        invoked = true;
    }
    for (uint32_t i = 0; i < g_AppDelegatesCount; ++i)
    {
        if (g_AppDelegates[i]->RespondsToSelector(invocation->m_Selector))
        {
            invocation->InvokeWithTarget(g_AppDelegates[i]);
            invoked = true;
        }
    }
    // With no taker, the call ends in the standard handling of an unknown selector.
    if (!invoked)
    {
        if (g_ApplicationDelegate)
            g_ApplicationDelegate->ForwardInvocation(invocation);
        else
            DoesNotRecognizeSelector(invocation->m_Selector);
    }
}
