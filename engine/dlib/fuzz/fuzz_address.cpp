// Resolves arbitrary text as a numeric address and checks that the address
// converts to text and back unchanged. Lookups never leave the process.
#include "dlib/socket.h"

#include <netdb.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

// The hints are const, so a copy gets the extra flag. AI_NUMERICHOST makes getaddrinfo parse the
// text without any name lookup; its code and result list pass through unchanged.
static int NumericResolver(const char* name, const struct addrinfo* hints, struct addrinfo** result)
{
    struct addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo(name, 0, &numeric, result);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmSocket::SetResolver(NumericResolver);
    // The input has no terminator, so it is copied with room for one. A zero byte inside ends the
    // name early.
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;

    // Pairs of IPv4 and IPv6 permission; the case with neither is not tried.
    const bool flags[][2] = {{true, true}, {true, false}, {false, true}};
    for (const bool* f : flags)
    {
        dmSocket::Address address;
        dmSocket::Result r = dmSocket::GetHostByName(text, &address, f[0], f[1]);
        if (r != dmSocket::RESULT_OK)
        {
            CHECK(r == dmSocket::RESULT_HOST_NOT_FOUND);
            // A failed lookup must leave the address equal to a default one.
            CHECK(address == dmSocket::Address());
            continue;
        }
        CHECK((address.m_family == dmSocket::DOMAIN_IPV4 && f[0]) || (address.m_family == dmSocket::DOMAIN_IPV6 && f[1]));
        // An IPv4 address may not set any of the first three words.
        if (address.m_family == dmSocket::DOMAIN_IPV4)
            CHECK((address.m_address[0] | address.m_address[1] | address.m_address[2]) == 0);

        char* converted = dmSocket::AddressToIPString(address);
        CHECK(converted != 0);
        dmSocket::Address again;
        CHECK(dmSocket::GetHostByName(converted, &again, f[0], f[1]) == dmSocket::RESULT_OK);
        CHECK(again == address);
        // Each returned string is heap memory that the caller frees.
        char* twice = dmSocket::AddressToIPString(again);
        CHECK(twice != 0 && strcmp(converted, twice) == 0);
        free(twice);
        free(converted);
    }
    free(text);
    return 0;
}
