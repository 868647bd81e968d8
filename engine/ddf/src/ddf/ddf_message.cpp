// Field slots of a record being loaded: scalars, repeated fields, bytes and one-ofs. Any thread.

#include "ddf_message.h"

#include <string.h>

#include "dlib/dm_assert.h"

namespace dmDDF
{
    // Layout of a repeated slot and of a bytes slot: data word, then count.
    static const uint32_t COUNT_OFFSET = sizeof(void*);

    // A string element is one pointer. A message element is the whole nested record, even if the
    // field is not fully defined; only FieldSlotSize looks at that flag.
    uint32_t ElementSize(const FieldDescriptor* field)
    {
        switch (field->m_Type)
        {
        case TYPE_STRING:
            return sizeof(const char*);
        case TYPE_MESSAGE:
            return field->m_MessageDescriptor->m_Size;
        default:
            return ScalarTypeSize(field->m_Type);
        }
    }

    // A repeated or bytes slot is a data word plus a 32-bit count, so 12 bytes with 8-byte
    // pointers.
    uint32_t FieldSlotSize(const FieldDescriptor* field)
    {
        if (field->m_Label == LABEL_REPEATED || field->m_Type == TYPE_BYTES)
            return COUNT_OFFSET + sizeof(uint32_t);
        // Repeated fields have returned above, so this covers single messages only: the slot holds
        // a pointer to a record stored elsewhere in the block.
        if (field->m_Type == TYPE_MESSAGE && !field->m_FullyDefined)
            return sizeof(void*);
        return ElementSize(field);
    }

    Message::Message(const Descriptor* desc, char* start, char* end, bool dry_run)
    : m_Descriptor(desc)
    , m_Start(start)
    , m_End(end)
    , m_DryRun(dry_run)
    {
    }

    // A dry-run record has null bounds, so callers must return before they get here. The assertion
    // covers the whole slot, including the count of a repeated or bytes field.
    char* Message::Slot(const FieldDescriptor* field) const
    {
        dmAssert(field->m_Offset + FieldSlotSize(field) <= (uint32_t)(m_End - m_Start));
        return m_Start + field->m_Offset;
    }

    void Message::SetScalar(const FieldDescriptor* field, const void* value, uint32_t size)
    {
        if (m_DryRun)
            return;
        memcpy(Slot(field), value, size);
    }

    // Element arrays are sized by the counting walk; the caller checks that
    // room is left before it appends.
    char* Message::AppendElement(const FieldDescriptor* field, uint32_t element_size)
    {
        // With a stored count of 2 and 4-byte elements, the count becomes 3 and array + 8 is
        // returned. The data word must still be a real pointer here, not an offset.
        char* slot = Slot(field);
        char* array;
        uint32_t count;
        memcpy(&array, slot, sizeof(array));
        memcpy(&count, slot + COUNT_OFFSET, sizeof(count));
        ++count;
        memcpy(slot + COUNT_OFFSET, &count, sizeof(count));
        return array + (size_t)(count - 1) * element_size;
    }

    void Message::AddScalar(const FieldDescriptor* field, const void* value, uint32_t size)
    {
        if (m_DryRun)
            return;
        memcpy(AppendElement(field, size), value, size);
    }

    void Message::SetPointer(const FieldDescriptor* field, uintptr_t word)
    {
        if (m_DryRun)
            return;
        memcpy(Slot(field), &word, sizeof(word));
    }

    void Message::AddPointer(const FieldDescriptor* field, uintptr_t word)
    {
        if (m_DryRun)
            return;
        memcpy(AppendElement(field, sizeof(word)), &word, sizeof(word));
    }

    // The size goes where a repeated field keeps its count, so readers find both in the same
    // place.
    void Message::SetBytes(const FieldDescriptor* field, uintptr_t word, uint32_t size)
    {
        if (m_DryRun)
            return;
        char* slot = Slot(field);
        memcpy(slot, &word, sizeof(word));
        memcpy(slot + COUNT_OFFSET, &size, sizeof(size));
    }

    // Must run before the first Add call on the field, because AppendElement reads both the
    // pointer and the count. A second call would set the count back to 0.
    void Message::SetRepeatedBuffer(const FieldDescriptor* field, char* array)
    {
        if (m_DryRun)
            return;
        char* slot = Slot(field);
        const uint32_t count = 0;
        memcpy(slot, &array, sizeof(array));
        memcpy(slot + COUNT_OFFSET, &count, sizeof(count));
    }

    // Must follow the last append, since AppendElement would take a stored offset for an address.
    // An array at 0x1040 in a block at 0x1000 becomes 0x40. Nested records are not entered, so
    // each needs its own call.
    void Message::OffsetRepeatedBuffers(const char* block_start)
    {
        if (m_DryRun)
            return;
        for (uint32_t i = 0; i < m_Descriptor->m_FieldCount; ++i)
        {
            const FieldDescriptor* field = &m_Descriptor->m_Fields[i];
            if (field->m_Label != LABEL_REPEATED)
                continue;
            char* slot = Slot(field);
            char* array;
            memcpy(&array, slot, sizeof(array));
            uintptr_t offset = (uintptr_t)(array - block_start);
            memcpy(slot, &offset, sizeof(offset));
        }
    }

    Message Message::AddMessage(const FieldDescriptor* field)
    {
        const Descriptor* nested = field->m_MessageDescriptor;
        if (m_DryRun)
            return Message(nested, 0, 0, true);
        // The block is zeroed when allocated, so is the element.
        char* element = AppendElement(field, nested->m_Size);
        // The bounds are those of the element, so the nested record's assertions stop it from
        // reaching into the next one.
        return Message(nested, element, element + nested->m_Size, false);
    }

    // Only for fields whose record lies inline; a field that is not fully defined has just a
    // pointer in its slot. Repeated calls return the same memory, so later values land on top of
    // earlier ones.
    Message Message::SubMessage(const FieldDescriptor* field)
    {
        const Descriptor* nested = field->m_MessageDescriptor;
        if (m_DryRun)
            return Message(nested, 0, 0, true);
        char* slot = Slot(field);
        return Message(nested, slot, slot + nested->m_Size, false);
    }

    // One-of groups are numbered from 1 and 0 means no group, so the field must belong to one
    // before its index is reduced by 1.
    uint8_t* Message::OneOfByte(const FieldDescriptor* field) const
    {
        dmAssert(field->m_OneOfIndex <= m_Descriptor->m_OneOfDataOffsetsCount);
        uint32_t offset = m_Descriptor->m_OneOfDataOffsets[field->m_OneOfIndex - 1];
        dmAssert(offset < (uint32_t)(m_End - m_Start));
        return (uint8_t*)m_Start + offset;
    }

    void Message::SelectOneOf(const FieldDescriptor* field)
    {
        if (m_DryRun)
            return;
        uint8_t* selected = OneOfByte(field);
        // 0 means that no member is set yet. If the same member comes again, its slot is kept.
        if (*selected == 0 || *selected == field->m_Number)
            return;
        // Another member was read before: what it left in the shared slot
        // (a text pointer, say) must not show through this member.
        uint32_t size = 0;
        // Members differ in size, so the widest slot is cleared: an int32 that follows a string
        // would otherwise leave half of an 8-byte pointer behind.
        for (uint32_t i = 0; i < m_Descriptor->m_FieldCount; ++i)
        {
            const FieldDescriptor* member = &m_Descriptor->m_Fields[i];
            if (member->m_OneOfIndex == field->m_OneOfIndex && FieldSlotSize(member) > size)
                size = FieldSlotSize(member);
        }
        dmAssert(field->m_Offset + size <= (uint32_t)(m_End - m_Start));
        memset(m_Start + field->m_Offset, 0, size);
        *selected = 0;
    }

    // Runs after SelectOneOf, which resets the byte to 0 when the member changes.
    void Message::SetOneOfIndex(const FieldDescriptor* field)
    {
        if (m_DryRun)
            return;
        *OneOfByte(field) = (uint8_t)field->m_Number;
    }
}
