// Splits arbitrary text as a locale identifier (the environment's locale).
#include "dlib/sys.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input carries no terminator, so it is copied with room for one.
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;

    dmSys::SystemInfo info;
    dmSys::FillLanguageTerritory(text, &info);
    // The language may not be empty whatever the text, and each length below its field size shows
    // the terminator fits.
    CHECK(strlen(info.m_Language) > 0 && strlen(info.m_Language) < sizeof(info.m_Language));
    CHECK(strlen(info.m_DeviceLanguage) < sizeof(info.m_DeviceLanguage));
    // The device language must begin with the plain language code.
    CHECK(strncmp(info.m_DeviceLanguage, info.m_Language, strlen(info.m_Language)) == 0);
    size_t territory = strlen(info.m_Territory);
    CHECK(territory == 0 || territory == 2 || territory == 3);

    free(text);
    return 0;
}
