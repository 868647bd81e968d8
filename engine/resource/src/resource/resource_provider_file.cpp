// The file provider: loose files below a folder. Reads from any thread.

#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/sys.h"
#include "resource/resource_private.h"
#include "resource/resource_provider.h"

// Loose files below the folder of a "file" URI.
namespace dmResourceProviderFile
{
    using namespace dmResourceProvider;

    // An archive is only a copy of the mount URI. No file handle is kept between calls, so each
    // size query or read resolves its path again.
    struct FileArchive
    {
        dmURI::Parts m_Uri;
    };

    static bool CanMount(const dmURI::Parts* uri)
    {
        return strcmp(uri->m_Scheme, "file") == 0;
    }

    static Result Mount(const dmURI::Parts* uri, HArchive base_archive, HArchiveInternal* out_archive)
    {
        if (!CanMount(uri))
            return RESULT_NOT_SUPPORTED;
        FileArchive* archive = new FileArchive;
        // Copied whole, so the archive does not depend on the caller's URI after the mount.
        memcpy(&archive->m_Uri, uri, sizeof(archive->m_Uri));
        *out_archive = archive;
        return RESULT_OK;
    }

    static Result Unmount(HArchiveInternal internal)
    {
        // The handle is cast back to the type Mount allocated, so that delete matches the new
        // there.
        delete (FileArchive*)internal;
        return RESULT_OK;
    }

    // The mounted file name of a resource path; false when there is none.
    static bool ResolvePath(FileArchive* archive, const char* path, char* buffer, uint32_t size)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        // The three parts are joined with no separator, so the slash must come from the parts
        // themselves: base path "/assets" and resource "/a.bin" give "/assets/a.bin".
        dmSnPrintf(file_path, sizeof(file_path), "%s%s%s", archive->m_Uri.m_Location, archive->m_Uri.m_Path, path);
        return dmSys::ResolveMountFileName(buffer, size, file_path) == dmSys::SYS_RESULT_OK;
    }

    // Keeps a missing file apart from a failed read: only NOENT becomes RESULT_NOT_FOUND, and
    // every other failure is an I/O error.
    static Result FromSys(dmSys::Result r)
    {
        if (r == dmSys::SYS_RESULT_OK)
            return RESULT_OK;
        return r == dmSys::SYS_RESULT_NOENT ? RESULT_NOT_FOUND : RESULT_IO_ERROR;
    }

    // Files are found by name here, so path_hash plays no part. A path that cannot be resolved
    // counts as not found.
    static Result GetFileSize(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t* file_size)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        if (!ResolvePath((FileArchive*)internal, path, file_path, sizeof(file_path)))
            return RESULT_NOT_FOUND;
        return FromSys(dmSys::ResourceSize(file_path, file_size));
    }

    static Result ReadFile(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        if (!ResolvePath((FileArchive*)internal, path, file_path, sizeof(file_path)))
            return RESULT_NOT_FOUND;
        uint32_t nread = 0;
        return FromSys(dmSys::LoadResource(file_path, buffer, buffer_size, &nread));
    }

    static Result ReadFilePartial(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t offset,
                                  uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        if (!ResolvePath((FileArchive*)internal, path, file_path, sizeof(file_path)))
            return RESULT_NOT_FOUND;
        // An empty range reads nothing, but the size query still runs, so a missing file is
        // reported instead of passing as a successful read of 0 bytes.
        if (size == 0)
        {
            uint32_t file_size;
            *nread = 0;
            return FromSys(dmSys::ResourceSize(file_path, &file_size));
        }
        return FromSys(dmSys::LoadResourcePartial(file_path, offset, size, buffer, nread));
    }

    void Setup(ArchiveLoader* loader)
    {
        loader->m_CanMount = CanMount;
        loader->m_Mount = Mount;
        loader->m_Unmount = Unmount;
        loader->m_GetFileSize = GetFileSize;
        loader->m_ReadFile = ReadFile;
        loader->m_ReadFilePartial = ReadFilePartial;
    }
}
