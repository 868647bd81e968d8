// Child processes that crash: each must leave a complete dump and end the
// way the signal ends it, without allocating, locking or logging through
// the logger before the dump is on disk.
#include "crash_test_util.h"

#include <atomic>
#include <pthread.h>
#include <sys/wait.h>

#include "dlib/dlib.h"
#include "dlib/log.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Forks one child per scenario, lets it crash under the installed handler, and checks from the
// parent how it ended and what its dump holds. ChildMain resets the signal actions, initialises
// the crash library, arms the allocation watch and triggers the fault. The exit code tells the
// parent what went wrong: 99 for a forbidden allocation, 77 for a child that outlived its crash,
// 43 for a previous handler called too early or with the wrong signal. The parent makes the data
// folder before the fork, so both sides know the same dump path.
#define CRASH_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by this macro, Clang through __has_feature. Defining the same
// value twice is allowed.
#define CRASH_TEST_ASAN 1
#endif

// Allocation watch: once forbidden, any allocation ends the child with 99;
// crash_next makes the next allocation raise SIGSEGV from inside malloc.
static volatile sig_atomic_t g_MallocForbidden = 0;
static volatile sig_atomic_t g_CrashInNextMalloc = 0;

static void OnAllocation()
{
    if (g_CrashInNextMalloc)
    {
        // Cleared before the raise; otherwise an allocation in the handler would raise again
        // instead of reaching the exit with 99.
        g_CrashInNextMalloc = 0;
        g_MallocForbidden = 1;
        raise(SIGSEGV);
    }
    else if (g_MallocForbidden)
    {
        _exit(99);
    }
}

#if CRASH_TEST_ASAN
#include <sanitizer/allocator_interface.h>
static void MallocHook(const volatile void*, size_t) { OnAllocation(); }
static void FreeHook(const volatile void*) {}
// AddressSanitizer brings its own malloc, so the watch hooks into that one instead of replacing
// it.
static void InstallAllocationWatch() { __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook); }
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void __libc_free(void* pointer);
// A malloc defined in the program takes the place of glibc's for the whole process, and the
// __libc_ names reach the real one. Freeing is passed on unwatched.
extern "C" void* malloc(size_t size) { OnAllocation(); return __libc_malloc(size); }
extern "C" void* calloc(size_t count, size_t size) { OnAllocation(); return __libc_calloc(count, size); }
extern "C" void* realloc(void* pointer, size_t size) { OnAllocation(); return __libc_realloc(pointer, size); }
extern "C" void free(void* pointer) { __libc_free(pointer); }
static void InstallAllocationWatch() {}
#endif

enum Scenario
{
    SCENARIO_RAISE,
    SCENARIO_BAD_WRITE,
    SCENARIO_INSIDE_MALLOC,
    SCENARIO_IN_LOG_LISTENER,
    SCENARIO_STDERR_LOCKED,
    SCENARIO_ABORT,
    SCENARIO_PREVIOUS_HANDLER,
    SCENARIO_CALLBACK_FAULTS,
    SCENARIO_CALLBACK_TEXT,
};

// Set by the parent before the fork. It points into the string of the current case, and the child
// has its own copy of that memory.
static const char* g_DumpPath = 0;

static void BadWrite()
{
    // Address 16 lies in the first page, which is normally not mapped. The volatile qualifiers
    // keep the compiler from dropping the store.
    volatile int* volatile target = (volatile int*)(uintptr_t)16;
    *target = 1;
}

static void CrashingListener(LogSeverity, const char*, const char*)
{
    // Forbidden only from here, since logging the message may itself allocate before the listener
    // is called.
    g_MallocForbidden = 1;
    raise(SIGSEGV);
}

static std::atomic<bool> g_StderrLocked(false);

static void* HoldStderr(void*)
{
    // Never unlocked, so a crash handler that wrote through the stderr stream would wait for ever
    // and the parent would report a hang.
    flockfile(stderr);
    g_StderrLocked.store(true);
    for (;;)
        pause();
    return 0;
}

// The handler another library installed before the crash handler.
static void PreviousHandler(int signal, siginfo_t* info, void*)
{
    bool dump_written = access(g_DumpPath, F_OK) == 0;
    // 42 needs all of it: the right signal, its info passed on, and a dump already on disk when
    // this handler is called.
    _exit(signal == SIGSEGV && info && info->si_signo == SIGSEGV && dump_written ? 42 : 43);
}

static void FaultingCallback(void*, char*, uint32_t)
{
    BadWrite();
}

static void TextCallback(void*, char* buffer, uint32_t capacity)
{
    const char text[] = "Lua Callstack:\n  main.script:3\n";
    // Copies the whole text with its NUL or nothing at all, so the buffer never ends in half a
    // text.
    if (capacity >= sizeof(text))
        memcpy(buffer, text, sizeof(text));
}

static void ChildMain(Scenario scenario)
{
    // A forked child inherits the parent's handlers, which would change how it ends; with the
    // defaults back, the signal itself ends it.
    const int signals[] = { SIGSEGV, SIGBUS, SIGTRAP, SIGILL, SIGABRT };
    for (int signal : signals)
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, 0);
    }
    // Must come before Init, so that the crash handler finds this one in place and can pass the
    // signal on.
    if (scenario == SCENARIO_PREVIOUS_HANDLER)
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = PreviousHandler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, 0);
    }

    dmCrash::Init("1.14.0", "child");
    dmCrash::SetUserField(0, "child");
    InstallAllocationWatch();

    switch (scenario)
    {
        case SCENARIO_RAISE:
        case SCENARIO_PREVIOUS_HANDLER:
            g_MallocForbidden = 1;
            raise(SIGSEGV);
            break;
        case SCENARIO_BAD_WRITE:
            g_MallocForbidden = 1;
            BadWrite();
            break;
        case SCENARIO_INSIDE_MALLOC:
        {
            g_CrashInNextMalloc = 1;
            // The volatile pointer keeps the compiler from removing the unused malloc and free
            // pair, and the crash with it.
            void* volatile block = malloc(24);
            free(block);
            break;
        }
        case SCENARIO_IN_LOG_LISTENER:
            dmLog::LogInitialize(0);
            dmLog::RegisterLogListener(CrashingListener);
            dmLogInfo("to the listener");
            // Waits up to 500 times 10 ms, 5 s, for the listener to raise the signal; if it never
            // does, the child ends with 77.
            for (int i = 0; i < 500; ++i)
                usleep(10000);
            break;
        case SCENARIO_STDERR_LOCKED:
        {
            dLib::SetDebugMode(true);
            pthread_t thread;
            pthread_create(&thread, 0, HoldStderr, 0);
            // Raising before the other thread holds the lock would test nothing, so this waits for
            // its flag.
            while (!g_StderrLocked.load())
                usleep(1000);
            g_MallocForbidden = 1;
            raise(SIGSEGV);
            break;
        }
        case SCENARIO_ABORT:
            g_MallocForbidden = 1;
            // No break is needed, as abort doesn't return.
            abort();
        case SCENARIO_CALLBACK_FAULTS:
            // The callback scenarios don't forbid allocations, so they check the dump and the way
            // the child ends, not the allocation rule.
            dmCrash::SetExtraInfoCallback(FaultingCallback, 0);
            raise(SIGSEGV);
            break;
        case SCENARIO_CALLBACK_TEXT:
            dmCrash::SetExtraInfoCallback(TextCallback, 0);
            raise(SIGSEGV);
            break;
    }
}

// Waits at most 20 s; a child still running then is killed.
static bool WaitForChild(pid_t pid, int* status)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // The kill can't be ignored, so this blocking wait is short; it reaps the child so that no
    // zombie stays behind.
    waitpid(pid, status, 0);
    return false;
}

TEST(CrashSignal, ChildLeavesADumpAndEndsByTheSignal)
{
    struct Case
    {
        const char* m_Name;
        Scenario    m_Scenario;
        int         m_Signal;     // ends by this signal, or
        int         m_ExitCode;   // exits with this code
        const char* m_ExtraTail;  // the extra text ends so, when set
    };
    const Case cases[] =
    {
        {"raise", SCENARIO_RAISE, SIGSEGV, 0, 0},
        {"bad write", SCENARIO_BAD_WRITE, SIGSEGV, 0, 0},
        {"inside malloc", SCENARIO_INSIDE_MALLOC, SIGSEGV, 0, 0},
        {"in a log listener", SCENARIO_IN_LOG_LISTENER, SIGSEGV, 0, 0},
        {"stderr locked by another thread", SCENARIO_STDERR_LOCKED, SIGSEGV, 0, 0},
        {"abort", SCENARIO_ABORT, SIGABRT, 0, 0},
        {"previous handler", SCENARIO_PREVIOUS_HANDLER, 0, 42, 0},
        {"callback faults", SCENARIO_CALLBACK_FAULTS, SIGSEGV, 0, 0},
        {"callback text", SCENARIO_CALLBACK_TEXT, SIGSEGV, 0, "Lua Callstack:\n  main.script:3\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // The child leaves by a signal or _exit and so runs no destructor; only the parent removes
        // the folder.
        CrashDataHome home;
        std::string dump_path = home.DumpPath();
        g_DumpPath = dump_path.c_str();
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0)
        {
            ChildMain(c.m_Scenario);
            _exit(77);
        }
        int status = 0;
        ASSERT_TRUE(WaitForChild(pid, &status)) << "the child hung";
        if (c.m_Signal)
        {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
            EXPECT_EQ(c.m_Signal, WTERMSIG(status));
        }
        else
        {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(c.m_ExitCode, WEXITSTATUS(status));
        }

        std::vector<uint8_t> bytes = ReadBytes(dump_path);
        ASSERT_EQ(8u + 51728u, bytes.size());
        EXPECT_EQ(3u, ReadAt<uint32_t>(bytes, 0));
        EXPECT_EQ(51728u, ReadAt<uint32_t>(bytes, 4));
        EXPECT_EQ("1.14.0", TextAt(bytes, 0, 32));
        EXPECT_EQ("child", TextAt(bytes, 448, 256));
        // The previous handler case ends by an exit code and has signal 0 in the table, but its
        // crash was a SIGSEGV too.
        int expected_signal = c.m_Signal ? c.m_Signal : SIGSEGV;
        EXPECT_EQ(expected_signal, ReadAt<int32_t>(bytes, 8 + 17856));
        int32_t frames = ReadAt<int32_t>(bytes, 8 + 17860);
        EXPECT_GT(frames, 0);
        EXPECT_LE(frames, 64);
        EXPECT_GT(ReadAt<uint32_t>(bytes, 8 + 51720), 1u);
        std::string extra = TextAt(bytes, 18376, 32768);
        EXPECT_NE(std::string::npos, extra.find("crash_test_crash_signal(+0x")) << extra;
        if (c.m_ExtraTail)
        {
            std::string tail = c.m_ExtraTail;
            ASSERT_GE(extra.size(), tail.size());
            EXPECT_EQ(tail, extra.substr(extra.size() - tail.size()));
            // No temporary file may be left beside the finished dump.
            EXPECT_NE(0, access((dump_path + ".tmp").c_str(), F_OK));
        }
    }
}
