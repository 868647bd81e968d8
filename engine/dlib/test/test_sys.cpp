/*
 * Runs the system layer against the real host: error mapping, files, folders, locale, device data,
 * URL opening and reachability. Tests on the SysTest fixture work in a fresh temporary folder,
 * point environment variables into it and read warnings from the captured log; TearDown then puts
 * the environment and the UIKit hooks back and deletes the folder. Outputs are often preset to
 * markers such as 77 or 99, so that a value written can be told from one left alone. The engine
 * info and the connectivity host live for the whole process and are not reset by the fixture.
 */
#include "temp_path.h"
#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/sys.h"

#include <uikit/application.h>
#include <uikit/device.h>

#include "assert_regex.h"
#include "captured_log.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

using namespace dmSys;

// Callback for nftw in TearDown; a nonzero return would stop the walk and leave the rest of the
// folder behind.
static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // The result is ignored on purpose of the walk: chmod follows links and fails on a dangling
    // one, while remove still deletes the link itself.
    chmod(path, 0700);
    return remove(path);
}

// The environment variables these tests change, restored afterwards.
static const char* const ENVIRONMENT[] = {
    "HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "TZ",
};

// A null value unsets the variable and "" sets it to empty. The environment tests need both, since
// the code under test can see the difference.
static void SetOrUnset(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// A temporary folder, a captured log and a saved environment.
class SysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : ENVIRONMENT)
        {
            // The text is copied into a std::string because the pointer from getenv may go stale
            // once a test changes the variable.
            const char* value = getenv(name);
            // The "\x01" entry marks a variable that was not set, so that TearDown unsets it again
            // instead of leaving it empty.
            m_Saved.push_back(value ? std::string(value) : std::string("\x01"));
        }
        m_Dir = MakeTempFolder("vk_sys");
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_FALSE(m_Dir.empty());
        ASSERT_TRUE(m_Log.Opened());
    }

    void TearDown() override
    {
        // m_Saved[i] belongs to ENVIRONMENT[i], so the loop relies on SetUp having pushed the
        // values in the order of the array.
        for (size_t i = 0; i < m_Saved.size(); ++i)
            SetOrUnset(ENVIRONMENT[i], m_Saved[i] == "\x01" ? nullptr : m_Saved[i].c_str());
        // Hook and version are process-wide; null brings back the defaults, under which no URL
        // opens and the version is the host's release.
        UIKit::SetURLHook(nullptr);
        UIKit::SetDeviceSystemVersion(nullptr);
        // FTW_DEPTH visits the contents before their folder, which remove needs because it deletes
        // only empty folders. FTW_PHYS does not follow links, so nothing outside the temporary
        // folder is walked.
        nftw(m_Dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Returns a new string, so a c_str() taken from it directly is valid only within the same
    // expression. Tests that keep the pointer longer, as in the tables of cases, store the string
    // first.
    std::string Path(const std::string& name) const { return m_Dir + "/" + name; }
    // The log gathers over the whole test, so a check that something was not logged has to come
    // before the calls that do log it.
    std::string Log() const { return m_Log.Text(); }

    std::string m_Dir;
    CapturedLog m_Log;
    // One entry for each name in ENVIRONMENT, in the same order.
    std::vector<std::string> m_Saved;
};

// -- results --

TEST_F(SysTest, ErrnoToResultTable)
{
    // The values are fixed, whatever the host's error numbers are.
    struct Case { int error; Result result; };
    // The rows stand in the order of the result values, from -1 for SYS_RESULT_PERM down to -32
    // for SYS_RESULT_NOTEMPTY.
    const Case cases[] = {
        {EPERM, SYS_RESULT_PERM}, {ENOENT, SYS_RESULT_NOENT}, {ESRCH, SYS_RESULT_SRCH},
        {EINTR, SYS_RESULT_INTR}, {EIO, SYS_RESULT_IO}, {ENXIO, SYS_RESULT_NXIO},
        {E2BIG, SYS_RESULT_2BIG}, {ENOEXEC, SYS_RESULT_NOEXEC}, {EBADF, SYS_RESULT_BADF},
        {ECHILD, SYS_RESULT_CHILD}, {EDEADLK, SYS_RESULT_DEADLK}, {ENOMEM, SYS_RESULT_NOMEM},
        {EACCES, SYS_RESULT_ACCES}, {EFAULT, SYS_RESULT_FAULT}, {EBUSY, SYS_RESULT_BUSY},
        {EEXIST, SYS_RESULT_EXIST}, {EXDEV, SYS_RESULT_XDEV}, {ENODEV, SYS_RESULT_NODEV},
        {ENOTDIR, SYS_RESULT_NOTDIR}, {EISDIR, SYS_RESULT_ISDIR}, {EINVAL, SYS_RESULT_INVAL},
        {ENFILE, SYS_RESULT_NFILE}, {EMFILE, SYS_RESULT_MFILE}, {ENOTTY, SYS_RESULT_NOTTY},
        {ETXTBSY, SYS_RESULT_TXTBSY}, {EFBIG, SYS_RESULT_FBIG}, {ENOSPC, SYS_RESULT_NOSPC},
        {ESPIPE, SYS_RESULT_SPIPE}, {EROFS, SYS_RESULT_ROFS}, {EMLINK, SYS_RESULT_MLINK},
        {EPIPE, SYS_RESULT_PIPE}, {ENOTEMPTY, SYS_RESULT_NOTEMPTY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, ErrnoToResult(c.error)) << c.error;
    EXPECT_EQ(std::string::npos, Log().find("Unknown result code")) << "known numbers log nothing";

    // On Linux EDEADLK is 35 and ENOTEMPTY is 39, so -11 and -32 show that results are looked up
    // and are not just the negated error number.
    EXPECT_EQ(-11, (int)SYS_RESULT_DEADLK);
    EXPECT_EQ(-32, (int)SYS_RESULT_NOTEMPTY);

    // Error numbers outside the table all give the same result, so the number itself survives only
    // in the log line.
    EXPECT_EQ(SYS_RESULT_UNKNOWN, ErrnoToResult(ENOTBLK));
    EXPECT_EQ(SYS_RESULT_UNKNOWN, ErrnoToResult(ECONNREFUSED));
    EXPECT_NE(std::string::npos, Log().find("ERROR:DLIB: Unknown result code " + std::to_string(ENOTBLK) + "\n"));
    EXPECT_NE(std::string::npos, Log().find("Unknown result code " + std::to_string(ECONNREFUSED)));

    EXPECT_STREQ("SYS_RESULT_NOTEMPTY", ResultToString(SYS_RESULT_NOTEMPTY));
    EXPECT_STREQ("SYS_RESULT_UNKNOWN", ResultToString(SYS_RESULT_UNKNOWN));
    // -33 is one step beyond the last table value and gets the fallback text, while
    // SYS_RESULT_UNKNOWN has a name of its own.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)-33));
}

// -- files --

TEST_F(SysTest, RenameMovesSourceOntoDestination)
{
    EXPECT_TRUE(WriteFile(Path("a"), "old a"));
    EXPECT_TRUE(WriteFile(Path("b"), "from b"));
    // The destination comes first and the source second, the reverse of the C function rename. An
    // existing destination is replaced.
    EXPECT_EQ(SYS_RESULT_OK, Rename(Path("a").c_str(), Path("b").c_str()));
    EXPECT_EQ("from b", ReadFile(Path("a")));
    EXPECT_FALSE(Exists(Path("b").c_str()));
    // A missing source gives the general UNKNOWN, not NOENT, and the destination keeps its
    // content.
    EXPECT_EQ(SYS_RESULT_UNKNOWN, Rename(Path("a").c_str(), Path("missing").c_str()));
    EXPECT_EQ("from b", ReadFile(Path("a")));
}

TEST_F(SysTest, ExistsIsDirStat)
{
    EXPECT_TRUE(WriteFile(Path("file"), "12345"));
    ASSERT_EQ(SYS_RESULT_OK, Mkdir(Path("dir").c_str(), 0755));

    EXPECT_TRUE(Exists(Path("file").c_str()));
    // Existence does not depend on the kind of entry: a folder counts as well as a file.
    EXPECT_TRUE(ResourceExists(Path("dir").c_str()));
    EXPECT_FALSE(Exists(Path("missing").c_str()));

    // IsDir has three kinds of answer: OK for a folder, UNKNOWN for something that exists but is
    // no folder, and the mapped error if the path cannot be looked up.
    EXPECT_EQ(SYS_RESULT_OK, IsDir(Path("dir").c_str()));
    EXPECT_EQ(SYS_RESULT_UNKNOWN, IsDir(Path("file").c_str()));
    EXPECT_EQ(SYS_RESULT_NOENT, IsDir(Path("missing").c_str()));
    // The path goes on below a regular file, which the system reports as ENOTDIR and not as
    // ENOENT.
    EXPECT_EQ(SYS_RESULT_NOTDIR, IsDir(Path("file/below").c_str()));

    // The first entry is the access time and the second the modification time. They differ so that
    // swapped fields would show.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Path("file").c_str(), times, 0));
    StatInfo info = {};
    ASSERT_EQ(SYS_RESULT_OK, Stat(Path("file").c_str(), &info));
    EXPECT_EQ(5u, info.m_Size);
    EXPECT_TRUE(S_ISREG(info.m_Mode));
    EXPECT_EQ(1000000000u, info.m_AccessTime);
    EXPECT_EQ(1200000000u, info.m_ModifiedTime);
    ASSERT_EQ(SYS_RESULT_OK, Stat(Path("dir").c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.m_Mode));
    // IsDir gives NOTDIR for this same path, so Stat cannot be used to learn why a lookup failed.
    EXPECT_EQ(SYS_RESULT_NOENT, Stat(Path("file/below").c_str(), &info)) << "any failure is NOENT";
}

TEST_F(SysTest, MkdirUnlinkResults)
{
    EXPECT_EQ(SYS_RESULT_OK, Mkdir(Path("d").c_str(), 0755));
    EXPECT_EQ(SYS_RESULT_EXIST, Mkdir(Path("d").c_str(), 0755));
    // Mkdir makes one level only; unlike GetApplicationSupportPath it does not create missing
    // parents.
    EXPECT_EQ(SYS_RESULT_NOENT, Mkdir(Path("no/parent").c_str(), 0755));
    EXPECT_TRUE(WriteFile(Path("f"), "x"));
    EXPECT_EQ(SYS_RESULT_OK, Unlink(Path("f").c_str()));
    EXPECT_FALSE(Exists(Path("f").c_str()));
    EXPECT_EQ(SYS_RESULT_NOENT, Unlink(Path("f").c_str()));
    // Linux reports EISDIR when unlink is used on a folder, and the table passes that on.
    EXPECT_EQ(SYS_RESULT_ISDIR, Unlink(Path("d").c_str()));
}

TEST_F(SysTest, ResourceSizeAndLoadResource)
{
    const std::string content = "0123456789abcdef";
    EXPECT_TRUE(WriteFile(Path("data"), content));
    ASSERT_EQ(SYS_RESULT_OK, Mkdir(Path("dir").c_str(), 0755));

    uint32_t size = 77;
    EXPECT_EQ(SYS_RESULT_OK, ResourceSize(Path("data").c_str(), &size));
    EXPECT_EQ(content.size(), size);
    // A folder exists, yet it is no resource: asking for its size is answered as if nothing were
    // there.
    EXPECT_EQ(SYS_RESULT_NOENT, ResourceSize(Path("dir").c_str(), &size));
    EXPECT_EQ(SYS_RESULT_NOENT, ResourceSize(Path("missing").c_str(), &size));

    char buffer[32];
    uint32_t got = 99;
    // The buffer size equals the 16 bytes of the file. No room for a terminator is asked for, so
    // the text has to be built from the count in got.
    ASSERT_EQ(SYS_RESULT_OK, LoadResource(Path("data").c_str(), buffer, (uint32_t)content.size(), &got));
    EXPECT_EQ(content.size(), got);
    EXPECT_EQ(content, std::string(buffer, got));

    // Each failure must also set the count to 0. One byte short means 15 bytes for 16, and that is
    // an error, not a partial read.
    struct Case { const char* name; std::string path; uint32_t buffer_size; Result expected; };
    const Case cases[] = {
        {"one byte short", Path("data"), (uint32_t)content.size() - 1, SYS_RESULT_INVAL},
        {"folder", Path("dir"), sizeof(buffer), SYS_RESULT_NOENT},
        {"missing", Path("missing"), sizeof(buffer), SYS_RESULT_NOENT},
        {"through a file", Path("data/x"), sizeof(buffer), SYS_RESULT_NOTDIR},
    };
    for (const Case& c : cases)
    {
        got = 99;
        EXPECT_EQ(c.expected, LoadResource(c.path.c_str(), buffer, c.buffer_size, &got)) << c.name;
        EXPECT_EQ(0u, got) << c.name;
    }

    // Root may read a file whatever its mode, so the check for refused access would not hold
    // there.
    if (geteuid() != 0)
    {
        chmod(Path("data").c_str(), 0);
        got = 99;
        EXPECT_EQ(SYS_RESULT_ACCES, LoadResource(Path("data").c_str(), buffer, sizeof(buffer), &got));
        EXPECT_EQ(0u, got);
    }
}

// A file beyond 4 GiB (sparse, so it takes no room) whose size cut to 32 bits
// would look tiny.
TEST_F(SysTest, FilesBeyond32BitSizesAreRefused)
{
    // Cut to 32 bits this size is 10, which would pass for a file that fits the 64-byte buffer
    // below.
    const uint64_t huge = (1ull << 32) + 10;
    int fd = open(Path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data; the hole reads as zeros.
    int truncated = ftruncate(fd, (off_t)huge);
    close(fd);
    if (truncated != 0)
        GTEST_SKIP() << "the file system does not take a file of 4 GiB";

    uint32_t size = 77;
    // The output has only 32 bits, so the size cannot be expressed. The call fails and leaves the
    // 77 in place.
    EXPECT_EQ(SYS_RESULT_FBIG, ResourceSize(Path("huge").c_str(), &size));
    EXPECT_EQ(77u, size);

    // The file holds only zeros, so a single byte read from it would be visible against the 0xAB
    // fill.
    std::vector<uint8_t> buffer(64, 0xAB);
    uint32_t got = 99;
    EXPECT_EQ(SYS_RESULT_INVAL, LoadResource(Path("huge").c_str(), buffer.data(), (uint32_t)buffer.size(), &got));
    EXPECT_EQ(0u, got);
    for (uint8_t b : buffer)
        ASSERT_EQ(0xAB, b) << "nothing may be read into a buffer that is too small";

    StatInfo info = {};
    // Stat has room for the full size and therefore succeeds where ResourceSize refuses.
    ASSERT_EQ(SYS_RESULT_OK, Stat(Path("huge").c_str(), &info));
    EXPECT_EQ(huge, info.m_Size);

    // Partial reads still reach the part below 4 GiB.
    got = 0;
    // The offset is 16 bytes below 4 GiB, so reading 8 stays under the limit. It is above 2 GiB
    // too, where a signed 32-bit offset would turn negative.
    EXPECT_EQ(SYS_RESULT_OK, LoadResourcePartial(Path("huge").c_str(), 0xFFFFFFF0u, 8, buffer.data(), &got));
    EXPECT_EQ(8u, got);
    // The zero from the hole has replaced the fill, so data was really read.
    EXPECT_EQ(0, buffer[0]);
}

TEST_F(SysTest, LoadResourcePartial)
{
    EXPECT_TRUE(WriteFile(Path("data"), "0123456789"));
    ASSERT_EQ(SYS_RESULT_OK, Mkdir(Path("dir").c_str(), 0755));
    char buffer[16];

    // Reading at or past the end is a success with a count of 0, and a short read is one too:
    // offset 8 with size 16 in a file of 10 bytes gives 2. Callers must look at the count, not
    // only at the result.
    struct Case { uint32_t offset; uint32_t size; const char* expected; };
    const Case reads[] = {
        {0, 4, "0123"},
        {6, 4, "6789"},
        {8, 16, "89"},     // fewer at the end
        {10, 4, ""},       // at the end
        {1000, 4, ""},     // past the end
    };
    for (const Case& c : reads)
    {
        uint32_t got = 99;
        ASSERT_EQ(SYS_RESULT_OK, LoadResourcePartial(Path("data").c_str(), c.offset, c.size, buffer, &got)) << c.offset;
        // The text is cut by the count, since the call puts no terminator into the buffer.
        EXPECT_EQ(std::string(c.expected), std::string(buffer, got)) << c.offset;
    }

    // A size of 0 and a null buffer are refused as bad arguments, although a read of 0 bytes at
    // the end of the file is fine.
    struct Failure { const char* name; std::string path; uint32_t size; void* buffer; Result expected; };
    const Failure failures[] = {
        {"size 0", Path("data"), 0, buffer, SYS_RESULT_INVAL},
        {"null buffer", Path("data"), 4, nullptr, SYS_RESULT_INVAL},
        {"missing", Path("missing"), 4, buffer, SYS_RESULT_NOENT},
        {"through a file", Path("data/x"), 4, buffer, SYS_RESULT_NOTDIR},
        {"folder", Path("dir"), 4, buffer, SYS_RESULT_NOENT},
    };
    for (const Failure& f : failures)
    {
        uint32_t got = 99;
        EXPECT_EQ(f.expected, LoadResourcePartial(f.path.c_str(), 0, f.size, f.buffer, &got)) << f.name;
        // LoadResource sets the count to 0 on failure, but this call does not, so a caller must
        // check the result before using it.
        EXPECT_EQ(99u, got) << f.name << ": untouched on failure";
    }
}

TEST_F(SysTest, FileOpenAndSeek64)
{
    EXPECT_TRUE(WriteFile(Path("data"), "0123456789"));
    FILE* f = FileOpen64(Path("data").c_str());
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, FileSeek64(f, 7));
    EXPECT_EQ('7', fgetc(f));
    // The position is 8 after reading '7', so a relative step of -1 would work. The failure shows
    // that offsets count from the start of the file.
    EXPECT_NE(0, FileSeek64(f, -1));
    fclose(f);
    EXPECT_EQ(nullptr, FileOpen64(Path("missing").c_str()));
}

TEST_F(SysTest, GetEnv)
{
    setenv("LANG", "xx_YY", 1);
    EXPECT_STREQ("xx_YY", GetEnv("LANG"));
    unsetenv("LANG");
    EXPECT_EQ(nullptr, GetEnv("LANG"));
}

TEST_F(SysTest, HostAndMountFileNames)
{
    char buffer[64];
    // Both kinds of slash become "/", runs of them shrink to one and a slash at the end is
    // dropped.
    EXPECT_EQ(SYS_RESULT_OK, GetHostFileName(buffer, sizeof(buffer), "a//b\\\\c/"));
    EXPECT_STREQ("a/b/c", buffer);
    // A name that does not fit is cut to three characters and a terminator, and the result is
    // still OK.
    EXPECT_EQ(SYS_RESULT_OK, GetHostFileName(buffer, 4, "abcdef"));
    EXPECT_STREQ("abc", buffer);

    ASSERT_EQ(SYS_RESULT_OK, Mkdir(Path("sub").c_str(), 0755));
    EXPECT_TRUE(WriteFile(Path("sub/file"), "x"));
    char resolved[1024];

    // The path is tried as given first, and is returned unchanged if it exists.
    std::string given = Path("sub/file");
    EXPECT_EQ(SYS_RESULT_OK, ResolveMountFileName(resolved, sizeof(resolved), given.c_str()));
    EXPECT_EQ(given, resolved);

    // Only the host file name exists.
    given = m_Dir + "\\sub\\\\file";
    // On Linux a backslash is an ordinary character in a name, so the path as given does not
    // exist; the second try with the host file name finds the file.
    EXPECT_EQ(SYS_RESULT_OK, ResolveMountFileName(resolved, sizeof(resolved), given.c_str()));
    EXPECT_EQ(Path("sub/file"), resolved);

    given = m_Dir + "\\sub\\other";
    EXPECT_EQ(SYS_RESULT_NOENT, ResolveMountFileName(resolved, sizeof(resolved), given.c_str()));
    EXPECT_EQ(given, resolved) << "the buffer holds the path as given";
}

// -- folders --

TEST_F(SysTest, ApplicationSupportPathFromEnvironment)
{
    const std::string home = Path("home");
    const std::string data = Path("data");
    // The pointers refer to the strings home and data above, which outlive the table. A null means
    // that the variable is unset.
    struct Case { const char* name; const char* xdg; const char* home; std::string expected; };
    // XDG_DATA_HOME wins over HOME, but only as an absolute path; a relative or empty value is
    // passed over and .local/share under HOME is used.
    const Case cases[] = {
        {"data home", data.c_str(), home.c_str(), data + "/Game"},
        {"data home without HOME", data.c_str(), nullptr, data + "/Game"},
        {"relative data home is ignored", "rel/data", home.c_str(), home + "/.local/share/Game"},
        {"empty data home", "", home.c_str(), home + "/.local/share/Game"},
        {"HOME only", nullptr, home.c_str(), home + "/.local/share/Game"},
    };
    for (const Case& c : cases)
    {
        SetOrUnset("XDG_DATA_HOME", c.xdg);
        SetOrUnset("HOME", c.home);
        char buffer[1024];
        ASSERT_EQ(SYS_RESULT_OK, GetApplicationSupportPath("Game", buffer, sizeof(buffer))) << c.name;
        EXPECT_EQ(c.expected, buffer) << c.name;
        EXPECT_EQ(SYS_RESULT_OK, IsDir(buffer)) << c.name << ": created with its parents";
        // The save path is the same folder as the support path, so files of both kinds share one
        // namespace.
        ASSERT_EQ(SYS_RESULT_OK, GetApplicationSavePath("Game", buffer, sizeof(buffer))) << c.name;
        EXPECT_EQ(c.expected, buffer) << c.name;
    }

    // Existing folder again, and a nested name.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    char buffer[1024];
    EXPECT_EQ(SYS_RESULT_OK, GetApplicationSupportPath("Game", buffer, sizeof(buffer)));
    EXPECT_EQ(SYS_RESULT_OK, GetApplicationSupportPath("Game/saves", buffer, sizeof(buffer)));
    EXPECT_EQ(SYS_RESULT_OK, IsDir((data + "/Game/saves").c_str()));
    // Folders it makes hold saves and crash dumps: private to the user.
    struct stat st;
    ASSERT_EQ(0, stat((data + "/Game/saves").c_str(), &st));
    // The mask keeps only the permission bits, as st_mode also carries the file type.
    EXPECT_EQ(0700u, (unsigned)(st.st_mode & 0777));
}

// A private file is created anew, never opened where something already lies
// at its name: another process's file, or a planted link.
TEST_F(SysTest, CreatePrivateFile)
{
    const std::string path = Path("private");
    FILE* file = CreatePrivateFile(path.c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(4u, fwrite("data", 1, 4, file));
    fclose(file);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // Read and write for the owner only; the folder test above has 0700 because a folder also
    // needs the search bit.
    EXPECT_EQ(0600u, (unsigned)(st.st_mode & 0777));
    // Cleared first, so that the value checked comes from the second call, which finds the name
    // already taken.
    errno = 0;
    EXPECT_EQ(nullptr, CreatePrivateFile(path.c_str()));
    EXPECT_EQ(EEXIST, errno);
    // The link points to a file that does not exist. Opening through it would create that file, so
    // the last check looks for the target itself.
    ASSERT_EQ(0, symlink(Path("target").c_str(), Path("link").c_str()));
    EXPECT_EQ(nullptr, CreatePrivateFile(Path("link").c_str()));
    EXPECT_NE(0, access(Path("target").c_str(), F_OK));
}

TEST_F(SysTest, ApplicationSupportPathFailures)
{
    unsetenv("XDG_DATA_HOME");
    // With both variables gone there is no base folder to build on; this is the only case here
    // that logs an error.
    unsetenv("HOME");
    char buffer[1024];
    EXPECT_EQ(SYS_RESULT_UNKNOWN, GetApplicationSupportPath("Game", buffer, sizeof(buffer)));
    EXPECT_NE(std::string::npos, Log().find("ERROR:DLIB: Unable to locate NSApplicationSupportDirectory\n"));

    const std::string data = Path("data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The size given to the call counts the terminator, so this is the smallest one that works and
    // one byte less must fail.
    const uint32_t exact = (uint32_t)(data.size() + 1 + 4 + 1); // folder, "/", "Game", NUL
    EXPECT_EQ(SYS_RESULT_OK, GetApplicationSupportPath("Game", buffer, exact));
    EXPECT_EQ(SYS_RESULT_INVAL, GetApplicationSupportPath("Game", buffer, exact - 1)) << "name does not fit";
    EXPECT_EQ(SYS_RESULT_INVAL, GetApplicationSupportPath("Game", buffer, (uint32_t)data.size() + 1)) << "\"/\" does not fit";
    EXPECT_EQ(SYS_RESULT_INVAL, GetApplicationSupportPath("Game", buffer, 4)) << "folder does not fit";
    // On failure the buffer is not emptied: the start of the folder path, three characters and a
    // terminator, is still in it. Only the result tells that the path is unusable.
    EXPECT_EQ(3u, strlen(buffer));

    // The name is taken by a regular file, so the folder cannot be made even though the path fits.
    EXPECT_TRUE(WriteFile(data + "/Blocked", "a file"));
    EXPECT_EQ(SYS_RESULT_UNKNOWN, GetApplicationSupportPath("Blocked", buffer, sizeof(buffer)));
}

TEST_F(SysTest, LogPathIsDocumentsFolder)
{
    const std::string home = Path("home");
    // An absolute XDG_DOCUMENTS_DIR is used as it is, with no application name added; otherwise
    // Documents under HOME is taken.
    struct Case { const char* name; const char* documents; const char* home; Result result; std::string expected; };
    const Case cases[] = {
        {"documents variable", "/srv/docs", home.c_str(), SYS_RESULT_OK, "/srv/docs"},
        {"relative documents variable", "docs", home.c_str(), SYS_RESULT_OK, home + "/Documents"},
        {"HOME", nullptr, home.c_str(), SYS_RESULT_OK, home + "/Documents"},
        {"nothing", nullptr, nullptr, SYS_RESULT_UNKNOWN, ""},
    };
    for (const Case& c : cases)
    {
        SetOrUnset("XDG_DOCUMENTS_DIR", c.documents);
        SetOrUnset("HOME", c.home);
        char buffer[512] = "";
        EXPECT_EQ(c.result, GetLogPath(buffer, sizeof(buffer))) << c.name;
        if (c.result == SYS_RESULT_OK)
        {
            EXPECT_EQ(c.expected, buffer) << c.name;
        }
    }
    setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
    // "/srv/docs" has nine characters and needs ten bytes, so this buffer is one short.
    char small[9];
    EXPECT_EQ(SYS_RESULT_INVAL, GetLogPath(small, sizeof(small)));
    // A size of 0 is an ordinary error here, while the application and resource path calls assert
    // on it.
    EXPECT_EQ(SYS_RESULT_INVAL, GetLogPath(small, 0));
}

TEST_F(SysTest, ApplicationAndResourcesPathAreTheProgramFolder)
{
    char app[1024];
    char resources[1024];
    ASSERT_EQ(SYS_RESULT_OK, GetApplicationPath(app, sizeof(app)));
    ASSERT_EQ(SYS_RESULT_OK, GetResourcesPath(0, nullptr, resources, sizeof(resources)));
    EXPECT_STREQ(app, resources);
    EXPECT_EQ(SYS_RESULT_OK, IsDir(app));

    char self[1024];
    // readlink adds no terminator, so one byte is held back and the zero is set by hand.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The program name is part of the expected path; the test fails if the test binary is renamed.
    EXPECT_EQ(std::string(app) + "/dlib_test_sys", self);

    const uint32_t exact = (uint32_t)strlen(app) + 1;
    EXPECT_EQ(SYS_RESULT_OK, GetApplicationPath(app, exact));
    // This call overwrites app, which is why its length was taken beforehand.
    EXPECT_EQ(SYS_RESULT_INVAL, GetApplicationPath(app, exact - 1));
    EXPECT_STREQ("", app) << "a path that does not fit leaves the empty text";
    EXPECT_EQ(SYS_RESULT_INVAL, GetResourcesPath(0, nullptr, resources, exact - 1));
}

TEST(SysDeathTest, ZeroSizePathBuffers)
{
    // The threadsafe style starts the program anew for the child instead of only forking, so
    // threads from earlier tests cannot disturb it. GoogleTest restores its flags after each test,
    // so each of these tests sets it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buffer[1];
    EXPECT_DEATH(GetApplicationPath(buffer, 0), AssertRegex("path_len > 0"));
    EXPECT_DEATH(GetResourcesPath(0, nullptr, buffer, 0), AssertRegex("path_len > 0"));
    EXPECT_DEATH(GetApplicationSupportPath("x", buffer, 0), AssertRegex("path_len > 0"));
    EXPECT_DEATH(GetApplicationSavePath("x", buffer, 0), AssertRegex("path_len > 0"));
}

// -- engine info --

TEST(SysEngineInfo, SetAndGet)
{
    const char* sha1 = "0123456789abcdef0123456789abcdef01234567";
    // The info is kept for the whole process and the next call replaces it, including the debug
    // flag.
    SetEngineInfo({"x86_64-linux", "1.9.12", sha1, true});
    EngineInfo info;
    GetEngineInfo(&info);
    EXPECT_STREQ("x86_64-linux", info.m_Platform);
    EXPECT_STREQ("1.9.12", info.m_Version);
    EXPECT_STREQ(sha1, info.m_VersionSHA1);
    EXPECT_TRUE(info.m_IsDebug);

    // Texts filling their room exactly.
    SetEngineInfo({"abcdefghijklmnopqrstuvw", "123456789012345", sha1, false});
    GetEngineInfo(&info);
    EXPECT_STREQ("abcdefghijklmnopqrstuvw", info.m_Platform);
    EXPECT_STREQ("123456789012345", info.m_Version);
    EXPECT_FALSE(info.m_IsDebug);
}

TEST(SysDeathTest, EngineInfoTextsTooLong)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* sha1 = "0123456789abcdef0123456789abcdef01234567";
    // Each call has one text a single character too long: 16 for the version, 41 for the hash and
    // 24 for the platform. The assertion stops the child only, so the info of this process stays
    // as it was.
    EXPECT_DEATH(SetEngineInfo({"p", "1234567890123456", sha1, false}),
                 AssertRegex("copied < sizeof(g_EngineInfo.m_Version)"));
    EXPECT_DEATH(SetEngineInfo({"p", "1", "0123456789abcdef0123456789abcdef012345678", false}),
                 AssertRegex("copied < sizeof(g_EngineInfo.m_VersionSHA1)"));
    EXPECT_DEATH(SetEngineInfo({"abcdefghijklmnopqrstuvwx", "1", sha1, false}),
                 AssertRegex("copied < sizeof(g_EngineInfo.m_Platform)"));
}

// -- device info --

TEST_F(SysTest, LocaleSplit)
{
    // The part after the language is judged by its form: four letters are a script and are joined
    // to the device language with "-", two letters or three digits are a territory, and anything
    // else ends the parsing. "sr_Latn_RS" thus gives "sr", "sr-Latn" and "RS". A dot or "@" ends
    // the text as well.
    struct Case { const char* text; const char* language; const char* device_language; const char* territory; };
    const Case cases[] = {
        {"en_US", "en", "en", "US"},
        {"zh-Hant_TW", "zh", "zh-Hant", "TW"},
        {"es_419", "es", "es", "419"},
        {"sr_Latn_RS", "sr", "sr-Latn", "RS"},
        {"sr-Latn-RS", "sr", "sr-Latn", "RS"},
        {"en_ABCD", "en", "en-ABCD", ""},      // four letters: a script
        {"en_12AB", "en", "en", ""},           // four characters, not letters: ends
        {"zh-Hant", "zh", "zh-Hant", ""},
        {"pt-BR", "pt", "pt", "BR"},
        {"de_DE.UTF-8", "de", "de", "DE"},
        {"de_DE@euro", "de", "de", "DE"},
        {"en.UTF-8", "en", "en", ""},
        {"en_USA", "en", "en", ""},            // three letters are no territory
        {"en_4190", "en", "en", ""},           // four digits: not a script, ends
        {"en_41", "en", "en", ""},
        {"en_U1", "en", "en", ""},
        {"longlanguage_US", "longlan", "longlan", "US"},
        {"fil_PH", "fil", "fil", "PH"},
    };
    for (const Case& c : cases)
    {
        // No field is preset, so the function has to write all three itself, an empty territory
        // included.
        SystemInfo info;
        FillLanguageTerritory(c.text, &info);
        EXPECT_STREQ(c.language, info.m_Language) << c.text;
        EXPECT_STREQ(c.device_language, info.m_DeviceLanguage) << c.text;
        EXPECT_STREQ(c.territory, info.m_Territory) << c.text;
    }
    // Has to stand before the empty texts below, which do log the warning.
    EXPECT_EQ(std::string::npos, Log().find("Invalid language parameter"));

    // Without a language the rest is thrown away too: "-Latn_RS" gives the default territory US,
    // not RS.
    const char* const empty_texts[] = {nullptr, "", "_US", "-Latn_RS", ".UTF-8"};
    for (const char* text : empty_texts)
    {
        SystemInfo info;
        FillLanguageTerritory(text, &info);
        EXPECT_STREQ("en", info.m_Language) << (text ? text : "(null)");
        EXPECT_STREQ("en", info.m_DeviceLanguage);
        EXPECT_STREQ("US", info.m_Territory);
    }
    EXPECT_EQ(5, m_Log.Count("WARNING:DLIB: Invalid language parameter (empty field), using default: \"en_US\"\n"));
}

TEST_F(SysTest, LocaleFromEnvironment)
{
    // Null: unset.
    struct Case
    {
        // LC_ALL is asked first, then LC_MESSAGES, then LANG, and an empty value counts as unset.
        // "C" and "POSIX" are not skipped: they end the search and lead to the default with a
        // warning, even if LANG names a language.
        const char* lc_all; const char* lc_messages; const char* lang; const char* language;
        const char* expect_language; const char* expect_device_language; const char* expect_territory; bool warns;
    };
    const Case cases[] = {
        {nullptr, nullptr, "sv_SE.UTF-8", nullptr, "sv", "sv", "SE", false},
        {"de_DE@euro", "fr_CA", "sv_SE", nullptr, "de", "de", "DE", false},
        {"", "fr_CA.UTF-8", "sv_SE", nullptr, "fr", "fr", "CA", false},
        {nullptr, "", "es_419", "", "es", "es", "419", false},
        {nullptr, nullptr, "C.UTF-8", nullptr, "en", "en", "US", true},
        {"POSIX", nullptr, "sv_SE", nullptr, "en", "en", "US", true},
        {"C", nullptr, nullptr, "de", "en", "de", "US", true},
        {nullptr, nullptr, nullptr, nullptr, "en", "en", "US", true},
        // The first preferred language gives the device language only.
        {nullptr, nullptr, "zh_TW.UTF-8", "zh_Hant_TW:en", "zh", "zh-Hant", "TW", false},
        {nullptr, nullptr, "en_GB.UTF-8", "sr@latin:de", "en", "sr", "GB", false},
        {nullptr, nullptr, "es_419", "::pt_BR:en", "es", "pt", "419", false},
        {nullptr, nullptr, "en_US", "C:nb_NO", "en", "nb", "US", false},
        {nullptr, nullptr, "en_US", ":", "en", "en", "US", false},
    };
    for (const Case& c : cases)
    {
        SetOrUnset("LC_ALL", c.lc_all);
        SetOrUnset("LC_MESSAGES", c.lc_messages);
        SetOrUnset("LANG", c.lang);
        SetOrUnset("LANGUAGE", c.language);
        // A null pointer must not be put into a std::string, so unset variables are shown as "-".
        std::string label = std::string(c.lang ? c.lang : "-") + " / " + (c.language ? c.language : "-");
        // The log keeps the warnings of earlier cases, so each case compares with the count taken
        // just before it.
        int warnings = m_Log.Count("Invalid language parameter");
        SystemInfo info;
        GetSystemInfo(&info);
        EXPECT_STREQ(c.expect_language, info.m_Language) << label;
        EXPECT_STREQ(c.expect_device_language, info.m_DeviceLanguage) << label;
        EXPECT_STREQ(c.expect_territory, info.m_Territory) << label;
        EXPECT_EQ(c.warns ? warnings + 1 : warnings, m_Log.Count("Invalid language parameter")) << label;
    }
}

TEST_F(SysTest, SystemInfoFields)
{
    setenv("LANG", "en_US", 1);
    UIKit::SetDeviceSystemVersion("17.4.1");
    SystemInfo info;
    // Old content that must be gone after the call. Since GetSystemInfo clears the identifier, a
    // caller who wants both has to call GetSecureInfo after it.
    strcpy(info.m_DeviceIdentifier, "left alone?");
    GetSystemInfo(&info);

    struct utsname name;
    ASSERT_EQ(0, uname(&name));
    EXPECT_STREQ(name.machine, info.m_DeviceModel);
    EXPECT_STREQ("Apple", info.m_Manufacturer);
    EXPECT_STREQ("iPhone OS", info.m_SystemName);
    EXPECT_STREQ("17.4.1", info.m_SystemVersion);
    EXPECT_STREQ("17.4.1", info.m_ApiVersion);
    EXPECT_STREQ("", info.m_DeviceIdentifier) << "the whole record is cleared; no identifier";
    EXPECT_EQ(nullptr, info.m_UserAgent);

    UIKit::SetDeviceSystemVersion(nullptr);
    GetSystemInfo(&info);
    std::string release(name.release);
    // The field holds 31 characters and a terminator, and a longer release is cut silently.
    EXPECT_EQ(release.substr(0, 31), info.m_SystemVersion) << "the host's release by default";

    UIKit::SetDeviceSystemVersion("a version text longer than the thirty-one characters of room");
    GetSystemInfo(&info);
    EXPECT_STREQ("a version text longer than the ", info.m_SystemVersion);
}

TEST_F(SysTest, GmtOffsetInMinutes)
{
    struct Case { const char* tz; int32_t minutes; };
    // In TZ the sign is reversed: the offset is what must be added to local time to reach UTC.
    // "XST-05:30" is therefore east of it, 5 * 60 + 30 = 330 minutes.
    const Case cases[] = {
        {"UTC0", 0},
        {"XST-05:30", 330},
        {"XST+03", -180},
        {"XST+00:01:30", -1},  // -90 seconds: truncated toward zero
        {"XST-00:00:59", 0},
    };
    for (const Case& c : cases)
    {
        // The zone changes between calls without a tzset here, so GetSystemInfo has to pick up TZ
        // anew each time.
        setenv("TZ", c.tz, 1);
        SystemInfo info;
        GetSystemInfo(&info);
        EXPECT_EQ(c.minutes, info.m_GmtOffset) << c.tz;
    }
}

static bool IsUuid(const char* text)
{
    // regex_match has to cover the whole text, so extra characters fail. The fixed 4 and the 8, 9,
    // A or B mark a random UUID, and only capital letters are accepted.
    return std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
}

TEST_F(SysTest, SecureInfoKeepsOneVendorIdentifier)
{
    const std::string data = Path("data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string store = data + "/uikit-standin/identifier_for_vendor";

    SystemInfo info;
    strcpy(info.m_Language, "xx");
    GetSecureInfo(&info);
    EXPECT_TRUE(IsUuid(info.m_DeviceIdentifier)) << info.m_DeviceIdentifier;
    EXPECT_STREQ("xx", info.m_Language) << "nothing else is touched";
    // The identifier is stored bare, without a line end, although one is accepted when reading.
    EXPECT_EQ(std::string(info.m_DeviceIdentifier), ReadFile(store));

    SystemInfo again;
    // A second call must find the stored identifier and not make a new one.
    GetSecureInfo(&again);
    EXPECT_STREQ(info.m_DeviceIdentifier, again.m_DeviceIdentifier);

    // Kept from an earlier run; a damaged store is replaced.
    const char* earlier = "01234567-89AB-4CDE-8F01-23456789ABCD";
    EXPECT_TRUE(WriteFile(store, std::string(earlier) + "\n"));
    // The file was changed behind the code's back, so this result shows that the store is read
    // again on each call.
    GetSecureInfo(&again);
    EXPECT_STREQ(earlier, again.m_DeviceIdentifier);
    EXPECT_TRUE(WriteFile(store, "not an identifier"));
    // The bad text is not returned: a new identifier is made and written over it.
    GetSecureInfo(&again);
    EXPECT_TRUE(IsUuid(again.m_DeviceIdentifier));
    EXPECT_STRNE(earlier, again.m_DeviceIdentifier);
    EXPECT_EQ(std::string(again.m_DeviceIdentifier), ReadFile(store));

    // Under HOME when no data folder is named.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", Path("home").c_str(), 1);
    GetSecureInfo(&again);
    EXPECT_TRUE(IsUuid(again.m_DeviceIdentifier));
    EXPECT_EQ(std::string(again.m_DeviceIdentifier), ReadFile(Path("home/.local/share/uikit-standin/identifier_for_vendor")));

    // No usable folder: no identifier.
    EXPECT_TRUE(WriteFile(Path("plain-file"), "x"));
    // A folder cannot be made below a regular file, so nothing could be stored. The identifier is
    // then empty, not one that would change with each call; again still held the earlier one, so
    // it must have been cleared.
    setenv("XDG_DATA_HOME", Path("plain-file").c_str(), 1);
    GetSecureInfo(&again);
    EXPECT_STREQ("", again.m_DeviceIdentifier);
}

// -- URLs --

struct UrlApps
{
    std::string m_Scheme;
    std::vector<std::string> m_Opened;

    static bool CanOpen(void* context, const char* url)
    {
        UrlApps* apps = (UrlApps*)context;
        return strncmp(url, apps->m_Scheme.c_str(), apps->m_Scheme.size()) == 0;
    }

    static void Open(void* context, const char* url)
    {
        ((UrlApps*)context)->m_Opened.push_back(url);
    }
};

TEST_F(SysTest, OpenURLAndApplicationInfo)
{
    // Starts as true, so the false below must have been written by the call.
    ApplicationInfo info = {true};
    EXPECT_EQ(SYS_RESULT_UNKNOWN, OpenURL("https://example.org/", nullptr)) << "nothing opens URLs by default";
    GetApplicationInfo("fb://", &info);
    EXPECT_FALSE(info.m_Installed);

    UrlApps apps = {"https:", {}};
    // The hook refers to apps, so both must live as long as calls can reach them; TearDown clears
    // the hook after the test.
    UIKit::URLHook hook = {UrlApps::CanOpen, UrlApps::Open, &apps};
    UIKit::SetURLHook(&hook);
    EXPECT_EQ(SYS_RESULT_OK, OpenURL("https://example.org/page", "_blank"));
    // CanOpen says no, so Open must not be called; the count of one below confirms it.
    EXPECT_EQ(SYS_RESULT_UNKNOWN, OpenURL("mailto:someone@example.org", nullptr));
    ASSERT_EQ(1u, apps.m_Opened.size());
    EXPECT_EQ("https://example.org/page", apps.m_Opened[0]);

    GetApplicationInfo("https://", &info);
    EXPECT_TRUE(info.m_Installed);
    GetApplicationInfo("fb://", &info);
    EXPECT_FALSE(info.m_Installed);
    EXPECT_EQ(1u, apps.m_Opened.size()) << "asking never opens";
}

// -- reachability --

TEST(SysReachability, FlagsToConnectivity)
{
    struct Case { uint32_t flags; NetworkConnectivity expected; };
    // Connected means reachable with no connection still required. The cellular flag only picks
    // the kind of connection and counts for nothing without the reachable one.
    const Case cases[] = {
        {0, NETWORK_DISCONNECTED},
        {REACHABILITY_REACHABLE, NETWORK_CONNECTED},
        {REACHABILITY_REACHABLE | REACHABILITY_CELLULAR, NETWORK_CONNECTED_CELLULAR},
        {REACHABILITY_REACHABLE | REACHABILITY_CONNECTION_REQUIRED, NETWORK_DISCONNECTED},
        {REACHABILITY_REACHABLE | REACHABILITY_CONNECTION_REQUIRED | REACHABILITY_CELLULAR, NETWORK_DISCONNECTED},
        {REACHABILITY_CELLULAR, NETWORK_DISCONNECTED},
        {REACHABILITY_CONNECTION_REQUIRED, NETWORK_DISCONNECTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ConnectivityFromReachabilityFlags(c.flags)) << c.flags;
}

// Polls until the connectivity is the wanted one (bounded).
static NetworkConnectivity WaitForConnectivity(NetworkConnectivity wanted)
{
    // The last value is returned even if the wait runs out, so the caller's comparison fails and
    // shows what was found.
    NetworkConnectivity value = GetNetworkConnectivity();
    for (int i = 0; i < 1000 && value != wanted; ++i)
    {
        dmTime::Sleep(10000);
        value = GetNetworkConnectivity();
    }
    return value;
}

// One test, since the host is process-wide state: before any host, then
// loopback, then a numeric address no datagram may be sent to (the limited
// broadcast address; nothing leaves the machine).
TEST_F(SysTest, ReachabilityOfHosts)
{
    // Holds only while no host has been set in this process, so it has to come first.
    EXPECT_EQ(NETWORK_DISCONNECTED, GetNetworkConnectivity());
    EXPECT_NE(std::string::npos, Log().find("ERROR:DLIB: No connectivity host set, required on iOS.\n"));

    SetNetworkConnectivityHost("localhost");
    EXPECT_EQ(NETWORK_CONNECTED, WaitForConnectivity(NETWORK_CONNECTED));

    // The state was connected just before, so a disconnected result cannot be left over from the
    // start.
    SetNetworkConnectivityHost("255.255.255.255");
    EXPECT_EQ(NETWORK_DISCONNECTED, WaitForConnectivity(NETWORK_DISCONNECTED));

    // Going back to a reachable host shows that the state can recover.
    SetNetworkConnectivityHost("127.0.0.1");
    EXPECT_EQ(NETWORK_CONNECTED, WaitForConnectivity(NETWORK_CONNECTED));
    // The one message comes from the first call; the many polls since then have added none.
    EXPECT_EQ(1, m_Log.Count("No connectivity host set")) << "only without a host";
}

TEST(SysDeathTest, NullConnectivityHost)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Null is refused by an assertion and is no way to clear the host.
    EXPECT_DEATH(SetNetworkConnectivityHost(nullptr), AssertRegex("host != 0"));
}
