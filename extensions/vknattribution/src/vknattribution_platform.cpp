// The platform side of the attribution bridge: the application and scene
// delegate that configures the SDK at launch and hands it opened URLs and
// user activities, the SDK's two delegates, and the session start.

#include <stdlib.h>

#include <map>
#include <string>

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"
#include "uikit/user_activity.h"
#include "vwin/ios_extension.h"

#include "vknattribution_private.h"

namespace dmVknAttribution
{
    namespace
    {
        // Answers the launch, URL, activity and activation callbacks of the application and its
        // scenes for the attribution SDK. The delegate object is called by selector:
        // MethodForSelector maps each name to a free function that reads its arguments from the
        // NSInvocation. Launch sets the keys and delegates, later callbacks pass URLs and
        // activities to the SDK, and VknAttribution_tryStart starts the session once the
        // application is active. Resolved deep links come back through the SDK's delegate and go
        // to QueueCommand as JSON.
        const char* const LAUNCH_URL_NOTIFICATION = "QuarryAppDidRequestLaunchURLRoutingNotification";

        // Set at launch when the bundle asks for a delayed start; cleared by the first
        // VknAttribution_tryStart that passes its checks.
        bool g_waitingForCustomerUserId = false;
        bool g_initiallyStarted = false;
        bool g_needsRestart = false;

        AttributionSdk::Attribution* Sdk()
        {
            return AttributionSdk::Attribution::SharedInstance();
        }

        class AttributionDelegate : public AttributionSdk::ConversionDelegate
        {
        public:
            // Conversion data is not passed on to Lua; only deep links are.
            void OnConversionDataSuccess(const NSJSONValue&) override {}
            void OnConversionDataFail(const std::string&) override {}
        };

        class AttributionDeepLinkResolveDelegate : public AttributionSdk::DeepLinkDelegate
        {
        public:
            void DidResolveDeepLink(const AttributionSdk::DeepLinkResult& result) override
            {
                // The temporary JSON text lives until QueueCommand returns, which is long enough
                // as the queue keeps its own copy.
                QueueCommand(COMMAND_DEEP_LINK, DeepLinkResultJson(result).c_str());
            }
        };

        void ContinueUserActivity(NSUserActivity* activity)
        {
            if (activity)
                Sdk()->ContinueUserActivity(activity->ActivityType(), activity->WebpageURL());
        }

        // The launch URL of an opened push notification; delivered on the
        // main queue.
        void OnLaunchURL(NSNotification* notification, void*)
        {
            auto found = notification->UserInfo().find("url");
            if (found == notification->UserInfo().end())
                return;
            // Copied, and captured by value, because the block runs after this function has
            // returned and the notification may be gone by then.
            std::string url = found->second;
            DispatchAsyncMain([url]() {
                if (NSURLStringIsValid(url.c_str()))
                    Sdk()->HandleOpenURL(url, std::map<std::string, std::string>());
            });
        }

        class AttributionApplicationDeepLinksDelegate : public NSObject
        {
        public:
            ~AttributionApplicationDeepLinksDelegate() override
            {
                // The token is 0 if launching never finished, and then no observer exists to
                // remove.
                if (launchUrlNotificationToken)
                    NSNotificationCenter::DefaultCenter()->RemoveObserver(launchUrlNotificationToken);
            }

            // Defined below the functions it returns, one of which in turn needs this class
            // complete.
            IMP MethodForSelector(SEL selector) const override;

            void DidFinishLaunching()
            {
                NSBundle* bundle = NSBundle::MainBundle();
                const char* dev_key = bundle->ObjectForInfoDictionaryKey("ATTRIBUTION_DEV_KEY");
                const char* apple_id = bundle->ObjectForInfoDictionaryKey("ATTRIBUTION_APPLE_ID");
                // A missing bundle entry is passed on as an empty text.
                Sdk()->SetDevKey(dev_key ? dev_key : "");
                Sdk()->SetAppleAppID(apple_id ? apple_id : "");
                const char* timeout = bundle->ObjectForInfoDictionaryKey("ATTRIBUTION_WAIT_ATT_TIMEOUT");
                // "60" gives 60 and "30s" gives 30; text with no leading number gives 0, which
                // like a negative value sets no wait.
                long seconds = timeout ? strtol(timeout, 0, 10) : 0;
                if (seconds > 0)
                    Sdk()->WaitForATTUserAuthorization((double)seconds);
                if (NSStringBoolValue(bundle->ObjectForInfoDictionaryKey("ATTRIBUTION_IS_START_DELAYED")))
                    g_waitingForCustomerUserId = true;
                // The SDK is given addresses of members, so this object has to live as long as the
                // SDK may report to it.
                Sdk()->SetDelegate(&m_Conversion);
                Sdk()->SetDeepLinkDelegate(&m_DeepLinks);
                // Guards against a second observer, which would handle each launch URL twice.
                if (!launchUrlNotificationToken)
                    launchUrlNotificationToken =
                        NSNotificationCenter::DefaultCenter()->AddObserverForName(LAUNCH_URL_NOTIFICATION, 0, OnLaunchURL, 0);
            }

        private:
            AttributionDelegate                 m_Conversion;
            AttributionDeepLinkResolveDelegate  m_DeepLinks;
            NSObject*                           launchUrlNotificationToken = 0;
        };

        void ImpDidFinishLaunching(NSObject* self, NSInvocation* invocation)
        {
            // The cast holds because only this class hands out this function.
            static_cast<AttributionApplicationDeepLinksDelegate*>(self)->DidFinishLaunching();
            invocation->m_ReturnValue = 1;
        }

        void ImpWillConnect(NSObject*, NSInvocation* invocation)
        {
            // Arguments count from 0 after self and the selector: scene 0, session 1, options 2.
            // An app launched by a URL gets it here and not through scene:openURLContexts:.
            UISceneConnectionOptions* options = invocation->Argument<UISceneConnectionOptions*>(2);
            if (!options)
                return;
            if (!options->URLContexts().empty())
                Sdk()->HandleOpenURL(options->URLContexts().front()->URL(), std::map<std::string, std::string>());
            if (!options->UserActivities().empty())
                ContinueUserActivity(options->UserActivities().front());
        }

        void ImpOpenURLContexts(NSObject*, NSInvocation* invocation)
        {
            const UIOpenURLContextSet* contexts = invocation->Argument<const UIOpenURLContextSet*>(1);
            if (!contexts || contexts->empty())
                return;
            // Just the first context is used; empty options are left out of the map instead of
            // being sent as empty texts.
            const UIOpenURLContext* context = contexts->front();
            std::map<std::string, std::string> options;
            if (!context->Options().m_SourceApplication.empty())
                options[AttributionSdk::OPEN_URL_OPTION_SOURCE_APPLICATION] = context->Options().m_SourceApplication;
            if (!context->Options().m_Annotation.empty())
                options[AttributionSdk::OPEN_URL_OPTION_ANNOTATION] = context->Options().m_Annotation;
            Sdk()->HandleOpenURL(context->URL(), options);
        }

        void ImpContinueUserActivity(NSObject*, NSInvocation* invocation)
        {
            ContinueUserActivity(invocation->Argument<NSUserActivity*>(1));
        }

        void ImpDidBecomeActive(NSObject*, NSInvocation*)
        {
            VknAttribution_tryStart();
        }

        void ImpNothing(NSObject*, NSInvocation*)
        {
        }

        IMP AttributionApplicationDeepLinksDelegate::MethodForSelector(SEL selector) const
        {
            if (sel_isEqual(selector, "application:didFinishLaunchingWithOptions:"))
                return ImpDidFinishLaunching;
            if (sel_isEqual(selector, "scene:willConnectToSession:options:"))
                return ImpWillConnect;
            if (sel_isEqual(selector, "scene:openURLContexts:"))
                return ImpOpenURLContexts;
            if (sel_isEqual(selector, "scene:continueUserActivity:"))
                return ImpContinueUserActivity;
            if (sel_isEqual(selector, "sceneDidBecomeActive:"))
                return ImpDidBecomeActive;
            // Answered with an empty function, so the name does not reach NSObject's lookup.
            if (sel_isEqual(selector, "sceneWillResignActive:"))
                return ImpNothing;
            return NSObject::MethodForSelector(selector);
        }

        AttributionApplicationDeepLinksDelegate* g_Delegate = 0;
    }

    void VknAttribution_tryStart()
    {
        dmAssertMsg(NSThreadIsMainThread(), "VknAttribution_tryStart must be called on the main thread");
        // An early return changes no flag, so the next sceneDidBecomeActive: tries again; that is
        // how a delayed start picks up a user ID set from Lua in the meantime.
        if (UIApplication::SharedApplication()->ApplicationState() != UIApplicationStateActive)
            return;
        if (g_waitingForCustomerUserId && Sdk()->CustomerUserID().empty())
            return;
        g_waitingForCustomerUserId = false;
        if (g_initiallyStarted && g_needsRestart)
        {
            Sdk()->SetIsStopped(true);
            Sdk()->SetIsStopped(false);
        }
        else
        {
            Sdk()->Start();
            g_initiallyStarted = true;
        }
        g_needsRestart = false;
    }

    void RegisterApplicationDelegate()
    {
        g_Delegate = new AttributionApplicationDeepLinksDelegate();
        dmExtension::RegisteriOSUIApplicationDelegate(g_Delegate);
        dmExtension::RegisteriOSUISceneDelegate(g_Delegate);
    }

    void UnregisterApplicationDelegate()
    {
        // Taken out of both registrations before Release, which may destroy the object and with it
        // remove the observer.
        dmExtension::UnregisteriOSUISceneDelegate(g_Delegate);
        dmExtension::UnregisteriOSUIApplicationDelegate(g_Delegate);
        g_Delegate->Release();
        g_Delegate = 0;
    }
}
