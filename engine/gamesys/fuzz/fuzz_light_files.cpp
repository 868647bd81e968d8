// Light files as the light resource reads them: the tagged data decoded
// and turned into light prototype parameters.

#include <stdint.h>
#include <stddef.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_light.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmLogSetLevel(LOG_SEVERITY_FATAL);
    dmGameSystemDDF::Data* light = 0;
    if (dmDDF::LoadMessage(data, (uint32_t)size, dmGameSystemDDF::Data::m_DDFDescriptor, (void**)&light) != dmDDF::DDF_RESULT_OK)
        return 0;
    dmRender::LightPrototypeParams params;
    dmGameSystem::ParseLightData(light, &params);
    dmDDF::FreeMessage(light);
    return 0;
}
