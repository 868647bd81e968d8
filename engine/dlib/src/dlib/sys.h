#ifndef DM_SYS_H
#define DM_SYS_H

#include <stdint.h>
#include <stdio.h>

// Files and folders, the application's well-known folders, engine and device
// information, URL opening and network reachability.
//
// File operations keep no state and may be called from any thread; the
// folder, device, URL and reachability operations belong to the main thread.
namespace dmSys
{
    // 0, a negated system error number, or SYS_RESULT_UNKNOWN.
    enum Result : int32_t
    {
        SYS_RESULT_OK       = 0,
        SYS_RESULT_PERM     = -1,
        SYS_RESULT_NOENT    = -2,
        SYS_RESULT_SRCH     = -3,
        SYS_RESULT_INTR     = -4,
        SYS_RESULT_IO       = -5,
        SYS_RESULT_NXIO     = -6,
        SYS_RESULT_2BIG     = -7,
        SYS_RESULT_NOEXEC   = -8,
        SYS_RESULT_BADF     = -9,
        SYS_RESULT_CHILD    = -10,
        SYS_RESULT_DEADLK   = -11,
        SYS_RESULT_NOMEM    = -12,
        SYS_RESULT_ACCES    = -13,
        SYS_RESULT_FAULT    = -14,
        SYS_RESULT_BUSY     = -15,
        SYS_RESULT_EXIST    = -16,
        SYS_RESULT_XDEV     = -17,
        SYS_RESULT_NODEV    = -18,
        SYS_RESULT_NOTDIR   = -19,
        SYS_RESULT_ISDIR    = -20,
        SYS_RESULT_INVAL    = -21,
        SYS_RESULT_NFILE    = -22,
        SYS_RESULT_MFILE    = -23,
        SYS_RESULT_NOTTY    = -24,
        SYS_RESULT_TXTBSY   = -25,
        SYS_RESULT_FBIG     = -26,
        SYS_RESULT_NOSPC    = -27,
        SYS_RESULT_SPIPE    = -28,
        SYS_RESULT_ROFS     = -29,
        SYS_RESULT_MLINK    = -30,
        SYS_RESULT_PIPE     = -31,
        SYS_RESULT_NOTEMPTY = -32,
        SYS_RESULT_UNKNOWN  = -1000,
    };

    // The enumerator's name; "RESULT_UNDEFINED" for other values.
    const char* ResultToString(Result result);

    // The result for a system error number; a number outside the table logs
    // "Unknown result code %d" and gives SYS_RESULT_UNKNOWN.
    Result ErrnoToResult(int error_number);

    struct StatInfo
    {
        uint64_t m_Size;
        uint32_t m_Mode;        // the system's mode bits
        uint32_t m_AccessTime;  // seconds since the Unix epoch
        uint32_t m_ModifiedTime;
    };

    struct EngineInfoParam
    {
        const char* m_Platform;
        const char* m_Version;
        const char* m_VersionSHA1;
        bool        m_IsDebug;
    };

    struct EngineInfo
    {
        char m_Platform[24];
        char m_Version[16];
        char m_VersionSHA1[41];
        bool m_IsDebug;
    };

    // Every text NUL-terminated and cut to its room.
    struct SystemInfo
    {
        SystemInfo();
        ~SystemInfo();
        SystemInfo(const SystemInfo&) = delete;
        SystemInfo& operator=(const SystemInfo&) = delete;

        char    m_DeviceModel[32];
        char    m_Manufacturer[32];
        char    m_SystemName[32];
        char    m_SystemVersion[32];
        char    m_ApiVersion[32];
        char    m_Language[8];
        char    m_DeviceLanguage[16];
        char    m_Territory[8];
        int32_t m_GmtOffset;            // minutes east of UTC
        char    m_DeviceIdentifier[64]; // filled by GetSecureInfo only
        char*   m_UserAgent;            // owned; never set on this platform
    };

    struct ApplicationInfo
    {
        bool m_Installed;
    };

    enum NetworkConnectivity
    {
        NETWORK_DISCONNECTED       = 0,
        NETWORK_CONNECTED          = 1,
        NETWORK_CONNECTED_CELLULAR = 2,
    };

    // Files and folders.

    // The path can be queried with the status call (file or folder).
    bool Exists(const char* path);
    bool ResourceExists(const char* path);
    // SYS_RESULT_OK for a folder, SYS_RESULT_UNKNOWN for anything else that
    // exists, else the mapped error.
    Result IsDir(const char* path);
    // SYS_RESULT_NOENT when the status call fails for any reason.
    Result Stat(const char* path, StatInfo* info);
    // The size of a regular file (SYS_RESULT_NOENT otherwise); a file too
    // large for 32 bits gives SYS_RESULT_FBIG.
    Result ResourceSize(const char* path, uint32_t* size_out);
    // Reads a whole regular file into the buffer. *size_out is 0 unless the
    // read succeeds; a buffer smaller than the file gives SYS_RESULT_INVAL.
    Result LoadResource(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size_out);
    // Reads up to size bytes from offset; fewer at the end of the file (none
    // past it). *size_out is left as it is on failure.
    Result LoadResourcePartial(const char* path, uint32_t offset, uint32_t size, void* buffer, uint32_t* size_out);
    Result Mkdir(const char* path, uint32_t mode);
    Result Unlink(const char* path);
    // Moves source to destination, replacing it; SYS_RESULT_UNKNOWN on any
    // failure. The destination comes first.
    Result Rename(const char* destination, const char* source);
    // A buffered file opened for binary reading, or null.
    FILE* FileOpen64(const char* path);
    // A new file only the user may read, created exclusively (never an
    // existing file or a link planted at the name) and opened for binary
    // writing; null with errno set otherwise.
    FILE* CreatePrivateFile(const char* path);
    // Removes the temporary files that processes no longer running left
    // beside target: those named target, then prefix, a process id, the
    // separator and decimal digits. A running process's (this one's among
    // them) are kept. Answers how many were removed.
    uint32_t RemoveDeadTemporaries(const char* target, const char* prefix, char separator);
    // Seeks from the start; the system's result.
    int FileSeek64(FILE* file, int64_t offset);
    // The variable's text or null.
    char* GetEnv(const char* name);
    // The path cut to fit and normalised (separators); always SYS_RESULT_OK.
    Result GetHostFileName(char* buffer, uint32_t buffer_size, const char* path);
    // The path as given when it exists, else its host file name when that
    // exists; else SYS_RESULT_NOENT with the path as given in the buffer.
    Result ResolveMountFileName(char* buffer, uint32_t buffer_size, const char* path);

    // Application folders. A buffer size of 0 is a fatal assertion (except
    // for GetLogPath); a text that does not fit gives SYS_RESULT_INVAL.

    // The folder of the running program.
    Result GetApplicationPath(char* buffer, uint32_t buffer_size);
    // The program's resources folder (the program's folder here); the
    // arguments are not used.
    Result GetResourcesPath(int argc, char* argv[], char* buffer, uint32_t buffer_size);
    // The user's data folder ($XDG_DATA_HOME when absolute, else
    // $HOME/.local/share), "/" and name; created with missing parents.
    Result GetApplicationSupportPath(const char* name, char* buffer, uint32_t buffer_size);
    Result GetApplicationSavePath(const char* name, char* buffer, uint32_t buffer_size);
    // The user's documents folder ($XDG_DOCUMENTS_DIR when absolute, else
    // ~/Documents).
    Result GetLogPath(char* buffer, uint32_t buffer_size);

    // Engine and device information.

    // Copies the texts; one that does not fit is a fatal assertion.
    void SetEngineInfo(const EngineInfoParam& param);
    void GetEngineInfo(EngineInfo* info_out);
    // Everything but the device identifier.
    void GetSystemInfo(SystemInfo* info_out);
    // Only the device identifier.
    void GetSecureInfo(SystemInfo* info_out);
    // Splits a locale identifier into language, device language (with the
    // script subtag) and territory; absent or empty: the split of "en_US".
    void FillLanguageTerritory(const char* text, SystemInfo* info);
    // Installed when the platform can open the text (a URL scheme) as a URL.
    void GetApplicationInfo(const char* application, ApplicationInfo* info_out);
    // SYS_RESULT_OK when the platform can open the URL (and it is opened),
    // else SYS_RESULT_UNKNOWN. The target is not used.
    Result OpenURL(const char* url, const char* target);

    // Network reachability.

    // Reachability flags as the host's resolver reports them.
    enum ReachabilityFlag
    {
        REACHABILITY_REACHABLE           = 1 << 0,
        REACHABILITY_CONNECTION_REQUIRED = 1 << 1,
        REACHABILITY_CELLULAR            = 1 << 2,
    };

    // The connectivity that a set of flags means.
    NetworkConnectivity ConnectivityFromReachabilityFlags(uint32_t flags);

    // Starts watching whether the host name can be reached, replacing the
    // host watched before. Null is a fatal assertion.
    void SetNetworkConnectivityHost(const char* host);

    // The last connectivity reported for the host (NETWORK_DISCONNECTED until
    // the first report). Reports are delivered to the calling thread, which
    // must be the thread that set the host.
    NetworkConnectivity GetNetworkConnectivity();
}

#endif
