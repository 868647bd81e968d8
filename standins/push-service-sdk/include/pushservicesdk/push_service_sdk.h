#ifndef PUSH_SERVICE_SDK_H
#define PUSH_SERVICE_SDK_H

// Stand-in for the push-notification service SDK. Every call is recorded
// as one text line; tests open notifications and show them in the
// foreground, which runs the installed handlers on a chosen thread.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace PushServiceSdk
{
    struct Notification
    {
        std::string m_NotificationId;
        bool        m_HasAdditionalData = false;
        NSJSONValue m_AdditionalData;   // a dictionary when present
        bool        m_HasLaunchURL = false;
        std::string m_LaunchURL;
    };

    struct OpenedResult
    {
        Notification m_Notification;
        std::string  m_ActionId;
    };

    // Answers whether (and which) notification is shown: null shows none.
    typedef std::function<void(const Notification* shown)> ForegroundCompletion;
    typedef std::function<void(const Notification& notification, const ForegroundCompletion& completion)> ForegroundHandler;
    typedef std::function<void(const OpenedResult& result)> OpenedHandler;

    struct DeviceState
    {
        bool        m_HasUserId = false;
        std::string m_UserId;
        bool        m_HasPushToken = false;
        std::string m_PushToken;
    };

    void SetRequiresUserPrivacyConsent(bool required);
    // launch_options: the application's launch options, passed through.
    void Initialize(const void* launch_options);
    void SetAppId(const std::string& app_id);
    void SetNotificationWillShowInForegroundHandler(const ForegroundHandler& handler);
    void SetNotificationOpenedHandler(const OpenedHandler& handler);
    void ConsentGranted(bool granted);
    void SendTag(const std::string& key, const std::string& value);
    void SendTags(const std::map<std::string, std::string>& tags);
    void DeleteTag(const std::string& key);
    void SetLanguage(const std::string& language);
    void SetExternalUserId(const std::string& id);
    DeviceState GetDeviceState();
}

// The device state the SDK reports (null: none).
void PushServiceStandinSetDeviceState(const char* user_id, const char* push_token);
// The user opens the notification: the opened handler runs on the target
// thread (a DispatchTarget). False when no opened handler is installed.
bool PushServiceStandinOpen(const PushServiceSdk::Notification& notification, int32_t target);
// The notification arrives in the foreground: runs the foreground handler
// on the calling thread; true when its completion chose to show one.
bool PushServiceStandinArriveInForeground(const PushServiceSdk::Notification& notification);
// Waits for handlers still running on background threads.
void PushServiceStandinWaitIdle();
// The latest recorded calls, in order ("app_id X", "tags a=1 b=2", ...); reading
// clears the record.
std::vector<std::string> PushServiceStandinTakeRecorded();
// No record, no device state, no handlers.
void PushServiceStandinReset();

#endif
