// PNG bytes from outside: header reads and both decodings stay in bounds
// and agree on the size.
#include <stddef.h>
#include <stdint.h>

#include "png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmPng::Info info = dmPng::Inspect(data, size);
    dmPng::Image image;
    if (dmPng::Decode(data, size, dmPng::COLOR_RGBA, true, &image))
    {
        if (image.m_Width != info.m_Width || image.m_Height != info.m_Height ||
            image.m_Size != (size_t)image.m_Width * image.m_Height * 4)
            __builtin_trap();
    }
    return 0;
}
