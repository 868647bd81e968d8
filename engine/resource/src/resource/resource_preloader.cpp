// The preloader: a tree of requests loaded on the load thread and created on the main thread.

#include <string.h>

#include "dlib/block_allocator.h"
#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/profile.h"
#include "dlib/spinlock.h"
#include "resource/load_queue.h"
#include "resource/resource_private.h"

namespace dmResource
{
    // Limits of the name pool. A path that is already canonical uses one slot of it, because both
    // of its spellings are the same text; any other path uses two.
    static const uint32_t MAX_PATH_NAME_BYTES = 61440;
    static const uint32_t MAX_PATH_NAMES = 1536;
    static const uint32_t PATH_NAME_BUCKETS = 509;
    static const uint32_t IN_PROGRESS_BUCKETS = 341;
    // Slot 0 is the root, so 0 cannot mean "none" in the index links.
    static const int16_t  NO_REQUEST = -1;

    // Both strings point into the preloader's name pool and live until DeletePreloader. m_NameHash
    // covers the path as written and finds duplicate siblings; m_CanonicalPathHash identifies the
    // resource in the factory, in m_InProgress and in the loop check. m_ResourceType is null for
    // an unknown extension.
    struct PathDescriptor
    {
        const char*   m_InternalizedName;
        const char*   m_InternalizedCanonicalPath;
        HResourceType m_ResourceType;
        HashValue64   m_NameHash;
        HashValue64   m_CanonicalPathHash;
    };

    // A node of the tree, linked by indices into m_Request. While m_LoadResult is PENDING, the
    // other fields tell the stage: neither m_LoadRequest nor m_Buffer means not started,
    // m_LoadRequest means loading, and m_Buffer means loaded and waiting for children. Any other
    // result means the request is done.
    struct PreloadRequest
    {
        PathDescriptor        m_PathDescriptor;
        int16_t               m_Parent;
        int16_t               m_FirstChild;
        int16_t               m_NextSibling;
        // Number of children whose result is still PENDING. The parent can be created only at 0.
        uint16_t              m_PendingChildCount;
        dmLoadQueue::HRequest m_LoadRequest;
        void*                 m_Buffer;
        uint32_t              m_BufferSize;
        uint32_t              m_ResourceSize;
        void*                 m_PreloadData;
        int32_t               m_LoadResult;
        void*                 m_Resource;
    };

    // A child asked for by PreloadHint that is not in the tree yet. PopHints turns it into a
    // request, so that the tree is not changed by the thread that gives the hint.
    struct PendingHint
    {
        PathDescriptor m_PathDescriptor;
        uint16_t       m_Parent;
    };

    // A post-create call waiting for its turn. It has its own copy of the descriptor, because the
    // one in CreateResource is a local variable.
    struct PostCreateEntry
    {
        ResourcePostCreateParams m_Params;
        ResourceDescriptor       m_ResourceDesc;
        bool                     m_Destroy;
        // The entry holds a reference to the inserted resource, so that a
        // load that fails meanwhile cannot destroy it before its post-create.
        bool m_Held;
    };
}

// m_Lock guards m_NewHints and the name pool (m_PathNames, m_PathNamesUsed, m_PathLookup), which
// PreloadHint also touches. The other fields are used without it, so the thread that calls
// UpdatePreloader must own them.
struct ResourcePreloader
{
    dmArray<dmResource::PendingHint>      m_NewHints;
    dmSpinlock::Spinlock                  m_Lock;
    char                                  m_PathNames[dmResource::MAX_PATH_NAME_BYTES];
    uint32_t                              m_PathNamesUsed;
    dmHashTable64<const char*>            m_PathLookup;
    dmResource::PreloadRequest            m_Request[dmResource::MAX_PRELOADER_REQUESTS];
    // One entry fewer than there are requests, since the root's slot 0 is never handed out or
    // given back.
    uint16_t                              m_Freelist[dmResource::MAX_PRELOADER_REQUESTS - 1];
    uint32_t                              m_FreelistSize;
    // Slots below this number belong to the paths given to NewPreloader. RemoveChildren keeps
    // their resources until DeletePreloader and releases those of higher slots.
    uint32_t                              m_PersistedRoots;
    HResourceFactory                      m_Factory;
    dmLoadQueue::HQueue                   m_LoadQueue;
    // Canonical hashes whose load has begun and whose creation has not finished. A second request
    // for the same path waits on this, then finds the created resource in the factory, or loads it
    // itself if the first one failed.
    dmHashTable64<bool>                   m_InProgress;
    // Set when BeginLoad refuses a request and cleared when a load ends, so that StartLoad does
    // not keep asking a full queue.
    bool                                  m_LoadQueueFull;
    dmArray<dmResource::PostCreateEntry>  m_PostCreateCallbacks;
    // Head of the queue: entries before it have run. Both go back to empty once the last one is
    // done.
    uint32_t                              m_PostCreateCallbackIndex;
    dmBlockAllocator::HContext            m_BlockAllocator;
    bool                                  m_CreateComplete;
    // References held for the requested paths, so that those resources stay alive until the
    // preloader is deleted.
    dmArray<void*>                        m_PersistedResources;
};

namespace dmResource
{
    // Interns a text in the name pool (spinlock held); null when full.
    static const char* InternString(HPreloader preloader, const char* text, uint32_t length)
    {
        // The hash is the only key, so equal texts share one copy and the returned pointer stays
        // the same for both.
        HashValue64 hash = dmHashBufferNoReverse64(text, length);
        const char** existing = preloader->m_PathLookup.Get(hash);
        if (existing)
            return *existing;
        // The 1 is the closing zero. With 61430 bytes used, a text of 9 characters still fits
        // exactly, and one of 10 does not.
        if (preloader->m_PathLookup.Full() || preloader->m_PathNamesUsed + length + 1 > MAX_PATH_NAME_BYTES)
            return 0x0;
        char* copy = &preloader->m_PathNames[preloader->m_PathNamesUsed];
        memcpy(copy, text, length);
        copy[length] = 0;
        preloader->m_PathNamesUsed += length + 1;
        preloader->m_PathLookup.Put(hash, copy);
        return copy;
    }

    // Runs for the paths of NewPreloader and for every hint, so it takes the spinlock itself and
    // must be called without it. A missing or unknown extension still gives RESULT_OK with a null
    // type; UpdateOneItem later turns that into RESULT_UNKNOWN_RESOURCE_TYPE. After an early
    // error, out has not been written.
    static Result MakePathDescriptor(HPreloader preloader, const char* path, PathDescriptor* out)
    {
        if (path == 0x0)
            return RESULT_INVALID_DATA;
        if (path[0] != '/')
        {
            if (path[0] == 0)
                dmLogError("Empty resource path");
            else
                dmLogError("Resource path is not absolute (%s)", path);
            return RESULT_RESOURCE_NOT_FOUND;
        }
        uint32_t length = (uint32_t)strlen(path);
        if (length >= RESOURCE_PATH_MAX)
        {
            dmLogError("Resource path is to long: (%s)", path);
            return RESULT_INVALID_DATA;
        }

        char canonical[RESOURCE_PATH_MAX];
        uint32_t canonical_length = GetCanonicalPath(path, canonical, sizeof(canonical));

        memset(out, 0, sizeof(*out));
        const char* dot = strrchr(path, '.');
        if (dot == 0x0)
            dmLogWarning("Unknown resource type: '%s'. Missing file extension.", path);
        else if (GetTypeFromExtension(preloader->m_Factory, dot + 1, &out->m_ResourceType) != RESULT_OK)
        {
            dmLogError("Unknown resource type: '%s'. Unknown resource type: %s", path, dot);
            out->m_ResourceType = 0x0;
        }
        // CreateResource calls the create function without a null check and relies on this.
        if (out->m_ResourceType)
            dmAssert(out->m_ResourceType->m_CreateFunction != 0x0);

        out->m_NameHash = dmHashBuffer64(path, length);
        out->m_CanonicalPathHash = dmHashBuffer64(canonical, canonical_length);

        // Only the pool needs the lock; the type lookup, hashing and logging stay outside it.
        dmSpinlock::Lock(&preloader->m_Lock);
        out->m_InternalizedName = InternString(preloader, path, length);
        out->m_InternalizedCanonicalPath = InternString(preloader, canonical, canonical_length);
        dmSpinlock::Unlock(&preloader->m_Lock);
        if (out->m_InternalizedName == 0x0 || out->m_InternalizedCanonicalPath == 0x0)
            return RESULT_OUT_OF_MEMORY;
        return RESULT_OK;
    }

    // Sets only the request's own side. AddChild must still link it into the parent's list and
    // count it, while the root has no parent to tell.
    static void InitRequest(PreloadRequest* request, const PathDescriptor* path, int16_t parent)
    {
        memset(request, 0, sizeof(*request));
        request->m_PathDescriptor = *path;
        request->m_Parent = parent;
        request->m_FirstChild = NO_REQUEST;
        request->m_NextSibling = NO_REQUEST;
        request->m_LoadResult = RESULT_PENDING;
    }

    // Sets a request's result; a request that stops being PENDING leaves
    // its parent's pending count.
    static void SetResult(HPreloader preloader, PreloadRequest* request, int32_t result)
    {
        // Only the step away from PENDING counts, so setting a second result on a finished request
        // does not lower the parent's count twice.
        if (request->m_LoadResult == RESULT_PENDING && result != RESULT_PENDING && request->m_Parent != NO_REQUEST)
        {
            PreloadRequest* parent = &preloader->m_Request[request->m_Parent];
            dmAssert(parent->m_PendingChildCount > 0);
            parent->m_PendingChildCount--;
        }
        request->m_LoadResult = result;
    }

    // Compares paths as written, so "/a.x" and "//a.x" may both be children of one parent. They
    // meet later through the canonical hash, in m_InProgress or in the factory.
    static bool HasChildWithNameHash(HPreloader preloader, int16_t parent, HashValue64 name_hash)
    {
        for (int16_t i = preloader->m_Request[parent].m_FirstChild; i != NO_REQUEST; i = preloader->m_Request[i].m_NextSibling)
        {
            if (preloader->m_Request[i].m_PathDescriptor.m_NameHash == name_hash)
                return true;
        }
        return false;
    }

    // A new PENDING child at the head of the parent's list; -16 when an
    // ancestor loads the same canonical path.
    static bool AddChild(HPreloader preloader, int16_t parent_index, const PathDescriptor* path)
    {
        // A duplicate or an exhausted pool drops the child; the caller only learns that nothing
        // was added.
        if (HasChildWithNameHash(preloader, parent_index, path->m_NameHash) || preloader->m_FreelistSize == 0)
            return false;
        int16_t index = (int16_t)preloader->m_Freelist[--preloader->m_FreelistSize];
        PreloadRequest* request = &preloader->m_Request[index];
        PreloadRequest* parent = &preloader->m_Request[parent_index];
        InitRequest(request, path, parent_index);
        request->m_NextSibling = parent->m_FirstChild;
        parent->m_FirstChild = index;
        // Counted before the loop check, because SetResult lowers the count again for a loop.
        parent->m_PendingChildCount++;

        // Starts at the parent itself, so a resource that hints itself is caught as well. If /a
        // hints /b and /b hints /a, the new child matches at the second step up, and the count of
        // /b goes from 1 back to 0.
        for (int16_t i = parent_index; i != NO_REQUEST; i = preloader->m_Request[i].m_Parent)
        {
            if (preloader->m_Request[i].m_PathDescriptor.m_CanonicalPathHash == path->m_CanonicalPathHash)
            {
                SetResult(preloader, request, RESULT_RESOURCE_LOOP_ERROR);
                break;
            }
        }
        return true;
    }

    // Moves the hints to a local array under the lock and builds the tree after it, so the lock is
    // held only for the copy. Each child goes to the head of its parent's list, so hints a, b, c
    // end up as c, b, a.
    static bool PopHints(HPreloader preloader)
    {
        dmArray<PendingHint> hints;
        dmSpinlock::Lock(&preloader->m_Lock);
        uint32_t count = preloader->m_NewHints.Size();
        if (count > 0)
        {
            hints.SetCapacity(count);
            hints.PushArray(preloader->m_NewHints.Begin(), count);
            preloader->m_NewHints.SetSize(0);
        }
        dmSpinlock::Unlock(&preloader->m_Lock);

        bool added = false;
        for (uint32_t i = 0; i < hints.Size(); ++i)
            added |= AddChild(preloader, (int16_t)hints[i].m_Parent, &hints[i].m_PathDescriptor);
        return added;
    }

    // The size must be the one FinishLoad allocated, which is 1 byte for an empty file.
    static void FreeKeptBuffer(HPreloader preloader, PreloadRequest* request)
    {
        if (request->m_Buffer == 0x0)
            return;
        dmBlockAllocator::Free(preloader->m_BlockAllocator, request->m_Buffer, request->m_BufferSize > 0 ? request->m_BufferSize : 1);
        request->m_Buffer = 0x0;
    }

    // Gives the slots of all children back and drops their references. Children must be finished
    // or never started: the asserts refuse one that is loading or has children of its own. That
    // holds because a request's children are not started before its own bytes are kept.
    static void RemoveChildren(HPreloader preloader, PreloadRequest* request)
    {
        while (request->m_FirstChild != NO_REQUEST)
        {
            int16_t index = request->m_FirstChild;
            PreloadRequest* child = &preloader->m_Request[index];
            dmAssert(child->m_FirstChild == NO_REQUEST);
            dmAssert(child->m_PendingChildCount == 0);
            dmAssert(child->m_LoadRequest == 0x0);
            if (child->m_Resource)
            {
                // A requested path keeps its reference in m_PersistedResources; one that came from
                // a hint was held only until its parent was done.
                if ((uint32_t)index < preloader->m_PersistedRoots)
                    preloader->m_PersistedResources.Push(child->m_Resource);
                else
                    Release(preloader->m_Factory, child->m_Resource);
                child->m_Resource = 0x0;
            }
            request->m_FirstChild = child->m_NextSibling;
            // A child that was never started, for example because its parent failed to load, did
            // not pass through SetResult and must be taken off the count here.
            if (child->m_LoadResult == RESULT_PENDING)
            {
                dmAssert(request->m_PendingChildCount > 0);
                request->m_PendingChildCount--;
            }
            preloader->m_Freelist[preloader->m_FreelistSize++] = (uint16_t)index;
        }
    }

    // Destroys an object that must not be kept: after its queued
    // post-create ran when one is waiting, else now.
    static void DiscardCreated(HPreloader preloader, ResourceDescriptor* rd, bool queued)
    {
        // CreateResource pushed the entry just before, so Back() is the right one. Nothing may be
        // pushed in between.
        if (queued)
            preloader->m_PostCreateCallbacks.Back().m_Destroy = true;
        else
            DestroyResource(preloader->m_Factory, rd);
    }

    // Creates the object from the given bytes, or from the kept ones when buffer is null, then
    // registers it with the factory. The children are released only after the create function has
    // run, so it can still find them loaded.
    static void CreateResource(HPreloader preloader, PreloadRequest* request, const void* buffer,
                               uint32_t buffer_size, uint32_t file_size)
    {
        dmAssert(request->m_LoadResult == RESULT_PENDING);
        dmAssert(request->m_PendingChildCount == 0);
        HResourceType type = request->m_PathDescriptor.m_ResourceType;
        dmAssert(type != 0x0);

        bool kept = buffer == 0x0;
        if (kept)
        {
            buffer = request->m_Buffer;
            buffer_size = request->m_BufferSize;
            file_size = request->m_ResourceSize;
        }

        HFactory factory = preloader->m_Factory;
        ResourceDescriptor rd;
        memset(&rd, 0, sizeof(rd));
        // The canonical hash makes different spellings of a path share one resource.
        rd.m_NameHash = request->m_PathDescriptor.m_CanonicalPathHash;
        // This one reference belongs to the request and passes to m_Resource below.
        rd.m_ReferenceCount = 1;
        rd.m_Type = type;
        rd.m_ResourceSizeOnDisk = buffer_size;

        ResourceCreateParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_Filename = request->m_PathDescriptor.m_InternalizedName;
        params.m_Buffer = buffer;
        params.m_BufferSize = buffer_size;
        params.m_FileSize = file_size;
        // A streamed type may get only the first part: 65536 bytes of a file of 1000000 count as
        // partial.
        params.m_IsBufferPartial = buffer_size != file_size;
        params.m_PreloadData = request->m_PreloadData;
        params.m_Resource = &rd;
        params.m_Type = type;
        Result r = type->m_CreateFunction(&params);
        // The create function reads from this buffer, so it is freed only after the call.
        if (kept)
            FreeKeptBuffer(preloader, request);
        // A failed child leaves the parent's pending count just as a successful one does, so the
        // parent is still created.
        SetResult(preloader, request, r);

        bool queued = false;
        if (r == RESULT_OK && type->m_PostCreateFunction)
        {
            if (preloader->m_PostCreateCallbacks.Full())
                preloader->m_PostCreateCallbacks.OffsetCapacity(128);
            PostCreateEntry entry;
            entry.m_Params.m_Factory = factory;
            entry.m_Params.m_Context = type->m_Context;
            entry.m_Params.m_Filename = request->m_PathDescriptor.m_InternalizedName;
            entry.m_Params.m_PreloadData = request->m_PreloadData;
            // Filled in by RunPostCreate, since the entry moves when it is pushed and again when
            // the array grows.
            entry.m_Params.m_Resource = 0x0;
            entry.m_Params.m_Type = type;
            entry.m_ResourceDesc = rd;
            entry.m_Destroy = false;
            entry.m_Held = false;
            preloader->m_PostCreateCallbacks.Push(entry);
            queued = true;
        }

        request->m_PreloadData = 0x0;
        RemoveChildren(preloader, request);
        if (r != RESULT_OK)
            return;

        // A synchronous get may have made the same resource meanwhile.
        HResourceDescriptor existing = FindByHash(factory, rd.m_NameHash);
        if (existing)
        {
            // The existing resource wins: the request takes a reference to it, and the object just
            // made is discarded.
            existing->m_ReferenceCount++;
            request->m_Resource = existing->m_Resource;
            DiscardCreated(preloader, &rd, queued);
            return;
        }
        r = InsertResource(factory, request->m_PathDescriptor.m_InternalizedCanonicalPath, rd.m_NameHash, &rd);
        // Written directly, because SetResult above has already taken the request off its parent's
        // count.
        request->m_LoadResult = r;
        if (r != RESULT_OK)
        {
            DiscardCreated(preloader, &rd, queued);
            return;
        }
        request->m_Resource = rd.m_Resource;
        if (queued)
        {
            // Raises the count from 1 to 2 for the post-create entry; RunPostCreate releases it
            // again. It goes through FindByHash because rd is only a local variable.
            FindByHash(factory, rd.m_NameHash)->m_ReferenceCount++;
            preloader->m_PostCreateCallbacks.Back().m_Held = true;
        }
    }

    // Must follow CreateResource. Erased earlier, a waiting request for the same path could start
    // a second load before the factory knows the resource.
    static void EraseInProgress(HPreloader preloader, PreloadRequest* request)
    {
        HashValue64 hash = request->m_PathDescriptor.m_CanonicalPathHash;
        dmAssert(preloader->m_InProgress.Get(hash) != 0x0);
        preloader->m_InProgress.Erase(hash);
    }

    // Creates the ancestors whose children are all done; whether any was.
    static bool TryPruneParent(HPreloader preloader, PreloadRequest* request)
    {
        bool created = false;
        while (request->m_Parent != NO_REQUEST)
        {
            PreloadRequest* parent = &preloader->m_Request[request->m_Parent];
            // Only a loaded parent (bytes kept) whose children are all done.
            if (parent->m_PendingChildCount > 0 || parent->m_LoadResult != RESULT_PENDING || parent->m_Buffer == 0x0)
                break;
            // The null buffer makes CreateResource use the bytes kept by FinishLoad.
            CreateResource(preloader, parent, 0x0, 0, 0);
            EraseInProgress(preloader, parent);
            created = true;
            // The new resource may have been the last child its own parent waited for. With a over
            // b over c, finishing c can create b and then a in one call.
            request = parent;
        }
        return created;
    }

    // A loaded request: its result, its hints, then create or keep the bytes.
    static bool FinishLoad(HPreloader preloader, PreloadRequest* request)
    {
        void* buffer;
        uint32_t buffer_size, file_size;
        dmLoadQueue::LoadResult load_result;
        // Not finished yet; the request is asked again on a later pass.
        if (dmLoadQueue::EndLoad(preloader->m_LoadQueue, request->m_LoadRequest, &buffer, &buffer_size, &file_size, &load_result) != dmLoadQueue::RESULT_OK)
            return false;
        preloader->m_LoadQueueFull = false;
        // The preload function has run by now, so its hints must enter the tree before the test
        // for children below. Otherwise the resource would be created ahead of what it depends on.
        PopHints(preloader);

        if (load_result.m_LoadResult != RESULT_OK)
            SetResult(preloader, request, load_result.m_LoadResult);
        else if (load_result.m_PreloadResult != RESULT_OK)
            SetResult(preloader, request, load_result.m_PreloadResult);
        // A failed resource needs no children. Removing them also leads into the branch below,
        // which finishes the request.
        if (request->m_LoadResult != RESULT_PENDING)
            RemoveChildren(preloader, request);
        request->m_PreloadData = load_result.m_PreloadData;

        if (request->m_FirstChild == NO_REQUEST)
        {
            // Read before CreateResource, which changes the result.
            bool attempted = request->m_LoadResult == RESULT_PENDING;
            if (attempted)
                CreateResource(preloader, request, buffer, buffer_size, file_size);
            EraseInProgress(preloader, request);
            // The bytes belong to the load queue until here, so the create function must have
            // returned.
            dmLoadQueue::FreeLoad(preloader->m_LoadQueue, request->m_LoadRequest);
            request->m_LoadRequest = 0x0;
            // Comes after m_LoadRequest is cleared, because creating the parent removes this
            // request and RemoveChildren asserts that it has no load.
            TryPruneParent(preloader, request);
            return attempted;
        }

        // An empty file still gets 1 byte, because a non-null m_Buffer is what marks a request as
        // loaded.
        uint32_t alloc_size = buffer_size > 0 ? buffer_size : 1;
        request->m_Buffer = dmBlockAllocator::Allocate(preloader->m_BlockAllocator, alloc_size);
        // Copied so that the queue's load can be freed now, instead of being held while the
        // children load.
        memcpy(request->m_Buffer, buffer, buffer_size);
        request->m_BufferSize = buffer_size;
        request->m_ResourceSize = file_size;
        dmLoadQueue::FreeLoad(preloader->m_LoadQueue, request->m_LoadRequest);
        request->m_LoadRequest = 0x0;
        return false;
    }

    // Takes a reference when the factory already has the resource, else begins a load. Returns
    // false when it must wait, and also when the resource was found but no ancestor could be
    // created from it.
    static bool StartLoad(HPreloader preloader, int16_t index)
    {
        PreloadRequest* request = &preloader->m_Request[index];
        const PathDescriptor& path = request->m_PathDescriptor;
        HResourceDescriptor rd = FindByHash(preloader->m_Factory, path.m_CanonicalPathHash);
        if (rd)
        {
            rd->m_ReferenceCount++;
            request->m_Resource = rd->m_Resource;
            SetResult(preloader, request, RESULT_OK);
            RemoveChildren(preloader, request);
            return TryPruneParent(preloader, request);
        }
        // The request stays PENDING and is tried again on a later pass.
        if (preloader->m_LoadQueueFull || preloader->m_InProgress.Get(path.m_CanonicalPathHash))
            return false;

        dmLoadQueue::PreloadInfo info;
        info.m_HintInfo.m_Preloader = preloader;
        // Hints given during this load name this slot as their parent. The slot stays taken until
        // the load has ended and FinishLoad has popped the hints.
        info.m_HintInfo.m_Parent = index;
        info.m_Type = path.m_ResourceType;
        info.m_Function = path.m_ResourceType->m_PreloadFunction;
        info.m_Context = path.m_ResourceType->m_Context;
        request->m_LoadRequest = dmLoadQueue::BeginLoad(preloader->m_LoadQueue, path.m_InternalizedName,
                                                        path.m_InternalizedCanonicalPath, &info);
        if (request->m_LoadRequest == 0x0)
        {
            preloader->m_LoadQueueFull = true;
            return false;
        }
        dmAssert(preloader->m_InProgress.Get(path.m_CanonicalPathHash) == 0x0);
        preloader->m_InProgress.Put(path.m_CanonicalPathHash, true);
        return true;
    }

    // One step of work over a request and its following siblings, depth
    // first; true as soon as one request made progress.
    static bool UpdateOneItem(HPreloader preloader, int16_t first)
    {
        for (int16_t index = first; index != NO_REQUEST; index = preloader->m_Request[index].m_NextSibling)
        {
            PreloadRequest* request = &preloader->m_Request[index];
            // AddChild can set this result while the parent is still loading, when the parent
            // cannot be created yet. If it is the only child, no other event would wake the
            // parent, so it is tried here on each pass.
            if (request->m_LoadResult == RESULT_RESOURCE_LOOP_ERROR)
            {
                // Creating the parent gave this slot and those of its siblings back, so the walk
                // must not go on from here.
                if (TryPruneParent(preloader, request))
                    return true;
                continue;
            }
            if (request->m_LoadResult != RESULT_PENDING)
                continue;

            // Counts as done with an error, so that it does not hold up its parent.
            if (request->m_PathDescriptor.m_ResourceType == 0x0)
            {
                SetResult(preloader, request, RESULT_UNKNOWN_RESOURCE_TYPE);
                RemoveChildren(preloader, request);
                TryPruneParent(preloader, request);
                return true;
            }
            if (request->m_LoadRequest)
            {
                // A load still under way lets the walk go on to the next sibling, so several can
                // load at once.
                if (FinishLoad(preloader, request))
                    return true;
                continue;
            }
            // Children are visited only now that the parent's own bytes are kept, so loading goes
            // from parent to child and creation from child to parent.
            if (request->m_Buffer)
            {
                if (request->m_FirstChild != NO_REQUEST && UpdateOneItem(preloader, request->m_FirstChild))
                    return true;
                continue;
            }
            if (StartLoad(preloader, index))
                return true;
        }
        return false;
    }

    // The first path becomes the root and the others its children. The root is loaded first, but
    // created only after the others are done. No load starts here; UpdatePreloader does that.
    HPreloader NewPreloader(HFactory factory, const dmArray<const char*>& paths)
    {
        dmAssert(paths.Size() > 0);
        ResourcePreloader* preloader = new ResourcePreloader;
        preloader->m_Factory = factory;
        dmSpinlock::Create(&preloader->m_Lock);
        preloader->m_PathNamesUsed = 0;
        preloader->m_PathLookup.SetCapacity(PATH_NAME_BUCKETS, MAX_PATH_NAMES);
        preloader->m_InProgress.SetCapacity(IN_PROGRESS_BUCKETS, MAX_PRELOADER_REQUESTS);
        preloader->m_PostCreateCallbacks.SetCapacity(128);
        preloader->m_PostCreateCallbackIndex = 0;
        // Push does not grow the array. It takes at most one reference per path, the root's
        // included.
        preloader->m_PersistedResources.SetCapacity(paths.Size() + 1);
        preloader->m_LoadQueueFull = false;
        preloader->m_CreateComplete = false;
        // Taken from the top: 1 first, then 2, and so on.
        preloader->m_FreelistSize = MAX_PRELOADER_REQUESTS - 1;
        for (uint32_t i = 0; i < preloader->m_FreelistSize; ++i)
            preloader->m_Freelist[i] = (uint16_t)(MAX_PRELOADER_REQUESTS - 1 - i);
        preloader->m_LoadQueue = dmLoadQueue::CreateQueue(factory);
        preloader->m_BlockAllocator = dmBlockAllocator::CreateContext();

        PreloadRequest* root = &preloader->m_Request[0];
        PathDescriptor path;
        Result r = MakePathDescriptor(preloader, paths[0], &path);
        InitRequest(root, &path, NO_REQUEST);
        // With a result other than PENDING, UpdatePreloader skips the tree and returns this error.
        if (r != RESULT_OK)
            root->m_LoadResult = r;
        preloader->m_PersistedRoots = 1;

        for (uint32_t i = 1; i < paths.Size(); ++i)
        {
            if (MakePathDescriptor(preloader, paths[i], &path) != RESULT_OK)
                continue;
            // A duplicate takes no slot and is not counted, so the slots stay without gaps: three
            // different paths use 0, 1 and 2 and give a count of 3.
            if (AddChild(preloader, 0, &path))
                preloader->m_PersistedRoots++;
        }
        return preloader;
    }

    // The local array may go away, since the path's text is copied into the name pool.
    HPreloader NewPreloader(HFactory factory, const char* path)
    {
        dmArray<const char*> paths;
        paths.SetCapacity(1);
        paths.Push(path);
        return NewPreloader(factory, paths);
    }

    // True means only that the hint was queued; AddChild may still drop it as a duplicate or for
    // want of a free slot. The load queue hands out info, which carries the parent's slot.
    bool PreloadHint(HResourcePreloadHintInfo info, const char* path)
    {
        if (info == 0x0 || path == 0x0)
            return false;
        HPreloader preloader = info->m_Preloader;
        PendingHint hint;
        // Takes the spinlock itself, so it must come before the lock below.
        if (MakePathDescriptor(preloader, path, &hint.m_PathDescriptor) != RESULT_OK)
            return false;
        hint.m_Parent = (uint16_t)info->m_Parent;
        dmSpinlock::Lock(&preloader->m_Lock);
        if (preloader->m_NewHints.Full())
            preloader->m_NewHints.OffsetCapacity(32);
        preloader->m_NewHints.Push(hint);
        dmSpinlock::Unlock(&preloader->m_Lock);
        return true;
    }

    // Runs the post-create function at the head of the queue; false while
    // it is still PENDING or the queue is empty.
    static bool RunPostCreate(HPreloader preloader)
    {
        dmArray<PostCreateEntry>& entries = preloader->m_PostCreateCallbacks;
        if (preloader->m_PostCreateCallbackIndex >= entries.Size())
            return false;
        PostCreateEntry* entry = &entries[preloader->m_PostCreateCallbackIndex];
        // Set right before the call, because growing the array may have moved the entry since it
        // was pushed.
        entry->m_Params.m_Resource = &entry->m_ResourceDesc;
        Result r = entry->m_Params.m_Type->m_PostCreateFunction(&entry->m_Params);
        // The head stays in place and is called again next time; the entries behind it wait, which
        // keeps post-creates in creation order.
        if (r == RESULT_PENDING)
            return false;

        preloader->m_PostCreateCallbackIndex++;
        if (entry->m_Destroy)
        {
            DestroyResource(preloader->m_Factory, &entry->m_ResourceDesc);
            entry->m_Destroy = false;
        }
        else
        {
            HResourceDescriptor rd = FindByHash(preloader->m_Factory, entry->m_ResourceDesc.m_NameHash);
            // The function worked on the queue's copy, so the size it set is carried over to the
            // factory's descriptor. Zero means that none was set.
            if (rd && entry->m_ResourceDesc.m_ResourceSize != 0)
                rd->m_ResourceSize = entry->m_ResourceDesc.m_ResourceSize;
            if (entry->m_Held)
            {
                entry->m_Held = false;
                // Done last, because this may be the final reference and destroy the resource.
                Release(preloader->m_Factory, entry->m_ResourceDesc.m_Resource);
            }
        }
        // UpdatePreloader takes an empty array as the sign that all post-creates are done, so the
        // entries that have run must be cleared.
        if (preloader->m_PostCreateCallbackIndex == entries.Size())
        {
            entries.SetSize(0);
            preloader->m_PostCreateCallbackIndex = 0;
        }
        PreloadRequest* root = &preloader->m_Request[0];
        // A failed post-create of any resource replaces an OK root result. A PENDING root is left
        // alone, since that value keeps UpdatePreloader working on the tree.
        if (root->m_LoadResult == RESULT_OK)
            root->m_LoadResult = r;
        return true;
    }

    // Each round does one step: a waiting post-create first, then the tree, then the completion
    // callback. The final result comes only when all three are finished, and a further call
    // returns it again. The limit is in microseconds, and at 0 one round is done per call.
    Result UpdatePreloader(HPreloader preloader, FPreloaderCompleteCallback complete_callback,
                           PreloaderCompleteCallbackParams* params, uint32_t soft_time_limit)
    {
        DM_PROFILE("UpdatePreloader");
        uint64_t start = dmTime::GetMonotonicTime();
        bool non_blocking = soft_time_limit < 1000;
        uint32_t idle = 0;
        PreloadRequest* root = &preloader->m_Request[0];

        for (;;)
        {
            bool progress = RunPostCreate(preloader);
            if (!progress && root->m_LoadResult == RESULT_PENDING)
            {
                progress = UpdateOneItem(preloader, 0);
            }
            else if (!progress)
            {
                // The callback runs at most once, and only for an OK root; returning false turns
                // the result into RESULT_NOT_LOADED.
                if (!preloader->m_CreateComplete)
                {
                    preloader->m_CreateComplete = true;
                    if (complete_callback && root->m_LoadResult == RESULT_OK && !complete_callback(params))
                        root->m_LoadResult = RESULT_NOT_LOADED;
                    progress = true;
                }
                else if (preloader->m_PostCreateCallbacks.Empty())
                {
                    return (Result)root->m_LoadResult;
                }
            }

            if (progress)
            {
                idle = 0;
            }
            else if (PopHints(preloader))
            {
                idle = 0;
            }
            else if (non_blocking)
            {
                // Three idle rounds in a row are allowed, and the fourth returns.
                if (idle > 2)
                    return RESULT_PENDING;
                idle++;
            }
            else
            {
                uint64_t elapsed = dmTime::GetMonotonicTime() - start;
                // Sleeps a full millisecond only if it fits in the limit. With a limit of 16000,
                // at 14000 it sleeps 1000; at 15200 the sum is 16200, so it stops blocking and
                // sleeps 1.
                if (elapsed + 1000 > soft_time_limit)
                {
                    non_blocking = true;
                    dmTime::Sleep(1);
                }
                else
                {
                    dmTime::Sleep(1000);
                }
            }

            // Checked after progress too, so a long run of small steps also stops at the limit.
            if (dmTime::GetMonotonicTime() - start >= soft_time_limit)
                return RESULT_PENDING;
        }
    }

    // Must not be called while a hint may still arrive, since the lock and the name pool go with
    // it. A resource that nobody else references by now is destroyed with the preloader's own
    // reference.
    void DeletePreloader(HPreloader preloader)
    {
        // Running loads point back to the preloader, so the work is finished first, in rounds of
        // one second. Without a callback here, one that has not run yet is skipped.
        while (UpdatePreloader(preloader, 0x0, 0x0, 1000000) == RESULT_PENDING)
            dmLogWarning("Waiting for preloader to complete.");

        PreloadRequest* root = &preloader->m_Request[0];
        // A root that failed in NewPreloader still has its children, which were never started.
        RemoveChildren(preloader, root);
        if (root->m_Resource)
        {
            preloader->m_PersistedResources.Push(root->m_Resource);
            root->m_Resource = 0x0;
        }
        for (uint32_t i = 0; i < preloader->m_PersistedResources.Size(); ++i)
        {
            if (preloader->m_PersistedResources[i])
                Release(preloader->m_Factory, preloader->m_PersistedResources[i]);
        }
        // Every slot but the root's must be back; a missing one means that a request was left in
        // the tree.
        dmAssert(preloader->m_FreelistSize == MAX_PRELOADER_REQUESTS - 1);

        dmLoadQueue::DeleteQueue(preloader->m_LoadQueue);
        dmBlockAllocator::DeleteContext(preloader->m_BlockAllocator);
        dmSpinlock::Destroy(&preloader->m_Lock);
        delete preloader;
    }
}
