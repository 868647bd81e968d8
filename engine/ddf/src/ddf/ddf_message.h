#ifndef DM_DDF_MESSAGE_H
#define DM_DDF_MESSAGE_H

// Field slots of a record being loaded: scalars, repeated fields, bytes and one-ofs. Any thread.

#include <stdint.h>

#include "ddf.h"

namespace dmDDF
{
    // The slot of a field in a record (its size for one element).
    uint32_t FieldSlotSize(const FieldDescriptor* field);

    // The size of one element of a repeated field's array.
    uint32_t ElementSize(const FieldDescriptor* field);

    // A record being filled by a load. In a dry run there is no memory and
    // every write is skipped; only the allocations are counted.
    class Message
    {
    public:
        Message(const Descriptor* desc, char* start, char* end, bool dry_run);

        void SetScalar(const FieldDescriptor* field, const void* value, uint32_t size);
        void AddScalar(const FieldDescriptor* field, const void* value, uint32_t size);

        // Texts, blobs and dynamic records: word is a pointer or an offset.
        void SetPointer(const FieldDescriptor* field, uintptr_t word);
        void AddPointer(const FieldDescriptor* field, uintptr_t word);
        void SetBytes(const FieldDescriptor* field, uintptr_t word, uint32_t size);

        // Gives a repeated field its (empty) element array.
        void SetRepeatedBuffer(const FieldDescriptor* field, char* array);
        // Element arrays become offsets from block_start.
        void OffsetRepeatedBuffers(const char* block_start);

        // The next element of a repeated message field, and the inline
        // nested record of a single message field.
        Message AddMessage(const FieldDescriptor* field);
        Message SubMessage(const FieldDescriptor* field);

        // Before a one-of member is read: a different member than the one set
        // leaves the union cleared. After: the group records the member.
        void SelectOneOf(const FieldDescriptor* field);
        void SetOneOfIndex(const FieldDescriptor* field);

    private:
        char* Slot(const FieldDescriptor* field) const;
        uint8_t* OneOfByte(const FieldDescriptor* field) const;
        char* AppendElement(const FieldDescriptor* field, uint32_t element_size);

        const Descriptor* m_Descriptor;
        char*             m_Start;
        char*             m_End;
        bool              m_DryRun;
    };
}

#endif
