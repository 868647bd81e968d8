#ifndef AGE_VERIFICATION_BRIDGE_H
#define AGE_VERIFICATION_BRIDGE_H

// Talks to the framework Lunetta and turns its result dictionary into a
// signal payload.

#include <functional>
#include <vector>

#include "lunetta/KW_AgeService.h"

#include "age_gates.h"

class UIViewController;

class AgeVerificationBridge
{
public:
    static void requestAgeRangeWithViewController(UIViewController* view_controller, const std::vector<int64_t>* gates,
                                                  const std::function<void(const AG::SignalPayload*)>& completion);
    static void convertDictionaryToSignalPayload(const KW_AgeResult& dictionary, AG::SignalPayload* payload);
};

namespace AG
{
    // platform PLATFORM_IOS, status STATUS_ERROR, an error -100 "iOS".
    SignalPayload MakeErrorPayload(const char* message);
}

#endif
