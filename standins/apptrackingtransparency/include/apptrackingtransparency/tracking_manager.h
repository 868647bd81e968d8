#ifndef APP_TRACKING_TRANSPARENCY_STANDIN_H
#define APP_TRACKING_TRANSPARENCY_STANDIN_H

// Stand-in for the platform's tracking permission: the current status and
// a request that asks the user once, while the status is not determined.
// Answers come on the thread the scenario names; the latest requests are recorded.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace AppTrackingTransparency
{
    // The system's numbering.
    enum AuthorizationStatus : int32_t
    {
        STATUS_NOT_DETERMINED = 0,
        STATUS_RESTRICTED     = 1,
        STATUS_DENIED         = 2,
        STATUS_AUTHORIZED     = 3,
    };

    int32_t TrackingAuthorizationStatus();
    void RequestTrackingAuthorization(const std::function<void(int32_t status)>& completion);
}

// Test controls. m_Status is the system's state now; m_Answer is what the
// user chooses when asked (the state becomes it); m_AnswerThread is a
// foundation DispatchTarget.
struct ATTStandinScenario
{
    int32_t m_Status       = AppTrackingTransparency::STATUS_NOT_DETERMINED;
    int32_t m_Answer       = AppTrackingTransparency::STATUS_NOT_DETERMINED;
    int32_t m_AnswerThread = 0;
};
void ATTStandinSetScenario(const ATTStandinScenario& scenario);
// The latest "request" and "prompt" lines, oldest first.
std::vector<std::string> ATTStandinRecorded();

#endif
