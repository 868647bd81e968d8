// The tracking-permission stand-in: the status and a request that asks once.

#include "apptrackingtransparency/tracking_manager.h"

#include <mutex>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace
{
    // Holds the scenario and the record of requests behind one mutex. A request is recorded, may
    // turn the scenario's status into the user's answer, and then passes the resulting status to
    // the completion on the scenario's thread.
    struct State
    {
        std::mutex               m_Mutex;
        ATTStandinScenario       m_Scenario;
        CallRecord m_Recorded;
    };

    State& GetState()
    {
        static State* state = new State();
        return *state;
    }
}

namespace AppTrackingTransparency
{
    int32_t TrackingAuthorizationStatus()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Scenario.m_Status;
    }

    void RequestTrackingAuthorization(const std::function<void(int32_t status)>& completion)
    {
        // Copied out under the lock and used after it is released: a completion run on the calling
        // thread may call these functions again, and std::mutex is not recursive.
        int32_t status, thread;
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_Recorded.Add("request");
            ATTStandinScenario& s = state.m_Scenario;
            // With an answer of 2, the first request records "request" and "prompt", the second
            // just "request". An answer of 0 leaves the status undetermined, so the next request
            // prompts again.
            if (s.m_Status == STATUS_NOT_DETERMINED)
            {
                state.m_Recorded.Add("prompt");
                s.m_Status = s.m_Answer;
            }
            status = s.m_Status;
            thread = s.m_AnswerThread;
        }
        DispatchOn(thread, [completion, status]() { completion(status); });
    }
}

void ATTStandinSetScenario(const ATTStandinScenario& scenario)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    // This also replaces the status, so a new scenario can make the prompt appear again; the
    // record stays.
    state.m_Scenario = scenario;
}

std::vector<std::string> ATTStandinRecorded()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    return state.m_Recorded.Lines();
}
