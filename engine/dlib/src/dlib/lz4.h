#ifndef DM_LZ4_H
#define DM_LZ4_H

#include <stdint.h>

// Decompression of raw LZ4 blocks (no frame header).
namespace dmLZ4
{
    enum Result : int32_t
    {
        RESULT_OK                    = 0,
        RESULT_DECOMPRESSION_FAILED  = 2,
        RESULT_OUTPUT_SIZE_TOO_LARGE = 4,
    };

    const char* ResultToString(Result result);

    // Largest output capacity accepted.
    const uint32_t MAX_OUTPUT_SIZE = 0x80000000u;

    // Decodes one block into output, never writing more than
    // output_capacity bytes. *decompressed_size receives the decoded size,
    // the decoder's negative result on corrupt input, or -1 when the
    // capacity is above MAX_OUTPUT_SIZE (the input is then not read).
    Result DecompressBuffer(const void* input, uint32_t input_size, void* output,
                            uint32_t output_capacity, int32_t* decompressed_size);
}

#endif
