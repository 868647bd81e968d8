// The social bridge's application and scene delegate: URLs, activation, profile and dialog results.
// Delegate calls on the main thread; SDK completions on any thread, queued.

#include "social_app_delegate.h"

#include "dlib/log.h"
#include "script/script.h"
#include "uikit/shell_uikit.h"

#include "social_json.h"
#include "social_private.h"

// Passes application and scene callbacks on to the SDK, and the outcomes of dialogs and profile
// loads back to the script. MethodForSelector maps selectors to the Imp functions, which unpack
// the invocation and call the delegate. Opened URLs wait in m_PendingURLs until the extension is
// initialised. Dialog outcomes go from a DialogResults object through DeliverDialogResult, which
// takes the one stored callback and queues a command for it. m_Mutex guards that callback and the
// profile observer, since SDK results may come on another thread.
#define LOG_DOMAIN "SOCIALEXTEXTERNAL"

namespace dmSocial
{
    namespace
    {
        // The static_cast checks nothing at run time, so the Imp functions may only be called with
        // a SocialAppDelegate as self.
        SocialAppDelegate* Self(NSObject* self)
        {
            return static_cast<SocialAppDelegate*>(self);
        }

        void ImpDidFinishLaunching(NSObject*, NSInvocation* invocation)
        {
            invocation->m_ReturnValue = SocialSdk::ApplicationDidFinishLaunching({}) ? 1 : 0;
        }

        // application:openURL:options: (application, URL text, options)
        void ImpOpenURL(NSObject* self, NSInvocation* invocation)
        {
            const char* url = invocation->Argument<const char*>(1);
            const UIOpenURLOptions* options = invocation->Argument<const UIOpenURLOptions*>(2);
            // Missing options become empty texts, and a missing URL is skipped. The call is still
            // answered with 1 in both cases.
            if (url)
                Self(self)->OpenURL(url, options ? options->m_SourceApplication : "", options ? options->m_Annotation : "");
            invocation->m_ReturnValue = 1;
        }

        void OpenContexts(SocialAppDelegate* self, const UIOpenURLContextSet& contexts)
        {
            for (UIOpenURLContext* context : contexts)
                self->OpenURL(context->URL(), context->Options().m_SourceApplication, context->Options().m_Annotation);
        }

        void ImpWillConnect(NSObject* self, NSInvocation* invocation)
        {
            // When a link starts the app, UIKit hands it over in the connection options and not
            // through scene:openURLContexts:, so both entry points feed OpenContexts. Argument 2
            // follows the scene (0) and the session (1).
            UISceneConnectionOptions* options = invocation->Argument<UISceneConnectionOptions*>(2);
            if (options)
                OpenContexts(Self(self), options->URLContexts());
        }

        void ImpOpenURLContexts(NSObject* self, NSInvocation* invocation)
        {
            const UIOpenURLContextSet* contexts = invocation->Argument<const UIOpenURLContextSet*>(1);
            if (contexts)
                OpenContexts(Self(self), *contexts);
        }

        void ImpDidBecomeActive(NSObject* self, NSInvocation*)
        {
            Self(self)->SetSceneActive(true);
        }

        void ImpResignOrDisconnect(NSObject* self, NSInvocation*)
        {
            Self(self)->SetSceneActive(false);
        }

        void OnProfileChanged(NSNotification*, void* delegate)
        {
            static_cast<SocialAppDelegate*>(delegate)->ProfileDidChange();
        }
    }

    // The two DialogResults members only store the pointer to this object, so passing it before
    // construction has finished is fine. Their flag decides which completion method gets the
    // results.
    SocialAppDelegate::SocialAppDelegate()
    : m_Mutex(dmMutex::New())
    , m_SceneActive(false)
    , m_DialogCallback(0)
    , m_ProfileObserver(0)
    , m_Sharer(this, false)
    , m_GameRequest(this, true)
    {
    }

    SocialAppDelegate::~SocialAppDelegate()
    {
        // The observer was registered with a raw pointer to this object, so it has to go before
        // the object does.
        if (m_ProfileObserver)
            NSNotificationCenter::DefaultCenter()->RemoveObserver(m_ProfileObserver);
        dmMutex::Delete(m_Mutex);
    }

    // Connects each handled selector to its function; a new Imp function has no effect until it
    // has a line here. Resigning and disconnecting share one function because both just clear the
    // active flag.
    IMP SocialAppDelegate::MethodForSelector(SEL selector) const
    {
        if (sel_isEqual(selector, "application:didFinishLaunchingWithOptions:"))
            return ImpDidFinishLaunching;
        if (sel_isEqual(selector, "application:openURL:options:"))
            return ImpOpenURL;
        if (sel_isEqual(selector, "scene:willConnectToSession:options:"))
            return ImpWillConnect;
        if (sel_isEqual(selector, "scene:openURLContexts:"))
            return ImpOpenURLContexts;
        if (sel_isEqual(selector, "sceneDidBecomeActive:"))
            return ImpDidBecomeActive;
        if (sel_isEqual(selector, "sceneWillResignActive:") || sel_isEqual(selector, "sceneDidDisconnect:"))
            return ImpResignOrDisconnect;
        return NSObject::MethodForSelector(selector);
    }

    void SocialAppDelegate::OpenURL(const std::string& url, const std::string& source_application, const std::string& annotation)
    {
        // Queued even when the extension is already initialised, so a new URL lines up behind any
        // that are still waiting and one path delivers them all.
        m_PendingURLs.Push({url, source_application, annotation});
        HandlePendingURLs();
    }

    void SocialAppDelegate::HandlePendingURLs()
    {
        // Nothing here retries: the initialisation code has to call this method again once
        // IsInitialized() holds, or the URLs stay queued until the next one is opened.
        if (!IsInitialized())
            return; // they wait for the initialisation
        m_PendingURLs.Flush([](const PendingURL& entry)
                            { SocialSdk::ApplicationOpenURL(entry.m_URL, entry.m_SourceApplication, entry.m_Annotation); });
    }

    void SocialAppDelegate::SetSceneActive(bool active)
    {
        // Stored before the call because ActivateApp reads it. The flag also remembers an
        // activation that came before the initialisation.
        m_SceneActive = active;
        if (active)
            ActivateApp();
    }

    void SocialAppDelegate::ActivateApp()
    {
        // All three conditions are tested on each call, so it can be called from either side: a
        // scene that became active too early reports nothing, and a later call after the
        // initialisation does.
        if (m_SceneActive && IsInitialized() && GetSocial().m_DisableEvents == 0)
            SocialSdk::AppEvents::Shared()->ActivateApp();
    }

    void SocialAppDelegate::SubscribeOnProfileUpdate()
    {
        // The lock is held until the observer is stored. A notification on another thread then
        // waits in ProfileDidChange and finds the observer, where it would otherwise see null and
        // be dropped. An observer already in place is kept.
        dmMutex::Lock(m_Mutex);
        if (!m_ProfileObserver)
            m_ProfileObserver = NSNotificationCenter::DefaultCenter()->AddObserverForName(
                SocialSdk::ProfileDidChangeNotification, 0, OnProfileChanged, this);
        dmMutex::Unlock(m_Mutex);
    }

    void SocialAppDelegate::ProfileDidChange()
    {
        // The observer serves for one notification. Taking it out under the lock lets just one of
        // two simultaneous posts go on to queue a result; hearing of a later change needs another
        // SubscribeOnProfileUpdate.
        dmMutex::Lock(m_Mutex);
        NSObject* observer = m_ProfileObserver;
        m_ProfileObserver = 0;
        dmMutex::Unlock(m_Mutex);
        if (!observer)
            return; // a post that was under way while the observer went
        NSNotificationCenter::DefaultCenter()->RemoveObserver(observer);
        if (SocialSdk::CurrentProfile())
        {
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "SocialExtension: Profile loaded");
            QueueProfileResult(STATE_PROFILE_LOADED, 0);
        }
        else
        {
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "SocialExtension: Profile did NOT load");
            QueueProfileResult(STATE_PROFILE_FAILED, "Profile did NOT load");
        }
    }

    void SocialAppDelegate::SetDialogCallback(dmScript::LuaCallbackInfo* callback)
    {
        dmMutex::Lock(m_Mutex);
        // Setting the callback that is already stored must not destroy it. With A stored, setting
        // B destroys A without a result, and setting null just empties the slot.
        dmScript::LuaCallbackInfo* replaced = m_DialogCallback == callback ? 0 : m_DialogCallback;
        m_DialogCallback = callback;
        dmMutex::Unlock(m_Mutex);
        if (replaced)
            dmScript::DestroyCallback(replaced);
    }

    // Ownership passes to the caller. As the slot is emptied under the same lock, a second outcome
    // finds null and one callback cannot be queued twice.
    dmScript::LuaCallbackInfo* SocialAppDelegate::TakeDialogCallback()
    {
        dmMutex::Lock(m_Mutex);
        dmScript::LuaCallbackInfo* callback = m_DialogCallback;
        m_DialogCallback = 0;
        dmMutex::Unlock(m_Mutex);
        return callback;
    }

    // Results that arrive after this find an empty slot and are dropped, so no command is queued
    // for a callback of the ended script context.
    void SocialAppDelegate::FinalizeSocial()
    {
        SetDialogCallback(0);
        dmMutex::Lock(m_Mutex);
        NSObject* observer = m_ProfileObserver;
        m_ProfileObserver = 0;
        dmMutex::Unlock(m_Mutex);
        if (observer)
            NSNotificationCenter::DefaultCenter()->RemoveObserver(observer);
    }

    void SocialAppDelegate::DeliverDialogResult(const char* results, const char* error)
    {
        // Returns before the callback is taken, so it stays in the slot, where SetDialogCallback
        // or FinalizeSocial can still destroy it.
        if (!IsInitialized())
            return;
        dmScript::LuaCallbackInfo* callback = TakeDialogCallback();
        if (callback)
            QueueCommand(MakeCommand(COMMAND_TYPE_JSON_RESULT, callback, 0, results, error));
    }

    // The results as JSON text for the script, or the serialisation error.
    static void DeliverJson(SocialAppDelegate* delegate, const dmJson::Object& data)
    {
        std::string json, error;
        if (WriteJson(data, &json, &error))
            delegate->DeliverDialogResult(json.c_str(), 0);
        else
            delegate->DeliverDialogResult(0, error.c_str());
    }

    void SocialAppDelegate::SharerDidComplete(const std::map<std::string, std::string>& results)
    {
        // An empty map is delivered with neither result nor error, which the command carries as
        // two null texts.
        if (results.empty())
        {
            DeliverDialogResult(0, 0);
            return;
        }
        dmJson::Object data;
        // Only the post id is passed on, renamed from "postId" to "post_id"; without it the script
        // gets an object that lacks the field.
        auto post = results.find("postId");
        if (post != results.end())
            data.Text("post_id", post->second);
        DeliverJson(this, data);
    }

    void SocialAppDelegate::GameRequestDidComplete(const std::map<std::string, std::string>& results)
    {
        if (results.empty())
        {
            DeliverDialogResult(0, 0);
            return;
        }
        // Every key that starts with "to" counts as a recipient. With {"request": "77", "to[0]":
        // "5"} the script gets "to" as a list holding "5", and both "request" and "request_id" as
        // "77". Recipients follow the map's text order, so "to[10]" comes before "to[2]".
        std::vector<std::string> recipients;
        for (const auto& entry : results)
            if (entry.first.compare(0, 2, "to") == 0)
                recipients.push_back(entry.second);
        dmJson::Object data;
        data.Texts("to", recipients);
        for (const auto& entry : results)
        {
            if (entry.first.compare(0, 2, "to") == 0)
                continue;
            data.Text(entry.first, entry.second);
            // The id is sent under both names, so a script can read either.
            if (entry.first == "request")
                data.Text("request_id", entry.second);
        }
        DeliverJson(this, data);
    }

    void SocialAppDelegate::DialogDidFail(const SocialSdk::Error& error)
    {
        DeliverDialogResult(0, error.m_Message.c_str());
    }

    void SocialAppDelegate::DialogDidCancel(const char* description)
    {
        // A cancelled dialog reaches the script as an error text, by the same route as a failure.
        DeliverDialogResult(0, description);
    }

    void SocialAppDelegate::DialogResults::DidCompleteWithResults(const std::map<std::string, std::string>& results)
    {
        if (m_GameRequest)
            m_Owner->GameRequestDidComplete(results);
        else
            m_Owner->SharerDidComplete(results);
    }

    void SocialAppDelegate::DialogResults::DidFailWithError(const SocialSdk::Error& error)
    {
        m_Owner->DialogDidFail(error);
    }

    void SocialAppDelegate::DialogResults::DidCancel()
    {
        m_Owner->DialogDidCancel(m_GameRequest ? "Game request dialog was cancelled" : "Share dialog was cancelled");
    }
}
