// Decodes arbitrary text as Base64 and checks both directions agree.
#include "dlib/crypt.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

namespace
{
    // Encodes and decodes bytes, which must come back unchanged.
    void CheckRoundTrip(const uint8_t* bytes, uint32_t size)
    {
        uint32_t needed = 0;
        CHECK(!dmCrypt::Base64Encode(bytes, size, 0, &needed));
        CHECK(needed == (size + 2) / 3 * 4 + 1);
        uint8_t* text = (uint8_t*)malloc(needed);
        uint32_t text_len = needed;
        CHECK(dmCrypt::Base64Encode(bytes, size, text, &text_len));
        CHECK(text_len + 1 == needed && text[text_len] == 0);

        uint8_t* back = (uint8_t*)malloc(size + 1);
        uint32_t back_len = size + 1;
        CHECK(dmCrypt::Base64Decode(text, text_len, back, &back_len));
        CHECK(back_len == size && memcmp(back, bytes, size) == 0);
        free(back);
        free(text);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    uint32_t len = (uint32_t)size;
    uint32_t decoded = 0;
    bool ok = dmCrypt::Base64Decode(data, len, 0, &decoded);
    if (len == 0)
    {
        CHECK(ok && decoded == 0);
    }
    else if (decoded != 0xffffffffu)
    {
        CHECK(!ok && decoded <= len);
        if (decoded > 0)
        {
            // One byte short fails (a size of 0 only asks); the exact size decodes.
            uint8_t* out = (uint8_t*)malloc(decoded);
            uint32_t out_len = decoded - 1;
            bool short_ok = dmCrypt::Base64Decode(data, len, out, &out_len);
            CHECK(!short_ok && out_len == (decoded == 1 ? 1 : 0xffffffffu));
            out_len = decoded;
            CHECK(dmCrypt::Base64Decode(data, len, out, &out_len) && out_len == decoded);
            CheckRoundTrip(out, out_len);
            free(out);
        }
    }
    CheckRoundTrip(data, len);
    return 0;
}
