// System queries and file helpers: resources, folders, environment, device and engine info.
// Any thread.

#include "sys.h"
#include "sys_posix.h"

#include "dm_assert.h"
#include "dstrings.h"
#include "log.h"
#include "dlib/enum_names.h"

#include <uikit/application.h>
#include <uikit/device.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace dmSys
{
    // Static storage starts zeroed, so GetEngineInfo called before SetEngineInfo hands out empty
    // strings.
    static EngineInfo g_EngineInfo;

    // Goes through the same parser as a locale from the environment, and so yields language "en"
    // and territory "US".
    static const char DEFAULT_LOCALE[] = "en_US";

    // Searched by value in ResultToString. A result added to the enum needs a row here to get its
    // name, and a case in ErrnoToResult if an errno value should produce it.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(SYS_RESULT_OK),      DM_ENUM_NAME(SYS_RESULT_PERM),   DM_ENUM_NAME(SYS_RESULT_NOENT),
        DM_ENUM_NAME(SYS_RESULT_SRCH),    DM_ENUM_NAME(SYS_RESULT_INTR),   DM_ENUM_NAME(SYS_RESULT_IO),
        DM_ENUM_NAME(SYS_RESULT_NXIO),    DM_ENUM_NAME(SYS_RESULT_2BIG),   DM_ENUM_NAME(SYS_RESULT_NOEXEC),
        DM_ENUM_NAME(SYS_RESULT_BADF),    DM_ENUM_NAME(SYS_RESULT_CHILD),  DM_ENUM_NAME(SYS_RESULT_DEADLK),
        DM_ENUM_NAME(SYS_RESULT_NOMEM),   DM_ENUM_NAME(SYS_RESULT_ACCES),  DM_ENUM_NAME(SYS_RESULT_FAULT),
        DM_ENUM_NAME(SYS_RESULT_BUSY),    DM_ENUM_NAME(SYS_RESULT_EXIST),  DM_ENUM_NAME(SYS_RESULT_XDEV),
        DM_ENUM_NAME(SYS_RESULT_NODEV),   DM_ENUM_NAME(SYS_RESULT_NOTDIR), DM_ENUM_NAME(SYS_RESULT_ISDIR),
        DM_ENUM_NAME(SYS_RESULT_INVAL),   DM_ENUM_NAME(SYS_RESULT_NFILE),  DM_ENUM_NAME(SYS_RESULT_MFILE),
        DM_ENUM_NAME(SYS_RESULT_NOTTY),   DM_ENUM_NAME(SYS_RESULT_TXTBSY), DM_ENUM_NAME(SYS_RESULT_FBIG),
        DM_ENUM_NAME(SYS_RESULT_NOSPC),   DM_ENUM_NAME(SYS_RESULT_SPIPE),  DM_ENUM_NAME(SYS_RESULT_ROFS),
        DM_ENUM_NAME(SYS_RESULT_MLINK),   DM_ENUM_NAME(SYS_RESULT_PIPE),   DM_ENUM_NAME(SYS_RESULT_NOTEMPTY),
        DM_ENUM_NAME(SYS_RESULT_UNKNOWN),
    };

    // A value without a row in RESULT_NAMES gives the text "RESULT_UNDEFINED".
    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Meant for an errno value taken after a failed call: 0 has no case, so it is logged and
    // becomes SYS_RESULT_UNKNOWN, not SYS_RESULT_OK.
    Result ErrnoToResult(int error_number)
    {
        switch (error_number)
        {
            case EPERM:     return SYS_RESULT_PERM;
            case ENOENT:    return SYS_RESULT_NOENT;
            case ESRCH:     return SYS_RESULT_SRCH;
            case EINTR:     return SYS_RESULT_INTR;
            case EIO:       return SYS_RESULT_IO;
            case ENXIO:     return SYS_RESULT_NXIO;
            case E2BIG:     return SYS_RESULT_2BIG;
            case ENOEXEC:   return SYS_RESULT_NOEXEC;
            case EBADF:     return SYS_RESULT_BADF;
            case ECHILD:    return SYS_RESULT_CHILD;
            case EDEADLK:   return SYS_RESULT_DEADLK;
            case ENOMEM:    return SYS_RESULT_NOMEM;
            case EACCES:    return SYS_RESULT_ACCES;
            case EFAULT:    return SYS_RESULT_FAULT;
            case EBUSY:     return SYS_RESULT_BUSY;
            case EEXIST:    return SYS_RESULT_EXIST;
            case EXDEV:     return SYS_RESULT_XDEV;
            case ENODEV:    return SYS_RESULT_NODEV;
            case ENOTDIR:   return SYS_RESULT_NOTDIR;
            case EISDIR:    return SYS_RESULT_ISDIR;
            case EINVAL:    return SYS_RESULT_INVAL;
            case ENFILE:    return SYS_RESULT_NFILE;
            case EMFILE:    return SYS_RESULT_MFILE;
            case ENOTTY:    return SYS_RESULT_NOTTY;
            case ETXTBSY:   return SYS_RESULT_TXTBSY;
            case EFBIG:     return SYS_RESULT_FBIG;
            case ENOSPC:    return SYS_RESULT_NOSPC;
            case ESPIPE:    return SYS_RESULT_SPIPE;
            case EROFS:     return SYS_RESULT_ROFS;
            case EMLINK:    return SYS_RESULT_MLINK;
            case EPIPE:     return SYS_RESULT_PIPE;
            case ENOTEMPTY: return SYS_RESULT_NOTEMPTY;
        }
        // Reached by each value without a case above, for example EAGAIN. The log line keeps the
        // number, which the returned result no longer carries.
        dmLogError("Unknown result code %d\n", error_number);
        return SYS_RESULT_UNKNOWN;
    }

    // Files and folders.

    bool Exists(const char* path)
    {
        return dmSysPosix::Exists(path);
    }

    // Resources are looked up as ordinary paths, by the same check as Exists.
    bool ResourceExists(const char* path)
    {
        return dmSysPosix::Exists(path);
    }

    Result IsDir(const char* path)
    {
        return dmSysPosix::IsDir(path);
    }

    Result Stat(const char* path, StatInfo* info)
    {
        return dmSysPosix::Stat(path, info);
    }

    Result ResourceSize(const char* path, uint32_t* size_out)
    {
        return dmSysPosix::ResourceSize(path, size_out);
    }

    Result LoadResource(const char* path, void* buffer, uint32_t buffer_size, uint32_t* size_out)
    {
        return dmSysPosix::LoadResource(path, buffer, buffer_size, size_out);
    }

    Result LoadResourcePartial(const char* path, uint32_t offset, uint32_t size, void* buffer, uint32_t* size_out)
    {
        return dmSysPosix::LoadResourcePartial(path, offset, size, buffer, size_out);
    }

    Result Mkdir(const char* path, uint32_t mode)
    {
        return dmSysPosix::Mkdir(path, mode);
    }

    Result Unlink(const char* path)
    {
        return dmSysPosix::Unlink(path);
    }

    // The destination comes first, the reverse of POSIX rename(); swapped arguments would still
    // compile.
    Result Rename(const char* destination, const char* source)
    {
        return dmSysPosix::Rename(destination, source);
    }

    // Opens a new file for binary writing, readable and writable by its owner only. Returns null
    // with errno set on failure; otherwise the caller must fclose the stream, which also closes
    // the descriptor.
    FILE* CreatePrivateFile(const char* path)
    {
        // O_EXCL makes the call fail when the name already exists, even as a symbolic link, so an
        // existing file is never reused or truncated. The mode is given at creation, leaving no
        // moment with wider permissions, and O_CLOEXEC keeps the descriptor out of programs
        // started with exec.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        FILE* file = fdopen(fd, "wb");
        if (!file)
        {
            // close and unlink may overwrite errno, so the fdopen error is saved for the caller.
            // Unlinking cannot hit somebody else's earlier file, because O_EXCL proved that this
            // call created it.
            int error = errno;
            close(fd);
            unlink(path);
            errno = error;
        }
        return file;
    }

    // Reads decimal digits (at least one) at *p.
    static bool ReadDigits(const char** p, long long* value)
    {
        const char* s = *p;
        long long v = 0;
        // Stops once the value reaches INT_MAX, so v peaks at 2147483646 * 10 + 9 = 21474836469,
        // which fits a long long. Digits left over stay at *p, where the caller's check of the
        // next character rejects the name.
        while (*s >= '0' && *s <= '9' && v < INT_MAX)
            v = v * 10 + (*s++ - '0');
        // On failure neither *p nor *value has been changed.
        if (s == *p)
            return false;
        *p = s;
        *value = v;
        return true;
    }

    // The process id in a temporary's name after its prefix, or 0 when the
    // rest is not "PID<separator>DIGITS".
    static pid_t TemporaryOwner(const char* rest, char separator)
    {
        long long pid = 0, counter = 0;
        // With separator '-', "1234-7" gives 1234, while "1234-", "-7" and "1234-7x" all give 0.
        // The order matters: each step advances rest for the next one, and the first failure ends
        // the chain before anything behind the terminator is read.
        if (!ReadDigits(&rest, &pid) || *rest++ != separator || !ReadDigits(&rest, &counter) || *rest != 0)
            return 0;
        // The range check keeps the cast to pid_t from changing the number. Zero doubles as "no
        // owner", which also keeps it away from kill(), where 0 addresses the whole process group.
        return pid > 0 && pid < INT_MAX ? (pid_t)pid : 0;
    }

    // Signal 0 delivers nothing and only tests that the process exists. Only ESRCH counts as dead:
    // EPERM, for instance, means a process that runs under another user.
    static bool ProcessRuns(pid_t pid)
    {
        return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH;
    }

    // Deletes leftovers named target + prefix + PID + separator + digits, next to the target,
    // whose process is gone. For target "saves/game.dat", prefix ".tmp" and separator '-', the
    // file "saves/game.dat.tmp1234-7" goes if process 1234 no longer runs. If that number has
    // since been given to a new process, the file stays until a later call. Returns how many files
    // were removed, 0 also when the folder cannot be opened.
    uint32_t RemoveDeadTemporaries(const char* target, const char* prefix, char separator)
    {
        // Three shapes of target: "a/b" searches "a", a bare "b" searches ".", and "/b" leaves
        // folder empty, so the root is named explicitly for opendir below.
        const char* slash = strrchr(target, '/');
        char folder[PATH_MAX];
        if (slash)
            dmSnPrintf(folder, sizeof(folder), "%.*s", (int)(slash - target), target);
        else
            dmStrlCpy(folder, ".", sizeof(folder));
        const char* base = slash ? slash + 1 : target;
        size_t base_length = strlen(base), prefix_length = strlen(prefix);
        DIR* dir = opendir(slash == target ? "/" : folder);
        if (!dir)
            return 0;
        uint32_t removed = 0;
        while (struct dirent* e = readdir(dir))
        {
            const char* name = e->d_name;
            // The second comparison runs only after the base has matched, so name + base_length
            // still lies within the name.
            if (strncmp(name, base, base_length) != 0 || strncmp(name + base_length, prefix, prefix_length) != 0)
                continue;
            pid_t owner = TemporaryOwner(name + base_length + prefix_length, separator);
            // Names that do not parse completely are kept, since they may be unrelated files that
            // merely share the beginning.
            if (owner == 0 || ProcessRuns(owner))
                continue;
            char path[PATH_MAX];
            // For a target in the root the folder part is empty, which gives "/name" instead of
            // "//name". A file counts only if unlink succeeded, so one that cannot be deleted is
            // passed over.
            if (dmSnPrintf(path, sizeof(path), "%s/%s", slash == target ? "" : folder, name) >= 0 && unlink(path) == 0)
                ++removed;
        }
        closedir(dir);
        return removed;
    }

    FILE* FileOpen64(const char* path)
    {
        return fopen(path, "rb");
    }

    // The offset is absolute, from the start of the file. Returns 0 on success and -1 on failure,
    // as fseeko does.
    int FileSeek64(FILE* file, int64_t offset)
    {
        return fseeko(file, (off_t)offset, SEEK_SET);
    }

    char* GetEnv(const char* name)
    {
        return dmSysPosix::GetEnv(name);
    }

    Result GetHostFileName(char* buffer, uint32_t buffer_size, const char* path)
    {
        return dmSysPosix::GetHostFileName(buffer, buffer_size, path);
    }

    // The path as given wins over its host name. With SYS_RESULT_NOENT the buffer still holds the
    // given path, since it is replaced only once the host file is known to exist.
    Result ResolveMountFileName(char* buffer, uint32_t buffer_size, const char* path)
    {
        dmStrlCpy(buffer, path, buffer_size);
        if (Exists(path))
            return SYS_RESULT_OK;
        char host_name[1024];
        GetHostFileName(host_name, sizeof(host_name), path);
        if (!Exists(host_name))
            return SYS_RESULT_NOENT;
        dmStrlCpy(buffer, host_name, buffer_size);
        return SYS_RESULT_OK;
    }

    // Application folders.

    // The folder of the running program.
    static bool ProgramFolder(char* out, size_t size)
    {
        // readlink writes no terminator, so one byte is held back for it. A length of exactly size
        // - 1 may be a cut path and is refused as well.
        ssize_t length = readlink("/proc/self/exe", out, size - 1);
        if (length <= 0 || (size_t)length >= size - 1)
            return false;
        out[length] = 0;
        char* last = strrchr(out, '/');
        if (!last)
            return false;
        // "/opt/game/run" becomes "/opt/game". For "/run" the slash itself has to stay, or the
        // folder would be an empty string.
        if (last == out)
            last[1] = 0;
        else
            *last = 0;
        return true;
    }

    // A text from the environment when it holds an absolute path.
    static const char* AbsolutePathVariable(const char* name)
    {
        // Unset, empty and relative values all give null, which sends callers to their fallback.
        // The result points into the environment: it must not be freed, and a later change of the
        // variable may invalidate it.
        const char* value = getenv(name);
        return value && value[0] == '/' ? value : 0;
    }

    // "$HOME" + suffix into out; false without an absolute HOME.
    static bool HomeFolder(const char* suffix, char* out, size_t size)
    {
        const char* home = AbsolutePathVariable("HOME");
        if (!home)
            return false;
        dmStrlCpy(out, home, size);
        dmStrlCat(out, suffix, size);
        return true;
    }

    // Creates the folder and its missing parents, private to the user (they
    // hold saves and crash dumps); an existing folder is fine.
    static bool MakeFolders(char* path)
    {
        // Cuts the text in place at each "/" and at the end, so "/home/a/x" creates "/home",
        // "/home/a" and "/home/a/x" in turn. Starting at path + 1 skips the leading slash, and
        // requires a non-empty path in writable memory.
        for (char* p = path + 1; ; ++p)
        {
            if (*p != '/' && *p != 0)
                continue;
            char c = *p;
            *p = 0;
            // The outcome is kept in ok so that the cut character is put back before any return;
            // callers therefore get their path whole even on failure.
            bool ok = mkdir(path, 0700) == 0 || errno == EEXIST;
            *p = c;
            if (!ok)
                return false;
            if (c == 0)
                break;
        }
        // EEXIST is also reported when a plain file has the name, so the last component is checked
        // to be a folder.
        return IsDir(path) == SYS_RESULT_OK;
    }

    Result GetApplicationPath(char* buffer, uint32_t buffer_size)
    {
        dmAssertMsg(buffer_size > 0, "path_len > 0");
        char folder[PATH_MAX];
        if (!ProgramFolder(folder, sizeof(folder)))
            return SYS_RESULT_FAULT;
        // dmStrlCpy returns the length it needed, so a value of buffer_size or more means the path
        // was cut. The caller then gets an empty string instead of a path to the wrong place.
        if (dmStrlCpy(buffer, folder, buffer_size) >= buffer_size)
        {
            buffer[0] = 0;
            return SYS_RESULT_INVAL;
        }
        return SYS_RESULT_OK;
    }

    // Gives the same folder as GetApplicationPath, but reports an unknown program folder as
    // SYS_RESULT_UNKNOWN and leaves the buffer empty in that case too.
    Result GetResourcesPath(int argc, char* argv[], char* buffer, uint32_t buffer_size)
    {
        dmAssertMsg(buffer_size > 0, "path_len > 0");
        buffer[0] = 0;
        char folder[PATH_MAX];
        if (!ProgramFolder(folder, sizeof(folder)))
        {
            dmLogFatal("Unable to get main bundle");
            return SYS_RESULT_UNKNOWN;
        }
        if (dmStrlCpy(buffer, folder, buffer_size) >= buffer_size)
        {
            buffer[0] = 0;
            return SYS_RESULT_INVAL;
        }
        return SYS_RESULT_OK;
    }

    // Builds "$XDG_DATA_HOME/name", or "$HOME/.local/share/name" without an absolute
    // XDG_DATA_HOME, and creates the folders. A name containing "/" makes nested folders. With
    // SYS_RESULT_INVAL the buffer holds a cut path and nothing has been created.
    Result GetApplicationSupportPath(const char* name, char* buffer, uint32_t buffer_size)
    {
        dmAssertMsg(buffer_size > 0, "path_len > 0");
        char folder[PATH_MAX];
        const char* data_home = AbsolutePathVariable("XDG_DATA_HOME");
        if (data_home)
            dmStrlCpy(folder, data_home, sizeof(folder));
        else if (!HomeFolder("/.local/share", folder, sizeof(folder)))
        {
            dmLogError("Unable to locate NSApplicationSupportDirectory");
            return SYS_RESULT_UNKNOWN;
        }

        dmStrlCpy(buffer, folder, buffer_size);
        buffer[buffer_size - 1] = 0;
        // Also catches a cut in the copy above: with buffer_size 8, "/home/abc" is cut to the 7
        // characters "/home/a", and adding "/" needs 8, which fails the test.
        if (dmStrlCat(buffer, "/", buffer_size) >= buffer_size)
            return SYS_RESULT_INVAL;
        if (dmStrlCat(buffer, name, buffer_size) >= buffer_size)
            return SYS_RESULT_INVAL;
        return MakeFolders(buffer) ? SYS_RESULT_OK : SYS_RESULT_UNKNOWN;
    }

    Result GetApplicationSavePath(const char* name, char* buffer, uint32_t buffer_size)
    {
        return GetApplicationSupportPath(name, buffer, buffer_size);
    }

    // Names the documents folder without creating it, unlike GetApplicationSupportPath, so the
    // caller cannot assume it exists.
    Result GetLogPath(char* buffer, uint32_t buffer_size)
    {
        char folder[PATH_MAX];
        const char* documents = AbsolutePathVariable("XDG_DOCUMENTS_DIR");
        if (documents)
            dmStrlCpy(folder, documents, sizeof(folder));
        else if (!HomeFolder("/Documents", folder, sizeof(folder)))
            return SYS_RESULT_UNKNOWN;
        if (dmStrlCpy(buffer, folder, buffer_size) >= buffer_size)
            return SYS_RESULT_INVAL;
        return SYS_RESULT_OK;
    }

    // Engine and device information.

    void SetEngineInfo(const EngineInfoParam& param)
    {
        // The return value is the length of the source, so each assert demands room for the text
        // and its terminator: a text exactly as long as its field fails.
        size_t copied = dmStrlCpy(g_EngineInfo.m_Version, param.m_Version, sizeof(g_EngineInfo.m_Version));
        dmAssertMsg(copied < sizeof(g_EngineInfo.m_Version), "copied < sizeof(g_EngineInfo.m_Version)");
        copied = dmStrlCpy(g_EngineInfo.m_VersionSHA1, param.m_VersionSHA1, sizeof(g_EngineInfo.m_VersionSHA1));
        dmAssertMsg(copied < sizeof(g_EngineInfo.m_VersionSHA1), "copied < sizeof(g_EngineInfo.m_VersionSHA1)");
        copied = dmStrlCpy(g_EngineInfo.m_Platform, param.m_Platform, sizeof(g_EngineInfo.m_Platform));
        dmAssertMsg(copied < sizeof(g_EngineInfo.m_Platform), "copied < sizeof(g_EngineInfo.m_Platform)");
        g_EngineInfo.m_IsDebug = param.m_IsDebug;
    }

    void GetEngineInfo(EngineInfo* info_out)
    {
        *info_out = g_EngineInfo;
    }

    SystemInfo::SystemInfo()
    {
        // Makes m_UserAgent null, so the destructor and GetSystemInfo can free it even if it was
        // never set.
        memset((void*)this, 0, sizeof(*this));
    }

    SystemInfo::~SystemInfo()
    {
        // The object owns m_UserAgent, which must be null or come from malloc.
        free(m_UserAgent);
    }

    static bool IsSegmentEnd(char c)
    {
        // "-" and "_" lead to a further part of the locale, "." to the encoding and "@" to a
        // modifier.
        return c == 0 || c == '-' || c == '_' || c == '.' || c == '@';
    }

    static size_t SegmentLength(const char* text)
    {
        size_t n = 0;
        while (!IsSegmentEnd(text[n]))
            ++n;
        return n;
    }

    static bool IsAsciiLetter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    static bool IsAsciiDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    static const char* SkipSeparator(const char* p)
    {
        // Steps over one "_" or "-" but stays on "." and "@". The next segment then has length 0,
        // so "UTF-8" in "en.UTF-8" is not taken for a script or territory.
        return (*p == '_' || *p == '-') ? p + 1 : p;
    }

    // Copies the first n characters of text, cut to the room.
    static void CopyPart(char* out, size_t out_size, const char* text, size_t n)
    {
        // out_size must be at least 1, as out_size - 1 would wrap around at 0.
        size_t length = n < out_size - 1 ? n : out_size - 1;
        memcpy(out, text, length);
        out[length] = 0;
    }

    // Splits language[_script][_territory] and ignores the rest. "zh_Hans_CN" gives language "zh",
    // territory "CN" and device language "zh-Hans"; "en_US.UTF-8" gives "en", "US" and "en". Only
    // these three fields of info are written.
    void FillLanguageTerritory(const char* text, SystemInfo* info)
    {
        // Covers null, an empty text and texts such as "_US" that start with a separator.
        if (!text || SegmentLength(text) == 0)
        {
            dmLogWarning("Invalid language parameter (empty field), using default: \"%s\"", DEFAULT_LOCALE);
            text = DEFAULT_LOCALE;
        }
        size_t language_length = SegmentLength(text);
        CopyPart(info->m_Language, sizeof(info->m_Language), text, language_length);
        info->m_Territory[0] = 0;
        dmStrlCpy(info->m_DeviceLanguage, info->m_Language, sizeof(info->m_DeviceLanguage));

        const char* p = SkipSeparator(text + language_length);
        const char* script = 0;
        if (SegmentLength(p) == 4)
        {
            for (int i = 0; i < 4; ++i)
            {
                // Four characters that are not all letters are no script; parsing ends with the
                // language alone and an empty territory.
                if (!IsAsciiLetter(p[i]))
                    return;
            }
            script = p;
            p = SkipSeparator(p + 4);
        }

        size_t n = SegmentLength(p);
        // Territories have either three digits, as in "es-419", or two letters, as in "pt_BR".
        // Anything else leaves the field empty.
        if ((n == 3 && IsAsciiDigit(p[0]) && IsAsciiDigit(p[1]) && IsAsciiDigit(p[2])) ||
            (n == 2 && IsAsciiLetter(p[0]) && IsAsciiLetter(p[1])))
            CopyPart(info->m_Territory, sizeof(info->m_Territory), p, n);

        if (script)
        {
            dmStrlCat(info->m_DeviceLanguage, "-", sizeof(info->m_DeviceLanguage));
            // The text is terminated within its field, so length is below the size and CopyPart
            // gets room for at least the terminator.
            size_t length = strlen(info->m_DeviceLanguage);
            CopyPart(info->m_DeviceLanguage + length, sizeof(info->m_DeviceLanguage) - length, script, 4);
        }
    }

    // The "C" and "POSIX" locales name no language.
    static bool NamesLanguage(const char* identifier)
    {
        // The encoding and modifier are left out of the comparison, so "C.UTF-8" is recognised
        // too.
        size_t n = strcspn(identifier, ".@");
        return !((n == 1 && identifier[0] == 'C') || (n == 5 && strncmp(identifier, "POSIX", 5) == 0));
    }

    // The locale of messages as the environment sets it, cut at "@"; empty
    // when it names no language.
    static void CurrentLocaleIdentifier(char* out, size_t size)
    {
        static const char* const VARIABLES[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        out[0] = 0;
        for (const char* name : VARIABLES)
        {
            const char* value = getenv(name);
            if (value && value[0])
            {
                if (NamesLanguage(value))
                    CopyPart(out, size, value, strcspn(value, "@"));
                // The first variable with a value decides, even if it names no language: LC_ALL=C
                // with LANG=de_DE leaves out empty, and FillLanguageTerritory then uses its
                // default.
                return;
            }
        }
    }

    // The first entry of the preferred-languages list ($LANGUAGE, entries
    // separated by ":"); false when the list is empty.
    static bool FirstPreferredLanguage(char* out, size_t size)
    {
        const char* list = getenv("LANGUAGE");
        for (const char* p = list; p && *p; )
        {
            size_t n = strcspn(p, ":");
            CopyPart(out, size, p, n);
            // Empty entries and "C" or "POSIX" are skipped, so ":C:sv:en" yields "sv". On a false
            // return out may hold a rejected entry, or nothing written at all.
            if (n > 0 && NamesLanguage(out))
                return true;
            p += n;
            if (*p == ':')
                ++p;
        }
        return false;
    }

    // The info must have been constructed, because its m_UserAgent is freed first. All other
    // earlier contents are cleared as well, including m_DeviceIdentifier, so GetSecureInfo has to
    // come after this call.
    void GetSystemInfo(SystemInfo* info)
    {
        // Must precede the memset, which would lose the only pointer to the text.
        free(info->m_UserAgent);
        memset((void*)info, 0, sizeof(*info));

        struct utsname name;
        if (uname(&name) == 0)
            dmStrlCpy(info->m_DeviceModel, name.machine, sizeof(info->m_DeviceModel));
        dmStrlCpy(info->m_Manufacturer, "Apple", sizeof(info->m_Manufacturer));
        dmStrlCpy(info->m_SystemName, "iPhone OS", sizeof(info->m_SystemName));
        const char* version = UIKit::DeviceSystemVersion();
        dmStrlCpy(info->m_SystemVersion, version, sizeof(info->m_SystemVersion));
        dmStrlCpy(info->m_ApiVersion, version, sizeof(info->m_ApiVersion));

        char identifier[128];
        CurrentLocaleIdentifier(identifier, sizeof(identifier));
        FillLanguageTerritory(identifier, info);

        // The time zone is read again from the environment each time.
        tzset();
        // tm_gmtoff counts seconds east of UTC and the field holds minutes: 19800 becomes 330 for
        // UTC+5:30. Daylight saving is included, as the offset is that of the current moment.
        time_t now = time(0);
        struct tm local;
        if (localtime_r(&now, &local))
            info->m_GmtOffset = (int32_t)(local.tm_gmtoff / 60);

        char preferred[128];
        if (FirstPreferredLanguage(preferred, sizeof(preferred)))
        {
            // Only the device language follows the preferred list; language and territory stay
            // with the locale. LANG=en_US.UTF-8 with LANGUAGE=zh_Hans_CN:en gives "en", "US" and
            // "zh-Hans". The scratch object keeps the parser from overwriting the first two.
            SystemInfo scratch;
            FillLanguageTerritory(preferred, &scratch);
            dmStrlCpy(info->m_DeviceLanguage, scratch.m_DeviceLanguage, sizeof(info->m_DeviceLanguage));
        }
    }

    // Kept apart from GetSystemInfo, which leaves the device identifier empty.
    void GetSecureInfo(SystemInfo* info)
    {
        char identifier[UIKit::UUID_TEXT_LENGTH + 1];
        UIKit::DeviceIdentifierForVendor(identifier, sizeof(identifier));
        dmStrlCpy(info->m_DeviceIdentifier, identifier, sizeof(info->m_DeviceIdentifier));
    }

    void GetApplicationInfo(const char* application, ApplicationInfo* info_out)
    {
        // The argument is treated as a URL, and the application counts as installed when the
        // system reports that it can open it.
        info_out->m_Installed = UIKit::ApplicationCanOpenURL(application);
    }

    Result OpenURL(const char* url, const char* target)
    {
        // SYS_RESULT_UNKNOWN means the system cannot open this URL and no request was made;
        // SYS_RESULT_OK says only that the request was issued.
        if (!UIKit::ApplicationCanOpenURL(url))
            return SYS_RESULT_UNKNOWN;
        UIKit::ApplicationOpenURL(url);
        return SYS_RESULT_OK;
    }
}
