// PushAppDelegate: the application, scene and notification-centre delegate
// of the push extension, made at static initialisation and registered with
// the application shell before the application starts.

#include <stdint.h>

#include <functional>
#include <vector>

#include "foundation/foundation.h"
#include "uikit/notifications.h"
#include "uikit/shell_uikit.h"
#include "usernotifications/usernotifications.h"
#include "vwin/ios_extension.h"

#include "push.h"

namespace
{
    const char* const SEL_DID_FINISH_LAUNCHING = "application:didFinishLaunchingWithOptions:";
    const char* const SEL_WILL_CONNECT = "scene:willConnectToSession:options:";

    // Gets events in two ways: as the notification centre's delegate through virtual methods, and
    // as application and scene delegate through selectors that MethodForSelector maps to the Imp
    // functions. Both ways end in dmPush::QueueNotification. The response that opened the
    // application can come by either one, so m_LastResponse is shared to drop the repeat.
    class PushAppDelegate : public NSObject, public UNUserNotificationCenterDelegate
    {
    public:
        ~PushAppDelegate() override
        {
            if (m_LastResponse)
                m_LastResponse->Release();
        }

        IMP MethodForSelector(SEL selector) const override;

        void WillPresentNotification(UNUserNotificationCenter*, const UNNotification& notification,
                                     const std::function<void(uint32_t)>& completion) override
        {
            // A notification arriving while the application is in front is queued as not
            // activated, and the option None tells the system not to show it.
            Queue(notification, false);
            completion(UNNotificationPresentationOptionNone);
        }

        void DidReceiveNotificationResponse(UNUserNotificationCenter*, UNNotificationResponse* response,
                                            const std::function<void()>& completion) override
        {
            HandleNotificationResponse(response);
            completion();
        }

        // A missing response, a dismissal and the response handled last
        // (delivered again by the other path) reach nobody.
        void HandleNotificationResponse(UNNotificationResponse* response)
        {
            if (!response || response->ActionIdentifier() == UNNotificationDismissActionIdentifier)
                return;
            if (m_LastResponse && IsSameResponse(m_LastResponse, response))
                return;
            // Retains the new response and releases the one before it; the destructor releases the
            // last. It is stored before queueing so that a repeat is recognised.
            objc_storeStrong(&m_LastResponse, response);
            Queue(response->Notification(), true);
        }

    private:
        // Compares contents and not pointers, since each path may bring its own object. The date
        // is part of the match, so a later notification that reuses an identifier still counts as
        // new.
        static bool IsSameResponse(const UNNotificationResponse* a, const UNNotificationResponse* b)
        {
            return a->Notification().m_Request.m_Identifier == b->Notification().m_Request.m_Identifier &&
                   a->Notification().m_Date == b->Notification().m_Date && a->ActionIdentifier() == b->ActionIdentifier();
        }

        static void Queue(const UNNotification& notification, bool was_activated)
        {
            const UNNotificationRequest& request = notification.m_Request;
            // A request without a push trigger was scheduled on the device and is queued as local.
            dmPush::QueueNotification(request.m_UserInfo.c_str(), !request.m_PushTrigger, was_activated);
        }

        UNNotificationResponse* m_LastResponse = 0;
    };

    void ImpDidFinishLaunching(NSObject* self, NSInvocation* invocation)
    {
        // The centre's delegate has to be in place before launching ends, or the response that
        // started the application would not reach it. The return value 1 is the YES of the launch
        // method.
        UNUserNotificationCenter::Current()->SetDelegate(static_cast<PushAppDelegate*>(self));
        invocation->m_ReturnValue = 1;
    }

    void ImpDidRegister(NSObject*, NSInvocation* invocation)
    {
        // Arguments are counted from 0 after the selector, so 0 is the application and 1 the
        // token. ImpDidReceiveRemote finds its completion handler at 2 in the same way.
        const std::vector<uint8_t>* token = invocation->Argument<const std::vector<uint8_t>*>(1);
        dmPush::OnRegistered(token->data(), (uint32_t)token->size());
    }

    void ImpDidFailToRegister(NSObject*, NSInvocation* invocation)
    {
        dmPush::OnRegistrationFailed(invocation->Argument<const char*>(1));
    }

    // A remote notification for the application: activated unless the
    // application is active; the fetch then ends with no data.
    void ImpDidReceiveRemote(NSObject*, NSInvocation* invocation)
    {
        const char* user_info = invocation->Argument<const char*>(1);
        const std::function<void(uint32_t)>* completion = invocation->Argument<const std::function<void(uint32_t)>*>(2);
        bool activated = UIApplication::SharedApplication()->ApplicationState() != UIApplicationStateActive;
        dmPush::QueueNotification(user_info, false, activated);
        (*completion)(UIBackgroundFetchResultNoData);
    }

    void ImpWillConnect(NSObject* self, NSInvocation* invocation)
    {
        // When a tap on a notification creates the scene, the response comes with the connection
        // options. An ordinary start gives a null response, which HandleNotificationResponse
        // ignores.
        UISceneConnectionOptions* options = invocation->Argument<UISceneConnectionOptions*>(2);
        static_cast<PushAppDelegate*>(self)->HandleNotificationResponse(options ? options->NotificationResponse() : 0);
    }

    IMP PushAppDelegate::MethodForSelector(SEL selector) const
    {
        if (sel_isEqual(selector, SEL_DID_FINISH_LAUNCHING))
            return ImpDidFinishLaunching;
        if (sel_isEqual(selector, UIKitDidRegisterForRemoteNotifications))
            return ImpDidRegister;
        if (sel_isEqual(selector, UIKitDidFailToRegisterForRemoteNotifications))
            return ImpDidFailToRegister;
        if (sel_isEqual(selector, UIKitDidReceiveRemoteNotification))
            return ImpDidReceiveRemote;
        if (sel_isEqual(selector, SEL_WILL_CONNECT))
            return ImpWillConnect;
        // Selectors this class does not handle are left to the base class.
        return NSObject::MethodForSelector(selector);
    }

    PushAppDelegate* g_Delegate = 0;
}

namespace dmPush
{
    void RegisterAppDelegate()
    {
        // The reference from new belongs to g_Delegate and is given up in UnregisterAppDelegate.
        // The same object serves both the application and its scenes.
        g_Delegate = new PushAppDelegate();
        dmExtension::RegisteriOSUIApplicationDelegate(g_Delegate);
        dmExtension::RegisteriOSUISceneDelegate(g_Delegate);
    }

    void UnregisterAppDelegate()
    {
        dmExtension::UnregisteriOSUISceneDelegate(g_Delegate);
        dmExtension::UnregisteriOSUIApplicationDelegate(g_Delegate);
        UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
        // The centre is reset only if it still points to this object, so a delegate set by someone
        // else is left alone. This has to happen before the release, or the centre could keep a
        // pointer to a destroyed object.
        if (center->Delegate() == g_Delegate)
            center->SetDelegate(0);
        g_Delegate->Release();
        g_Delegate = 0;
    }
}
