/*
 * Declares file and environment helpers that report through dmSys result codes, flags, pointers
 * and out parameters. They keep no state of their own, so no set-up call or calling order is
 * needed. Callers supply the buffers that paths and file contents are written into.
 */
#ifndef DM_SYS_POSIX_H
#define DM_SYS_POSIX_H

#include "dlib/sys.h"

// The portable part of dmSys: the functions of the same names forward here.
namespace dmSysPosix
{
    char* GetEnv(const char* name);
    dmSys::Result GetHostFileName(char* buffer, uint32_t buffer_size, const char* path);
    dmSys::Result Rename(const char* destination, const char* source);
    bool Exists(const char* path);
    dmSys::Result ResourceSize(const char* path, uint32_t* size_out);
    dmSys::Result LoadResource(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size_out);
    dmSys::Result LoadResourcePartial(const char* path, uint32_t offset, uint32_t size, void* buffer, uint32_t* size_out);
    dmSys::Result Mkdir(const char* path, uint32_t mode);
    dmSys::Result IsDir(const char* path);
    dmSys::Result Unlink(const char* path);
    dmSys::Result Stat(const char* path, dmSys::StatInfo* info);
}

#endif
