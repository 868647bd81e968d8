// The application shell on the headless stand-in: engine life cycle through
// the run-loop record, focus, restart and exit, and the delegate fan-out.

#include "shell_harness.h"
#include "assert_regex.h"

#include "vwin/ios_extension.h"
#include "vwin/vwin_ios.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace shelltest;

namespace
{
    // An extension delegate that answers the selectors it is given and
    // notes each call as "<name> <selector>".
    class RecordingDelegate : public NSObject
    {
    public:
        // The selector strings are kept as bare pointers, so they must outlive the delegate; the
        // tests pass string literals. 'answer' goes back for each selector this delegate handles,
        // whatever the selector is.
        RecordingDelegate(const char* name, std::vector<const char*> selectors, bool answer = true)
        : m_Name(name), m_Selectors(selectors), m_Answer(answer)
        {
        }

        // Static because an IMP is a plain function taking the receiver as its first argument. The
        // cast below holds because MethodForSelector hands Imp out from a RecordingDelegate.
        static void Imp(NSObject* self, NSInvocation* invocation)
        {
            RecordingDelegate* d = (RecordingDelegate*)self;
            std::string line = d->m_Name + " " + invocation->m_Selector;
            // Argument 0 is the scene and argument 1 the set of URL contexts. The first URL alone
            // is noted, so the set must hold at least one.
            if (sel_isEqual(invocation->m_Selector, "scene:openURLContexts:"))
                line += " " + (*invocation->Argument<UIOpenURLContextSet*>(1))[0]->URL();
            // g_EngineContext is read at the moment of the call, so the suffix records whether the
            // engine had already been destroyed when the extension heard of the termination.
            if (sel_isEqual(invocation->m_Selector, "applicationWillTerminate:"))
                line += g_EngineContext ? " (engine alive)" : " (engine gone)";
            Note(line);
            invocation->m_ReturnValue = d->m_Answer;
        }

        // Listed selectors resolve to Imp. The others fall through to NSObject, so this delegate
        // gives the proxy no recording answer for them.
        IMP MethodForSelector(SEL selector) const override
        {
            for (const char* s : m_Selectors)
                if (sel_isEqual(s, selector))
                    return Imp;
            return NSObject::MethodForSelector(selector);
        }

        std::string m_Name;
        std::vector<const char*> m_Selectors;
        bool m_Answer;
    };

    // Compares whole lines: "A applicationWillTerminate: (engine alive)" does not count towards "A
    // applicationWillTerminate: (engine gone)".
    int Count(const std::string& line)
    {
        int n = 0;
        for (const std::string& l : Log())
            n += l == line ? 1 : 0;
        return n;
    }

    // Meant to be called from the frame hook on each frame; it writes the engine's run-loop record
    // in the one frame whose number matches and leaves the record alone otherwise. In these tests
    // action 1 asks for a restart with 'args' and action -1 for an exit with 'exit_code'.
    void SetMarker(Engine* engine, int frame, int run_action, int exit_code, std::vector<std::string> args = {})
    {
        if (engine->m_Frames == frame)
        {
            engine->m_RunAction = run_action;
            engine->m_ExitCode = exit_code;
            engine->m_RebootArgs = args;
        }
    }
}

// A suite of its own because these tests end the process: each body runs in a child process, and
// googletest runs suites whose names end in DeathTest before the others.
class ShellDeathTest : public DeathTest
{
};

TEST(Shell, FirstActiveTickCreatesTheEngineLaterTicksStepIt)
{
    UseCoreWindow(VWIN_OPENGL_API, nullptr);
    // The argument is the number of ticks, so 4 gives ticks 0 to 3. With no exit requested the
    // shell returns 0 to the caller.
    EXPECT_EQ(0, RunShell(HeadlessParams(4), {}));
    // Tick 0 creates the engine and reports focus; ticks 1-3 are frames;
    // termination destroys the engine without ending the process.
    std::vector<std::string> expected = {"app_create", "create quarrytide", "focus 1", "frame 1", "frame 2", "frame 3", "destroy"};
    EXPECT_EQ(expected, Log());
}

TEST(Shell, NoFrameUntilTheSceneBecomesActive)
{
    UseCoreWindow(VWIN_OPENGL_API, nullptr);
    // Runs while the engine is being created, after the harness has noted "create", so the tick it
    // notes is the tick of creation. It has to open the window itself.
    GetHooks().m_Open = [](Engine*) {
        Note("created at tick " + std::to_string(UIKitStandinCurrentTick()));
        return OpenCoreWindow(VWIN_OPENGL_API);
    };
    UIKitStandinParams params = HeadlessParams(5);
    // With launch activation off, ticks 0 to 2 pass without an engine. The event on tick 3 leads
    // to the creation, which leaves tick 4 as the one frame of the 5 ticks.
    params.m_ActivateAtLaunch = 0;
    RunShell(params, {Event(3, UIKIT_EVENT_SCENE_ACTIVATE)});
    std::vector<std::string> expected = {"app_create", "create quarrytide", "created at tick 3", "focus 1", "frame 1", "destroy"};
    EXPECT_EQ(expected, Log());
}

TEST(Shell, LaunchScreenGoesAfterTheFirstFrame)
{
    // Looks the view up afresh through the window's scene delegate on each call, because a pointer
    // kept from frame 1 would not show that the view has been taken away.
    auto launch_view = []() {
        VorkanSceneDelegate* d = (VorkanSceneDelegate*)g_ApplicationWindow->WindowScene()->Delegate();
        UIView* view = d->LaunchScreenView();
        if (view)
        {
            EXPECT_EQ(g_ApplicationWindow, view->Superview());
        }
        return view != 0;
    };
    // The hook runs within the frame. In frame 1 the launch view is therefore still there, and
    // from frame 2 on it is gone.
    UseCoreWindow(VWIN_OPENGL_API, [&](Engine*) { Note(launch_view() ? "launch screen" : "no launch screen"); });
    UIKitStandinParams params = HeadlessParams(4);
    params.m_LaunchStoryboardName = "LaunchScreen";
    RunShell(params, {});
    std::vector<std::string> expected = {"app_create", "create quarrytide", "focus 1", "frame 1", "launch screen",
                                         "frame 2", "no launch screen", "frame 3", "no launch screen", "destroy"};
    EXPECT_EQ(expected, Log());
}

TEST(Shell, RestartSwapsTheArguments)
{
    // Each engine is told apart by its arguments. The first has "quarrytide" as argument 0; the
    // second has "dmengine", "--config=a" and "first", which makes 3; the third has 2 and matches
    // neither branch, so it runs on and the restarts stop.
    UseCoreWindow(VWIN_OPENGL_API, [](Engine* e) {
        if (e->m_Args[0] == "quarrytide")
            SetMarker(e, 1, 1, 0, {"--config=a", "first"});
        else if (e->m_Args.size() == 3)
            SetMarker(e, 1, 1, 0, {"second"});
    });
    // The 7 ticks are: 0 create, 1 frame and destroy, 2 create, 3 frame and destroy, 4 create,
    // then 5 and 6 as frames 1 and 2 of the third engine. A restart starts the frame count again.
    RunShell(HeadlessParams(7), {});
    // Each restart destroys the engine; the next tick creates a new one
    // from the reported arguments (the second set replaces and frees the first).
    std::vector<std::string> expected = {
        "app_create",
        "create quarrytide", "focus 1", "frame 1", "destroy",
        "create dmengine --config=a first", "focus 1", "frame 1", "destroy",
        "create dmengine second", "focus 1", "frame 1", "frame 2", "destroy",
    };
    EXPECT_EQ(expected, Log());
}

TEST_F(ShellDeathTest, ExitCodeReachesTheProcess)
{
    // EXPECT_EXIT matches its pattern against standard error alone, hence the redirection inside
    // the child. The pattern also fixes the order: app_destroy comes before the exit message. The
    // exit is asked for in frame 2, well before the 10 ticks are used up.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the log's info lines go to standard output
            UseCoreWindow(VWIN_OPENGL_API, [](Engine* e) { SetMarker(e, 2, -1, 3); });
            RunShell(HeadlessParams(10), {});
        },
        testing::ExitedWithCode(3), "app_destroy.*Exiting app with code 3");
}

TEST_F(ShellDeathTest, EngineCreationFailureExitsWithOne)
{
    // The failure hook is set inside the statement, so it changes the child process and the
    // parent's hooks stay as they were.
    EXPECT_EXIT(
        {
            UseCoreWindow(VWIN_OPENGL_API, nullptr);
            GetHooks().m_FailCreate = true;
            RunShell(HeadlessParams(3), {});
        },
        testing::ExitedWithCode(1), "Failed to create engine instance\\.");
}

TEST(Shell, ResignAndActivateGiveFocusAndNoFramesBetween)
{
    UseCoreWindow(VWIN_OPENGL_API, nullptr);
    // Events take effect before the frame of their tick. The resign on tick 3 suppresses frames on
    // ticks 3 to 5, and the activation on tick 6 gives focus and frame 3 in that same tick; tick 7
    // is frame 4.
    RunShell(HeadlessParams(8), {Event(3, UIKIT_EVENT_SCENE_RESIGN), Event(6, UIKIT_EVENT_SCENE_ACTIVATE)});
    std::vector<std::string> expected = {"app_create", "create quarrytide", "focus 1", "frame 1", "frame 2",
                                         "focus 0", "focus 1", "frame 3", "frame 4", "destroy"};
    EXPECT_EQ(expected, Log());
}

TEST(Shell, DisconnectedSceneStopsFramesAndANewSceneResumesThem)
{
    UseCoreWindow(VWIN_OPENGL_API, nullptr);
    // Connecting alone is not enough to resume: tick 4 adds no line to the log, and frame 3 comes
    // with the activation on tick 5. The engine lives through the gap, so there is no second
    // "create" and the frame count goes on.
    UIKitEvent connect = Event(4, UIKIT_EVENT_SCENE_CONNECT);
    connect.m_Scene.m_Role = UIKIT_SCENE_ROLE_APPLICATION;
    RunShell(HeadlessParams(7), {Event(3, UIKIT_EVENT_SCENE_DISCONNECT), connect, Event(5, UIKIT_EVENT_SCENE_ACTIVATE)});
    std::vector<std::string> expected = {"app_create", "create quarrytide", "focus 1", "frame 1", "frame 2",
                                         "focus 0", "focus 1", "frame 3", "frame 4", "destroy"};
    EXPECT_EQ(expected, Log());
}

TEST(Shell, ApplicationDelegatesSeeEveryCallThroughTheProxy)
{
    const char* will_finish = "application:willFinishLaunchingWithOptions:";
    const char* memory = "applicationDidReceiveMemoryWarning:";
    const char* terminate = "applicationWillTerminate:";
    // Registration precedes RunShell because application:willFinishLaunchingWithOptions: is sent
    // during launch and would otherwise be missed.
    RecordingDelegate* a = new RecordingDelegate("A", {will_finish, memory, terminate});
    RecordingDelegate* b = new RecordingDelegate("B", {terminate});
    dmExtension::RegisteriOSUIApplicationDelegate(a);
    dmExtension::RegisteriOSUIApplicationDelegate(a);
    dmExtension::RegisteriOSUIApplicationDelegate(b);

    UseCoreWindow(VWIN_OPENGL_API, nullptr);
    RunShell(HeadlessParams(3), {Event(2, UIKIT_EVENT_MEMORY_WARNING)});

    // Registered twice: every call twice. A call only extensions answer
    // reaches them; a call the engine delegate answers reaches it first.
    EXPECT_EQ(2, Count("A application:willFinishLaunchingWithOptions:"));
    EXPECT_EQ(2, Count("A applicationDidReceiveMemoryWarning:"));
    EXPECT_EQ(2, Count("A applicationWillTerminate: (engine gone)"));
    EXPECT_EQ(1, Count("B applicationWillTerminate: (engine gone)"));
    // The order checks lean on the counts above. Find gives -1 for a missing line, which would
    // pass as "less than" if the line had not been proved present first.
    EXPECT_LT(Find("destroy"), Find("A applicationWillTerminate: (engine gone)"));
    EXPECT_LT(Find("A applicationWillTerminate: (engine gone)"), Find("B applicationWillTerminate: (engine gone)"));

    // One call removes one entry, so the delegate registered twice is unregistered twice. This
    // comes before Release, so that no list entry is left pointing at a freed object.
    dmExtension::UnregisteriOSUIApplicationDelegate(a);
    dmExtension::UnregisteriOSUIApplicationDelegate(a);
    dmExtension::UnregisteriOSUIApplicationDelegate(b);
    EXPECT_EQ(0u, g_AppDelegatesCount);
    a->Release();
    b->Release();
}

TEST(Shell, LaunchAnswersAreTheOrOfTheExtensionDelegates)
{
    UIApplication* app = UIApplication::SharedApplication();
    const char* will_finish = "application:willFinishLaunchingWithOptions:";
    // Calls the proxy directly, without a run loop. The answers go from false with no delegates,
    // to false with "no" alone, to true once "yes" joins it: a single true is enough.
    EXPECT_FALSE(AppDelegateProxy::ApplicationWillFinishLaunching(app, 0));

    RecordingDelegate* no = new RecordingDelegate("no", {will_finish}, false);
    RecordingDelegate* yes = new RecordingDelegate("yes", {will_finish}, true);
    vwinRegisterUIApplicationDelegate(no);
    EXPECT_FALSE(AppDelegateProxy::ApplicationWillFinishLaunching(app, 0));
    vwinRegisterUIApplicationDelegate(yes);
    EXPECT_TRUE(AppDelegateProxy::ApplicationWillFinishLaunching(app, 0));
    vwinUnregisterUIApplicationDelegate(no);
    vwinUnregisterUIApplicationDelegate(yes);
    no->Release();
    yes->Release();
}

TEST_F(ShellDeathTest, ACallNoDelegateAnswersIsUnrecognised)
{
    // The call is sent from a frame, when the application already has its delegate. As nothing in
    // the chain implements the selector, the send ends the process with the message matched here.
    EXPECT_DEATH(
        {
            UseCoreWindow(VWIN_OPENGL_API, [](Engine*) {
                objc_send(UIApplication::SharedApplication()->Delegate(), "application:handleNothing:", 0, 0);
            });
            RunShell(HeadlessParams(3), {});
        },
        "application:handleNothing:\\]: unrecognized selector");
}

TEST(Shell, DelegateListsRemoveAsDescribed)
{
    NSObject* d[3] = {new NSObject(), new NSObject(), new NSObject()};
    for (NSObject* o : d)
        vwinRegisterUIApplicationDelegate(o);
    // The application list does not keep its order: removing the first of d0, d1, d2 leaves d2,
    // d1.
    vwinUnregisterUIApplicationDelegate(d[0]);
    ASSERT_EQ(2u, g_AppDelegatesCount);
    EXPECT_EQ(d[2], g_AppDelegates[0]); // the last one moves into the gap
    EXPECT_EQ(d[1], g_AppDelegates[1]);
    vwinUnregisterUIApplicationDelegate(d[1]);
    vwinUnregisterUIApplicationDelegate(d[2]);

    for (NSObject* o : d)
        vwinRegisterUISceneDelegate(o);
    // Unlike the application list, the scene list ignores a delegate it already holds, and it
    // ignores null too: five calls leave three entries.
    vwinRegisterUISceneDelegate(d[0]); // already there
    vwinRegisterUISceneDelegate(0);
    ASSERT_EQ(3u, g_SceneDelegateCount);
    // The later entries move down by one and the freed slot is cleared, so d0, d1, d2 becomes d1,
    // d2, null.
    vwinUnregisterUISceneDelegate(d[0]);
    ASSERT_EQ(2u, g_SceneDelegateCount);
    EXPECT_EQ(d[1], g_SceneDelegates[0]); // order kept
    EXPECT_EQ(d[2], g_SceneDelegates[1]);
    EXPECT_EQ(nullptr, g_SceneDelegates[2]);
    vwinUnregisterUISceneDelegate(d[1]);
    vwinUnregisterUISceneDelegate(d[2]);
    for (NSObject* o : d)
        o->Release();
}

TEST(Shell, AtMost32DelegatesOfEachKind)
{
    dLib::SetDebugMode(true);
    std::vector<NSObject*> objects;
    for (int i = 0; i < 33; ++i)
        objects.push_back(new NSObject());

    // The capture spans just the registrations and is closed before the checks, so that failure
    // messages still reach the real output.
    testing::internal::CaptureStdout();
    for (NSObject* o : objects)
    {
        vwinRegisterUIApplicationDelegate(o);
        vwinRegisterUISceneDelegate(o);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(32u, g_AppDelegatesCount);
    EXPECT_EQ(32u, g_SceneDelegateCount);
    EXPECT_NE(std::string::npos, out.find("Max UIApplicationDelegates reached (32)"));
    EXPECT_NE(std::string::npos, out.find("Max UISceneDelegates reached (32)"));
    EXPECT_NE(std::string::npos, out.find("Added delegate NSObject"));

    // The 33rd object was refused by both lists but is unregistered like the rest; removing an
    // object that is not listed leaves the counts right.
    for (NSObject* o : objects)
    {
        vwinUnregisterUIApplicationDelegate(o);
        vwinUnregisterUISceneDelegate(o);
        o->Release();
    }
    EXPECT_EQ(0u, g_AppDelegatesCount);
    EXPECT_EQ(0u, g_SceneDelegateCount);
}

TEST_F(ShellDeathTest, SceneDelegatesRegisterOnTheMainThreadOnly)
{
    // The registration has to come from a second thread, since the test body itself runs on the
    // main one. The pointer is a dummy: the expected death is at the thread check.
    EXPECT_DEATH(
        {
            std::thread t([] { vwinRegisterUISceneDelegate((void*)1); });
            t.join();
        },
        AssertRegex("[NSThread isMainThread]"));
}

TEST(Shell, SceneDelegatesSeeTheConnectedSceneOnly)
{
    RecordingDelegate* s = new RecordingDelegate("S", {"scene:willConnectToSession:options:", "sceneDidBecomeActive:",
                                                       "sceneWillResignActive:", "sceneWillEnterForeground:",
                                                       "scene:openURLContexts:", "sceneDidDisconnect:"});
    dmExtension::RegisteriOSUISceneDelegate(s);

    UseCoreWindow(VWIN_OPENGL_API, nullptr);
    UIKitEvent url = Text(1, UIKIT_EVENT_OPEN_URL, "quarrytide://open");
    // Three more scenes connect on tick 2, while the first is in use: a second window scene, a
    // scene that is not a window scene, and one with the external display role. None of them may
    // add to the extension's connect count.
    UIKitEvent second = Event(2, UIKIT_EVENT_SCENE_CONNECT);
    UIKitEvent plain = Event(2, UIKIT_EVENT_SCENE_CONNECT);
    plain.m_Scene.m_NotWindow = 1;
    UIKitEvent external = Event(2, UIKIT_EVENT_SCENE_CONNECT);
    external.m_Scene.m_Role = UIKIT_SCENE_ROLE_EXTERNAL_DISPLAY;

    testing::internal::CaptureStderr();
    RunShell(HeadlessParams(4), {url, second, plain, external});
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(1, Count("S scene:willConnectToSession:options:"));
    EXPECT_EQ(1, Count("S sceneWillEnterForeground:"));
    EXPECT_EQ(1, Count("S sceneDidBecomeActive:"));
    EXPECT_EQ(1, Count("S scene:openURLContexts: quarrytide://open"));
    // Termination disconnects the scenes: the rejected second window scene
    // and the plain scene have scene delegates that forward; the external
    // display scene has none.
    EXPECT_EQ(3, Count("S sceneDidDisconnect:"));
    EXPECT_LT(Find("S scene:willConnectToSession:options:"), Find("create quarrytide"));
    // The message must appear twice, so the second search starts one character past the first hit;
    // otherwise it would find the same text again.
    size_t first = err.find("Vorkan supports one application window scene");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, err.find("Vorkan supports one application window scene", first + 1));

    dmExtension::UnregisteriOSUISceneDelegate(s);
    s->Release();
}
