#ifndef DM_GAMESYS_RES_ENUMS_H
#define DM_GAMESYS_RES_ENUMS_H

// Enumerations read from resource files: the data-definition loader keeps
// any number in an enum field, so each resource checks the fields it
// switches on or indexes tables with before using them.

#include <stdint.h>

#include "graphics/graphics_ddf.h"

namespace dmGameSystem
{
    // True when first <= value <= last; otherwise logs the file, the field
    // and the value and returns false.
    bool EnumInRange(const char* path, const char* field, int32_t value, int32_t first, int32_t last);

    // The semantic, data and vector types, coordinate spaces and step
    // functions of the attributes.
    bool VertexAttributeEnumsInRange(const char* path, const dmGraphics::VertexAttribute* attributes, uint32_t count);
}

#endif
