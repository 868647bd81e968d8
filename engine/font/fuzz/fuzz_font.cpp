// Font file bytes as TTF/OTF fonts: metrics, glyph lookups, distance-field
// and bitmap glyphs with outline and shadow channels.

#include <stdint.h>
#include <stdlib.h>

#include "dlib/log.h"
#include "font/font.h"

#include "font_fuzz_glyphs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    if (size > 1u << 20)
        return 0;
    Font* font = FontLoadFromMemory("fuzz.ttf", (void*)data, (uint32_t)size, true);
    if (!font)
        return 0;
    FuzzReadFont(font);
    FontDestroy(font);
    return 0;
}
