#ifndef DM_SCRIPT_NUMCONV_H
#define DM_SCRIPT_NUMCONV_H

#include <stddef.h>

// Number text conversion that does not depend on the process locale: the
// decimal separator is always ".".
namespace dmScript
{
    // Room for any number written by numconv_g_fmt, NUL included.
    const size_t NUMCONV_BUFFER_SIZE = 32;

    // Formats the finite value as "%.14g" into buffer; returns the length.
    int numconv_g_fmt(char buffer[NUMCONV_BUFFER_SIZE], double value);

    // strtod of the NUL-terminated text in the "C" locale.
    double numconv_strtod(const char* text, char** end);
}

#endif
