#include <string.h>

#include "ddf.h"
#include "ddf_message.h"

namespace dmDDF
{
    // Offsets count from base, the start of the whole record; an offset that
    // points into the record's fixed part (below threshold, 0 among them)
    // means null.
    static void ResolveWord(char* slot, char* base, uint32_t threshold)
    {
        uintptr_t word;
        memcpy(&word, slot, sizeof(word));
        word = word < threshold ? 0 : (uintptr_t)(base + word);
        memcpy(slot, &word, sizeof(word));
    }

    static bool IsSelected(const Descriptor* desc, const char* record, const FieldDescriptor* field)
    {
        if (!field->m_OneOfIndex)
            return true;
        return (uint8_t)record[desc->m_OneOfDataOffsets[field->m_OneOfIndex - 1]] == (uint8_t)field->m_Number;
    }

    static void Resolve(const Descriptor* desc, char* record, char* base, uint32_t threshold)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDescriptor* field = &desc->m_Fields[i];
            // One-of members share their slot: only the member that is set
            // holds a word of its type.
            if (!IsSelected(desc, record, field))
                continue;
            char* slot = record + field->m_Offset;
            if (field->m_Label == LABEL_REPEATED)
            {
                uintptr_t word;
                uint32_t count;
                memcpy(&word, slot, sizeof(word));
                memcpy(&count, slot + sizeof(word), sizeof(count));
                char* array = base + word;
                memcpy(slot, &array, sizeof(array));
                const uint32_t element_size = ElementSize(field);
                for (uint32_t e = 0; e < count; ++e)
                {
                    char* element = array + (size_t)e * element_size;
                    if (field->m_Type == TYPE_STRING)
                        ResolveWord(element, base, threshold);
                    else if (field->m_Type == TYPE_MESSAGE)
                        Resolve(field->m_MessageDescriptor, element, base, threshold);
                }
                continue;
            }
            switch (field->m_Type)
            {
            case TYPE_STRING:
            case TYPE_BYTES:
                ResolveWord(slot, base, threshold);
                break;
            case TYPE_MESSAGE:
                if (field->m_FullyDefined)
                {
                    Resolve(field->m_MessageDescriptor, slot, base, threshold);
                }
                else
                {
                    ResolveWord(slot, base, threshold);
                    char* nested;
                    memcpy(&nested, slot, sizeof(nested));
                    if (nested)
                        Resolve(field->m_MessageDescriptor, nested, base, threshold);
                }
                break;
            default:
                break;
            }
        }
    }

    void ResolvePointers(const Descriptor* desc, void* message)
    {
        Resolve(desc, (char*)message, (char*)message, desc->m_Size);
    }
}
