// The platform layer of the age gates: the framework's answers through the
// bridge, on the main queue.

#include "age_gates.h"

#include "dlib/log.h"
#include "foundation/foundation.h"
#include "graphics/graphics.h"
#include "lunetta/KW_AgeService.h"
#include "uikit/shell_uikit.h"

#include "age_verification_bridge.h"

namespace AG
{
    static const char UNAVAILABLE[] = "Age verification service is not available on this device";

    int PlatformInitialize()
    {
        LogInternal(LOG_SEVERITY_INFO, "AGEGATES", "iOS platform initialized");
        return 0;
    }

    void PlatformFinalize()
    {
        LogInternal(LOG_SEVERITY_INFO, "AGEGATES", "iOS platform finalized");
    }

    void PlatformIsEligible()
    {
        // The check runs later on the main queue, so the script's call returns before its answer
        // exists.
        DispatchAsyncMain([]() {
            if (!KW_AgeService::isAvailable())
            {
                // An unavailable service still gets an answer, false with a reason; otherwise the
                // script's callback would stay waiting in the slot.
                AG_SetEligibilityResult(false, UNAVAILABLE);
                return;
            }
            KW_AgeService::isEligibleWithCallback([](bool eligible, const char* text) { AG_SetEligibilityResult(eligible, text); });
        });
    }

    void PlatformRequestData(const std::vector<int32_t>& gates)
    {
        // Widened to 64 bits for the bridge and captured by value, because the caller's list is
        // gone by the time the queued block runs.
        std::vector<int64_t> numbers(gates.begin(), gates.end());
        bool has_gates = !numbers.empty();
        DispatchAsyncMain([numbers, has_gates]() {
            UIWindow* window = (UIWindow*)dmGraphics::GetNativeiOSUIWindow();
            if (!window)
            {
                // Each early exit reports an error payload, so the script hears of the failure
                // instead of waiting.
                SignalPayload payload = MakeErrorPayload("Window unavailable");
                AG_SetPayloadResult(&payload);
                return;
            }
            UIViewController* controller = window->RootViewController();
            if (!controller)
            {
                SignalPayload payload = MakeErrorPayload("View controller unavailable");
                AG_SetPayloadResult(&payload);
                return;
            }
            // A null pointer tells the bridge that there are no gates, so an empty Lua array and
            // an omitted one look the same to it.
            AgeVerificationBridge::requestAgeRangeWithViewController(controller, has_gates ? &numbers : 0,
                                                                     [](const SignalPayload* payload) { AG_SetPayloadResult(payload); });
        });
    }

    // Builds a result by hand and sends it through the bridge's conversion. Unlike the real
    // request it answers before returning, so the payload is ready for the next update.
    void PlatformTestRequestData(const char* scenario)
    {
        KW_AgeResult dictionary;
        std::string name = scenario;
        if (name == "error")
        {
            // The leading boolean is true for entries that carry text and false for those that
            // carry a number.
            dictionary["errorCode"] = KW_AgeValue{false, "", 5};
            dictionary["errorMessage"] = KW_AgeValue{true, "Test error: Simulated error condition", 0};
        }
        else
        {
            // Any name other than "error", "minor" or "restricted" gives the range 18 to 120, so a
            // misspelt scenario passes as an adult. "minor" gives 0 to 15 and "restricted" 16 to
            // 17.
            int64_t lower = 18, upper = 120;
            if (name == "minor")
                lower = 0, upper = 15;
            else if (name == "restricted")
                lower = 16, upper = 17;
            dictionary["errorCode"] = KW_AgeValue{false, "", 0};
            dictionary["responseType"] = KW_AgeValue{true, "sharing", 0};
            dictionary["ageRangeDeclaration"] = KW_AgeValue{true, "AGE_RANGE_DECLARATION_SELF_DECLARED", 0};
            dictionary["activeParentalControls"] = KW_AgeValue{false, "", 0};
            dictionary["lowerBound"] = KW_AgeValue{false, "", lower};
            dictionary["upperBound"] = KW_AgeValue{false, "", upper};
        }
        SignalPayload payload;
        AgeVerificationBridge::convertDictionaryToSignalPayload(dictionary, &payload);
        AG_SetPayloadResult(&payload);
    }

    void PlatformSetSkipEligibilityCheck(bool)
    {
    }
}
