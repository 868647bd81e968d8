// Archive decryption and digest texts. Any thread.

#include "resource/resource_util.h"

#include "dlib/crypt.h"

#ifndef VK_CONTENT_KEY
#error "VK_CONTENT_KEY must name the 16-character content key"
#endif

namespace dmResource
{
    // A const array at namespace scope is local to its source by default; the extern declaration
    // in the header makes this one visible to other sources.
    const char KEY[] = VK_CONTENT_KEY;
    // sizeof counts the closing NUL, so 16 characters give 17.
    static_assert(sizeof(KEY) == KEY_LENGTH + 1, "the content key must have 16 characters");

    static Result DefaultDecryption(void* buffer, uint32_t buffer_size)
    {
        dmCrypt::Result r = dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, (uint8_t*)buffer, buffer_size,
                                             (const uint8_t*)KEY, KEY_LENGTH);
        return r == dmCrypt::RESULT_OK ? RESULT_OK : RESULT_UNKNOWN_ERROR;
    }

    FDecryptResource g_ResourceDecryption = DefaultDecryption;

    Result DecryptBuffer(void* buffer, uint32_t buffer_size)
    {
        return g_ResourceDecryption(buffer, buffer_size);
    }

    uint32_t HashLength(dmLiveUpdateDDF::HashAlgorithm algorithm)
    {
        // Indexed by the enum's value, so the order must follow the enum. An entry of 256 bits
        // gives 32 bytes.
        static const uint32_t BIT_LENGTHS[] = {0, 128, 160, 256, 512};
        // As unsigned, a negative value becomes large and fails the range check.
        const uint32_t index = (uint32_t)algorithm;
        if (index >= sizeof(BIT_LENGTHS) / sizeof(BIT_LENGTHS[0]))
            return 0;
        return BIT_LENGTHS[index] / 8;
    }

    void BytesToHexString(const uint8_t* bytes, uint32_t count, char* out, uint32_t out_size)
    {
        if (!out || out_size == 0)
            return;
        static const char DIGITS[] = "0123456789abcdef";
        uint32_t length = 0;
        for (uint32_t i = 0; i < count && length + 1 < out_size; ++i)
        {
            out[length++] = DIGITS[bytes[i] >> 4];
            // Checked again between the two digits: bytes ab cd with out_size 4 give "abc" and the
            // NUL.
            if (length + 1 < out_size)
                out[length++] = DIGITS[bytes[i] & 0xf];
        }
        out[length] = 0;
    }
}
