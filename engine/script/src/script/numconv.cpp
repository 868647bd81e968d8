// Number formatting and reading in the C locale. Any thread.

#include "script/numconv.h"

#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace dmScript
{
    // Turns doubles into text and back with "." as the decimal point, whatever locale the process
    // has set. Whole numbers are written digit by digit, others go through snprintf and then have
    // their separator repaired in place. Reading hands strtod_l a "C" locale that is made on first
    // use and kept.
    static locale_t CLocale()
    {
        static locale_t locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        return locale;
    }

    // Integral values below 1e14 print all their digits under "%.14g".
    static int FormatInteger(char* buffer, double value)
    {
        uint64_t magnitude = (uint64_t)(value < 0 ? -value : value);
        char digits[20];
        int n = 0;
        do
        {
            digits[n++] = (char)('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        int length = 0;
        if (value < 0)
            buffer[length++] = '-';
        while (n)
            buffer[length++] = digits[--n];
        buffer[length] = 0;
        return length;
    }

    int numconv_g_fmt(char buffer[NUMCONV_BUFFER_SIZE], double value)
    {
        // Negative zero goes the snprintf way, since FormatInteger tests value < 0 and would lose
        // its sign.
        if (value == floor(value) && fabs(value) < 1e14 && !(value == 0 && signbit(value)))
            return FormatInteger(buffer, value);
        int length = snprintf(buffer, NUMCONV_BUFFER_SIZE, "%.14g", value);
        // Only digits, signs, 'e' and the locale's decimal point occur.
        int out = 0;
        bool point = false;
        for (int i = 0; i < length; ++i)
        {
            char c = buffer[i];
            bool plain = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e';
            if (plain)
            {
                buffer[out++] = c;
                point = false;
            }
            else if (!point)
            {
                // A separator of several bytes becomes one ".": its first byte is replaced and the
                // rest are dropped until a plain character follows. The text never grows, so out
                // cannot overtake i.
                buffer[out++] = '.';
                point = true;
            }
        }
        buffer[out] = 0;
        return out;
    }

    double numconv_strtod(const char* text, char** end)
    {
        return strtod_l(text, end, CLocale());
    }
}
