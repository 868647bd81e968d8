// Runs the Lua test scripts in test/lua through the script runtime: each
// global function test_* of a script runs as a protected call inside a test
// instance; a Lua error fails the test with the error and its traceback.

#include "script_test_util.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    std::vector<std::string> LuaTestFiles()
    {
        std::vector<std::string> files;
        DIR* dir = opendir(VK_SCRIPT_LUA_DIR);
        if (!dir)
            return files;
        while (dirent* entry = readdir(dir))
        {
            std::string name = entry->d_name;
            if (name.size() > 9 && name.compare(0, 5, "test_") == 0 && name.compare(name.size() - 4, 4, ".lua") == 0)
                files.push_back(name);
        }
        closedir(dir);
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string g_LastError;

    // debug.__error_handler of the runner: keeps the error and traceback.
    int CollectError(lua_State* L)
    {
        g_LastError = std::string(luaL_optstring(L, 2, "")) + "\n" + luaL_optstring(L, 3, "");
        return 0;
    }

    void InstallErrorCollector(lua_State* L)
    {
        lua_getglobal(L, "debug");
        lua_pushcfunction(L, CollectError);
        lua_setfield(L, -2, "__error_handler");
        lua_pop(L, 1);
    }

    // Loads and runs a file; "" on success, else the error.
    std::string RunFile(lua_State* L, const std::string& path)
    {
        if (luaL_loadfile(L, path.c_str()) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        g_LastError.clear();
        InstallErrorCollector(L);
        return dmScript::PCall(L, 0, 0) == 0 ? std::string() : g_LastError;
    }

    std::vector<std::string> TestFunctions(lua_State* L)
    {
        std::vector<std::string> names;
        lua_pushnil(L);
        while (lua_next(L, LUA_GLOBALSINDEX))
        {
            if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1))
            {
                std::string name = lua_tostring(L, -2);
                if (name.compare(0, 5, "test_") == 0)
                    names.push_back(name);
            }
            lua_pop(L, 1);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
}

class LuaScript : public ScriptTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(LuaScript, Run)
{
    const std::string dir = VK_SCRIPT_LUA_DIR;
    ASSERT_EQ("", RunFile(L, dir + "/support.lua"));
    ASSERT_EQ("", RunFile(L, dir + "/" + GetParam()));

    std::vector<std::string> tests = TestFunctions(L);
    ASSERT_FALSE(tests.empty()) << "no test functions in " << GetParam();
    for (const std::string& name : tests)
    {
        SCOPED_TRACE(name);
        // Each test runs inside a fresh instance, the way scripts run.
        dmScriptTest::NewTestInstance(L, "/test");
        dmScript::SetInstance(L);
        g_LastError.clear();
        InstallErrorCollector(L);
        lua_getglobal(L, name.c_str());
        if (dmScript::PCall(L, 0, 0) != 0)
            ADD_FAILURE() << GetParam() << ": " << name << " failed:\n" << g_LastError;
        EXPECT_EQ(m_Top, lua_gettop(L));
        lua_pushnil(L);
        dmScript::SetInstance(L);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

TEST(LuaScripts, Present)
{
    EXPECT_FALSE(LuaTestFiles().empty()) << "no test_*.lua in " << VK_SCRIPT_LUA_DIR;
}

static std::string FileStem(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param.substr(0, info.param.size() - 4);
    std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum((unsigned char)c); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, LuaScript, ::testing::ValuesIn(LuaTestFiles()), FileStem);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LuaScript);
