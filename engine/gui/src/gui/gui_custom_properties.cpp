// Custom properties of custom node types. Main thread.

#include <stdlib.h>
#include <string.h>

#include "gui/gui_private.h"

namespace dmGui
{
    // Orders by key alone. Comparing is needed because the difference of two 64-bit keys does not
    // fit the int result.
    int CompareCustomProperties(const CustomProperty* a, const CustomProperty* b)
    {
        return a->m_Key < b->m_Key ? -1 : (a->m_Key > b->m_Key ? 1 : 0);
    }

    static int CompareForSort(const void* a, const void* b)
    {
        return CompareCustomProperties((const CustomProperty*)a, (const CustomProperty*)b);
    }

    // Type 4 is refused even if it falls inside the range.
    static bool IsKnownType(int32_t type)
    {
        return type >= CUSTOM_PROPERTY_TYPE_NUMBER && type <= CUSTOM_PROPERTY_TYPE_QUAT && type != 4;
    }

    // Returns a deep copy sorted by key, the order that the search in GetNodeCustomProperty relies
    // on. Strings are duplicated, null becoming "", so the copy owns them and FreeCustomProperties
    // can free each one. A count of zero gives null.
    CustomProperty* CopyCustomProperties(const CustomProperty* properties, uint32_t count)
    {
        if (count == 0)
            return 0;
        CustomProperty* copy = (CustomProperty*)malloc(sizeof(CustomProperty) * count);
        memcpy(copy, properties, sizeof(CustomProperty) * count);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (copy[i].m_Type == CUSTOM_PROPERTY_TYPE_STRING)
                copy[i].m_String = strdup(copy[i].m_String ? copy[i].m_String : "");
        }
        qsort(copy, count, sizeof(CustomProperty), CompareForSort);
        return copy;
    }

    void FreeCustomProperties(CustomProperty* properties, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (properties[i].m_Type == CUSTOM_PROPERTY_TYPE_STRING)
                free((char*)properties[i].m_String);
        }
        free(properties);
    }

    Result SetNodeCustomProperties(HScene scene, HNode node, const CustomProperty* properties, uint32_t count)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (count > MAX_CUSTOM_PROPERTY_COUNT)
            return RESULT_OUT_OF_RESOURCES;
        // Types are checked before anything is changed, so a refused call leaves the old
        // properties in place.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!IsKnownType(properties[i].m_Type))
                return RESULT_WRONG_TYPE;
        }
        // The copy is made before the old array is freed, so the caller may pass the node's own
        // properties.
        CustomProperty* copy = CopyCustomProperties(properties, count);
        FreeCustomProperties(n.m_CustomProperties, n.m_CustomPropertyCount);
        n.m_CustomProperties = copy;
        // MAX_CUSTOM_PROPERTY_COUNT must stay at 255 or below for this cast to keep the count.
        n.m_CustomPropertyCount = (uint8_t)count;
        return RESULT_OK;
    }

    // The result is a shallow copy: a string in it still belongs to the node and is valid only
    // until the node's properties are replaced or freed.
    Result GetNodeCustomProperty(HScene scene, HNode node, HashValue64 key, CustomProperty* out)
    {
        const Node& n = GetNode(scene, node)->m_Node;
        if (n.m_CustomPropertyCount == 0)
            return RESULT_RESOURCE_NOT_FOUND;
        CustomProperty wanted;
        wanted.m_Key = key;
        const CustomProperty* found =
            (const CustomProperty*)bsearch(&wanted, n.m_CustomProperties, n.m_CustomPropertyCount, sizeof(CustomProperty), CompareForSort);
        if (!found)
            return RESULT_RESOURCE_NOT_FOUND;
        *out = *found;
        return RESULT_OK;
    }

    uint32_t GetNodeCustomPropertyCount(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Node.m_CustomPropertyCount;
    }
}
