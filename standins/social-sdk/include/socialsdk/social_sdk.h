#ifndef SOCIALSDK_SOCIAL_SDK_H
#define SOCIALSDK_SOCIAL_SDK_H

// The social-network SDK as the social bridge drives it: settings, login,
// tokens, the profile, app events, dialogs, app links and the SDK's
// application delegate. This is the stand-in: what a login, dialog or
// deferred link answers, and on which thread, is set by its control
// functions; every completion and dialog result comes exactly once.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/foundation.h"

namespace SocialSdk
{
    // Settings.
    const char* SdkVersion();
    void SetLimitEventAndDataUsage(bool limit);
    bool IsEventDataUsageLimited();
    void SetAdvertiserTrackingEnabled(bool enabled);
    bool IsAdvertiserTrackingEnabled();

    struct Error
    {
        int32_t     m_Code;
        std::string m_Domain;
        std::string m_Message;
    };

    struct AccessToken
    {
        std::string              m_TokenString;
        std::vector<std::string> m_Permissions; // in the order granted
        bool                     m_DataAccessExpired;
    };

    struct AuthenticationToken
    {
        std::string m_TokenString;
        std::string m_Nonce;
    };

    // Null when absent; valid until the next login or logout.
    const AccessToken* CurrentAccessToken();
    const AuthenticationToken* CurrentAuthenticationToken();

    enum Tracking : int32_t
    {
        TRACKING_ENABLED = 0,
        TRACKING_LIMITED = 1,
    };

    enum DefaultAudience : int32_t
    {
        AUDIENCE_ONLY_ME  = 0,
        AUDIENCE_FRIENDS  = 1,
        AUDIENCE_EVERYONE = 2,
    };

    struct LoginConfiguration
    {
        std::vector<std::string> m_Permissions;
        int32_t                  m_Tracking; // Tracking
        std::string              m_Nonce;
    };

    enum LoginOutcome : int32_t
    {
        LOGIN_SUCCESS   = 0,
        LOGIN_CANCELLED = 1,
        LOGIN_ERROR     = 2,
    };

    struct LoginResult
    {
        int32_t                  m_Outcome; // LoginOutcome
        Error                    m_Error;   // LOGIN_ERROR
        std::vector<std::string> m_GrantedPermissions;
        std::vector<std::string> m_DeclinedPermissions;
    };

    class LoginManager : public NSObject
    {
    public:
        // Without a presenting view controller; the completion comes once.
        void LogIn(const LoginConfiguration& configuration, const std::function<void(const LoginResult&)>& completion);
        void ReauthorizeDataAccess(const std::function<void(const LoginResult&)>& completion);
        void LogOut();
        int32_t DefaultAudience() const { return m_DefaultAudience; }
        void SetDefaultAudience(int32_t audience) { m_DefaultAudience = audience; }

    private:
        int32_t m_DefaultAudience = AUDIENCE_FRIENDS;
    };

    struct Profile
    {
        std::string m_UserID;
        std::string m_FirstName;
        std::string m_LastName;
        std::string m_Name;
        std::string m_ImageURL;
    };

    // Null when absent.
    const Profile* CurrentProfile();
    // The completion comes once, with the profile or an error.
    void LoadCurrentProfile(const std::function<void(const Profile* profile, const Error* error)>& completion);
    // Posted on the default notification centre when the profile changes.
    extern const char* const ProfileDidChangeNotification;

    class AppEvents
    {
    public:
        static AppEvents* Shared();
        void LogEvent(const std::string& name, double value_to_sum, const std::map<std::string, std::string>& parameters);
        void ActivateApp();
    };

    struct ShareLinkContent
    {
        std::string m_ContentURL;
        std::string m_Quote;
    };

    struct GameRequestContent
    {
        std::string              m_Message;
        std::string              m_Title;
        std::vector<std::string> m_Recipients;
        std::string              m_Data;
    };

    // Exactly one of the three is called per dialog shown.
    class SharingDelegate
    {
    public:
        virtual ~SharingDelegate() {}
        virtual void DidCompleteWithResults(const std::map<std::string, std::string>& results) = 0;
        virtual void DidFailWithError(const Error& error) = 0;
        virtual void DidCancel() = 0;
    };

    // Without a presenting view controller; the delegate is not retained.
    void ShowShareDialog(const ShareLinkContent& content, SharingDelegate* delegate);
    void ShowGameRequestDialog(const GameRequestContent& content, SharingDelegate* delegate);

    // The completion comes once, with a URL or an error.
    void FetchDeferredAppLink(const std::function<void(const std::string* url, const Error* error)>& completion);
    struct InboundAppLink
    {
        std::string                        m_TargetURL;
        std::map<std::string, std::string> m_Extras;
    };
    // "al_applink_data" of the URL's query: target_url and extras
    // ("extras.key=value" pairs). False when the URL carries no app link.
    bool ParseInboundAppLink(const std::string& url, InboundAppLink* link);

    // The SDK's application delegate.
    bool ApplicationDidFinishLaunching(const std::map<std::string, std::string>& launch_options);
    bool ApplicationOpenURL(const std::string& url, const std::string& source_application, const std::string& annotation);

    // Control ------------------------------------------------------------------

    enum DialogOutcome : int32_t
    {
        DIALOG_COMPLETED = 0,
        DIALOG_FAILED    = 1,
        DIALOG_CANCELLED = 2,
    };

    struct StandinScenario
    {
        int32_t     m_CallbackThread; // DispatchTarget
        int32_t     m_LoginOutcome;   // LoginOutcome
        Error       m_Error;          // for every failing answer
        std::string m_UserID;
        std::string m_Name;
        bool        m_ProfileFails;
        int32_t     m_DialogOutcome;  // DialogOutcome
        std::string m_DeferredAppLink; // empty: the fetch fails with m_Error
    };
    void StandinDefaultScenario(StandinScenario* scenario);
    void StandinSetScenario(const StandinScenario& scenario);

    struct StandinObservation
    {
        std::vector<std::string> m_LoggedEvents;  // "name value k=v,..."
        uint32_t                 m_Activations;
        uint32_t                 m_DialogsShown;
        std::vector<std::string> m_OpenedURLs;
        LoginConfiguration       m_LastLogin;
    };
    StandinObservation StandinObserve();
    void StandinReset();
}

#endif
