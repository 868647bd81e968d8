#ifndef AGE_GATES_H
#define AGE_GATES_H

// The age-gates extension: a platform-neutral core (Lua module, stored
// result, delivery) over a platform layer that asks the framework.

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace AG
{
    enum Platform : int32_t
    {
        PLATFORM_UNKNOWN = 0,
        PLATFORM_IOS     = 1,
        PLATFORM_ANDROID = 2,
    };

    enum Status : int32_t
    {
        STATUS_UNKNOWN = 0,
        STATUS_ERROR   = 1,
        STATUS_OK      = 2,
    };

    struct PlatformError
    {
        std::optional<int32_t>             code;
        std::optional<std::string>         domain;
        std::optional<std::string>         message;
        std::map<std::string, std::string> metadata;
    };

    struct AppleAgeRangeResult
    {
        struct AgeRange
        {
            std::optional<int32_t>     lower_bound;
            std::optional<int32_t>     upper_bound;
            std::optional<std::string> declaration;
            std::optional<uint32_t>    active_parental_controls;
        };
        std::optional<AgeRange>      age_range;
        std::optional<bool>          declined_sharing;
        std::optional<PlatformError> error;
    };

    // The other platform's age signals; never filled on this platform.
    struct AndroidAgeSignalsResult
    {
        std::map<std::string, std::string> values;
    };

    struct SignalPayload
    {
        int32_t                                platform = PLATFORM_UNKNOWN;
        int32_t                                status = STATUS_UNKNOWN;
        std::optional<AndroidAgeSignalsResult> android;
        std::optional<AppleAgeRangeResult>     apple;
    };

    // Platform layer, called by the core on the main thread.
    int  PlatformInitialize();
    void PlatformFinalize();
    void PlatformIsEligible();
    void PlatformRequestData(const std::vector<int32_t>& gates);
    void PlatformTestRequestData(const char* scenario);
    void PlatformSetSkipEligibilityCheck(bool skip);
}

// Results from the platform layer, any thread.
void AG_SetPayloadResult(const AG::SignalPayload* payload);
void AG_SetEligibilityResult(bool eligible, const char* text);

#endif
