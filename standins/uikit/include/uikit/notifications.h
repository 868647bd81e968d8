#ifndef UIKIT_NOTIFICATIONS_H
#define UIKIT_NOTIFICATIONS_H

// The shared application's notification services: user-notification
// settings, remote-notification registration (answered to the application
// delegate on the next main run-loop turn with the device token or the
// failure), the icon badge, and local notifications, which are the pending
// requests of the notification centre stand-in (so they fire on its clock
// and are kept in its file).

#include <stdint.h>

#include <string>
#include <vector>

#include "uikit/shell_uikit.h"

enum UIUserNotificationType : uint32_t
{
    UIUserNotificationTypeNone  = 0,
    UIUserNotificationTypeBadge = 1,
    UIUserNotificationTypeSound = 2,
    UIUserNotificationTypeAlert = 4,
};

// Selectors sent to the application delegate: (application, const
// std::vector<uint8_t>* token) and (application, const char* description).
extern const char* const UIKitDidRegisterForRemoteNotifications;
extern const char* const UIKitDidFailToRegisterForRemoteNotifications;
// (application, const char* user info JSON, const std::function<void(uint32_t)>*
// fetch completion): a remote notification for the application itself.
extern const char* const UIKitDidReceiveRemoteNotification;

enum UIBackgroundFetchResult : uint32_t
{
    UIBackgroundFetchResultNewData = 0,
    UIBackgroundFetchResultNoData  = 1,
    UIBackgroundFetchResultFailed  = 2,
};

struct UILocalNotification
{
    double      m_FireDate = 0;  // the notification centre's clock, seconds
    std::string m_AlertTitle;
    std::string m_AlertBody;
    std::string m_AlertAction;
    std::string m_SoundName;
    std::string m_UserInfo;      // JSON object text
    int64_t     m_ApplicationIconBadgeNumber = 0;
    std::string m_Identifier;    // given when scheduled
};

namespace UIKit
{
    void ApplicationRegisterUserNotificationSettings(uint32_t types);
    void ApplicationRegisterForRemoteNotifications();
    // True once a remote registration was answered with a token.
    bool ApplicationIsRegisteredForRemoteNotifications();

    int64_t ApplicationIconBadgeNumber();
    // 0 also clears the delivered notifications, as the system does.
    void ApplicationSetIconBadgeNumber(int64_t number);

    void ApplicationScheduleLocalNotification(const UILocalNotification& notification);
    // In scheduling order.
    std::vector<UILocalNotification> ApplicationScheduledLocalNotifications();
    void ApplicationCancelLocalNotification(const UILocalNotification& notification);
}

// Control of the stand-in: the next registrations answer with the token
// (at most 64 bytes), or fail with the description when it is not null.
void UIKitStandinSetRemoteRegistration(const uint8_t* token, uint32_t length, const char* failure);
// The next scene to connect finds the response in its connection options
// (retained until then; null: none), as when the user started the
// application by opening a notification.
class UNNotificationResponse;
void UIKitStandinSetLaunchResponse(UNNotificationResponse* response);
// The types of the last user-notification settings; 0 before any.
uint32_t UIKitStandinNotificationTypes();
// Delivers a remote notification to the application delegate on the next
// main run-loop turn, with the connected scenes in the given activation
// state for the delivery (restored after it).
void UIKitStandinDeliverRemoteNotification(const char* user_info, UISceneActivationState state);
// The result the last delivery's completion was called with; -1 before any
// or while one is unanswered.
int32_t UIKitStandinLastFetchResult();

#endif
