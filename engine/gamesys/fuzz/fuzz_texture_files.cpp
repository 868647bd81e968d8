// Texture files and texture sets as their resources read them. The first
// byte picks the reader: 0 a texture file (length-prefixed texture image
// message and its data), anything else a texture set message.

#include <stdint.h>
#include <stddef.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    if (size < 1)
        return 0;
    const uint8_t* body = data + 1;
    const uint32_t body_size = (uint32_t)(size - 1);
    if (data[0] == 0)
    {
        dmGraphics::TextureImage* image = 0;
        const uint8_t* image_data = 0;
        if (dmGameSystem::ParseTextureFile("/fuzz.texturec", body, body_size, &image, &image_data) != dmResource::RESULT_OK)
            return 0;
        // Everything the upload reads lies inside the input.
        uint64_t sum = 0;
        uint32_t block = 0;
        for (uint32_t k = 0; k < image->m_Alternatives.m_ArrayCount; ++k)
        {
            const dmGraphics::TextureImage::Image& alt = image->m_Alternatives.m_Data[k];
            for (uint32_t i = 0; i < alt.m_MipMapOffset.m_ArrayCount; ++i)
            {
                const uint8_t* level = image_data + block + alt.m_MipMapOffset.m_Data[i];
                for (uint32_t b = 0; b < alt.m_MipMapSize.m_Data[i]; ++b)
                    sum += level[b];
            }
            block += alt.m_DataSize;
        }
        dmDDF::FreeMessage(image);
        return sum == 1 ? 1 : 0;
    }
    dmGameSystemDDF::TextureSet* set = 0;
    if (dmDDF::LoadMessage(body, body_size, dmGameSystemDDF::TextureSet::m_DDFDescriptor, (void**)&set) != dmDDF::DDF_RESULT_OK)
        return 0;
    if (dmGameSystem::ValidateTextureSet("/fuzz.texturesetc", set))
    {
        // The frames every animation slot names lie inside the per-frame arrays.
        const float* coords = (const float*)set->m_TexCoords.m_Data;
        float sum = 0.0f;
        for (uint32_t a = 0; a < set->m_Animations.m_ArrayCount; ++a)
        {
            for (uint32_t s = set->m_Animations.m_Data[a].m_Start; s < set->m_Animations.m_Data[a].m_End; ++s)
                sum += coords[set->m_FrameIndices.m_Data[s] * 8 + 7];
        }
        (void)sum;
    }
    dmDDF::FreeMessage(set);
    return 0;
}
