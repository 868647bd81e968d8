/*
 * Wraps stat and stdio calls and turns their failures into a small set of result codes. The
 * functions share no state, and each path-based call examines the file afresh, so a size obtained
 * earlier can be outdated by the time the file is loaded. LoadResource therefore checks the size
 * again itself.
 */
#include "resource/resource_file.h"

#include <errno.h>
#include <sys/stat.h>

#include "dlib/dstrings.h"

namespace dmResourceFile
{
    static Result FromErrno(int error)
    {
        return error == ENOENT ? RESULT_NOENT : RESULT_UNKNOWN;
    }

    Result ResolveMountFileName(char* buffer, uint32_t buffer_size, const char* path)
    {
        dmStrlCpy(buffer, path, buffer_size);
        struct stat info;
        return stat(buffer, &info) == 0 ? RESULT_OK : RESULT_NOENT;
    }

    Result ResourceSize(const char* path, uint32_t* size)
    {
        struct stat info;
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
            return RESULT_NOENT;
        *size = (uint32_t)info.st_size;
        return RESULT_OK;
    }

    Result LoadResource(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size)
    {
        *size = 0;
        struct stat info;
        if (stat(path, &info) != 0)
            return FromErrno(errno);
        if (!S_ISREG(info.st_mode))
            return RESULT_NOENT;
        // Refuses instead of reading a part: a 101-byte file with a 100-byte buffer leaves the
        // buffer untouched.
        if ((uint64_t)info.st_size > buffer_size)
            return RESULT_INVAL;
        FILE* file = fopen(path, "rb");
        if (!file)
            return FromErrno(errno);
        size_t read = fread(buffer, 1, (size_t)info.st_size, file);
        // A short count without a stream error, as when the file shrinks after stat, is also a
        // failure.
        bool failed = ferror(file) != 0 || read != (size_t)info.st_size;
        fclose(file);
        if (failed)
            return RESULT_IO;
        *size = (uint32_t)read;
        return RESULT_OK;
    }

    FILE* FileOpen64(const char* path)
    {
        return fopen64(path, "rb");
    }

    bool FileSize(FILE* file, uint64_t* size)
    {
        struct stat64 info;
        if (fstat64(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        *size = (uint64_t)info.st_size;
        return true;
    }
}
