// The minizip module over an archive made by zip(1): listing, lookup
// ignoring letter case, archives from memory and from files, bad input.
#include <string>

#include <gtest/gtest.h>

// Drives the minizip module through Lua as a game script would. The fixture opens a fresh Lua
// state for each test and leaves the sample archive there twice, as the path zip_path and the
// bytes zip_bytes, so one set of checks can run against both readers. Eval turns a script's result
// or its error into a string, and CapturedLog shows which failure line was logged.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "captured_log.h"
#include "data_file.h"
#include "minizip_script.h"

namespace
{
    class MinizipModule : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            L = luaL_newstate();
            luaL_openlibs(L);
            dmMinizip::OpenModule(L);
            // The folder of the sample archive comes from the environment, so VK_TEST_DATA must be
            // set for the run.
            std::string path = std::string(getenv("VK_TEST_DATA")) + "/two_files.zip";
            lua_pushstring(L, path.c_str());
            lua_setglobal(L, "zip_path");
            // Needs zip_path from the lines above; it also makes open_file part of the setup of
            // each test.
            ASSERT_EQ(0, luaL_dostring(L, "zip_bytes = minizip.open_file(zip_path)"));
        }
        void TearDown() override
        {
            lua_close(L);
        }

        std::string Eval(const char* script)
        {
            // Errors come back as text with a fixed prefix, so a test can expect one without
            // stopping.
            if (luaL_dostring(L, script) != 0)
                return std::string("error: ") + lua_tostring(L, -1);
            // Copied into a std::string before the pop, after which Lua may free its own string.
            std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
            lua_pop(L, 1);
            return result;
        }

        lua_State* L;
    };
}

TEST_F(MinizipModule, MemoryAndFileReadersAgree)
{
    // The same checks with each reader: the archive given by its bytes or its path.
    const char* readers[][2] = {{"memory", "zip_bytes"}, {"file", "zip_path"}};
    for (const auto& reader : readers)
    {
        // Builds, for example, "r = minizip.memory; a = zip_bytes"; the scripts below then name
        // neither the reader nor the kind of archive.
        std::string setup = std::string("r = minizip.") + reader[0] + "; a = " + reader[1];
        ASSERT_EQ(0, luaL_dostring(L, setup.c_str()));
        EXPECT_EQ("readme.txt,folder/inner.bin", Eval("return table.concat(r.list_resources(a), ',')")) << reader[0];
        // The entry is stored as readme.txt, so this passes only if letter case is ignored.
        EXPECT_EQ("read me\n", Eval("return r.extract_file(a, 'README.TXT')")) << reader[0];
        EXPECT_EQ("inner data\n", Eval("return r.extract_file(a, 'folder/inner.bin')")) << reader[0];
        EXPECT_EQ("true", Eval("return tostring(r.validate_zip(a))")) << reader[0];
        CapturedLog log;
        EXPECT_EQ("nil", Eval("return tostring(r.extract_file(a, 'missing.txt'))")) << reader[0];
        EXPECT_TRUE(log.Contains("mz_zip_reader_extract_file_to_heap() failed!")) << reader[0];
    }
}

TEST_F(MinizipModule, GarbageGivesFalseNilAndTheOpeningLine)
{
    // Each case pairs a script with its result and with the log line of its reader. The first 40
    // bytes of the good archive fail because a zip keeps its central directory at the end.
    struct Case
    {
        const char* script;
        const char* result;
        const char* line;
    } cases[] = {
        {"return tostring(minizip.memory.validate_zip('PK garbage bytes'))", "false", "mz_zip_reader_init_mem() failed!"},
        {"return tostring(minizip.memory.list_resources(zip_bytes:sub(1, 40)))", "nil", "mz_zip_reader_init_mem() failed!"},
        {"return tostring(minizip.memory.extract_file('', 'readme.txt'))", "nil", "mz_zip_reader_init_mem() failed!"},
        {"return tostring(minizip.file.validate_zip('/nonexistent/a.zip'))", "false", "mz_zip_reader_init_file() failed!"},
        {"return tostring(minizip.file.list_resources(zip_path .. '.missing'))", "nil", "mz_zip_reader_init_file() failed!"},
    };
    for (const Case& c : cases)
    {
        // A new log for each case, made before the script runs.
        CapturedLog log;
        EXPECT_EQ(c.result, Eval(c.script)) << c.script;
        EXPECT_TRUE(log.Contains(c.line)) << c.script;
    }
}

TEST_F(MinizipModule, OpenFileOfMissingOrEmptyIsEmptyString)
{
    std::string empty = testing::TempDir() + "empty_file";
    // Opening for writing and closing at once leaves a file of 0 bytes.
    fclose(fopen(empty.c_str(), "wb"));
    lua_pushstring(L, empty.c_str());
    lua_setglobal(L, "empty_path");
    EXPECT_EQ("string 0", Eval("local s = minizip.open_file('/nonexistent/file') return type(s) .. ' ' .. #s"));
    EXPECT_EQ("string 0", Eval("local s = minizip.open_file(empty_path) return type(s) .. ' ' .. #s"));
    // A table is not taken as archive bytes: the argument check raises a Lua error, which Eval
    // marks with its prefix.
    EXPECT_NE(std::string::npos, Eval("return minizip.memory.validate_zip({})").find("error: "));
}

TEST_F(MinizipModule, LongEntryNamesAreListedAndExtractedWhole)
{
    // Names past the zip library's lookup limit (256) and past any fixed
    // name buffer (1024), written by python3's zipfile.
    const std::string path = testing::TempDir() + "long_names.zip";
    const std::string script_path = testing::TempDir() + "long_names.py";
    // The third name begins with the whole first name, so a lookup that compares only a prefix
    // would mix the two up.
    ASSERT_TRUE(WriteFile(script_path, "import zipfile, sys\n"
                                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                       "    z.writestr('a' * 300 + '.txt', b'three hundred')\n"
                                       "    z.writestr('Dir' * 400 + '/Deep.bin', b'twelve hundred')\n"
                                       "    z.writestr('a' * 300 + '.txt.bak', b'longer name')\n"));
    // The quotes keep both paths whole if the temporary folder's name has a space in it.
    ASSERT_EQ(0, system(("/usr/bin/python3 '" + script_path + "' '" + path + "'").c_str()));
    lua_pushstring(L, path.c_str());
    lua_setglobal(L, "long_path");
    ASSERT_EQ(0, luaL_dostring(L, "long_bytes = minizip.open_file(long_path)"));

    const char* readers[][2] = {{"memory", "long_bytes"}, {"file", "long_path"}};
    for (const auto& reader : readers)
    {
        std::string setup = std::string("r = minizip.") + reader[0] + "; a = " + reader[1];
        ASSERT_EQ(0, luaL_dostring(L, setup.c_str()));
        // 300 letters and ".txt" make 304, 400 times "Dir" and "/Deep.bin" make 1209, and 300
        // letters and ".txt.bak" make 308. Lengths are compared because a shortened name would
        // show at once.
        EXPECT_EQ("304,1209,308", Eval("local t = {} for i, n in ipairs(r.list_resources(a)) do t[i] = #n end "
                                       "return table.concat(t, ',')")) << reader[0];
        EXPECT_EQ("three hundred", Eval("return r.extract_file(a, ('A'):rep(300) .. '.TXT')")) << reader[0];
        // The shorter entry comes first in the archive, so the search has to go on past it.
        EXPECT_EQ("longer name", Eval("return r.extract_file(a, ('a'):rep(300) .. '.txt.bak')")) << reader[0];
        EXPECT_EQ("twelve hundred", Eval("return r.extract_file(a, ('dir'):rep(400) .. '/deep.bin')")) << reader[0];
        // A prefix or a name cut at a NUL is not the entry.
        EXPECT_EQ("nil", Eval("return tostring(r.extract_file(a, ('a'):rep(300)))")) << reader[0];
        // The doubled backslash passes \0 on to Lua, which makes the NUL; a single one would end
        // the C++ string there.
        EXPECT_EQ("nil", Eval("return tostring(r.extract_file(a, ('a'):rep(300) .. '.txt\\0.bak'))")) << reader[0];
    }
}
