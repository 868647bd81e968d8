// Texture files as the texture resource reads them: a 32-bit little-endian
// message length, the texture-image message, then the data blocks of the
// alternatives back to back. Every alternative is transcoded to a few
// device formats.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "graphics/graphics.h"

static const dmGraphics::TextureFormat TARGETS[] = {
    dmGraphics::TEXTURE_FORMAT_RGBA,        dmGraphics::TEXTURE_FORMAT_RGB,     dmGraphics::TEXTURE_FORMAT_LUMINANCE,
    dmGraphics::TEXTURE_FORMAT_RGBA_16BPP, dmGraphics::TEXTURE_FORMAT_RGB_BC1, dmGraphics::TEXTURE_FORMAT_RGBA_ETC2,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    if (size < 4)
        return 0;
    uint32_t length = (uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) | ((uint32_t)data[3] << 24);
    if (length > size - 4)
        return 0;

    dmGraphics::TextureImage* image = 0;
    if (dmDDF::LoadMessage(data + 4, length, &image) != dmDDF::DDF_RESULT_OK)
        return 0;

    const uint8_t* block = data + 4 + length;
    size_t remaining = size - 4 - length;
    for (uint32_t a = 0; image->m_Count > 0 && a < image->m_Alternatives.m_ArrayCount; ++a)
    {
        dmGraphics::TextureImage::Image* alternative = &image->m_Alternatives.m_Data[a];
        // The caller keeps each data block inside the loaded file.
        if (alternative->m_DataSize > remaining)
            break;
        for (uint32_t t = 0; t < sizeof(TARGETS) / sizeof(TARGETS[0]); ++t)
        {
            uint8_t* levels[15];
            uint32_t sizes[15];
            uint32_t count = 15;
            if (dmGraphics::Transcode("fuzz", alternative, image->m_Count, block, TARGETS[t], levels, sizes, &count))
            {
                for (uint32_t l = 0; l < count; ++l)
                    free(levels[l]);
            }
            else
            {
                for (uint32_t l = 0; l < 15 && l < alternative->m_MipMapSize.m_ArrayCount; ++l)
                    free(levels[l]);
            }
        }
        block += alternative->m_DataSize;
        remaining -= alternative->m_DataSize;
    }
    dmDDF::FreeMessage(image);
    return 0;
}
