#include "socialsdk/social_sdk.h"

#include <stdio.h>

#include <memory>
#include <mutex>

namespace SocialSdk
{
    const char* const ProfileDidChangeNotification = "SocialProfileDidChangeNotification";

    namespace
    {
        struct State
        {
            std::mutex                           m_Mutex;
            StandinScenario                      m_Scenario;
            StandinObservation                   m_Observation;
            bool                                 m_LimitEventUsage = false;
            bool                                 m_AdvertiserTracking = false;
            std::unique_ptr<AccessToken>         m_AccessToken;
            std::unique_ptr<AuthenticationToken> m_AuthenticationToken;
            std::unique_ptr<Profile>             m_Profile;
            uint32_t                             m_Tokens = 0;
        };

        State& GetState()
        {
            static State* state = 0;
            static std::once_flag once;
            std::call_once(once, []() {
                state = new State();
                StandinDefaultScenario(&state->m_Scenario);
            });
            return *state;
        }

        StandinScenario Scenario()
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            return state.m_Scenario;
        }

        // A login's answer; on success the tokens and profile change.
        LoginResult Login(const LoginConfiguration& configuration, const StandinScenario& scenario)
        {
            LoginResult result = {scenario.m_LoginOutcome, scenario.m_Error, {}, {}};
            if (scenario.m_LoginOutcome != LOGIN_SUCCESS)
                return result;
            result.m_GrantedPermissions = configuration.m_Permissions;
            State& state = GetState();
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                std::string serial = std::to_string(++state.m_Tokens);
                state.m_AccessToken.reset(new AccessToken{"access-" + serial, configuration.m_Permissions, false});
                state.m_AuthenticationToken.reset(new AuthenticationToken{"auth-" + serial, configuration.m_Nonce});
                state.m_Profile.reset(new Profile{scenario.m_UserID, "", "", scenario.m_Name, ""});
            }
            NSNotificationCenter::DefaultCenter()->PostNotificationName(ProfileDidChangeNotification, 0);
            return result;
        }

        void ShowDialog(SharingDelegate* delegate)
        {
            StandinScenario scenario = Scenario();
            {
                State& state = GetState();
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                ++state.m_Observation.m_DialogsShown;
            }
            DispatchOn(scenario.m_CallbackThread, [delegate, scenario]() {
                if (scenario.m_DialogOutcome == DIALOG_COMPLETED)
                    delegate->DidCompleteWithResults({{"postId", "post-1"}});
                else if (scenario.m_DialogOutcome == DIALOG_FAILED)
                    delegate->DidFailWithError(scenario.m_Error);
                else
                    delegate->DidCancel();
            });
        }

        // Percent-decoding of a query value.
        std::string Unescape(const std::string& text)
        {
            std::string out;
            for (size_t i = 0; i < text.size(); ++i)
            {
                unsigned int byte = 0;
                if (text[i] == '%' && i + 2 < text.size() && sscanf(text.substr(i + 1, 2).c_str(), "%2x", &byte) == 1)
                {
                    out += (char)byte;
                    i += 2;
                }
                else
                {
                    out += text[i] == '+' ? ' ' : text[i];
                }
            }
            return out;
        }
    }

    const char* SdkVersion()
    {
        return "17.0.0";
    }

    void SetLimitEventAndDataUsage(bool limit)
    {
        GetState().m_LimitEventUsage = limit;
    }

    bool IsEventDataUsageLimited()
    {
        return GetState().m_LimitEventUsage;
    }

    void SetAdvertiserTrackingEnabled(bool enabled)
    {
        GetState().m_AdvertiserTracking = enabled;
    }

    bool IsAdvertiserTrackingEnabled()
    {
        return GetState().m_AdvertiserTracking;
    }

    const AccessToken* CurrentAccessToken()
    {
        return GetState().m_AccessToken.get();
    }

    const AuthenticationToken* CurrentAuthenticationToken()
    {
        return GetState().m_AuthenticationToken.get();
    }

    void LoginManager::LogIn(const LoginConfiguration& configuration, const std::function<void(const LoginResult&)>& completion)
    {
        StandinScenario scenario = Scenario();
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_Observation.m_LastLogin = configuration;
        }
        DispatchOn(scenario.m_CallbackThread, [configuration, scenario, completion]() {
            completion(Login(configuration, scenario));
        });
    }

    void LoginManager::ReauthorizeDataAccess(const std::function<void(const LoginResult&)>& completion)
    {
        LoginConfiguration configuration;
        if (const AccessToken* token = CurrentAccessToken())
            configuration.m_Permissions = token->m_Permissions;
        LogIn(configuration, completion);
    }

    void LoginManager::LogOut()
    {
        State& state = GetState();
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_AccessToken.reset();
            state.m_AuthenticationToken.reset();
            state.m_Profile.reset();
        }
        NSNotificationCenter::DefaultCenter()->PostNotificationName(ProfileDidChangeNotification, 0);
    }

    const Profile* CurrentProfile()
    {
        return GetState().m_Profile.get();
    }

    void LoadCurrentProfile(const std::function<void(const Profile*, const Error*)>& completion)
    {
        StandinScenario scenario = Scenario();
        DispatchOn(scenario.m_CallbackThread, [scenario, completion]() {
            const Profile* profile = CurrentProfile();
            if (scenario.m_ProfileFails || !profile)
            {
                Error error = scenario.m_ProfileFails ? scenario.m_Error : Error{190, "SocialSdkErrorDomain", "No user is logged in"};
                completion(0, &error);
            }
            else
            {
                Profile copy = *profile;
                completion(&copy, 0);
            }
        });
    }

    AppEvents* AppEvents::Shared()
    {
        static AppEvents events;
        return &events;
    }

    void AppEvents::LogEvent(const std::string& name, double value_to_sum, const std::map<std::string, std::string>& parameters)
    {
        char value[64];
        snprintf(value, sizeof(value), "%g", value_to_sum);
        std::string line = name + " " + value;
        std::string pairs;
        for (const auto& entry : parameters)
            pairs += (pairs.empty() ? " " : ",") + entry.first + "=" + entry.second;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation.m_LoggedEvents.push_back(line + pairs);
    }

    void AppEvents::ActivateApp()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Observation.m_Activations;
    }

    void ShowShareDialog(const ShareLinkContent&, SharingDelegate* delegate)
    {
        ShowDialog(delegate);
    }

    void ShowGameRequestDialog(const GameRequestContent&, SharingDelegate* delegate)
    {
        ShowDialog(delegate);
    }

    void FetchDeferredAppLink(const std::function<void(const std::string*, const Error*)>& completion)
    {
        StandinScenario scenario = Scenario();
        DispatchOn(scenario.m_CallbackThread, [scenario, completion]() {
            if (scenario.m_DeferredAppLink.empty())
                completion(0, &scenario.m_Error);
            else
                completion(&scenario.m_DeferredAppLink, 0);
        });
    }

    bool ParseInboundAppLink(const std::string& url, InboundAppLink* link)
    {
        size_t query = url.find('?');
        if (query == std::string::npos)
            return false;
        bool found = false;
        size_t start = query + 1;
        while (start <= url.size())
        {
            size_t end = url.find('&', start);
            std::string pair = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t equals = pair.find('=');
            std::string key = Unescape(pair.substr(0, equals));
            std::string value = equals == std::string::npos ? "" : Unescape(pair.substr(equals + 1));
            if (key == "target_url")
            {
                link->m_TargetURL = value;
                found = true;
            }
            else if (key.compare(0, 7, "extras.") == 0 && key.size() > 7)
            {
                link->m_Extras[key.substr(7)] = value;
                found = true;
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return found;
    }

    bool ApplicationDidFinishLaunching(const std::map<std::string, std::string>&)
    {
        return true;
    }

    bool ApplicationOpenURL(const std::string& url, const std::string&, const std::string&)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation.m_OpenedURLs.push_back(url);
        // The SDK takes URLs of its own scheme.
        return url.compare(0, 6, "social") == 0;
    }

    void StandinDefaultScenario(StandinScenario* scenario)
    {
        *scenario = StandinScenario();
        scenario->m_CallbackThread = DISPATCH_MAIN_QUEUE;
        scenario->m_LoginOutcome = LOGIN_SUCCESS;
        scenario->m_Error = Error{1, "SocialSdkErrorDomain", "The operation could not be completed"};
        scenario->m_UserID = "10001";
        scenario->m_Name = "Quarry Tester";
        scenario->m_ProfileFails = false;
        scenario->m_DialogOutcome = DIALOG_COMPLETED;
    }

    void StandinSetScenario(const StandinScenario& scenario)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Scenario = scenario;
    }

    StandinObservation StandinObserve()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Observation;
    }

    void StandinReset()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation = StandinObservation();
        state.m_AccessToken.reset();
        state.m_AuthenticationToken.reset();
        state.m_Profile.reset();
        StandinDefaultScenario(&state.m_Scenario);
    }
}
