// Signal handling and dump writing. Everything reachable from Handler up
// to the point the dump is on disk is async-signal-safe: no allocation,
// no locks, no stdio, only open/write/close/rename/unlink.
#define DLIB_LOG_DOMAIN "CRASH"

#include <atomic>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "dlib/dlib.h"
#include "dlib/log.h"
#include "crash/crash_private.h"
#include "crash/crash_text.h"

namespace dmCrash
{
    // Turns a fatal signal, or a direct call of OnCrash, into a dump file and a logged call stack.
    // InstallHandler saves the old signal actions and puts Handler in their place. Handler claims
    // the crash for one thread, has OnCrash fill g_AppState and write it to g_FilePath, then
    // passes the signal on to the saved action or to the default one. In a signal the record is
    // written once before the extra-information callback runs and again after it, through
    // g_TempFilePath, so a callback that fails leaves the first dump in place.
    extern char g_FilePath[FILE_PATH_MAX];
    extern char g_TempFilePath[FILE_PATH_MAX + 8];

    // The tables below have one entry more than this, so a signal number is its own index and
    // entry 0 stays unused.
    static const int MAX_SIGNAL = 63;
    // Room of the extra text the backtrace listing may use.
    static const uint32_t EXTRA_BACKTRACE_END = EXTRA_MAX - 2;
    // Seconds the extra-information callback may take in a crash before the
    // process is ended (the dump is already written by then).
    static const unsigned CALLBACK_TIMEOUT_SECONDS = 3;
    // How long a second faulting thread waits for the first to finish.
    static const int OTHER_THREAD_WAIT_STEPS = 500;
    // 500 steps of 10 ms make about 5 s. That is longer than the 3 s the callback may take, so a
    // waiting thread does not end the process while the first one is still inside the callback.
    static const long OTHER_THREAD_WAIT_STEP_NS = 10 * 1000 * 1000;

    static struct sigaction g_PreviousActions[MAX_SIGNAL + 1];
    static bool g_HasPreviousAction[MAX_SIGNAL + 1];
    static std::atomic<bool> g_DumpEnabled(true);
    static FCallstackExtraInfoCallback g_ExtraInfoCallback = 0;
    static void* g_ExtraInfoContext = 0;
    // Thread id of the thread inside the handler, 0 when none.
    static std::atomic<long> g_HandlerThread(0);

    static void Handler(int signal, siginfo_t* info, void* context);

    // Gates only the dump in Handler: while disabled, a signal is still claimed and passed on to
    // the earlier action. A direct call of OnCrash does not look at this flag.
    void EnableHandler(bool enabled)
    {
        g_DumpEnabled.store(enabled);
    }

    // A null callback turns the extra pass off. The context pointer is kept until a crash, so what
    // it points to must live that long, and the callback must expect to run inside a signal
    // handler.
    void SetExtraInfoCallback(FCallstackExtraInfoCallback callback, void* context)
    {
        g_ExtraInfoCallback = callback;
        g_ExtraInfoContext = context;
    }

    // Output usable in signal context: whole log lines on a descriptor.

    static void WriteAll(int fd, const char* data, uint32_t length)
    {
        while (length > 0)
        {
            ssize_t n = write(fd, data, length);
            // An interrupted write has written nothing, so it is repeated with the same range. A
            // short write only moves the range forward.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data += n;
            length -= (uint32_t)n;
        }
    }

    // Builds the whole line on the stack and hands it over in one go, so that lines of several
    // threads are less likely to mix. Text beyond the 1280 byte buffer is cut. The argument comes
    // with a length because callers pass pieces of a larger text that have no terminator of their
    // own.
    static void SignalSafeLog(LogSeverity severity, const char* text, const char* argument, uint32_t argument_length)
    {
        char line[FILE_PATH_MAX + 256];
        SafeText out(line, sizeof(line));
        out.Append(dmLog::SeverityName(severity));
        out.Append(":CRASH: ");
        out.Append(text);
        if (argument)
            out.Append(argument, argument_length);
        out.Append("\n");
        WriteAll(severity >= LOG_SEVERITY_ERROR ? STDERR_FILENO : STDOUT_FILENO, line, out.m_Length);
    }

    static uint32_t Length(const char* text)
    {
        uint32_t n = 0;
        while (text[n])
            ++n;
        return n;
    }

    static void SignalSafeLogLine(void*, const char* text, uint32_t length)
    {
        SignalSafeLog(LOG_SEVERITY_ERROR, "", text, length);
    }

    // Logs line by line, so that each line carries the severity prefix and a long listing is not
    // cut to the size of one log line.
    static void SignalSafeLogCallstack(const char* text)
    {
        SignalSafeLog(LOG_SEVERITY_ERROR, "CALL STACK:\n\n", 0, 0);
        ForEachLine(text, SignalSafeLogLine, 0);
        SignalSafeLog(LOG_SEVERITY_ERROR, "\n", 0, 0);
    }

    // Writing the dump.

    enum WriteResult
    {
        WRITE_OK,
        WRITE_OPEN_FAILED,
        WRITE_HEADER_FAILED,
        WRITE_CONTENT_FAILED,
    };

    // Differs from WriteAll in telling the caller about a failure. A write of 0 bytes counts as
    // one, since repeating it could loop forever.
    static bool WriteBytes(int fd, const void* data, uint32_t length)
    {
        const char* cursor = (const char*)data;
        while (length > 0)
        {
            ssize_t n = write(fd, cursor, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            cursor += n;
            length -= (uint32_t)n;
        }
        return true;
    }

    // A file that did not get its whole content is removed.
    static WriteResult WriteDumpFile(const char* path, const AppState* state)
    {
        // The dump holds the user's fields: private, also when an older
        // dump left the file readable to others.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (fd < 0 || fchmod(fd, 0600) != 0)
        {
            if (fd >= 0)
                close(fd);
            return WRITE_OPEN_FAILED;
        }
        // The header goes first, so a reader knows the version and size before the record: 8 +
        // 51728 = 51736 bytes in a complete file.
        DumpHeader header = { DUMP_VERSION, APP_STATE_SIZE };
        WriteResult result = WRITE_OK;
        if (!WriteBytes(fd, &header, sizeof(header)))
            result = WRITE_HEADER_FAILED;
        else if (!WriteBytes(fd, state, sizeof(*state)))
            result = WRITE_CONTENT_FAILED;
        // Some file systems report a failed write only at close, so an error here counts as lost
        // content. An earlier failure keeps its own result.
        if (close(fd) != 0 && result == WRITE_OK)
            result = WRITE_CONTENT_FAILED;
        if (result != WRITE_OK)
            unlink(path);
        return result;
    }

    // Outside a signal, debug mode is switched on around the log call and then put back to its
    // earlier value. In a signal neither dLib nor dmLog is called for the message; it goes
    // straight to a descriptor, errors to stderr and the success line to stdout.
    bool WriteCrash(const char* path, const AppState* state, bool in_signal)
    {
        bool debug = false;
        if (!in_signal)
        {
            debug = dLib::IsDebugMode();
            dLib::SetDebugMode(true);
        }
        WriteResult result = WriteDumpFile(path, state);
        const char* error = 0;
        switch (result)
        {
            case WRITE_OPEN_FAILED:    error = "Failed to write Crashdump file."; break;
            case WRITE_HEADER_FAILED:  error = "Failed to write Crashdump header."; break;
            case WRITE_CONTENT_FAILED: error = "Failed to write Crashdump content."; break;
            case WRITE_OK:             break;
        }
        if (in_signal)
        {
            if (error)
                SignalSafeLog(LOG_SEVERITY_ERROR, error, 0, 0);
            else
                SignalSafeLog(LOG_SEVERITY_INFO, "Successfully wrote Crashdump to file: ", path, Length(path));
        }
        else
        {
            if (error)
                dmLogError("%s", error);
            else
                dmLogInfo("Successfully wrote Crashdump to file: %s", path);
            dLib::SetDebugMode(debug);
        }
        return result == WRITE_OK;
    }

    // Filling the record.

    static uint32_t FillBacktrace(AppState* state, int signal, bool in_signal)
    {
        // On the stack, because nothing may be allocated here. At most PTRS_MAX frames are taken,
        // which is also the size of m_Ptr.
        void* frames[PTRS_MAX];
        int count = backtrace(frames, (int)PTRS_MAX);
        if (count < 0)
            count = 0;
        state->m_PtrCount = count;
        state->m_Signum = signal;
        for (int i = 0; i < count; ++i)
            state->m_Ptr[i] = (uint64_t)(uintptr_t)frames[i];

        SafeText extra(state->m_Extra, EXTRA_MAX);
        for (int i = 0; i < count; ++i)
        {
            // Large enough for the longest line: a 63 character name, "(+", 18 characters of
            // offset, ") " and a bracketed address of 20 make 105.
            char line[256];
            uint32_t length = SymboliseAddress(state->m_Ptr[i], line, sizeof(line));
            // The added 1 is the line feed. A frame that does not fit is left out whole, along
            // with the ones after it. By the offsets in crash_private.h m_Extra has 51144 - 18376
            // = 32768 bytes, so the listing ends at 32766 at the latest and CallExtraInfo still
            // has 32767 - 32766 = 1 byte to offer.
            if (extra.m_Length + length + 1 > EXTRA_BACKTRACE_END)
            {
                if (in_signal)
                    SignalSafeLog(LOG_SEVERITY_ERROR, "Not enough space to write entire stacktrace!", 0, 0);
                else
                    dmLogError("Not enough space to write entire stacktrace!");
                break;
            }
            extra.Append(line, length);
            extra.Append("\n", 1);
        }
        return extra.m_Length;
    }

    static void CallExtraInfo(AppState* state, uint32_t length)
    {
        g_ExtraInfoCallback(g_ExtraInfoContext, state->m_Extra + length, EXTRA_MAX - 1 - length);
        // Terminates the record's text even if the callback filled its whole room without a
        // terminator.
        state->m_Extra[EXTRA_MAX - 1] = 0;
    }

    // Flushes the standard streams unless another thread holds them.
    static void FlushStandardStreams()
    {
        FILE* streams[] = { stdout, stderr };
        for (FILE* stream : streams)
        {
            // A plain fflush would wait for the stream lock, perhaps held by a thread that never
            // gives it up. With the lock taken here, the unlocked flush is the matching call.
            if (ftrylockfile(stream) == 0)
            {
                fflush_unlocked(stream);
                funlockfile(stream);
            }
        }
    }

    // Outside a signal the callback runs before the single write, so its text is part of that
    // dump. In a signal the order is turned round and the record is written a second time if the
    // callback added something.
    void OnCrash(int signal, bool in_signal)
    {
        AppState* state = &g_AppState;
        if (!in_signal)
        {
            fflush(stdout);
            fflush(stderr);
            uint32_t length = FillBacktrace(state, signal, false);
            if (g_ExtraInfoCallback)
                CallExtraInfo(state, length);
            WriteCrash(g_FilePath, state, false);
            LogCallstack(state->m_Extra);
            return;
        }

        // The dump goes to disk before anything that may allocate, lock or
        // fault again.
        uint32_t length = FillBacktrace(state, signal, true);
        WriteCrash(g_FilePath, state, true);
        FlushStandardStreams();
        SignalSafeLogCallstack(state->m_Extra);
        if (!g_ExtraInfoCallback)
            return;

        // Best effort: a callback that hangs is ended by the alarm; one that
        // faults ends the process under the default action.
        struct sigaction alarm_action;
        memset(&alarm_action, 0, sizeof(alarm_action));
        alarm_action.sa_handler = SIG_DFL;
        sigaction(SIGALRM, &alarm_action, 0);
        alarm(CALLBACK_TIMEOUT_SECONDS);
        CallExtraInfo(state, length);
        alarm(0);

        // FillBacktrace left a terminator at this position, so a zero here means that the callback
        // added no text and the dump on disk is already complete.
        if (state->m_Extra[length] == 0)
            return;
        // The second version is written beside the first and renamed over it. A failed write thus
        // never touches the dump that is already there.
        if (WriteDumpFile(g_TempFilePath, state) == WRITE_OK && rename(g_TempFilePath, g_FilePath) == 0)
            SignalSafeLogCallstack(state->m_Extra + length);
        else
            SignalSafeLog(LOG_SEVERITY_ERROR, "Failed to add the extra information to the Crashdump.", 0, 0);
    }

    // Signal actions.

    bool InstallSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous)
    {
        if (signal < 1 || signal > MAX_SIGNAL)
            return false;
        struct sigaction current;
        // Installing the same handler twice must not save it as its own predecessor, which would
        // lose the real earlier action. The second call therefore succeeds without changing
        // anything.
        if (sigaction(signal, 0, &current) == 0 && (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == handler)
            return true;
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, &previous[signal]) != 0)
            return false;
        g_HasPreviousAction[signal] = true;
        return true;
    }

    void InstallHandler()
    {
        // The first backtrace loads the unwinder; do it now, not in a crash.
        void* frames[2];
        backtrace(frames, 2);

        const int signals[] = { SIGSEGV, SIGBUS, SIGTRAP, SIGILL, SIGABRT };
        for (int signal : signals)
            InstallSignalHandler(signal, Handler, g_PreviousActions);
    }

    static void ResetToDefaultSignalHandler(int signal)
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, 0);
    }

    // A fault raised by an instruction happens again when the handler returns, and the action then
    // in place sees the original address and registers. A signal sent by kill has code 0 and one
    // from raise a negative code; nothing would repeat after those, so the answer is false.
    bool ShouldReturnToOriginalFault(int signal, const siginfo_t* info)
    {
        if (!info || info->si_signo != signal)
            return false;
        int code = info->si_code;
        switch (signal)
        {
            case SIGILL:  return code >= 1 && code <= 8;
            case SIGBUS:  return code >= 1 && code <= 3;
            case SIGSEGV: return code >= 1 && code <= 2;
            default:      return false;
        }
    }

    // Runs after Handler has reset the signal to its default. A saved handler is put back before
    // it is called, so that a repeat of the fault reaches it directly and not this code.
    static void ChainSignalOrRaiseDefault(int signal, siginfo_t* info, void* context)
    {
        if (signal < 1 || signal > MAX_SIGNAL)
            return;
        if (g_HasPreviousAction[signal])
        {
            struct sigaction* previous = &g_PreviousActions[signal];
            // Both handler forms share one field: SIG_DFL and SIG_IGN are
            // told apart through the plain form.
            bool default_or_ignore = previous->sa_handler == SIG_DFL || previous->sa_handler == SIG_IGN;
            bool with_info = (previous->sa_flags & SA_SIGINFO) != 0;
            // The comparison with Handler keeps it from calling itself without end, should it ever
            // be the saved action.
            if (with_info && !default_or_ignore && previous->sa_sigaction != Handler)
            {
                sigaction(signal, previous, 0);
                previous->sa_sigaction(signal, info, context);
                return;
            }
            if (!with_info && !default_or_ignore)
            {
                sigaction(signal, previous, 0);
                previous->sa_handler(signal);
                return;
            }
            if (previous->sa_handler == SIG_IGN)
            {
                sigaction(signal, previous, 0);
                return;
            }
        }
        if (ShouldReturnToOriginalFault(signal, info))
            return;
        // The signal is blocked while its handler runs, so this one stays pending and takes effect
        // under the default action once Handler returns.
        raise(signal);
    }

    // Claims the handler for the calling thread. A second fault on the same
    // thread is nested; one on another thread waits for the first dump.
    static bool BeginSignalHandler()
    {
        long self = (long)syscall(SYS_gettid);
        for (int step = 0; step <= OTHER_THREAD_WAIT_STEPS; ++step)
        {
            long expected = 0;
            // On failure the exchange stores the current owner in expected, which the next test
            // uses to tell a nested fault from one on another thread.
            if (g_HandlerThread.compare_exchange_strong(expected, self))
                return true;
            if (expected == self)
                return false;
            struct timespec pause = { 0, OTHER_THREAD_WAIT_STEP_NS };
            nanosleep(&pause, 0);
        }
        return false;
    }

    static void EndSignalHandler()
    {
        g_HandlerThread.store(0);
    }

    // A nested fault, or a thread that waited in vain, returns at once. Its signal has been reset
    // to the default by then, so a repeated fault ends the process and does not come back here.
    static void Handler(int signal, siginfo_t* info, void* context)
    {
        bool first = BeginSignalHandler();
        ResetToDefaultSignalHandler(signal);
        if (!first)
            return;
        if (g_DumpEnabled.load())
            OnCrash(signal, true);
        ChainSignalOrRaiseDefault(signal, info, context);
        EndSignalHandler();
    }
}
