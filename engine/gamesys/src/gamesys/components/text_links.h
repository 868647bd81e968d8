#ifndef DM_GAMESYS_TEXT_LINKS_H
#define DM_GAMESYS_TEXT_LINKS_H

// What the components with laid-out texts share about their links.

#include <stdint.h>

#include "font/text_layout.h"

namespace dmGameSystem
{
    // The value of the object's first attribute named exactly "src" (cut to
    // size - 1 bytes), or "".
    void CopyLinkSource(TextLayout* layout, const TextLayoutObject& object, char* out, uint32_t size);
}

#endif
