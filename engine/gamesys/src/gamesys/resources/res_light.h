#ifndef DM_GAMESYS_RES_LIGHT_H
#define DM_GAMESYS_RES_LIGHT_H

// "lightc": a light prototype of the render context described by tagged
// structured data; a reload updates the prototype in place.

#include <stdint.h>

#include "gamesys/data_ddf.h"
#include "render/render_light.h"

namespace dmGameSystem
{
    struct LightResource
    {
        dmRender::HLightPrototype m_Prototype;
    };

    enum LightParseResult
    {
        LIGHT_PARSE_RESULT_OK            = 0,
        LIGHT_PARSE_RESULT_KEY_NOT_FOUND = -1,
        LIGHT_PARSE_RESULT_INVALID_TYPE  = -2,
    };

    const char* LightParseResultToString(LightParseResult result);

    // Fills params from the data; a missing or malformed key is logged
    // with its name.
    LightParseResult ParseLightData(const dmGameSystemDDF::Data* data, dmRender::LightPrototypeParams* params);
}

#endif
