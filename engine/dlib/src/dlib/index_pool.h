#ifndef DM_INDEX_POOL_H
#define DM_INDEX_POOL_H

// dmIndexPool: free indices of a fixed capacity. One thread at a time.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "dlib/dm_assert.h"

// Pool of the indices 0..capacity-1. The array holds a permutation of them;
// the first Size() entries are handed out, the rest are free.
template <typename T>
class dmIndexPool
{
public:
    dmIndexPool()
    : m_Pool(0x0), m_Capacity(0), m_Size(0)
    {
    }

    ~dmIndexPool()
    {
        free(m_Pool);
    }

    dmIndexPool(const dmIndexPool&) = delete;
    dmIndexPool& operator=(const dmIndexPool&) = delete;

    // Raises the capacity; the new indices are free.
    void SetCapacity(uint32_t capacity)
    {
        dmAssert(capacity >= m_Capacity);
        // Every index must be representable in T.
        const uint64_t max_capacity = (uint64_t)std::numeric_limits<T>::max() + 1;
        dmAssert(capacity <= max_capacity);
        if (capacity == m_Capacity)
            return;
        T* pool = (T*)malloc(sizeof(T) * capacity);
        dmAssert(pool != 0x0);
        if (m_Capacity)
            memcpy(pool, m_Pool, sizeof(T) * m_Capacity);
        for (uint32_t i = m_Capacity; i < capacity; ++i)
            pool[i] = (T)i;
        free(m_Pool);
        m_Pool = pool;
        m_Capacity = capacity;
    }

    // Every index free again, in the order 0..capacity-1.
    void Clear()
    {
        m_Size = 0;
        for (uint32_t i = 0; i < m_Capacity; ++i)
            m_Pool[i] = (T)i;
    }

    T Pop()
    {
        dmAssert(m_Pool);
        dmAssert(m_Size < m_Capacity);
        return m_Pool[m_Size++];
    }

    void Push(T index)
    {
        dmAssert(m_Pool);
        dmAssert(m_Size != 0 && m_Size <= m_Capacity);
        m_Pool[--m_Size] = index;
    }

    uint32_t Remaining() const { return m_Capacity - m_Size; }
    uint32_t Capacity() const  { return m_Capacity; }
    uint32_t Size() const      { return m_Size; }

private:
    T*       m_Pool;
    uint32_t m_Capacity;
    uint32_t m_Size;
};

typedef dmIndexPool<uint16_t> dmIndexPool16;
typedef dmIndexPool<uint32_t> dmIndexPool32;

#endif
