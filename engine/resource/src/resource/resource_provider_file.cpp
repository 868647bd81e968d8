#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "dlib/dstrings.h"
#include "resource/resource_private.h"
#include "resource/resource_provider.h"

// Loose files below the folder of a "file" URI.
namespace dmResourceProviderFile
{
    using namespace dmResourceProvider;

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
        memcpy(&archive->m_Uri, uri, sizeof(archive->m_Uri));
        *out_archive = archive;
        return RESULT_OK;
    }

    static Result Unmount(HArchiveInternal internal)
    {
        delete (FileArchive*)internal;
        return RESULT_OK;
    }

    static void MakeFilePath(FileArchive* archive, const char* path, char* buffer, uint32_t size)
    {
        dmSnPrintf(buffer, size, "%s%s%s", archive->m_Uri.m_Location, archive->m_Uri.m_Path, path);
    }

    static Result ErrnoResult(int error)
    {
        return error == ENOENT || error == ENOTDIR ? RESULT_NOT_FOUND : RESULT_IO_ERROR;
    }

    // The size of a regular file.
    static Result FileSize(const char* file_path, uint32_t* file_size)
    {
        struct stat st;
        if (stat(file_path, &st) != 0)
            return ErrnoResult(errno);
        if (!S_ISREG(st.st_mode))
            return RESULT_NOT_FOUND;
        *file_size = (uint32_t)st.st_size;
        return RESULT_OK;
    }

    static Result GetFileSize(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t* file_size)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        MakeFilePath((FileArchive*)internal, path, file_path, sizeof(file_path));
        return FileSize(file_path, file_size);
    }

    static Result ReadAt(const char* file_path, uint32_t offset, uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        FILE* file = fopen(file_path, "rb");
        if (file == 0x0)
            return ErrnoResult(errno);
        Result r = RESULT_OK;
        if (fseek(file, (long)offset, SEEK_SET) != 0)
            r = RESULT_IO_ERROR;
        else
        {
            *nread = (uint32_t)fread(buffer, 1, size, file);
            if (ferror(file))
                r = RESULT_IO_ERROR;
        }
        fclose(file);
        return r;
    }

    static Result ReadFile(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        MakeFilePath((FileArchive*)internal, path, file_path, sizeof(file_path));
        uint32_t file_size = 0;
        Result r = FileSize(file_path, &file_size);
        if (r != RESULT_OK)
            return r;
        if (buffer_size < file_size)
            return RESULT_IO_ERROR;
        uint32_t nread = 0;
        r = ReadAt(file_path, 0, file_size, buffer, &nread);
        if (r == RESULT_OK && nread != file_size)
            r = RESULT_IO_ERROR;
        return r;
    }

    static Result ReadFilePartial(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t offset,
                                  uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        char file_path[dmResource::RESOURCE_PATH_MAX * 2];
        MakeFilePath((FileArchive*)internal, path, file_path, sizeof(file_path));
        uint32_t file_size = 0;
        Result r = FileSize(file_path, &file_size);
        if (r != RESULT_OK)
            return r;
        *nread = 0;
        if (offset >= file_size || size == 0)
            return RESULT_OK;
        return ReadAt(file_path, offset, size, buffer, nread);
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
