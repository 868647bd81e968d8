#ifndef DM_RESOURCE_PROVIDER_H
#define DM_RESOURCE_PROVIDER_H

// Resource providers: archive, file, zip and HTTP mounts. Main thread for mounts; reads from any
// thread.

#include <stdint.h>

#include "dlib/hash_types.h"
#include "dlib/uri.h"
#include "resource/resource.h"

namespace dmResource { struct Manifest; }

// Resource providers: the ways file bytes reach the factory (an archive,
// a folder, an HTTP location, a zip file). Each provider is one static
// record linked into a global list at start-up.
namespace dmResourceProvider
{
    enum Result : int32_t
    {
        RESULT_OK            = 0,
        RESULT_NOT_SUPPORTED = -1,
        RESULT_NOT_FOUND     = -2,
        RESULT_IO_ERROR      = -3,
        RESULT_INVAL_ERROR   = -4,
        RESULT_ERROR_UNKNOWN = -1000,
    };

    struct Archive;
    typedef Archive* HArchive;
    // A provider's own handle of one mounted location.
    typedef void* HArchiveInternal;

    struct ArchiveLoaderParams
    {
        HResourceFactory    m_Factory;
        dmHttpCache::Cache* m_HttpCache;
    };

    struct ArchiveLoader;

    typedef Result (*FInitialize)(ArchiveLoaderParams* params, ArchiveLoader* loader);
    typedef Result (*FFinalize)(ArchiveLoaderParams* params, ArchiveLoader* loader);
    typedef bool   (*FCanMountUri)(const dmURI::Parts* uri);
    typedef Result (*FMount)(const dmURI::Parts* uri, HArchive base_archive, HArchiveInternal* out_archive);
    typedef Result (*FUnmount)(HArchiveInternal archive);
    typedef Result (*FGetManifest)(HArchiveInternal archive, dmResource::Manifest** out_manifest);
    typedef Result (*FGetFileSize)(HArchiveInternal archive, HashValue64 path_hash, const char* path, uint32_t* file_size);
    typedef Result (*FReadFile)(HArchiveInternal archive, HashValue64 path_hash, const char* path,
                                uint8_t* buffer, uint32_t buffer_size);
    typedef Result (*FReadFilePartial)(HArchiveInternal archive, HashValue64 path_hash, const char* path,
                                       uint32_t offset, uint32_t size, uint8_t* buffer, uint32_t* nread);

    struct ArchiveLoader
    {
        HashValue64      m_NameHash;
        FInitialize      m_Initialize;
        FFinalize        m_Finalize;
        FCanMountUri     m_CanMount;
        FMount           m_Mount;
        FUnmount         m_Unmount;
        FGetManifest     m_GetManifest;
        FGetFileSize     m_GetFileSize;
        FReadFile        m_ReadFile;
        FReadFilePartial m_ReadFilePartial;
        ArchiveLoader*   m_Next;

        // Asserts that every required function is set.
        void Verify() const;
    };

    // A mounted location: the provider, its handle and the URI it came from.
    struct Archive
    {
        ArchiveLoader*   m_Loader;
        HArchiveInternal m_Internal;
        dmURI::Parts     m_Uri;
    };

    // Fills the remaining functions of a provider record.
    typedef void (*FSetup)(ArchiveLoader* loader);

    void Register(ArchiveLoader* loader, uint32_t size, const char* name, FSetup setup,
                  FInitialize initialize, FFinalize finalize);
    ArchiveLoader* GetLoadersHead();

    Result InitializeLoaders(ArchiveLoaderParams* params);
    Result FinalizeLoaders(ArchiveLoaderParams* params);
    ArchiveLoader* FindLoaderByName(HashValue64 name_hash);

    bool   CanMountUri(ArchiveLoader* loader, const dmURI::Parts* uri);
    Result CreateMount(ArchiveLoader* loader, const dmURI::Parts* uri, HArchive base_archive, HArchive* out_archive);
    // Why the last CreateMount of a URI failed, in the provider's words ("FILE:
    // what is wrong"); "" when it gave none. Main thread.
    const char* GetMountFailure();
    void SetMountFailure(const char* text);
    Result CreateMount(ArchiveLoader* loader, HArchiveInternal internal, HArchive* out_archive);
    Result Unmount(HArchive archive);

    Result GetFileSize(HArchive archive, HashValue64 path_hash, const char* path, uint32_t* file_size);
    Result ReadFile(HArchive archive, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size);
    Result ReadFilePartial(HArchive archive, HashValue64 path_hash, const char* path, uint32_t offset,
                           uint32_t size, uint8_t* buffer, uint32_t* nread);
    Result GetManifest(HArchive archive, dmResource::Manifest** out_manifest);
    Result GetUri(HArchive archive, dmURI::Parts* out_uri);
}

// Setup functions of the built-in providers.
namespace dmResourceProviderArchive
{
    void Setup(dmResourceProvider::ArchiveLoader* loader);
    // An archive over buffers in memory (the factory's built-in content).
    dmResourceProvider::Result CreateArchive(const uint8_t* manifest, uint32_t manifest_size,
                                             const uint8_t* index, uint32_t index_size,
                                             const uint8_t* data, uint32_t data_size,
                                             dmResourceProvider::HArchiveInternal* out_archive);
}
namespace dmResourceProviderFile    { void Setup(dmResourceProvider::ArchiveLoader* loader); }
namespace dmResourceProviderHttp
{
    void Setup(dmResourceProvider::ArchiveLoader* loader);
    dmResourceProvider::Result Initialize(dmResourceProvider::ArchiveLoaderParams* params, dmResourceProvider::ArchiveLoader* loader);
    dmResourceProvider::Result Finalize(dmResourceProvider::ArchiveLoaderParams* params, dmResourceProvider::ArchiveLoader* loader);
}
namespace dmResourceProviderZip
{
    // The zip entry that holds a live-update zip's manifest.
    extern const char* LIVEUPDATE_ARCHIVE_MANIFEST_FILENAME;
    void Setup(dmResourceProvider::ArchiveLoader* loader);
}

#endif
