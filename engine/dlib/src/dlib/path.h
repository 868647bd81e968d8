#ifndef DM_PATH_H
#define DM_PATH_H

#include <stdint.h>

// Path normalisation: "/" and "\" are separators, each run of them becomes
// one "/", and a trailing separator goes unless it is the whole path.
// Results are cut to out_size - 1 characters.
namespace dmPath
{
    void Normalize(const char* path, char* out, uint32_t out_size);

    // Directory part of the normalised path: "" without separator, "." for
    // ".", "/" when the only separator leads, else the text before the last.
    void Dirname(const char* path, char* out, uint32_t out_size);

    // first + "/" + second, normalised; second alone when first is empty.
    void Concat(const char* first, const char* second, char* out, uint32_t out_size);
}

#endif
