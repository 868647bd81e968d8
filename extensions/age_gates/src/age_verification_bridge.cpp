// The age-gates bridge's call of the age-range framework and the conversion of its answer into a
// payload. The framework answers on any thread.

#include "age_verification_bridge.h"

#include <ctype.h>

namespace AG
{
    // Used by requestAgeRangeWithViewController when the service is missing. The error sits in
    // apple->error, the same place where convertDictionaryToSignalPayload puts one from the
    // framework, so a receiver reads both alike.
    SignalPayload MakeErrorPayload(const char* message)
    {
        SignalPayload payload;
        payload.platform = PLATFORM_IOS;
        payload.status = STATUS_ERROR;
        PlatformError error;
        error.code = -100;
        error.domain = "iOS";
        error.message = message;
        // apple must hold a result before the next line can write through it.
        payload.apple = AppleAgeRangeResult();
        payload.apple->error = error;
        return payload;
    }
}

namespace
{
    // Null means the key is absent, which callers must tell apart from a value of 0 or an empty
    // text. The pointer leads into the dictionary, so it is good only while that dictionary lives.
    const KW_AgeValue* Find(const KW_AgeResult& dictionary, const char* key)
    {
        auto it = dictionary.find(key);
        return it == dictionary.end() ? 0 : &it->second;
    }

    // Text is read as a decimal number up to the first other character: "16" and "16+" both give
    // 16, and "abc" gives 0.
    int64_t IntegerOf(const KW_AgeValue& value)
    {
        return value.m_IsText ? strtoll(value.m_Text.c_str(), 0, 10) : value.m_Integer;
    }

    std::string TextOf(const KW_AgeValue& value)
    {
        return value.m_IsText ? value.m_Text : std::to_string(value.m_Integer);
    }
}

// Without a completion nothing is asked. A missing service is answered before this method returns,
// otherwise the answer comes from the framework's callback. The payload is a local in both cases,
// so the receiver may use the pointer only during the call.
void AgeVerificationBridge::requestAgeRangeWithViewController(UIViewController* view_controller,
                                                              const std::vector<int64_t>* gates,
                                                              const std::function<void(const AG::SignalPayload*)>& completion)
{
    if (!completion)
        return;
    if (!KW_AgeService::isAvailable())
    {
        AG::SignalPayload payload = AG::MakeErrorPayload("Age verification service is not available on this device");
        completion(&payload);
        return;
    }
    // Null and an empty list are treated alike: the request goes out with the single gate 16.
    std::vector<int64_t> used = gates && !gates->empty() ? *gates : std::vector<int64_t>{16};
    // completion is captured by copy because the answer may arrive after this method has returned
    // and the caller's reference is gone.
    KW_AgeService::requestAgeRangeWithAgeGates(used, view_controller, [completion](const KW_AgeResult& result) {
        AG::SignalPayload payload;
        convertDictionaryToSignalPayload(result, &payload);
        completion(&payload);
    });
}

void AgeVerificationBridge::convertDictionaryToSignalPayload(const KW_AgeResult& dictionary, AG::SignalPayload* payload)
{
    payload->platform = AG::PLATFORM_IOS;
    payload->status = AG::STATUS_OK;
    AG::AppleAgeRangeResult result;
    const KW_AgeValue* code = Find(dictionary, "errorCode");
    // A code of 0, or a text that reads as 0, counts as no error and keeps STATUS_OK.
    if (code && IntegerOf(*code) != 0)
    {
        payload->status = AG::STATUS_ERROR;
        AG::PlatformError error;
        error.code = (int32_t)IntegerOf(*code);
        error.domain = "iOS";
        const KW_AgeValue* message = Find(dictionary, "errorMessage");
        error.message = message ? TextOf(*message) : std::string();
        result.error = error;
    }
    if (const KW_AgeValue* type = Find(dictionary, "responseType"))
    {
        std::string lower = TextOf(*type);
        // The type is compared in lower case, so "Declined" matches too. The cast to unsigned char
        // is needed because tolower is undefined for negative char values other than EOF.
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        if (lower == "declined")
            result.declined_sharing = true;
    }
    const KW_AgeValue* lower = Find(dictionary, "lowerBound");
    const KW_AgeValue* upper = Find(dictionary, "upperBound");
    const KW_AgeValue* declaration = Find(dictionary, "ageRangeDeclaration");
    const KW_AgeValue* controls = Find(dictionary, "activeParentalControls");
    // One key is enough to create the range, and absent keys leave their fields as AgeRange
    // constructs them. An error does not stop this: an answer with errorCode 5 and lowerBound 13
    // carries both.
    if (lower || upper || declaration || controls)
    {
        AG::AppleAgeRangeResult::AgeRange range;
        if (lower)
            range.lower_bound = (int32_t)IntegerOf(*lower);
        if (upper)
            range.upper_bound = (int32_t)IntegerOf(*upper);
        if (declaration)
        {
            std::string text = TextOf(*declaration);
            range.declaration = text.empty() ? "AGE_RANGE_DECLARATION_UNSPECIFIED" : text;
        }
        if (controls)
            range.active_parental_controls = (uint32_t)IntegerOf(*controls);
        result.age_range = range;
    }
    // An empty dictionary gives STATUS_OK and leaves apple untouched.
    if (result.age_range || result.declined_sharing || result.error)
        payload->apple = result;
}
