// A byte-budgeted cache of pieces of resource files. Called under the factory's lock.

#include <stdlib.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/double_linked_list.h"
#include "dlib/hash.h"
#include "resource/resource_chunk_cache.h"

#define DLIB_LOG_DOMAIN "RESOURCE"
#include "dlib/log.h"

namespace
{
    // A cached piece, held in two places at once: the sorted m_Chunks array for lookup and one of
    // the two lists for recency. It owns m_Data.
    struct ChunkNode
    {
        // Must stay the first member, because eviction casts a list node straight back to its
        // ChunkNode.
        dmDoubleLinkedList::ListNode m_ListNode;
        HashValue64                  m_PathHash;
        uint8_t*                     m_Data;
        uint32_t                     m_Size;
        // Shares one 32-bit word with the pinned flag. An offset above MAX_CHUNK_OFFSET would lose
        // its top bit, so Put rejects it.
        uint32_t                     m_Offset : 31;
        uint32_t                     m_Pinned : 1;
    };
}

struct ResourceChunkCache
{
    // Sorted by path hash, then offset, with no two nodes sharing both. The chunks of one path are
    // therefore adjacent.
    dmArray<ChunkNode*>      m_Chunks;
    uint32_t                 m_Budget;
    // The sum of m_Size over the stored nodes. Put checks the fit before adding, which keeps it at
    // or below m_Budget.
    uint32_t                 m_Used;
    dmDoubleLinkedList::List m_Evictable;
    dmDoubleLinkedList::List m_Pinned;
};

static const uint32_t MAX_CHUNK_OFFSET = 0x7fffffff;

static bool NodeLess(const ChunkNode* node, HashValue64 path_hash, uint32_t offset)
{
    return node->m_PathHash < path_hash || (node->m_PathHash == path_hash && node->m_Offset < offset);
}

// Index of the first node not ordered before (path_hash, offset).
static uint32_t LowerBound(ResourceChunkCache* cache, HashValue64 path_hash, uint32_t offset)
{
    // The answer stays within [low, high]. With offsets 0, 100 and 200 of one path, a search for
    // 150 tests 100, then 200, and returns index 2. When no node qualifies, the result is Size(),
    // so callers check the bound before indexing.
    uint32_t low = 0, high = cache->m_Chunks.Size();
    while (low < high)
    {
        uint32_t mid = low + (high - low) / 2;
        if (NodeLess(cache->m_Chunks[mid], path_hash, offset))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

static dmDoubleLinkedList::List* ListOf(ResourceChunkCache* cache, ChunkNode* node)
{
    // The flag decides which list holds the node, so it must not change while the node is linked.
    return node->m_Pinned ? &cache->m_Pinned : &cache->m_Evictable;
}

static void FreeNode(ResourceChunkCache* cache, ChunkNode* node)
{
    // Leaves m_Chunks alone: the caller has to drop the array's pointer itself and must not follow
    // it afterwards.
    dmDoubleLinkedList::ListRemove(ListOf(cache, node), &node->m_ListNode);
    cache->m_Used -= node->m_Size;
    free(node->m_Data);
    delete node;
}

HResourceChunkCache ResourceChunkCacheCreate(uint32_t budget)
{
    ResourceChunkCache* cache = new ResourceChunkCache;
    cache->m_Budget = budget;
    cache->m_Used = 0;
    dmDoubleLinkedList::ListInit(&cache->m_Evictable);
    dmDoubleLinkedList::ListInit(&cache->m_Pinned);
    return cache;
}

void ResourceChunkCacheDestroy(HResourceChunkCache cache)
{
    for (uint32_t i = 0; i < cache->m_Chunks.Size(); ++i)
        FreeNode(cache, cache->m_Chunks[i]);
    delete cache;
}

bool ResourceChunkCacheGet(HResourceChunkCache cache, HashValue64 path_hash, uint32_t offset, ResourceCacheChunk* chunk)
{
    // Starts at the path's lowest offset and walks up, because Put refuses only equal offsets and
    // chunks may overlap. With chunks 0..99 and 50..59, offset 70 is found in the first although
    // the second starts closer to it.
    for (uint32_t i = LowerBound(cache, path_hash, 0); i < cache->m_Chunks.Size(); ++i)
    {
        ChunkNode* node = cache->m_Chunks[i];
        if (node->m_PathHash != path_hash || node->m_Offset > offset)
            break;
        if (offset < node->m_Offset + node->m_Size)
        {
            // The caller receives the node's own buffer, not a copy; it is valid only until the
            // chunk is evicted or the cache destroyed.
            chunk->m_Data = node->m_Data;
            chunk->m_Offset = node->m_Offset;
            chunk->m_Size = node->m_Size;
            dmDoubleLinkedList::List* list = ListOf(cache, node);
            // Removing and adding again moves the node to the front of its list, away from the end
            // that eviction takes from.
            dmDoubleLinkedList::ListRemove(list, &node->m_ListNode);
            dmDoubleLinkedList::ListAdd(list, &node->m_ListNode);
            return true;
        }
    }
    return false;
}

bool ResourceChunkCacheCanFit(HResourceChunkCache cache, uint32_t size)
{
    // Subtracting cannot wrap while m_Used stays within m_Budget, whereas m_Used + size could.
    // With a budget of 100 and 70 used, 30 fits and 31 does not.
    return cache->m_Budget - cache->m_Used >= size;
}

bool ResourceChunkCachePut(HResourceChunkCache cache, HashValue64 path_hash, bool pinned, const ResourceCacheChunk* chunk)
{
    // A node keeps 31 bits of offset.
    if (chunk->m_Offset > MAX_CHUNK_OFFSET)
    {
        dmLogError("Chunk offset too large. Failed to add chunk: '%s' size: %u, offset: %u",
                   dmHashReverseSafe64(path_hash), chunk->m_Size, chunk->m_Offset);
        return false;
    }
    if (!ResourceChunkCacheCanFit(cache, chunk->m_Size))
    {
        dmLogError("Cache is full. Failed to add chunk: '%s' size: %u, offset: %u",
                   dmHashReverseSafe64(path_hash), chunk->m_Size, chunk->m_Offset);
        return false;
    }

    // Every chunk of the path is compared, not only the first.
    uint32_t index = LowerBound(cache, path_hash, chunk->m_Offset);
    // LowerBound lands on an equal key if there is one, so looking at this single node is enough
    // to detect a duplicate.
    if (index < cache->m_Chunks.Size())
    {
        ChunkNode* node = cache->m_Chunks[index];
        if (node->m_PathHash == path_hash && node->m_Offset == chunk->m_Offset)
        {
            dmLogError("Chunk already exists: '%s' size: %u, offset: %u",
                       dmHashReverseSafe64(path_hash), node->m_Size, (uint32_t)node->m_Offset);
            return false;
        }
    }

    ChunkNode* node = new ChunkNode;
    node->m_PathHash = path_hash;
    // malloc(0) may return null, so an empty chunk still gets one byte; m_Size stays 0 and nothing
    // is charged to the budget.
    node->m_Data = (uint8_t*)malloc(chunk->m_Size > 0 ? chunk->m_Size : 1);
    memcpy(node->m_Data, chunk->m_Data, chunk->m_Size);
    node->m_Size = chunk->m_Size;
    node->m_Offset = chunk->m_Offset;
    node->m_Pinned = pinned;
    cache->m_Used += chunk->m_Size;

    dmArray<ChunkNode*>& chunks = cache->m_Chunks;
    if (chunks.Full())
        chunks.OffsetCapacity(16);
    // The array grows first so that the tail has room to move. Inserting at index 1 of 3 nodes
    // makes the size 4 and shifts 4 - 1 - 1 = 2 pointers.
    chunks.SetSize(chunks.Size() + 1);
    memmove(chunks.Begin() + index + 1, chunks.Begin() + index, (chunks.Size() - 1 - index) * sizeof(ChunkNode*));
    chunks[index] = node;

    dmDoubleLinkedList::ListAdd(ListOf(cache, node), &node->m_ListNode);
    return true;
}

static void EraseAt(ResourceChunkCache* cache, uint32_t index, uint32_t count)
{
    dmArray<ChunkNode*>& chunks = cache->m_Chunks;
    memmove(chunks.Begin() + index, chunks.Begin() + index + count, (chunks.Size() - index - count) * sizeof(ChunkNode*));
    chunks.SetSize(chunks.Size() - count);
}

bool ResourceChunkCacheEvictMemory(HResourceChunkCache cache, uint32_t size)
{
    while (!ResourceChunkCacheCanFit(cache, size))
    {
        dmDoubleLinkedList::ListNode* last = dmDoubleLinkedList::ListGetLast(&cache->m_Evictable);
        // Only pinned chunks, or none, are left. A size above the whole budget also ends here,
        // after every unpinned chunk has gone.
        if (last == 0x0)
            break;
        ChunkNode* node = (ChunkNode*)last;
        // The list gives the node but not its array position, which its unique key recovers. This
        // must happen before FreeNode, as the key is read from the node.
        uint32_t index = LowerBound(cache, node->m_PathHash, node->m_Offset);
        dmAssert(index < cache->m_Chunks.Size() && cache->m_Chunks[index] == node);
        EraseAt(cache, index, 1);
        FreeNode(cache, node);
    }
    return ResourceChunkCacheCanFit(cache, size);
}

void ResourceChunkCacheEvictPathHash(HResourceChunkCache cache, HashValue64 path_hash)
{
    uint32_t first = LowerBound(cache, path_hash, 0);
    uint32_t end = first;
    // The loop reads only nodes not yet freed. The stale pointers it leaves behind are removed in
    // one move by EraseAt.
    while (end < cache->m_Chunks.Size() && cache->m_Chunks[end]->m_PathHash == path_hash)
        FreeNode(cache, cache->m_Chunks[end++]);
    EraseAt(cache, first, end - first);
}

uint32_t ResourceChunkCacheGetUsedMemory(HResourceChunkCache cache)
{
    return cache->m_Used;
}
