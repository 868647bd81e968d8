// The sys module: save files, serialized tables, settings, resources,
// information tables, system messages and the debugger hook.

#include "temp_path.h"
#include "script_test_util.h"

#include "data_file.h"

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/hash.h"
#include "dlib/message.h"
#include "resource/resource.h"
#include "script/sys_ddf.h"

#include <dirent.h>
#include <algorithm>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
    // Lists the names in a folder, leaving out those that begin with a dot, which covers "." and
    // "..". The order is whatever readdir gives, so callers sort before comparing. A folder that
    // cannot be opened gives an empty list.
    std::vector<std::string> FolderEntries(const std::string& path)
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str()))
        {
            while (dirent* entry = readdir(dir))
            {
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            }
            closedir(dir);
        }
        return names;
    }

    // Resource type for the tests: the loaded bytes become a heap string that the descriptor holds
    // until RawDestroy deletes it. The size is passed on so that zero bytes inside the data
    // survive.
    dmResource::Result RawCreate(const ResourceCreateParams* params)
    {
        ResourceDescriptorSetResource(params->m_Resource, new std::string((const char*)params->m_Buffer, params->m_BufferSize));
        return dmResource::RESULT_OK;
    }

    dmResource::Result RawDestroy(const ResourceDestroyParams* params)
    {
        delete (std::string*)ResourceDescriptorGetResource(params->m_Resource);
        return dmResource::RESULT_OK;
    }

    // A copy of one message, so the tests can look at it after the dispatch has ended.
    struct Posted
    {
        HashValue64       m_Id;
        // Compared with the address of a DDF descriptor to tell which struct m_Data holds.
        uintptr_t         m_Descriptor;
        // The payload as raw bytes. Offsets inside it count from its first byte, so they still
        // hold in the copy.
        std::vector<char> m_Data;
    };

    // Dispatch callback; user_ptr is the vector that DispatchSystem passes in.
    void CollectPosted(dmMessage::Message* message, void* user_ptr)
    {
        Posted p;
        p.m_Id = message->m_Id;
        p.m_Descriptor = message->m_Descriptor;
        p.m_Data.assign((const char*)message->m_Data, (const char*)message->m_Data + message->m_DataSize);
        ((std::vector<Posted>*)user_ptr)->push_back(p);
    }
}

// A context with project settings, a resource factory on a folder and the
// engine's "@system" socket.
class SysTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite builds a context.
    static void SetUpTestSuite()
    {
        dmDDF::RegisterAllTypes();
    }

    // Builds the parts in order of need: the folder for the factory, then settings and factory for
    // the context, which takes both as parameters. TearDown goes the other way.
    void SetUp() override
    {
        m_Dir = MakeTempFolder("script_sys_test");
        ASSERT_FALSE(m_Dir.empty());
        // Resources get a folder of their own, so saves made directly in m_Dir do not mix with
        // them. This is why "content" turns up in the folder listings below.
        mkdir((m_Dir + "/content").c_str(), 0755);
        // The explicit length of 9 keeps the zero byte and what follows it; without it the string
        // would end after "raw".
        WriteFile(m_Dir + "/content/data.raw", std::string("raw\0bytes", 9));

        const char settings[] = "[project]\ntitle = Quarry\ncount = 12\nratio = 2.5\nflag = 1\noff = 0\n";
        ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("test", settings, sizeof(settings) - 1, 0, 0, &m_Config));

        dmResource::NewFactoryParams factory_params;
        dmResource::SetDefaultNewFactoryParams(&factory_params);
        // The factory's root is the content folder, so "/data.raw" names the file written above.
        m_Factory = dmResource::NewFactory(&factory_params, ("file:" + m_Dir + "/content").c_str());
        ASSERT_NE(nullptr, m_Factory);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "raw", 0, 0, RawCreate, 0, RawDestroy, 0));

        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::NewSocket("@system", &m_System));

        // Sets the count to zero so that the check in TearDown sees only references made during
        // this test.
        dmScript::ClearLuaRefCount();
        dmScript::ContextParams params;
        params.m_ConfigFile = m_Config;
        params.m_ResourceFactory = m_Factory;
        m_Context = dmScript::NewContext(params);
        dmScript::Initialize(m_Context);
        L = dmScript::GetLuaState(m_Context);
        // Lua snippets build their paths from this global.
        lua_pushstring(L, m_Dir.c_str());
        lua_setglobal(L, "dir");
        // Taken last, as the height each test has to return to.
        m_Top = lua_gettop(L);
    }

    void TearDown() override
    {
        // Checked while the state still exists; a value left behind by a test fails here.
        EXPECT_EQ(m_Top, lua_gettop(L));
        dmScript::Finalize(m_Context);
        dmScript::DeleteContext(m_Context);
        // Can only be checked once the context is gone, since references it holds itself are
        // released with it.
        EXPECT_EQ(0, dmScript::GetLuaRefCount());
        // The socket, factory and settings go after the context that was using them.
        dmMessage::DeleteSocket(m_System);
        dmResource::DeleteFactory(m_Factory);
        dmConfigFile::Delete(m_Config);
        std::string command = "rm -rf " + m_Dir;
        EXPECT_EQ(0, system(command.c_str()));
    }

    std::string Run(const char* code) { return dmScriptTest::Run(L, code); }

    std::string Eval(const char* code) { return dmScriptTest::Eval(L, code); }

    // Empties the "@system" socket and returns the messages in the order they were dispatched.
    std::vector<Posted> DispatchSystem()
    {
        std::vector<Posted> posted;
        dmMessage::Dispatch(m_System, CollectPosted, &posted);
        return posted;
    }

    std::string          m_Dir;
    HConfigFile          m_Config = 0;
    dmResource::HFactory m_Factory = 0;
    dmMessage::HSocket   m_System = 0;
    dmScript::HContext   m_Context = 0;
    lua_State*           L = 0;
    int                  m_Top = 0;
};

TEST_F(SysTest, SaveAndLoad)
{
    // The second save holds no name, and the load then gives nil for it: a save replaces the file
    // and does not merge into it.
    EXPECT_EQ("ok", Eval(
        "local path = dir .. '/save.dat'\n"
        "assert(sys.save(path, {score = 10, name = 'x', list = {1, 2, 3}, pos = vmath.vector3(1, 2, 3)}) == true)\n"
        "local t = sys.load(path)\n"
        "assert(t.score == 10 and t.name == 'x' and t.list[3] == 3 and t.pos.y == 2)\n"
        "assert(sys.save(path, {score = 11}))\n"
        "assert(sys.load(path).score == 11 and sys.load(path).name == nil)\n"
        "return 'ok'"));
    // Only the save file is left: temporary files were renamed.
    EXPECT_EQ(std::vector<std::string>({"content", "save.dat"}), [&] {
        // Sorted because the folder is read in no fixed order.
        std::vector<std::string> e = FolderEntries(m_Dir);
        std::sort(e.begin(), e.end());
        return e;
    }());
    // The image begins with this tag. The bytes read live until the end of the whole expression,
    // so the pointer into them is good for the comparison.
    EXPECT_EQ(0, memcmp(ReadFile(m_Dir + "/save.dat").data(), "HDTB", 4));
    struct stat st;
    ASSERT_EQ(0, stat((m_Dir + "/save.dat").c_str(), &st));
    EXPECT_EQ(0600u, (unsigned)(st.st_mode & 0777)) << "a save is private to the user";
}

// The temporary name holds the process id and the save's number, and the
// file is created exclusively: a link planted at the next name fails that
// save and leaves the link's target alone.
TEST_F(SysTest, TemporaryFilesAreThisProcesssAndNew)
{
    mkdir((m_Dir + "/folder").c_str(), 0755);
    // A file inside keeps the folder from being replaced by the rename, so the save fails and its
    // message gives away the temporary name.
    WriteFile(m_Dir + "/folder/inner", "x");
    const std::string first = Run("sys.save(dir .. '/folder', {})");
    const std::string prefix = m_Dir + "/folder.vorkantmp_";
    size_t at = first.find(prefix);
    ASSERT_NE(std::string::npos, at) << first;
    // The name runs from the known prefix to the next space in the message.
    std::string name = first.substr(at, first.find(' ', at) - at);
    // The last dot stands before the process id and the last underscore before the save number.
    // For a name ending in ".4711_4" the id is 4711 and the number 4.
    size_t dot = name.rfind('.'), underscore = name.rfind('_');
    ASSERT_LT(dot, underscore) << name;
    EXPECT_EQ(std::to_string(getpid()), name.substr(dot + 1, underscore - dot - 1)) << name;
    // Works out the name the next save will pick: after one ending in "_4" comes "_5".
    const std::string next = name.substr(0, underscore + 1) + std::to_string(atoi(name.c_str() + underscore + 1) + 1);
    // The link's target does not exist, so a plain create would follow the link and make it.
    ASSERT_EQ(0, symlink((m_Dir + "/planted").c_str(), next.c_str()));
    const std::string second = Run("sys.save(dir .. '/folder', {})");
    EXPECT_NE(std::string::npos, second.find("Could not open the file " + next + ", reason: File exists.")) << second;
    struct stat st;
    // The target must still be absent, which shows that nothing was written through the link.
    EXPECT_NE(0, lstat((m_Dir + "/planted").c_str(), &st));
}

// A save killed between its temporary's creation and the rename leaves the
// temporary: the next save of that file removes those of processes that no
// longer run, never a running one's.
TEST_F(SysTest, KilledSavesLeaveNoTemporaries)
{
    const std::string path = m_Dir + "/game.sav";
    char hash[16];
    // The hash is taken over the full path text, so this string has to equal the one the snippet
    // passes to sys.save.
    snprintf(hash, sizeof(hash), "%x", dmHashString32(path.c_str()));
    const std::string prefix = path + ".vorkantmp_" + hash + ".";
    // A child that only waits gives a process id that is alive and is not this process's own.
    pid_t running = fork();
    if (running == 0)
    {
        pause();
        // _exit leaves the child without running the exit handlers it inherited from the test
        // process.
        _exit(0);
    }
    std::vector<std::string> dead, kept;
    for (int i = 0; i < 3; ++i)
        dead.push_back(prefix + std::to_string(EndedProcess()) + "_" + std::to_string(i));
    // Temporaries of live processes, the child and this one, must survive even though their hash
    // matches.
    kept.push_back(prefix + std::to_string(running) + "_0");
    kept.push_back(prefix + std::to_string(getpid()) + "_999");
    // Not a temporary of this file: another file's, or another name.
    kept.push_back(path + ".vorkantmp_0." + std::to_string(EndedProcess()) + "_0");
    // The right prefix, but with no number where the process id belongs.
    kept.push_back(prefix + "notapid_0");
    for (const std::string& f : dead)
        WriteFile(f, std::string(4096, 'd'));
    for (const std::string& f : kept)
        WriteFile(f, "k");

    EXPECT_EQ("", Run("assert(sys.save(dir .. '/game.sav', {v = 1}))"));
    // The child has to live through the save above, and is ended and reaped before the checks so
    // that it never outlasts the test.
    kill(running, SIGKILL);
    waitpid(running, 0, 0);
    struct stat st;
    for (const std::string& f : dead)
        EXPECT_NE(0, stat(f.c_str(), &st)) << f;
    for (const std::string& f : kept)
        EXPECT_EQ(0, stat(f.c_str(), &st)) << f;
    EXPECT_EQ(0, stat(path.c_str(), &st));
}

TEST_F(SysTest, LoadFailures)
{
    WriteFile(m_Dir + "/empty.dat", "");
    WriteFile(m_Dir + "/garbage.dat", "not a table image");
    // Zero counts as true in Lua, so "and 0 or 1" gives 0 for an empty table and 1 otherwise.
    EXPECT_EQ("0", Eval("return tostring(next(sys.load(dir .. '/missing.dat')) == nil and 0 or 1)"));
    // An empty file, a wrong header, a path that goes through a plain file, and a folder: each
    // must raise its own error instead of giving an empty table.
    struct { const char* m_Code; const char* m_Error; } cases[] = {
        {"sys.load(dir .. '/empty.dat')", "Not enough data to read table header (buffer size: 0, header size: 8)"},
        {"sys.load(dir .. '/garbage.dat')", "Unsupported serialized table data"},
        // Only a missing file reads as an empty table.
        {"sys.load(dir .. '/empty.dat/inside')", "Could not open the file"},
        {"sys.load(dir)", "Could not read from the file"},
    };
    for (auto& c : cases)
        EXPECT_NE(std::string::npos, Run(c.m_Code).find(c.m_Error)) << c.m_Code << "\n" << Run(c.m_Code);
}

TEST_F(SysTest, FailedSavesKeepTheEarlierFile)
{
    ASSERT_EQ("", Run("assert(sys.save(dir .. '/keep.dat', {v = 1}))"));
    // The bytes that each failed save below has to leave unchanged.
    const std::string before = ReadFile(m_Dir + "/keep.dat");

    // A single name of 1024 characters on top of the folder path goes over the path limit.
    std::string long_name = m_Dir + "/" + std::string(1024, 'n');
    lua_pushstring(L, long_name.c_str());
    lua_setglobal(L, "long_name");
    EXPECT_NE(std::string::npos, Run("sys.save(long_name, {})").find("Could not write to the file " + long_name + ". Path too long."));
    // Here the path is good and the table is not: first a value that cannot be stored, then a key
    // that is too large.
    EXPECT_NE(std::string::npos, Run("sys.save(dir .. '/keep.dat', {f = print})").find("unsupported value type in table: function"));
    EXPECT_NE(std::string::npos, Run("sys.save(dir .. '/keep.dat', {[2^40] = 1})").find("index out of bounds"));
    EXPECT_EQ(before, ReadFile(m_Dir + "/keep.dat"));

    // A save over a folder cannot be renamed into place; the temporary file
    // goes, and each save names its temporary file with the next number.
    mkdir((m_Dir + "/folder").c_str(), 0755);
    // Keeps the folder from being empty, since an empty one is not what should make the rename
    // fail.
    WriteFile(m_Dir + "/folder/inner", "x");
    std::string first = Run("sys.save(dir .. '/folder', {})");
    std::string second = Run("sys.save(dir .. '/folder', {})");
    EXPECT_NE(std::string::npos, first.find("Could not rename " + m_Dir + "/folder.vorkantmp_")) << first;
    // The tag "vorkantmp_" is 10 characters long, and starting after it skips its own underscore.
    // The hash and process id contain none, so the next underscore stands before the save number.
    size_t a = first.find('_', first.find("vorkantmp_") + 10), b = second.find('_', second.find("vorkantmp_") + 10);
    ASSERT_NE(std::string::npos, a);
    ASSERT_NE(std::string::npos, b);
    // Both numbers come from failed saves: a failure uses up its number too.
    EXPECT_EQ(atoi(first.c_str() + a + 1) + 1, atoi(second.c_str() + b + 1)) << first << "\n" << second;
    std::vector<std::string> entries = FolderEntries(m_Dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(std::vector<std::string>({"content", "folder", "keep.dat"}), entries);
}

TEST_F(SysTest, SerializeAroundTheStaticBuffer)
{
    // {s} with a string of n bytes takes 8 + 4 + 2 + 4 + 4 + n bytes.
    for (int n : {524266, 524267, 2000000})
    {
        lua_pushinteger(L, n);
        lua_setglobal(L, "n");
        // Checks the image length, then the round trip both in memory and through a file, so both
        // ways of writing meet each size.
        EXPECT_EQ(std::to_string(22 + n) + " true", Eval(
            "local s = string.rep('q', n)\n"
            "local image = sys.serialize({s})\n"
            "local path = dir .. '/big.dat'\n"
            "assert(sys.save(path, {s}))\n"
            "return #image .. ' ' .. tostring(sys.deserialize(image)[1] == s and sys.load(path)[1] == s)"));
    }
    // The tag alone is 4 bytes, short of the 8-byte header, and has to be refused by length.
    EXPECT_NE(std::string::npos, Run("sys.deserialize('HDTB')").find("Not enough data to read table header (buffer size: 4"));
    EXPECT_NE(std::string::npos, Run("sys.serialize(1)").find("bad argument #1"));
}

// A save into a folder that does not exist keeps the open failure's line
// and adds one naming the folder, and DM_SAVE_HOME when it is set.
TEST_F(SysTest, SaveIntoAMissingFolderNamesTheFolder)
{
    const std::string folder = m_Dir + "/missing";
    struct
    {
        // Null leaves the variable unset for that case.
        const char* m_SaveHome;
        std::string m_Line;
    } cases[] = {
        {0, "\nThe folder " + folder + " does not exist"},
        {"/somewhere/else", "\nThe folder " + folder + " does not exist (DM_SAVE_HOME is /somewhere/else)"},
    };
    for (auto& c : cases)
    {
        if (c.m_SaveHome)
            setenv("DM_SAVE_HOME", c.m_SaveHome, 1);
        const std::string error = Run("sys.save(dir .. '/missing/highscore', {})");
        // The environment belongs to the whole process, so the variable is cleared before the next
        // case and the next test.
        unsetenv("DM_SAVE_HOME");
        EXPECT_NE(std::string::npos, error.find("Could not open the file " + folder + "/highscore.vorkantmp_")) << error;
        EXPECT_NE(std::string::npos, error.find(", reason: No such file or directory." + c.m_Line)) << error;
        // No bracket may follow the expected line, so an unset variable is not mentioned at all.
        EXPECT_EQ(std::string::npos, error.find(c.m_Line + " (")) << error;
    }
}

TEST_F(SysTest, SaveFilePaths)
{
    // A value inherited from the shell would hide the default location.
    unsetenv("DM_SAVE_HOME");
    std::string path = Eval("return sys.get_save_file('quarrytide_test_app', 'slot1')");
    // The leading folders depend on the user and the platform, so only the end of the path is
    // compared.
    EXPECT_NE(std::string::npos, path.find("quarrytide_test_app/slot1")) << path;
    setenv("DM_SAVE_HOME", m_Dir.c_str(), 1);
    // With the variable set, the save goes straight into that folder and the application name is
    // not part of the path.
    EXPECT_EQ(m_Dir + "/slot1", Eval("return sys.get_save_file('whatever', 'slot1')"));
    unsetenv("DM_SAVE_HOME");
}

TEST_F(SysTest, Settings)
{
    // The results follow the order of the calls. A missing key gives nil, 0 or false by type
    // unless a default is passed, and "off = 0" stays false against a default of true. nil and
    // booleans go through tostring because table.concat takes only strings and numbers.
    EXPECT_EQ("Quarry|dflt|nil|12|0|7|2.5|0|true|false|true|false",
              Eval("return table.concat({sys.get_config_string('project.title'), sys.get_config_string('project.none', 'dflt'),"
                   " tostring(sys.get_config_string('project.none')), sys.get_config_int('project.count'),"
                   " sys.get_config_int('project.none'), sys.get_config_int('project.none', 7),"
                   " sys.get_config_number('project.ratio'), sys.get_config_number('project.none'),"
                   " tostring(sys.get_config_boolean('project.flag')), tostring(sys.get_config_boolean('project.off', true)),"
                   " tostring(sys.get_config_boolean('project.none', true)), tostring(sys.get_config_boolean('project.none'))}, '|')"));
    // An explicit nil is refused as a default, unlike leaving the argument out.
    EXPECT_NE(std::string::npos, Run("sys.get_config_int('project.count', nil)").find("bad argument #2"));
    EXPECT_NE(std::string::npos, Run("sys.get_config_number('project.count', 'x')").find("bad argument #2"));
}

TEST_F(SysTest, Resources)
{
    // All 9 bytes arrive, so the zero byte in the middle does not end the data.
    EXPECT_EQ("9 raw", Eval("local data = sys.load_resource('/data.raw'); return #data .. ' ' .. data:sub(1, 3)"));
    // A missing resource is reported through a second result and not raised, so the snippet runs
    // on.
    EXPECT_EQ("nil Failed to load resource: /missing.raw (-3)",
              Eval("local data, message = sys.load_resource('/missing.raw'); return tostring(data) .. ' ' .. message"));
    // sys.exists takes a path in the file system, not a resource path, and a folder counts as
    // existing.
    EXPECT_EQ("true false", Eval("return tostring(sys.exists(dir .. '/content')) .. ' ' .. tostring(sys.exists(dir .. '/nope'))"));
}

TEST_F(SysTest, InformationTables)
{
    EXPECT_EQ("", Eval("return sys.get_sys_info({ignore_secure = true}).device_ident"));
    // The values differ from machine to machine, so mostly their types are checked. A hardware
    // address, where there is one, has 17 characters: six pairs of digits and five separators.
    EXPECT_EQ("ok", Eval(
        "local info = sys.get_sys_info()\n"
        "for _, k in ipairs({'device_model', 'manufacturer', 'system_name', 'system_version', 'api_version', 'language',"
        " 'device_language', 'territory', 'device_ident', 'user_agent'}) do assert(type(info[k]) == 'string', k) end\n"
        "assert(type(info.gmt_offset) == 'number')\n"
        "local engine = sys.get_engine_info()\n"
        "assert(type(engine.version) == 'string' and type(engine.version_sha1) == 'string' and type(engine.is_debug) == 'boolean')\n"
        "assert(type(sys.get_application_info('nothing-installed-here').installed) == 'boolean')\n"
        "assert(#sys.get_application_path() > 0)\n"
        "local addressed = false\n"
        "for i, a in ipairs(sys.get_ifaddrs()) do\n"
        "  assert(type(a.name) == 'string' and type(a.up) == 'boolean' and type(a.running) == 'boolean')\n"
        "  if a.address then addressed = addressed or a.family == 'ipv4' or a.family == 'ipv6' end\n"
        "  assert(a.mac == nil or #a.mac == 17)\n"
        "end\n"
        "assert(addressed, 'an interface with an address')\n"
        "assert(sys.NETWORK_DISCONNECTED == 0 and sys.NETWORK_CONNECTED == 1 and sys.NETWORK_CONNECTED_CELLULAR == 2)\n"
        "return 'ok'"));
    EXPECT_NE(std::string::npos, Run("sys.get_sys_info(5)").find("bad argument #1"));
}

TEST_F(SysTest, SystemMessages)
{
    // These calls only post messages, so the test process keeps running after sys.exit. The reboot
    // arguments are a number, a table and a string on purpose.
    ASSERT_EQ("", Run("sys.exit(3); sys.set_update_frequency(30); sys.set_vsync_swap_interval(0); sys.reboot(1, {}, 'b')"));
    std::vector<Posted> posted = DispatchSystem();
    // Has to hold before the entries are indexed below.
    ASSERT_EQ(4u, posted.size());
    EXPECT_EQ(dmHashString64("exit"), posted[0].m_Id);
    EXPECT_EQ((uintptr_t)dmSystemDDF::Exit::m_DDFDescriptor, posted[0].m_Descriptor);
    EXPECT_EQ(3, ((const dmSystemDDF::Exit*)posted[0].m_Data.data())->m_Code);
    EXPECT_EQ(dmHashString64("set_update_frequency"), posted[1].m_Id);
    EXPECT_EQ(30, ((const dmSystemDDF::SetUpdateFrequency*)posted[1].m_Data.data())->m_Frequency);
    EXPECT_EQ(dmHashString64("set_vsync"), posted[2].m_Id);
    EXPECT_EQ(0, ((const dmSystemDDF::SetVsync*)posted[2].m_Data.data())->m_SwapInterval);

    // Texts travel as offsets from the record start.
    EXPECT_EQ(dmHashString64("reboot"), posted[3].m_Id);
    const char* record = posted[3].m_Data.data();
    const dmSystemDDF::Reboot* reboot = (const dmSystemDDF::Reboot*)record;
    // The field has a pointer type but carries an offset, so it is added to the record's start and
    // not followed. The number arrives as the text "1".
    EXPECT_STREQ("1", record + (uintptr_t)reboot->m_Arg1);
    EXPECT_STREQ("", record + (uintptr_t)reboot->m_Arg2);
    EXPECT_STREQ("b", record + (uintptr_t)reboot->m_Arg3);

    ASSERT_EQ("", Run("sys.set_error_handler(function() end)"));
    // The handler is kept in the debug table, where this check looks for it.
    EXPECT_EQ("function", Eval("return type(debug.__error_handler)"));
}

TEST_F(SysTest, DebuggerHook)
{
    ASSERT_EQ("", Run(
        "calls, recording = {}, true\n"
        "function traced() return 1 end\n"
        "function record(source, line, co) if recording then calls[#calls + 1] = {source, line, co} end end\n"
        "sys.set_debugger_lightweight_hook(record)\n"
        "traced()\n"
        "co = coroutine.create(function() traced() end)\n"
        "sys.set_debugger_lightweight_hook(co, record)\n"
        "coroutine.resume(co)\n"
        "recording = false\n"));
    // A call on the main thread arrives with no third argument and one in the coroutine with the
    // coroutine itself; both have to appear. On failure the result gives the number of recorded
    // calls.
    EXPECT_EQ("ok", Eval(
        "local main, in_co = false, false\n"
        "for _, c in ipairs(calls) do\n"
        "  if c[2] == 2 and c[3] == nil then main = true end\n"
        "  if c[2] == 2 and c[3] == co then in_co = true end\n"
        "end\n"
        "return (main and in_co) and 'ok' or ('calls: ' .. #calls)"));
}
