#ifndef ENGINE_CONTEXT_H
#define ENGINE_CONTEXT_H

// The engine_context module's device and engine queries. Main thread.

#include <stdint.h>

struct lua_State;

// Device facts, each asked of the system at the time of the call.
namespace dmEngineContext
{
    // Physical processor cores (distinct package/core pairs of sysfs);
    // 0 when unknown.
    int32_t CpuCoresNumber();
    // The machine's architecture name (uname).
    const char* CpuType();
    // Pixels per inch from the user-interface idiom and the screen scale.
    double CurrentScreenDpi();
    // Physical memory in bytes.
    uint64_t RamSize();
    // Free physical memory in bytes; 0 when unknown.
    uint64_t FreeRamSize();
    // Resident memory of the process in bytes; 0 when unknown.
    uint64_t MemoryUsage();
    // Processor time of the process's threads since the previous call (the
    // first call: since the process started) over the wall time between
    // them; 1.0 is one core fully used.
    double CpuUsage();
    // Bytes free for the user on the volume of path; 0 when the query fails.
    uint64_t StorageFreeSpace(const char* path);
    // The folder whose volume get_storage_free_space reports: $HOME, or the
    // user's entry in the password database.
    const char* HomeDirectory();

    // The highest GL ES version a context can be made for: 3, 2 or 0.
    int GlesVersion();

    // Registers the module engine_context in L; the stack is left as found.
    void OpenModule(lua_State* L);
}

#endif
