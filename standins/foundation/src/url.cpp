// URL text validity, as the platform's URL objects check it.

#include <ctype.h>
#include <string.h>

#include "foundation/foundation.h"

// Accepts non-empty ASCII text made of letters, digits, the listed marks and percent escapes with
// two hex digits.
bool NSURLStringIsValid(const char* text)
{
    if (!text || !text[0])
        return false;
    static const char ALLOWED[] = "-._~:/?#[]@!$&'()*+,;=";
    for (const char* c = text; *c; ++c)
    {
        unsigned char u = (unsigned char)*c;
        if (u == '%')
        {
            // Text ending after the percent sign fails on its terminator, so c[2] is not read
            // beyond it.
            if (!isxdigit((unsigned char)c[1]) || !isxdigit((unsigned char)c[2]))
                return false;
            c += 2;
            continue;
        }
        if (u >= 0x80 || !(isalnum(u) || strchr(ALLOWED, u)))
            return false;
    }
    return true;
}
