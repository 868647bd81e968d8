// Decodes arbitrary bytes as an LZ4 block (the first two bytes give the
// output capacity), and checks that blocks of the library decode back.
#include "dlib/lz4.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lz4.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1024 * 1024)
        return 0;
    uint32_t capacity = ((uint32_t)data[0] << 8 | data[1]) * 4;
    const uint8_t* block = data + 2;
    uint32_t block_size = (uint32_t)size - 2;

    // Exact-size allocation: any write past the capacity is caught.
    char* out = (char*)malloc(capacity ? capacity : 1);
    int32_t decoded = 0;
    dmLZ4::Result r = dmLZ4::DecompressBuffer(block, block_size, out, capacity, &decoded);
    if (r == dmLZ4::RESULT_OK)
        CHECK(decoded >= 0 && (uint32_t)decoded <= capacity);
    else
        CHECK(r == dmLZ4::RESULT_DECOMPRESSION_FAILED && decoded < 0);
    free(out);

    int bound = LZ4_compressBound((int)block_size);
    char* compressed = (char*)malloc(bound);
    int compressed_size = LZ4_compress_default((const char*)block, compressed, (int)block_size, bound);
    CHECK(compressed_size > 0);
    char* restored = (char*)malloc(block_size ? block_size : 1);
    CHECK(dmLZ4::DecompressBuffer(compressed, (uint32_t)compressed_size, restored, block_size, &decoded) == dmLZ4::RESULT_OK);
    CHECK((uint32_t)decoded == block_size && memcmp(restored, block, block_size) == 0);
    free(restored);
    free(compressed);
    return 0;
}
