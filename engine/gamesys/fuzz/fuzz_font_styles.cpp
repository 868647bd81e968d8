// Font resource messages as their style tables are read: every style that
// is accepted becomes a named style of a font collection.

#include <stdint.h>
#include <stddef.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    dmRenderDDF::FontMap* ddf = 0;
    if (dmDDF::LoadMessage(data, (uint32_t)size, dmRenderDDF::FontMap::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
        return 0;
    FontCollection* collection = dmGameSystem::CreateFontStyleCollection(ddf, "/fuzz.fontc");
    if (collection)
    {
        for (uint32_t i = 0; i < ddf->m_Styles.m_ArrayCount; ++i)
        {
            uint32_t count = 0;
            FontCollectionGetNamedStyleEffects(collection, ddf->m_Styles.m_Data[i].m_NameHash, &count);
        }
        FontCollectionDestroy(collection);
    }
    dmDDF::FreeMessage(ddf);
    return 0;
}
