#ifndef DM_RESOURCE_MOUNTS_H
#define DM_RESOURCE_MOUNTS_H

// The ordered mounts and file reads through them. Any thread, under the mounts' mutex.

#include <stdint.h>

#include "dlib/hash_types.h"
#include "dlib/mutex.h"
#include "resource/resource.h"
#include "resource/resource_provider.h"

// The ordered list of mounts (highest priority first) and the table of
// files that live only in memory. Every call holds the recursive mutex.
namespace dmResourceMounts
{
    typedef ResourceMountsContext* HContext;

    struct SGetMountResult
    {
        HashValue64                  m_NameHash;
        dmResourceProvider::HArchive m_Mount;
        int32_t                      m_Priority;
    };

    typedef dmResource::SGetDependenciesParams SGetDependenciesParams;
    typedef dmResource::SGetDependenciesResult SGetDependenciesResult;
    typedef dmResource::FGetDependency         FGetDependency;

    HContext        Create(dmResourceProvider::HArchive base_archive);
    void            Destroy(HContext ctx);
    dmMutex::HMutex GetMutex(HContext ctx);

    dmResource::Result AddMount(HContext ctx, HashValue64 name_hash, dmResourceProvider::HArchive archive, int32_t priority);
    dmResource::Result RemoveMount(HContext ctx, dmResourceProvider::HArchive archive);
    dmResource::Result RemoveAndUnmountByNameHash(HContext ctx, HashValue64 name_hash);
    uint32_t           GetNumMounts(HContext ctx);
    dmResource::Result GetMountByIndex(HContext ctx, uint32_t index, SGetMountResult* result);

    dmResource::Result GetResourceSize(HContext ctx, HashValue64 path_hash, const char* path, uint32_t* resource_size);
    dmResource::Result ReadResource(HContext ctx, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size);
    dmResource::Result ReadResourcePartial(HContext ctx, HashValue64 path_hash, const char* path, uint32_t offset,
                                           uint32_t size, uint8_t* buffer, uint32_t* nread);

    // The bytes are referenced, not copied.
    dmResource::Result AddFile(HContext ctx, HashValue64 path_hash, uint32_t size, const void* resource);
    dmResource::Result RemoveFile(HContext ctx, HashValue64 path_hash);

    dmResource::Result GetDependencies(HContext ctx, const SGetDependenciesParams* params,
                                       FGetDependency callback, void* callback_context);
}

#endif
