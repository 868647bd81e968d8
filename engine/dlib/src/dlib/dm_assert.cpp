// The assertion failure report. Any thread.

#include "dm_assert.h"

#include <stdio.h>
#include <stdlib.h>

namespace dmAssertDetail
{
    // Reports the broken condition and its location on stderr, flushed before abort, which may not
    // flush streams itself.
    void Fail(const char* condition, const char* file, int line, const char* function)
    {
        fprintf(stderr, "Assertion failed: %s (%s:%d %s)\n", condition, file, line, function);
        fflush(stderr);
        abort();
    }
}
