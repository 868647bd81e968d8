// The dependency walk over the mounts' manifests. Under the mounts' mutex.

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "resource/resource_manifest.h"
#include "resource/resource_mounts.h"
#include "resource/resource_private.h"

// The dependency walk over the manifests of the mounts.
namespace dmResourceMounts
{
    // State of one walk, shared by every recursion level through a pointer. It lives on the stack
    // of GetDependencies, so the callback runs before that call returns and while the mounts'
    // mutex is held.
    struct DependencyWalk
    {
        HContext                     m_Mounts;
        const SGetDependenciesParams* m_Params;
        FGetDependency               m_Callback;
        void*                        m_Context;
        dmHashTable64<bool>          m_Visited;   // url hash -> served by a mount
    };

    // Without an entry the digest is null and its length 0. With one, the digest points into the
    // manifest's entry, and the result struct itself is gone once the callback returns, so a
    // callback that needs the data later must copy it.
    static void Report(DependencyWalk* walk, HashValue64 url_hash, dmResource::Manifest* manifest,
                       const dmLiveUpdateDDF::ResourceEntry* entry, bool missing)
    {
        SGetDependenciesResult result;
        result.m_UrlHash = url_hash;
        result.m_HashDigest = entry ? entry->m_Hash.m_Data.m_Data : 0x0;
        result.m_HashDigestLength = entry ? dmResource::GetEntryHashLength(manifest) : 0;
        result.m_Missing = missing;
        walk->m_Callback(walk->m_Context, &result);
    }

    // Asks the mounts for the size and takes success as proof that the bytes can be found.
    // GetResourceSize takes the mutex that GetDependencies already holds, which works because it
    // is recursive.
    static bool IsServed(DependencyWalk* walk, HashValue64 url_hash, const dmLiveUpdateDDF::ResourceEntry* entry)
    {
        uint32_t size = 0;
        const char* path = entry ? entry->m_Url : "";
        return GetResourceSize(walk->m_Mounts, url_hash, path, &size) == dmResource::RESULT_OK;
    }

    // Asks each mount's manifest for the direct dependencies of url_hash, highest priority first.
    // A mount without a manifest, or whose manifest fails the lookup, is skipped. A recursive call
    // starts again at mount 0, because another mount may know more about the dependency.
    static void Walk(DependencyWalk* walk, HashValue64 url_hash, bool is_start)
    {
        const SGetDependenciesParams* params = walk->m_Params;
        bool reported_start = false;
        uint32_t mount_count = GetNumMounts(walk->m_Mounts);
        for (uint32_t m = 0; m < mount_count; ++m)
        {
            SGetMountResult mount;
            if (GetMountByIndex(walk->m_Mounts, m, &mount) != dmResource::RESULT_OK)
                continue;
            dmResource::Manifest* manifest = 0x0;
            if (dmResourceProvider::GetManifest(mount.m_Mount, &manifest) != dmResourceProvider::RESULT_OK || manifest == 0x0)
                continue;
            dmArray<HashValue64> dependencies;
            if (dmResource::GetDependencies(manifest, url_hash, dependencies) != dmResource::RESULT_OK)
                continue;

            // The start is reported once, from the first manifest that knows it, and ahead of its
            // dependencies. With m_OnlyMissing it is reported even when served, then with
            // m_Missing false.
            if (is_start && params->m_IncludeRequestedUrl && !reported_start)
            {
                reported_start = true;
                const dmLiveUpdateDDF::ResourceEntry* entry = dmResource::FindEntry(manifest, url_hash);
                bool missing = params->m_OnlyMissing && !IsServed(walk, url_hash, entry);
                Report(walk, url_hash, manifest, entry, missing);
            }

            for (uint32_t i = 0; i < dependencies.Size(); ++i)
            {
                HashValue64 dependency = dependencies[i];
                // Get returns a pointer to the value, so this tests for presence: a url stored as
                // false counts as visited too.
                if (walk->m_Visited.Get(dependency))
                    continue;
                const dmLiveUpdateDDF::ResourceEntry* entry = dmResource::FindEntry(manifest, dependency);
                bool served = params->m_OnlyMissing ? IsServed(walk, dependency, entry) : true;
                // Grows in steps of 64: a full table of 64 goes to 128 entries and 85 buckets.
                if (walk->m_Visited.Full())
                {
                    uint32_t capacity = walk->m_Visited.Capacity() + 64;
                    walk->m_Visited.SetCapacity(2 * capacity / 3, capacity);
                }
                // Stored before the recursion below, so two resources that depend on each other
                // end the walk instead of recursing forever.
                walk->m_Visited.Put(dependency, served);

                if (!(served && params->m_OnlyMissing))
                {
                    if (entry == 0x0)
                        dmLogError("Couldn't get entry for dependency %016llx in manifest from %016llx",
                                   (unsigned long long)dependency, (unsigned long long)url_hash);
                    Report(walk, dependency, manifest, entry, !served);
                }
                if (params->m_Recursive && entry && entry->m_Dependants.m_ArrayCount > 0)
                    Walk(walk, dependency, false);
            }
        }
    }

    // Returns RESULT_OK even when no manifest knows the url; the callback is then not called.
    dmResource::Result GetDependencies(HContext ctx, const SGetDependenciesParams* params,
                                       FGetDependency callback, void* callback_context)
    {
        DM_MUTEX_SCOPED_LOCK(GetMutex(ctx));
        DependencyWalk walk;
        walk.m_Mounts = ctx;
        walk.m_Params = params;
        walk.m_Callback = callback;
        walk.m_Context = callback_context;
        walk.m_Visited.SetCapacity(43, 64);
        Walk(&walk, params->m_UrlHash, true);
        return dmResource::RESULT_OK;
    }
}
