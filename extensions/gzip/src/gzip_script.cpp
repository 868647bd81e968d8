// The Lua module gzip and the extension "gzip".
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "gzip_codec.h"
#include "gzip_script.h"

// LOG_DOMAIN tags the line InitializeGzip logs once the module is in the Lua state.
#define LOG_DOMAIN "GZIP"

namespace
{
    // Signature shared by dmGzip::Compress and dmGzip::Decompress, which lets Run serve both.
    typedef bool (*Codec)(const char*, size_t, std::string*, std::string*);

    // Pushes the result, or the error message and returns false. The
    // strings are gone before the caller raises (lua_error skips destructors).
    bool Code(lua_State* L, Codec codec, const char* data, size_t size)
    {
        std::string out, error;
        bool ok = codec(data, size, &out, &error);
        const std::string& pushed = ok ? out : error;
        // Pushed with an explicit length, so NUL bytes in packed or unpacked data survive.
        lua_pushlstring(L, pushed.data(), pushed.size());
        return ok;
    }

    // A value that is not of string type, numbers included, yields nil; a codec failure is raised
    // as a Lua error carrying the message Code left on the stack.
    int Run(lua_State* L, Codec codec)
    {
        if (lua_type(L, 1) != LUA_TSTRING)
        {
            lua_pushnil(L);
            return 1;
        }
        size_t size;
        // The pointer stays valid during the codec call because argument 1 stays on the stack.
        const char* data = lua_tolstring(L, 1, &size);
        if (!Code(L, codec, data, size))
            return lua_error(L);
        return 1;
    }

    int Compress(lua_State* L)
    {
        return Run(L, dmGzip::Compress);
    }

    int Decompress(lua_State* L)
    {
        return Run(L, dmGzip::Decompress);
    }

    // Unlike Run this takes numbers too: lua_tolstring turns 5 into "5" and that text is summed.
    // Other types give 0.
    int Crc32(lua_State* L)
    {
        uint32_t crc = 0;
        if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        {
            size_t size;
            const char* data = lua_tolstring(L, 1, &size);
            crc = dmGzip::Crc32(data, size);
        }
        // A double lua_Number holds every 32-bit value exactly, up to 4294967295.
        lua_pushnumber(L, (lua_Number)crc);
        return 1;
    }

    // The zero pair ends the list for luaL_register.
    const luaL_Reg GZIP_FUNCTIONS[] = {
        {"compress", Compress},
        {"decompress", Decompress},
        {"crc32", Crc32},
        {0, 0},
    };

    ExtensionResult InitializeGzip(ExtensionParams* params)
    {
        dmGzip::OpenModule(params->m_L);
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension", "gzip");
        return EXTENSION_RESULT_OK;
    }
}

namespace dmGzip
{
    void OpenModule(lua_State* L)
    {
        // luaL_register sets the global and leaves the table on the stack, hence the pop.
        luaL_register(L, "gzip", GZIP_FUNCTIONS);
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_GzipDesc;

void gzip()
{
    ExtensionRegister(&g_GzipDesc, sizeof(g_GzipDesc), "gzip", ExtensionAppInitializeNothing, 0, InitializeGzip, 0, 0, 0);
}
