// Decodes arbitrary bytes as UTF-8 and re-encodes what fits 16 bits.
#include "dlib/utf8.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    const size_t length = strlen(text);

    uint32_t count = 0;
    const char* cursor = text;
    while (*cursor)
    {
        const char* before = cursor;
        uint32_t code_point = dmUtf8::NextChar(&cursor);
        CHECK(cursor > before && cursor <= text + length);
        ++count;

        if (code_point < 0x10000)
        {
            char encoded[4] = {};
            uint32_t n = dmUtf8::ToUtf8((uint16_t)code_point, encoded);
            CHECK(n >= 1 && n <= 3);
            const char* p = encoded;
            if (code_point != 0)
                CHECK(dmUtf8::NextChar(&p) == code_point && p == encoded + n);
        }
    }
    CHECK(dmUtf8::NextChar(&cursor) == 0 && cursor == text + length);
    // Every non-continuation byte starts a step of its own.
    CHECK(count >= dmUtf8::StrLen(text));

    free(text);
    return 0;
}
