// The tracking-permission stand-in's record of its requests.

#include <gtest/gtest.h>

#include "apptrackingtransparency/tracking_manager.h"
#include "foundation/call_record_check.h"
#include "foundation/foundation.h"

// Requests made every frame for hours keep a bounded record: the user is
// asked once, and the latest requests are kept.
TEST(TrackingManager, KeepsTheLatestRequestsBounded)
{
    ATTStandinScenario scenario;
    scenario.m_Answer = AppTrackingTransparency::STATUS_DENIED;
    scenario.m_AnswerThread = DISPATCH_CALLING_THREAD;
    ATTStandinSetScenario(scenario);
    int32_t answered = -1;
    AppTrackingTransparency::RequestTrackingAuthorization([&answered](int32_t status) { answered = status; });
    EXPECT_EQ(AppTrackingTransparency::STATUS_DENIED, answered);
    EXPECT_EQ((std::vector<std::string>{"request", "prompt"}), ATTStandinRecorded());
    ExpectLatestCallsBounded({[](const std::string&) { AppTrackingTransparency::RequestTrackingAuthorization([](int32_t) {}); },
                              [](const std::string&) { return std::string("request"); }, ATTStandinRecorded});
}
