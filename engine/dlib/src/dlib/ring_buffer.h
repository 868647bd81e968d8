#ifndef DM_RING_BUFFER_H
#define DM_RING_BUFFER_H

// dmRingBuffer: a first-in-first-out ring of plain data. One thread at a time.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"

// First-in-first-out ring of plain data. Like the other containers it never
// grows by itself: the owner raises the capacity when Full(). Index 0 is the
// oldest element.
template <typename T>
class dmRingBuffer
{
public:
    dmRingBuffer()
    : m_Buffer(0), m_Capacity(0), m_Head(0), m_Size(0)
    {
    }

    ~dmRingBuffer()
    {
        free(m_Buffer);
    }

    dmRingBuffer(const dmRingBuffer&) = delete;
    dmRingBuffer& operator=(const dmRingBuffer&) = delete;

    uint32_t Size() const     { return m_Size; }
    uint32_t Capacity() const { return m_Capacity; }
    bool Full() const         { return m_Size == m_Capacity; }
    bool Empty() const        { return m_Size == 0; }

    // Reallocates to exactly 'capacity' elements, keeping order; the
    // capacity cannot drop below the size.
    void SetCapacity(uint32_t capacity)
    {
        dmAssert(capacity >= m_Size);
        if (capacity == m_Capacity)
            return;
        T* buffer = 0;
        if (capacity > 0)
        {
            buffer = (T*)malloc(sizeof(T) * capacity);
            dmAssert(buffer != 0);
            for (uint32_t i = 0; i < m_Size; ++i)
                memcpy((void*)&buffer[i], (const void*)&(*this)[i], sizeof(T));
        }
        free(m_Buffer);
        m_Buffer = buffer;
        m_Capacity = capacity;
        m_Head = 0;
    }

    void OffsetCapacity(uint32_t offset)
    {
        SetCapacity(m_Capacity + offset);
    }

    void Push(const T& x)
    {
        dmAssert(!Full());
        memcpy((void*)&m_Buffer[Physical(m_Size)], (const void*)&x, sizeof(T));
        ++m_Size;
    }

    // Removes and returns the oldest element.
    T Pop()
    {
        dmAssert(!Empty());
        T x;
        memcpy((void*)&x, (const void*)&m_Buffer[m_Head], sizeof(T));
        m_Head = Physical(1);
        --m_Size;
        return x;
    }

    T& operator[](uint32_t i)
    {
        dmAssert(i < m_Size);
        return m_Buffer[Physical(i)];
    }

    const T& operator[](uint32_t i) const
    {
        dmAssert(i < m_Size);
        return m_Buffer[Physical(i)];
    }

    // Removes element i; the others keep their order. The shorter side moves,
    // so removing the oldest or the newest element is as cheap as a pop.
    void Erase(uint32_t i)
    {
        dmAssert(i < m_Size);
        if (i < m_Size / 2)
        {
            for (uint32_t j = i; j > 0; --j)
                memcpy((void*)&m_Buffer[Physical(j)], (const void*)&m_Buffer[Physical(j - 1)], sizeof(T));
            m_Head = Physical(1);
        }
        else
        {
            for (uint32_t j = i; j + 1 < m_Size; ++j)
                memcpy((void*)&m_Buffer[Physical(j)], (const void*)&m_Buffer[Physical(j + 1)], sizeof(T));
        }
        --m_Size;
    }

    // Drops every element; the capacity stays.
    void Clear()
    {
        m_Head = 0;
        m_Size = 0;
    }

    // Exchanges contents and storage with another ring.
    void Swap(dmRingBuffer& other)
    {
        SwapField(m_Buffer, other.m_Buffer);
        SwapField(m_Capacity, other.m_Capacity);
        SwapField(m_Head, other.m_Head);
        SwapField(m_Size, other.m_Size);
    }

private:
    template <typename F>
    static void SwapField(F& a, F& b)
    {
        F t = a;
        a = b;
        b = t;
    }

    uint32_t Physical(uint32_t i) const
    {
        uint32_t p = m_Head + i;
        return p >= m_Capacity ? p - m_Capacity : p;
    }

    T*       m_Buffer;
    uint32_t m_Capacity;
    uint32_t m_Head;
    uint32_t m_Size;
};

#endif
