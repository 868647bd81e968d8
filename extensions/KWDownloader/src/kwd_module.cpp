// The KWDownloader extension and its Lua module.

#include <assert.h>

// Publishes the downloader to scripts as the KWDownloader module and ties it to the engine's
// extension life cycle. Module functions check their arguments, copy them into C++ values and hand
// them to the Downloader bridge; answers come back as return values, or later as messages to the
// stored callback. Initialization registers the functions and constants, each update delivers the
// queued messages, and finalization destroys the callback. The callback is therefore called from
// the update, not from inside the request that led to the message.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"

#include "kwd_bridge.h"
#include "kwd_log.h"

namespace
{
    int32_t CheckInt(lua_State* L, int index)
    {
        return dmScript::CheckInteger<int32_t>(L, index);
    }

    // A Lua error leaves these functions without running destructors (the
    // extension is built without exceptions), so every argument is checked
    // before a C++ object holds a copy of one: kinds has one letter an
    // argument, 's' a string, 'i' a 32-bit integer, 't' a table.
    void CheckArguments(lua_State* L, const char* kinds)
    {
        // Lua counts arguments from 1 and the text from 0, and its closing zero ends the loop.
        // "ssstti" checks 1 to 3 as strings, 4 and 5 as tables and 6 as an integer.
        for (int index = 1; kinds[index - 1]; ++index)
        {
            switch (kinds[index - 1])
            {
            // A number passes this check too and is turned into a string in place, so StringAt
            // finds a string there afterwards.
            case 's': luaL_checklstring(L, index, 0); break;
            case 'i': CheckInt(L, index); break;
            default: luaL_checktype(L, index, LUA_TTABLE); break;
            }
        }
    }

    // An argument CheckArguments took as a string.
    std::string StringAt(lua_State* L, int index)
    {
        // Copying by length keeps zero bytes inside the text. lua_tolstring returns null for a
        // value that is neither string nor number, which is why CheckArguments has to come first.
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }

    // Takes over the map and frees it once its contents are in Lua. A null map is allowed: the
    // script gets an empty table and the delete does nothing.
    void PushPayload(lua_State* L, Downloader::PayloadMap* map)
    {
        tableValueToLuaTable(L, map);
        delete map;
    }

    int Init(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckArguments(L, "iiiiiiiss");
        int32_t values[7];
        // The seven integers keep the script's argument order, which the log line below spells
        // out; a new argument means changing the kinds text, this count and the string positions
        // together.
        for (int i = 0; i < 7; ++i)
            values[i] = CheckInt(L, i + 1);
        std::string user = StringAt(L, 8);
        std::string password = StringAt(L, 9);
        LogUtils::D("Init extension params. blockSize: %d; sendWorkCallbacksTime: %d; netTimeout: %d; blockTimeout: %d; "
                    "triesBlockNumber: %d; triesPause: %d; threadCount: %d; user: %s",
                    values[0], values[1], values[2], values[3], values[4], values[5], values[6], user.c_str());
        Downloader::InitExtension(values[0], values[1], values[2], values[3], values[4], values[5], values[6], user, password);
        return 0;
    }

    int HeadRequest(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckArguments(L, "sst");
        std::string content_id = StringAt(L, 1);
        std::string url = StringAt(L, 2);
        KWDStringDict headers = luaTableToStringsDict(L, 3);
        LogUtils::D("HeadRequest url: %s; contentId: %s;", LogUtils::Url(url).c_str(), content_id.c_str());
        Downloader::HeadRequest(content_id, url, headers);
        return 0;
    }

    int DownloadContent(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckArguments(L, "ssstti");
        // Here the URL is first and the content id second, the reverse of head_request. Both are
        // strings, so the argument check cannot notice a swap.
        std::string url = StringAt(L, 1);
        std::string content_id = StringAt(L, 2);
        std::string checksum = StringAt(L, 3);
        KWDStringDict headers = luaTableToStringsDict(L, 4);
        KWDStringDict params = luaTableToStringsDict(L, 5);
        // This cannot raise an error while the strings and dictionaries above are alive, because
        // CheckArguments has already accepted argument 6.
        int32_t priority = CheckInt(L, 6);
        LogUtils::D("DownloadContent params. url: %s; contentId: %s; checksum: %s;", LogUtils::Url(url).c_str(), content_id.c_str(),
                    checksum.c_str());
        // Negative priorities become 0, since the downloader takes the priority as an unsigned
        // number, where -1 would turn into a huge one. Priority 0 still has weight 1 in the load
        // balancer's share-out.
        lua_pushinteger(L, Downloader::DownloadContent(url, content_id, checksum, headers, params, priority < 0 ? 0 : priority));
        return 1;
    }

    int SetDownloadStateCallback(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Anything but a function, nil or a missing argument included, clears the callback. The
        // new one is created before SetCallback gives up the old one, so an error in creating it
        // leaves the old one in place.
        dmScript::LuaCallbackInfo* callback = lua_isfunction(L, 1) ? dmScript::CreateCallback(L, 1) : 0;
        Downloader::SetCallback(callback);
        LogUtils::D("Downloader::callback SetDownloadStateCallback is called");
        LogUtils::D(callback ? "Downloader::callback is set" : "Downloader::callback is not set");
        return 0;
    }

    int GetNetworkType(lua_State* L)
    {
        lua_pushinteger(L, Downloader::GetNetworkType());
        return 1;
    }

    int GetFreeSpace(lua_State* L)
    {
        lua_pushinteger(L, Downloader::GetEmptySpace());
        return 1;
    }

    int RecheckFreeSpace(lua_State*)
    {
        Downloader::RecheckFreeSpace();
        return 0;
    }

    int CheatNotEnoughSpace(lua_State*)
    {
        Downloader::CheatNotEnoughSpace();
        return 0;
    }

    int GetProgress(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckArguments(L, "ss");
        lua_pushnumber(L, Downloader::GetProgress(StringAt(L, 1), StringAt(L, 2)));
        return 1;
    }

    int GetState(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckArguments(L, "ss");
        lua_pushinteger(L, Downloader::GetState(StringAt(L, 1), StringAt(L, 2)));
        return 1;
    }

    int RemoveContent(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckArguments(L, "s");
        lua_pushinteger(L, Downloader::RemoveContent(StringAt(L, 1)));
        return 1;
    }

    int GetFileInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckArguments(L, "s");
        PushPayload(L, Downloader::GetFileInfo(StringAt(L, 1)));
        return 1;
    }

    int GetInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CheckArguments(L, "s");
        PushPayload(L, Downloader::GetInfo(StringAt(L, 1)));
        return 1;
    }

    int SetLogLevel(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // The range check raises a Lua error for a number outside debug to fatal, so the cast gets
        // only values within the severity range.
        dmLogSetLevel((LogSeverity)dmScript::CheckIntegerInRange(L, 1, LOG_SEVERITY_DEBUG, LOG_SEVERITY_FATAL));
        return 0;
    }

    int GetHttpStoragePath(lua_State* L)
    {
        std::string path = Downloader::GetHttpStoragePath();
        lua_pushlstring(L, path.data(), path.size());
        return 1;
    }

    // Lua name and function for each module entry; luaL_register stops at the row of zeros, which
    // has to stay last.
    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"init", Init},
        {"head_request", HeadRequest},
        {"download_content", DownloadContent},
        {"set_download_state_callback", SetDownloadStateCallback},
        {"get_network_type", GetNetworkType},
        {"get_free_space", GetFreeSpace},
        {"recheck_free_space", RecheckFreeSpace},
        {"cheat_not_enough_space", CheatNotEnoughSpace},
        {"get_progress", GetProgress},
        {"get_state", GetState},
        {"remove_content", RemoveContent},
        {"get_file_info", GetFileInfo},
        {"get_info", GetInfo},
        {"set_log_level", SetLogLevel},
        {"get_http_storage_path", GetHttpStoragePath},
        {0, 0},
    };

    struct Constant
    {
        const char* m_Name;
        int32_t     m_Value;
    };

    // Several separate sets of codes share this table, so a number has meaning only within its own
    // set: NETWORK_ETHERNET, RESOURCE_IN_QUEUE, ERROR and WORK_PROGRESS are all 2. The five from
    // NETWORK_TYPE to HEAD repeat the values of Downloader::MessageType by hand and have to change
    // along with it.
    const Constant MODULE_CONSTANTS[] = {
        {"ALREADY_DOWNLOADED", 1}, {"INCORRECT_URL", -1}, {"MISSING_REQUIRED_PARAMETER", -2},
        {"NETWORK_WIFI", 0}, {"NETWORK_CELL", 1}, {"NETWORK_ETHERNET", 2}, {"NETWORK_OFFLINE", -1},
        {"RESOURCE_IN_QUEUE", 2}, {"RESOURCE_IN_PROGRESS", 1}, {"RESOURCE_COMPLETED", 0}, {"RESOURCE_ERROR", -1},
        {"RESOURCE_MD5_ERROR", -4},
        {"NETWORK_TYPE", 0}, {"LOW_SPACE", 1}, {"ERROR", 2}, {"CORE", 3}, {"HEAD", 4},
        {"INIT_COMPLETED", 0}, {"CONTENT_REMOVED", 1}, {"WORK_PROGRESS", 2},
        {"HEAD_OK", 0}, {"HEAD_ERROR", 1},
        {"CODE_SUCCESS", 0}, {"NOT_FOUND", -1}, {"MAX_BLOCK_TRY_REACHED", -2}, {"INCORRECT_INDEX", -3},
        {"MD5_ERROR", -4}, {"BASIC_AUTH_ERROR", -5}, {"ETAG_LAST_MODIFIED_ERROR", -6}, {"EXCEPTION", -7},
        {"UNABLE_TO_SAVE_FILE", -8}, {"BLOCK_ERROR", -9}, {"INTERNAL_ERROR", -10}, {"INVALID_URL", -11},
        {"INVALID_CONTENT_ID", -12}, {"TRANSPORT_NOT_INITIALIZED", -13}, {"HEAD_REQUEST_ERROR", -14},
    };

    void LuaInit(lua_State* L)
    {
        int top = lua_gettop(L);
        // Leaves the module table on top of the stack, where the loop adds the constants as
        // fields; the pop afterwards restores the stack height.
        luaL_register(L, "KWDownloader", MODULE_FUNCTIONS);
        for (const Constant& c : MODULE_CONSTANTS)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
        // With NDEBUG defined the assert vanishes, and the cast to void then keeps top from being
        // reported as unused.
        assert(top == lua_gettop(L));
        (void)top;
    }

    ExtensionResult InitializeMyExtension(ExtensionParams* params)
    {
        LuaInit(params->m_L);
        LogInternal(LOG_SEVERITY_INFO, "KWDOWNLOADER", "Registered %s Extension", "KWDownloader");
        // Drops the pointer without touching what it refers to, so the new Lua state starts with
        // no callback; SetCallback(0) would try to destroy the old one.
        Downloader::ForgetCallback();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeMyExtension(ExtensionParams*)
    {
        if (Downloader::HasCallback())
        {
            // Storing null also makes Push drop whatever the downloader's threads send from now
            // on, until a script sets a callback again. Commands already queued stay queued.
            Downloader::SetCallback(0);
            LogUtils::D("Downloader::callback is destroyed");
        }
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult OnUpdateMyExtension(ExtensionParams*)
    {
        // Drains the queue on the engine's update, so scripts are called on the main thread
        // whichever thread sent the message.
        Downloader::ProcessCallback();
        return EXTENSION_RESULT_OK;
    }

    void OnEventMyExtension(ExtensionParams*, const ExtensionEvent*)
    {
    }
}

// ExtensionRegister gets the address of this buffer; being static, it stays in place for the whole
// life of the process.
static ExtensionDescBuffer g_KWDownloaderDesc;

// Registration function of the generated list.
void KWDownloader()
{
    // The application-wide hooks are an initializer that does nothing and a null finalizer; the
    // work is in the four functions that follow.
    ExtensionRegister(&g_KWDownloaderDesc, sizeof(g_KWDownloaderDesc), "KWDownloader", ExtensionAppInitializeNothing, 0,
                      InitializeMyExtension, FinalizeMyExtension, OnUpdateMyExtension, OnEventMyExtension);
}
