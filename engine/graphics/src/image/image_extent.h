#ifndef DM_IMAGE_EXTENT_H
#define DM_IMAGE_EXTENT_H

// Checks that uncompressed and run-length image data covers every pixel. Any thread.

#include <stdint.h>

namespace dmImage
{
    // False when the bytes of an uncompressed or run-length image end
    // before the pixels its header declares (TGA, BMP, PNM, PSD, and the
    // first frame of a GIF; the decoder would fill the rest with zeros).
    // Other formats: true.
    bool DataCoversPixels(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height);
}

#endif
