// Path normalisation, directory names and joining. Any thread.

#include "path.h"

#include "dm_assert.h"
#include "dstrings.h"

#include <string.h>

namespace dmPath
{
    // Rewrites path strings into caller buffers. Normalize does the scanning in one pass. Dirname,
    // and Concat when first is not empty, build their text in a stack scratch of this size, so
    // they work on at most 1023 characters whatever out_size allows.
    static const uint32_t SCRATCH_SIZE = 1024;

    static bool IsSeparator(char c)
    {
        return c == '/' || c == '\\';
    }

    void Normalize(const char* path, char* out, uint32_t out_size)
    {
        dmAssert(out_size > 0);
        // Output never runs ahead of input, so path and out may be the same.
        const uint32_t capacity = out_size - 1;
        uint32_t length = 0; // length of the uncut result
        bool last_separator = false;
        for (const char* p = path; *p; ++p)
        {
            bool separator = IsSeparator(*p);
            if (separator && last_separator)
                continue;
            if (length < capacity)
                out[length] = separator ? '/' : *p;
            // Counts past capacity too, so the trailing-separator test below judges the whole
            // result, not the cut one.
            ++length;
            last_separator = separator;
        }
        // "a\b//" gives "a/b/" with length 4 and ends as "a/b"; "/" has length 1 and stays.
        if (last_separator && length > 1)
            --length;
        out[length < capacity ? length : capacity] = 0;
    }

    void Dirname(const char* path, char* out, uint32_t out_size)
    {
        char scratch[SCRATCH_SIZE];
        Normalize(path, scratch, sizeof(scratch));
        char* last = strrchr(scratch, '/');
        if (last == 0)
        {
            // Without a separator only "." is kept; "file" and ".." both give "".
            if (strcmp(scratch, ".") != 0)
                scratch[0] = 0;
        }
        else if (last == scratch)
        {
            scratch[1] = 0;
        }
        else
        {
            *last = 0;
        }
        // out is written last, so it may be the path buffer itself.
        dmStrlCpy(out, scratch, out_size);
    }

    void Concat(const char* first, const char* second, char* out, uint32_t out_size)
    {
        if (first[0] == 0)
        {
            Normalize(second, out, out_size);
            return;
        }
        char scratch[SCRATCH_SIZE];
        dmStrlCpy(scratch, first, sizeof(scratch));
        dmStrlCat(scratch, "/", sizeof(scratch));
        dmStrlCat(scratch, second, sizeof(scratch));
        Normalize(scratch, out, out_size);
    }
}
