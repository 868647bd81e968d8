// The extension "supportchat" and its Lua module supportchat: the support
// chat's conversation and FAQ screens with metadata, the player's identity
// and the screens' language.

#include <assert.h>

#include <string>
#include <unordered_map>
#include <vector>

// Bridges Lua calls to the support chat SDK. At application start two project settings are read;
// with both present the SDK is installed and a delegate is created. The pointer to that delegate
// is also the flag that the extension works, so the Lua module is registered only once it is set.
// A Lua function checks the flag, reads its arguments into C++ values and passes them to its
// counterpart in SupportChatX, which calls the SDK. For the two screens, the optional Lua table
// becomes a Metadata first and an SDK Config after that.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "graphics/graphics.h"
#include "script/script.h"
#include "supportchatsdk/support_chat_sdk.h"
#include "uikit/shell_uikit.h"

namespace
{
    const char LOG_DOMAIN[] = "SUPPORTCHAT";
    // Counted in UTF-16 code units, not bytes, over all labels joined, with one more unit for the
    // newline after each.
    const size_t MAX_LABELS_LENGTH = 100000;
}

// Receives the SDK's notifications, which change nothing here.
class SupportChatAppDelegate : public SupportChatSdk::Delegate
{
public:
    // Installs the SDK before setting the delegate. The caller owns the returned object and must
    // keep it alive while the SDK holds it. Install takes the app id before the domain, the
    // reverse of the order here.
    static SupportChatAppDelegate* domainName(const char* domain, const char* app_id, bool testing_mode)
    {
        SupportChatSdk::Install(app_id, domain, {{"enableLogging", SupportChatSdk::Value::Boolean(testing_mode)}});
        SupportChatAppDelegate* delegate = new SupportChatAppDelegate();
        SupportChatSdk::SetDelegate(delegate);
        return delegate;
    }
};

namespace SupportChatX
{
    typedef std::unordered_map<std::string, std::string> StringsMap;

    // What a script passed for one screen. An empty member leaves its entry out of the config;
    // m_HasFiltersOperator tells an operator given as empty text from one not given.
    struct Metadata
    {
        StringsMap               m_UserData;
        std::vector<std::string> m_Tags;
        std::vector<std::string> m_Labels;
        std::vector<std::string> m_Filters;
        bool                     m_HasFiltersOperator = false;
        std::string              m_FiltersOperator;
    };

    // Set by AppInitialize and deleted by AppFinalize. Null means that the SDK was not installed,
    // or that it has been shut down.
    SupportChatAppDelegate* g_Delegate;

    bool IsInitialized()
    {
        return g_Delegate != 0;
    }

    bool IsTextOrNumber(lua_State* L, int index)
    {
        int type = lua_type(L, index);
        return type == LUA_TSTRING || type == LUA_TNUMBER;
    }

    // The value must have passed IsTextOrNumber, since lua_tolstring gives null for other types.
    // The length is passed on, so text with zero bytes inside is kept whole.
    std::string ToText(lua_State* L, int index)
    {
        // A copy first: lua_tolstring turns a number into a string in place,
        // which would confuse lua_next on a key.
        lua_pushvalue(L, index);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        std::string result(text, length);
        lua_pop(L, 1);
        return result;
    }

    // The index must be absolute, because the keys and values pushed here would shift a relative
    // one. Pairs whose key or value is neither text nor number are skipped: {10, true, x = "a"}
    // gives "1" = "10" and "x" = "a".
    StringsMap luaTableToStringsMap(lua_State* L, int index)
    {
        StringsMap map;
        if (lua_type(L, index) != LUA_TTABLE)
            return map;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            if (IsTextOrNumber(L, -2) && IsTextOrNumber(L, -1))
                map[ToText(L, -2)] = ToText(L, -1);
            // Removes the value but leaves the key, which lua_next needs to find the next pair.
            lua_pop(L, 1);
        }
        return map;
    }

    // The order is that of the hash map, not of the Lua table, so callers can't rely on it. Equal
    // values under different keys are all kept.
    std::vector<std::string> Values(const StringsMap& map)
    {
        std::vector<std::string> values;
        for (const auto& entry : map)
            values.push_back(entry.second);
        return values;
    }

    Metadata readMetadata(lua_State* L, int index)
    {
        Metadata metadata;
        if (lua_type(L, index) != LUA_TTABLE)
            return metadata;
        // Made absolute before anything is pushed: with three values on the stack, -1 becomes 3 +
        // 1 - 1 = 3.
        if (index < 0)
            index = lua_gettop(L) + 1 + index;
        const char* fields[] = {"userdata", "tags", "labels", "filters"};
        StringsMap maps[4];
        for (int i = 0; i < 4; ++i)
        {
            // An absent field reads as nil, which luaTableToStringsMap turns into an empty map.
            // The order of the names in fields must match the use of maps[0] to maps[3] below.
            lua_getfield(L, index, fields[i]);
            maps[i] = luaTableToStringsMap(L, lua_gettop(L));
            lua_pop(L, 1);
        }
        metadata.m_UserData = maps[0];
        metadata.m_Tags = Values(maps[1]);
        metadata.m_Labels = Values(maps[2]);
        metadata.m_Filters = Values(maps[3]);
        lua_getfield(L, index, "filters_operator");
        if (IsTextOrNumber(L, -1))
        {
            metadata.m_HasFiltersOperator = true;
            metadata.m_FiltersOperator = ToText(L, -1);
        }
        lua_pop(L, 1);
        return metadata;
    }

    // Length in UTF-16 code units of UTF-8 text.
    size_t Utf16Length(const std::string& text)
    {
        size_t units = 0;
        for (size_t i = 0; i < text.size(); ++i)
        {
            unsigned char c = (unsigned char)text[i];
            // Continuation bytes add nothing; the lead byte counts for the whole character. A lead
            // byte from 0xF0 up starts a four-byte sequence, which takes a surrogate pair: "a"
            // counts 1, a two-byte letter 1, an emoji of four bytes 2.
            if ((c & 0xC0) == 0x80)
                continue;
            units += c >= 0xF0 ? 2 : 1;
        }
        return units;
    }

    // Entries without data are left out rather than sent empty; just the full-screen setting is
    // there in every case.
    SupportChatSdk::Config makeConfig(const Metadata& metadata)
    {
        SupportChatSdk::Config config;
        config["presentFullScreenOniPad"] = SupportChatSdk::Value::Boolean(true);
        if (!metadata.m_Tags.empty())
            config["tags"] = SupportChatSdk::Value::Array(metadata.m_Tags);
        if (!metadata.m_Labels.empty())
        {
            std::string text;
            size_t units = 0;
            for (const std::string& label : metadata.m_Labels)
            {
                size_t add = Utf16Length(label) + 1;
                // Stops at the first label that doesn't fit, so shorter ones after it are dropped
                // too, and no label is cut in the middle. A label of 99999 units still fits alone,
                // as its newline makes exactly 100000.
                if (units + add > MAX_LABELS_LENGTH)
                    break;
                text += label + "\n";
                units += add;
            }
            SupportChatSdk::Value labels;
            labels.m_Kind = SupportChatSdk::Value::KIND_MAP;
            labels.m_Map["type"] = SupportChatSdk::Value::Text("multiline");
            labels.m_Map["value"] = SupportChatSdk::Value::Text(text);
            SupportChatSdk::Value cifs;
            cifs.m_Kind = SupportChatSdk::Value::KIND_MAP;
            cifs.m_Map["labels"] = labels;
            config["cifs"] = cifs;
        }
        if (!metadata.m_UserData.empty())
        {
            SupportChatSdk::Value custom;
            custom.m_Kind = SupportChatSdk::Value::KIND_MAP;
            for (const auto& entry : metadata.m_UserData)
                custom.m_Map[entry.first] = SupportChatSdk::Value::Text(entry.second);
            config["customMetadata"] = custom;
        }
        // A filter needs both its tags and its operator; with one of them missing it is left out.
        if (!metadata.m_Filters.empty() && metadata.m_HasFiltersOperator)
        {
            SupportChatSdk::Value filter;
            filter.m_Kind = SupportChatSdk::Value::KIND_MAP;
            filter.m_Map["operator"] = SupportChatSdk::Value::Text(metadata.m_FiltersOperator);
            filter.m_Map["tags"] = SupportChatSdk::Value::Array(metadata.m_Filters);
            config["filter"] = filter;
        }
        return config;
    }

    // Null when there is no native window yet, and then the screens are shown with a null
    // controller.
    UIViewController* RootViewController()
    {
        UIWindow* window = (UIWindow*)dmGraphics::GetNativeiOSUIWindow();
        return window ? window->RootViewController() : 0;
    }

    // Does nothing when the SDK isn't installed. The Lua function of the same name raises an error
    // before it gets here.
    void ShowConversation(const Metadata& metadata)
    {
        if (IsInitialized())
            SupportChatSdk::ShowConversation(RootViewController(), makeConfig(metadata));
    }

    void ShowFAQ(const Metadata& metadata)
    {
        if (IsInitialized())
            SupportChatSdk::ShowFAQs(RootViewController(), makeConfig(metadata));
    }

    // Name and email may be null and are sent as empty text. The user id must not be null, because
    // it is converted to a string unchecked.
    void Login(const char* user_id, const char* user_name, const char* user_email)
    {
        if (IsInitialized())
            SupportChatSdk::Login({{SupportChatSdk::USER_NAME_KEY, user_name ? user_name : ""},
                                   {SupportChatSdk::USER_EMAIL_KEY, user_email ? user_email : ""},
                                   {SupportChatSdk::USER_ID_KEY, user_id}});
    }

    void Logout()
    {
        if (IsInitialized())
            SupportChatSdk::Logout();
    }

    void SetLanguage(const char* language)
    {
        if (IsInitialized())
            SupportChatSdk::SetLanguage(language);
    }

    int AppInitialize(ExtensionAppParams*, const char* domain, const char* app_id, bool testing_mode)
    {
        g_Delegate = SupportChatAppDelegate::domainName(domain, app_id, testing_mode);
        return g_Delegate ? 0 : -1;
    }

    void AppFinalize()
    {
        if (g_Delegate)
        {
            // The SDK lets go of the delegate before it is deleted, so it never holds a pointer to
            // freed memory.
            SupportChatSdk::SetDelegate(0);
            delete g_Delegate;
        }
        g_Delegate = 0;
    }

    int Initialize()
    {
        return IsInitialized() ? 0 : -1;
    }
}

namespace
{
    // luaL_error doesn't return, so code after this call can count on an installed SDK.
    void CheckInitialized(lua_State* L)
    {
        if (!SupportChatX::IsInitialized())
            luaL_error(L, "SupportChat extension has not been initialized.");
    }

    // A missing or nil argument gives empty metadata. So does a value of another type than table,
    // as readMetadata returns its defaults for it without an error.
    SupportChatX::Metadata OptionalMetadata(lua_State* L)
    {
        return lua_isnoneornil(L, 1) ? SupportChatX::Metadata() : SupportChatX::readMetadata(L, 1);
    }

    int ShowConversation(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckInitialized(L);
        SupportChatX::Metadata metadata = OptionalMetadata(L);
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "SupportChat::ShowConversation");
        SupportChatX::ShowConversation(metadata);
        return 0;
    }

    int ShowFaq(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckInitialized(L);
        SupportChatX::Metadata metadata = OptionalMetadata(L);
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "SupportChat::ShowFAQ");
        SupportChatX::ShowFAQ(metadata);
        return 0;
    }

    int Login(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckInitialized(L);
        const char* user_id = luaL_checkstring(L, 1);
        // The pointers belong to Lua and stay valid while the arguments are on the stack, which
        // covers the call below. A name or email left out arrives as null.
        const char* user_name = luaL_optstring(L, 2, 0);
        const char* user_email = luaL_optstring(L, 3, 0);
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "SupportChat::Login");
        SupportChatX::Login(user_id, user_name, user_email);
        return 0;
    }

    int Logout(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckInitialized(L);
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "SupportChat::Logout");
        SupportChatX::Logout();
        return 0;
    }

    int SetLanguage(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckInitialized(L);
        const char* language = luaL_checkstring(L, 1);
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "SupportChat::SetLanguage %s", language);
        SupportChatX::SetLanguage(language);
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"show_conversation", ShowConversation},
        {"show_faq", ShowFaq},
        {"login", Login},
        {"logout", Logout},
        {"set_language", SetLanguage},
        {0, 0},
    };

    ExtensionResult AppInitializeSupportChat(ExtensionAppParams* params)
    {
        const char* domain = ConfigFileGetString(params->m_ConfigFile, "SupportChat.domain_name", 0);
        const char* app_id = ConfigFileGetString(params->m_ConfigFile, "SupportChat.ios_app_id", 0);
        int32_t testing = ConfigFileGetInt(params->m_ConfigFile, "SupportChat.testing_mode", 0);
        // Missing and empty settings count the same. The result is still OK, but g_Delegate stays
        // null, so InitializeSupportChat later returns -1 without registering the module.
        if (!domain || !*domain)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "No %s in game.project. Disabling module", "SupportChat.domain_name");
            return EXTENSION_RESULT_OK;
        }
        if (!app_id || !*app_id)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "No %s in game.project. Disabling module", "SupportChat.ios_app_id");
            return EXTENSION_RESULT_OK;
        }
        // Any testing_mode other than 0 turns on the SDK's logging.
        return SupportChatX::AppInitialize(params, domain, app_id, testing != 0);
    }

    ExtensionResult AppFinalizeSupportChat(ExtensionAppParams*)
    {
        SupportChatX::AppFinalize();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeSupportChat(ExtensionParams* params)
    {
        int result = SupportChatX::Initialize();
        if (result != 0)
            return result;
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Extension '%s' is initialized", "supportchat");
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "supportchat", MODULE_FUNCTIONS);
        // luaL_register leaves the module table on the stack; it is popped to give the stack back
        // at its old height.
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        return EXTENSION_RESULT_OK;
    }
}

// Static because its address is handed to the registration, which happens before the extension is
// used.
static ExtensionDescBuffer g_SupportChatDesc;

void SupportChatExt()
{
    ExtensionRegister(&g_SupportChatDesc, sizeof(g_SupportChatDesc), "supportchat", AppInitializeSupportChat, AppFinalizeSupportChat,
                      InitializeSupportChat, 0, 0, 0);
}
