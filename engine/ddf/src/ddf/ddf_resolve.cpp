// Turns the offsets of a stored record back into pointers, checking every one. Any thread.

#include <stdlib.h>
#include <string.h>

#include "ddf.h"
#include "ddf_message.h"

namespace dmDDF
{
    // Offsets count from base, the start of the whole record; an offset that
    // points into the record's fixed part (below threshold, 0 among them)
    // means null. With m_Check every offset must stay inside [base, base +
    // limit) and element arrays start on a word. A sized record is walked
    // three times: the first walk claims every slot the last one rewrites
    // (a slot reached twice is refused), the second refuses texts and blobs
    // that hold a claimed slot, and only the last writes. So what each
    // walk reads is what the record held, and a refused record is left as
    // it was.
    enum Pass
    {
        PASS_CLAIM_SLOTS,
        PASS_CHECK_DATA,
        PASS_APPLY,
    };

    struct Walk
    {
        char*    m_Base;
        uint32_t m_Threshold;
        uint64_t m_Limit;
        // Bytes of arrays and nested records not walked yet: keeps the walk
        // linear in the record's size.
        uint64_t m_Unwalked;
        // One bit per record byte: bytes of slots that the last walk writes.
        uint8_t* m_Claimed;
        Pass     m_Pass;
        bool     m_Check;
    };

    static bool IsClaimed(const Walk& w, uint64_t offset)
    {
        return (w.m_Claimed[offset >> 3] >> (offset & 7)) & 1;
    }

    // The bytes a walk reads to find its way (a slot's word and count, a
    // one-of's selector) may be read by one part of the record only, so that
    // no write of the last walk changes them.
    static bool ClaimSlot(Walk& w, const char* slot, uint32_t size = sizeof(uintptr_t))
    {
        if (!w.m_Check || w.m_Pass != PASS_CLAIM_SLOTS)
            return true;
        uint64_t offset = (uint64_t)(slot - w.m_Base);
        for (uint64_t i = offset; i < offset + size; ++i)
        {
            if (IsClaimed(w, i))
                return false;
            w.m_Claimed[i >> 3] |= (uint8_t)(1u << (i & 7));
        }
        return true;
    }

    // Texts and blobs are read as they are: none may hold a slot that is
    // rewritten.
    static bool IsUnclaimed(const Walk& w, uint64_t offset, uint64_t size)
    {
        if (!w.m_Check || w.m_Pass != PASS_CHECK_DATA)
            return true;
        for (uint64_t i = offset; i < offset + size; ++i)
        {
            if (IsClaimed(w, i))
                return false;
        }
        return true;
    }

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
        if (w.m_Pass == PASS_APPLY)
            memcpy(slot, &pointer, sizeof(pointer));
    }

    static bool ResolveText(Walk& w, char* slot)
    {
        if (!ClaimSlot(w, slot))
            return false;
        uintptr_t word = ReadWord(slot);
        if (word < w.m_Threshold)
        {
            WriteWord(w, slot, 0);
            return true;
        }
        if (w.m_Check)
        {
            const char* end = word < w.m_Limit ? (const char*)memchr(w.m_Base + word, 0, w.m_Limit - word) : 0;
            if (!end || !IsUnclaimed(w, word, (uint64_t)(end - (w.m_Base + word)) + 1))
                return false;
        }
        WriteWord(w, slot, w.m_Base + word);
        return true;
    }

    static bool ResolveBytes(Walk& w, char* slot)
    {
        if (!ClaimSlot(w, slot, sizeof(uintptr_t) + sizeof(uint32_t)))
            return false;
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
        if (w.m_Check && (!Fits(w, word, size) || !IsUnclaimed(w, word, size)))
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
        if (!ClaimSlot(w, slot, sizeof(uintptr_t) + sizeof(uint32_t)))
            return false;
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
        if (!ClaimSlot(w, slot))
            return false;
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
        for (uint32_t k = 0; k < desc->m_OneOfDataOffsetsCount; ++k)
        {
            if (!ClaimSlot(w, record + desc->m_OneOfDataOffsets[k], 1))
                return false;
        }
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
        Walk walk = {(char*)message, desc->m_Size, 0, 0, 0, PASS_APPLY, false};
        Resolve(walk, desc, (char*)message);
    }

    bool ResolvePointers(const Descriptor* desc, void* message, uint32_t size)
    {
        if (size < desc->m_Size)
            return false;
        uint8_t* claimed = (uint8_t*)calloc(((size_t)size + 7) / 8 + 1, 1);
        if (!claimed)
            return false;
        Walk walk = {(char*)message, desc->m_Size, size, 0, claimed, PASS_CLAIM_SLOTS, true};
        bool ok = true;
        static const Pass PASSES[] = {PASS_CLAIM_SLOTS, PASS_CHECK_DATA, PASS_APPLY};
        for (Pass pass : PASSES)
        {
            walk.m_Pass = pass;
            walk.m_Unwalked = size - desc->m_Size;
            ok = Resolve(walk, desc, (char*)message);
            if (!ok)
                break;
        }
        free(claimed);
        return ok;
    }
}
