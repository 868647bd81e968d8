// The ordered mounts and file reads through them. Any thread, under the mounts' mutex.

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "resource/resource_mounts.h"
#include "resource/resource_private.h"

namespace dmResourceMounts
{
    // A mounted archive with the name it is removed by. Names are unique within a context, while
    // priorities may repeat.
    struct ArchiveMount
    {
        HashValue64                  m_NameHash;
        dmResourceProvider::HArchive m_Archive;
        int32_t                      m_Priority;
    };

    // A file served from memory. The bytes are not copied, so whoever added them must keep them
    // alive until the file is removed or the context destroyed.
    struct MemoryFile
    {
        const uint8_t* m_Data;
        uint32_t       m_Size;
    };
}

struct dmResourceMounts::ResourceMountsContext
{
    // Kept sorted by descending priority after each change, so that index 0 is searched first.
    dmArray<ArchiveMount>            m_Mounts;
    // Searched after the mounts, so an entry here is used only for a path that no mount has.
    dmHashTable64<MemoryFile>        m_Files;
    dmResourceProvider::HArchive     m_BaseArchive;
    dmMutex::HMutex                  m_Mutex;
};

namespace dmResourceMounts
{
    HContext Create(dmResourceProvider::HArchive base_archive)
    {
        ResourceMountsContext* ctx = new ResourceMountsContext;
        ctx->m_BaseArchive = base_archive;
        ctx->m_Mutex = dmMutex::New();
        ctx->m_Mounts.SetCapacity(2);
        return ctx;
    }

    void Destroy(HContext ctx)
    {
        if (ctx == 0x0)
            return;
        {
            // The inner scope releases the lock before the mutex is deleted below.
            DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
            // Mounts still listed are unmounted here. An archive taken out earlier with
            // RemoveMount is no longer listed and stays with its caller.
            for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
                dmResourceProvider::Unmount(ctx->m_Mounts[i].m_Archive);
            ctx->m_Mounts.SetSize(0);
            // The table has no capacity until the first AddFile, so there may be nothing to clear.
            // Clearing drops the entries without freeing the bytes they point to.
            if (ctx->m_Files.Capacity() > 0)
                ctx->m_Files.Clear();
        }
        dmMutex::Delete(ctx->m_Mutex);
        delete ctx;
    }

    dmMutex::HMutex GetMutex(HContext ctx)
    {
        return ctx->m_Mutex;
    }

    static int CompareMounts(const void* a, const void* b)
    {
        int32_t pa = ((const ArchiveMount*)a)->m_Priority;
        int32_t pb = ((const ArchiveMount*)b)->m_Priority;
        // Reversed comparison, so qsort puts the highest priority first: 10, -5, 20 becomes 20,
        // 10, -5. Comparing instead of subtracting avoids signed overflow for priorities far
        // apart.
        return pa > pb ? -1 : (pa < pb ? 1 : 0);
    }

    static void SortMounts(HContext ctx)
    {
        // qsort promises no order for equal elements, so mounts of the same priority may be
        // searched in either order.
        if (ctx->m_Mounts.Size() > 1)
            qsort(ctx->m_Mounts.Begin(), ctx->m_Mounts.Size(), sizeof(ArchiveMount), CompareMounts);
    }

    dmResource::Result AddMount(HContext ctx, HashValue64 name_hash, dmResourceProvider::HArchive archive, int32_t priority)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
        {
            // A refused archive is not unmounted, so it remains the caller's to release.
            if (ctx->m_Mounts[i].m_NameHash == name_hash)
            {
                dmLogError("Mount with name already exists: '%s'", dmHashReverseSafe64(name_hash));
                return dmResource::RESULT_INVAL;
            }
        }
        if (ctx->m_Mounts.Full())
            ctx->m_Mounts.OffsetCapacity(2);
        ArchiveMount mount = { name_hash, archive, priority };
        ctx->m_Mounts.Push(mount);
        SortMounts(ctx);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result RemoveMountAt(HContext ctx, uint32_t index, bool unmount)
    {
        // Copied first, because EraseSwap overwrites this slot with the last mount. That swap also
        // breaks the priority order, hence the sort that follows.
        dmResourceProvider::HArchive archive = ctx->m_Mounts[index].m_Archive;
        ctx->m_Mounts.EraseSwap(index);
        SortMounts(ctx);
        if (unmount)
            dmResourceProvider::Unmount(archive);
        return dmResource::RESULT_OK;
    }

    dmResource::Result RemoveMount(HContext ctx, dmResourceProvider::HArchive archive)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
        {
            // Only detaches the archive, which stays open for the caller;
            // RemoveAndUnmountByNameHash closes it as well.
            if (ctx->m_Mounts[i].m_Archive == archive)
                return RemoveMountAt(ctx, i, false);
        }
        return dmResource::RESULT_RESOURCE_NOT_FOUND;
    }

    dmResource::Result RemoveAndUnmountByNameHash(HContext ctx, HashValue64 name_hash)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
        {
            if (ctx->m_Mounts[i].m_NameHash == name_hash)
                return RemoveMountAt(ctx, i, true);
        }
        return dmResource::RESULT_RESOURCE_NOT_FOUND;
    }

    uint32_t GetNumMounts(HContext ctx)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        return ctx->m_Mounts.Size();
    }

    dmResource::Result GetMountByIndex(HContext ctx, uint32_t index, SGetMountResult* result)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        // The lock is not held between GetNumMounts and this call, so an index that was valid a
        // moment ago can be out of range. Positions follow the priority order and shift when
        // mounts are added or removed.
        if (index >= ctx->m_Mounts.Size())
            return dmResource::RESULT_INVAL;
        result->m_NameHash = ctx->m_Mounts[index].m_NameHash;
        result->m_Mount = ctx->m_Mounts[index].m_Archive;
        result->m_Priority = ctx->m_Mounts[index].m_Priority;
        return dmResource::RESULT_OK;
    }

    // The search ends at a mount that knows the path or fails to read it.
    static bool EndsSearch(dmResourceProvider::Result r, dmResource::Result* result)
    {
        // Only RESULT_NOT_FOUND lets the next mount be tried. A read error in a high-priority
        // mount is therefore reported, not hidden by an older copy further down. The result is
        // written only when true is returned.
        switch (r)
        {
        case dmResourceProvider::RESULT_NOT_FOUND: return false;
        case dmResourceProvider::RESULT_OK:        *result = dmResource::RESULT_OK; return true;
        case dmResourceProvider::RESULT_IO_ERROR:  *result = dmResource::RESULT_IO_ERROR; return true;
        default:                                   *result = dmResource::RESULT_UNKNOWN_ERROR; return true;
        }
    }

    dmResource::Result GetResourceSize(HContext ctx, HashValue64 path_hash, const char* path, uint32_t* resource_size)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        dmResource::Result result;
        // The three read functions share this search: mounts by descending priority, then the
        // files in memory. Using the same order in each keeps the size and the contents coming
        // from the same source while the mounts are unchanged.
        for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
        {
            if (EndsSearch(dmResourceProvider::GetFileSize(ctx->m_Mounts[i].m_Archive, path_hash, path, resource_size), &result))
                return result;
        }
        const MemoryFile* file = ctx->m_Files.Get(path_hash);
        if (file == 0x0)
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        *resource_size = file->m_Size;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ReadResource(HContext ctx, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        dmResource::Result result;
        for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
        {
            if (EndsSearch(dmResourceProvider::ReadFile(ctx->m_Mounts[i].m_Archive, path_hash, path, buffer, buffer_size), &result))
                return result;
        }
        const MemoryFile* file = ctx->m_Files.Get(path_hash);
        if (file == 0x0)
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        // Checked before copying, so a buffer that is too small is left untouched. A larger buffer
        // is accepted and its remainder is not written.
        if (buffer_size < file->m_Size)
            return dmResource::RESULT_INVAL;
        memcpy(buffer, file->m_Data, file->m_Size);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ReadResourcePartial(HContext ctx, HashValue64 path_hash, const char* path, uint32_t offset,
                                           uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        dmResource::Result result;
        for (uint32_t i = 0; i < ctx->m_Mounts.Size(); ++i)
        {
            if (EndsSearch(dmResourceProvider::ReadFilePartial(ctx->m_Mounts[i].m_Archive, path_hash, path, offset, size, buffer, nread), &result))
                return result;
        }
        const MemoryFile* file = ctx->m_Files.Get(path_hash);
        if (file == 0x0)
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        uint32_t count = 0;
        // Testing the offset first keeps the subtraction from wrapping. For a 100-byte file,
        // offset 90 with size 20 gives 10 bytes, and offset 100 gives 0 bytes with RESULT_OK, so
        // the end of the file is not an error.
        if (offset < file->m_Size)
        {
            count = file->m_Size - offset;
            if (count > size)
                count = size;
            memcpy(buffer, file->m_Data + offset, count);
        }
        *nread = count;
        return dmResource::RESULT_OK;
    }

    dmResource::Result AddFile(HContext ctx, HashValue64 path_hash, uint32_t size, const void* resource)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        // The first registration wins; a second one for the same path changes nothing. Mounts are
        // not consulted, so a path that a mount already has can be added but stays shadowed.
        if (ctx->m_Files.Get(path_hash))
            return dmResource::RESULT_ALREADY_REGISTERED;
        if (ctx->m_Files.Full())
        {
            // Grows by 8 entries at a time with about two thirds as many buckets: the first call
            // gives capacity 8 and 2 * 8 / 3 = 5 buckets, the next growth 16 and 10.
            uint32_t capacity = ctx->m_Files.Capacity() + 8;
            ctx->m_Files.SetCapacity(2 * capacity / 3, capacity);
        }
        MemoryFile file = { (const uint8_t*)resource, size };
        ctx->m_Files.Put(path_hash, file);
        return dmResource::RESULT_OK;
    }

    dmResource::Result RemoveFile(HContext ctx, HashValue64 path_hash)
    {
        DM_MUTEX_SCOPED_LOCK(ctx->m_Mutex);
        if (ctx->m_Files.Get(path_hash) == 0x0)
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        // Forgets the entry only; the memory belongs to the code that added it and may be released
        // after this returns.
        ctx->m_Files.Erase(path_hash);
        return dmResource::RESULT_OK;
    }
}
