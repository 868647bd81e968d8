#ifndef DM_ARRAY_H
#define DM_ARRAY_H

// dmArray: a growable array of plain data with an explicit capacity. One thread at a time.

#include <stdint.h>
#include <string.h>

#include "dlib/dm_assert.h"

namespace dmArrayUtil
{
    // Reallocates an array's storage to exactly 'capacity' elements of
    // 'type_size' bytes, keeping min(size, capacity) elements. 'first',
    // 'capacity_end' and 'end' are the array's pointers, updated in place.
    void SetCapacity(uint32_t capacity, uint32_t type_size, void** first, void** capacity_end, void** end);
}

// Growable array of plain data. It never grows by itself: the owner raises
// the capacity explicitly. Elements are moved by copying bytes; no
// constructor or destructor of T runs.
template <typename T>
class dmArray
{
public:
    dmArray()
    : m_Front(0x0), m_End(0x0), m_Back(0x0), m_UserAllocated(false)
    {
    }

    // Wraps caller storage of 'capacity' elements, the first 'size' in use.
    // The capacity of such an array can never change.
    dmArray(T* user_array, uint32_t size, uint32_t capacity)
    : m_Front(user_array), m_End(user_array + size), m_Back(user_array + capacity), m_UserAllocated(true)
    {
        dmAssert(size <= capacity);
    }

    ~dmArray()
    {
        if (!m_UserAllocated && m_Front)
            SetCapacity(0);
    }

    dmArray(const dmArray&) = delete;
    dmArray& operator=(const dmArray&) = delete;

    T* Begin()             { return m_Front; }
    const T* Begin() const { return m_Front; }
    T* End()               { return m_End; }
    const T* End() const   { return m_End; }

    T& Front()
    {
        dmAssert(Size() > 0);
        return m_Front[0];
    }
    const T& Front() const
    {
        dmAssert(Size() > 0);
        return m_Front[0];
    }
    T& Back()
    {
        dmAssert(Size() > 0);
        return m_End[-1];
    }
    const T& Back() const
    {
        dmAssert(Size() > 0);
        return m_End[-1];
    }

    uint32_t Size() const      { return (uint32_t)(m_End - m_Front); }
    uint32_t Capacity() const  { return (uint32_t)(m_Back - m_Front); }
    uint32_t Remaining() const { return (uint32_t)(m_Back - m_End); }
    bool Full() const          { return m_End == m_Back; }
    bool Empty() const         { return m_End == m_Front; }

    T& operator[](uint32_t i)
    {
        dmAssert(i < Size());
        return m_Front[i];
    }
    const T& operator[](uint32_t i) const
    {
        dmAssert(i < Size());
        return m_Front[i];
    }

    void SetCapacity(uint32_t capacity)
    {
        dmAssertMsg(!m_UserAllocated, "SetCapacity is not allowed for user-allocated arrays");
        void* first = m_Front;
        void* capacity_end = m_Back;
        void* end = m_End;
        dmArrayUtil::SetCapacity(capacity, sizeof(T), &first, &capacity_end, &end);
        m_Front = (T*)first;
        m_Back = (T*)capacity_end;
        m_End = (T*)end;
    }

    void OffsetCapacity(int32_t offset)
    {
        SetCapacity((uint32_t)((int32_t)Capacity() + offset));
    }

    // Sets the element count; new elements are left as the memory holds them.
    void SetSize(uint32_t size)
    {
        dmAssert(size <= Capacity());
        m_End = m_Front + size;
    }

    // Moves the last element into slot 'index' and drops the last slot.
    void EraseSwap(uint32_t index)
    {
        dmAssert(index < Size());
        m_End--;
        if (m_Front + index != m_End)
            memcpy((void*)(m_Front + index), (const void*)m_End, sizeof(T));
    }

    void Push(const T& x)
    {
        dmAssert(Size() < Capacity());
        memcpy((void*)m_End, (const void*)&x, sizeof(T));
        m_End++;
    }

    void PushArray(const T* array, uint32_t count)
    {
        dmAssert((Size() + count) <= Capacity());
        if (count)
            memcpy((void*)m_End, (const void*)array, sizeof(T) * count);
        m_End += count;
    }

    void Pop()
    {
        dmAssert(Size() > 0);
        m_End--;
    }

private:
    T*   m_Front;
    T*   m_End;
    T*   m_Back;
    bool m_UserAllocated;
};

#endif
