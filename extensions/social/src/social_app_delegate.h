#ifndef DM_SOCIAL_APP_DELEGATE_H
#define DM_SOCIAL_APP_DELEGATE_H

// SocialAppDelegate: the application and scene delegate of the social
// extension. It hands opened URLs to the SDK once the extension is
// initialised, reports app activation, observes the profile and receives
// the results of the dialog on screen.

#include <string>
#include <vector>

#include "dlib/mutex.h"
#include "dlib/thread_queue.h"
#include "foundation/foundation.h"
#include "socialsdk/social_sdk.h"

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmSocial
{
    class SocialAppDelegate : public NSObject
    {
    public:
        SocialAppDelegate();
        ~SocialAppDelegate() override;

        IMP MethodForSelector(SEL selector) const override;

        // At the end of a script context: the dialog callback is destroyed
        // and the profile no longer observed (main thread).
        void FinalizeSocial();
        // Gives the URLs opened so far to the SDK, once initialised.
        void HandlePendingURLs();
        void ActivateApp();
        void SubscribeOnProfileUpdate();
        void ProfileDidChange();

        // The callback of the dialog on screen; a replaced one is destroyed
        // (main thread).
        void SetDialogCallback(dmScript::LuaCallbackInfo* callback);
        // Takes the callback out of the slot (null when there is none).
        dmScript::LuaCallbackInfo* TakeDialogCallback();

        SocialSdk::SharingDelegate* ShareDelegate() { return &m_Sharer; }
        SocialSdk::SharingDelegate* GameRequestDelegate() { return &m_GameRequest; }

        // Delegate calls (selector methods, public for their trampolines).
        void OpenURL(const std::string& url, const std::string& source_application, const std::string& annotation);
        void SetSceneActive(bool active);

        void SharerDidComplete(const std::map<std::string, std::string>& results);
        void GameRequestDidComplete(const std::map<std::string, std::string>& results);
        void DialogDidFail(const SocialSdk::Error& error);
        void DialogDidCancel(const char* description);
        // Queues a type-4 command for the dialog's callback, when it has one.
        void DeliverDialogResult(const char* results, const char* error);

    private:
        struct PendingURL
        {
            std::string m_URL;
            std::string m_SourceApplication;
            std::string m_Annotation;
        };

        // Routes one dialog's three results to the delegate.
        class DialogResults : public SocialSdk::SharingDelegate
        {
        public:
            DialogResults(SocialAppDelegate* owner, bool game_request) : m_Owner(owner), m_GameRequest(game_request) {}
            void DidCompleteWithResults(const std::map<std::string, std::string>& results) override;
            void DidFailWithError(const SocialSdk::Error& error) override;
            void DidCancel() override;

        private:
            SocialAppDelegate* m_Owner;
            bool               m_GameRequest;
        };

        dmMutex::HMutex            m_Mutex; // recursive
        dmThreadQueue<PendingURL> m_PendingURLs;
        bool                       m_SceneActive;
        dmScript::LuaCallbackInfo* m_DialogCallback;
        NSObject*                  m_ProfileObserver;
        DialogResults              m_Sharer;
        DialogResults              m_GameRequest;
    };
}

#endif
