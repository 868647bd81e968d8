/*
 * Declares one-shot and incremental hashes in two widths, and the way back from a hash to its
 * text. A state runs through init or clone, then updates, then one final, and yields the same
 * value as the one-shot call over the same bytes. Texts are found only if they were recorded while
 * reverse hashing was enabled.
 */
#ifndef DM_HASH_H
#define DM_HASH_H

// Incremental hash states. Any thread (one state each).

#include <stdint.h>
#include "hash_types.h"

struct dmAllocator;

// Incremental hash states. The reverse slot is 0 when no text is recorded.
struct HashState32
{
    uint32_t m_Hash;
    // Bytes waiting for a full word, the earliest in the lowest bits.
    uint32_t m_Tail;
    // Number of bytes in m_Tail, 0 to 3 between updates.
    uint32_t m_Count;
    uint32_t m_Size;
    uint32_t m_ReverseHashEntryIndex;
};

struct HashState64
{
    uint64_t m_Hash;
    uint64_t m_Tail;
    // Here 0 to 7 between updates, as a word has 8 bytes.
    uint32_t m_Count;
    uint32_t m_Size;
    uint32_t m_ReverseHashEntryIndex;
};

HashValue32 dmHashBuffer32(const void* buffer, uint32_t buffer_len);
HashValue64 dmHashBuffer64(const void* buffer, uint32_t buffer_len);
HashValue32 dmHashString32(const char* string);
HashValue64 dmHashString64(const char* string);
// Gives the same value as dmHashBuffer32 but records no text.
HashValue32 dmHashBufferNoReverse32(const void* buffer, uint32_t buffer_len);
HashValue64 dmHashBufferNoReverse64(const void* buffer, uint32_t buffer_len);

void dmHashInit32(HashState32* state, bool reverse_hash);
void dmHashInit64(HashState64* state, bool reverse_hash);
void dmHashClone32(HashState32* destination, const HashState32* source, bool reverse_hash);
void dmHashClone64(HashState64* destination, const HashState64* source, bool reverse_hash);
void dmHashUpdateBuffer32(HashState32* state, const void* buffer, uint32_t buffer_len);
void dmHashUpdateBuffer64(HashState64* state, const void* buffer, uint32_t buffer_len);
HashValue32 dmHashFinal32(HashState32* state);
HashValue64 dmHashFinal64(HashState64* state);
void dmHashRelease64(HashState64* state);

void dmHashEnableReverseHash(bool enable);

const void* dmHashReverse32(HashValue32 hash, uint32_t* length);
const void* dmHashReverse64(HashValue64 hash, uint32_t* length);
const char* dmHashReverse64Alloc(dmAllocator* allocator, HashValue64 hash, uint32_t* length);
const char* dmHashReverseSafe64(HashValue64 hash);
const char* dmHashReverseSafe64Alloc(dmAllocator* allocator, HashValue64 hash);
void dmHashReverseErase64(HashValue64 hash);

#endif
