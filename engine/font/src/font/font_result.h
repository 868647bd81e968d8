#ifndef DM_FONT_RESULT_H
#define DM_FONT_RESULT_H

#include <stdint.h>

// Results shared by fonts and text layout.
enum FontResult : int32_t
{
    FONT_RESULT_OK    = 0,
    FONT_RESULT_ERROR = 2,
};

const char* FontResultToString(FontResult result);

#endif
