// The crash Lua module, through the script runtime and the extension walk.
#include "crash_test_util.h"
#include "script_test_util.h"

#include "dlib/sys.h"

#include <memory>

// Runs Lua snippets against the crash module and compares their results with the library's own
// state. Run gives the error text, empty on success, and Eval the text a snippet returns. Setup
// registers the extension, initialises the crash library and only then starts the script context;
// teardown goes the other way. One test repeats that sequence halfway to act as the next run of
// the engine, with the dump file as the link between the two.
class CrashScriptTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        // The registration lasts for the whole process, while SetUp runs for each test, so the
        // flag keeps it to one call.
        static bool registered = false;
        if (!registered)
        {
            CrashExt();
            registered = true;
        }
        dmCrash::Init("1.14.0", "abcdef");
        ScriptTest::SetUp();
    }
    void TearDown() override
    {
        ScriptTest::TearDown();
        dmCrash::Purge();
        dmCrash::Release(1);
    }
    // Built before SetUp and destroyed after TearDown, so the data folder is there for Init as
    // well as for Purge.
    CrashDataHome m_Home;
};

TEST_F(CrashScriptTest, ConstantsAndFunctions)
{
    // The system fields count from 0 to 9, which makes SYSFIELD_MAX 10, one past the last.
    // USERFIELD_SIZE is 255, the longest text a slot keeps without its NUL.
    EXPECT_EQ("0 1 2 3 4 5 6 7 8 9 10 32 255", Eval(
        "return table.concat({crash.SYSFIELD_ENGINE_VERSION, crash.SYSFIELD_ENGINE_HASH, crash.SYSFIELD_DEVICE_MODEL,"
        " crash.SYSFIELD_MANUFACTURER, crash.SYSFIELD_SYSTEM_NAME, crash.SYSFIELD_SYSTEM_VERSION,"
        " crash.SYSFIELD_LANGUAGE, crash.SYSFIELD_DEVICE_LANGUAGE, crash.SYSFIELD_TERRITORY,"
        " crash.SYSFIELD_ANDROID_BUILD_FINGERPRINT, crash.SYSFIELD_MAX, crash.USERFIELD_MAX,"
        " crash.USERFIELD_SIZE}, ' ')"));
    // Counts the functions, so one that is added or lost shows up here; the other tests in this
    // fixture call all eleven by name.
    EXPECT_EQ("11", Eval("local n = 0 for _, f in pairs(crash) do if type(f) == 'function' then n = n + 1 end end"
                         " return tostring(n)"));
}

TEST_F(CrashScriptTest, FirstRunHasNoPreviousDump)
{
    EXPECT_EQ("nil", Eval("return tostring(crash.load_previous())"));
}

// A dump written on request in one run is read in full by the next.
TEST_F(CrashScriptTest, WriteDumpThenLoadInTheNextRun)
{
    std::string path = m_Home.Path() + "/custom_crash";
    std::string code = "crash.set_file_path('" + path + "')"
                       " crash.set_user_field(0, 'player=ann') crash.set_user_field(31, 'last')"
                       " crash.write_dump()";
    ASSERT_EQ("", Run(code.c_str()));
    ASSERT_TRUE(dmSys::Exists(path.c_str()));
    // A copy, because Init below sets up the current state again before the comparisons. It is on
    // the heap since a record takes more than 51 KB.
    std::unique_ptr<dmCrash::AppState> written(new dmCrash::AppState(*dmCrash::GetAppState()));

    // the next run: a fresh handler state and script context
    ScriptTest::TearDown();
    dmCrash::Init("1.14.0", "abcdef");
    // The dump is not at the default path, so the new run has to name the path again for
    // load_previous to find it.
    dmCrash::SetFilePath(path.c_str());
    ScriptTest::SetUp();

    // h is a global on purpose: each Eval is a chunk of its own, and a local would be gone in the
    // next one. The same holds for bt and mods.
    EXPECT_EQ("1", Eval("h = crash.load_previous() return tostring(h)"));
    // Slot 5 was never set and reads as empty text, not nil; otherwise the concatenation would
    // raise an error.
    EXPECT_EQ("player=ann|last|", Eval("return crash.get_user_field(h, 0) .. '|' .. crash.get_user_field(h, 31) .. '|'"
                                      " .. crash.get_user_field(h, 5)"));
    EXPECT_EQ("57005", Eval("return tostring(crash.get_signum(h))"));

    // In the order of the SYSFIELD constants, so the position is the field number. The last one,
    // the Android fingerprint, is empty here.
    const char* sys_fields[] = { written->m_EngineVersion, written->m_EngineHash, written->m_DeviceModel,
                                 written->m_Manufacturer, written->m_SystemName, written->m_SystemVersion,
                                 written->m_Language, written->m_DeviceLanguage, written->m_Territory, "" };
    for (int field = 0; field < 10; ++field)
    {
        std::string read = "return crash.get_sys_field(h, " + std::to_string(field) + ")";
        EXPECT_EQ(sys_fields[field], Eval(read.c_str())) << "field " << field;
    }
    EXPECT_EQ("1.14.0", Eval("return crash.get_sys_field(h, crash.SYSFIELD_ENGINE_VERSION)"));

    // backtrace: the stored addresses as "%p" texts
    ASSERT_EQ(std::to_string(written->m_PtrCount), Eval("bt = crash.get_backtrace(h) return tostring(#bt)"));
    for (int i = 0; i < written->m_PtrCount; ++i)
    {
        // Lua arrays start at 1, so slot i of the record is element i + 1.
        std::string read = "return bt[" + std::to_string(i + 1) + "]";
        std::string text = Eval(read.c_str());
        // Compared as numbers: strtoull with base 16 takes the text with or without a leading 0x.
        EXPECT_EQ(written->m_Ptr[i], strtoull(text.c_str(), 0, 16)) << text;
    }

    // modules, in slot order up to the first empty slot
    ASSERT_EQ(std::to_string(written->m_ModuleCount), Eval("mods = crash.get_modules(h) return tostring(#mods)"));
    EXPECT_EQ("crash_test_crash_script", Eval("return mods[1].name"));
    for (uint32_t i = 0; i < written->m_ModuleCount; ++i)
    {
        std::string index = std::to_string(i + 1);
        EXPECT_EQ(written->m_ModuleName[i], Eval(("return mods[" + index + "].name").c_str()));
        std::string address = Eval(("return mods[" + index + "].address").c_str());
        EXPECT_EQ(written->m_ModuleAddr[i], strtoull(address.c_str(), 0, 16)) << address;
    }

    EXPECT_EQ(written->m_Extra, Eval("return crash.get_extra_data(h)"));

    // the files were removed by the load; a second load finds nothing
    EXPECT_FALSE(dmSys::Exists(path.c_str()));
    EXPECT_EQ("nil", Eval("return tostring(crash.load_previous())"));

    ASSERT_EQ("", Run("crash.release(h)"));
    // The handle stays valid after the release and reads a cleared record, so this gives 0 and
    // raises no error.
    EXPECT_EQ("0", Eval("return tostring(crash.get_signum(h))"));
}

// A missing, nil or zero handle counts as invalid, while a value of the wrong type is a bad
// argument. Handle 1 passes even though no dump was loaded, so those cases get as far as the check
// of the index, at both ends of its range.
TEST_F(CrashScriptTest, MisuseRaisesErrors)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    const Case cases[] =
    {
        {"crash.get_backtrace(0)", "Provided handle is invalid"},
        {"crash.get_backtrace(nil)", "Provided handle is invalid"},
        {"crash.get_signum()", "Provided handle is invalid"},
        {"crash.release(0)", "Provided handle is invalid"},
        {"crash.get_user_field(1, 32)", "User data slot index out of range. Max elements is 32"},
        {"crash.get_user_field(1, -1)", "User data slot index out of range. Max elements is 32"},
        {"crash.set_user_field(32, 'x')", "User data slot index out of range. Max elements is 32"},
        {"crash.get_sys_field(1, 10)", "Unknown system field provided"},
        {"crash.get_sys_field(1, -1)", "Unknown system field provided"},
        {"crash.set_user_field(0, {})", "bad argument #2 to 'set_user_field'"},
        {"crash.set_file_path()", "bad argument #1 to 'set_file_path'"},
        {"crash.get_backtrace({})", "bad argument #1 to 'get_backtrace'"},
    };
    for (const Case& c : cases)
    {
        std::string error = Run(c.m_Code);
        // Searches for the message instead of comparing it whole, as Lua may put the chunk name
        // and line in front.
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << ": " << error;
    }
}

TEST_F(CrashScriptTest, LongUserFieldIsCutWithAWarning)
{
    CapturedLog log;
    ASSERT_EQ("", Run("crash.set_user_field(0, string.rep('u', 300))"));
    EXPECT_EQ(std::string(255, 'u'), dmCrash::GetAppState()->m_UserData[0]);
    EXPECT_TRUE(log.Contains("WARNING:CRASH: Userdata value will be truncated to max length 255")) << log.Text();

    // A second capture, so that the warning above doesn't count. 255 characters just fit and must
    // not warn.
    CapturedLog quiet;
    ASSERT_EQ("", Run("crash.set_user_field(1, string.rep('u', 255))"));
    EXPECT_FALSE(quiet.Contains("truncated")) << quiet.Text();
}
