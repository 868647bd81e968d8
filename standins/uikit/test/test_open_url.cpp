// Opened URLs: the launch URL reaches the first scene's connection options
// only; URLs opened later reach the scene delegate (scene events) or the
// application delegate (application events).

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "foundation/foundation.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

namespace
{
    // Runs the application main loop with scripted events and compares one text log with the
    // expected order of deliveries. The application delegate supplies a configuration whose
    // factory creates the scene delegate, and both append to this shared string. Each handler
    // writes its own prefix, so the log shows which object received a URL as well as when.
    std::string g_Log;

    class SceneDelegate : public NSObject
    {
    public:
        IMP MethodForSelector(SEL selector) const override
        {
            if (sel_isEqual(selector, "scene:willConnectToSession:options:"))
                return [](NSObject*, NSInvocation* invocation) {
                    // A scene without URLs logs just "connect "; each URL it was launched with is
                    // added after a colon.
                    g_Log += "connect";
                    for (UIOpenURLContext* context : invocation->Argument<UISceneConnectionOptions*>(2)->URLContexts())
                        g_Log += ":" + context->URL();
                    g_Log += " ";
                };
            if (sel_isEqual(selector, "scene:openURLContexts:"))
                return [](NSObject*, NSInvocation* invocation) {
                    // The argument is a pointer to a set, and each URL in it gets its own log
                    // entry.
                    for (UIOpenURLContext* context : *invocation->Argument<const UIOpenURLContextSet*>(1))
                        g_Log += "scene:" + context->URL() + " ";
                };
            return NSObject::MethodForSelector(selector);
        }
    };

    class AppDelegate : public NSObject
    {
    public:
        IMP MethodForSelector(SEL selector) const override
        {
            if (sel_isEqual(selector, "application:configurationForConnectingSceneSession:options:"))
                return [](NSObject*, NSInvocation* invocation) {
                    UISceneConfiguration* config = new UISceneConfiguration("Default", UIWindowSceneSessionRoleApplication);
                    config->SetDelegateClass([]() -> NSObject* { return new SceneDelegate(); });
                    invocation->m_ReturnValue = (intptr_t)config->Autorelease();
                };
            if (sel_isEqual(selector, "application:openURL:options:"))
                return [](NSObject*, NSInvocation* invocation) {
                    const UIOpenURLOptions* options = invocation->Argument<const UIOpenURLOptions*>(2);
                    // Missing options would put "(no options)" in the log and so fail the final
                    // comparison.
                    g_Log += std::string("app:") + invocation->Argument<const char*>(1) + (options ? " " : "(no options) ");
                    // A BOOL result of 1 tells the sender that the URL was handled.
                    invocation->m_ReturnValue = 1;
                };
            return NSObject::MethodForSelector(selector);
        }
    };

    UIKitEvent OpenEvent(int32_t type, const char* url)
    {
        UIKitEvent event;
        // Clears the fields a given event does not use, so they hold zero instead of stack
        // contents.
        memset(&event, 0, sizeof(event));
        event.m_Tick = 1;
        event.m_Type = type;
        strcpy(event.m_Text, url);
        return event;
    }
}

TEST(OpenURL, LaunchSceneAndApplicationURLs)
{
    UIKitEvent connect = OpenEvent(UIKIT_EVENT_SCENE_CONNECT, "");
    connect.m_Scene.m_Role = UIKIT_SCENE_ROLE_APPLICATION;
    // All three events carry tick 1, so their order in this array decides the order expected in
    // the log.
    UIKitEvent events[] = {OpenEvent(UIKIT_EVENT_APP_OPEN_URL, "quarrytide://app"),
                           OpenEvent(UIKIT_EVENT_OPEN_URL, "quarrytide://scene"), connect};
    UIKitStandinParams params;
    UIKitStandinParamsInitialize(&params);
    // No waiting between ticks, and a limit of three ticks so that the main call returns.
    params.m_TickIntervalUs = 0;
    params.m_MaxTicks = 3;
    params.m_Events = events;
    params.m_EventCount = 3;
    UIKitStandinSetParams(&params);
    // Must be set before the main call, as the scene connected at launch takes it; the scene
    // connected by the third event then logs a bare "connect ".
    UIKitStandinSetLaunchURL("quarrytide://launch");

    ASSERT_EQ(0, UIApplicationMain(0, 0, 0, []() -> NSObject* { return new AppDelegate(); }));
    // the launch URL goes with the first scene only
    EXPECT_EQ("connect:quarrytide://launch app:quarrytide://app scene:quarrytide://scene connect ", g_Log);
}
