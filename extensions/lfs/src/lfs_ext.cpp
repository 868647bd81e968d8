// The extension "LFS": opens LuaFileSystem's lfs module for the scripts.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>

    int luaopen_lfs(lua_State* L);
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "lfs_ext.h"

#define LOG_DOMAIN "LFS"

namespace dmLfs
{
    void OpenModule(lua_State* L)
    {
        int top = lua_gettop(L);
        luaopen_lfs(L);
        // However many results luaopen_lfs pushes, going back to the saved height drops them; the
        // module stays reachable through its global.
        lua_settop(L, top);
    }
}

namespace
{

    ExtensionResult InitializeLfs(ExtensionParams* params)
    {
        dmLfs::OpenModule(params->m_L);
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension\n", "lfs");
        return EXTENSION_RESULT_OK;
    }
}

// Static storage keeps the address handed to ExtensionRegister valid for the whole run.
static ExtensionDescBuffer g_LfsDesc;

void LFS()
{
    ExtensionRegister(&g_LfsDesc, sizeof(g_LfsDesc), "LFS", ExtensionAppInitializeNothing, 0, InitializeLfs, 0, 0, 0);
}
