// The age-range service stand-in: eligibility and the age-range request.

#include "declaredagerange/age_range_service.h"

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"

// The system's sharing sheet, shown while a request runs.
class AgeRangeSheetController : public UIViewController
{
};

namespace DeclaredAgeRange
{
    namespace
    {
        // A request waiting for StandinAnswerHeldRequests. The sheet is null when the request came
        // without a view controller.
        struct HeldRequest
        {
            UIViewController* m_Sheet; // retained
            RequestCompletion m_Completion;
        };

        // The mutex guards the other three members. Functions copy what they need and unlock
        // before they call UIKit or a completion, so a completion may call back into the service.
        struct State
        {
            std::mutex               m_Mutex;
            Scenario                 m_Scenario;
            Observation              m_Observation;
            std::vector<HeldRequest> m_Held;
        };

        State& GetState()
        {
            static State* state = 0;
            static std::once_flag once;
            std::call_once(once, []() {
                // Never deleted, so a thread that still runs at exit can use it. call_once makes
                // other first callers wait until the default scenario is in place.
                state = new State();
                StandinDefaultScenario(&state->m_Scenario);
                state->m_Observation = Observation();
            });
            return *state;
        }

        // Hides the sheet (main thread), then answers.
        void Finish(UIViewController* sheet, const Scenario& scenario, const RequestCompletion& completion)
        {
            if (sheet)
            {
                sheet->DismissViewController(false, 0);
                // Gives up the reference that RequestAgeRange got from new, so Finish may run only
                // once for a request.
                sheet->Release();
            }
            // Captures copies, because the answer may run after this function has returned. The
            // pointer given to the completion refers to such a copy, so a completion that needs
            // the data later must copy it.
            DispatchOn(scenario.m_AnswerThread, [scenario, completion]() {
                if (scenario.m_RequestFails)
                    completion(0, &scenario.m_RequestError);
                else
                    completion(&scenario.m_Response, 0);
            });
        }
    }

    std::string Error::Description() const
    {
        // Longer text is cut to 511 characters. Domain "D", code 7 and description "No" give:
        // Error Domain=D Code=7 "No" UserInfo={NSLocalizedDescription=No}
        char text[512];
        snprintf(text, sizeof(text), "Error Domain=%s Code=%lld \"%s\" UserInfo={NSLocalizedDescription=%s}",
                 m_Domain.c_str(), (long long)m_Code, m_LocalizedDescription.c_str(), m_LocalizedDescription.c_str());
        return text;
    }

    AgeRangeService& AgeRangeService::Shared()
    {
        static AgeRangeService service;
        return service;
    }

    void AgeRangeService::IsEligibleForAgeFeatures(const EligibilityCompletion& completion)
    {
        State& state = GetState();
        Scenario scenario;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            ++state.m_Observation.m_EligibilityRequests;
            // Copied under the same lock as the count, so a scenario set later doesn't change this
            // answer. Holding requests has no effect on eligibility.
            scenario = state.m_Scenario;
        }
        DispatchOn(scenario.m_AnswerThread, [scenario, completion]() {
            if (scenario.m_EligibilityFails)
                completion(false, &scenario.m_EligibilityError);
            else
                completion(scenario.m_Eligible, 0);
        });
    }

    void AgeRangeService::RequestAgeRange(int32_t gate1, bool has_gate2, int32_t gate2, bool has_gate3, int32_t gate3,
                                          UIViewController* in, const RequestCompletion& completion)
    {
        State& state = GetState();
        Scenario scenario;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            Observation& o = state.m_Observation;
            ++o.m_AgeRangeRequests;
            o.m_Gates[0] = gate1;
            o.m_Gates[1] = has_gate2 ? gate2 : 0;
            // Gate 3 counts only together with gate 2: gates 13, 16 and 18 are all kept with a
            // count of 3, but 13 and 18 without gate 2 leave 13, 0, 0 and a count of 1.
            o.m_Gates[2] = has_gate2 && has_gate3 ? gate3 : 0;
            o.m_GateCount = 1 + (has_gate2 ? 1 + (has_gate3 ? 1 : 0) : 0);
            o.m_PresentedIn = in;
            scenario = state.m_Scenario;
        }
        UIViewController* sheet = 0;
        if (in)
        {
            // The reference from new passes to the held request or straight to Finish, which
            // releases it.
            sheet = new AgeRangeSheetController();
            in->PresentViewController(sheet, true, 0);
        }
        if (scenario.m_HoldRequests)
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            // The scenario is not kept with the request: whether it succeeds, and on which thread
            // it answers, is decided when it is let go.
            state.m_Held.push_back(HeldRequest{sheet, completion});
            state.m_Observation.m_HeldRequests = (uint32_t)state.m_Held.size();
            return;
        }
        Finish(sheet, scenario, completion);
    }

    // Scenario has no initializers of its own, so every field is set here, and a new field needs a
    // line as well. The two errors are filled in so that a test can switch on a failure by its
    // flag alone.
    void StandinDefaultScenario(Scenario* scenario)
    {
        scenario->m_Eligible = true;
        scenario->m_EligibilityFails = false;
        scenario->m_EligibilityError = Error{ERROR_OTHER, 0, "", ""};
        scenario->m_RequestFails = false;
        scenario->m_RequestError = Error{ERROR_OTHER, 0, "", ""};
        scenario->m_Response = Response{RESPONSE_SHARING, AgeRange{true, 18, false, 0, true, DECLARATION_SELF_DECLARED, 0}};
        scenario->m_AnswerThread = ANSWER_ON_BACKGROUND;
        scenario->m_HoldRequests = false;
    }

    // Replaces the whole scenario; to change one field, start from StandinGetScenario or
    // StandinDefaultScenario.
    void StandinSetScenario(const Scenario& scenario)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Scenario = scenario;
    }

    Scenario StandinGetScenario()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Scenario;
    }

    Observation StandinObservation()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Observation;
    }

    void StandinResetObservation()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation = Observation();
        // A reset doesn't drop waiting requests, so their count is restored: with two held, the
        // other counters go to 0 and this one stays 2.
        state.m_Observation.m_HeldRequests = (uint32_t)state.m_Held.size();
    }

    uint32_t StandinAnswerHeldRequests(uint32_t max)
    {
        State& state = GetState();
        std::vector<HeldRequest> held;
        Scenario scenario;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            // Asking for more than there are is fine: a max of 5 with two held answers two.
            size_t count = std::min<size_t>(max, state.m_Held.size());
            held.assign(state.m_Held.begin(), state.m_Held.begin() + count);
            // Taken off the queue before any is answered, so a request held by a completion
            // meanwhile waits for the next call and none is answered twice.
            state.m_Held.erase(state.m_Held.begin(), state.m_Held.begin() + count);
            state.m_Observation.m_HeldRequests = (uint32_t)state.m_Held.size();
            scenario = state.m_Scenario;
        }
        for (HeldRequest& request : held)
            Finish(request.m_Sheet, scenario, request.m_Completion);
        // Counts the requests handed to Finish; with answers on another thread, their completions
        // may still be on the way.
        return (uint32_t)held.size();
    }
}
