#ifndef DM_RESOURCE_FILE_H
#define DM_RESOURCE_FILE_H

#include <stdint.h>
#include <stdio.h>

// The plain file access the archive and manifest readers need. Results use
// the numbering of the system results (0 success, -2 no such file, -5 read
// error, -21 buffer too small, -1000 anything else).
namespace dmResourceFile
{
    enum Result : int32_t
    {
        RESULT_OK      = 0,
        RESULT_NOENT   = -2,
        RESULT_IO      = -5,
        RESULT_INVAL   = -21,
        RESULT_UNKNOWN = -1000,
    };

    // Copies path into buffer (cut to fit); RESULT_OK when that file
    // exists, else RESULT_NOENT.
    Result ResolveMountFileName(char* buffer, uint32_t buffer_size, const char* path);

    // Size of a regular file (low 32 bits); RESULT_NOENT otherwise.
    Result ResourceSize(const char* path, uint32_t* size);

    // Reads the whole file; RESULT_INVAL (size 0) when it does not fit.
    Result LoadResource(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size);

    // Opens a file for binary reading with 64-bit offsets, or null.
    FILE* FileOpen64(const char* path);

    // Size of an open file; false when it cannot be told.
    bool FileSize(FILE* file, uint64_t* size);
}

#endif
