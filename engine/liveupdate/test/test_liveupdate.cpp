// Live-update mounts driven from Lua: adding on the job worker with the
// callback on the main thread, listing, removing, refusals and failures.
#include "temp_path.h"
#include "script_test_util.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "dlib/configfile.h"
#include "dlib/dstrings.h"
#include "resource/resource.h"
#include "liveupdate/liveupdate.h"

static const std::string BASE_PACK = std::string(VK_LIVEUPDATE_PACKS) + "/base/game";
static const std::string DLC_PACK = std::string(VK_LIVEUPDATE_PACKS) + "/dlc/game";

// A folder under /tmp with one file, removed afterwards.
class Folder
{
public:
    explicit Folder(const char* file_text)
    {
        m_Path = MakeTempFolder("liveupdate_test");
        FILE* file = fopen((m_Path + "/loose.txt").c_str(), "wb");
        fputs(file_text, file);
        fclose(file);
    }
    ~Folder()
    {
        std::string command = "rm -rf '" + m_Path + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

class LiveUpdateTest : public ::testing::Test
{
protected:
    virtual const char* Settings() { return ""; }
    virtual std::string BaseUri() { return "archive:" + BASE_PACK; }

    void SetUp() override
    {
        static bool registered = false;
        if (!registered)
        {
            LiveUpdateExt();
            registered = true;
        }
        dmScript::ClearLuaRefCount();
        const char* settings = Settings();
        ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("test", settings, (uint32_t)strlen(settings), 0, 0, &m_Config));
        dmResource::NewFactoryParams factory_params;
        dmResource::SetDefaultNewFactoryParams(&factory_params);
        m_Factory = dmResource::NewFactory(&factory_params, BaseUri().c_str());
        ASSERT_NE((HResourceFactory)0, m_Factory);

        dmScript::ContextParams script_params;
        script_params.m_ResourceFactory = m_Factory;
        m_Context = dmScript::NewContext(script_params);
        dmScript::Initialize(m_Context);
        L = dmScript::GetLuaState(m_Context);
        dmScriptTest::RegisterTestModules(L);

        ExtensionParamsInitialize(&m_Params);
        m_Params.m_L = L;
        m_Params.m_ConfigFile = m_Config;
        m_Params.m_ResourceFactory = m_Factory;
        ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_Params));
        ASSERT_EQ("", Run("self = test_instance.new() test_instance.set(self)"));
        m_Top = lua_gettop(L);
        m_References = dmScript::GetLuaRefCount();
    }

    void TearDown() override
    {
        EXPECT_EQ(m_Top, lua_gettop(L));
        EXPECT_EQ("", Run("test_instance.set(nil) self = nil"));
        EXPECT_EQ(EXTENSION_RESULT_OK, dmExtension::Finalize(&m_Params));
        ExtensionParamsFinalize(&m_Params);
        dmScript::Finalize(m_Context);
        dmScript::DeleteContext(m_Context);
        dmResource::DeleteFactory(m_Factory);
        dmConfigFile::Delete(m_Config);
    }

    std::string Run(const std::string& code) { return dmScriptTest::Run(L, code); }

    std::string Eval(const std::string& code) { return dmScriptTest::Eval(L, code); }

    // Adds a mount whose callback stores its arguments in results[key];
    // returns what add_mount returned.
    std::string AddMount(const std::string& key, const std::string& name, const std::string& uri, int priority)
    {
        char code[4096];
        snprintf(code, sizeof(code),
                 "results = results or {}"
                 " return tostring(liveupdate.add_mount('%s', '%s', %d, function(s, name, uri, result)"
                 "   results['%s'] = {self_ok = (s == self), name = name, uri = uri, result = result} end))",
                 name.c_str(), uri.c_str(), priority, key.c_str());
        return Eval(code);
    }

    // Runs the extension update until the callback stored key (at most 5 s).
    bool WaitFor(const std::string& key)
    {
        std::string check = "return tostring(results ~= nil and results['" + key + "'] ~= nil)";
        for (int i = 0; i < 500; ++i)
        {
            dmExtension::Update(&m_Params);
            if (Eval(check) == "true")
                return true;
            usleep(10000);
        }
        return false;
    }

    std::string Result(const std::string& key)
    {
        return Eval("local r = results['" + key + "'] return tostring(r.result)");
    }

    std::string ReadRaw(const char* path)
    {
        void* data = 0;
        uint32_t size = 0;
        if (dmResource::GetRaw(m_Factory, path, &data, &size) != dmResource::RESULT_OK)
            return "<missing>";
        std::string text((const char*)data, size);
        free(data);
        return text;
    }

    HConfigFile        m_Config = 0;
    HResourceFactory   m_Factory = 0;
    dmScript::HContext m_Context = 0;
    lua_State*         L = 0;
    ExtensionParams    m_Params;
    int                m_Top = 0;
    int32_t            m_References = 0;  // held by the fixture's instance
};

TEST_F(LiveUpdateTest, DirectoryMountCallsBackWithSuccess)
{
    Folder folder("from the folder");
    std::string uri = "file:" + folder.Path();
    EXPECT_EQ("<missing>", ReadRaw("/loose.txt"));
    CapturedLog log;
    ASSERT_EQ("0", AddMount("dir", "extra_dir", uri, 0));
    ASSERT_TRUE(WaitFor("dir"));
    EXPECT_EQ("0", Result("dir"));
    EXPECT_EQ("true", Eval("return tostring(results.dir.self_ok)"));
    EXPECT_EQ("true", Eval("return tostring(results.dir.name == hash('extra_dir'))"));
    EXPECT_EQ(uri, Eval("return results.dir.uri"));
    EXPECT_TRUE(log.Contains("INFO:LIVEUPDATE: Finishing add mount job: 0")) << log.Text();

    // the factory reads through the new mount
    EXPECT_EQ("from the folder", ReadRaw("/loose.txt"));
    EXPECT_EQ(m_References, dmScript::GetLuaRefCount());
}

TEST_F(LiveUpdateTest, ArchiveMountListAndRemove)
{
    Folder folder("x");
    ASSERT_EQ("0", AddMount("arc", "dlc", "archive:" + DLC_PACK, 20));
    ASSERT_TRUE(WaitFor("arc"));
    EXPECT_EQ("0", Result("arc"));
    ASSERT_EQ("0", AddMount("dir", "loose", "file:" + folder.Path(), 5));
    ASSERT_TRUE(WaitFor("dir"));
    EXPECT_EQ("0", Result("dir"));

    // highest priority first: the two new mounts, then the base archive
    std::string list = Eval(
        "local out = {} for i, m in ipairs(liveupdate.get_mounts()) do"
        " local n = (m.name == hash('dlc') and 'dlc') or (m.name == hash('loose') and 'loose')"
        "   or (m.name == hash('_base') and '_base') or '?'"
        " out[#out + 1] = n .. '=' .. m.priority .. '=' .. m.uri end return table.concat(out, ';')");
    EXPECT_EQ("dlc=20=archive:" + DLC_PACK + ";loose=5=file:" + folder.Path() + ";_base=-10=archive:" + BASE_PACK, list);
    EXPECT_EQ("extra content\n", ReadRaw("/extra/hello.txt"));
    EXPECT_EQ("base content\n", ReadRaw("/base.txt"));

    EXPECT_EQ("0", Eval("return tostring(liveupdate.remove_mount('dlc'))"));
    EXPECT_EQ("<missing>", ReadRaw("/extra/hello.txt"));
    EXPECT_EQ("2", Eval("return tostring(#liveupdate.get_mounts())"));
    EXPECT_EQ("0", Eval("return tostring(liveupdate.remove_mount(hash('loose')))"));
    EXPECT_EQ("1", Eval("return tostring(#liveupdate.get_mounts())"));

    CapturedLog log;
    EXPECT_EQ("-3", Eval("return tostring(liveupdate.remove_mount('dlc'))"));
    EXPECT_TRUE(log.Contains("Failed to remove mount")) << log.Text();
}

// Every way of failing reaches the callback as a failure, and the mount
// list is left as it was.
TEST_F(LiveUpdateTest, MountsThatCannotBeCreatedReportFailure)
{
    Folder folder("x");
    ASSERT_EQ("0", AddMount("first", "twice", "file:" + folder.Path(), 1));
    ASSERT_TRUE(WaitFor("first"));
    ASSERT_EQ("0", Result("first"));

    struct Case
    {
        const char* m_Key;
        const char* m_Name;
        std::string m_Uri;
        const char* m_Result;
        std::string m_Error;
    };
    const Case cases[] =
    {
        {"missing_archive", "a", "archive:/tmp/no/such/game", "-1000",
         "ERROR:LIVEUPDATE: Failed to create new mount from archive:/tmp/no/such/game"},
        {"unknown_scheme", "b", "nosuch:/tmp/x", "-10", "ERROR:LIVEUPDATE: Failed to find loader for scheme 'nosuch'"},
        {"missing_zip", "c", "zip:/tmp/no/such.zip", "-1000", "Failed to create new mount from zip:/tmp/no/such.zip"},
        {"duplicate", "twice", "file:" + folder.Path(), "-3", "ERROR:LIVEUPDATE: Failed to add mount for 'file:" + folder.Path() + "': INVAL"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Key);
        CapturedLog log;
        ASSERT_EQ("0", AddMount(c.m_Key, c.m_Name, c.m_Uri, 3));
        ASSERT_TRUE(WaitFor(c.m_Key));
        EXPECT_EQ(c.m_Result, Result(c.m_Key));
        EXPECT_TRUE(log.Contains(c.m_Error)) << log.Text();
        EXPECT_EQ("2", Eval("return tostring(#liveupdate.get_mounts())"));
    }
    EXPECT_EQ(m_References, dmScript::GetLuaRefCount());
}

// A mount URI's userinfo and query reach no log line; the rest of each
// line does.
TEST_F(LiveUpdateTest, MountUriSecretsAreMaskedInTheLog)
{
    Folder folder("x");
    ASSERT_EQ("0", AddMount("first", "taken", "file:" + folder.Path(), 1));
    ASSERT_TRUE(WaitFor("first"));
    struct Case
    {
        const char* m_Key;
        const char* m_Name;
        const char* m_Uri;
        std::vector<std::string> m_Lines;
    };
    const Case cases[] = {
        {"zip",
         "z",
         "zip:/tmp/no/such.zip?token=secret",
         {"Could not open zip resource '/tmp/no/such.zip?***'", "Failed to create new mount from zip:/tmp/no/such.zip?***"}},
        {"taken",
         "taken",
         "http://u:secret@127.0.0.1:1/dlc?token=secret",
         {"Failed to add mount for 'http://***@127.0.0.1:1/dlc?***': INVAL"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Key);
        CapturedLog log;
        ASSERT_EQ("0", AddMount(c.m_Key, c.m_Name, c.m_Uri, 3));
        ASSERT_TRUE(WaitFor(c.m_Key));
        EXPECT_NE("0", Result(c.m_Key));
        for (const std::string& line : c.m_Lines)
            EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
        EXPECT_FALSE(log.Contains("secret")) << log.Text();
    }
    EXPECT_EQ(m_References, dmScript::GetLuaRefCount());
}

TEST_F(LiveUpdateTest, ReservedNamesAndNegativePrioritiesAreRefused)
{
    char base[64], builtin[64];
    snprintf(base, sizeof(base), "%016llx", (unsigned long long)dmHashString64("_base"));
    snprintf(builtin, sizeof(builtin), "%016llx", (unsigned long long)dmHashString64("_builtin"));
    struct Case
    {
        const char* m_Code;
        std::string m_Error;
    };
    const Case cases[] =
    {
        {"liveupdate.add_mount('_base', 'file:/tmp', 1, function() end)", std::string("Cannot add reserved mount: ") + base},
        {"liveupdate.add_mount(hash('_builtin'), 'file:/tmp', 1, function() end)", std::string("Cannot add reserved mount: ") + builtin},
        {"liveupdate.remove_mount('_base')", std::string("Cannot remove reserved mount: ") + base},
        {"liveupdate.remove_mount(hash('_builtin'))", std::string("Cannot remove reserved mount: ") + builtin},
        {"liveupdate.add_mount('x', 'file:/tmp', -1, function() end)", "Priority needs to be a positive number: -1"},
        {"liveupdate.add_mount('x', 'file:/tmp', 1)", "bad argument #4 to 'add_mount'"},
        {"liveupdate.add_mount('x', nil, 1, function() end)", "bad argument #2 to 'add_mount'"},
    };
    for (const Case& c : cases)
    {
        std::string error = Run(c.m_Code);
        EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << ": " << error;
    }
    EXPECT_EQ("1", Eval("return tostring(#liveupdate.get_mounts())"));
    EXPECT_EQ(m_References, dmScript::GetLuaRefCount());
}

TEST_F(LiveUpdateTest, ConstantsAndManifestFlag)
{
    EXPECT_EQ("0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -1000", Eval(
        "local l = liveupdate return table.concat({l.LIVEUPDATE_OK, l.LIVEUPDATE_INVALID_HEADER, l.LIVEUPDATE_MEM_ERROR,"
        " l.LIVEUPDATE_INVALID_RESOURCE, l.LIVEUPDATE_VERSION_MISMATCH, l.LIVEUPDATE_ENGINE_VERSION_MISMATCH,"
        " l.LIVEUPDATE_SIGNATURE_MISMATCH, l.LIVEUPDATE_SCHEME_MISMATCH, l.LIVEUPDATE_BUNDLED_RESOURCE_MISMATCH,"
        " l.LIVEUPDATE_FORMAT_ERROR, l.LIVEUPDATE_IO_ERROR, l.LIVEUPDATE_INVAL, l.LIVEUPDATE_NOT_INITIALIZED,"
        " l.LIVEUPDATE_UNKNOWN}, ' ')"));
    EXPECT_EQ("false", Eval("return tostring(liveupdate.is_built_with_excluded_files())"));
    EXPECT_STREQ("RESULT_UNDEFINED", dmLiveUpdate::ResultToString((dmLiveUpdate::Result)-13));
    EXPECT_STREQ("RESULT_UNDEFINED", dmLiveUpdate::ResultToString((dmLiveUpdate::Result)1));
    EXPECT_STREQ("UNKNOWN", dmLiveUpdate::ResultToString(dmLiveUpdate::RESULT_UNKNOWN));
}

// A finalizer run while the state closes lists the mounts: the list's hash
// raises "the script context is closing". The mounts' lock must not be held
// then, or deleting the factory in TearDown aborts on it.
TEST_F(LiveUpdateTest, MountListFromAFinalizerAtClose)
{
    ASSERT_EQ("", Run("kept = newproxy(true) getmetatable(kept).__gc = function() pcall(liveupdate.get_mounts) end"));
    EXPECT_EQ("1", Eval("return tostring(#liveupdate.get_mounts())"));
}

static void NoCallback(HashValue64, const char*, dmLiveUpdate::Result, void*) {}

TEST_F(LiveUpdateTest, NativeCallsAfterFinalizeAreNotInitialized)
{
    ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Finalize(&m_Params));
    EXPECT_EQ(dmLiveUpdate::RESULT_NOT_INITIALIZED, dmLiveUpdate::AddMountAsync(1, "file:/tmp", 0, NoCallback, 0));
    EXPECT_EQ(dmLiveUpdate::RESULT_NOT_INITIALIZED, dmLiveUpdate::RemoveMountSync(1));
    CapturedLog log;
    EXPECT_EQ("-12", AddMount("late", "late", "file:/tmp", 0));
    EXPECT_TRUE(log.Contains("The liveupdate mount")) << log.Text();
    EXPECT_EQ(m_References, dmScript::GetLuaRefCount());
    ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_Params));
}

class LiveUpdateDisabledTest : public LiveUpdateTest
{
protected:
    const char* Settings() override { return "[liveupdate]\nenabled = 0\n"; }
};

TEST_F(LiveUpdateDisabledTest, NoTableAndNothingRuns)
{
    EXPECT_EQ("nil", Eval("return tostring(liveupdate)"));
    CapturedLog log;
    dmLiveUpdate::Initialize(&m_Params);
    EXPECT_TRUE(log.Contains("ERROR:LIVEUPDATE: Liveupdate disabled due to project setting liveupdate.enabled=0")) << log.Text();
    EXPECT_EQ(dmLiveUpdate::RESULT_NOT_INITIALIZED, dmLiveUpdate::AddMountAsync(1, "file:/tmp", 0, NoCallback, 0));
}

class LiveUpdateFolderBaseTest : public LiveUpdateTest
{
protected:
    std::string BaseUri() override { return "file:/tmp"; }
};

TEST_F(LiveUpdateFolderBaseTest, BaseWithoutManifestStillMounts)
{
    Folder folder("x");
    ASSERT_EQ("0", AddMount("dir", "dir", "file:" + folder.Path(), 1));
    ASSERT_TRUE(WaitFor("dir"));
    EXPECT_EQ("0", Result("dir"));
    EXPECT_EQ("false", Eval("return tostring(liveupdate.is_built_with_excluded_files())"));
}
