// The state record, the dump file it is written to and read back from,
// and the module table.
#include "crash_test_util.h"
#include "script_test_util.h"

#include "dlib/sys.h"

// Exercises the crash library inside the test process, by dumps written on request instead of real
// crashes. The fixture gives its tests a data folder of their own; they write a dump, check its
// bytes at fixed offsets or load it back, and compare the previous state, read through handle 1,
// with the current one. Hand-built files stand for older and broken formats. The tests without the
// fixture call the module table, the fault check and the line splitter directly. The states, the
// dump path and the callback belong to the whole process, so setup and teardown have to reset
// them.
static const char VERSION[] = "1.14.0";
static const char HASH[] = "0123456789abcdef0123456789abcdef01234567";

class CrashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dmCrash::Init(VERSION, HASH);
        // The callback outlives a test: WriteDumpLaysOutTheFile leaves one whose context is a
        // local variable of that test, so it must be cleared before another dump is written.
        dmCrash::SetExtraInfoCallback(0, 0);
        ASSERT_TRUE(dmCrash::IsInitialized());
    }
    void TearDown() override
    {
        // Purge needs the data folder and the path the test has set, so it runs here, before
        // m_Home is destroyed.
        dmCrash::Purge();
        dmCrash::Release(1);
    }
    // As a member it is built before SetUp, so Init already sees the new XDG_DATA_HOME, and it is
    // destroyed after TearDown, when nothing needs the folder any more.
    CrashDataHome m_Home;
};

// Hands the capacity it was offered back through the context, so that the test can check how much
// room was left.
static void ExtraInfo(void* context, char* buffer, uint32_t capacity)
{
    *(uint32_t*)context = capacity;
    snprintf(buffer, capacity, "extra from the engine\n");
}

TEST_F(CrashTest, WriteDumpLaysOutTheFile)
{
    EXPECT_EQ(m_Home.DumpPath(), dmCrash::GetFilePath());
    EXPECT_EQ(m_Home.DumpPath(), dmCrash::GetDefaultFilePath());
    ASSERT_EQ(0, dmCrash::SetUserField(3, "level 7"));
    uint32_t capacity = 0;
    dmCrash::SetExtraInfoCallback(ExtraInfo, &capacity);
    CapturedLog log;
    dmCrash::WriteDump();

    std::vector<uint8_t> bytes = ReadBytes(m_Home.DumpPath());
    // The file is an 8 byte header, version then record size, followed by the record. ReadAt takes
    // offsets in the file, hence the added 8 below, while TextAt adds the 8 itself.
    ASSERT_EQ(8u + 51728u, bytes.size());
    EXPECT_EQ(3u, ReadAt<uint32_t>(bytes, 0));
    EXPECT_EQ(51728u, ReadAt<uint32_t>(bytes, 4));
    EXPECT_EQ(VERSION, TextAt(bytes, 0, 32));
    EXPECT_EQ(HASH, TextAt(bytes, 32, 128));
    dmSys::SystemInfo info;
    // Asks for the system information again, so the expected texts fit whatever machine runs the
    // test.
    dmSys::GetSystemInfo(&info);
    EXPECT_EQ(info.m_DeviceModel, TextAt(bytes, 160, 32));
    EXPECT_EQ(info.m_SystemName, TextAt(bytes, 224, 32));
    EXPECT_EQ(info.m_Language, TextAt(bytes, 288, 8));
    EXPECT_EQ(info.m_Territory, TextAt(bytes, 312, 8));
    // User fields start at 448 and take 256 bytes each, so slot 3 is at 448 + 768 = 1216. The 32
    // slots end at 448 + 8192 = 8640, where the module names begin.
    EXPECT_EQ("level 7", TextAt(bytes, 448 + 3 * 256, 256));
    // A dump written on request carries 57005 in the field that holds the signal number after a
    // real crash.
    EXPECT_EQ(57005, ReadAt<int32_t>(bytes, 8 + 17856));

    int32_t frames = ReadAt<int32_t>(bytes, 8 + 17860);
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 64);
    uint32_t modules = ReadAt<uint32_t>(bytes, 8 + 51720);
    EXPECT_GT(modules, 1u);
    EXPECT_LE(modules, 128u);
    // the first image is this program, at a non-zero address
    EXPECT_EQ("crash_test_crash", TextAt(bytes, 8640, 64));
    // The 128 names of 64 bytes end at 8640 + 8192 = 16832, where the 8 byte addresses start.
    EXPECT_NE(0u, ReadAt<uint64_t>(bytes, 8 + 16832));

    // one symbolised line per frame, then the callback's text
    std::string extra = TextAt(bytes, 18376, 32768);
    size_t lines = 0;
    // Each search starts one past the last feed found; without the ++at the loop would find the
    // same feed for ever.
    for (size_t at = 0; (at = extra.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    // The callback's text has one feed of its own, hence the one line more than there are frames.
    EXPECT_EQ((size_t)frames + 1, lines) << extra;
    EXPECT_NE(std::string::npos, extra.find("crash_test_crash(+0x")) << extra;
    size_t backtrace_length = extra.find("extra from the engine\n");
    ASSERT_NE(std::string::npos, backtrace_length) << extra;
    // The callback gets what the backtrace leaves of the 32768 bytes, less one for the final NUL:
    // after 2000 characters of backtrace it is offered 30767.
    EXPECT_EQ(32767u - backtrace_length, capacity);

    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("INFO:CRASH: Successfully wrote Crashdump to file: " + m_Home.DumpPath())) << text;
    EXPECT_NE(std::string::npos, text.find("ERROR:CRASH: CALL STACK:\n\n")) << text;
    EXPECT_NE(std::string::npos, text.find("ERROR:CRASH: extra from the engine\n")) << text;
}

// The dump holds the user's fields: private to the user, also where an
// older dump was readable to others, and in a folder of their own.
TEST_F(CrashTest, DumpsArePrivate)
{
    const std::string path = m_Home.DumpPath();
    // Opening the file works only if its folder exists, so the folder has to be there after SetUp,
    // before any dump is written.
    FILE* older = fopen(path.c_str(), "wb");
    ASSERT_TRUE(older);
    fclose(older);
    // Set explicitly, because the mode fopen gives a new file depends on the umask of whoever runs
    // the test.
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    dmCrash::WriteDump();
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(8u + 51728u, (uint64_t)st.st_size);
    EXPECT_EQ(0600u, (unsigned)(st.st_mode & 0777));
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, (unsigned)(st.st_mode & 0777)) << folder;
}

TEST_F(CrashTest, UnwritablePathIsReported)
{
    // Only the last component may be missing for a file to be created; here the parent folders are
    // missing too, so opening the file must fail.
    dmCrash::SetFilePath((m_Home.Path() + "/no/such/folder/_crash").c_str());
    CapturedLog log;
    dmCrash::WriteDump();
    EXPECT_TRUE(log.Contains("ERROR:CRASH: Failed to write Crashdump file.")) << log.Text();
    EXPECT_FALSE(dmSys::Exists(dmCrash::GetFilePath()));
}

TEST_F(CrashTest, LoadsOwnDumpIntoThePreviousState)
{
    dmCrash::SetUserField(0, "first");
    dmCrash::WriteDump();
    // the current state changes; the previous state is what the file holds
    dmCrash::SetUserField(0, "second");
    ASSERT_EQ(1, dmCrash::LoadPrevious());
    EXPECT_STREQ("first", dmCrash::GetUserField(1, 0));
    EXPECT_STREQ(VERSION, dmCrash::GetSysField(1, dmCrash::SYSFIELD_ENGINE_VERSION));
    EXPECT_STREQ("", dmCrash::GetSysField(1, dmCrash::SYSFIELD_ANDROID_BUILD_FINGERPRINT));
    EXPECT_EQ(57005, dmCrash::GetSignum(1));
    // Modules are not touched between the write and the load, so the current state still holds the
    // values the file should have.
    EXPECT_EQ(dmCrash::GetAppState()->m_ModuleAddr[0], dmCrash::GetModuleAddr(1, 0));
    uint64_t addresses[64];
    EXPECT_EQ((uint32_t)dmCrash::GetAppState()->m_PtrCount, dmCrash::GetBacktraceAddresses(1, addresses, 64));

    // invalid handles and indices answer nothing
    EXPECT_EQ((const char*)0, dmCrash::GetUserField(0, 0));
    // The last user slot is 31, so 32 is the first index out of range.
    EXPECT_EQ((const char*)0, dmCrash::GetUserField(1, 32));
    EXPECT_EQ((const char*)0, dmCrash::GetSysField(1, dmCrash::SYSFIELD_MAX));
    EXPECT_EQ(0, dmCrash::GetSignum(0));

    dmCrash::Release(1);
    // After a release handle 1 still answers, but from a cleared record: zero and empty text
    // instead of the null that a bad handle or index gives.
    EXPECT_EQ(0, dmCrash::GetSignum(1));
    EXPECT_STREQ("", dmCrash::GetUserField(1, 0));

    dmCrash::Purge();
    EXPECT_EQ(0, dmCrash::LoadPrevious());
}

TEST_F(CrashTest, LoadsFromTheDumpPathWhenTheDefaultHasNone)
{
    std::string other = m_Home.Path() + "/elsewhere_crash";
    dmCrash::SetFilePath(other.c_str());
    dmCrash::WriteDump();
    // Makes sure the load below can't be served from the default path.
    EXPECT_FALSE(dmSys::Exists(m_Home.DumpPath().c_str()));
    EXPECT_EQ(1, dmCrash::LoadPrevious());
    dmCrash::Purge();
    // Purge has to remove the dump at the path that was set, not just the one at the default path.
    EXPECT_FALSE(dmSys::Exists(other.c_str()));
}

TEST_F(CrashTest, UserFieldsAndPathAreBounded)
{
    std::string long_value(300, 'v');
    EXPECT_EQ(0, dmCrash::SetUserField(31, long_value.c_str()));
    // A slot is 256 bytes with its NUL, so 255 of the 300 characters stay. Cutting is no error,
    // while slot 32 is refused with 1.
    EXPECT_EQ(std::string(255, 'v'), dmCrash::GetAppState()->m_UserData[31]);
    EXPECT_EQ(1, dmCrash::SetUserField(32, "x"));

    std::string long_path = "/" + std::string(1100, 'p');
    dmCrash::SetFilePath(long_path.c_str());
    // The path is cut in the same way, from 1101 characters to 1023 and a NUL.
    EXPECT_EQ(long_path.substr(0, 1023), dmCrash::GetFilePath());
}

// Record bytes for the hand-made files below.
static std::vector<uint8_t> DumpFile(uint32_t version, uint32_t size, uint32_t record_bytes)
{
    // The size in the header and the number of bytes that follow are separate arguments, so a file
    // can claim more than it holds.
    std::vector<uint8_t> bytes(8 + record_bytes, 0);
    memcpy(&bytes[0], &version, 4);
    memcpy(&bytes[4], &size, 4);
    return bytes;
}

TEST_F(CrashTest, MalformedFilesAreRefused)
{
    struct Case
    {
        const char* m_Name;
        std::vector<uint8_t> m_Bytes;
        const char* m_Error;
    };
    // Four bytes are half a header: the version is there, the size is not.
    std::vector<uint8_t> short_header = {3, 0, 0, 0};
    Case cases[] =
    {
        {"short header", short_header, "ERROR:CRASH: Crashdump does not contain a valid header."},
        {"unknown version", DumpFile(4, 100, 100),
         "ERROR:CRASH: Crashdump version or format does not match: Crash version: 4.100  Tool Version: 3.51728"},
        {"version 3 with the version 2 size", DumpFile(3, 51144, 51144),
         "Crashdump version or format does not match: Crash version: 3.51144  Tool Version: 3.51728"},
        {"truncated version 3", DumpFile(3, 51728, 51727), "ERROR:CRASH: LoadDumpV3: Crashdump is incomplete"},
        {"truncated version 2", DumpFile(2, 51144, 100), "ERROR:CRASH: LoadDumpV2: Crashdump is incomplete"},
    };
    std::string path = m_Home.Path() + "/bad_crash";
    for (const Case& c : cases)
    {
        EXPECT_TRUE(WriteFile(path, c.m_Bytes.data(), c.m_Bytes.size()));
        // A new capture for each case, so a message from an earlier case can't satisfy a later
        // one.
        CapturedLog log;
        EXPECT_EQ(0, dmCrash::LoadPreviousPath(path.c_str())) << c.m_Name;
        EXPECT_TRUE(log.Contains(c.m_Error)) << c.m_Name << ": " << log.Text();
    }

    CapturedLog log;
    EXPECT_EQ(0, dmCrash::LoadPreviousPath((m_Home.Path() + "/missing").c_str()));
    // A file that isn't there is the normal state after a run without a crash, so it is refused
    // without a log line.
    EXPECT_EQ("", log.Text());
}

TEST_F(CrashTest, VersionTwoDumpLoadsIntoTheSameSlots)
{
    // A version 2 record ends at 51144, right after the extra text (18376 + 32768). The module
    // count at 51720 lies beyond it.
    std::vector<uint8_t> bytes = DumpFile(2, 51144, 51144);
    // Slot 1 instead of 0 also checks the strides, 64 bytes for a name and 8 for an address. The
    // 11 bytes include the NUL.
    memcpy(&bytes[8 + 8640 + 64], "libgame.so", 11);
    uint64_t address = 0x7f0000001000ull;
    memcpy(&bytes[8 + 16832 + 8], &address, 8);
    int32_t signum = 11;
    memcpy(&bytes[8 + 17856], &signum, 4);
    std::string path = m_Home.Path() + "/v2_crash";
    EXPECT_TRUE(WriteFile(path, bytes.data(), bytes.size()));

    // stale data of an earlier load must not survive past the v2 record
    dmCrash::g_PreviousAppState.m_ModuleCount = 99;
    ASSERT_EQ(1, dmCrash::LoadPreviousPath(path.c_str()));
    EXPECT_STREQ("libgame.so", dmCrash::GetModuleName(1, 1));
    EXPECT_EQ(address, dmCrash::GetModuleAddr(1, 1));
    EXPECT_EQ(11, dmCrash::GetSignum(1));
    // The file has no such field, so the 99 can only go away if the load clears the rest of the
    // record.
    EXPECT_EQ(0u, dmCrash::g_PreviousAppState.m_ModuleCount);
}

TEST(CrashModules, NamesAreLastComponentsAndTheTableHoldsAtMost128)
{
    dmCrash::AppState* state = new dmCrash::AppState();
    // 195 characters after "/lib/": the folder is dropped first, then the name is cut to 63 and a
    // NUL.
    std::string long_name(200 - 5, 'n');
    EXPECT_TRUE(dmCrash::AddModule(state, ("/lib/" + long_name).c_str(), 0x1000));
    EXPECT_EQ(std::string(63, 'n'), state->m_ModuleName[0]);
    EXPECT_EQ(0x1000u, state->m_ModuleAddr[0]);
    EXPECT_TRUE(dmCrash::AddModule(state, "plain", 0x2000));
    EXPECT_STREQ("plain", state->m_ModuleName[1]);

    uint32_t added = 2;
    for (int i = 0; i < 200; ++i)
        added += dmCrash::AddModule(state, "/usr/lib/libx.so", 0x3000 + i) ? 1 : 0;
    // Two modules are in already, so 126 of the 200 calls succeed and the other 74 return false.
    // Equal names are not merged.
    EXPECT_EQ(128u, added);
    EXPECT_EQ(128u, state->m_ModuleCount);
    delete state;
}

// A real fault happens again when the handler returns to the faulting instruction; a signal sent
// by raise() does not. The check therefore wants a matching signal number and a fault code known
// for that signal, with the first code past the range refused: 3 for SIGSEGV, 4 for SIGBUS, 9 for
// SIGILL.
TEST(CrashSignals, ReturnToTheFaultOnlyForRealFaults)
{
    struct Case
    {
        int  m_Signal;
        int  m_InfoSignal;
        int  m_Code;
        bool m_Return;
    };
    const Case cases[] =
    {
        {SIGSEGV, SIGSEGV, SEGV_MAPERR, true},
        {SIGSEGV, SIGSEGV, SEGV_ACCERR, true},
        {SIGSEGV, SIGSEGV, 3, false},
        {SIGSEGV, SIGSEGV, SI_TKILL, false},   // raise()
        {SIGSEGV, SIGBUS, SEGV_MAPERR, false}, // info of another signal
        {SIGBUS, SIGBUS, BUS_ADRALN, true},
        {SIGBUS, SIGBUS, 4, false},
        {SIGILL, SIGILL, ILL_ILLOPC, true},
        {SIGILL, SIGILL, ILL_BADSTK, true},
        {SIGILL, SIGILL, 9, false},
        {SIGABRT, SIGABRT, 1, false},
        {SIGTRAP, SIGTRAP, 1, false},
    };
    for (const Case& c : cases)
    {
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        info.si_signo = c.m_InfoSignal;
        info.si_code = c.m_Code;
        EXPECT_EQ(c.m_Return, dmCrash::ShouldReturnToOriginalFault(c.m_Signal, &info))
            << c.m_Signal << " code " << c.m_Code;
    }
    EXPECT_FALSE(dmCrash::ShouldReturnToOriginalFault(SIGSEGV, 0));

    // The table is indexed by signal number, so 64 would lie past its end; 0 is no signal.
    struct sigaction previous[64];
    EXPECT_FALSE(dmCrash::InstallSignalHandler(0, 0, previous));
    EXPECT_FALSE(dmCrash::InstallSignalHandler(64, 0, previous));
}

// Builds the string from the length, so it doesn't rely on a NUL after each line.
static void CollectLine(void* context, const char* text, uint32_t length)
{
    ((std::vector<std::string>*)context)->push_back(std::string(text, length));
}

// Carriage returns split only a text without any feed, which is why "a\r\nb" keeps its "\r". A
// feed at the end opens no empty last line, but feeds at the start do give empty lines.
TEST(CrashCallstack, LinesSplitAtFeedsOrElseCarriageReturns)
{
    struct Case
    {
        const char* m_Text;
        std::vector<std::string> m_Lines;
    };
    const Case cases[] =
    {
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\r\nb", {"a\r", "b"}},
        {"\n\nx", {"", "", "x"}},
        {"", {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> lines;
        dmCrash::ForEachLine(c.m_Text, CollectLine, &lines);
        EXPECT_EQ(c.m_Lines, lines) << c.m_Text;
    }
}
