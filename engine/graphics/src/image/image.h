#ifndef DM_IMAGE_H
#define DM_IMAGE_H

#include <stdint.h>

// Image file headers.
namespace dmImage
{
    // The block size and the image size of an ASTC file. False when the
    // data is shorter than the 16-byte header or the magic does not match.
    bool GetAstcBlockSize(const void* data, uint32_t data_size, uint32_t* x, uint32_t* y, uint32_t* z);
    bool GetAstcDimensions(const void* data, uint32_t data_size, uint32_t* width, uint32_t* height, uint32_t* depth);
}

#endif
