// Inbound app-link URLs come from other applications.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "socialsdk/social_sdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SocialSdk::InboundAppLink link;
    SocialSdk::ParseInboundAppLink(std::string((const char*)data, size), &link);
    return 0;
}
