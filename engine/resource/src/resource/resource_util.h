#ifndef DM_RESOURCE_UTIL_H
#define DM_RESOURCE_UTIL_H

// Archive decryption and digest texts. Any thread.

#include <stdint.h>

#include "resource/resource.h"
#include "resource/liveupdate_ddf.h"

namespace dmResource
{
    // The 16-character content key the content build enciphered archive
    // entries with (a build setting). The cipher only obfuscates: the key
    // ships inside the program.
    extern const char KEY[];
    const uint32_t KEY_LENGTH = 16;

    // Deciphers buffer in place; answers 0 on success.
    typedef Result (*FDecryptResource)(void* buffer, uint32_t buffer_size);

    // The decryption in use; by default XTEA counter mode with KEY.
    extern FDecryptResource g_ResourceDecryption;

    // Calls the current decryption callback.
    Result DecryptBuffer(void* buffer, uint32_t buffer_size);

    // Digest length in bytes of a content digest algorithm; 0 for unknown ones.
    uint32_t HashLength(dmLiveUpdateDDF::HashAlgorithm algorithm);

    // Writes "%02x" per byte, cut so that the text and its NUL fit out_size.
    // A null out or out_size 0 writes nothing.
    void BytesToHexString(const uint8_t* bytes, uint32_t count, char* out, uint32_t out_size);
}

#endif
