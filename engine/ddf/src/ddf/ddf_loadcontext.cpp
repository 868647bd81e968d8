// The memory of one load: the record block, its allocations and the array counts. Any thread.

#include "ddf_loadcontext.h"

#include "dlib/dm_assert.h"
#include "dlib/hash.h"

namespace dmDDF
{
    // Works only for an align that is a power of two: 17 rounded to 16 gives 32 & ~15 = 32, while
    // 16 stays 16.
    static uint64_t RoundUp(uint64_t value, uint64_t align)
    {
        return (value + align - 1) & ~(align - 1);
    }

    // Positions are kept relative to m_Start, so a dry run can measure with a null buffer. The
    // buffer stays the caller's to free.
    LoadContext::LoadContext(char* buffer, uint32_t buffer_size, bool dry_run, uint32_t options)
    : m_Start(buffer)
    , m_Current(0)
    , m_End(buffer_size)
    , m_DryRun(dry_run)
    , m_Options(options)
    , m_DynamicSize(0)
    , m_DynamicCursor(0)
    , m_DynamicBase(0)
    {
    }

    // Restarts both cursors but keeps the array counts and dynamic offsets, which the writing pass
    // needs from the dry run.
    void LoadContext::SetMemoryBuffer(char* buffer, uint32_t main_size)
    {
        m_Start = buffer;
        m_Current = 0;
        m_End = main_size;
        m_DryRun = false;
        m_DynamicCursor = 0;
        m_DynamicBase = main_size;
    }

    // A dry run may ask for more than any block can hold; its usage then
    // stays just above the limit, which the caller reports.
    char* LoadContext::Alloc(uint64_t size, uint32_t align)
    {
        uint64_t start = RoundUp(m_Current, align);
        if (size > MAX_BLOCK_SIZE || start + size > MAX_BLOCK_SIZE)
        {
            dmAssert(m_DryRun);
            // Any later request fails the same test again, so an overflow cannot be lost.
            m_Current = MAX_BLOCK_SIZE + 1;
            return 0;
        }
        m_Current = start + size;
        // Holds because the writing pass repeats the allocations of the dry run; an allocation
        // made in only one of them breaks this.
        dmAssert(m_DryRun || m_Current <= m_End);
        return m_DryRun ? 0 : m_Start + start;
    }

    Message LoadContext::AllocMessage(const Descriptor* desc)
    {
        char* record = Alloc(desc->m_Size, 16);
        return Message(desc, record, record ? record + desc->m_Size : 0, m_DryRun);
    }

    char* LoadContext::AllocRepeated(const FieldDescriptor* field, uint32_t count)
    {
        // Multiplied in 64 bits: 2^30 elements of 8 bytes would wrap to 0 in 32 bits and pass the
        // limit check.
        return Alloc((uint64_t)count * ElementSize(field), 16);
    }

    char* LoadContext::AllocString(uint32_t length)
    {
        // Widened before adding the NUL, so a length of 0xFFFFFFFF does not wrap to 0.
        return Alloc((uint64_t)length + 1, 1);
    }

    char* LoadContext::AllocBytes(uint32_t length)
    {
        return Alloc(length, 16);
    }

    // Offsets count from the start of the dynamic area, as the main size is not known yet. Sizes
    // 20 and 8 get offsets 0 and 32, and the total becomes 40.
    bool LoadContext::AddDynamicMessageSize(uint32_t size)
    {
        uint64_t offset = RoundUp(m_DynamicSize, 16);
        if (offset + size > MAX_BLOCK_SIZE)
            return false;
        if (m_DynamicOffsets.Full())
            m_DynamicOffsets.OffsetCapacity(32);
        m_DynamicOffsets.Push((uint32_t)offset);
        m_DynamicSize = offset + size;
        return true;
    }

    // Hands out slots strictly in the order they were reserved. With a base of 112, the slot at
    // offset 32 lies at 144.
    char* LoadContext::NextDynamicMessage()
    {
        if (m_DynamicCursor >= m_DynamicOffsets.Size())
            return 0;
        return m_Start + m_DynamicBase + m_DynamicOffsets[m_DynamicCursor++];
    }

    // Gives the value stored in a pointer slot: the address itself or, with offset pointers, its
    // distance from the block start, so m_Start + 48 becomes 48.
    uintptr_t LoadContext::Word(const char* address) const
    {
        if (m_DryRun)
            return 0;
        if (m_Options & DDF_OPTION_OFFSET_POINTERS)
            return (uintptr_t)(address - m_Start);
        return (uintptr_t)address;
    }

    // Shifts fix the byte order of the key: field 3 at offset 300 gives 3, 0, 0, 0, 44, 1, 0, 0.
    static HashValue32 ArrayCountKey(uint32_t message_offset, uint32_t field_number)
    {
        uint8_t key[8];
        for (int i = 0; i < 4; ++i)
        {
            key[i] = (uint8_t)(field_number >> (8 * i));
            key[4 + i] = (uint8_t)(message_offset >> (8 * i));
        }
        return dmHashBufferNoReverse32(key, sizeof(key));
    }

    void LoadContext::IncreaseArrayCount(uint32_t message_offset, uint32_t field_number, uint32_t delta)
    {
        // Distinct (field, message) pairs whose keys collide share one count:
        // their arrays are then larger than needed, never too small.
        HashValue32 key = ArrayCountKey(message_offset, field_number);
        uint32_t* count = m_ArrayCount.Empty() ? 0 : m_ArrayCount.Get(key);
        if (count)
        {
            *count += delta;
            return;
        }
        // The table has no capacity until the first count, then starts at 16 and doubles when
        // full.
        if (m_ArrayCount.Capacity() == 0)
            m_ArrayCount.SetCapacity(16, 16);
        else if (m_ArrayCount.Full())
            m_ArrayCount.SetCapacity(m_ArrayCount.Capacity() * 2, m_ArrayCount.Capacity() * 2);
        m_ArrayCount.Put(key, delta);
    }

    uint32_t LoadContext::GetArrayCount(uint32_t message_offset, uint32_t field_number)
    {
        // An empty table may have no capacity yet, so it is not searched.
        if (m_ArrayCount.Empty())
            return 0;
        uint32_t* count = m_ArrayCount.Get(ArrayCountKey(message_offset, field_number));
        return count ? *count : 0;
    }
}
