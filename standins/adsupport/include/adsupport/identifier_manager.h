#ifndef AD_SUPPORT_STANDIN_H
#define AD_SUPPORT_STANDIN_H

// Stand-in for the platform's advertising identifier, as its UUID text.
// Every read is counted.

#include <stdint.h>

#include <string>

namespace AdSupport
{
    std::string AdvertisingIdentifier();
}

// Test controls: the identifier the device has, and the reads so far.
void ASIStandinSetIdentifier(const std::string& identifier);
uint32_t ASIStandinReads();

#endif
