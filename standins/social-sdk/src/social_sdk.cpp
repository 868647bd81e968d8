// The social-network SDK stand-in: settings, login, tokens, profile, events
// and dialogs.

#include "socialsdk/social_sdk.h"

#include <stdio.h>

#include <memory>
#include <mutex>

#include "foundation/call_record.h"

namespace SocialSdk
{
    // Answers the SDK's calls from a scenario set by a test, and counts or records what was asked.
    // Tokens, profile, scenario and observation share one State behind one mutex. A call that
    // answers later copies the scenario, notes itself in the observation and hands its completion
    // to DispatchOn, so a scenario set afterwards does not change an answer already on its way.
    // Logins replace the tokens and, through SetProfile or a later load, the profile.
    // Notifications and completions run with the mutex released, because they may call back into
    // these functions.
    const char* const ProfileDidChangeNotification = "SocialProfileDidChangeNotification";
    const char* const ErrorLocalizedDescriptionKey = "com.socialsdk:LocalizedErrorDescription";
    const char* const ErrorDeveloperMessageKey = "com.socialsdk:DeveloperMessage";

    namespace
    {
        struct State
        {
            std::mutex                           m_Mutex;
            StandinScenario                      m_Scenario;
            // The list members stay empty here; StandinObserve fills them in its copy from the
            // records below.
            StandinObservation m_Observation; // its lists filled when observed
            CallRecord m_LoggedEvents;
            CallRecord m_OpenedURLs;
            CallRecord m_OpenedURLSources;
            bool                                 m_LimitEventUsage = false;
            bool                                 m_AdvertiserTracking = false;
            // Tokens and profile are replaced as a whole and not changed in place, so a caller
            // holding an older pointer keeps consistent values.
            std::shared_ptr<const AccessToken>         m_AccessToken;
            std::shared_ptr<const AuthenticationToken> m_AuthenticationToken;
            std::shared_ptr<const Profile>             m_Profile;
            // Serial of the latest token pair, raised by each successful login or reauthorisation.
            uint32_t                             m_Tokens = 0;
        };

        // The state is created once and not deleted, so threads still answering while the program
        // exits can use it. The defaults are filled inside call_once, so no caller sees a
        // half-prepared scenario.
        State& GetState()
        {
            static State* state = 0;
            static std::once_flag once;
            std::call_once(once, []() {
                state = new State();
                StandinDefaultScenario(&state->m_Scenario);
                // Zero would read as AUDIENCE_ONLY_ME, so "none set yet" needs a value outside the
                // enum.
                state->m_Observation.m_LastDefaultAudience = -1;
            });
            return *state;
        }

        // Returns a copy, which a callback can use later without the lock. The caller must not
        // hold m_Mutex, as it is not recursive.
        StandinScenario Scenario()
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            return state.m_Scenario;
        }

        // Stores a copy of the profile, or clears it for null, and then tells observers.
        void SetProfile(const Profile* profile)
        {
            State& state = GetState();
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                state.m_Profile = profile ? std::make_shared<const Profile>(*profile) : nullptr;
            }
            // Posted after the lock's scope has ended: an observer that calls CurrentProfile from
            // the post would otherwise block on the mutex.
            NSNotificationCenter::DefaultCenter()->PostNotificationName(ProfileDidChangeNotification, 0);
        }

        // A login's answer; on success the tokens (and, unless the profile
        // comes with the next load, the profile) change.
        LoginResult Login(const LoginConfiguration& configuration, const StandinScenario& scenario)
        {
            // m_Error is copied whatever the outcome, so it has meaning only with LOGIN_ERROR. A
            // cancelled or failed login returns here and leaves earlier tokens and the profile as
            // they were.
            LoginResult result = {scenario.m_LoginOutcome, scenario.m_Error, {}, {}};
            if (scenario.m_LoginOutcome != LOGIN_SUCCESS)
                return result;
            // Everything asked for is granted, and the declined list stays empty.
            result.m_GrantedPermissions = configuration.m_Permissions;
            State& state = GetState();
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                // Both tokens of one login carry the same serial: the first success gives
                // "access-1" and "auth-1", the next "access-2" and "auth-2". A test can thus tell
                // a fresh token from an old one.
                std::string serial = std::to_string(++state.m_Tokens);
                state.m_AccessToken = std::make_shared<const AccessToken>(AccessToken{"access-" + serial, configuration.m_Permissions, false});
                state.m_AuthenticationToken = std::make_shared<const AuthenticationToken>(AuthenticationToken{"auth-" + serial, configuration.m_Nonce});
            }
            // Called outside the lock, since SetProfile takes it itself.
            if (!scenario.m_ProfileOnLoad)
                SetProfile(&scenario.m_Profile);
            return result;
        }

        // Counts the dialog at once and answers the delegate later on the scenario's thread. The
        // results come as a parameter because share and game-request dialogs have separate ones.
        // Only the raw delegate pointer is captured, so the delegate must live until it has been
        // called.
        void ShowDialog(SharingDelegate* delegate, const std::map<std::string, std::string>& results)
        {
            StandinScenario scenario = Scenario();
            {
                State& state = GetState();
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                ++state.m_Observation.m_DialogsShown;
            }
            DispatchOn(scenario.m_CallbackThread, [delegate, scenario, results]() {
                // Exactly one branch runs; an outcome that is neither completed nor failed counts
                // as cancelled.
                if (scenario.m_DialogOutcome == DIALOG_COMPLETED)
                    delegate->DidCompleteWithResults(results);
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
                // Two characters must follow the percent sign. In "%41" they are read as hex 0x41,
                // giving "A", and i skips both; in "50%" nothing follows, so the sign is copied as
                // it stands.
                if (text[i] == '%' && i + 2 < text.size() && sscanf(text.substr(i + 1, 2).c_str(), "%2x", &byte) == 1)
                {
                    out += (char)byte;
                    i += 2;
                }
                else
                {
                    // A plus sign stands for a space in a query, so "a+b" gives "a b".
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

    std::shared_ptr<const AccessToken> CurrentAccessToken()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_AccessToken;
    }

    std::shared_ptr<const AuthenticationToken> CurrentAuthenticationToken()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_AuthenticationToken;
    }

    // The request is noted before the answer is dispatched, so a test can observe a login whose
    // completion has not come yet. Tokens change only when the dispatched part runs, just before
    // the completion.
    void LoginManager::LogIn(const LoginConfiguration& configuration, const std::function<void(const LoginResult&)>& completion)
    {
        StandinScenario scenario = Scenario();
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_Observation.m_LastLogin = configuration;
            ++state.m_Observation.m_Logins;
        }
        DispatchOn(scenario.m_CallbackThread, [configuration, scenario, completion]() {
            completion(Login(configuration, scenario));
        });
    }

    // Runs as a login for the permissions of the current token, read now and not when the answer
    // is given. Without a token the list is empty. Success gives a new token whose data access has
    // not expired.
    void LoginManager::ReauthorizeDataAccess(const std::function<void(const LoginResult&)>& completion)
    {
        LoginConfiguration configuration = {{}, TRACKING_ENABLED, ""};
        StandinScenario scenario = Scenario();
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            if (state.m_AccessToken)
                configuration.m_Permissions = state.m_AccessToken->m_Permissions;
            ++state.m_Observation.m_Reauthorizations;
        }
        DispatchOn(scenario.m_CallbackThread, [configuration, scenario, completion]() {
            completion(Login(configuration, scenario));
        });
    }

    // The value is kept twice: in this manager for DefaultAudience, and in the observation, where
    // the latest one set on any manager stands.
    void LoginManager::SetDefaultAudience(int32_t audience)
    {
        m_DefaultAudience = audience;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation.m_LastDefaultAudience = audience;
    }

    void LoginManager::LogOut()
    {
        State& state = GetState();
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_AccessToken.reset();
            state.m_AuthenticationToken.reset();
            state.m_Profile.reset();
            ++state.m_Observation.m_LogOuts;
        }
        // Posted on every logout, even when there was no profile to clear.
        NSNotificationCenter::DefaultCenter()->PostNotificationName(ProfileDidChangeNotification, 0);
    }

    std::shared_ptr<const Profile> CurrentProfile()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Profile;
    }

    // Answers with the profile in place at the time the callback runs. With m_ProfileOnLoad the
    // load itself may first put the scenario's profile there.
    void LoadCurrentProfile(const std::function<void(const Profile*, const Error*)>& completion)
    {
        StandinScenario scenario = Scenario();
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            ++state.m_Observation.m_ProfileLoads;
        }
        DispatchOn(scenario.m_CallbackThread, [scenario, completion]() {
            // Loads may answer on several threads at once: the profile is
            // looked at, set and copied under the lock.
            State& state = GetState();
            // Both are decided under the lock and acted on after it, so posting and completing run
            // unlocked.
            bool loaded = false, found = false;
            Profile copy;
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                // Needs a token, so a load without a login finds no user. The test for an existing
                // profile lets only the first of several simultaneous loads set it and post the
                // notification; the others find it already there.
                if (scenario.m_ProfileOnLoad && !scenario.m_ProfileFails && state.m_AccessToken && !state.m_Profile)
                {
                    state.m_Profile = std::make_shared<const Profile>(scenario.m_Profile);
                    loaded = true;
                }
                found = state.m_Profile != 0;
                if (found)
                    copy = *state.m_Profile;
            }
            if (loaded)
                NSNotificationCenter::DefaultCenter()->PostNotificationName(ProfileDidChangeNotification, 0);
            // A scenario that fails profiles gives its own error even when a profile is set;
            // otherwise the error means that none was found.
            if (scenario.m_ProfileFails || !found)
            {
                Error error = scenario.m_ProfileFails ? scenario.m_Error : Error{190, "SocialSdkErrorDomain", "No user is logged in"};
                completion(0, &error);
            }
            else
            {
                // The completion gets a pointer to the local copy, good only during the call.
                completion(&copy, 0);
            }
        });
    }

    AppEvents* AppEvents::Shared()
    {
        static AppEvents events;
        return &events;
    }

    // Builds the whole line before taking the lock. Name "buy", value 2.0 and parameters a=1 and
    // b=2 give "buy 2 a=1,b=2": a space goes before the first pair, commas between the rest, and
    // the map puts them in key order.
    void AppEvents::LogEvent(const std::string& name, double value_to_sum, const std::map<std::string, std::string>& parameters)
    {
        char value[64];
        // "%g" drops trailing zeros and keeps six significant digits, so 1.50 is recorded as
        // "1.5".
        snprintf(value, sizeof(value), "%g", value_to_sum);
        std::string line = name + " " + value;
        std::string pairs;
        for (const auto& entry : parameters)
            pairs += (pairs.empty() ? " " : ",") + entry.first + "=" + entry.second;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_LoggedEvents.Add(line + pairs);
    }

    void AppEvents::ActivateApp()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Observation.m_Activations;
    }

    // Records the content shown and answers with the scenario's results.
    template <typename Content>
    static void ShowRecorded(const Content& content, Content StandinObservation::*last,
                             std::map<std::string, std::string> StandinScenario::*results, SharingDelegate* delegate)
    {
        State& state = GetState();
        std::map<std::string, std::string> answer;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            // The member pointers choose which content field is filled and which result map is
            // read, so both kinds of dialog share this code.
            state.m_Observation.*last = content;
            answer = state.m_Scenario.*results;
        }
        // Must come after the lock's scope, because ShowDialog locks the same mutex.
        ShowDialog(delegate, answer);
    }

    void ShowShareDialog(const ShareLinkContent& content, SharingDelegate* delegate)
    {
        ShowRecorded(content, &StandinObservation::m_LastShare, &StandinScenario::m_ShareResults, delegate);
    }

    void ShowGameRequestDialog(const GameRequestContent& content, SharingDelegate* delegate)
    {
        ShowRecorded(content, &StandinObservation::m_LastGameRequest, &StandinScenario::m_GameRequestResults, delegate);
    }

    void FetchDeferredAppLink(const std::function<void(const std::string*, const Error*)>& completion)
    {
        StandinScenario scenario = Scenario();
        DispatchOn(scenario.m_CallbackThread, [scenario, completion]() {
            // There are three answers: null and the error on failure, null twice when there is no
            // link, and the URL with a null error. Callers must expect both to be null. The
            // pointers lead into the captured scenario and hold only during the completion.
            if (scenario.m_DeferredAppLinkFails)
                completion(0, &scenario.m_Error);
            else
                completion(scenario.m_DeferredAppLink.empty() ? 0 : &scenario.m_DeferredAppLink, 0);
        });
    }

    bool ParseInboundAppLink(const std::string& url, InboundAppLink* link)
    {
        size_t query = url.find('?');
        if (query == std::string::npos)
            return false;
        bool found = false;
        size_t start = query + 1;
        // start may equal the size when the URL ends in "?" or "&"; substr then gives an empty
        // pair, which matches no key, and the loop ends.
        while (start <= url.size())
        {
            size_t end = url.find('&', start);
            std::string pair = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t equals = pair.find('=');
            // Splitting comes before decoding, so an escaped "&" or "=" stays part of its text.
            // Without "=" the whole pair is the key and the value is empty.
            std::string key = Unescape(pair.substr(0, equals));
            std::string value = equals == std::string::npos ? "" : Unescape(pair.substr(equals + 1));
            if (key == "target_url")
            {
                link->m_TargetURL = value;
                found = true;
            }
            else if (key.compare(0, 7, "extras.") == 0 && key.size() > 7)
            {
                // "extras." is 7 characters long, and the size check above keeps out a key with no
                // name after it.
                link->m_Extras[key.substr(7)] = value;
                found = true;
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return found;
    }

    // The launch options are ignored; only the count matters to tests.
    bool ApplicationDidFinishLaunching(const std::map<std::string, std::string>&)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Observation.m_Launches;
        return true;
    }

    bool ApplicationOpenURL(const std::string& url, const std::string& source_application, const std::string&)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        // Both records are added to under one lock, so a URL and its source keep the same place
        // when several threads open URLs.
        state.m_OpenedURLs.Add(url);
        state.m_OpenedURLSources.Add(source_application);
        // The SDK takes URLs of its own scheme.
        return url.compare(0, 6, "social") == 0;
    }

    // Must not call GetState or take the lock: it runs inside GetState's call_once and, from
    // StandinReset, with the mutex held.
    void StandinDefaultScenario(StandinScenario* scenario)
    {
        *scenario = StandinScenario();
        scenario->m_CallbackThread = DISPATCH_MAIN_QUEUE;
        scenario->m_LoginOutcome = LOGIN_SUCCESS;
        scenario->m_Error = Error{1, "SocialSdkErrorDomain", "The operation could not be completed"};
        scenario->m_Profile = Profile();
        scenario->m_Profile.m_UserID = "10001";
        scenario->m_Profile.m_FirstName = "Quarry";
        scenario->m_Profile.m_LastName = "Tester";
        scenario->m_Profile.m_Name = "Quarry Tester";
        scenario->m_Profile.m_LinkURL = "https://social.example/10001";
        scenario->m_Profile.m_RefreshDate = 1.7e9;
        scenario->m_ProfileFails = false;
        scenario->m_ProfileOnLoad = false;
        scenario->m_DialogOutcome = DIALOG_COMPLETED;
        scenario->m_ShareResults = {{"postId", "post-1"}};
        scenario->m_GameRequestResults = {{"request", "req-1"}, {"to[0]", "20002"}};
        // m_DeferredAppLink stays empty from the value initialisation above, so a fetch answers
        // that there is no link.
        scenario->m_DeferredAppLinkFails = false;
    }

    bool StandinExpireDataAccess()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        if (!state.m_AccessToken)
            return false;
        // Changes a copy and swaps it in, so tokens already handed out keep their old flag. The
        // token string and permissions stay the same.
        AccessToken expired = *state.m_AccessToken;
        expired.m_DataAccessExpired = true;
        state.m_AccessToken = std::make_shared<const AccessToken>(expired);
        return true;
    }

    void StandinSetProfile(const Profile& profile)
    {
        SetProfile(&profile);
    }

    void StandinSetScenario(const StandinScenario& scenario)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        // Used by calls made from now on; answers already dispatched hold their own copy.
        state.m_Scenario = scenario;
    }

    StandinObservation StandinObserve()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        // The copy brings the counters and last contents; the three lists are then filled from the
        // records under the same lock, so all of it belongs to one moment.
        StandinObservation observation = state.m_Observation;
        observation.m_LoggedEvents = state.m_LoggedEvents.Lines();
        observation.m_OpenedURLs = state.m_OpenedURLs.Lines();
        observation.m_OpenedURLSources = state.m_OpenedURLSources.Lines();
        return observation;
    }

    // Clears the profile without posting the notification, unlike LogOut. m_Tokens keeps counting,
    // so the first token after a reset differs from those before it.
    void StandinReset()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation = StandinObservation();
        // The fresh observation holds 0 here, which is a real audience, so the "none set" mark is
        // put back.
        state.m_Observation.m_LastDefaultAudience = -1;
        state.m_LoggedEvents.Clear();
        state.m_OpenedURLs.Clear();
        state.m_OpenedURLSources.Clear();
        state.m_LimitEventUsage = false;
        state.m_AdvertiserTracking = false;
        state.m_AccessToken.reset();
        state.m_AuthenticationToken.reset();
        state.m_Profile.reset();
        StandinDefaultScenario(&state.m_Scenario);
    }
}
