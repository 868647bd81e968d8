#ifndef LUNETTA_KW_AGESERVICE_H
#define LUNETTA_KW_AGESERVICE_H

// Lunetta: age-range questions through the system's age-range service. The
// answers are plain values: a flag with a text, or a result dictionary.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/foundation.h"

#define LUNETTA_EXPORT __attribute__((visibility("default")))

class UIViewController;

// A value of the result dictionary: a text or an integer.
struct KW_AgeValue
{
    bool        m_IsText;
    std::string m_Text;
    int64_t     m_Integer;
};

// Either the shared range ("responseType", "lowerBound", "upperBound",
// "ageRangeDeclaration", "activeParentalControls") or the error
// ("errorCode", "errorMessage").
typedef std::map<std::string, KW_AgeValue> KW_AgeResult;

class LUNETTA_EXPORT KW_AgeService : public NSObject
{
public:
    // True from iOS 26.2 on.
    static bool isAvailable();
    // Called exactly once, on any thread; the text is null unless there was
    // a problem.
    static void isEligibleWithCallback(const std::function<void(bool eligible, const char* error)>& callback);
    // Up to three gates are used (none: one gate at 16). The completion is
    // called exactly once: at once for the early errors, else on the main
    // thread.
    static void requestAgeRangeWithAgeGates(const std::vector<int64_t>& gates, UIViewController* view_controller,
                                            const std::function<void(const KW_AgeResult& result)>& completion);
};

extern "C"
{
    LUNETTA_EXPORT extern const double LunettaVersionNumber;
    LUNETTA_EXPORT extern const unsigned char LunettaVersionString[];
}

#endif
