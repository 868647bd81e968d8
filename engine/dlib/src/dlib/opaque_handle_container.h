#ifndef DM_OPAQUE_HANDLE_CONTAINER_H
#define DM_OPAQUE_HANDLE_CONTAINER_H

// dmOpaqueHandleContainer: versioned handles to pointers. One thread at a time.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"

// A handle is version << 16 | slot index. Versions run 1..0xfffe, so the
// handles 0 and 0xffffffff are never handed out.
typedef uint32_t HOpaqueHandle;
static const HOpaqueHandle INVALID_OPAQUE_HANDLE = 0xffffffff;

// Registry of pointers to T behind versioned 32-bit handles, so a stale or
// forged handle is detected instead of followed. Slots are added explicitly
// with Allocate(); the container holds at most 0xffff slots. Put takes the
// lowest empty slot, found in constant time through a three-level bitmap of
// the empty slots (bit per slot, bit per word of slots, bit per 64 words).
template <typename T>
class dmOpaqueHandleContainer
{
public:
    dmOpaqueHandleContainer()
    : m_Objects(0x0), m_Versions(0x0), m_Capacity(0), m_Version(0), m_Reserved(0), m_EmptySlots(0x0), m_EmptyGroups(0)
    {
        memset(m_EmptyWords, 0, sizeof(m_EmptyWords));
    }

    explicit dmOpaqueHandleContainer(uint32_t capacity)
    : dmOpaqueHandleContainer()
    {
        Allocate(capacity);
    }

    ~dmOpaqueHandleContainer()
    {
        free(m_Objects);
        free(m_Versions);
        free(m_EmptySlots);
    }

    dmOpaqueHandleContainer(const dmOpaqueHandleContainer&) = delete;
    dmOpaqueHandleContainer& operator=(const dmOpaqueHandleContainer&) = delete;

    uint32_t Capacity() const { return m_Capacity; }

    // True when no slot is empty.
    bool Full() const
    {
        return m_EmptyGroups == 0;
    }

    // Adds 'step' empty slots. The storage grows geometrically (up to the
    // 0xffff slots), so a container raised a few slots at a time is not
    // copied on every step.
    void Allocate(uint32_t step)
    {
        uint32_t new_capacity = m_Capacity + step;
        dmAssert(new_capacity <= 0xFFFF);
        if (step == 0)
            return;
        if (new_capacity > m_Reserved)
        {
            uint32_t reserve = m_Reserved * 2 < 0xFFFF ? m_Reserved * 2 : 0xFFFF;
            Reserve(reserve > new_capacity ? reserve : new_capacity);
        }
        for (uint32_t i = m_Capacity; i < new_capacity; ++i)
            MarkEmpty(i);
        m_Capacity = new_capacity;
    }

    // Stores 'object' (not null) in the first empty slot and returns its handle.
    HOpaqueHandle Put(T* object)
    {
        dmAssert(object != 0x0);
        uint32_t index = FirstEmpty();
        dmAssert(index != INVALID_OPAQUE_HANDLE);
        MarkUsed(index);

        m_Version = m_Version < 0xfffe ? (uint16_t)(m_Version + 1) : (uint16_t)1;
        m_Objects[index] = object;
        m_Versions[index] = m_Version;
        HOpaqueHandle new_handle = ((uint32_t)m_Version << 16) | index;
        dmAssert(new_handle != INVALID_OPAQUE_HANDLE);
        return new_handle;
    }

    // The object of a live handle; null for 0, INVALID_OPAQUE_HANDLE, a slot
    // outside the container, an empty slot or a stale version.
    T* Get(HOpaqueHandle handle) const
    {
        uint32_t index = Resolve(handle);
        return index == INVALID_OPAQUE_HANDLE ? 0x0 : m_Objects[index];
    }

    // The object in slot 'index', null when the slot is empty.
    T* GetByIndex(uint32_t index) const
    {
        dmAssert(index < m_Capacity);
        return m_Objects[index];
    }

    // Empties the slot of a live handle; other handles are ignored, so a
    // stale handle cannot release the slot's new occupant.
    void Release(HOpaqueHandle handle)
    {
        uint32_t index = Resolve(handle);
        if (index == INVALID_OPAQUE_HANDLE)
            return;
        m_Objects[index] = 0x0;
        m_Versions[index] = 0;
        MarkEmpty(index);
    }

private:
    static uint32_t WordCount(uint32_t slots) { return (slots + 63) / 64; }

    // Storage for 'reserve' slots, the slots above the capacity empty.
    void Reserve(uint32_t reserve)
    {
        T** objects = (T**)realloc((void*)m_Objects, sizeof(T*) * reserve);
        uint16_t* versions = (uint16_t*)realloc(m_Versions, sizeof(uint16_t) * reserve);
        const uint32_t words = WordCount(m_Reserved), new_words = WordCount(reserve);
        uint64_t* empty = (uint64_t*)realloc(m_EmptySlots, sizeof(uint64_t) * new_words);
        dmAssert(objects != 0x0 && versions != 0x0 && empty != 0x0);
        memset((void*)(objects + m_Reserved), 0, sizeof(T*) * (reserve - m_Reserved));
        memset(versions + m_Reserved, 0, sizeof(uint16_t) * (reserve - m_Reserved));
        memset(empty + words, 0, sizeof(uint64_t) * (new_words - words));
        m_Objects = objects;
        m_Versions = versions;
        m_EmptySlots = empty;
        m_Reserved = reserve;
    }

    uint32_t FirstEmpty() const
    {
        if (m_EmptyGroups == 0)
            return INVALID_OPAQUE_HANDLE;
        const uint32_t group = (uint32_t)__builtin_ctz(m_EmptyGroups);
        const uint32_t word = group * 64 + (uint32_t)__builtin_ctzll(m_EmptyWords[group]);
        return word * 64 + (uint32_t)__builtin_ctzll(m_EmptySlots[word]);
    }

    void MarkEmpty(uint32_t index)
    {
        const uint32_t word = index / 64;
        m_EmptySlots[word] |= 1ull << (index % 64);
        m_EmptyWords[word / 64] |= 1ull << (word % 64);
        m_EmptyGroups |= (uint16_t)(1u << (word / 64));
    }

    void MarkUsed(uint32_t index)
    {
        const uint32_t word = index / 64;
        m_EmptySlots[word] &= ~(1ull << (index % 64));
        if (m_EmptySlots[word] != 0)
            return;
        m_EmptyWords[word / 64] &= ~(1ull << (word % 64));
        if (m_EmptyWords[word / 64] == 0)
            m_EmptyGroups &= (uint16_t)~(1u << (word / 64));
    }

    // Slot index of a live handle, else INVALID_OPAQUE_HANDLE.
    uint32_t Resolve(HOpaqueHandle handle) const
    {
        if (handle == 0 || handle == INVALID_OPAQUE_HANDLE)
            return INVALID_OPAQUE_HANDLE;
        uint32_t index = handle & 0xffff;
        if (index >= m_Capacity || m_Objects[index] == 0x0 || m_Versions[index] != (uint16_t)(handle >> 16))
            return INVALID_OPAQUE_HANDLE;
        return index;
    }

    T**       m_Objects;
    uint16_t* m_Versions;
    uint32_t  m_Capacity;
    uint16_t  m_Version;
    uint32_t  m_Reserved; // slots of storage, at least m_Capacity
    // Bit i: slot i is empty; bit w of m_EmptyWords[g]: word 64 * g + w of
    // m_EmptySlots has an empty slot; bit g of m_EmptyGroups: m_EmptyWords[g]
    // is not 0. 0xffff slots fill 1024 words in 16 groups.
    uint64_t* m_EmptySlots;
    uint64_t  m_EmptyWords[16];
    uint16_t  m_EmptyGroups;
};

#endif
