#ifndef DM_DDF_LOADCONTEXT_H
#define DM_DDF_LOADCONTEXT_H

// The memory of one load: the record block, its allocations and the array counts. Any thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"

#include "ddf.h"
#include "ddf_message.h"

namespace dmDDF
{
    // Memory and bookkeeping of one load: the block that allocations are
    // taken from (only counted in a dry run), the element counts of repeated
    // fields and the slots of the dynamic area.
    class LoadContext
    {
    public:
        // Largest block a load makes.
        static const uint64_t MAX_BLOCK_SIZE = 0xffffffffu;

        LoadContext(char* buffer, uint32_t buffer_size, bool dry_run, uint32_t options);

        // For the writing pass after a dry run: the block holds main_size
        // bytes of record data followed by the dynamic area.
        void SetMemoryBuffer(char* buffer, uint32_t main_size);

        Message AllocMessage(const Descriptor* desc);
        char* AllocRepeated(const FieldDescriptor* field, uint32_t count);
        char* AllocString(uint32_t length); // length + 1 bytes
        char* AllocBytes(uint32_t length);

        // Dry run: reserves the next dynamic slot. Writing pass: the next
        // reserved slot, or null when none is left.
        bool AddDynamicMessageSize(uint32_t size);
        char* NextDynamicMessage();

        uint64_t GetMemoryUsage() const { return m_Current; }
        uint64_t GetDynamicSize() const { return m_DynamicSize; }
        bool IsDryRun() const { return m_DryRun; }
        uint32_t GetOptions() const { return m_Options; }
        char* GetStart() const { return m_Start; }

        // What a slot stores for an address in the block: the pointer, or its
        // offset from the block start with DDF_OPTION_OFFSET_POINTERS.
        uintptr_t Word(const char* address) const;

        void IncreaseArrayCount(uint32_t message_offset, uint32_t field_number, uint32_t delta);
        uint32_t GetArrayCount(uint32_t message_offset, uint32_t field_number);

    private:
        char* Alloc(uint64_t size, uint32_t align);

        char*    m_Start;
        uint64_t m_Current;
        uint64_t m_End;
        bool     m_DryRun;
        uint32_t m_Options;

        dmHashTable32<uint32_t> m_ArrayCount;

        dmArray<uint32_t> m_DynamicOffsets;
        uint64_t          m_DynamicSize;
        uint32_t          m_DynamicCursor;
        uint32_t          m_DynamicBase;
    };
}

#endif
