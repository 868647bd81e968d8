// Checks of property declarations before a container is built from them. Any thread.

#include "gameobject/gameobject_private.h"
#include "script/properties_ddf.h"

namespace dmGameObject
{
    // Refuses a set of property declarations unless each entry's value lies wholly inside the
    // value array it indexes and no string value is null; a container is built only from
    // declarations that pass.
    template <typename Entries>
    static bool IndicesFit(const Entries& entries, uint32_t width, uint32_t value_count)
    {
        for (uint32_t i = 0; i < entries.m_ArrayCount; ++i)
        {
            // The 64-bit sum keeps an index near the top of the range from wrapping: a vector3 at
            // index 2 fits 5 floats, at index 3 it does not.
            if ((uint64_t)entries.m_Data[i].m_Index + width > value_count)
                return false;
        }
        return true;
    }

    bool PropertyDeclarationsValid(const dmPropertiesDDF::PropertyDeclarations* declarations)
    {
        const uint32_t floats = declarations->m_FloatValues.m_ArrayCount;
        const uint32_t hashes = declarations->m_HashValues.m_ArrayCount;
        const uint32_t strings = declarations->m_StringValues.m_ArrayCount;
        for (uint32_t i = 0; i < strings; ++i)
        {
            // The container build measures these texts with strlen and strnlen, which need a
            // non-null pointer.
            if (!declarations->m_StringValues.m_Data[i])
                return false;
        }
        // Bools are declared as floats too, hence their check against the float count.
        return IndicesFit(declarations->m_NumberEntries, 1, floats) &&
               IndicesFit(declarations->m_Vector3Entries, 3, floats) &&
               IndicesFit(declarations->m_Vector4Entries, 4, floats) &&
               IndicesFit(declarations->m_QuatEntries, 4, floats) &&
               IndicesFit(declarations->m_BoolEntries, 1, floats) &&
               IndicesFit(declarations->m_HashEntries, 1, hashes) &&
               IndicesFit(declarations->m_UrlEntries, 1, strings) &&
               IndicesFit(declarations->m_TextEntries, 1, strings);
    }

    HPropertyContainer CreatePropertyContainerFromResource(const dmPropertiesDDF::PropertyDeclarations* declarations)
    {
        if (!PropertyDeclarationsValid(declarations))
            return 0;
        return PropertyContainerCreateFromDDF(declarations);
    }
}
