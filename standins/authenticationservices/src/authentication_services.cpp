// The account sign-in stand-in: authorisation requests and credential states.

#include "authenticationservices/authentication_services.h"

#include <mutex>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace
{
    // Holds the scenario and the request record behind one mutex. Both request functions go
    // through Record, which adds their line and returns a copy of the scenario, and then answer
    // from that copy on the thread it names.
    struct State
    {
        std::mutex               m_Mutex;
        ASStandinScenario        m_Scenario;
        CallRecord m_Recorded;
    };

    // Never freed, so a late answer or a call during exit still finds it.
    State& GetState()
    {
        static State* state = new State();
        return *state;
    }

    // Returning a copy ties each request to the scenario in force when it was made, even if a test
    // sets another before the answer runs.
    ASStandinScenario Record(const std::string& line)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Recorded.Add(line);
        return state.m_Scenario;
    }
}

namespace AuthenticationServices
{
    void PerformAppleIDRequest(bool full_name_scope, bool email_scope, AuthorizationControllerDelegate* delegate)
    {
        ASStandinScenario s = Record(std::string("request") + (full_name_scope ? " full_name" : "") +
                                     (email_scope ? " email" : ""));
        // No lock is held here, so the delegate may make a new request from its callback. It is
        // captured as a raw pointer and must live until the answer arrives.
        DispatchOn(s.m_AnswerThread, [s, delegate]() {
            if (s.m_Outcome == "error")
            {
                delegate->DidCompleteWithError(s.m_ErrorCode, s.m_ErrorText);
                return;
            }
            Authorization authorization;
            // An outcome other than "error" or "other" counts as an Apple ID credential. The
            // credential is filled in for "other" too, so the flag alone tells them apart.
            authorization.m_IsAppleID = s.m_Outcome != "other";
            authorization.m_Credential = s.m_Credential;
            delegate->DidCompleteWithAuthorization(authorization);
        });
    }

    void GetCredentialState(const std::string& user_id, const std::function<void(int32_t state)>& completion)
    {
        ASStandinScenario s = Record("state " + user_id);
        auto found = s.m_States.find(user_id);
        int32_t value = found != s.m_States.end() ? found->second : CREDENTIAL_NOT_FOUND;
        DispatchOn(s.m_AnswerThread, [completion, value]() { completion(value); });
    }
}

void ASStandinSetScenario(const ASStandinScenario& scenario)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.m_Scenario = scenario;
}

std::vector<std::string> ASStandinRecorded()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    return state.m_Recorded.Lines();
}
