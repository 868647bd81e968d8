// The extension "CrashReporter" and its Lua module crashreporter: starts the
// crash reporter from the project settings and enriches its reports.

#include <assert.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Starts the crash reporter SDK from the project configuration when the application initializes,
// then gives a Lua state a module whose functions turn script arguments into SDK calls. A
// process-wide flag keeps the SDK from being started twice. Table arguments are first copied into
// C++ containers, by one helper for breadcrumb data and another for tags, and are then passed on.
// Much of the care goes into the Lua stack: keys are kept intact during a table walk, and errors
// for bad tags are raised after C++ objects have been destroyed.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "crashreportersdk/crash_reporter_sdk.h"
#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "foundation/foundation.h"
#include "script/script.h"

namespace VorkanCrashReporter
{
    const char LOG_DOMAIN[] = "CRASHREPORTER";
    // Both limits count bytes, as lua_tolstring does, so a multi-byte UTF-8 character uses up
    // several. The error texts in ApplyTags spell out 32 and 200 by hand and must be changed
    // together with these.
    const size_t MAX_TAG_KEY_LENGTH = 32;
    const size_t MAX_TAG_VALUE_LENGTH = 200;

    bool g_IsInitialized = false;

    void initialize(ExtensionAppParams* params)
    {
        // Nothing sets the flag back, not even finalize, so the settings of the first call hold
        // for the life of the process.
        if (g_IsInitialized)
            return;
        HConfigFile config = params->m_ConfigFile;
        std::string dsn = ConfigFileGetString(config, "crashreporter_ios.dsn", "");
        // A switch is on for exactly 1: a setting of 2 reads as off. When the key is absent, debug
        // is off while the two tracking switches are on.
        bool debug = ConfigFileGetInt(config, "crashreporter_ios.is_debug", 0) == 1;
        bool oom = ConfigFileGetInt(config, "crashreporter_ios.enable_oom_tracking", 1) == 1;
        bool sessions = ConfigFileGetInt(config, "crashreporter_ios.enable_session_tracking", 1) == 1;
        std::string environment = ConfigFileGetString(config, "crashreporter_ios.environment", "unknown");
        std::string release = ConfigFileGetString(config, "project.version", "unknown");
        // The lambda borrows the locals above by reference, so it is usable only while initialize
        // is running.
        CrashReporterSdk::StartWithOptions([&](CrashReporterSdk::Options& options) {
            options.m_Dsn = dsn;
            options.m_Debug = debug;
            options.m_EnableOutOfMemoryTracking = oom;
            options.m_EnableAutoSessionTracking = sessions;
            options.m_Environment = environment;
            options.m_ReleaseName = release;
        });
        g_IsInitialized = true;
    }

    void finalize()
    {
    }

    // Text keys with text or number values of the table at index; other
    // pairs are left out. Absent (none or nil) gives an empty map.
    std::map<std::string, CrashReporterSdk::DataValue> ReadData(lua_State* L, int index)
    {
        std::map<std::string, CrashReporterSdk::DataValue> data;
        // A value of a wrong type, such as a string, gives the empty map too, not an error. The
        // index must be positive: the pushes below would shift what a negative one refers to.
        if (lua_type(L, index) != LUA_TTABLE)
            return data;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // The type is tested before lua_tostring touches the key. That call turns a number key
            // into a string in place, which would confuse the following lua_next.
            if (lua_type(L, -2) == LUA_TSTRING)
            {
                CrashReporterSdk::DataValue value;
                // lua_type tells real numbers from numeric text: 42 is stored as a number, "42" as
                // text.
                if (lua_type(L, -1) == LUA_TNUMBER)
                {
                    value.m_IsNumber = true;
                    value.m_Number = lua_tonumber(L, -1);
                    data[lua_tostring(L, -2)] = value;
                }
                else if (lua_type(L, -1) == LUA_TSTRING)
                {
                    size_t length = 0;
                    const char* text = lua_tolstring(L, -1, &length);
                    value.m_Text.assign(text, length);
                    data[lua_tostring(L, -2)] = value;
                }
            }
            // Drops the value and leaves the key, from which lua_next continues.
            lua_pop(L, 1);
        }
        return data;
    }

    int Crash(lua_State*)
    {
        CrashReporterSdk::Crash();
        return 0;
    }

    int SetUserId(lua_State* L)
    {
        // A missing or non-text argument raises a Lua error before the SDK is reached; a number is
        // accepted as its text.
        CrashReporterSdk::SetUser(luaL_checkstring(L, 1));
        return 0;
    }

    // The pairs up to the first bad one go to the scope. False with the
    // bad pair's error on the stack.
    bool ApplyTags(lua_State* L)
    {
        std::vector<std::pair<std::string, std::string>> tags;
        std::string error;
        lua_pushnil(L);
        // The error is tested first, so after a bad pair lua_next is not called again and the key
        // is still on the stack.
        while (error.empty() && lua_next(L, 1) != 0)
        {
            size_t key_length = 0, value_length = 0;
            if (lua_type(L, -2) != LUA_TSTRING)
                error = std::string("Unsupported type for tag key: ") + luaL_typename(L, -2) + ". Expected: string.";
            else if (lua_type(L, -1) != LUA_TSTRING)
                error = std::string("Unsupported type for tag value: ") + luaL_typename(L, -1) + ". Expected: string.";
            else
            {
                const char* key = lua_tolstring(L, -2, &key_length);
                const char* value = lua_tolstring(L, -1, &value_length);
                // A key of exactly 32 bytes passes and one of 33 is refused. Types are checked
                // before lengths and the key before the value, so a pair with two faults reports
                // the key's type first.
                if (key_length > MAX_TAG_KEY_LENGTH)
                    error = "Key length exceed maximum. Max is 32";
                else if (value_length > MAX_TAG_VALUE_LENGTH)
                    error = "Value length exceed maximum. Max is 200";
                else
                    tags.emplace_back(std::string(key, key_length), std::string(value, value_length));
            }
            lua_pop(L, 1);
        }
        // A finished walk has already removed its last key; one stopped by an error has not, and
        // that key is popped here so that the message ends up alone above the arguments.
        if (!error.empty())
            lua_pop(L, 1);
        // Runs after an error as well. Lua leaves the traversal order of a table open, so which
        // tags precede the bad one can differ.
        CrashReporterSdk::ConfigureScope([&](CrashReporterSdk::Scope& scope) {
            for (const auto& tag : tags)
                scope.SetTag(tag.first, tag.second);
        });
        if (!error.empty())
            lua_pushlstring(L, error.data(), error.size());
        return error.empty();
    }

    // The error is raised once the tags and their copies are gone: a Lua
    // error skips destructors.
    int SetCustomTags(lua_State* L)
    {
        if (lua_type(L, 1) != LUA_TTABLE)
            return luaL_error(L, "Unsupported type: %s. Expected: table.", luaL_typename(L, 1));
        if (!ApplyTags(L))
            return lua_error(L);
        return 0;
    }

    int AddHttpBreadcrumb(lua_State* L)
    {
        const char* message = luaL_checkstring(L, 1);
        const char* url = luaL_checkstring(L, 2);
        const char* method = luaL_checkstring(L, 3);
        // The status code is truncated to 32 bits; one past them is refused.
        const lua_Number status_number = luaL_checknumber(L, 4);
        // Converting a double outside the target range is undefined in C++, so the check comes
        // before the cast. The bounds are open because the fraction is cut: 2147483647.9 passes
        // and becomes 2147483647. NaN fails both comparisons and is refused through the negation.
        // No C++ object exists yet that luaL_error could skip.
        if (!(status_number > -2147483649.0 && status_number < 2147483648.0))
            return luaL_error(L, "status code %f is not a 32-bit integer", status_number);
        const int32_t status = (int32_t)status_number;
        CrashReporterSdk::Breadcrumb breadcrumb;
        breadcrumb.m_Data = ReadData(L, 5);
        // Written after ReadData, so the arguments win over entries named url, method or
        // status_code in the script's table.
        breadcrumb.m_Data["url"] = CrashReporterSdk::DataValue{false, 0, url};
        breadcrumb.m_Data["method"] = CrashReporterSdk::DataValue{false, 0, method};
        breadcrumb.m_Data["status_code"] = CrashReporterSdk::DataValue{true, (double)status, ""};
        // Success means exactly 200 after truncation: 200.9 is logged as info, while 204 and 301
        // count as errors.
        breadcrumb.m_Level = status == 200 ? CrashReporterSdk::LEVEL_INFO : CrashReporterSdk::LEVEL_ERROR;
        breadcrumb.m_Type = "http";
        breadcrumb.m_Category = "http";
        breadcrumb.m_Message = message;
        CrashReporterSdk::AddBreadcrumb(breadcrumb);
        return 0;
    }

    int AddInfoBreadcrumb(lua_State* L)
    {
        CrashReporterSdk::Breadcrumb breadcrumb;
        breadcrumb.m_Message = luaL_checkstring(L, 1);
        breadcrumb.m_Data = ReadData(L, 2);
        breadcrumb.m_Level = CrashReporterSdk::LEVEL_INFO;
        breadcrumb.m_Type = "info";
        CrashReporterSdk::AddBreadcrumb(breadcrumb);
        return 0;
    }

    int GetBuildId(lua_State* L)
    {
        std::string id = NSBundle::MainBundle()->BundleIdentifier();
        // Nil lets a script test the result with a plain condition; an empty string would count as
        // true in Lua.
        if (id.empty())
            lua_pushnil(L);
        else
            lua_pushstring(L, id.c_str());
        return 1;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"crash", Crash},
        {"set_user_id", SetUserId},
        {"set_custom_tags", SetCustomTags},
        {"add_http_breadcrumb", AddHttpBreadcrumb},
        {"add_info_breadcrumb", AddInfoBreadcrumb},
        {"get_build_id", GetBuildId},
        {0, 0},
    };
}

namespace
{
    ExtensionResult AppInitializeCrashReporter(ExtensionAppParams* params)
    {
        VorkanCrashReporter::initialize(params);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult AppFinalizeCrashReporter(ExtensionAppParams*)
    {
        VorkanCrashReporter::finalize();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeCrashReporter(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "crashreporter", VorkanCrashReporter::MODULE_FUNCTIONS);
        lua_pop(L, 1);
        // With NDEBUG the assert vanishes, and the cast below keeps top from being reported as
        // unused.
        assert(top == lua_gettop(L));
        (void)top;
        LogInternal(LOG_SEVERITY_INFO, VorkanCrashReporter::LOG_DOMAIN, "Registered %s Extension\n", "crashreporter");
        return EXTENSION_RESULT_OK;
    }
}

// Static storage keeps the descriptor's address valid after CrashReporter returns.
static ExtensionDescBuffer g_CrashReporterDesc;

void CrashReporter()
{
    ExtensionRegister(&g_CrashReporterDesc, sizeof(g_CrashReporterDesc), "CrashReporter", AppInitializeCrashReporter,
                      AppFinalizeCrashReporter, InitializeCrashReporter, 0, 0, 0);
}
