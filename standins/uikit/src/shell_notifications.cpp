// The application's notification services: settings, remote registration
// and the launch response.

#include "uikit/notifications.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"
#include "shell_state.h"
#include "usernotifications/usernotifications.h"

// Serves the application's notification calls from a process-wide state and the user notification
// center. Local notifications are converted to center requests and back, matched by an identifier
// made here. Remote registration and delivery are queued on the main thread and reach the
// application delegate through Send, if it answers the selector. The standin functions set the
// outcome beforehand or read what was recorded. A launch response is held until a scene's
// connection options take it.
const char* const UIKitDidRegisterForRemoteNotifications = "application:didRegisterForRemoteNotificationsWithDeviceToken:";
const char* const UIKitDidFailToRegisterForRemoteNotifications = "application:didFailToRegisterForRemoteNotificationsWithError:";
const char* const UIKitDidReceiveRemoteNotification = "application:didReceiveRemoteNotification:fetchCompletionHandler:";

namespace
{
    const char LOCAL_PREFIX[] = "local-";

    struct State
    {
        std::vector<uint8_t> m_Token = std::vector<uint8_t>(32, 0xab);
        std::string          m_Failure;
        bool                 m_Fails = false;
        uint32_t             m_Types = 0;
        bool                 m_Registered = false;
        int64_t              m_Badge = 0;
        uint32_t             m_NextIdentifier = 0;
        UNNotificationResponse* m_LaunchResponse = 0;
        int32_t              m_FetchResult = -1;
    };

    State& TheState()
    {
        static State state;
        return state;
    }

    // To the application delegate, the application first, when it answers.
    template <typename... Arguments> void Send(SEL selector, Arguments... arguments)
    {
        UIApplication* app = UIApplication::SharedApplication();
        // Without a delegate, or with one that lacks the method, the message is dropped silently.
        NSObject* delegate = app->Delegate();
        // Arguments travel as plain integers, so whatever a pointer among them refers to must live
        // until the call returns.
        if (delegate && delegate->RespondsToSelector(selector))
            objc_send(delegate, selector, (intptr_t)app, (intptr_t)arguments...);
    }

    UILocalNotification FromRequest(const UNNotificationRequest& r)
    {
        UILocalNotification n;
        n.m_FireDate = r.m_FireDate;
        n.m_AlertTitle = r.m_Title;
        n.m_AlertBody = r.m_Body;
        n.m_AlertAction = r.m_Action;
        n.m_SoundName = r.m_Sound;
        n.m_UserInfo = r.m_UserInfo;
        n.m_ApplicationIconBadgeNumber = r.m_Badge;
        // The identifier goes back to the caller because cancelling finds the request by it.
        n.m_Identifier = r.m_Identifier;
        return n;
    }
}

namespace UIKit
{
    void ApplicationRegisterUserNotificationSettings(uint32_t types)
    {
        TheState().m_Types = types;
    }

    void ApplicationRegisterForRemoteNotifications()
    {
        // A copy taken now fixes the outcome of this registration: later changes to the token or
        // failure do not affect it, and the pointers sent below refer to data the closure owns.
        State s = TheState();
        // The answer comes after this function has returned, never from within it.
        DispatchAsyncMain([s] {
            if (s.m_Fails)
                Send(UIKitDidFailToRegisterForRemoteNotifications, (intptr_t)s.m_Failure.c_str());
            else
            {
                // Set in the shared state, not in the copy, and before sending, so a delegate that
                // asks during the call gets true. A failure leaves the flag as it was.
                TheState().m_Registered = true;
                Send(UIKitDidRegisterForRemoteNotifications, (intptr_t)&s.m_Token);
            }
        });
    }

    bool ApplicationIsRegisteredForRemoteNotifications()
    {
        return TheState().m_Registered;
    }

    int64_t ApplicationIconBadgeNumber()
    {
        return TheState().m_Badge;
    }

    void ApplicationSetIconBadgeNumber(int64_t number)
    {
        TheState().m_Badge = number;
        // A badge of zero also clears the delivered notifications.
        if (number == 0)
            UNUserNotificationCenter::Current()->RemoveAllDeliveredNotifications();
    }

    void ApplicationScheduleLocalNotification(const UILocalNotification& notification)
    {
        UNNotificationRequest r;
        // identifiers stay unique across runs: past the highest one kept
        std::vector<UNNotificationRequest> pending = UNUserNotificationCenter::Current()->PendingNotificationRequests();
        // With "local-7" still pending, the next identifier becomes "local-8". Requests without
        // the prefix are skipped.
        for (const UNNotificationRequest& p : pending)
        {
            if (strncmp(p.m_Identifier.c_str(), LOCAL_PREFIX, sizeof(LOCAL_PREFIX) - 1) == 0)
            {
                uint32_t used = (uint32_t)strtoul(p.m_Identifier.c_str() + sizeof(LOCAL_PREFIX) - 1, 0, 10);
                // The maximum keeps the counter from going back when only lower numbers are still
                // pending.
                TheState().m_NextIdentifier = std::max(TheState().m_NextIdentifier, used + 1);
            }
        }
        r.m_Identifier = LOCAL_PREFIX + std::to_string(TheState().m_NextIdentifier++);
        r.m_FireDate = notification.m_FireDate;
        r.m_Title = notification.m_AlertTitle;
        r.m_Body = notification.m_AlertBody;
        r.m_Action = notification.m_AlertAction;
        r.m_Sound = notification.m_SoundName;
        r.m_UserInfo = notification.m_UserInfo;
        r.m_Badge = notification.m_ApplicationIconBadgeNumber;
        UNUserNotificationCenter::Current()->AddNotificationRequest(r);
    }

    std::vector<UILocalNotification> ApplicationScheduledLocalNotifications()
    {
        std::vector<UILocalNotification> out;
        for (const UNNotificationRequest& r : UNUserNotificationCenter::Current()->PendingNotificationRequests())
            out.push_back(FromRequest(r));
        return out;
    }

    void ApplicationCancelLocalNotification(const UILocalNotification& notification)
    {
        // Only the identifier counts; the other fields need not match.
        UNUserNotificationCenter::Current()->RemovePendingNotificationRequest(notification.m_Identifier);
    }
}

void UIKitStandinSetRemoteRegistration(const uint8_t* token, uint32_t length, const char* failure)
{
    State& s = TheState();
    // At most 64 bytes of the token are kept.
    s.m_Token.assign(token, token + std::min<uint32_t>(length, 64));
    // A null failure makes registrations succeed; any string, even an empty one, makes them fail.
    s.m_Fails = failure != 0;
    s.m_Failure = failure ? failure : "";
}

uint32_t UIKitStandinNotificationTypes()
{
    return TheState().m_Types;
}

void UIKitStandinSetLaunchResponse(UNNotificationResponse* response)
{
    // Retains the new response and releases the one held before; null just drops it.
    objc_storeStrong((NSObject**)&TheState().m_LaunchResponse, (NSObject*)response);
}

void dmUIKitStandin::GiveLaunchResponse(UISceneConnectionOptions* options)
{
    // A reference to the slot itself, so that clearing it below changes the shared state.
    UNNotificationResponse*& launch = TheState().m_LaunchResponse;
    options->SetNotificationResponse(launch);
    // The options hold their own reference by now, so the state gives up its own. Later scenes
    // then find null and get no response.
    if (launch)
        launch->Release();
    launch = 0;
}

UISceneConnectionOptions::~UISceneConnectionOptions()
{
    if (m_NotificationResponse)
        m_NotificationResponse->Release();
    dmUIKitStandin::ReleaseOpenedWith(this);
}

void UISceneConnectionOptions::SetNotificationResponse(UNNotificationResponse* response)
{
    objc_storeStrong((NSObject**)&m_NotificationResponse, (NSObject*)response);
}

void UIKitStandinDeliverRemoteNotification(const char* user_info, UISceneActivationState state)
{
    // Copied because the caller's string may be gone when the closure runs.
    std::string info = user_info;
    // Stays -1 until the delegate reports a result, so an older result cannot be mistaken for this
    // one.
    TheState().m_FetchResult = -1;
    DispatchAsyncMain([info, state] {
        UIApplication* app = UIApplication::SharedApplication();
        std::vector<UIScene*> scenes = app->ConnectedScenes();
        std::vector<UISceneActivationState> kept;
        for (UIScene* scene : scenes)
        {
            // Each scene's state is saved at the same index as the scene and put back after the
            // call, so the delegate sees the requested state only while it handles the
            // notification.
            kept.push_back(scene->ActivationState());
            scene->SetActivationState(state);
        }
        // Captures nothing and writes to the shared state, so a copy the delegate keeps can still
        // run later.
        std::function<void(uint32_t)> completion = [](uint32_t result) { TheState().m_FetchResult = (int32_t)result; };
        Send(UIKitDidReceiveRemoteNotification, info.c_str(), &completion);
        for (size_t i = 0; i < scenes.size(); ++i)
            scenes[i]->SetActivationState(kept[i]);
    });
}

int32_t UIKitStandinLastFetchResult()
{
    return TheState().m_FetchResult;
}
