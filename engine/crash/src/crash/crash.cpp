// The application state, the dump paths and the previous run's dump.
#define DLIB_LOG_DOMAIN "CRASH"

#include <stdio.h>
#include <string.h>

#include "dlib/dlib.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "dlib/sys.h"
#include "crash/crash_private.h"

namespace dmCrash
{
    // g_AppState describes this run and is what Init and SetUserField fill in. g_PreviousAppState
    // holds a dump read from disk and is what the getters at the end read. Keeping them apart lets
    // an old dump be examined while the current state stays ready to be written.
    AppState g_AppState;
    AppState g_PreviousAppState;

    // The dump path, and the path a dump is rebuilt at before it replaces
    // the dump (both fixed outside signal context).
    char g_FilePath[FILE_PATH_MAX];
    // The 8 spare bytes leave room for ".tmp" even when the dump path fills its own buffer.
    char g_TempFilePath[FILE_PATH_MAX + 8];
    static char g_DefaultFilePath[FILE_PATH_MAX];

    static const char CRASH_FILE_NAME[] = "_crash";
    static const char SUPPORT_FOLDER_NAME[] = "Vorkan";

    // Sets both paths together. The temporary one is built from the copy already cut to size, so
    // the two always differ only by the suffix and lie in the same folder.
    void SetFilePath(const char* path)
    {
        dmStrlCpy(g_FilePath, path, sizeof(g_FilePath));
        dmSnPrintf(g_TempFilePath, sizeof(g_TempFilePath), "%s.tmp", g_FilePath);
    }

    const char* GetFilePath()
    {
        return g_FilePath;
    }

    const char* GetDefaultFilePath()
    {
        return g_DefaultFilePath;
    }

    // The order matters: paths and state are cleared first, so the early return leaves no stale
    // values, and the handler is installed last, when the paths, system fields and module
    // addresses a dump relies on are in place.
    void Init(const char* version, const char* hash)
    {
        SetFilePath("");
        g_DefaultFilePath[0] = 0;
        memset(&g_AppState, 0, sizeof(g_AppState));

        char folder[FILE_PATH_MAX];
        if (dmSys::GetApplicationSupportPath(SUPPORT_FOLDER_NAME, folder, sizeof(folder)) != dmSys::SYS_RESULT_OK)
            return;
        dmSnPrintf(g_DefaultFilePath, sizeof(g_DefaultFilePath), "%s/%s", folder, CRASH_FILE_NAME);
        // The dump path starts out equal to the default. A later SetFilePath moves only the dump
        // path, which is why LoadPrevious and Purge deal with both.
        SetFilePath(g_DefaultFilePath);

        dmSys::SystemInfo info;
        dmSys::GetSystemInfo(&info);
        dmStrlCpy(g_AppState.m_DeviceModel, info.m_DeviceModel, sizeof(g_AppState.m_DeviceModel));
        dmStrlCpy(g_AppState.m_Manufacturer, info.m_Manufacturer, sizeof(g_AppState.m_Manufacturer));
        dmStrlCpy(g_AppState.m_SystemName, info.m_SystemName, sizeof(g_AppState.m_SystemName));
        dmStrlCpy(g_AppState.m_SystemVersion, info.m_SystemVersion, sizeof(g_AppState.m_SystemVersion));
        dmStrlCpy(g_AppState.m_Language, info.m_Language, sizeof(g_AppState.m_Language));
        dmStrlCpy(g_AppState.m_DeviceLanguage, info.m_DeviceLanguage, sizeof(g_AppState.m_DeviceLanguage));
        dmStrlCpy(g_AppState.m_Territory, info.m_Territory, sizeof(g_AppState.m_Territory));
        dmStrlCpy(g_AppState.m_EngineVersion, version, sizeof(g_AppState.m_EngineVersion));
        dmStrlCpy(g_AppState.m_EngineHash, hash, sizeof(g_AppState.m_EngineHash));

        SetLoadAddrs(&g_AppState);
        InstallHandler();
        EnableHandler(true);
    }

    bool IsInitialized()
    {
        // The version text doubles as the flag: it is empty before Init, after an Init that found
        // no support folder, and after an Init given an empty version.
        return g_AppState.m_EngineVersion[0] != 0;
    }

    int SetUserField(uint32_t index, const char* value)
    {
        // The index is unsigned, so a negative number from a caller wraps to a large one and is
        // refused here as well.
        if (index >= USERFIELD_MAX)
            return 1;
        dmStrlCpy(g_AppState.m_UserData[index], value, sizeof(g_AppState.m_UserData[index]));
        return 0;
    }

    AppState* GetAppState()
    {
        return &g_AppState;
    }

    void WriteDump()
    {
        OnCrash(SIGNUM_DUMP_REQUEST, false);
    }

    // Splits at '\n', and at '\r' only once no '\n' is left in the rest of the text. "a\nb\rc"
    // gives a, b and c, while "a\rb\nc" gives "a\rb" and c. Empty lines are passed on with length
    // 0, but a break at the very end adds none. The pointer runs on into the following text, so
    // the callback must honour length.
    void ForEachLine(const char* text, void (*line)(void* context, const char* text, uint32_t length), void* context)
    {
        const char* cursor = text;
        while (*cursor)
        {
            const char* feed = strchr(cursor, '\n');
            const char* end = feed;
            if (!end)
            {
                end = strchr(cursor, '\r');
                if (!end)
                    end = cursor + strlen(cursor);
            }
            line(context, cursor, (uint32_t)(end - cursor));
            // Steps over the separator, but stays on the terminating zero so that the loop ends
            // instead of reading past the text.
            cursor = *end ? end + 1 : end;
        }
    }

    static void LogLine(void*, const char* text, uint32_t length)
    {
        dmLogError("%.*s", (int)length, text);
    }

    void LogCallstack(const char* text)
    {
        // Debug mode is forced on just for these lines and then put back, so the caller's setting
        // survives.
        bool debug = dLib::IsDebugMode();
        dLib::SetDebugMode(true);
        dmLogError("CALL STACK:\n\n");
        ForEachLine(text, LogLine, 0);
        dmLogError("\n");
        dLib::SetDebugMode(debug);
    }

    // The previous run's dump.

    static HDump LoadDump(FILE* file, uint32_t size, const char* name)
    {
        // Reads size bytes to the front of the state. The older format is read with its own size,
        // and whatever it does not cover keeps the zeros set by LoadPreviousPath.
        size_t read = fread(&g_PreviousAppState, 1, size, file);
        if (read < size)
        {
            dmLogError("%s: Crashdump is incomplete", name);
            // A partly read record is wiped, so the getters cannot show half a dump.
            memset(&g_PreviousAppState, 0, sizeof(g_PreviousAppState));
            return 0;
        }
        return 1;
    }

    HDump LoadPreviousPath(const char* path)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
            return 0;
        DumpHeader header;
        HDump handle = 0;
        // A file too short for a header leaves an earlier loaded dump untouched. Past this point
        // the old contents are cleared, even if the version then turns out not to match.
        if (fread(&header, 1, sizeof(header), file) < sizeof(header))
        {
            dmLogError("Crashdump does not contain a valid header.");
        }
        else
        {
            memset(&g_PreviousAppState, 0, sizeof(g_PreviousAppState));
            // Version and size must both match, since the record is read as raw bytes straight
            // into the struct.
            if (header.m_Version == DUMP_VERSION && header.m_Size == APP_STATE_SIZE)
                handle = LoadDump(file, APP_STATE_SIZE, "LoadDumpV3");
            else if (header.m_Version == DUMP_VERSION_V2 && header.m_Size == APP_STATE_V2_SIZE)
                handle = LoadDump(file, APP_STATE_V2_SIZE, "LoadDumpV2");
            else
                dmLogError("Crashdump version or format does not match: Crash version: %d.%d  Tool Version: %d.%d",
                           (int)header.m_Version, (int)header.m_Size, (int)DUMP_VERSION, (int)APP_STATE_SIZE);
        }
        fclose(file);
        return handle;
    }

    HDump LoadPrevious()
    {
        HDump handle = LoadPreviousPath(g_DefaultFilePath);
        // Tried when the default file is absent or cannot be read as a dump, for instance when a
        // custom path was set.
        if (handle == 0)
            handle = LoadPreviousPath(g_FilePath);
        return handle;
    }

    void Release(HDump handle)
    {
        // Clearing does not invalidate the handle: a getter called with 1 afterwards still
        // succeeds and returns empty texts and zeros until another dump is loaded.
        if (handle == 1)
            memset(&g_PreviousAppState, 0, sizeof(g_PreviousAppState));
    }

    void Purge()
    {
        // The paths are empty until set, and then there is nothing to remove. When both are the
        // same, the second unlink simply finds no file.
        if (g_FilePath[0])
            dmSys::Unlink(g_FilePath);
        if (g_DefaultFilePath[0])
            dmSys::Unlink(g_DefaultFilePath);
    }

    // Getters of the previous state; every text is forced to end within
    // its field.

    bool IsValidHandle(HDump handle)
    {
        return handle != 0;
    }

    // The text comes from a file and may lack its end, so the last byte of the field is
    // overwritten with zero in place. The returned pointer leads into g_PreviousAppState: its text
    // changes with the next load or Release, so callers that need it longer must copy it.
    static const char* Terminated(char* field, uint32_t size)
    {
        field[size - 1] = 0;
        return field;
    }

    const char* GetSysField(HDump handle, SysField field)
    {
        if (!IsValidHandle(handle))
            return 0;
        AppState& s = g_PreviousAppState;
        switch (field)
        {
            case SYSFIELD_ENGINE_VERSION:            return Terminated(s.m_EngineVersion, sizeof(s.m_EngineVersion));
            case SYSFIELD_ENGINE_HASH:               return Terminated(s.m_EngineHash, sizeof(s.m_EngineHash));
            case SYSFIELD_DEVICE_MODEL:              return Terminated(s.m_DeviceModel, sizeof(s.m_DeviceModel));
            case SYSFIELD_MANUFACTURER:              return Terminated(s.m_Manufacturer, sizeof(s.m_Manufacturer));
            case SYSFIELD_SYSTEM_NAME:               return Terminated(s.m_SystemName, sizeof(s.m_SystemName));
            case SYSFIELD_SYSTEM_VERSION:            return Terminated(s.m_SystemVersion, sizeof(s.m_SystemVersion));
            case SYSFIELD_LANGUAGE:                  return Terminated(s.m_Language, sizeof(s.m_Language));
            case SYSFIELD_DEVICE_LANGUAGE:           return Terminated(s.m_DeviceLanguage, sizeof(s.m_DeviceLanguage));
            case SYSFIELD_TERRITORY:                 return Terminated(s.m_Territory, sizeof(s.m_Territory));
            case SYSFIELD_ANDROID_BUILD_FINGERPRINT: return Terminated(s.m_AndroidBuildFingerprint, sizeof(s.m_AndroidBuildFingerprint));
            default:                                 return 0;
        }
    }

    const char* GetUserField(HDump handle, uint32_t index)
    {
        // Null means no dump or an index of 32 and up; a slot stored empty gives an empty string
        // instead.
        if (!IsValidHandle(handle) || index >= USERFIELD_MAX)
            return 0;
        return Terminated(g_PreviousAppState.m_UserData[index], sizeof(g_PreviousAppState.m_UserData[index]));
    }

    uint32_t GetBacktraceAddresses(HDump handle, uint64_t* out, uint32_t capacity)
    {
        if (!IsValidHandle(handle))
            return 0;
        // The count is read from the file, so it is brought into range before it is used to index.
        // Negative values go first: -1 cast to unsigned would be huge and be cut to 64 instead of
        // 0. With a stored count of 200 and a capacity of 16, it falls to 64 and then to 16.
        int32_t count = g_PreviousAppState.m_PtrCount;
        if (count < 0)
            count = 0;
        if ((uint32_t)count > PTRS_MAX)
            count = PTRS_MAX;
        if ((uint32_t)count > capacity)
            count = (int32_t)capacity;
        for (int32_t i = 0; i < count; ++i)
            out[i] = g_PreviousAppState.m_Ptr[i];
        return (uint32_t)count;
    }

    const char* GetExtraData(HDump handle)
    {
        if (!IsValidHandle(handle))
            return 0;
        return Terminated(g_PreviousAppState.m_Extra, sizeof(g_PreviousAppState.m_Extra));
    }

    int GetSignum(HDump handle)
    {
        if (!IsValidHandle(handle))
            return 0;
        // For a dump made through WriteDump this is SIGNUM_DUMP_REQUEST rather than a real signal;
        // 0 stands for no dump.
        return g_PreviousAppState.m_Signum;
    }

    const char* GetModuleName(HDump handle, uint32_t index)
    {
        if (!IsValidHandle(handle) || index >= MODULES_MAX)
            return 0;
        return Terminated(g_PreviousAppState.m_ModuleName[index], sizeof(g_PreviousAppState.m_ModuleName[index]));
    }

    uint64_t GetModuleAddr(HDump handle, uint32_t index)
    {
        // Uses the same index as GetModuleName, so a module's name and address are fetched as a
        // pair.
        if (!IsValidHandle(handle) || index >= MODULES_MAX)
            return 0;
        return g_PreviousAppState.m_ModuleAddr[index];
    }
}
