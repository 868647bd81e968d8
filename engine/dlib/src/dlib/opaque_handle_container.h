#ifndef DM_OPAQUE_HANDLE_CONTAINER_H
#define DM_OPAQUE_HANDLE_CONTAINER_H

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
// with Allocate(); the container holds at most 0xffff slots.
template <typename T>
class dmOpaqueHandleContainer
{
public:
    dmOpaqueHandleContainer()
    : m_Objects(0x0), m_Versions(0x0), m_Capacity(0), m_FirstFree(0), m_Version(0)
    {
    }

    explicit dmOpaqueHandleContainer(uint32_t capacity)
    : m_Objects(0x0), m_Versions(0x0), m_Capacity(0), m_FirstFree(0), m_Version(0)
    {
        Allocate(capacity);
    }

    ~dmOpaqueHandleContainer()
    {
        free(m_Objects);
        free(m_Versions);
    }

    dmOpaqueHandleContainer(const dmOpaqueHandleContainer&) = delete;
    dmOpaqueHandleContainer& operator=(const dmOpaqueHandleContainer&) = delete;

    uint32_t Capacity() const { return m_Capacity; }

    // True when no slot is empty.
    bool Full() const
    {
        return FirstEmpty() == INVALID_OPAQUE_HANDLE;
    }

    // Adds 'step' empty slots.
    void Allocate(uint32_t step)
    {
        uint32_t new_capacity = m_Capacity + step;
        dmAssert(new_capacity <= 0xFFFF);
        if (step == 0)
            return;
        T** objects = (T**)realloc((void*)m_Objects, sizeof(T*) * new_capacity);
        uint16_t* versions = (uint16_t*)realloc(m_Versions, sizeof(uint16_t) * new_capacity);
        dmAssert(objects != 0x0 && versions != 0x0);
        memset((void*)(objects + m_Capacity), 0, sizeof(T*) * step);
        memset(versions + m_Capacity, 0, sizeof(uint16_t) * step);
        m_Objects = objects;
        m_Versions = versions;
        m_Capacity = new_capacity;
    }

    // Stores 'object' (not null) in the first empty slot and returns its handle.
    HOpaqueHandle Put(T* object)
    {
        dmAssert(object != 0x0);
        uint32_t index = FirstEmpty();
        dmAssert(index != INVALID_OPAQUE_HANDLE);

        m_Version = m_Version < 0xfffe ? (uint16_t)(m_Version + 1) : (uint16_t)1;
        m_Objects[index] = object;
        m_Versions[index] = m_Version;
        m_FirstFree = index + 1;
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
        if (index < m_FirstFree)
            m_FirstFree = index;
    }

private:
    uint32_t FirstEmpty() const
    {
        for (uint32_t i = m_FirstFree; i < m_Capacity; ++i)
        {
            if (m_Objects[i] == 0x0)
                return i;
        }
        return INVALID_OPAQUE_HANDLE;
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
    // Every slot below it is taken.
    uint32_t  m_FirstFree;
    uint16_t  m_Version;
};

#endif
