// Binary skeleton files from JSON skeleton documents: the same skeleton in
// the binary layout the runtime's binary reader takes.
#ifndef DM_SKELETON_WRITER_H
#define DM_SKELETON_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace dmSkeletonWriter
{
    enum Result
    {
        RESULT_OK = 0,
        RESULT_INVALID_JSON = -1,
        RESULT_INVALID_SKELETON = -2,
    };

    const char* ResultToString(Result result);

    // Writes the binary twin of a JSON skeleton; on failure error names why.
    Result JsonToBinary(const char* json, std::vector<uint8_t>* out, std::string* error);
}

#endif
