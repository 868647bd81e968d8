// The extension "Insight" and its Lua module insight: starts the analytics
// platform's core and asks its installation service for the installation
// id and auth token. Results reach one stored Lua callback in the update.

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <string.h>

#include "dlib/log.h"
#include "extension/extension.h"
#include "insight_queue.h"
#include "insightsdk/insight_sdk.h"
#include "script/script.h"

namespace dmInsight
{
    const char INIT_DOMAIN[] = "Insight";
    const char LOG_DOMAIN[] = "INSIGHTEXT";
    const char INVALID_CALLBACK[] = "Insight callback is invalid. Set new callback unsing `insight.setCallback()` function.";

    // The numbers reach Lua twice, as fields of the module and as the type passed with each
    // delivered message, so a script that compares with bare numbers depends on them too.
    enum MessageType
    {
        MSG_ERROR                   = 0,
        MSG_INITIALIZED             = 1,
        MSG_INSTALLATION_AUTH_TOKEN = 2,
        MSG_INSTALLATION_ID         = 3,
    };

    MessageQueue g_Queue;
    CallbackSlot g_Callback;

    // m_Field is a pointer to member: one row ties a Lua key to one std::string of Options, so
    // another string option needs only another row in OPTION_FIELDS.
    struct OptionField
    {
        const char*                      m_Key;
        std::string InsightSdk::Options::* m_Field;
    };

    const OptionField OPTION_FIELDS[] = {
        {"api_key", &InsightSdk::Options::m_ApiKey},
        {"app_id", &InsightSdk::Options::m_AppId},
        {"database_url", &InsightSdk::Options::m_DatabaseUrl},
        {"messaging_sender_id", &InsightSdk::Options::m_MessagingSenderId},
        {"project_id", &InsightSdk::Options::m_ProjectId},
        {"storage_bucket", &InsightSdk::Options::m_StorageBucket},
    };

    // Sets the option named key; false for an unknown key.
    bool SetOption(InsightSdk::Options* options, const char* key, const char* value)
    {
        for (const OptionField& field : OPTION_FIELDS)
        {
            if (strcmp(field.m_Key, key) == 0)
            {
                // For "app_id" this is options->m_AppId = value. The assignment copies the text,
                // so the caller may pop the Lua string afterwards.
                options->*field.m_Field = value;
                return true;
            }
        }
        return false;
    }

    // Each option's value is a string. Checked before any option is copied:
    // a Lua error skips destructors.
    void CheckOptions(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            // lua_isstring is true for numbers too: {app_id = 5} passes here and Initialize stores
            // "5".
            if (!lua_isstring(L, -1))
            {
                // A copy of the key is turned to text: converting the key
                // itself would break the walk.
                lua_pushvalue(L, -2);
                const char* key = lua_tostring(L, -1);
                // Does not return. In {[true] = {}} the key has no text, so its type name stands
                // in: "string expected for option 'boolean', got table".
                luaL_argerror(
                    L, 1,
                    lua_pushfstring(L, "string expected for option '%s', got %s", key ? key : luaL_typename(L, -1), luaL_typename(L, -2)));
            }
            // Takes off the value and leaves the key, from which lua_next finds the next entry.
            lua_pop(L, 1);
        }
    }

    // insight.initialize([options])
    int Initialize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        bool has_options = false;
        if (!lua_isnoneornil(L, 1))
            CheckOptions(L);
        InsightSdk::Options options;
        if (!lua_isnoneornil(L, 1))
        {
            lua_pushnil(L);
            while (lua_next(L, 1) != 0)
            {
                lua_pushvalue(L, -2);
                const char* key = lua_tostring(L, -1);
                if (!key)
                    key = luaL_typename(L, -1);
                const char* value = lua_tostring(L, -2);
                // The defaults are loaded once, at the first entry, so a later entry does not wipe
                // an earlier one and options not named keep their default. An empty table leaves
                // has_options false and ends in Configure() without arguments.
                if (!has_options)
                {
                    options = InsightSdk::DefaultOptions();
                    has_options = true;
                }
                if (!SetOption(&options, key, value))
                    LogInternal(LOG_SEVERITY_ERROR, INIT_DOMAIN, "Invalid insight option `%s`", key);
                lua_pop(L, 2);  // the key's copy and the value
            }
        }
        // With a default app already there, the options have been read and unknown names logged,
        // but nothing is configured.
        if (!InsightSdk::HasDefaultApp())
        {
            if (has_options)
                InsightSdk::Configure(options);
            else
                InsightSdk::Configure();
        }
        // Queued in either case, with an empty object as data. UpdateInsight delivers it, so a
        // callback set after this call but before that update still gets it.
        QueueDictionary(&g_Queue, MSG_INITIALIZED, MSG_ERROR, dmJson::Object());
        return 0;
    }

    // insight.set_callback(function or nil)
    int SetCallback(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        SlotSet(&g_Callback, L, 1);
        return 0;
    }

    // Builds the completion for both installation requests. It touches g_Queue and not Lua, so it
    // may run on another thread than Lua's. The lambda keeps the key pointer, not a copy of the
    // text: pass a literal or other text that outlives the request.
    InsightSdk::InstallationCompletion QueueAnswer(int32_t type, const char* key)
    {
        return [type, key](const char* value, const char* error)
        {
            dmJson::Object data;
            if (error)
                QueueDictionary(&g_Queue, MSG_ERROR, MSG_ERROR, data.TextIfSet("error", error));
            else
                QueueDictionary(&g_Queue, type, MSG_ERROR, data.TextIfSet(key, value));
        };
    }

    // insight.get_installation_auth_token()
    int GetInstallationAuthToken(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        InsightSdk::InstallationAuthToken(true, QueueAnswer(MSG_INSTALLATION_AUTH_TOKEN, "token"));
        return 0;
    }

    // insight.get_installation_id()
    int GetInstallationId(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        InsightSdk::InstallationID(QueueAnswer(MSG_INSTALLATION_ID, "id"));
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"initialize", Initialize},
        {"set_callback", SetCallback},
        {"get_installation_auth_token", GetInstallationAuthToken},
        {"get_installation_id", GetInstallationId},
        {0, 0},
    };

    ExtensionResult InitializeInsight(ExtensionParams* params)
    {
        LogInternal(LOG_SEVERITY_INFO, INIT_DOMAIN, "Initialize Insight");
        lua_State* L = params->m_L;
        DM_LUA_STACK_CHECK(L, 0);
        // Leaves the module table on the stack for the constants below. An existing global table
        // insight is reused, so the analytics sub-table survives if that extension was set up
        // first.
        luaL_register(L, "insight", MODULE_FUNCTIONS);
        const struct { const char* m_Name; int m_Value; } constants[] = {
            {"MSG_ERROR", MSG_ERROR},
            {"MSG_INITIALIZED", MSG_INITIALIZED},
            {"MSG_INSTALLATION_AUTH_TOKEN", MSG_INSTALLATION_AUTH_TOKEN},
            {"MSG_INSTALLATION_ID", MSG_INSTALLATION_ID},
        };
        for (const auto& constant : constants)
        {
            dmScript::SetField(L, constant.m_Name, constant.m_Value);
        }
        lua_pop(L, 1);
        QueueOpen(&g_Queue);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateInsight(ExtensionParams*)
    {
        QueueDeliver(&g_Queue, &g_Callback, LOG_DOMAIN, INVALID_CALLBACK);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeInsight(ExtensionParams*)
    {
        // Closed first, so answers that come later are dropped; messages still waiting are freed
        // without reaching Lua.
        QueueClose(&g_Queue);
        SlotClear(&g_Callback);
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_InsightDesc;

void InsightExt()
{
    // The three dmInsight functions have the same signature and finalize stands before update, so
    // a swap would still compile.
    ExtensionRegister(&g_InsightDesc, sizeof(g_InsightDesc), "Insight", ExtensionAppInitializeNothing, 0, dmInsight::InitializeInsight,
                      dmInsight::FinalizeInsight, dmInsight::UpdateInsight, 0);
}
