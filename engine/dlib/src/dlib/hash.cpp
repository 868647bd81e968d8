// 32- and 64-bit name hashes, incremental states and the reverse table. Any thread; the reverse
// table is locked.

#include "hash.h"

#include "array.h"
#include "hashtable.h"
#include "index_pool.h"
#include "allocator.h"
#include "mutex.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
    // Widths of the construction: multiplier, mixing shift and closing shifts.
    template <typename T> struct Murmur;
    // Hashes bytes to 32 or 64 bits and, while reverse hashing is enabled, keeps texts of up to
    // 1024 bytes so a hash can be turned back into its text. One-shot calls go through HashBytes
    // and Record. Incremental states go through UpdateState and FinalState, while their text
    // gathers in a slot of the shared container until Finish hands it to a table. One mutex guards
    // tables, slots and slot pool; GrowStates, Insert, AcquireSlot and ReleaseSlot do not take it
    // and expect the caller to hold it.
    template <> struct Murmur<uint32_t>
    {
        static const uint32_t M = 0x5bd1e995u;
        static const int R = 24;
        static uint32_t Close(uint32_t h) { h ^= h >> 13; h *= M; h ^= h >> 15; return h; }
    };
    // Works on 8-byte words. Mix, HashBytes, UpdateState and FinalState pick the constants by T,
    // so both widths share one algorithm.
    template <> struct Murmur<uint64_t>
    {
        static const uint64_t M = 0xc6a4a7935bd1e995ull;
        static const int R = 47;
        static uint64_t Close(uint64_t h) { h ^= h >> 47; h *= M; h ^= h >> 47; return h; }
    };

    // Folds one word into h. The word is scrambled by itself, then h is multiplied before the xor,
    // which makes the order of words matter. The arithmetic wraps at the width of T, and a zero
    // word still multiplies h.
    template <typename T> inline void Mix(T& h, T k)
    {
        k *= Murmur<T>::M;
        k ^= k >> Murmur<T>::R;
        k *= Murmur<T>::M;
        h *= Murmur<T>::M;
        h ^= k;
    }

    // Builds the word byte by byte, so neither the host's byte order nor the alignment of p
    // affects the hash: bytes 01 02 give 0x0201. A count of 0 gives 0, and count must not exceed
    // sizeof(T).
    template <typename T> inline T ReadLittleEndian(const uint8_t* p, uint32_t count)
    {
        T v = 0;
        for (uint32_t i = 0; i < count; ++i)
            v |= (T)p[i] << (8 * i);
        return v;
    }

    template <typename T> T HashBytes(const void* buffer, uint32_t length)
    {
        const uint8_t* p = (const uint8_t*)buffer;
        T h = 0;
        uint32_t blocks = length / sizeof(T);
        for (uint32_t i = 0; i < blocks; ++i, p += sizeof(T))
            Mix(h, ReadLittleEndian<T>(p, sizeof(T)));
        // The leftover bytes form one zero-padded word, mixed even when there are none, because
        // FinalState does the same. For 7 bytes at 32 bits that is one block and a tail of 3.
        Mix(h, ReadLittleEndian<T>(p, length % sizeof(T)));
        // The length separates inputs whose padded tails are equal, such as the byte 61 and the
        // bytes 61 00.
        Mix(h, (T)length);
        return Murmur<T>::Close(h);
    }

    // Makes the hash independent of how the input is cut. At 32 bits, "ab" leaves two bytes in the
    // tail; a following "cde" completes the word with c and d, mixes it, and keeps e as a tail of
    // 1. HashBytes mixes the same words for "abcde".
    template <typename State, typename T> void UpdateState(State* state, const void* buffer, uint32_t length)
    {
        const uint8_t* p = (const uint8_t*)buffer;
        state->m_Size += length;
        T h = state->m_Hash;
        while (length > 0)
        {
            // Whole words can be read directly only while the tail is empty; otherwise the word
            // boundaries would shift against those of HashBytes.
            if (state->m_Count == 0 && length >= sizeof(T))
            {
                Mix(h, ReadLittleEndian<T>(p, sizeof(T)));
                p += sizeof(T);
                length -= sizeof(T);
                continue;
            }
            state->m_Tail |= (T)*p++ << (8 * state->m_Count);
            --length;
            if (++state->m_Count == sizeof(T))
            {
                Mix(h, (T)state->m_Tail);
                state->m_Tail = 0;
                state->m_Count = 0;
            }
        }
        state->m_Hash = h;
    }

    // Closes in the same order as HashBytes: tail, size, final shifts. The closed hash is stored
    // back while tail and size stay, so the state needs a new init before it can hash again.
    template <typename State, typename T> T FinalState(State* state)
    {
        T h = state->m_Hash;
        Mix(h, (T)state->m_Tail);
        Mix(h, (T)state->m_Size);
        h = Murmur<T>::Close(h);
        state->m_Hash = h;
        return h;
    }

    const uint32_t MAX_REVERSE_LENGTH = 1024;
    const uint32_t TABLE_GROWTH = 16384;
    const uint32_t INITIAL_STATE_SLOTS = 512;
    const uint32_t STATE_SLOT_GROWTH = 256;

    // Owns a zero-terminated heap text. The length leaves out the terminator and fits 16 bits
    // because longer texts than MAX_REVERSE_LENGTH are not recorded.
    struct ReverseHashEntry
    {
        char*    m_Value;
        uint16_t m_Length;
        uint8_t  m_Flags;
    };

    // Text gathered so far for an unfinished state. The value is null until bytes arrive; m_Active
    // is 1 from AcquireSlot to ReleaseSlot.
    struct ReverseHashState
    {
        char*    m_Value;
        uint16_t m_Length;
        uint8_t  m_Active;
    };

    // Callback for Iterate. It leaves the entry's pointer dangling, so the table has to be cleared
    // right after.
    template <typename K> void FreeEntryText(void*, const K*, ReverseHashEntry* entry)
    {
        free(entry->m_Value);
    }

    template <typename Table> void GrowIfFull(Table& table)
    {
        if (!table.Full())
            return;
        // From an empty table the first growth asks for 16384 entries, with 16384 * 5 / 7 = 11702
        // as the first argument.
        uint32_t capacity = table.Capacity() + TABLE_GROWTH;
        table.SetCapacity(capacity * 5 / 7, capacity);
    }

    struct ReverseHashContainer
    {
        dmMutex::HMutex                       m_Mutex;
        std::atomic<bool>                     m_Enabled;
        dmHashTable32<ReverseHashEntry>       m_Table32;
        dmHashTable64<ReverseHashEntry>       m_Table64;
        dmArray<ReverseHashState>             m_States;
        dmIndexPool32                         m_StatePool;

        ReverseHashContainer()
        : m_Mutex(dmMutex::New())
        , m_Enabled(false)
        {
        }

        ~ReverseHashContainer()
        {
            // Frees the texts in both tables; the loop below frees those of states that were never
            // finished. The mutex goes last because SetEnabled locks it.
            SetEnabled(false);
            for (uint32_t i = 0; i < m_States.Size(); ++i)
                free(m_States[i].m_Value);
            dmMutex::Delete(m_Mutex);
        }

        void SetEnabled(bool enable)
        {
            DM_MUTEX_SCOPED_LOCK(m_Mutex);
            // Enabling twice must not clear what has been recorded since the first call.
            if (enable == m_Enabled)
                return;
            m_Enabled = enable;
            if (enable)
            {
                GrowIfFull(m_Table32);
                m_Table32.Clear();
                GrowIfFull(m_Table64);
                m_Table64.Clear();
                // Slots are set up on the first enable only. Unfinished states keep their slot
                // indices across a disable, so the pool must not be reset later.
                if (m_States.Capacity() == 0)
                {
                    GrowStates(INITIAL_STATE_SLOTS);
                    m_StatePool.Clear();
                    m_StatePool.Pop(); // slot 0 means "no slot"
                }
            }
            else
            {
                m_Table32.Iterate(FreeEntryText<HashValue32>, (void*)0);
                m_Table32.Clear();
                m_Table64.Iterate(FreeEntryText<HashValue64>, (void*)0);
                m_Table64.Clear();
            }
        }

        void GrowStates(uint32_t count)
        {
            uint32_t old_size = m_States.Size();
            m_States.OffsetCapacity(count);
            m_States.SetSize(old_size + count);
            // Zeroed slots are inactive and have a null text, which the destructor can pass to
            // free.
            memset(m_States.Begin() + old_size, 0, count * sizeof(ReverseHashState));
            m_StatePool.SetCapacity(old_size + count);
        }

        // Records text under hash unless the hash is known; takes ownership of
        // text when it is inserted, returns false when the caller keeps it.
        template <typename Table, typename K> bool Insert(Table& table, K hash, char* text, uint32_t length)
        {
            // The first text recorded under a hash stays, even if a different text yields the same
            // hash.
            if (table.Get(hash))
                return false;
            GrowIfFull(table);
            ReverseHashEntry entry = { text, (uint16_t)length, 0 };
            table.Put(hash, entry);
            return true;
        }

        template <typename Table, typename K> void Record(Table& table, K hash, const void* buffer, uint32_t length)
        {
            DM_MUTEX_SCOPED_LOCK(m_Mutex);
            // Callers test the flag without the lock, so it is tested again here. Looking up the
            // hash first avoids an allocation for names that are hashed repeatedly.
            if (!m_Enabled || table.Get(hash))
                return;
            char* text = (char*)malloc(length + 1);
            memcpy(text, buffer, length);
            // The terminator lets the text be read as a C string, while the stored length stays
            // exact for bytes that contain zeros.
            text[length] = 0;
            Insert(table, hash, text, length);
        }

        uint32_t AcquireSlot(const char* text, uint32_t length)
        {
            // Growth comes before the reference to the slot is taken, since resizing m_States may
            // move its elements.
            if (m_StatePool.Remaining() == 0)
                GrowStates(STATE_SLOT_GROWTH);
            uint32_t index = m_StatePool.Pop();
            ReverseHashState& s = m_States[index];
            s.m_Value = 0;
            s.m_Length = 0;
            s.m_Active = 1;
            if (length > 0)
            {
                s.m_Value = (char*)malloc(length + 1);
                memcpy(s.m_Value, text, length);
                s.m_Value[length] = 0;
                s.m_Length = (uint16_t)length;
            }
            return index;
        }

        // Also zeroes the caller's index, so a state that has given its slot back skips the
        // reverse work from then on.
        void ReleaseSlot(uint32_t* slot)
        {
            ReverseHashState& s = m_States[*slot];
            free(s.m_Value);
            memset(&s, 0, sizeof(s));
            m_StatePool.Push(*slot);
            *slot = 0;
        }

        void Append(uint32_t* slot, uint32_t total, const void* buffer, uint32_t length)
        {
            DM_MUTEX_SCOPED_LOCK(m_Mutex);
            ReverseHashState& s = m_States[*slot];
            // total already includes this chunk. Past 1024 bytes, or once recording is off, the
            // text can no longer be complete, so it is dropped and the state goes on hashing
            // without it.
            if (!m_Enabled || total > MAX_REVERSE_LENGTH)
            {
                ReleaseSlot(slot);
                return;
            }
            if (!s.m_Active)
            {
                *slot = 0;
                return;
            }
            // With a null value realloc acts as malloc, which covers the first chunk. The limit
            // above keeps the sum within 1024, so m_Length cannot overflow.
            s.m_Value = (char*)realloc(s.m_Value, s.m_Length + length + 1);
            memcpy(s.m_Value + s.m_Length, buffer, length);
            s.m_Length += length;
            s.m_Value[s.m_Length] = 0;
        }

        template <typename Table, typename K> void Finish(Table& table, uint32_t* slot, uint32_t total, K hash)
        {
            DM_MUTEX_SCOPED_LOCK(m_Mutex);
            ReverseHashState& s = m_States[*slot];
            if (m_Enabled && s.m_Active && total <= MAX_REVERSE_LENGTH)
            {
                // A state that received no bytes still needs a non-null text, because lookups
                // return null for an unknown hash.
                if (!s.m_Value)
                {
                    s.m_Value = (char*)malloc(1);
                    s.m_Value[0] = 0;
                }
                // Clearing the pointer keeps ReleaseSlot from freeing a text the table now owns.
                // When the hash was already known, the pointer stays and ReleaseSlot frees the
                // duplicate.
                if (Insert(table, hash, s.m_Value, s.m_Length))
                    s.m_Value = 0; // owned by the table now
            }
            ReleaseSlot(slot);
        }
    };

    ReverseHashContainer& Reverse()
    {
        // Built on first use, so hashing also works from static initialisers that run before this
        // file's own.
        static ReverseHashContainer container;
        return container;
    }

    // A check without the lock that spares callers the mutex while recording is off. The answer
    // may change at once, so code that adds text checks the flag again under the lock.
    bool ReverseEnabled()
    {
        return Reverse().m_Enabled.load(std::memory_order_acquire);
    }

    template <typename State> void InitState(State* state, bool reverse_hash)
    {
        // Overwrites the whole state, including a slot index it may hold, so a state in use must
        // be finished or released first.
        memset(state, 0, sizeof(*state));
        if (!reverse_hash || !ReverseEnabled())
            return;
        ReverseHashContainer& r = Reverse();
        DM_MUTEX_SCOPED_LOCK(r.m_Mutex);
        if (r.m_Enabled)
            state->m_ReverseHashEntryIndex = r.AcquireSlot(0, 0);
    }

    template <typename State> void CloneState(State* destination, const State* source, bool reverse_hash)
    {
        *destination = *source;
        // Two states sharing a slot would both release it, so the clone starts without one and
        // gets its own copy of the text below.
        destination->m_ReverseHashEntryIndex = 0;
        if (!reverse_hash || !ReverseEnabled())
            return;
        ReverseHashContainer& r = Reverse();
        DM_MUTEX_SCOPED_LOCK(r.m_Mutex);
        if (!r.m_Enabled)
            return;
        const char* text = 0;
        uint32_t length = 0;
        if (source->m_ReverseHashEntryIndex != 0)
        {
            const ReverseHashState& s = r.m_States[source->m_ReverseHashEntryIndex];
            // This points to the text's own heap block, not into m_States, so it stays valid if
            // AcquireSlot grows the array.
            text = s.m_Value;
            length = s.m_Length;
        }
        destination->m_ReverseHashEntryIndex = r.AcquireSlot(text, length);
    }

    template <typename State> void UpdateReverse(State* state, const void* buffer, uint32_t length)
    {
        if (state->m_ReverseHashEntryIndex != 0)
            Reverse().Append(&state->m_ReverseHashEntryIndex, state->m_Size, buffer, length);
    }

    // The returned text belongs to the table and lasts until its entry is erased or recording is
    // disabled. If recording stops after the first check, the cleared table simply yields null.
    // length is written only on success.
    template <typename Table, typename K> const void* ReverseLookup(Table& table, K hash, uint32_t* length)
    {
        if (!ReverseEnabled())
            return 0;
        ReverseHashContainer& r = Reverse();
        DM_MUTEX_SCOPED_LOCK(r.m_Mutex);
        const ReverseHashEntry* entry = table.Get(hash);
        if (!entry)
            return 0;
        if (length)
            *length = entry->m_Length;
        return entry->m_Value;
    }
}

HashValue32 dmHashBufferNoReverse32(const void* buffer, uint32_t buffer_len)
{
    return HashBytes<uint32_t>(buffer, buffer_len);
}

HashValue64 dmHashBufferNoReverse64(const void* buffer, uint32_t buffer_len)
{
    return HashBytes<uint64_t>(buffer, buffer_len);
}

HashValue32 dmHashBuffer32(const void* buffer, uint32_t buffer_len)
{
    HashValue32 h = HashBytes<uint32_t>(buffer, buffer_len);
    // Longer inputs are hashed all the same, but cannot be looked up later.
    if (buffer_len <= MAX_REVERSE_LENGTH && ReverseEnabled())
        Reverse().Record(Reverse().m_Table32, h, buffer, buffer_len);
    return h;
}

HashValue64 dmHashBuffer64(const void* buffer, uint32_t buffer_len)
{
    HashValue64 h = HashBytes<uint64_t>(buffer, buffer_len);
    if (buffer_len <= MAX_REVERSE_LENGTH && ReverseEnabled())
        Reverse().Record(Reverse().m_Table64, h, buffer, buffer_len);
    return h;
}

HashValue32 dmHashString32(const char* string)
{
    // The terminator is not hashed, so "abc" gives the same value as its 3 bytes passed to
    // dmHashBuffer32.
    return dmHashBuffer32(string, (uint32_t)strlen(string));
}

HashValue64 dmHashString64(const char* string)
{
    return dmHashBuffer64(string, (uint32_t)strlen(string));
}

void dmHashInit32(HashState32* state, bool reverse_hash)
{
    InitState(state, reverse_hash);
}

void dmHashInit64(HashState64* state, bool reverse_hash)
{
    InitState(state, reverse_hash);
}

void dmHashClone32(HashState32* destination, const HashState32* source, bool reverse_hash)
{
    CloneState(destination, source, reverse_hash);
}

void dmHashClone64(HashState64* destination, const HashState64* source, bool reverse_hash)
{
    CloneState(destination, source, reverse_hash);
}

void dmHashUpdateBuffer32(HashState32* state, const void* buffer, uint32_t buffer_len)
{
    UpdateState<HashState32, uint32_t>(state, buffer, buffer_len);
    // Must follow UpdateState, which adds the chunk to m_Size; Append compares that total with the
    // length limit.
    UpdateReverse(state, buffer, buffer_len);
}

void dmHashUpdateBuffer64(HashState64* state, const void* buffer, uint32_t buffer_len)
{
    UpdateState<HashState64, uint64_t>(state, buffer, buffer_len);
    UpdateReverse(state, buffer, buffer_len);
}

HashValue32 dmHashFinal32(HashState32* state)
{
    HashValue32 h = FinalState<HashState32, uint32_t>(state);
    if (state->m_ReverseHashEntryIndex != 0)
        Reverse().Finish(Reverse().m_Table32, &state->m_ReverseHashEntryIndex, state->m_Size, h);
    return h;
}

HashValue64 dmHashFinal64(HashState64* state)
{
    HashValue64 h = FinalState<HashState64, uint64_t>(state);
    if (state->m_ReverseHashEntryIndex != 0)
        Reverse().Finish(Reverse().m_Table64, &state->m_ReverseHashEntryIndex, state->m_Size, h);
    return h;
}

// Gives back the slot of a state that will not be finalised. It works while recording is off too,
// and does nothing for a state without a slot.
void dmHashRelease64(HashState64* state)
{
    if (state->m_ReverseHashEntryIndex == 0)
        return;
    ReverseHashContainer& r = Reverse();
    DM_MUTEX_SCOPED_LOCK(r.m_Mutex);
    r.ReleaseSlot(&state->m_ReverseHashEntryIndex);
}

void dmHashEnableReverseHash(bool enable)
{
    Reverse().SetEnabled(enable);
}

const void* dmHashReverse32(HashValue32 hash, uint32_t* length)
{
    return ReverseLookup(Reverse().m_Table32, hash, length);
}

const void* dmHashReverse64(HashValue64 hash, uint32_t* length)
{
    return ReverseLookup(Reverse().m_Table64, hash, length);
}

// Copies the text while the lock is held, so the result outlives an erase or a disable. Null means
// recording is off, the hash is unknown or the allocation failed.
const char* dmHashReverse64Alloc(dmAllocator* allocator, HashValue64 hash, uint32_t* length)
{
    if (!ReverseEnabled())
        return 0;
    ReverseHashContainer& r = Reverse();
    DM_MUTEX_SCOPED_LOCK(r.m_Mutex);
    const ReverseHashEntry* entry = r.m_Table64.Get(hash);
    if (!entry)
        return 0;
    char* copy = (char*)dmMemAlloc(allocator, entry->m_Length + 1);
    if (!copy)
        return 0;
    memcpy(copy, entry->m_Value, entry->m_Length);
    copy[entry->m_Length] = 0;
    if (length)
        *length = entry->m_Length;
    return copy;
}

const char* dmHashReverseSafe64(HashValue64 hash)
{
    const char* text = (const char*)dmHashReverse64(hash, 0);
    return text ? text : "<unknown>";
}

const char* dmHashReverseSafe64Alloc(dmAllocator* allocator, HashValue64 hash)
{
    const char* text = dmHashReverse64Alloc(allocator, hash, 0);
    if (text)
        return text;
    // Room for the longest result: 9 characters of "<unknown:", 20 digits, ">" and the terminator
    // make 31.
    const uint32_t size = 31;
    char* unknown = (char*)dmMemAlloc(allocator, size);
    if (!unknown)
        return "<unknown>";
    snprintf(unknown, size, "<unknown:%llu>", (unsigned long long)hash);
    return unknown;
}

void dmHashReverseErase64(HashValue64 hash)
{
    if (!ReverseEnabled())
        return;
    ReverseHashContainer& r = Reverse();
    DM_MUTEX_SCOPED_LOCK(r.m_Mutex);
    ReverseHashEntry* entry = r.m_Table64.Get(hash);
    if (!entry)
        return;
    // The entry holds the only pointer to the text, so it is freed before the entry goes. The hash
    // can be recorded anew afterwards.
    free(entry->m_Value);
    r.m_Table64.Erase(hash);
}
