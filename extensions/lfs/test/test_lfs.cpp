// lfs from Lua in a temporary folder: make, list, stat, lock and remove.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

// Runs one Lua script against a new temporary folder and packs its findings into a single string
// for one comparison. OpenModule must run before the script, which needs the lfs global, and root
// must be set first because the paths are built from it.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "temp_path.h"
#include "lfs_ext.h"

TEST(LfsModule, WorksInATemporaryFolder)
{
    const std::string folder = MakeTempFolder("lfs_test");
    ASSERT_FALSE(folder.empty());
    const char* dir = folder.c_str();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    int top = lua_gettop(L);
    dmLfs::OpenModule(L);
    EXPECT_EQ(top, lua_gettop(L));
    lua_pushstring(L, dir);
    lua_setglobal(L, "root");
    // The names are sorted because a folder lists in no fixed order. The lock is freed and a.txt
    // removed before rmdir, which takes only an empty folder.
    const char* script =
        "assert(lfs.mkdir(root .. '/sub'))\n"
        "local f = io.open(root .. '/sub/a.txt', 'w') f:write('12345') f:close()\n"
        "assert(lfs.touch(root .. '/sub/a.txt', 1000, 2000))\n"
        "local names = {}\n"
        "for name in lfs.dir(root .. '/sub') do names[#names + 1] = name end\n"
        "table.sort(names)\n"
        "local a = lfs.attributes(root .. '/sub/a.txt')\n"
        "local lock = lfs.lock_dir(root .. '/sub')\n"
        "assert(lock, 'lock_dir')\n"
        "lock:free()\n"
        "os.remove(root .. '/sub/a.txt')\n"
        "assert(lfs.rmdir(root .. '/sub'))\n"
        "local gone = lfs.attributes(root .. '/sub')\n"
        "local d = getmetatable(select(2, lfs.dir(root)))\n"
        "return table.concat(names, ',') .. ' ' .. a.mode .. ' ' .. a.size .. ' ' .. a.modification .. ' ' ..\n"
        "  tostring(gone) .. ' ' .. type(lfs.currentdir()) .. ' ' .. type(d.__index.next) .. type(d.__gc)";
    ASSERT_EQ(0, luaL_dostring(L, script)) << lua_tostring(L, -1);
    // 5 is the length of '12345' and 2000 the modification time, the last argument of touch.
    EXPECT_STREQ(".,..,a.txt file 5 2000 nil string functionfunction", lua_tostring(L, -1));
    lua_close(L);
    EXPECT_EQ(0, system((std::string("rm -rf ") + dir).c_str()));
}
