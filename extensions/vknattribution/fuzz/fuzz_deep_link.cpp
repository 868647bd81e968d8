// Deep-link click data from outside: its text reaches Lua as valid JSON
// with "is_deep_link_found", and reading its media source stays in bounds.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundation/json.h"
#include "vknattribution_private.h"

// Feeds one input through the deep-link code twice, first parsed as the click event of a found
// link, then as the message of a failed one, and aborts when the JSON made from it does not read
// back as expected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    dmVknAttribution::ExtractMediaSource(text.c_str());

    AttributionSdk::DeepLink link;
    std::string error;
    // Input that does not parse leaves m_HasClickEvent false, so DeepLinkResultJson takes its
    // error path, whose text must carry the key too.
    link.m_HasClickEvent = NSJSONSerializationRead(text.data(), text.size(), true, &link.m_ClickEvent, &error);
    AttributionSdk::DeepLinkResult result;
    result.m_Status = AttributionSdk::DEEP_LINK_FOUND;
    result.m_DeepLink = &link;
    std::string json = dmVknAttribution::DeepLinkResultJson(result);
    NSJSONValue back;
    if (!NSJSONSerializationRead(json.data(), json.size(), false, &back, &error) || !back.Find("is_deep_link_found"))
        abort();
    dmVknAttribution::ExtractMediaSource(json.c_str());

    result.m_Status = AttributionSdk::DEEP_LINK_FAILURE;
    result.m_HasError = true;
    result.m_ErrorDescription = text;
    json = dmVknAttribution::DeepLinkResultJson(result);
    if (!NSJSONSerializationRead(json.data(), json.size(), false, &back, &error) || back.MemberText("deep_link_error_msg") != text)
        abort();
    return 0;
}
