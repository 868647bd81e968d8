#include <string.h>

#include "ddf.h"
#include "ddf_message.h"

namespace dmDDF
{
    // Offsets count from base, the start of the whole record; an offset that
    // points into the record's fixed part (below threshold, 0 among them)
    // means null. With m_Check every offset must stay inside [base, base +
    // limit) and element arrays start on a word; a checking walk runs first with m_Apply false, so a refused
    // record is left as it was, and the writing walk checks again.
    struct Walk
    {
        char*    m_Base;
        uint32_t m_Threshold;
        uint64_t m_Limit;
        // Bytes of arrays and nested records not walked yet: parts that
        // overlap (or point back) use it up before they could loop.
        uint64_t m_Unwalked;
        bool     m_Check;
        bool     m_Apply;
    };

    static bool Consume(Walk& w, uint64_t size)
    {
        if (!w.m_Check)
            return true;
        if (size > w.m_Unwalked)
            return false;
        w.m_Unwalked -= size;
        return true;
    }

    static bool Fits(Walk& w, uint64_t offset, uint64_t size)
    {
        return offset <= w.m_Limit && size <= w.m_Limit - offset;
    }

    static uintptr_t ReadWord(const char* slot)
    {
        uintptr_t word;
        memcpy(&word, slot, sizeof(word));
        return word;
    }

    static void WriteWord(Walk& w, char* slot, const void* pointer)
    {
        if (w.m_Apply)
            memcpy(slot, &pointer, sizeof(pointer));
    }

    static bool ResolveText(Walk& w, char* slot)
    {
        uintptr_t word = ReadWord(slot);
        if (word < w.m_Threshold)
        {
            WriteWord(w, slot, 0);
            return true;
        }
        if (w.m_Check && (word >= w.m_Limit || !memchr(w.m_Base + word, 0, w.m_Limit - word)))
            return false;
        WriteWord(w, slot, w.m_Base + word);
        return true;
    }

    static bool ResolveBytes(Walk& w, char* slot)
    {
        uintptr_t word = ReadWord(slot);
        uint32_t size;
        memcpy(&size, slot + sizeof(word), sizeof(size));
        if (word < w.m_Threshold)
        {
            // No blob has no bytes.
            if (w.m_Check && size != 0)
                return false;
            WriteWord(w, slot, 0);
            return true;
        }
        if (w.m_Check && !Fits(w, word, size))
            return false;
        WriteWord(w, slot, w.m_Base + word);
        return true;
    }

    static bool IsSelected(const Descriptor* desc, const char* record, const FieldDescriptor* field)
    {
        if (!field->m_OneOfIndex)
            return true;
        return (uint8_t)record[desc->m_OneOfDataOffsets[field->m_OneOfIndex - 1]] == (uint8_t)field->m_Number;
    }

    static bool Resolve(Walk& w, const Descriptor* desc, char* record);

    static bool ResolveRepeated(Walk& w, const FieldDescriptor* field, char* slot)
    {
        uintptr_t word = ReadWord(slot);
        uint32_t count;
        memcpy(&count, slot + sizeof(word), sizeof(count));
        const uint32_t element_size = ElementSize(field);
        if (w.m_Check && count == 0)
        {
            // Nothing to point at; the word may be anything.
            WriteWord(w, slot, 0);
            return true;
        }
        if (w.m_Check && (word % sizeof(word) != 0 || !Fits(w, word, (uint64_t)count * element_size)))
            return false;
        if (!Consume(w, (uint64_t)count * element_size))
            return false;
        char* array = w.m_Base + word;
        WriteWord(w, slot, array);
        for (uint32_t e = 0; e < count; ++e)
        {
            char* element = array + (size_t)e * element_size;
            if (field->m_Type == TYPE_STRING && !ResolveText(w, element))
                return false;
            if (field->m_Type == TYPE_MESSAGE && !Resolve(w, field->m_MessageDescriptor, element))
                return false;
        }
        return true;
    }

    static bool ResolveDynamic(Walk& w, const FieldDescriptor* field, char* slot)
    {
        uintptr_t word = ReadWord(slot);
        if (word < w.m_Threshold)
        {
            WriteWord(w, slot, 0);
            return true;
        }
        if (w.m_Check && !Fits(w, word, field->m_MessageDescriptor->m_Size))
            return false;
        if (!Consume(w, field->m_MessageDescriptor->m_Size))
            return false;
        WriteWord(w, slot, w.m_Base + word);
        return Resolve(w, field->m_MessageDescriptor, w.m_Base + word);
    }

    static bool ResolveField(Walk& w, const FieldDescriptor* field, char* slot)
    {
        if (field->m_Label == LABEL_REPEATED)
            return ResolveRepeated(w, field, slot);
        switch (field->m_Type)
        {
        case TYPE_STRING:
            return ResolveText(w, slot);
        case TYPE_BYTES:
            return ResolveBytes(w, slot);
        case TYPE_MESSAGE:
            if (field->m_FullyDefined)
                return Resolve(w, field->m_MessageDescriptor, slot);
            return ResolveDynamic(w, field, slot);
        default:
            return true;
        }
    }

    static bool Resolve(Walk& w, const Descriptor* desc, char* record)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDescriptor* field = &desc->m_Fields[i];
            // One-of members share their slot: only the member that is set
            // holds a word of its type.
            if (IsSelected(desc, record, field) && !ResolveField(w, field, record + field->m_Offset))
                return false;
        }
        return true;
    }

    void ResolvePointers(const Descriptor* desc, void* message)
    {
        Walk walk = {(char*)message, desc->m_Size, 0, 0, false, true};
        Resolve(walk, desc, (char*)message);
    }

    bool ResolvePointers(const Descriptor* desc, void* message, uint32_t size)
    {
        if (size < desc->m_Size)
            return false;
        Walk walk = {(char*)message, desc->m_Size, size, size - desc->m_Size, true, false};
        if (!Resolve(walk, desc, (char*)message))
            return false;
        walk.m_Unwalked = size - desc->m_Size;
        walk.m_Apply = true;
        return Resolve(walk, desc, (char*)message);
    }
}
