// LZ4 block decompression. Any thread.

#include "dlib/enum_names.h"
#include "dlib/lz4.h"

#include <limits.h>

#include <lz4.h>

namespace dmLZ4
{
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_DECOMPRESSION_FAILED),
        DM_ENUM_NAME(RESULT_OUTPUT_SIZE_TOO_LARGE),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    Result DecompressBuffer(const void* input, uint32_t input_size, void* output,
                            uint32_t output_capacity, int32_t* decompressed_size)
    {
        if (output_capacity > MAX_OUTPUT_SIZE)
        {
            *decompressed_size = -1;
            return RESULT_OUTPUT_SIZE_TOO_LARGE;
        }
        // The decoder counts in int: a block never decodes to more than
        // INT_MAX bytes, and an input that long is no valid block.
        int capacity = output_capacity > (uint32_t)INT_MAX ? INT_MAX : (int)output_capacity;
        int size = input_size > (uint32_t)INT_MAX ? INT_MAX : (int)input_size;
        int r = LZ4_decompress_safe((const char*)input, (char*)output, size, capacity);
        *decompressed_size = r;
        return r < 0 ? RESULT_DECOMPRESSION_FAILED : RESULT_OK;
    }
}
