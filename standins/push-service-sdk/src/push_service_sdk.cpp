// The push-notification service SDK stand-in: recorded calls and notifications
// opened by tests.

#include "pushservicesdk/push_service_sdk.h"

#include <mutex>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace
{
    // Keeps the push service's state in one shared Sdk: the record of calls, the device state to
    // report and the two installed handlers. The service calls mostly just add a line to the
    // record. Tests then play the user or the system: opening a notification runs the opened
    // handler through m_Workers on a chosen thread, while a foreground arrival runs its handler
    // directly and reports what it chose. Handlers are copied under the mutex and called without
    // it.
    struct Sdk
    {
        std::mutex                        m_Mutex;
        CallRecord m_Recorded;
        PushServiceSdk::DeviceState       m_DeviceState;
        PushServiceSdk::ForegroundHandler m_Foreground;
        PushServiceSdk::OpenedHandler     m_Opened;
        DispatchWaitGroup                 m_Workers;
    };

    Sdk& GetSdk()
    {
        static Sdk sdk;
        return sdk;
    }

    void Record(const std::string& line)
    {
        Sdk& sdk = GetSdk();
        std::lock_guard<std::mutex> lock(sdk.m_Mutex);
        sdk.m_Recorded.Add(line);
    }

    const char* YesNo(bool value)
    {
        return value ? "yes" : "no";
    }
}

namespace PushServiceSdk
{
    void SetRequiresUserPrivacyConsent(bool required)
    {
        Record(std::string("requires_consent ") + YesNo(required));
    }

    void Initialize(const void* launch_options)
    {
        // The pointer is only compared with null; what it points to is never read.
        Record(launch_options ? "initialize with_options" : "initialize");
    }

    void SetAppId(const std::string& app_id)
    {
        Record("app_id " + app_id);
    }

    void SetNotificationWillShowInForegroundHandler(const ForegroundHandler& handler)
    {
        // Record takes and releases the mutex itself, so it has to run before the lock below; one
        // thread can't hold this mutex twice.
        Record("foreground_handler");
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_Foreground = handler;
    }

    void SetNotificationOpenedHandler(const OpenedHandler& handler)
    {
        Record("opened_handler");
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_Opened = handler;
    }

    void ConsentGranted(bool granted)
    {
        Record(std::string("consent ") + YesNo(granted));
    }

    void SendTag(const std::string& key, const std::string& value)
    {
        Record("tag " + key + "=" + value);
    }

    void SendTags(const std::map<std::string, std::string>& tags)
    {
        // The map lists the tags in key order, whatever order they were added in; an empty map
        // records just "tags".
        std::string line = "tags";
        for (const auto& tag : tags)
            line += " " + tag.first + "=" + tag.second;
        Record(line);
    }

    void DeleteTag(const std::string& key)
    {
        Record("delete_tag " + key);
    }

    void SetLanguage(const std::string& language)
    {
        Record("language " + language);
    }

    void SetExternalUserId(const std::string& id)
    {
        Record("external_user_id " + id);
    }

    DeviceState GetDeviceState()
    {
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        return GetSdk().m_DeviceState;
    }
}

void PushServiceStandinSetDeviceState(const char* user_id, const char* push_token)
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    // Starts from a fresh state so nothing of the previous one remains. Null means the value is
    // absent, while "" counts as present but empty.
    sdk.m_DeviceState = PushServiceSdk::DeviceState();
    sdk.m_DeviceState.m_HasUserId = user_id != 0;
    sdk.m_DeviceState.m_UserId = user_id ? user_id : "";
    sdk.m_DeviceState.m_HasPushToken = push_token != 0;
    sdk.m_DeviceState.m_PushToken = push_token ? push_token : "";
}

bool PushServiceStandinOpen(const PushServiceSdk::Notification& notification, int32_t target)
{
    Sdk& sdk = GetSdk();
    // Copied so that the handler runs after the mutex is released; it may then call the SDK, whose
    // functions lock the same mutex.
    PushServiceSdk::OpenedHandler handler;
    {
        std::lock_guard<std::mutex> lock(sdk.m_Mutex);
        handler = sdk.m_Opened;
    }
    if (!handler)
        return false;
    PushServiceSdk::OpenedResult result;
    result.m_Notification = notification;
    // Holds its own copies of handler and result, because on another thread it may run after this
    // function has returned and the caller's notification is gone. The action id stays empty.
    auto block = [handler, result]() { handler(result); };
    sdk.m_Workers.On(target, block);
    return true;
}

bool PushServiceStandinArriveInForeground(const PushServiceSdk::Notification& notification)
{
    PushServiceSdk::ForegroundHandler handler;
    {
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        handler = GetSdk().m_Foreground;
    }
    bool shown = false;
    // The completion writes to a local variable, so the handler has to call it before returning.
    // Without a handler, or if it never calls the completion, the answer is false; if it calls it
    // twice, the last call counts.
    if (handler)
        handler(notification, [&shown](const PushServiceSdk::Notification* n) { shown = n != 0; });
    return shown;
}

void PushServiceStandinWaitIdle()
{
    GetSdk().m_Workers.Wait();
}

std::vector<std::string> PushServiceStandinTakeRecorded()
{
    std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
    return GetSdk().m_Recorded.Take();
}

void PushServiceStandinReset()
{
    // Waits before locking: a handler still running may need the mutex for an SDK call, and
    // waiting for it with the mutex held would never end.
    PushServiceStandinWaitIdle();
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Recorded.Clear();
    sdk.m_DeviceState = PushServiceSdk::DeviceState();
    sdk.m_Foreground = PushServiceSdk::ForegroundHandler();
    sdk.m_Opened = PushServiceSdk::OpenedHandler();
}
