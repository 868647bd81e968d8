#ifndef USERNOTIFICATIONS_USERNOTIFICATIONS_H
#define USERNOTIFICATIONS_USERNOTIFICATIONS_H

// Stand-in for the notification framework: the current notification centre
// with its delegate, pending local notification requests fired on the
// stand-in's clock (kept in a file across runs when one is set), remote
// notifications injected by tests, the list of delivered notifications and
// the user's responses (open with an action, or dismiss). Not thread-safe:
// everything runs on the main thread, delegate calls included.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/foundation.h"

extern const char* const UNNotificationDefaultActionIdentifier;
extern const char* const UNNotificationDismissActionIdentifier;

enum UNNotificationPresentationOptions : uint32_t
{
    UNNotificationPresentationOptionNone  = 0,
    UNNotificationPresentationOptionBadge = 1,
    UNNotificationPresentationOptionSound = 2,
    UNNotificationPresentationOptionAlert = 4,
};

struct UNNotificationRequest
{
    std::string m_Identifier;
    std::string m_Title;
    std::string m_Body;
    std::string m_UserInfo;  // JSON object text
    std::string m_Sound;     // sound name, "" for none
    std::string m_Action;    // the alert's action text
    int64_t     m_Badge = 0; // icon badge number, 0 for no change
    bool        m_PushTrigger = false; // a remote notification
    double      m_FireDate = 0;        // stand-in clock seconds (local only)
};

struct UNNotification
{
    UNNotificationRequest m_Request;
    double                m_Date = 0; // when it was delivered
};

class UNNotificationResponse : public NSObject
{
public:
    UNNotificationResponse(const UNNotification& notification, const std::string& action)
        : m_Notification(notification), m_ActionIdentifier(action) {}
    const UNNotification& Notification() const { return m_Notification; }
    const std::string& ActionIdentifier() const { return m_ActionIdentifier; }

private:
    UNNotification m_Notification;
    std::string    m_ActionIdentifier;
};

class UNUserNotificationCenter;

class UNUserNotificationCenterDelegate
{
public:
    virtual ~UNUserNotificationCenterDelegate() {}
    // The application is in the foreground; completion takes the options.
    virtual void WillPresentNotification(UNUserNotificationCenter* center, const UNNotification& notification,
                                         const std::function<void(uint32_t)>& completion) = 0;
    virtual void DidReceiveNotificationResponse(UNUserNotificationCenter* center, UNNotificationResponse* response,
                                                const std::function<void()>& completion) = 0;
};

class UNUserNotificationCenter
{
public:
    static UNUserNotificationCenter* Current();
    // Not retained.
    UNUserNotificationCenterDelegate* Delegate() const { return m_Delegate; }
    void SetDelegate(UNUserNotificationCenterDelegate* delegate) { m_Delegate = delegate; }

    // Pending local requests; an identifier in use is replaced. The 64
    // soonest-firing are kept, the rest dropped.
    void AddNotificationRequest(const UNNotificationRequest& request);
    std::vector<UNNotificationRequest> PendingNotificationRequests() const;
    void RemovePendingNotificationRequest(const std::string& identifier);
    void RemoveAllPendingNotificationRequests();

    // Shown in the notification list, oldest first: the latest 64.
    std::vector<UNNotification> DeliveredNotifications() const;
    void RemoveAllDeliveredNotifications();

private:
    UNUserNotificationCenterDelegate* m_Delegate = 0;
};

// Control of the stand-in ------------------------------------------------

// The file that keeps the pending requests; loads them (an empty or unset
// path: none, nothing kept). False when the file exists but cannot be read.
bool UNStandinSetStoreFile(const char* path);
// The stand-in clock, in seconds; starts at 0.
double UNStandinNow();
// Moves the clock forward and delivers the local requests that fell due,
// in fire-date order. Returns how many were delivered.
uint32_t UNStandinAdvanceClock(double seconds);
// Delivers a remote notification with the user info (JSON object text).
void UNStandinInjectRemote(const char* identifier, const char* user_info);
// The application is in the foreground: deliveries go to willPresent and
// are shown only with presentation options (default: false).
void UNStandinSetForeground(bool foreground);
// The user answers the delivered notification with the identifier: action
// null opens it (the default action). The notification leaves the list and
// the delegate receives the response. False when no such notification.
bool UNStandinRespond(const char* identifier, const char* action);
// The response the user's last answer made (retained by the stand-in), or
// null: what an application started from a notification finds in its
// scene connection options.
UNNotificationResponse* UNStandinLastResponse();
// Forgets the pending and delivered notifications, the clock, the delegate
// and the store file (the file itself stays).
void UNStandinReset();

#endif
