#ifndef DM_OBJECT_POOL_H
#define DM_OBJECT_POOL_H

// dmObjectPool: plain-data objects with stable logical indices. One thread at a time.

#include <stdint.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"

// Dense pool of plain-data objects with stable logical indices. Objects are
// kept packed in physical order for iteration; freeing one moves the last
// object into its place. A logical index stays valid until it is freed.
template <typename T>
class dmObjectPool
{
public:
    dmObjectPool()
    : m_FirstFree(INVALID_INDEX)
    {
    }

    dmObjectPool(const dmObjectPool&) = delete;
    dmObjectPool& operator=(const dmObjectPool&) = delete;

    void SetCapacity(uint32_t capacity)
    {
        dmAssert(capacity >= m_Objects.Capacity());
        m_Objects.SetCapacity(capacity);
        m_Entries.SetCapacity(capacity);
        m_ToLogical.SetCapacity(capacity);
    }

    uint32_t Size() const     { return m_Objects.Size(); }
    uint32_t Capacity() const { return m_Objects.Capacity(); }
    bool Full() const         { return m_Objects.Full(); }

    // Takes an object slot (its bytes are left as they are) and returns its
    // logical index; freed logical indices are reused first.
    uint32_t Alloc()
    {
        dmAssert(!Full());
        uint32_t physical = m_Objects.Size();
        uint32_t logical;
        if (m_FirstFree != INVALID_INDEX)
        {
            logical = m_FirstFree;
            m_FirstFree = m_Entries[logical].m_NextFree;
        }
        else
        {
            logical = m_Entries.Size();
            m_Entries.SetSize(logical + 1);
        }
        Entry* e = &m_Entries[logical];
        e->m_Physical = physical;
        e->m_NextFree = INVALID_INDEX;
        m_Objects.SetSize(physical + 1);
        m_ToLogical.SetSize(physical + 1);
        m_ToLogical[physical] = logical;
        return logical;
    }

    // Frees a logical index. With 'clear' the storage slot the pool gives up
    // is zeroed, so no stale copy of an object stays behind the live ones.
    void Free(uint32_t logical_index, bool clear)
    {
        Entry* e = &m_Entries[logical_index];
        uint32_t size = m_Objects.Size();
        dmAssert(e->m_Physical < size);

        uint32_t last = m_ToLogical[size - 1];
        m_Entries[last].m_Physical = e->m_Physical;
        m_ToLogical[e->m_Physical] = last;
        m_Objects.EraseSwap(e->m_Physical);
        m_ToLogical.SetSize(size - 1);
        if (clear)
            memset((void*)(m_Objects.Begin() + size - 1), 0, sizeof(T));

        e->m_Physical = INVALID_INDEX;
        e->m_NextFree = m_FirstFree;
        m_FirstFree = logical_index;
    }

    // Whether the logical index is handed out; an index beyond the entry
    // table is a bounds assertion.
    bool IsAllocated(uint32_t logical_index) const
    {
        return m_Entries[logical_index].m_Physical != INVALID_INDEX;
    }

    T& Get(uint32_t logical_index)
    {
        return m_Objects[m_Entries[logical_index].m_Physical];
    }

    // The live objects, densely in physical order.
    dmArray<T>& GetRawObjects() { return m_Objects; }
    const dmArray<T>& GetRawObjects() const { return m_Objects; }

private:
    static constexpr uint32_t INVALID_INDEX = 0xffffffff;

    struct Entry
    {
        uint32_t m_Physical;
        uint32_t m_NextFree;
    };

    dmArray<T>        m_Objects;
    dmArray<Entry>    m_Entries;
    dmArray<uint32_t> m_ToLogical;
    uint32_t          m_FirstFree;
};

#endif
