// The sys module: save files, serialized tables, settings, files, resources,
// device and engine information, networking and requests to the engine.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"
#include "script/sys_ddf.h"

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/memory.h"
#include "dlib/message.h"
#include "dlib/socket.h"
#include "dlib/sys.h"
#include "resource/resource.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dmScript
{
    // Gives scripts save files, table serialization, settings, device and network information, and
    // requests to the engine. Saving and serializing measure a table, write it into a buffer from
    // AcquireBuffer and pass the bytes on; loading and deserializing go the other way. Where a
    // buffer must be freed, the table code runs through CallReleasingOnError, because it may
    // raise. Requests such as exit and reboot are packed into records and posted to the system
    // socket. The static buffer, the save counter and the debugger slot are shared by the whole
    // process without a lock, so these functions belong on one thread.
    static const uint32_t SAVELOAD_BUFFER_SIZE = 512 * 1024;
    // Counts the terminator: a save name of 1023 characters passes the first check, but must still
    // leave room for the suffix of its temporary file.
    static const uint32_t MAX_PATH_LENGTH = 1024;
    // sys.get_ifaddrs reports no more interfaces than this.
    static const uint32_t MAX_IFADDRS = 16;

    // Scratch space for one save, load, serialize or deserialize at a time; its contents mean
    // nothing once that call has returned. The alignment matches that of the blocks AcquireBuffer
    // allocates.
    alignas(16) char g_saveload[SAVELOAD_BUFFER_SIZE];
    // Goes into the temporary file's name and rises with each name built, even if that save fails
    // later.
    static uint32_t g_SaveCounter = 0;
    // Reference of the debugger hook's function in the registry of the
    // state it was set for (a process-wide slot, like the hook itself).
    static int g_DebuggerHookRef = 0;
    // Registry references are plain numbers that mean something in one state only, so the main
    // state is kept beside the number and compared before it is used.
    static lua_State* g_DebuggerHookState = 0;

    // The static buffer, or an aligned block of exactly size bytes; null
    // when that cannot be allocated.
    static char* AcquireBuffer(uint32_t size)
    {
        // Sizes up to and including 524288 use the static buffer. So does size 0, which means an
        // empty file is not mistaken for a failed allocation.
        if (size <= SAVELOAD_BUFFER_SIZE)
            return g_saveload;
        void* memory = 0;
        // Null is left to the caller to report, since sys.load has a file to close before it may
        // raise.
        if (dmMemory::AlignedMalloc(&memory, 16, size) != dmMemory::RESULT_OK)
            return 0;
        return (char*)memory;
    }

    // The address alone tells the two kinds of buffer apart, so callers need not remember which
    // one they got.
    static void ReleaseBuffer(char* buffer)
    {
        if (buffer != g_saveload)
            dmMemory::AlignedFree(buffer);
    }

    // Carries a buffer into a protected function as light userdata. It lives in the caller's C
    // frame, which outlasts the lua_pcall. m_Size is the room or the bytes to read; m_Written is
    // filled in by WriteImageProtected.
    struct ImageArgs
    {
        char*    m_Buffer;
        uint32_t m_Size;
        uint32_t m_Written;
    };

    // Stack: the ImageArgs, then the table at index 2. The result goes back through the record, so
    // the call returns nothing to Lua.
    static int WriteImageProtected(lua_State* L)
    {
        ImageArgs* args = (ImageArgs*)lua_touserdata(L, 1);
        args->m_Written = CheckTable(L, args->m_Buffer, args->m_Size, 2);
        return 0;
    }

    // Leaves the table that was read as the single result of the protected call.
    static int ReadImageProtected(lua_State* L)
    {
        ImageArgs* args = (ImageArgs*)lua_touserdata(L, 1);
        PushTable(L, args->m_Buffer, args->m_Size);
        return 1;
    }

    // Runs fn(args, extra...) protected; on an error frees the buffer and
    // raises the error again.
    static void CallReleasingOnError(lua_State* L, lua_CFunction fn, ImageArgs* args, int table_index, int nresults)
    {
        // table_index must be absolute, or 0 for no table: two values are pushed before it is
        // used.
        lua_pushcfunction(L, fn);
        lua_pushlightuserdata(L, args);
        int nargs = 1;
        if (table_index)
        {
            lua_pushvalue(L, table_index);
            nargs = 2;
        }
        if (lua_pcall(L, nargs, nresults, 0) != 0)
        {
            // lua_error does not return, so the buffer has to go first. After a success the buffer
            // still belongs to the caller, who releases it once the bytes are used.
            ReleaseBuffer(args->m_Buffer);
            lua_error(L);
        }
    }

    // Measures and writes the table at index into an acquired buffer.
    static ImageArgs WriteImage(lua_State* L, int index)
    {
        // CheckTableSize may raise too, but at this point there is no buffer to free.
        ImageArgs args = {0, CheckTableSize(L, index), 0};
        args.m_Buffer = AcquireBuffer(args.m_Size);
        if (!args.m_Buffer)
            luaL_error(L, "Could not allocate %d bytes for table serialization.", (int)args.m_Size);
        // On return the caller owns args.m_Buffer and must pass it to ReleaseBuffer on each of its
        // paths.
        CallReleasingOnError(L, WriteImageProtected, &args, index, 0);
        return args;
    }

    static void ErrorText(int error_number, char text[128])
    {
        text[0] = 0;
        // This strerror_r returns a pointer that may lead to a fixed string instead of text; in
        // that case the message is copied over, so the caller finds it in text either way.
        const char* message = strerror_r(error_number, text, 128);
        if (message != text)
            dmStrlCpy(text, message, 128);
    }

    // A second line for a save that could not be opened because its folder
    // is missing: the folder, and DM_SAVE_HOME when it is set. Else empty.
    static void MissingFolderLine(const char* filename, int error_number, char* line, uint32_t size)
    {
        line[0] = 0;
        const char* slash = strrchr(filename, '/');
        // Without a slash the file is in the current folder, and a slash at the very start means
        // the root; neither can be a missing folder worth naming.
        if (error_number != ENOENT || !slash || slash == filename)
            return;
        // The name is shorter than MAX_PATH_LENGTH (checked by the caller).
        char folder[MAX_PATH_LENGTH];
        // The size includes the terminator, so this copies the part before the slash. For
        // "/saves/game/slot1" the slash is at 11, the size is 12 and the folder is "/saves/game".
        dmStrlCpy(folder, filename, (uint32_t)(slash - filename) + 1);
        struct stat st;
        // The folder is there, so the error had another cause and the line stays empty.
        if (stat(folder, &st) == 0)
            return;
        const char* save_home = dmSys::GetEnv("DM_SAVE_HOME");
        dmSnPrintf(line, size, "\nThe folder %s does not exist%s%s%s", folder, save_home ? " (DM_SAVE_HOME is " : "",
                   save_home ? save_home : "", save_home ? ")" : "");
    }

    // sys.save(file name, table) -> true
    static int Sys_Save(lua_State* L)
    {
        // Writes a temporary file beside the target and renames it over the target as the last
        // step. A failure before that removes the temporary file, if it was created, and leaves
        // the old save as it was.
        DM_LUA_STACK_CHECK(L, 1);
        const char* filename = luaL_checkstring(L, 1);
        if (strlen(filename) >= MAX_PATH_LENGTH)
            return DM_LUA_ERROR("Could not write to the file %s. Path too long.", filename);
        luaL_checktype(L, 2, LUA_TTABLE);

        char temporary[MAX_PATH_LENGTH];
        // Unique to this process and save, and created exclusively: another
        // process saving to the same path, or a link planted at the name,
        // cannot meet this save's temporary file.
        char prefix[32];
        // Built from the hash of the full path and used twice: as the start of the suffix and as
        // the pattern for RemoveDeadTemporaries. The name format below and the '_' passed there
        // have to change together. Process 812 with the counter at 2 gives a name ending in
        // "812_2".
        dmSnPrintf(prefix, sizeof(prefix), ".vorkantmp_%x.", dmHashString32(filename));
        int length = dmSnPrintf(temporary, sizeof(temporary), "%s%s%d_%d", filename, prefix, (int)getpid(), (int)g_SaveCounter++);
        // Covers a name that is too long once the suffix is added, though the file name alone
        // passed the first check.
        if (length < 0 || (uint32_t)length >= sizeof(temporary))
            return DM_LUA_ERROR("Could not write to the file %s. Path too long.", filename);
        // Saves of this file that were killed before their rename.
        dmSys::RemoveDeadTemporaries(filename, prefix, '_');

        // Serialized before the file is created, so a table that cannot be stored raises without
        // leaving a file behind.
        ImageArgs image = WriteImage(L, 2);
        FILE* file = dmSys::CreatePrivateFile(temporary);
        if (!file)
        {
            // Taken at once, because the calls that follow may change errno.
            int error_number = errno;
            char reason[128];
            ErrorText(error_number, reason);
            ReleaseBuffer(image.m_Buffer);
            char folder_line[MAX_PATH_LENGTH + 64];
            MissingFolderLine(filename, error_number, folder_line, sizeof(folder_line));
            // Names the temporary file, since that is the one that could not be created, and adds
            // the folder line when there is one.
            return DM_LUA_ERROR("Could not open the file %s, reason: %s.%s", temporary, reason, folder_line);
        }
        // Flushed and synced before the rename: an old save is replaced only
        // by a complete new one.
        size_t written = fwrite(image.m_Buffer, 1, image.m_Written, file);
        // The chain stops at the first step that fails, so errno read on the next line comes from
        // that step.
        bool ok = written == image.m_Written && fflush(file) == 0 && fsync(fileno(file)) == 0;
        int error_number = errno;
        // fclose stands first so that it runs even when ok is already false; the other order would
        // leave the file open.
        ok = fclose(file) == 0 && ok;
        ReleaseBuffer(image.m_Buffer);
        if (!ok)
        {
            // Closing can be the step that fails, in which case errno may have been set after it
            // was read above.
            if (error_number == 0)
                error_number = errno;
            char reason[128];
            ErrorText(error_number, reason);
            dmSys::Unlink(temporary);
            return DM_LUA_ERROR("Could not write to the file %s, reason: %s.", filename, reason);
        }
        // The target comes first and the source second.
        if (dmSys::Rename(filename, temporary) != dmSys::SYS_RESULT_OK)
        {
            dmSys::Unlink(temporary);
            return DM_LUA_ERROR("Could not rename %s to the file %s.", temporary, filename);
        }
        lua_pushboolean(L, 1);
        return 1;
    }

    // sys.load(file name) -> table; a file that does not exist gives {}
    static int Sys_Load(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* filename = luaL_checkstring(L, 1);
        FILE* file = fopen(filename, "rb");
        if (!file)
        {
            // A first start has no save yet, so a missing file is an empty table and not an error.
            // Other failures, such as missing permission, raise.
            if (errno == ENOENT)
            {
                lua_newtable(L);
                return 1;
            }
            char reason[128];
            ErrorText(errno, reason);
            return DM_LUA_ERROR("Could not open the file %s, reason: %s.", filename, reason);
        }
        // Stays -1 if the seek fails, so one check below covers both calls.
        long size = -1;
        if (fseek(file, 0, SEEK_END) == 0)
            size = ftell(file);
        // The limit keeps the size within the 32-bit fields of ImageArgs and the %d of the
        // messages. The second seek goes back to the start for the read.
        if (size < 0 || size > 0x7fffffff || fseek(file, 0, SEEK_SET) != 0)
        {
            fclose(file);
            return DM_LUA_ERROR("Could not read from the file %s.", filename);
        }
        ImageArgs image = {AcquireBuffer((uint32_t)size), (uint32_t)size, 0};
        if (!image.m_Buffer)
        {
            fclose(file);
            return DM_LUA_ERROR("Could not allocate %d bytes for table deserialization.", (int)size);
        }
        size_t read = fread(image.m_Buffer, 1, image.m_Size, file);
        bool failed = read != image.m_Size || ferror(file);
        // Closed before the checks and the table reader, so no later error can leave the file
        // open.
        fclose(file);
        if (failed)
        {
            ReleaseBuffer(image.m_Buffer);
            return DM_LUA_ERROR("Could not read from the file %s.", filename);
        }
        // Index 0 means that no table is passed in; the one result, the loaded table, stays on the
        // stack as the return value.
        CallReleasingOnError(L, ReadImageProtected, &image, 0, 1);
        ReleaseBuffer(image.m_Buffer);
        return 1;
    }

    static int Sys_Exists(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, dmSys::Exists(luaL_checkstring(L, 1)));
        return 1;
    }

    static int Sys_GetHostPath(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        char path[MAX_PATH_LENGTH];
        dmSys::GetHostFileName(path, sizeof(path), luaL_checkstring(L, 1));
        lua_pushstring(L, path);
        return 1;
    }

    // sys.get_save_file(application id, file name) -> path
    static int Sys_GetSaveFile(lua_State* L)
    {
        // With DM_SAVE_HOME set to "/tmp/s" and the file name "a" the result is "/tmp/s/a". The
        // application id must still be a string then, but is not used. Nothing is created here,
        // and a path longer than the buffer is cut.
        DM_LUA_STACK_CHECK(L, 1);
        const char* application_id = luaL_checkstring(L, 1);
        const char* filename = luaL_checkstring(L, 2);
        char path[MAX_PATH_LENGTH];
        // DM_SAVE_HOME replaces the application's folder entirely.
        const char* save_home = dmSys::GetEnv("DM_SAVE_HOME");
        if (save_home)
        {
            dmStrlCpy(path, save_home, sizeof(path));
        }
        else
        {
            dmSys::Result result = dmSys::GetApplicationSavePath(application_id, path, sizeof(path));
            if (result != dmSys::SYS_RESULT_OK)
                return DM_LUA_ERROR("Unable to locate application support path for \"%s\": (%d)", application_id, (int)result);
        }
        dmStrlCat(path, "/", sizeof(path));
        dmStrlCat(path, filename, sizeof(path));
        lua_pushstring(L, path);
        return 1;
    }

    // Null when there is no context or it has no config file. The four getters below then return
    // nil, even if the script passed a default.
    static HConfigFile GetConfig(lua_State* L)
    {
        Context* context = GetScriptContext(L);
        return context ? (HConfigFile)context->m_ConfigFile : 0;
    }

    static int Sys_GetConfigString(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* key = luaL_checkstring(L, 1);
        int type = lua_type(L, 2);
        // A number serves as its text. Any other type, a missing argument included, means no
        // default. The string stays on the stack at index 2, so the pointer holds through the
        // lookup.
        const char* default_value = (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(L, 2) : 0;
        HConfigFile config = GetConfig(L);
        const char* value = config ? dmConfigFile::GetString(config, key, default_value, dmConfigFile::READER_GAME) : 0;
        if (value)
            lua_pushstring(L, value);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Sys_GetConfigInt(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* key = luaL_checkstring(L, 1);
        // The default counts as given when a second argument is present, so even an explicit nil
        // goes through the integer check.
        int32_t default_value = lua_gettop(L) >= 2 ? CheckInteger<int32_t>(L, 2) : 0;
        HConfigFile config = GetConfig(L);
        if (config)
            lua_pushinteger(L, dmConfigFile::GetInt(config, key, default_value, dmConfigFile::READER_GAME));
        else
            lua_pushnil(L);
        return 1;
    }

    static int Sys_GetConfigNumber(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* key = luaL_checkstring(L, 1);
        // Values pass through a float, so a default of 0.1 comes back as about 0.1000000015. An
        // explicit nil raises here.
        float default_value = lua_gettop(L) >= 2 ? (float)luaL_checknumber(L, 2) : 0.0f;
        HConfigFile config = GetConfig(L);
        if (config)
            lua_pushnumber(L, dmConfigFile::GetFloat(config, key, default_value, dmConfigFile::READER_GAME));
        else
            lua_pushnil(L);
        return 1;
    }

    // Reads the setting as an integer, where anything but 0 is true. The default follows Lua's
    // rules instead: a missing argument or nil is false, while the number 0 is true.
    static int Sys_GetConfigBoolean(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* key = luaL_checkstring(L, 1);
        int32_t default_value = lua_toboolean(L, 2) ? 1 : 0;
        HConfigFile config = GetConfig(L);
        if (config)
            lua_pushboolean(L, dmConfigFile::GetInt(config, key, default_value, dmConfigFile::READER_GAME) != 0);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Sys_OpenUrl(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* url = luaL_checkstring(L, 1);
        const char* target = 0;
        // Leaving the options out is allowed, but an explicit nil is not "none" and fails the
        // table check.
        if (!lua_isnone(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            lua_getfield(L, 2, "target");
            if (!lua_isnil(L, -1))
                target = luaL_checkstring(L, -1);
            lua_pop(L, 1);
        }
        lua_pushboolean(L, dmSys::OpenURL(url, target) == dmSys::SYS_RESULT_OK);
        return 1;
    }

    // sys.load_resource(path) -> bytes, or nil and a message
    static int Sys_LoadResource(lua_State* L)
    {
        const char* path = luaL_checkstring(L, 1);
        Context* context = GetScriptContext(L);
        dmResource::HFactory factory = (dmResource::HFactory)context->m_ResourceFactory;
        void* data = 0;
        uint32_t size = 0;
        // Without a factory the call fails like a missing resource, with nil and a message, and
        // does not raise.
        dmResource::Result result = factory ? dmResource::GetRaw(factory, path, &data, &size) : dmResource::RESULT_NOT_LOADED;
        if (result != dmResource::RESULT_OK)
        {
            lua_pushnil(L);
            lua_pushfstring(L, "Failed to load resource: %s (%d)", path, (int)result);
            return 2;
        }
        lua_pushlstring(L, (const char*)data, size);
        // Lua has its own copy of the bytes by now, and the block from GetRaw belongs to this
        // function.
        free(data);
        return 1;
    }

    static int Sys_GetSysInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        bool ignore_secure = false;
        if (!lua_isnone(L, 1))
        {
            luaL_checktype(L, 1, LUA_TTABLE);
            lua_getfield(L, 1, "ignore_secure");
            ignore_secure = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        dmSys::SystemInfo info;
        dmSys::GetSystemInfo(&info);
        // The identifier is fetched only when wanted. With ignore_secure the field below is an
        // empty string, so scripts find it in the table either way.
        if (!ignore_secure)
            dmSys::GetSecureInfo(&info);
        lua_createtable(L, 0, 11);
        SetField(L, "device_model", info.m_DeviceModel);
        SetField(L, "manufacturer", info.m_Manufacturer);
        SetField(L, "system_name", info.m_SystemName);
        SetField(L, "system_version", info.m_SystemVersion);
        SetField(L, "api_version", info.m_ApiVersion);
        SetField(L, "language", info.m_Language);
        SetField(L, "device_language", info.m_DeviceLanguage);
        SetField(L, "territory", info.m_Territory);
        dmScript::SetField(L, "gmt_offset", info.m_GmtOffset);
        SetField(L, "device_ident", ignore_secure ? "" : info.m_DeviceIdentifier);
        // The user agent may be null, and is then given as an empty string.
        SetField(L, "user_agent", info.m_UserAgent ? info.m_UserAgent : "");
        return 1;
    }

    static int Sys_GetEngineInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmSys::EngineInfo info;
        dmSys::GetEngineInfo(&info);
        lua_createtable(L, 0, 3);
        SetField(L, "version", info.m_Version);
        SetField(L, "version_sha1", info.m_VersionSHA1);
        dmScript::SetField(L, "is_debug", info.m_IsDebug);
        return 1;
    }

    static int Sys_GetApplicationInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmSys::ApplicationInfo info;
        dmSys::GetApplicationInfo(luaL_checkstring(L, 1), &info);
        lua_createtable(L, 0, 1);
        dmScript::SetField(L, "installed", info.m_Installed);
        return 1;
    }

    static int Sys_GetApplicationPath(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        char path[4098];
        dmSys::Result result = dmSys::GetApplicationPath(path, sizeof(path));
        if (result != dmSys::SYS_RESULT_OK)
            return DM_LUA_ERROR("Unable to locate application path: (%d)", (int)result);
        lua_pushstring(L, path);
        return 1;
    }

    static int Sys_GetIfaddrs(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmSocket::IfAddr addresses[MAX_IFADDRS];
        uint32_t count = 0;
        dmSocket::GetIfAddresses(addresses, MAX_IFADDRS, &count);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmSocket::IfAddr& a = addresses[i];
            lua_createtable(L, 0, 6);
            SetField(L, "name", a.m_Name);

            // nil is the answer unless an address can be turned into text, which then takes its
            // place. Storing nil leaves the field out of the table.
            lua_pushnil(L);
            if (a.m_Flags & dmSocket::IFADDR_HAS_ADDRESS)
            {
                if (char* text = dmSocket::AddressToIPString(a.m_Address))
                {
                    lua_pop(L, 1);
                    lua_pushstring(L, text);
                    // AddressToIPString returns an allocated string; lua_pushstring has copied it.
                    free(text);
                }
            }
            lua_setfield(L, -2, "address");

            if (a.m_Address.m_family == dmSocket::DOMAIN_IPV4)
                lua_pushliteral(L, "ipv4");
            else if (a.m_Address.m_family == dmSocket::DOMAIN_IPV6)
                lua_pushliteral(L, "ipv6");
            else
                lua_pushnil(L);
            lua_setfield(L, -2, "family");

            if (a.m_Flags & dmSocket::IFADDR_HAS_MAC)
            {
                const uint8_t* m = a.m_MacAddress;
                // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
                char mac[18];
                dmSnPrintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
                lua_pushstring(L, mac);
            }
            else
            {
                lua_pushnil(L);
            }
            lua_setfield(L, -2, "mac");

            dmScript::SetField(L, "up", (a.m_Flags & dmSocket::IFADDR_UP) != 0);
            dmScript::SetField(L, "running", (a.m_Flags & dmSocket::IFADDR_RUNNING) != 0);
            // Lua lists start at 1, so interface 0 is stored at index 1.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // Keeps the function in the debug table under "__error_handler", replacing an earlier one. If
    // the script has removed the debug table, the call does nothing.
    static int Sys_SetErrorHandler(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_getglobal(L, "debug");
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, 1);
            lua_setfield(L, -2, "__error_handler");
        }
        lua_pop(L, 1);
        return 0;
    }

    static int Sys_SetConnectivityHost(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmSys::SetNetworkConnectivityHost(luaL_checkstring(L, 1));
        return 0;
    }

    // The number is meant to be compared with the NETWORK_ constants that InitializeSys puts into
    // the module.
    static int Sys_GetConnectivity(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushinteger(L, (lua_Integer)dmSys::GetNetworkConnectivity());
        return 1;
    }

    // Posts a system message record to "@system".
    static dmMessage::Result PostSystemMessage(lua_State* L, const dmDDF::Descriptor* descriptor, const void* record, uint32_t size)
    {
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        dmMessage::Result result = dmMessage::GetSocket("@system", &receiver.m_Socket);
        // A missing socket is treated as an engine error, not a script error, so it asserts.
        dmAssertMsg(result == dmMessage::MESSAGE_RESULT_OK && receiver.m_Socket != 0, "the \"@system\" socket must exist");
        dmMessage::URL sender;
        dmMessage::ResetURL(&sender);
        GetURL(L, &sender);
        // The hash of the descriptor's name is the message id, and the descriptor's address goes
        // along with it, so the receiver can tell the type of the record.
        return dmMessage::Post(&sender, &receiver, dmHashString64(descriptor->m_Name), 0, (uintptr_t)descriptor, record, size, 0);
    }

    // For records of fixed size, whose type supplies the descriptor. A failed post asserts here,
    // whereas sys.reboot turns it into a Lua error.
    template <typename T> static void PostOrAssert(lua_State* L, const T& record)
    {
        dmMessage::Result result = PostSystemMessage(L, T::m_DDFDescriptor, &record, sizeof(record));
        dmAssertMsg(result == dmMessage::MESSAGE_RESULT_OK, "posting a system message must succeed");
    }

    // Only posts the request and returns, so the script runs on after the call until the engine
    // handles the message.
    static int Sys_Exit(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmSystemDDF::Exit record;
        record.m_Code = CheckInteger<int32_t>(L, 1);
        PostOrAssert(L, record);
        return 0;
    }

    static int Sys_Reboot(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Taken before the table is pushed, which would otherwise count as an argument.
        int top = lua_gettop(L);
        lua_createtable(L, 0, 6);
        for (int i = 1; i <= 6 && i <= top; ++i)
        {
            int type = lua_type(L, i);
            // Skipping leaves a gap and does not move later arguments up: reboot("a", nil, "c")
            // fills arg1 and arg3. Arguments after the sixth are ignored.
            if (type != LUA_TSTRING && type != LUA_TNUMBER)
                continue;
            char key[8];
            dmSnPrintf(key, sizeof(key), "arg%d", i);
            // The conversion to text works in place, so it is done on a copy.
            lua_pushvalue(L, i);
            lua_tostring(L, -1);  // a number goes as its text
            lua_setfield(L, -2, key);
        }
        alignas(16) char record[dmMessage::MAX_PAYLOAD_SIZE];
        const dmDDF::Descriptor* descriptor = dmSystemDDF::Reboot::m_DDFDescriptor;
        // Packs the table on top into the record. The size it returns is what gets posted, not
        // that of the whole buffer.
        uint32_t size = CheckDDF(L, descriptor, record, sizeof(record), -1);
        lua_pop(L, 1);
        if (PostSystemMessage(L, descriptor, record, size) != dmMessage::MESSAGE_RESULT_OK)
            return DM_LUA_ERROR("Failed to send reboot message!");
        return 0;
    }

    static int Sys_SetUpdateFrequency(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmSystemDDF::SetUpdateFrequency record;
        record.m_Frequency = CheckInteger<int32_t>(L, 1);
        PostOrAssert(L, record);
        return 0;
    }

    static int Sys_SetVsyncSwapInterval(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmSystemDDF::SetVsync record;
        record.m_SwapInterval = CheckInteger<int32_t>(L, 1);
        PostOrAssert(L, record);
        return 0;
    }

    static int Sys_Serialize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        luaL_checktype(L, 1, LUA_TTABLE);
        ImageArgs image = WriteImage(L, 1);
        // The string takes the bytes actually written, which CheckTable reports, and may hold zero
        // bytes. Lua copies them, so the buffer can go right after.
        lua_pushlstring(L, image.m_Buffer, image.m_Written);
        ReleaseBuffer(image.m_Buffer);
        return 1;
    }

    static int Sys_Deserialize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* data = luaL_checklstring(L, 1, &length);
        // An address that is a multiple of 4 can be read in place. The string stays at index 1
        // during the read and there is no buffer to free, so the reader may raise directly.
        if (((uintptr_t)data & 3) == 0)
        {
            PushTable(L, data, (uint32_t)length);
            return 1;
        }
        // The reader wants a 4-byte aligned image.
        ImageArgs image = {AcquireBuffer((uint32_t)length), (uint32_t)length, 0};
        if (!image.m_Buffer)
            return DM_LUA_ERROR("Could not allocate %d bytes for table deserialization.", (int)length);
        // Both kinds of buffer are 16-byte aligned, so the copy meets the reader's need.
        memcpy(image.m_Buffer, data, length);
        CallReleasingOnError(L, ReadImageProtected, &image, 0, 1);
        ReleaseBuffer(image.m_Buffer);
        return 1;
    }

    // Calls the debugger's function with the called function's source, the
    // last line of its definition and the running coroutine (nil on the
    // main state).
    static void DebuggerHook(lua_State* L, lua_Debug* ar)
    {
        // The slot may belong to another Lua state, whose reference number would name something
        // unrelated in this registry.
        if (g_DebuggerHookRef == 0 || GetMainThread(L) != g_DebuggerHookState)
            return;
        int top = lua_gettop(L);
        if (!lua_getinfo(L, "S", ar))
            return;
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_DebuggerHookRef);
        lua_pushstring(L, ar->source);
        lua_pushinteger(L, ar->lastlinedefined);
        if (L == GetMainThread(L))
            lua_pushnil(L);
        else
            lua_pushthread(L);
        // Errors of the debugger's function are dropped, so they cannot break the script being
        // watched. Lua disables hooks while one runs, so the calls made in there do not come back
        // here.
        lua_pcall(L, 3, 0, 0);
        // Removes the error message after a failed call; the hooked code must find its stack
        // unchanged.
        lua_settop(L, top);
    }

    static int Sys_SetDebuggerLightweightHook(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // A coroutine may come first, to set the hook on it; the function then moves to index 2.
        lua_State* target = L;
        int function_index = 1;
        if (lua_type(L, 1) == LUA_TTHREAD)
        {
            target = lua_tothread(L, 1);
            function_index = 2;
        }
        luaL_checktype(L, function_index, LUA_TFUNCTION);
        lua_State* main = GetMainThread(L);
        // The old function is released only in the state that holds it. Using the number in
        // another state's registry could free a slot that someone else owns.
        if (g_DebuggerHookRef != 0 && g_DebuggerHookState == main)
            luaL_unref(L, LUA_REGISTRYINDEX, g_DebuggerHookRef);
        lua_pushvalue(L, function_index);
        g_DebuggerHookRef = luaL_ref(L, LUA_REGISTRYINDEX);
        g_DebuggerHookState = main;
        // Set last, when reference and state are both in place, because the hook reads them on the
        // next call.
        lua_sethook(target, DebuggerHook, LUA_MASKCALL, 0);
        return 0;
    }

    // Registered without upvalues, which lets CheckNativeStackInModules wrap these functions with
    // its stack check. The pair of zeros ends the list.
    static const luaL_Reg SYS_FUNCTIONS[] =
    {
        {"save", Sys_Save},
        {"load", Sys_Load},
        {"exists", Sys_Exists},
        {"get_host_path", Sys_GetHostPath},
        {"get_save_file", Sys_GetSaveFile},
        {"get_config_string", Sys_GetConfigString},
        {"get_config_int", Sys_GetConfigInt},
        {"get_config_number", Sys_GetConfigNumber},
        {"get_config_boolean", Sys_GetConfigBoolean},
        {"open_url", Sys_OpenUrl},
        {"load_resource", Sys_LoadResource},
        {"get_sys_info", Sys_GetSysInfo},
        {"get_engine_info", Sys_GetEngineInfo},
        {"get_application_info", Sys_GetApplicationInfo},
        {"get_application_path", Sys_GetApplicationPath},
        {"get_ifaddrs", Sys_GetIfaddrs},
        {"set_error_handler", Sys_SetErrorHandler},
        {"set_connectivity_host", Sys_SetConnectivityHost},
        {"get_connectivity", Sys_GetConnectivity},
        {"exit", Sys_Exit},
        {"reboot", Sys_Reboot},
        {"set_update_frequency", Sys_SetUpdateFrequency},
        {"set_vsync_swap_interval", Sys_SetVsyncSwapInterval},
        {"serialize", Sys_Serialize},
        {"deserialize", Sys_Deserialize},
        {"set_debugger_lightweight_hook", Sys_SetDebuggerLightweightHook},
        {0, 0},
    };

    // luaL_register leaves the module table on the stack, where the constants are added before it
    // is popped.
    void InitializeSys(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "sys", SYS_FUNCTIONS);
        dmScript::SetField(L, "NETWORK_DISCONNECTED", dmSys::NETWORK_DISCONNECTED);
        dmScript::SetField(L, "NETWORK_CONNECTED", dmSys::NETWORK_CONNECTED);
        dmScript::SetField(L, "NETWORK_CONNECTED_CELLULAR", dmSys::NETWORK_CONNECTED_CELLULAR);
        lua_pop(L, 1);
    }
}
