#ifndef DM_RESOURCE_PRIVATE_H
#define DM_RESOURCE_PRIVATE_H

// The resource factory's record. Main thread; the mounts and load buffer have their own locks.

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "dlib/message.h"
#include "dlib/mutex.h"
#include "dlib/uri.h"
#include "resource/resource.h"
#include "resource/resource_mounts.h"

#define DLIB_LOG_DOMAIN "RESOURCE"
#include "dlib/log.h"

const uint32_t RESOURCE_MAX_TYPES = 128;

struct ResourceReloadedCallbackPair
{
    FResourceReloadedCallback m_Callback;
    void*                     m_UserData;
};

struct ResourceFactory
{
    dmHashTable64<ResourceDescriptor>*         m_Resources;
    dmHashTable<uintptr_t, HashValue64>*       m_ResourceToHash;
    dmHashTable64<const char*>*                m_ResourceHashToFilename;
    dmArray<ResourceReloadedCallbackPair>*     m_ResourceReloadedCallbacks;
    ResourceType                               m_ResourceTypes[RESOURCE_MAX_TYPES];
    uint32_t                                   m_ResourceTypesCount;
    uint32_t                                   m_MaxResources;
    dmMutex::HMutex                            m_LoadMutex;
    dmHttpCache::Cache*                        m_HttpCache;
    JobContext*                                m_JobContext;
    dmMessage::HSocket                         m_Socket;
    dmURI::Parts                               m_UriParts;
    dmArray<const char*>                       m_GetResourceStack;
    uint32_t                                   m_GetResourceDepth;
    dmArray<char>                              m_Buffer;
    dmResourceMounts::HContext                 m_Mounts;
    dmResourceProvider::HArchive               m_BuiltinMount;
    dmResourceProvider::HArchive               m_BaseArchiveMount;
    uint16_t                                   m_Version;
};

namespace dmResource
{
    // Capacity the shared load buffer is brought back to between loads.
    const uint32_t DEFAULT_BUFFER_SIZE = 1024 * 1024;

    // The file whose load asks for a path and, when known, the field of
    // that file naming it; both may be null. Refusal lines name them as
    // "named by FILE: FIELD".
    struct Naming
    {
        const char* m_File;
        const char* m_Field;
    };

    // The type registered for the path's extension: -4 without one, -7 for
    // an unregistered one (both logged).
    Result FindTypeForPath(HFactory factory, const char* canonical_path, const char* path, const Naming& naming, HResourceType* type);

    // Get of path that naming names; the file defaults to the resource
    // whose load asks for it.
    Result GetNamed(HFactory factory, const char* path, const Naming& naming, void** resource);

    // Inserts a created resource into the tables and gives it a version.
    Result InsertResource(HFactory factory, const char* canonical_path, HashValue64 canonical_path_hash,
                          HResourceDescriptor descriptor);

    // Logs the max-resources line when the table is full.
    bool   CheckTableFull(HFactory factory);

    // The next value of the factory's version counter.
    uint16_t NextVersion(HFactory factory);

    // Calls the type's destroy function for the descriptor.
    void   DestroyResource(HFactory factory, HResourceDescriptor descriptor);
}

#endif
