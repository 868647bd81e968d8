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
#include <memory>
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
        std::string m_Message; // the localized description
        std::map<std::string, std::string> m_UserInfo;
    };
    // User-info keys of SDK errors: the message meant for the user and the
    // one meant for the developer.
    extern const char* const ErrorLocalizedDescriptionKey;
    extern const char* const ErrorDeveloperMessageKey;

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

    // Null when absent. Logins and loads on other threads replace them; what
    // is returned stays as it was.
    std::shared_ptr<const AccessToken> CurrentAccessToken();
    std::shared_ptr<const AuthenticationToken> CurrentAuthenticationToken();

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
        void SetDefaultAudience(int32_t audience); // recorded

    private:
        int32_t m_DefaultAudience = AUDIENCE_FRIENDS;
    };

    struct ProfileLocation
    {
        std::string m_ID;
        std::string m_Name;
    };

    // Empty texts and a zero date stand for absent values.
    struct Profile
    {
        std::string              m_UserID;
        std::string              m_FirstName;
        std::string              m_LastName;
        std::string              m_Name;
        std::string              m_ImageURL;
        std::string              m_MiddleName;
        std::string              m_Email;
        std::string              m_Gender;
        std::string              m_LinkURL;
        double                   m_RefreshDate; // seconds since 1970
        double                   m_Birthday;
        ProfileLocation          m_Location;
        ProfileLocation          m_Hometown;
        bool                     m_HasAgeRange;
        int32_t                  m_AgeMin, m_AgeMax;
        std::vector<std::string> m_FriendIDs;
    };

    // Null when absent.
    std::shared_ptr<const Profile> CurrentProfile();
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
        std::string              m_ContentURL;
        std::string              m_Quote;
        std::vector<std::string> m_PeopleIDs;
        std::string              m_PlaceID;
        std::string              m_Ref;
    };

    enum GameRequestActionType : int32_t
    {
        GAME_REQUEST_ACTION_NONE    = 0,
        GAME_REQUEST_ACTION_SEND    = 1,
        GAME_REQUEST_ACTION_ASK_FOR = 2,
        GAME_REQUEST_ACTION_TURN    = 3,
    };

    enum GameRequestFilter : int32_t
    {
        GAME_REQUEST_FILTER_NONE          = 0,
        GAME_REQUEST_FILTER_APP_USERS     = 1,
        GAME_REQUEST_FILTER_APP_NON_USERS = 2,
    };

    struct GameRequestContent
    {
        std::string              m_Message;
        std::string              m_Title;
        std::vector<std::string> m_Recipients;
        std::string              m_Data;
        int32_t                  m_ActionType; // GameRequestActionType
        int32_t                  m_Filters;    // GameRequestFilter
        std::string              m_ObjectID;
        std::vector<std::string> m_RecipientSuggestions;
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
        Profile     m_Profile;        // the user's, after a login
        bool        m_ProfileFails;
        // The profile is not set by a login but by the next load (which
        // posts the profile-changed notification before it completes).
        bool        m_ProfileOnLoad;
        int32_t     m_DialogOutcome;  // DialogOutcome
        // What a completed dialog gives (share and game-request dialogs);
        // an empty map: completed without results.
        std::map<std::string, std::string> m_ShareResults;
        std::map<std::string, std::string> m_GameRequestResults;
        std::string m_DeferredAppLink; // empty: none (a fresh install)
        bool        m_DeferredAppLinkFails; // the fetch fails with m_Error
    };
    void StandinDefaultScenario(StandinScenario* scenario);
    void StandinSetScenario(const StandinScenario& scenario);

    struct StandinObservation
    {
        std::vector<std::string> m_LoggedEvents; // the latest: "name value k=v,..."
        uint32_t                 m_Activations;
        uint32_t                 m_DialogsShown;
        std::vector<std::string> m_OpenedURLs;       // the latest
        std::vector<std::string> m_OpenedURLSources; // the source application of each
        LoginConfiguration       m_LastLogin;
        uint32_t                 m_Logins;        // LogIn calls
        uint32_t                 m_Reauthorizations;
        uint32_t                 m_LogOuts;
        uint32_t                 m_ProfileLoads;
        uint32_t                 m_Launches;      // ApplicationDidFinishLaunching
        int32_t                  m_LastDefaultAudience; // DefaultAudience; -1 before one is set
        ShareLinkContent         m_LastShare;
        GameRequestContent       m_LastGameRequest;
    };
    StandinObservation StandinObserve();
    // The current access token's data access expires (a later login or
    // reauthorisation gives a fresh token). False without a token.
    bool StandinExpireDataAccess();
    // Sets the profile now, posting the profile-changed notification.
    void StandinSetProfile(const Profile& profile);
    void StandinReset();
}

#endif
