#ifndef DM_CRASH_H
#define DM_CRASH_H

// The crash module's interface: the application-state record, dump files and their reading.
// Main thread, except the handler, which runs in the faulting thread's signal context.

#include <stdint.h>

struct ExtensionParams;

// The crash handler: an application-state record kept from start-up on,
// written to the dump file "_crash" when the process receives a fatal
// signal (SIGSEGV, SIGBUS, SIGTRAP, SIGILL, SIGABRT) or on request. The
// next run reads the previous dump back.
//
// The signal path only uses async-signal-safe calls: the dump path is
// fixed before any crash, addresses are symbolised from the module table
// recorded at start-up, and the extra-information callback runs only once
// the dump is on disk.
namespace dmCrash
{
    enum SysField : int32_t
    {
        SYSFIELD_ENGINE_VERSION            = 0,
        SYSFIELD_ENGINE_HASH               = 1,
        SYSFIELD_DEVICE_MODEL              = 2,
        SYSFIELD_MANUFACTURER              = 3,
        SYSFIELD_SYSTEM_NAME               = 4,
        SYSFIELD_SYSTEM_VERSION            = 5,
        SYSFIELD_LANGUAGE                  = 6,
        SYSFIELD_DEVICE_LANGUAGE           = 7,
        SYSFIELD_TERRITORY                 = 8,
        SYSFIELD_ANDROID_BUILD_FINGERPRINT = 9,
        SYSFIELD_MAX                       = 10,
    };

    const uint32_t USERFIELD_MAX  = 32;
    const uint32_t USERFIELD_SIZE = 255;
    const uint32_t MODULES_MAX    = 128;
    const uint32_t PTRS_MAX       = 64;
    const uint32_t EXTRA_MAX      = 32768;

    // Signal number of a dump written on request.
    const int32_t SIGNUM_DUMP_REQUEST = 0xDEAD;

    // Handle of the loaded previous dump; 0 is no dump.
    typedef int HDump;

    // Appends extra information to a dump being written: at most capacity
    // bytes (terminator included) into buffer. In a crash it runs in
    // signal context after the dump is already on disk; the dump is then
    // replaced by one that holds the text.
    typedef void (*FCallstackExtraInfoCallback)(void* context, char* buffer, uint32_t capacity);

    struct AppState;

    // Once per process. Clears the state, sets the default dump path
    // (application-support folder "Vorkan" + "/_crash"), fills the system
    // fields, records the loaded modules and installs the signal handlers.
    // Without a support folder it returns with nothing installed.
    void Init(const char* version, const char* hash);
    // The current state has an engine version.
    bool IsInitialized();

    // At most 1023 characters are kept.
    void SetFilePath(const char* path);
    const char* GetFilePath();
    // The path Init chose.
    const char* GetDefaultFilePath();

    // Index 0-31: stores at most 255 characters and returns 0; else 1.
    int SetUserField(uint32_t index, const char* value);
    void SetExtraInfoCallback(FCallstackExtraInfoCallback callback, void* context);
    // Dumps are written only while enabled (the default).
    void EnableHandler(bool enabled);

    AppState* GetAppState();

    // Writes a dump now, with signal number SIGNUM_DUMP_REQUEST.
    void WriteDump();

    // Logs "CALL STACK:" and every line of text at error severity.
    void LogCallstack(const char* text);

    // Reads a dump file into the previous state: 1 on success, else 0.
    HDump LoadPreviousPath(const char* path);
    // The default path first, then the dump path.
    HDump LoadPrevious();
    // Handle 1 clears the previous state.
    void Release(HDump handle);
    // Removes the dump files at the dump path and the default path.
    void Purge();

    // Any non-zero handle is valid for the getters below, which all read
    // the previous state. Null or 0 for an invalid handle or index.
    bool IsValidHandle(HDump handle);
    const char* GetSysField(HDump handle, SysField field);
    const char* GetUserField(HDump handle, uint32_t index);
    // Number of addresses (at most PTRS_MAX) copied to out.
    uint32_t GetBacktraceAddresses(HDump handle, uint64_t* out, uint32_t capacity);
    const char* GetExtraData(HDump handle);
    int GetSignum(HDump handle);
    const char* GetModuleName(HDump handle, uint32_t index);
    uint64_t GetModuleAddr(HDump handle, uint32_t index);

    // Initialise callback of the "Crash" extension: the crash table in
    // the parameters' Lua state.
    int InitializeCrash(ExtensionParams* params);
}

// Registers the native extension "Crash" (the crash Lua module).
void CrashExt();

#endif
