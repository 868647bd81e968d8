// Parses and encodes arbitrary text as a URI.
#include "dlib/uri.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Parse and Encode read up to a terminator, which the input lacks.
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;

    dmURI::Parts parts;
    // The result is not looked at, because the fields must be terminated strings even when the
    // text is refused.
    dmURI::Parse(text, &parts);
    CHECK(strlen(parts.m_Scheme) < sizeof(parts.m_Scheme));
    CHECK(strlen(parts.m_Location) < sizeof(parts.m_Location));
    CHECK(strlen(parts.m_Hostname) < sizeof(parts.m_Hostname));
    CHECK(strlen(parts.m_Path) < sizeof(parts.m_Path));

    dmURI::Parts again;
    // Parsing the same text twice must give equal parts.
    dmURI::Parse(text, &again);
    CHECK(dmURI::Compare(&parts, &again) == 1);

    uint32_t needed = 0;
    // With no buffer, Encode only reports the size it needs, terminator included.
    dmURI::Encode(text, 0, 0, &needed);
    char* encoded = (char*)malloc(needed);
    uint32_t written = 0;
    dmURI::Result result = dmURI::Encode(text, encoded, needed, &written);
    CHECK(result == dmURI::RESULT_OK && written == needed && strlen(encoded) + 1 == needed);

    // A buffer one byte short stops early, still NUL-terminated.
    if (needed > 1)
    {
        // Empty text needs 1 byte and is skipped, as its short buffer would have size 0.
        result = dmURI::Encode(text, encoded, needed - 1, 0);
        CHECK(result == dmURI::RESULT_TOO_SMALL_BUFFER && strlen(encoded) < needed - 1);
    }

    free(encoded);
    free(text);
    return 0;
}
