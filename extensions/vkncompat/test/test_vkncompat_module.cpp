// The vkncompat module on a script context of its own: the saver against
// real files, the address lookup over replaced resolvers, resource-limit
// reports from log lines, Base64, the log sub-table and the instance
// functions. The extension's update is called by the tests.

#include "temp_path.h"
#include "script_test_util.h"
#include "captured_log.h"
#include "data_file.h"

#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "dlib/dmtime.h"
#include "vkncompat.h"

void vkncompat();

namespace
{
    // Numeric hosts only: no resolver traffic.
    int LoopbackResolver(const char*, const char*, const struct addrinfo* hints, struct addrinfo** result)
    {
        struct addrinfo numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        struct addrinfo* v6 = 0;
        int rc = getaddrinfo("127.0.0.1", 0, &numeric, result);
        if (rc == 0 && getaddrinfo("::1", 0, &numeric, &v6) == 0)
            (*result)->ai_next = v6;
        return rc;
    }

    int SlowResolver(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** result)
    {
        dmTime::Sleep(300000);
        return LoopbackResolver(host, service, hints, result);
    }

    int FailingResolver(const char*, const char*, const struct addrinfo*, struct addrinfo**)
    {
        return EAI_NONAME;
    }

    std::string ReadFile(const std::string& path)
    {
        std::string text;
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
            return "(missing)";
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        fclose(file);
        return text;
    }

    bool Exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // A temporary file of a save left in the folder (or in none, when the
    // folder is missing).
    bool HoldsTemporary(const std::string& folder)
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        {
            if (entry.path().filename().string().find("_temp") != std::string::npos)
                return true;
        }
        return false;
    }

    uint32_t Mode(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (uint32_t)(st.st_mode & 0777) : 0;
    }

    // The stalled save's temporary file is a pipe nobody reads yet: the
    // worker's open blocks until the test opens it.
    std::mutex g_StalledMutex;
    std::string g_StalledPath;

    FILE* CreatePipe(const char* path)
    {
        {
            std::lock_guard<std::mutex> lock(g_StalledMutex);
            g_StalledPath = path;
        }
        if (mkfifo(path, 0600) != 0)
            return 0;
        return fopen(path, "wb");
    }

    std::string StalledPath()
    {
        std::lock_guard<std::mutex> lock(g_StalledMutex);
        return g_StalledPath;
    }
}

class VkncompatTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered)
        {
            vkncompat();
            registered = true;
        }
        ScriptTest::SetUp();
        m_Dir = MakeTempFolder("vkncompat");
        lua_pushstring(L, m_Dir.c_str());
        lua_setglobal(L, "dir");
        ASSERT_EQ("", Run("instance = test_instance.new('/owner') test_instance.set(instance)"));
    }

    void TearDown() override
    {
        Vkncompat::SetAddressResolver(0);
        Vkncompat::SetTemporaryFileCreator(0);
        ASSERT_EQ("", Run("test_instance.set(nil) instance = nil collectgarbage()"));
        ScriptTest::TearDown();
        EXPECT_EQ(0, system(("rm -rf " + m_Dir).c_str()));
    }

    void Update()
    {
        dmExtension::Update(&m_ExtensionParams);
    }

    // Updates (10 ms apart) until the Lua condition holds; false when it
    // never does within about 5 s.
    bool UpdateUntil(const char* condition)
    {
        std::string code = std::string("return tostring(") + condition + ")";
        for (int i = 0; i < 500; ++i)
        {
            Update();
            if (Eval(code.c_str()) == "true")
                return true;
            dmTime::Sleep(10000);
        }
        return false;
    }

    std::string m_Dir;
};

TEST_F(VkncompatTest, TwoSavesToOnePathKeepTheirOrder)
{
    ASSERT_EQ("", Run("got = {} "
                      "vkncompat.async_save(dir .. '/state', 'first', function(ok) got[#got + 1] = 'first ' .. tostring(ok) end) "
                      "vkncompat.async_save(dir .. '/state', 'second\\0with zero', function(ok) got[#got + 1] = 'second ' .. tostring(ok) end) "
                      "vkncompat.async_save(dir .. '/plain', 'no callback') "
                      "vkncompat.async_save(dir .. '/other', 'not a function', 5)"));
    EXPECT_EQ("0", Eval("return #got")) << "answered during the call";
    ASSERT_TRUE(UpdateUntil("#got == 2"));
    EXPECT_EQ("first true,second true", Eval("return table.concat(got, ',')"));
    EXPECT_EQ(std::string("second\0with zero", 16), ReadFile(m_Dir + "/state"));
    ASSERT_EQ("", Run("vkncompat.async_save_flush()"));
    EXPECT_EQ("no callback", ReadFile(m_Dir + "/plain"));
    EXPECT_EQ("not a function", ReadFile(m_Dir + "/other"));
    EXPECT_FALSE(HoldsTemporary(m_Dir));
    // Saves are the player's: private to the user.
    EXPECT_EQ(0600u, Mode(m_Dir + "/state"));
    EXPECT_EQ(0600u, Mode(m_Dir + "/plain"));
}

// A save killed before its rename leaves its temporary: the next save of
// that path removes those of processes that no longer run, never a
// running one's.
TEST_F(VkncompatTest, KilledSavesLeaveNoTemporaries)
{
    const std::string path = m_Dir + "/state";
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, 0, 0);
    pid_t running = fork();
    if (running == 0)
    {
        pause();
        _exit(0);
    }
    const std::string dead = path + "_temp." + std::to_string(ended) + ".3";
    const std::vector<std::string> kept = {path + "_temp." + std::to_string(running) + ".0",
                                           path + "_temp." + std::to_string(getpid()) + ".999",
                                           m_Dir + "/other_temp." + std::to_string(ended) + ".0"};
    for (const std::string& f : kept)
        ASSERT_TRUE(WriteFile(f, "k"));
    ASSERT_TRUE(WriteFile(dead, std::string(4096, 'd')));
    ASSERT_EQ("", Run("got = nil vkncompat.async_save(dir .. '/state', 'new', function(ok) got = ok end)"));
    ASSERT_TRUE(UpdateUntil("got ~= nil"));
    kill(running, SIGKILL);
    waitpid(running, 0, 0);
    EXPECT_EQ("true", Eval("return tostring(got)"));
    EXPECT_FALSE(Exists(dead));
    for (const std::string& f : kept)
        EXPECT_TRUE(Exists(f)) << f;
}

TEST_F(VkncompatTest, SaveIntoAMissingFolderFailsAndLeavesNoTemporaryFile)
{
    ASSERT_EQ("", Run("got = nil vkncompat.async_save(dir .. '/none/state', 'x', function(ok) got = ok end)"));
    ASSERT_TRUE(UpdateUntil("got ~= nil"));
    EXPECT_EQ("false", Eval("return tostring(got)"));
    EXPECT_FALSE(HoldsTemporary(m_Dir + "/none"));
    EXPECT_FALSE(Exists(m_Dir + "/none"));
}

TEST_F(VkncompatTest, FlushDeliversAtOnceAndCallbackErrorsAreLogged)
{
    CapturedLog log;
    ASSERT_EQ("", Run("got = {} "
                      "vkncompat.async_save(dir .. '/a', 'a', function(ok) error('broken save callback', 0) end) "
                      "vkncompat.async_save(dir .. '/b', 'b', function(ok) got[#got + 1] = ok end) "
                      "vkncompat.async_save_flush()"));
    EXPECT_EQ("1", Eval("return #got")) << "delivered by the flush itself";
    EXPECT_EQ("b", ReadFile(m_Dir + "/b"));
    EXPECT_EQ(1, log.Count("ERROR:VKNCOMPAT: vkncompat async_save callback error: broken save callback")) << log.Text();
    // nothing in flight: the second flush returns without waiting out its time-out
    ASSERT_EQ("", Run("vkncompat.async_save_flush()"));
    EXPECT_EQ(0, log.Count("timed out")) << log.Text();
}

// Callbacks raising a number, delivered by native code while the collector
// steps at every allocation and finalizers that raise are pending: the
// error text is made inside the protected call, so a finalizer that raises
// there is reported and the stack stays balanced; once the finalizers are
// gone the callback's own error is logged.
TEST_F(VkncompatTest, CallbackErrorsWhileFinalizersRaise)
{
    ASSERT_EQ("", Run("for i = 1, 8 do vkncompat.async_save(dir .. '/n' .. i, 'n', function(ok) error(42, 0) end) end"));
    CapturedLog log;
    const int top = lua_gettop(L);
    const int collect = dmScriptTest::ArmRaisingFinalizers(L);
    // from native code, as the extension's update delivers
    Vkncompat::AsyncSaveFlush(L);
    EXPECT_EQ(top, lua_gettop(L));
    dmScriptTest::SettleRaisingFinalizers(L, collect);
    EXPECT_EQ("n", ReadFile(m_Dir + "/n8"));
    EXPECT_NE(std::string::npos, log.Text().find("from gc")) << log.Text();
    const char* line = "ERROR:VKNCOMPAT: vkncompat async_save callback error: 42";
    const int before = log.Count(line);
    ASSERT_EQ("", Run("vkncompat.async_save(dir .. '/last', 'n', function(ok) error(42, 0) end)"));
    Vkncompat::AsyncSaveFlush(L);
    EXPECT_EQ(before + 1, log.Count(line)) << log.Text();
}

// The temporary file is a pipe nobody reads: the write stalls until the
// test opens it. Whether a pipe can be synced depends on the kernel, so the
// late save may end either way, but it ends, and its outcome matches the disk.
TEST_F(VkncompatTest, StalledWriteTimesTheFlushOutAndCompletesLater)
{
    std::string path = m_Dir + "/stalled";
    Vkncompat::SetTemporaryFileCreator(CreatePipe);
    CapturedLog log;
    ASSERT_EQ("", Run("got = nil vkncompat.async_save(dir .. '/stalled', 'late data', function(ok) got = ok end) "
                      "vkncompat.async_save_flush()"));
    EXPECT_EQ(1, log.Count("ERROR:VKNCOMPAT: vkncompat async_save_flush: timed out")) << log.Text();
    EXPECT_EQ("nil", Eval("return tostring(got)"));
    const std::string temporary = StalledPath();
    EXPECT_EQ(0u, temporary.find(path + "_temp." + std::to_string(getpid()) + ".")) << temporary;
    int fd = open(temporary.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[64];
    ssize_t total = 0, n;
    while ((n = read(fd, buffer + total, sizeof(buffer) - total)) > 0)
        total += n;
    close(fd);
    EXPECT_EQ("late data", std::string(buffer, (size_t)total));
    ASSERT_TRUE(UpdateUntil("got ~= nil"));
    std::string outcome = Eval("return tostring(got)");
    ASSERT_TRUE(outcome == "true" || outcome == "false") << outcome;
    EXPECT_EQ(outcome == "true", Exists(path));
    EXPECT_FALSE(Exists(temporary));
}

TEST_F(VkncompatTest, LookupGivesAddressesWithTheRequestingInstance)
{
    Vkncompat::SetAddressResolver(LoopbackResolver);
    ASSERT_EQ("", Run("got = nil vkncompat.getaddrinfo_async('game.example', function(self, addresses, code, message) "
                      "got = {self == instance, addresses, code, message} end) test_instance.set(nil)"));
    ASSERT_TRUE(UpdateUntil("got ~= nil"));
    EXPECT_EQ("true 2 inet 127.0.0.1 inet6 ::1 0 nil",
              Eval("return tostring(got[1]) .. ' ' .. #got[2] .. ' ' .. got[2][1].family .. ' ' .. got[2][1].addr .. ' ' .. "
                   "got[2][2].family .. ' ' .. got[2][2].addr .. ' ' .. got[3] .. ' ' .. tostring(got[4])"));
}

TEST_F(VkncompatTest, LookupFailureAndTimeOut)
{
    Vkncompat::SetAddressResolver(FailingResolver);
    ASSERT_EQ("", Run("got = nil vkncompat.getaddrinfo_async('nowhere', function(self, a, code, message) got = {a, code, message} end)"));
    ASSERT_TRUE(UpdateUntil("got ~= nil"));
    EXPECT_EQ(std::string("nil ") + std::to_string(EAI_NONAME) + " " + gai_strerror(EAI_NONAME),
              Eval("return tostring(got[1]) .. ' ' .. got[2] .. ' ' .. got[3]"));

    Vkncompat::SetAddressResolver(SlowResolver);
    ASSERT_EQ("", Run("calls = 0 vkncompat.getaddrinfo_async('slow', function(self, a, code, message) calls = calls + 1 got = {a, code, message} end, 0.001)"));
    dmTime::Sleep(5000);
    ASSERT_TRUE(UpdateUntil("calls > 0"));
    EXPECT_EQ(std::string("nil 60 ") + strerror(ETIMEDOUT), Eval("return tostring(got[1]) .. ' ' .. got[2] .. ' ' .. got[3]"));
    // the late result is dropped
    dmTime::Sleep(400000);
    Update();
    Update();
    EXPECT_EQ("1", Eval("return calls"));
}

TEST_F(VkncompatTest, LookupStartedFromACallbackArrivesLater)
{
    Vkncompat::SetAddressResolver(LoopbackResolver);
    ASSERT_EQ("", Run("order = {} vkncompat.getaddrinfo_async('one', function() order[#order + 1] = 'one' "
                      "vkncompat.getaddrinfo_async('two', function() order[#order + 1] = 'two' end) end)"));
    ASSERT_TRUE(UpdateUntil("#order == 1"));
    EXPECT_EQ("one", Eval("return table.concat(order, ' ')"));
    ASSERT_TRUE(UpdateUntil("#order == 2"));
}

TEST_F(VkncompatTest, LookupArgumentErrors)
{
    const char* cases[][2] = {
        {"vkncompat.getaddrinfo_async('h', function() end, 0)", "timeout must be a positive number"},
        {"vkncompat.getaddrinfo_async('h', function() end, -2)", "timeout must be a positive number"},
        {"vkncompat.getaddrinfo_async('h', function() end, nil)", "number expected, got nil"},
        {"vkncompat.getaddrinfo_async({}, function() end)", "string expected"},
    };
    for (const auto& c : cases)
    {
        std::string error = Run(c[0]);
        EXPECT_NE(std::string::npos, error.find(c[1])) << c[0] << ": " << error;
    }
}

TEST_F(VkncompatTest, ResourceLimitsAreReportedOncePerReasonAndNoneIsLost)
{
    ASSERT_EQ("", Run("reports = {} vkncompat.create_resource_limit_callback(function(self, reason, value) "
                      "reports[#reports + 1] = reason .. '=' .. value .. (self == instance and '' or ' (not self)') end)"));
    // lines that are not limits
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_WARNING, "RESOURCE", "out of room, raise resource.max_resources");
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_ERROR, "GAMEOBJECT", "sprite.max_count");
    // three before one update: in the order seen, none lost
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_ERROR, "GAMESYS", "Could not create more factories, increase collectionfactory.max_count");
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_ERROR, "GAMESYS", "Sprite buffer is full, increase sprite.max_count");
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_ERROR, "GAMESYS", "Sprite buffer is full, increase sprite.max_count");
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_ERROR, "GAMESYS", "Factory buffer full (factory.max_count)");
    ASSERT_TRUE(UpdateUntil("#reports == 3"));
    for (int i = 0; i < 5; ++i)
        Update();
    EXPECT_EQ("collection_factory=-1 sprite=-1 factory=-1", Eval("return table.concat(reports, ' ')"));
}

TEST_F(VkncompatTest, ResourceLimitBeforeTheCallbackWaitsForIt)
{
    Vkncompat::ResourceLimitHandler(LOG_SEVERITY_ERROR, "GAMESYS", "Label could not be created since the label buffer is full (16)");
    for (int i = 0; i < 20; ++i)
    {
        Update();
        dmTime::Sleep(5000);
    }
    ASSERT_EQ("", Run("reports = {} vkncompat.create_resource_limit_callback(function(self, reason, value) reports[#reports + 1] = reason end)"));
    ASSERT_TRUE(UpdateUntil("#reports == 1"));
    EXPECT_EQ("label", Eval("return reports[1]"));
}

TEST_F(VkncompatTest, Base64)
{
    const char* cases[][2] = {
        {"return vkncompat.base64_encode('')", ""},
        {"return vkncompat.base64_decode('')", ""},
        {"return vkncompat.base64_encode('any carnal pleas')", "YW55IGNhcm5hbCBwbGVhcw=="},
        {"return vkncompat.base64_decode('YW55IGNhcm5hbCBwbGVhcw==')", "any carnal pleas"},
        {"return vkncompat.base64_decode('YW55I GNhc\\nm5hbCBwbGVhcw')", "any carnal pleas"},
        {"return #vkncompat.base64_decode(vkncompat.base64_encode('\\0\\1\\2'))", "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c[1], Eval(c[0])) << c[0];
    CapturedLog log;
    std::string error = Run("vkncompat.base64_decode('*')");
    EXPECT_NE(std::string::npos, error.find("Internal error in dmCrypt::Base64Decode")) << error;
    EXPECT_EQ(1, log.Count("WARNING:VKNCOMPAT: Base64Decode failed: src_len=1 input='*'")) << log.Text();
    EXPECT_NE(std::string::npos, Run("vkncompat.base64_encode(5)").find("string expected"));
}

TEST_F(VkncompatTest, LogSubTableAndStubs)
{
    CapturedLog log;
    ASSERT_EQ("", Run("vkncompat.log.warn(42) vkncompat.log.info('info text') vkncompat.log.error('100%s')"));
    EXPECT_EQ(1, log.Count("WARNING:VKNCOMPAT: 42")) << log.Text();
    EXPECT_EQ(1, log.Count("INFO:VKNCOMPAT: info text")) << log.Text();
    EXPECT_EQ(1, log.Count("ERROR:VKNCOMPAT: 100%s")) << log.Text();
    EXPECT_NE(std::string::npos, Run("vkncompat.log.warn({})").find("bad argument"));
    EXPECT_EQ("1 nil 1 nil 1 1 0 0", Eval("return table.concat({select('#', vkncompat.get_tandrel_experiment_info()), "
                                        "tostring(vkncompat.get_install_store()), select('#', vkncompat.get_obb_dir()), "
                                        "tostring(vkncompat.get_files_dir()), select('#', vkncompat.get_install_store()), "
                                        "select('#', vkncompat.get_files_dir()), select('#', vkncompat.crash()), "
                                        "select('#', vkncompat.minimize_app())}, ' ')"));
}

TEST_F(VkncompatTest, CurrentScriptInstance)
{
    EXPECT_EQ("true", Eval("return tostring(vkncompat.get_current_script_instance() == instance)"));
    EXPECT_EQ("true true", Eval("local other = test_instance.new('/other') local valid = vkncompat.set_current_script_instance(other) "
                                "return tostring(valid) .. ' ' .. tostring(vkncompat.get_current_script_instance() == other)"));
    EXPECT_NE(std::string::npos, Run("vkncompat.set_current_script_instance(5)").find("bad argument"));
    ASSERT_EQ("", Run("test_instance.set(instance)"));
}

// Raises on the state of its argument outside any protected call. On a
// thread of its own: no C++ frame above catches LuaJIT's unwinding, as on
// the engine's main thread.
static void* RaiseUnprotected(void* state)
{
    lua_State* L = (lua_State*)state;
    lua_pushstring(L, "raised outside a protected call");
    lua_error(L);
    return 0;
}

// An error raised on the engine's Lua state outside any protected call goes
// to the state's panic function: LuaJIT's "PANIC" line, then exit(1) from
// that thread, with the saver's worker waiting for work all the while.
TEST_F(VkncompatTest, UnprotectedErrorEndsTheProcessWithThePanicLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pthread_t thread;
            if (pthread_create(&thread, 0, RaiseUnprotected, L) == 0)
                pthread_join(thread, 0);
        },
        ::testing::ExitedWithCode(1), "PANIC: unprotected error in call to Lua API \\(raised outside a protected call\\)");
}
