// The platform side of the push-service bridge: the application delegate
// that starts the SDK at launch, and the SDK's handlers.

#include "dlib/log.h"
#include "dlib/uri.h"
#include "foundation/foundation.h"
#include "pushservicesdk/push_service_sdk.h"
#include "vwin/ios_extension.h"

#include "pushservice_private.h"

namespace dmPushService
{
    // Connects the SDK to the application's life cycle and to the listener queue. A delegate
    // object registered during static initialisation starts the SDK when the application finishes
    // launching, while Platform_Initialize supplies the application id and the handlers. An opened
    // notification is queued for Lua, and its launch URL, if it has one, is also announced to the
    // rest of the application.
    const char* const LAUNCH_URL_NOTIFICATION = "QuarryAppDidRequestLaunchURLRoutingNotification";

    namespace
    {
        const char LOG_DOMAIN[] = "PUSHSERVICE";
        const char* const SEL_DID_FINISH_LAUNCHING = "application:didFinishLaunchingWithOptions:";

        void ImpDidFinishLaunching(NSObject*, NSInvocation* invocation)
        {
            // Consent is required before the SDK is initialised, so that it starts out waiting for
            // the script's consent_granted.
            PushServiceSdk::SetRequiresUserPrivacyConsent(true);
            // Argument 0 is the application and argument 1 the launch options, following the
            // selector's two parameters.
            PushServiceSdk::Initialize(invocation->Argument<const void*>(1));
            // Stands for YES, the delegate method's answer that launching went well.
            invocation->m_ReturnValue = 1;
        }

        class PushServiceApplicationDelegate : public NSObject
        {
        public:
            IMP MethodForSelector(SEL selector) const override
            {
                // Only the launch selector is answered here; other selectors fall back to
                // NSObject.
                if (sel_isEqual(selector, SEL_DID_FINISH_LAUNCHING))
                    return ImpDidFinishLaunching;
                return NSObject::MethodForSelector(selector);
            }
        };

        // Registers the delegate before the application starts; unregisters
        // and releases it at exit.
        struct PushServiceApplicationDelegateRegister
        {
            PushServiceApplicationDelegate* m_Delegate;

            PushServiceApplicationDelegateRegister() : m_Delegate(new PushServiceApplicationDelegate())
            {
                dmExtension::RegisteriOSUIApplicationDelegate(m_Delegate);
            }

            ~PushServiceApplicationDelegateRegister()
            {
                // Unregistered before it is released, so the application does not keep a pointer
                // to a freed delegate.
                dmExtension::UnregisteriOSUIApplicationDelegate(m_Delegate);
                m_Delegate->Release();
            }
        };

        PushServiceApplicationDelegateRegister g_DelegateRegister;

        void HandleOpened(const PushServiceSdk::OpenedResult& result)
        {
            const PushServiceSdk::Notification& notification = result.m_Notification;
            std::string additional;
            if (notification.m_HasAdditionalData)
                additional = NSJSONSerializationWrite(notification.m_AdditionalData);
            // Queued before the URL is looked at, so the listener hears of the notification even
            // when its URL is missing or invalid. The null time is stored as an empty string.
            PushServiceCallback_add_to_queue(CALLBACK_TYPE_OPENED, notification.m_NotificationId.c_str(), additional.c_str(), 0);
            if (!notification.m_HasLaunchURL)
                return;
            const char* url = notification.m_LaunchURL.c_str();
            char shown[2200];
            // The log gets the masked form; the full URL goes only into the notification below.
            dmURI::MaskForLog(url, shown, sizeof(shown));
            LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "PushService: handle launch url {url = %s}", shown);
            // An invalid URL is logged but not announced.
            if (!NSURLStringIsValid(url))
                return;
            NSStringDictionary user_info;
            user_info["url"] = url;
            NSNotificationCenter::DefaultCenter()->PostNotificationName(LAUNCH_URL_NOTIFICATION, 0, user_info);
        }
    }

    void Platform_Initialize(const char* app_id)
    {
        PushServiceSdk::SetAppId(app_id ? app_id : "");
        // Nothing is shown while the game is in the foreground.
        PushServiceSdk::SetNotificationWillShowInForegroundHandler(
            [](const PushServiceSdk::Notification&, const PushServiceSdk::ForegroundCompletion& completion) { completion(0); });
        PushServiceSdk::SetNotificationOpenedHandler(HandleOpened);
    }
}
