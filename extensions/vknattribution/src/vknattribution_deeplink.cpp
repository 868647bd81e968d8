// Deep-link results as JSON texts, and the media source read back from them.

#include <string.h>

#include "foundation/json.h"

#include "vknattribution_private.h"

namespace dmVknAttribution
{
    namespace
    {
        // Turns an SDK deep-link result into the JSON text that Lua receives, and reads the media
        // source back out of such a text. The texts carry FOUND_KEY whatever the outcome, so a
        // script can test one member first. ExtractMediaSource searches the text instead of
        // parsing it, and answers with an empty string when the pattern breaks off.
        const char FOUND_KEY[] = "is_deep_link_found";

        std::string ErrorText(const std::string& message)
        {
            NSJSONValue error = NSJSONValue::Dictionary();
            error.Set(FOUND_KEY, NSJSONValue::Bool(true));
            error.Set("deep_link_error_msg", NSJSONValue::String(message));
            return NSJSONSerializationWrite(error);
        }

        // The text is the same for every call, so it is built once, on first use.
        const std::string& NotFoundText()
        {
            static const std::string text = [] {
                NSJSONValue not_found = NSJSONValue::Dictionary();
                not_found.Set(FOUND_KEY, NSJSONValue::Bool(false));
                return NSJSONSerializationWrite(not_found);
            }();
            return text;
        }
    }

    std::string DeepLinkResultJson(const AttributionSdk::DeepLinkResult& result)
    {
        switch (result.m_Status)
        {
            case AttributionSdk::DEEP_LINK_FOUND:
            {
                const AttributionSdk::DeepLink* link = result.m_DeepLink;
                // Tested in this order because each check reads what the one before has
                // established.
                if (!link)
                    return ErrorText("deepLink is - nil!");
                if (!link->m_HasClickEvent)
                    return ErrorText("deepLink.clickEvent is - nil");
                if (!link->m_ClickEvent.IsDictionary())
                    return ErrorText("deepLink.clickEvent JSON conversion failed!");
                // A copy, because result is const and the key has to be added.
                NSJSONValue click_event = link->m_ClickEvent;
                click_event.Set(FOUND_KEY, NSJSONValue::Bool(true));
                return NSJSONSerializationWrite(click_event);
            }
            case AttributionSdk::DEEP_LINK_FAILURE:
                return ErrorText(result.m_HasError ? result.m_ErrorDescription : "unknown error!");
            default:
                return NotFoundText();
        }
    }

    std::string ExtractMediaSource(const char* json)
    {
        const char* key = strstr(json, "\"media_source\"");
        if (!key)
            return std::string();
        const char* colon = strchr(key + strlen("\"media_source\""), ':');
        if (!colon)
            return std::string();
        // For {"media_source": "abc"} the opening quote is at 17 and the closing one at 21, so 21
        // - 17 - 1 = 3 characters are copied. A value that is null or a number has no opening
        // quote and gives "".
        const char* at = colon + 1;
        while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
            ++at;
        if (*at != '"')
            return std::string();
        const char* end = strchr(at + 1, '"');
        if (!end)
            return std::string();
        return std::string(at + 1, end - at - 1);
    }
}
