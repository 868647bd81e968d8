#ifndef DM_RESOURCE_CHUNK_CACHE_H
#define DM_RESOURCE_CHUNK_CACHE_H

// A byte-budgeted cache of pieces of resource files. Called under the factory's lock.

#include <stdint.h>

#include "dlib/hash_types.h"

// A byte-budgeted store of pieces of resource files, keyed by (path hash,
// offset), with least-recently-used eviction of the chunks that are not
// pinned. It has no lock: its owner guards it.

struct ResourceCacheChunk
{
    uint8_t* m_Data;
    uint32_t m_Offset;
    uint32_t m_Size;
};

struct ResourceChunkCache;
typedef ResourceChunkCache* HResourceChunkCache;

HResourceChunkCache ResourceChunkCacheCreate(uint32_t budget);
void ResourceChunkCacheDestroy(HResourceChunkCache cache);

// The chunk holding offset; it becomes the most recently used.
bool ResourceChunkCacheGet(HResourceChunkCache cache, HashValue64 path_hash, uint32_t offset, ResourceCacheChunk* chunk);
// Copies the chunk's bytes in; false when it does not fit or a chunk of
// this path already starts at its offset.
bool ResourceChunkCachePut(HResourceChunkCache cache, HashValue64 path_hash, bool pinned, const ResourceCacheChunk* chunk);
bool ResourceChunkCacheCanFit(HResourceChunkCache cache, uint32_t size);
// Evicts unpinned chunks, least recently used first, until size fits;
// whether it fits.
bool ResourceChunkCacheEvictMemory(HResourceChunkCache cache, uint32_t size);
// Drops every chunk of the path, pinned or not.
void ResourceChunkCacheEvictPathHash(HResourceChunkCache cache, HashValue64 path_hash);

uint32_t ResourceChunkCacheGetUsedMemory(HResourceChunkCache cache);

#endif
