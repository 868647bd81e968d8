#ifndef DM_CRASH_PRIVATE_H
#define DM_CRASH_PRIVATE_H

// The crash dump's record layout and the state the handler writes. Written in signal context.

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "crash/crash.h"

namespace dmCrash
{
    const uint32_t DUMP_VERSION    = 3;
    const uint32_t DUMP_VERSION_V2 = 2;
    const uint32_t FILE_PATH_MAX   = 1024;

    // The dump record, stored as it lies in memory (little-endian).
    struct AppState
    {
        char     m_EngineVersion[32];
        char     m_EngineHash[128];
        char     m_DeviceModel[32];
        char     m_Manufacturer[32];
        char     m_SystemName[32];
        char     m_SystemVersion[32];
        char     m_Language[8];
        char     m_DeviceLanguage[16];
        char     m_Territory[8];
        char     m_AndroidBuildFingerprint[128];
        char     m_UserData[USERFIELD_MAX][USERFIELD_SIZE + 1];
        char     m_ModuleName[MODULES_MAX][64];
        uint64_t m_ModuleAddr[MODULES_MAX];
        int32_t  m_Signum;
        int32_t  m_PtrCount;
        uint64_t m_Ptr[PTRS_MAX];
        char     m_Extra[EXTRA_MAX];
        uint32_t m_ModuleSize[MODULES_MAX];
        uint8_t  m_Reserved0[64];
        uint32_t m_ModuleCount;
        uint32_t m_Reserved1;
    };

    // Size of a version 2 record: everything before m_ModuleSize.
    const uint32_t APP_STATE_V2_SIZE = 51144;
    const uint32_t APP_STATE_SIZE    = 51728;

    static_assert(sizeof(AppState) == APP_STATE_SIZE, "dump record size");
    static_assert(offsetof(AppState, m_UserData) == 448, "user fields");
    static_assert(offsetof(AppState, m_ModuleName) == 8640, "module names");
    static_assert(offsetof(AppState, m_ModuleAddr) == 16832, "module addresses");
    static_assert(offsetof(AppState, m_Signum) == 17856, "signal number");
    static_assert(offsetof(AppState, m_PtrCount) == 17860, "backtrace count");
    static_assert(offsetof(AppState, m_Ptr) == 17864, "backtrace");
    static_assert(offsetof(AppState, m_Extra) == 18376, "extra text");
    static_assert(offsetof(AppState, m_ModuleSize) == APP_STATE_V2_SIZE, "per-module values");
    static_assert(offsetof(AppState, m_ModuleCount) == 51720, "module count");

    struct DumpHeader
    {
        uint32_t m_Version;
        uint32_t m_Size;
    };
    static_assert(sizeof(DumpHeader) == 8, "dump header size");

    extern AppState g_AppState;
    extern AppState g_PreviousAppState;

    // Appends a module to the state's module table: the path's last
    // component cut to 63 characters. False when the table is full.
    bool AddModule(AppState* state, const char* path, uint64_t address);
    // Records the loaded images (at most MODULES_MAX) and their extents.
    void SetLoadAddrs(AppState* state);

    // Writes "module(+0xoffset) [0xaddress]" for an address into buffer,
    // terminated; returns the length. Async-signal-safe.
    uint32_t SymboliseAddress(uint64_t address, char* buffer, uint32_t capacity);

    // Installs the handler for signal, saving the old action in
    // previous[signal]; false for a signal outside 1-63.
    bool InstallSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous);
    void InstallHandler();
    // Whether the handler should return so the fault repeats.
    bool ShouldReturnToOriginalFault(int signal, const siginfo_t* info);

    // Fills backtrace and signal number and writes the dump. in_signal:
    // only async-signal-safe calls until the dump is on disk.
    void OnCrash(int signal, bool in_signal);

    // Writes the header and the record to path; false on failure (the
    // file is then removed). in_signal: messages go straight to stderr.
    bool WriteCrash(const char* path, const AppState* state, bool in_signal);

    // Calls line(context, text, length) for each line of text: split at
    // line feeds, or at carriage returns where a line has no line feed.
    void ForEachLine(const char* text, void (*line)(void* context, const char* text, uint32_t length), void* context);
}

#endif
