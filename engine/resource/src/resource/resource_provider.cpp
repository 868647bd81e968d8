// The provider registry and the calls forwarded to a mount's provider. Main thread for mounts;
// reads from any thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "resource/resource_private.h"
#include "resource/resource_provider.h"

namespace dmResourceProvider
{
    // The list is threaded through the records' own m_Next, so linking allocates nothing and a
    // record must live as long as it is linked. Null is a constant initialiser, so the head is
    // ready before the Registrar constructors below run during start-up.
    static ArchiveLoader* g_LoadersHead = 0x0;

    // The initialise, finalise and manifest functions are not asserted because their callers test
    // them for null. The functions asserted here are called without such a test.
    void ArchiveLoader::Verify() const
    {
        dmAssert(m_NameHash != 0);
        dmAssert(m_Mount != 0x0);
        dmAssert(m_Unmount != 0x0);
        dmAssert(m_GetFileSize != 0x0);
        dmAssert(m_ReadFile != 0x0);
        dmAssert(m_ReadFilePartial != 0x0);
    }

    // Links the caller's record in place, without a copy, so each record may be registered only
    // once: a second call for the head record would set its m_Next to itself, and the list walks
    // below would not end.
    void Register(ArchiveLoader* loader, uint32_t size, const char* name, FSetup setup,
                  FInitialize initialize, FFinalize finalize)
    {
        dmAssert(size >= sizeof(ArchiveLoader));
        // Clearing comes before the fields are stored, so a function that setup leaves out is null
        // when Verify looks at it.
        memset(loader, 0, sizeof(*loader));
        loader->m_NameHash = dmHashString64(name);
        loader->m_Initialize = initialize;
        loader->m_Finalize = finalize;
        setup(loader);
        loader->Verify();
        // New records go in front, so FindLoaderByName returns the later of two records with the
        // same name.
        loader->m_Next = g_LoadersHead;
        g_LoadersHead = loader;
    }

    ArchiveLoader* GetLoadersHead()
    {
        return g_LoadersHead;
    }

    // Stops at the first failure, so records further down the list are then not initialised. Among
    // the built-in providers only http has an initialise function.
    Result InitializeLoaders(ArchiveLoaderParams* params)
    {
        for (ArchiveLoader* loader = g_LoadersHead; loader; loader = loader->m_Next)
        {
            if (loader->m_Initialize == 0x0)
                continue;
            Result r = loader->m_Initialize(params, loader);
            if (r != RESULT_OK)
            {
                dmLogError("Failed to initialize file provider type: %s", dmHashReverseSafe64(loader->m_NameHash));
                return r;
            }
        }
        return RESULT_OK;
    }

    // Goes on after a failure, unlike InitializeLoaders, so that each provider gets its call, and
    // returns the first failure. Results of OK, IO_ERROR and NOT_FOUND give IO_ERROR.
    Result FinalizeLoaders(ArchiveLoaderParams* params)
    {
        Result result = RESULT_OK;
        for (ArchiveLoader* loader = g_LoadersHead; loader; loader = loader->m_Next)
        {
            if (loader->m_Finalize == 0x0)
                continue;
            Result r = loader->m_Finalize(params, loader);
            if (r != RESULT_OK && result == RESULT_OK)
                result = r;
        }
        return result;
    }

    ArchiveLoader* FindLoaderByName(HashValue64 name_hash)
    {
        for (ArchiveLoader* loader = g_LoadersHead; loader; loader = loader->m_Next)
        {
            if (loader->m_NameHash == name_hash)
                return loader;
        }
        return 0x0;
    }

    bool CanMountUri(ArchiveLoader* loader, const dmURI::Parts* uri)
    {
        return loader->m_CanMount(uri);
    }

    // One buffer serves all providers. GetMountFailure returns a pointer into it, so a caller that
    // needs the text past the next mount must copy it.
    static char g_MountFailure[1024];

    const char* GetMountFailure()
    {
        return g_MountFailure;
    }

    // Text longer than 1023 characters is cut to fit the buffer with its terminator.
    void SetMountFailure(const char* text)
    {
        dmStrlCpy(g_MountFailure, text, sizeof(g_MountFailure));
    }

    // The provider opens the location first, and the Archive wrapper is allocated only on success.
    // After a failure there is nothing to unmount and out_archive is left as it was.
    Result CreateMount(ArchiveLoader* loader, const dmURI::Parts* uri, HArchive base_archive, HArchive* out_archive)
    {
        if (!loader->m_CanMount(uri))
            return RESULT_NOT_SUPPORTED;
        // Emptied before the provider runs, so that a failure it gives no words for does not show
        // the text of an earlier mount.
        g_MountFailure[0] = 0;
        HArchiveInternal internal = 0x0;
        Result r = loader->m_Mount(uri, base_archive, &internal);
        if (r != RESULT_OK)
            return r;
        Archive* archive = new Archive;
        archive->m_Loader = loader;
        archive->m_Internal = internal;
        memcpy(&archive->m_Uri, uri, sizeof(archive->m_Uri));
        *out_archive = archive;
        return RESULT_OK;
    }

    // Wraps a handle that is already open, such as one from CreateArchive, so no provider function
    // is called.
    Result CreateMount(ArchiveLoader* loader, HArchiveInternal internal, HArchive* out_archive)
    {
        Archive* archive = new Archive;
        // There is no source URI here; the zeroed parts are what GetUri later copies out.
        memset((void*)archive, 0, sizeof(*archive));
        archive->m_Loader = loader;
        archive->m_Internal = internal;
        *out_archive = archive;
        return RESULT_OK;
    }

    // The wrapper is deleted whatever the provider returns, so the handle must not be used again,
    // even after an error.
    Result Unmount(HArchive archive)
    {
        Result r = archive->m_Loader->m_Unmount(archive->m_Internal);
        delete archive;
        return r;
    }

    // The hash and the path travel together and must name the same file, since a provider may look
    // it up by either; the archive provider uses only the hash.
    Result GetFileSize(HArchive archive, HashValue64 path_hash, const char* path, uint32_t* file_size)
    {
        return archive->m_Loader->m_GetFileSize(archive->m_Internal, path_hash, path, file_size);
    }

    Result ReadFile(HArchive archive, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        return archive->m_Loader->m_ReadFile(archive->m_Internal, path_hash, path, buffer, buffer_size);
    }

    Result ReadFilePartial(HArchive archive, HashValue64 path_hash, const char* path, uint32_t offset,
                           uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        return archive->m_Loader->m_ReadFilePartial(archive->m_Internal, path_hash, path, offset, size, buffer, nread);
    }

    Result GetManifest(HArchive archive, dmResource::Manifest** out_manifest)
    {
        if (archive->m_Loader->m_GetManifest == 0x0)
            return RESULT_NOT_SUPPORTED;
        return archive->m_Loader->m_GetManifest(archive->m_Internal, out_manifest);
    }

    Result GetUri(HArchive archive, dmURI::Parts* out_uri)
    {
        memcpy(out_uri, &archive->m_Uri, sizeof(*out_uri));
        return RESULT_OK;
    }

    // The built-in providers, registered in this order so that the list
    // reads zip, http, file, archive.
    struct Registrar
    {
        Registrar(ArchiveLoader* loader, const char* name, FSetup setup, FInitialize initialize, FFinalize finalize)
        {
            Register(loader, sizeof(*loader), name, setup, initialize, finalize);
        }
    };

    // The records stand before the registrars that fill them. Statics in one file are constructed
    // in the order they are defined, and each registrar puts its record in front, so moving a line
    // below changes the order of the list.
    static ArchiveLoader g_ArchiveLoader;
    static ArchiveLoader g_FileLoader;
    static ArchiveLoader g_HttpLoader;
    static ArchiveLoader g_ZipLoader;
    static Registrar ResourceProviderArchive(&g_ArchiveLoader, "archive", dmResourceProviderArchive::Setup, 0x0, 0x0);
    static Registrar ResourceProviderFile(&g_FileLoader, "file", dmResourceProviderFile::Setup, 0x0, 0x0);
    static Registrar ResourceProviderHttp(&g_HttpLoader, "http", dmResourceProviderHttp::Setup,
                                          dmResourceProviderHttp::Initialize, dmResourceProviderHttp::Finalize);
    static Registrar ResourceProviderZip(&g_ZipLoader, "zip", dmResourceProviderZip::Setup, 0x0, 0x0);
}
