// The crash Lua module and the "Crash" extension that opens it.
#define DLIB_LOG_DOMAIN "CRASH"

#include <string.h>

#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"
#include "crash/crash.h"

namespace dmCrash
{
    // Offers the crash functions to Lua as the module "crash". CrashExt registers the extension,
    // and InitializeCrash then fills the module table with CRASH_FUNCTIONS and CRASH_CONSTANTS. A
    // script gets a handle from load_previous and passes it to the getters, which check it here
    // before they read the dump; a missing or nil handle counts as 0 and goes through the same
    // check. Wrong arguments raise a Lua error, which leaves the function at once, so the code
    // after a check can rely on the value.
    static HDump CheckHandle(lua_State* L, int index)
    {
        HDump handle = lua_isnoneornil(L, index) ? 0 : dmScript::CheckInteger<HDump>(L, index);
        if (!IsValidHandle(handle))
            luaL_error(L, "Provided handle is invalid");
        return handle;
    }

    static uint32_t CheckUserFieldIndex(lua_State* L, int index)
    {
        lua_Integer value = luaL_checkinteger(L, index);
        // Compared as signed values, so that -1 is refused and not turned into a large unsigned
        // index. Valid slots are 0 to USERFIELD_MAX - 1.
        if (value < 0 || value >= (lua_Integer)USERFIELD_MAX)
            luaL_error(L, "User data slot index out of range. Max elements is %d", (int)USERFIELD_MAX);
        return (uint32_t)value;
    }

    // Lua makes its own copy of the text, so the script's string does not depend on the dump
    // staying loaded.
    static void PushTextOrNil(lua_State* L, const char* text)
    {
        if (text)
            lua_pushstring(L, text);
        else
            lua_pushnil(L);
    }

    static int Crash_SetFilePath(lua_State* L)
    {
        SetFilePath(luaL_checkstring(L, 1));
        return 0;
    }

    // Purge is called only after a dump has been loaded; without one the script gets nil. The
    // handle is still used by the getters after Purge.
    static int Crash_LoadPrevious(lua_State* L)
    {
        HDump handle = LoadPrevious();
        if (handle == 0)
        {
            lua_pushnil(L);
            return 1;
        }
        Purge();
        lua_pushinteger(L, handle);
        return 1;
    }

    static int Crash_GetUserField(lua_State* L)
    {
        HDump handle = CheckHandle(L, 1);
        uint32_t index = CheckUserFieldIndex(L, 2);
        PushTextOrNil(L, GetUserField(handle, index));
        return 1;
    }

    static int Crash_GetSysField(lua_State* L)
    {
        HDump handle = CheckHandle(L, 1);
        lua_Integer field = luaL_checkinteger(L, 2);
        // Checked before the cast to SysField. SYSFIELD_MAX is exported to scripts as a constant,
        // but as a bound: passing it as a field is an error.
        if (field < 0 || field >= SYSFIELD_MAX)
            return luaL_error(L, "Unknown system field provided");
        PushTextOrNil(L, GetSysField(handle, (SysField)field));
        return 1;
    }

    static int Crash_GetBacktrace(lua_State* L)
    {
        HDump handle = CheckHandle(L, 1);
        uint64_t addresses[PTRS_MAX];
        uint32_t count = GetBacktraceAddresses(handle, addresses, PTRS_MAX);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Addresses are given as text because a Lua number held as a double is exact only up
            // to 2^53. Lua lists start at 1, so addresses[0] lands at index 1.
            lua_pushfstring(L, "%p", (void*)(uintptr_t)addresses[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Crash_GetModules(lua_State* L)
    {
        HDump handle = CheckHandle(L, 1);
        lua_newtable(L);
        for (uint32_t i = 0; i < MODULES_MAX; ++i)
        {
            const char* name = GetModuleName(handle, i);
            uint64_t address = GetModuleAddr(handle, i);
            // The list ends at the first slot without a name or an address, so its entries run
            // from 1 without gaps.
            if (!name || !name[0] || address == 0)
                break;
            lua_createtable(L, 0, 2);
            dmScript::SetField(L, "name", name);
            lua_pushfstring(L, "%p", (void*)(uintptr_t)address);
            lua_setfield(L, -2, "address");
            // Setting the address field popped its string, so the entry is on top and the list
            // right below it, at -2. This call pops the entry and leaves the list for the next
            // round.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Crash_GetExtraData(lua_State* L)
    {
        PushTextOrNil(L, GetExtraData(CheckHandle(L, 1)));
        return 1;
    }

    static int Crash_GetSignum(lua_State* L)
    {
        lua_pushinteger(L, GetSignum(CheckHandle(L, 1)));
        return 1;
    }

    static int Crash_Release(lua_State* L)
    {
        Release(CheckHandle(L, 1));
        return 0;
    }

    static int Crash_SetUserField(lua_State* L)
    {
        uint32_t index = CheckUserFieldIndex(L, 1);
        size_t length = 0;
        const char* value = luaL_checklstring(L, 2, &length);
        // A value that is too long only causes a warning and is still passed on whole. Exactly
        // USERFIELD_SIZE characters give no warning, as the record has one more byte per field for
        // the terminator.
        if (length > USERFIELD_SIZE)
            dmLogWarning("Userdata value will be truncated to max length %d", (int)USERFIELD_SIZE);
        SetUserField(index, value);
        return 0;
    }

    static int Crash_WriteDump(lua_State* L)
    {
        WriteDump();
        return 0;
    }

    // The names are what scripts call, so renaming one breaks them. luaL_register stops at the
    // entry of zeros, which must stay last.
    static const luaL_Reg CRASH_FUNCTIONS[] =
    {
        {"set_file_path", Crash_SetFilePath},
        {"load_previous", Crash_LoadPrevious},
        {"get_user_field", Crash_GetUserField},
        {"get_sys_field", Crash_GetSysField},
        {"get_backtrace", Crash_GetBacktrace},
        {"get_modules", Crash_GetModules},
        {"get_extra_data", Crash_GetExtraData},
        {"get_signum", Crash_GetSignum},
        {"release", Crash_Release},
        {"set_user_field", Crash_SetUserField},
        {"write_dump", Crash_WriteDump},
        {0, 0},
    };

    struct Constant
    {
        const char* m_Name;
        int         m_Value;
    };

    // Lua has no view of the C++ enum, so a new system field is known by name to scripts only once
    // it is listed here.
    static const Constant CRASH_CONSTANTS[] =
    {
        {"SYSFIELD_ENGINE_VERSION", SYSFIELD_ENGINE_VERSION},
        {"SYSFIELD_ENGINE_HASH", SYSFIELD_ENGINE_HASH},
        {"SYSFIELD_DEVICE_MODEL", SYSFIELD_DEVICE_MODEL},
        {"SYSFIELD_MANUFACTURER", SYSFIELD_MANUFACTURER},
        {"SYSFIELD_SYSTEM_NAME", SYSFIELD_SYSTEM_NAME},
        {"SYSFIELD_SYSTEM_VERSION", SYSFIELD_SYSTEM_VERSION},
        {"SYSFIELD_LANGUAGE", SYSFIELD_LANGUAGE},
        {"SYSFIELD_DEVICE_LANGUAGE", SYSFIELD_DEVICE_LANGUAGE},
        {"SYSFIELD_TERRITORY", SYSFIELD_TERRITORY},
        {"SYSFIELD_ANDROID_BUILD_FINGERPRINT", SYSFIELD_ANDROID_BUILD_FINGERPRINT},
        {"SYSFIELD_MAX", SYSFIELD_MAX},
        {"USERFIELD_MAX", (int)USERFIELD_MAX},
        {"USERFIELD_SIZE", (int)USERFIELD_SIZE},
    };

    // A crash handler that is not initialized only causes a warning, and the module is registered
    // all the same. Without a Lua state there is nothing to register, which counts as success.
    int InitializeCrash(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        if (!IsInitialized())
            dmLogWarning("The crash handler is not initialized; no crash dumps are written");
        if (!L)
            return EXTENSION_RESULT_OK;
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "crash", CRASH_FUNCTIONS);
        for (const Constant& constant : CRASH_CONSTANTS)
        {
            dmScript::SetField(L, constant.m_Name, constant.m_Value);
        }
        // luaL_register left the module table on the stack for the constants to be set on; popping
        // it restores the balance of 0 that the stack check expects.
        lua_pop(L, 1);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult FinalizeCrash(ExtensionParams*)
    {
        return EXTENSION_RESULT_OK;
    }
}

// Has static storage, so it stays valid after CrashExt has returned.
static ExtensionDescBuffer g_CrashExtDesc;

void CrashExt()
{
    ExtensionRegister(&g_CrashExtDesc, sizeof(g_CrashExtDesc), "Crash", 0, 0,
                      dmCrash::InitializeCrash, dmCrash::FinalizeCrash, 0, 0);
}
