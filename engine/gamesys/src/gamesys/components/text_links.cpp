// Links inside laid-out texts.
#include "gamesys/components/text_links.h"

#include <string.h>

#include "font/text_layout.h"

namespace dmGameSystem
{
    // Walks one object's attribute range in a laid-out text and copies the first matching value
    // into the caller's buffer, which must hold at least one byte.
    void CopyLinkSource(TextLayout* layout, const TextLayoutObject& object, char* out, uint32_t size)
    {
        out[0] = 0;
        const TextLayoutObjectAttribute* attributes = TextLayoutGetObjectAttributes(layout);
        const char* source = TextLayoutGetObjectSource(layout);
        const uint64_t source_size = layout->m_ObjectSource.Size();
        for (uint32_t i = 0; i < object.m_AttributeCount; ++i)
        {
            const uint32_t index = object.m_FirstAttribute + i;
            if (index >= layout->m_ObjectAttributes.Size())
                break;
            const TextLayoutObjectAttribute& a = attributes[index];
            // The sums are made in 64 bits because a large offset plus a length could wrap in 32
            // bits and pass the test; a bad entry is skipped and later ones still count.
            if ((uint64_t)a.m_NameOffset + a.m_NameLength > source_size || (uint64_t)a.m_ValueOffset + a.m_ValueLength > source_size)
                continue;
            if (a.m_NameLength == 3 && memcmp(source + a.m_NameOffset, "src", 3) == 0)
            {
                // One byte is kept for the terminator: with size 8 at most 7 bytes are copied.
                const uint32_t n = a.m_ValueLength < size - 1 ? a.m_ValueLength : size - 1;
                memcpy(out, source + a.m_ValueOffset, n);
                out[n] = 0;
                return;
            }
        }
    }
}
