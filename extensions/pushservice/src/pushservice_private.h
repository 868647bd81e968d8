#ifndef PUSHSERVICE_PRIVATE_H
#define PUSHSERVICE_PRIVATE_H

// The push-service bridge's parts: the queue of items for the listener,
// the reader of stored notifications and the application delegate.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace dmPushService
{
    enum CallbackType : int32_t
    {
        CALLBACK_TYPE_OPENED = 0,
        CALLBACK_TYPE_STORED = 1,
    };

    struct PushServiceCallbackParams
    {
        int32_t     m_Type;
        std::string m_Id;
        std::string m_Additional;
        std::string m_Time;
    };

    // The name of the application-level notification of launch URLs.
    extern const char* const LAUNCH_URL_NOTIFICATION;

    // Any thread. Null texts are stored as "".
    void PushServiceCallback_add_to_queue(int32_t type, const char* id, const char* additional, const char* time);
    // Takes every queued item (oldest first).
    std::vector<PushServiceCallbackParams> TakeQueue();
    // Puts items back before those queued since they were taken.
    void ReturnToQueue(std::vector<PushServiceCallbackParams>& items);

    // Reads the stored notifications of the application-group container on
    // the serial queue and hands each dictionary to the callback there.
    struct StoredPush
    {
        static void serialQueue(const std::function<void()>& work);
        static void loadPush(const std::function<void(const NSJSONValue& dictionary)>& callback);
    };
    // The application-group container's identifier.
    extern const char* const APP_GROUP_IDENTIFIER;

    // Installs the application id and the handlers (application-initialise).
    void Platform_Initialize(const char* app_id);
}

#endif
