// The POSIX file calls behind the system helpers. Any thread.

#include "sys_posix.h"

#include "dstrings.h"
#include "path.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dmSysPosix
{
    using namespace dmSys;

    // The text belongs to the process environment and is not a copy: the caller must not free it,
    // and a later change to that variable can invalidate it.
    char* GetEnv(const char* name)
    {
        return getenv(name);
    }

    Result GetHostFileName(char* buffer, uint32_t buffer_size, const char* path)
    {
        dmStrlCpy(buffer, path, buffer_size);
        // Normalising works in place on the copy already cut to buffer_size, so the caller's path
        // is never written to.
        dmPath::Normalize(buffer, buffer, buffer_size);
        return SYS_RESULT_OK;
    }

    Result Rename(const char* destination, const char* source)
    {
        // The system call takes the old name first, the reverse of this function's parameters.
        return rename(source, destination) == 0 ? SYS_RESULT_OK : SYS_RESULT_UNKNOWN;
    }

    bool Exists(const char* path)
    {
        struct stat st;
        // stat follows links, so a link whose target is gone counts as not existing.
        return stat(path, &st) == 0;
    }

    Result ResourceSize(const char* path, uint32_t* size_out)
    {
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return SYS_RESULT_NOENT;
        // A size of 4294967295 still passes and one byte more gives SYS_RESULT_FBIG; *size_out is
        // written only on success.
        if ((uint64_t)st.st_size > UINT32_MAX)
            return SYS_RESULT_FBIG;
        *size_out = (uint32_t)st.st_size;
        return SYS_RESULT_OK;
    }

    Result LoadResource(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size_out)
    {
        *size_out = 0;
        struct stat st;
        if (stat(path, &st) != 0)
            return ErrnoToResult(errno);
        if (!S_ISREG(st.st_mode))
            return SYS_RESULT_NOENT;
        // Compared in 64 bits: a file beyond 4 GiB never fits a buffer.
        uint64_t file_size = (uint64_t)st.st_size;
        // A buffer of exactly the file's size is enough, since no NUL is added after the data.
        if ((uint64_t)buffer_size < file_size)
            return SYS_RESULT_INVAL;

        FILE* file = fopen(path, "rb");
        if (!file)
            return ErrnoToResult(errno);
        size_t count = fread(buffer, 1, (size_t)file_size, file);
        fclose(file);
        // The file can change between stat and the read: one that shrank gives a short count and
        // an I/O error, one that grew is read only up to the size measured.
        if (count != file_size)
            return SYS_RESULT_IO;
        *size_out = (uint32_t)file_size;
        return SYS_RESULT_OK;
    }

    Result LoadResourcePartial(const char* path, uint32_t offset, uint32_t size, void* buffer, uint32_t* size_out)
    {
        if (size == 0 || buffer == 0)
            return SYS_RESULT_INVAL;
        struct stat st;
        if (stat(path, &st) != 0)
            return ErrnoToResult(errno);
        if (!S_ISREG(st.st_mode))
            return SYS_RESULT_NOENT;

        FILE* file = fopen(path, "rb");
        if (!file)
            return SYS_RESULT_NOENT;
        // Seeking past the end succeeds, and the read then returns nothing. For a 100-byte file,
        // offset 80 with size 50 gives 20 bytes, and offset 200 gives 0 bytes, both with
        // SYS_RESULT_OK.
        if (fseeko(file, (off_t)offset, SEEK_SET) != 0)
        {
            // Saved first, because fclose may overwrite errno.
            int error = errno;
            fclose(file);
            return ErrnoToResult(error);
        }
        size_t count = fread(buffer, 1, size, file);
        // A short count alone does not tell the end of the file from a read error; ferror does,
        // and must be asked before the stream is closed.
        bool failed = ferror(file) != 0;
        int error = errno;
        fclose(file);
        if (failed)
            return ErrnoToResult(error);
        *size_out = (uint32_t)count;
        return SYS_RESULT_OK;
    }

    Result Mkdir(const char* path, uint32_t mode)
    {
        // Creates one level only, so the parent must exist; the process's umask can clear bits of
        // mode.
        return mkdir(path, (mode_t)mode) == 0 ? SYS_RESULT_OK : ErrnoToResult(errno);
    }

    Result IsDir(const char* path)
    {
        struct stat st;
        if (stat(path, &st) != 0)
            return ErrnoToResult(errno);
        return S_ISDIR(st.st_mode) ? SYS_RESULT_OK : SYS_RESULT_UNKNOWN;
    }

    Result Unlink(const char* path)
    {
        return unlink(path) == 0 ? SYS_RESULT_OK : ErrnoToResult(errno);
    }

    Result Stat(const char* path, StatInfo* info)
    {
        struct stat st;
        if (stat(path, &st) != 0)
            return SYS_RESULT_NOENT;
        info->m_Size = (uint64_t)st.st_size;
        info->m_Mode = (uint32_t)st.st_mode;
        // Times are narrowed to 32 bits, while the size keeps 64.
        info->m_AccessTime = (uint32_t)st.st_atime;
        info->m_ModifiedTime = (uint32_t)st.st_mtime;
        return SYS_RESULT_OK;
    }
}
