#ifndef DM_HASHTABLE_H
#define DM_HASHTABLE_H

// dmHashTable: integer keys to plain-data values with fixed buckets. One thread at a time.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash_types.h"

// Hash table from integer keys (name hashes) to plain-data values. Bucket
// count and entry capacity are set explicitly and independently; the table
// never grows by itself, so owners test Full() and call SetCapacity first.
// A bucket holds the index of the first entry of its chain; chains keep
// insertion order. Erased entries go on a free list that is drawn from only
// once every never-used entry has been taken.
template <typename KEY, typename T>
class dmHashTable
{
public:
    struct Entry
    {
        KEY      m_Key;
        T        m_Value;
        uint32_t m_Next;
    };

    static constexpr uint32_t MAX_SIZE = 0xffffffff;

    dmHashTable()
    {
        memset((void*)this, 0, sizeof(*this));
        m_FreeEntries = INVALID_INDEX;
    }

    // Bytes of caller storage needed by a table of the given sizes.
    static size_t StorageSize(uint32_t table_size, uint32_t capacity)
    {
        return EntriesOffset(table_size) + (size_t)capacity * sizeof(Entry);
    }

    // A table over caller storage (StorageSize bytes, aligned for Entry);
    // its sizes can never change.
    dmHashTable(void* user_allocated, uint32_t table_size, uint32_t capacity)
    {
        dmAssert(table_size > 0);
        dmAssert(((uintptr_t)user_allocated % alignof(Entry)) == 0);
        memset((void*)this, 0, sizeof(*this));
        m_FreeEntries = INVALID_INDEX;
        Attach((uint8_t*)user_allocated, table_size, capacity);
        m_State = STATE_USER_ALLOCATED;
    }

    ~dmHashTable()
    {
        if ((m_State & STATE_USER_ALLOCATED) == 0)
            free(m_HashTable);
    }

    dmHashTable(const dmHashTable&) = delete;
    dmHashTable& operator=(const dmHashTable&) = delete;

    uint32_t Size() const     { return m_Count; }
    uint32_t Capacity() const { return (uint32_t)(m_InitialEntriesEnd - m_InitialEntries); }
    bool Full() const         { return m_Count == Capacity(); }
    bool Empty() const        { return m_Count == 0; }

    // Sets the bucket count and the entry capacity, re-inserting existing
    // entries bucket by bucket, each chain in order.
    void SetCapacity(uint32_t table_size, uint32_t capacity)
    {
        dmAssert(table_size > 0);
        dmAssert(table_size < MAX_SIZE);
        dmAssert(capacity < MAX_SIZE);
        dmAssert((m_State & STATE_USER_ALLOCATED) == 0);
        dmAssert(capacity >= Capacity());

        if (m_HashTable == 0x0)
        {
            Attach(Allocate(table_size, capacity), table_size, capacity);
            return;
        }

        dmHashTable<KEY, T> rehashed;
        rehashed.Attach(Allocate(table_size, capacity), table_size, capacity);
        for (uint32_t bucket = 0; bucket < m_HashTableSize; ++bucket)
        {
            for (uint32_t i = m_HashTable[bucket]; i != INVALID_INDEX; i = m_InitialEntries[i].m_Next)
                rehashed.Put(m_InitialEntries[i].m_Key, m_InitialEntries[i].m_Value);
        }
        free(m_HashTable);
        memcpy((void*)this, (const void*)&rehashed, sizeof(*this));
        memset((void*)&rehashed, 0, sizeof(rehashed));
    }

    // All entries dropped; sizes unchanged.
    void Clear()
    {
        for (uint32_t i = 0; i < m_HashTableSize; ++i)
            m_HashTable[i] = INVALID_INDEX;
        m_InitialEntriesNextFree = m_InitialEntries;
        m_FreeEntries = INVALID_INDEX;
        m_Count = 0;
    }

    // Inserts or overwrites. A full table refuses even an overwrite.
    void Put(KEY key, const T& value)
    {
        dmAssert(!Full());

        uint32_t bucket = BucketOf(key);
        uint32_t last = INVALID_INDEX;
        for (uint32_t i = m_HashTable[bucket]; i != INVALID_INDEX; i = m_InitialEntries[i].m_Next)
        {
            if (m_InitialEntries[i].m_Key == key)
            {
                memcpy((void*)&m_InitialEntries[i].m_Value, (const void*)&value, sizeof(T));
                return;
            }
            last = i;
        }

        uint32_t index;
        if (m_InitialEntriesNextFree != m_InitialEntriesEnd)
        {
            index = (uint32_t)(m_InitialEntriesNextFree - m_InitialEntries);
            m_InitialEntriesNextFree++;
        }
        else
        {
            dmAssertMsg(m_FreeEntries != INVALID_INDEX, "No free entries in hashtable");
            index = m_FreeEntries;
            m_FreeEntries = m_InitialEntries[index].m_Next;
        }

        Entry* entry = &m_InitialEntries[index];
        entry->m_Key = key;
        memcpy((void*)&entry->m_Value, (const void*)&value, sizeof(T));
        entry->m_Next = INVALID_INDEX;
        if (last == INVALID_INDEX)
            m_HashTable[bucket] = index;
        else
            m_InitialEntries[last].m_Next = index;
        m_Count++;
    }

    T* Get(KEY key)
    {
        Entry* entry = Find(key);
        return entry ? &entry->m_Value : 0x0;
    }

    const T* Get(KEY key) const
    {
        const Entry* entry = const_cast<dmHashTable*>(this)->Find(key);
        return entry ? &entry->m_Value : 0x0;
    }

    void Erase(KEY key)
    {
        dmAssert(m_HashTableSize != 0);
        uint32_t bucket = BucketOf(key);
        uint32_t entry_ptr = m_HashTable[bucket];
        dmAssert(entry_ptr != INVALID_INDEX);

        uint32_t prev = INVALID_INDEX;
        while (entry_ptr != INVALID_INDEX && m_InitialEntries[entry_ptr].m_Key != key)
        {
            prev = entry_ptr;
            entry_ptr = m_InitialEntries[entry_ptr].m_Next;
        }
        dmAssertMsg(entry_ptr != INVALID_INDEX, "Key not found (erase)");

        Entry* entry = &m_InitialEntries[entry_ptr];
        if (prev == INVALID_INDEX)
            m_HashTable[bucket] = entry->m_Next;
        else
            m_InitialEntries[prev].m_Next = entry->m_Next;
        m_Count--;
        entry->m_Next = m_FreeEntries;
        m_FreeEntries = entry_ptr;
    }

    // Calls callback(context, key, value) for every entry, buckets in index
    // order and each chain in insertion order. The table must not change
    // during the walk.
    template <typename CONTEXT>
    void Iterate(void (*callback)(CONTEXT* context, const KEY* key, T* value), CONTEXT* context)
    {
        for (uint32_t bucket = 0; bucket < m_HashTableSize; ++bucket)
        {
            for (uint32_t i = m_HashTable[bucket]; i != INVALID_INDEX; i = m_InitialEntries[i].m_Next)
                callback(context, &m_InitialEntries[i].m_Key, &m_InitialEntries[i].m_Value);
        }
    }

private:
    static constexpr uint32_t INVALID_INDEX = 0xffffffff;
    static constexpr uint32_t STATE_USER_ALLOCATED = 1;

    static size_t EntriesOffset(uint32_t table_size)
    {
        size_t offset = (size_t)table_size * sizeof(uint32_t);
        return (offset + alignof(Entry) - 1) & ~(size_t)(alignof(Entry) - 1);
    }

    static uint8_t* Allocate(uint32_t table_size, uint32_t capacity)
    {
        uint8_t* storage = (uint8_t*)malloc(StorageSize(table_size, capacity));
        dmAssert(storage != 0x0);
        return storage;
    }

    // One block: the bucket array followed by the entry storage.
    void Attach(uint8_t* storage, uint32_t table_size, uint32_t capacity)
    {
        m_HashTable = (uint32_t*)storage;
        m_HashTableSize = table_size;
        m_InitialEntries = (Entry*)(storage + EntriesOffset(table_size));
        m_InitialEntriesNextFree = m_InitialEntries;
        m_InitialEntriesEnd = m_InitialEntries + capacity;
        m_FreeEntries = INVALID_INDEX;
        m_Count = 0;
        for (uint32_t i = 0; i < table_size; ++i)
            m_HashTable[i] = INVALID_INDEX;
    }

    uint32_t BucketOf(KEY key) const
    {
        return (uint32_t)(key % m_HashTableSize);
    }

    Entry* Find(KEY key)
    {
        if (m_HashTableSize == 0)
            return 0x0;
        for (uint32_t i = m_HashTable[BucketOf(key)]; i != INVALID_INDEX; i = m_InitialEntries[i].m_Next)
        {
            if (m_InitialEntries[i].m_Key == key)
                return &m_InitialEntries[i];
        }
        return 0x0;
    }

    uint32_t* m_HashTable;
    uint32_t  m_HashTableSize;
    Entry*    m_InitialEntries;
    Entry*    m_InitialEntriesNextFree;
    Entry*    m_InitialEntriesEnd;
    uint32_t  m_FreeEntries;
    uint32_t  m_Count;
    uint32_t  m_State;
};

template <typename T>
using dmHashTable32 = dmHashTable<HashValue32, T>;

template <typename T>
using dmHashTable64 = dmHashTable<HashValue64, T>;

#endif
