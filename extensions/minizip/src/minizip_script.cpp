// The Lua module minizip and the extension "minizip".
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "minizip_script.h"
#include "zip_reader.h"

#define LOG_DOMAIN "MINIZIP"

namespace minizip_lua_utils
{
    void lua_pushtablestringfunction(lua_State* L, const char* name, int (*function)(lua_State*))
    {
        // With the key and the function pushed, the table that was on top sits at -3; lua_settable
        // pops both and leaves it on top again.
        lua_pushstring(L, name);
        lua_pushcfunction(L, function);
        lua_settable(L, -3);
    }
}

namespace
{
    dmMinizip::Source MemorySource(lua_State* L)
    {
        dmMinizip::Source source;
        // The bytes are borrowed, not copied: the pointer leads into the Lua string, which
        // argument 1 keeps alive for the length of the call. m_Path stays null, and that is what
        // selects the memory reader.
        source.m_Data = luaL_checklstring(L, 1, &source.m_Size);
        return source;
    }

    dmMinizip::Source FileSource(lua_State* L)
    {
        dmMinizip::Source source;
        // A set m_Path selects the file reader. A Lua string with a NUL inside is used only up to
        // that NUL.
        source.m_Path = luaL_checkstring(L, 1);
        return source;
    }

    void LogOpenError(const dmMinizip::Source& source)
    {
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", dmMinizip::OpenErrorText(source));
    }

    int Extract(lua_State* L, const dmMinizip::Source& source)
    {
        size_t length = 0;
        // Read before bytes is built, since a wrong argument raises a Lua error, which may leave
        // the function without running destructors.
        const char* name = luaL_checklstring(L, 2, &length);
        std::string bytes;
        // The length goes along so that a name with a NUL inside is compared whole. Both failures
        // log their line and leave the switch for the shared nil below.
        switch (dmMinizip::Extract(source, std::string(name, length), &bytes))
        {
        case dmMinizip::EXTRACT_OK:
            lua_pushlstring(L, bytes.data(), bytes.size());
            return 1;
        case dmMinizip::EXTRACT_OPEN_FAILED:
            LogOpenError(source);
            break;
        case dmMinizip::EXTRACT_FAILED:
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "mz_zip_reader_extract_file_to_heap() failed!");
            break;
        }
        lua_pushnil(L);
        return 1;
    }

    int Validate(lua_State* L, const dmMinizip::Source& source)
    {
        bool valid = dmMinizip::Validate(source);
        if (!valid)
            LogOpenError(source);
        lua_pushboolean(L, valid);
        return 1;
    }

    int List(lua_State* L, const dmMinizip::Source& source)
    {
        std::vector<std::string> names;
        if (!dmMinizip::List(source, &names))
        {
            LogOpenError(source);
            lua_pushnil(L);
            return 1;
        }
        // An archive that opens but has no file entries gives an empty table, while nil is kept
        // for one that does not open.
        lua_createtable(L, (int)names.size(), 0);
        for (size_t i = 0; i < names.size(); ++i)
        {
            lua_pushlstring(L, names[i].data(), names[i].size());
            // Lua arrays start at 1, so two names go to slots 1 and 2.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // These wrappers only pick the kind of source; a bad first argument raises its Lua error here,
    // before an archive is opened.
    int MemoryExtract(lua_State* L) { return Extract(L, MemorySource(L)); }
    int MemoryValidate(lua_State* L) { return Validate(L, MemorySource(L)); }
    int MemoryList(lua_State* L) { return List(L, MemorySource(L)); }
    int FileExtract(lua_State* L) { return Extract(L, FileSource(L)); }
    int FileValidate(lua_State* L) { return Validate(L, FileSource(L)); }
    int FileList(lua_State* L) { return List(L, FileSource(L)); }

    int OpenFile(lua_State* L)
    {
        // An unreadable file reaches the script as an empty string, not as nil or an error.
        std::string bytes = dmMinizip::ReadWholeFile(luaL_checkstring(L, 1));
        lua_pushlstring(L, bytes.data(), bytes.size());
        return 1;
    }

    void PushReaderTable(lua_State* L, const char* name, lua_CFunction extract, lua_CFunction validate,
                         lua_CFunction list)
    {
        lua_newtable(L);
        minizip_lua_utils::lua_pushtablestringfunction(L, "extract_file", extract);
        minizip_lua_utils::lua_pushtablestringfunction(L, "validate_zip", validate);
        minizip_lua_utils::lua_pushtablestringfunction(L, "list_resources", list);
        // Pops the finished reader table into the table below it, so the caller must have the
        // module table on top of the stack.
        lua_setfield(L, -2, name);
    }

    ExtensionResult AppInitializeMinizip(ExtensionAppParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s (null) Extension\n", "minizip");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeMinizip(ExtensionParams* params)
    {
        dmMinizip::OpenModule(params->m_L);
        return EXTENSION_RESULT_OK;
    }
}

namespace dmMinizip
{
    void OpenModule(lua_State* L)
    {
        lua_newtable(L);
        PushReaderTable(L, "memory", MemoryExtract, MemoryValidate, MemoryList);
        PushReaderTable(L, "file", FileExtract, FileValidate, FileList);
        minizip_lua_utils::lua_pushtablestringfunction(L, "open_file", OpenFile);
        // Pops the module table, so the stack ends at the height it had on entry.
        lua_setglobal(L, "minizip");
    }
}

static ExtensionDescBuffer g_MinizipDesc;

void minizip()
{
    ExtensionRegister(&g_MinizipDesc, sizeof(g_MinizipDesc), "minizip", AppInitializeMinizip, 0, InitializeMinizip, 0, 0, 0);
}
