// The extension "InsightAnalytics": the analytics functions of the
// analytics platform in the sub-table insight.analytics. Names, values and
// parameter counts are checked against the platform's limits before
// anything reaches it; the app instance id comes back through the queue.

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <string.h>

#include "dlib/log.h"
#include "extension/extension.h"
#include "insight_analytics_names.h"
#include "insight_queue.h"
#include "insightsdk/insight_sdk.h"
#include "script/script.h"

namespace dmInsightAnalytics
{
    const char INIT_DOMAIN[] = "InsightAnalytics";
    const char LOG_DOMAIN[] = "INSIGHTANALYTICSEXT";
    const char INVALID_CALLBACK[] = "Insight callback is invalid. Set new callback unsing `insight.setCallback()` function.";

    // The limits are inclusive and count bytes, as strlen and lua_tolstring do: a name of 40 bytes
    // passes and one of 41 raises. A letter that takes two bytes in UTF-8 counts twice.
    const size_t MAX_EVENT_NAME = 40;
    const size_t MAX_PARAMETER_NAME = 40;
    const size_t MAX_TEXT_VALUE = 100;
    const uint32_t MAX_PARAMETERS = 25;
    // Stands for the event name in the errors of default parameters.
    const char DEFAULT_PARAMETERS_EVENT[] = "default";

    // These go through this extension's own queue and callback, so the values may overlap with
    // those of insight, where 1 is MSG_INITIALIZED.
    enum MessageType
    {
        MSG_ERROR       = 0,
        MSG_INSTANCE_ID = 1,
    };

    dmInsight::MessageQueue g_Queue;
    dmInsight::CallbackSlot g_Callback;
    // The parameters of the event under construction and the default
    // parameters: emptied before and after each call, also when it raises.
    InsightSdk::Parameters g_Event;
    // A Lua error skips destructors, so a container local to a function would leak its entries
    // when a check raises. These two outlive the call and are emptied instead.
    InsightSdk::Parameters g_Defaults;

    // Raises the message on top of the stack with the stack cut back to base.
    int RaiseAt(lua_State* L, int base, InsightSdk::Parameters* discarded)
    {
        discarded->clear();
        // The message moves to the slot just above base and settop drops the rest. With base 2 and
        // key, value, key copy and message in slots 3 to 6, the message goes to 3 and slots 4 to 6
        // are cut.
        lua_insert(L, base + 1);
        lua_settop(L, base + 1);
        return lua_error(L);
    }

    // The limits of one logging call, in their order; key and value may be
    // null when the call has none.
    void CheckLimits(lua_State* L, const char* event, const char* key, const char* value)
    {
        // luaL_error does not return, so only the first broken limit is reported. Callers run
        // these checks before they touch g_Event.
        if (strlen(event) > MAX_EVENT_NAME)
            luaL_error(L, "Event name '%s' longer than maximum allowed '%d' symbols", event, (int)MAX_EVENT_NAME);
        if (key && strlen(key) > MAX_PARAMETER_NAME)
            luaL_error(L, "Parameter name '%s' for event '%s' longer than maximum allowed '%d' symbols", key, event,
                       (int)MAX_PARAMETER_NAME);
        if (value && strlen(value) > MAX_TEXT_VALUE)
            luaL_error(L, "Parameter value '%s' with key '%s' for event '%s' longer than maximum allowed '%d' symbols", value,
                       key, event, (int)MAX_TEXT_VALUE);
    }

    // Walks the table at index into parameters with the limits of event.
    void CollectParameters(lua_State* L, int index, const char* event, InsightSdk::Parameters* parameters)
    {
        // The height RaiseAt cuts back to. index must be positive: the walk pushes onto the stack,
        // and a relative index would then mean another slot.
        int base = lua_gettop(L);
        parameters->clear();
        uint32_t count = 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // Counted before the entry is looked at: 25 parameters pass, and the 26th raises
            // whatever its key or value is.
            if (++count > MAX_PARAMETERS)
            {
                lua_pushfstring(L, "Too many parameters in '%s'", event);
                RaiseAt(L, base, parameters);
            }
            // A copy of the key becomes its text: converting the key itself
            // would break the walk.
            lua_pushvalue(L, -2);
            size_t key_length;
            const char* key = lua_tolstring(L, -1, &key_length);
            // Only strings and numbers have text, so a key such as true raises. The number key 1
            // becomes "1" and shares its entry with a string key "1"; the one walked later wins,
            // though both count towards the limit.
            if (!key)
            {
                lua_pushfstring(L, "Wrong type for table attribute key, type: '%s' in event '%s'", luaL_typename(L, -3),
                                event);
                RaiseAt(L, base, parameters);
            }
            if (key_length > MAX_PARAMETER_NAME)
            {
                lua_pushfstring(L, "Parameter name '%s' for event '%s' longer than maximum allowed '%d' symbols", key,
                                event, (int)MAX_PARAMETER_NAME);
                RaiseAt(L, base, parameters);
            }
            // lua_type gives the real type, where lua_isstring would take numbers too: "5" is sent
            // as text and 5 as a number.
            switch (lua_type(L, -2))
            {
                case LUA_TBOOLEAN:
                    (*parameters)[key] = InsightSdk::Value::Integer(lua_toboolean(L, -2) ? 1 : 0);
                    break;
                // Whole numbers are not singled out: 3 in a table goes out as Value::Number, while
                // log_int sends Value::Integer.
                case LUA_TNUMBER:
                    (*parameters)[key] = InsightSdk::Value::Number(lua_tonumber(L, -2));
                    break;
                case LUA_TSTRING:
                {
                    size_t value_length;
                    const char* value = lua_tolstring(L, -2, &value_length);
                    if (value_length > MAX_TEXT_VALUE)
                    {
                        lua_pushfstring(L, "Parameter value '%s' with key '%s' for event '%s' longer than maximum allowed '%d' symbols",
                                        value, key, event, (int)MAX_TEXT_VALUE);
                        RaiseAt(L, base, parameters);
                    }
                    (*parameters)[key] = InsightSdk::Value::Text(std::string(value, value_length));
                    break;
                }
                default:
                    lua_pushfstring(L, "Wrong type for table attribute '%s', type: '%s' in event '%s'", key,
                                    luaL_typename(L, -2), event);
                    RaiseAt(L, base, parameters);
            }
            lua_pop(L, 2);  // the key's copy and the value
        }
    }

    // Hands the event under construction to the platform and empties it.
    void SendEvent(const char* name)
    {
        InsightSdk::LogEvent(name, g_Event);
        g_Event.clear();
    }

    // insight.analytics.initialize(): the platform is started by insight.
    int Initialize(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        return 0;
    }

    int SetCallback(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Separate from insight.set_callback: each module stores its own callback and delivers its
        // own messages to it.
        dmInsight::SlotSet(&g_Callback, L, 1);
        return 0;
    }

    // The id is read at once but still answered through the queue, so the script gets it in its
    // callback from UpdateAnalytics and not as a return value. A missing id is handed on as null
    // under MSG_INSTANCE_ID, not as MSG_ERROR.
    int GetId(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        std::string id;
        bool has_id = InsightSdk::AppInstanceID(&id);
        dmJson::Object data;
        data.TextIfSet("instance_id", has_id ? id.c_str() : 0);
        dmInsight::QueueDictionary(&g_Queue, MSG_INSTANCE_ID, MSG_ERROR, data);
        return 0;
    }

    int Log(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        CheckLimits(L, name, 0, 0);
        g_Event.clear();
        SendEvent(name);
        return 0;
    }

    int LogString(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        const char* key = luaL_checkstring(L, 2);
        const char* value = luaL_checkstring(L, 3);
        CheckLimits(L, name, key, value);
        g_Event.clear();
        g_Event[key] = InsightSdk::Value::Text(value);
        SendEvent(name);
        return 0;
    }

    int LogInt(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        const char* key = luaL_checkstring(L, 2);
        int32_t value = dmScript::CheckInteger<int32_t>(L, 3);
        CheckLimits(L, name, key, 0);
        g_Event.clear();
        g_Event[key] = InsightSdk::Value::Integer(value);
        SendEvent(name);
        return 0;
    }

    int LogNumber(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        const char* key = luaL_checkstring(L, 2);
        // The argument types are checked before the limits, so a wrong third argument is reported
        // ahead of a name that is too long. A numeric string such as "2.5" is accepted as 2.5.
        double value = luaL_checknumber(L, 3);
        CheckLimits(L, name, key, 0);
        g_Event.clear();
        g_Event[key] = InsightSdk::Value::Number(value);
        SendEvent(name);
        return 0;
    }

    int LogTable(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        CheckLimits(L, name, 0, 0);
        luaL_checktype(L, 2, LUA_TTABLE);
        // The parameters' limits are checked during the walk, which also empties g_Event first.
        // SendEvent is reached only when the whole table has passed, so one bad entry stops the
        // event.
        CollectParameters(L, 2, name, &g_Event);
        SendEvent(name);
        return 0;
    }

    int Reset(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        InsightSdk::ResetAnalyticsData();
        return 0;
    }

    int SetEnabled(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Lua truth counts: nil, false or a missing argument switches collection off, while 0
        // switches it on.
        InsightSdk::SetAnalyticsCollectionEnabled(lua_toboolean(L, 1) != 0);
        return 0;
    }

    int SetConsent(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // One argument decides both consent types: true grants them together, and nil or no
        // argument denies both.
        InsightSdk::ConsentStatus status = lua_toboolean(L, 1) ? InsightSdk::CONSENT_STATUS_GRANTED : InsightSdk::CONSENT_STATUS_DENIED;
        InsightSdk::SetConsent({{InsightSdk::CONSENT_TYPE_AD_USER_DATA, status},
                                {InsightSdk::CONSENT_TYPE_AD_PERSONALIZATION, status}});
        return 0;
    }

    int SetUserProperty(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const char* name = luaL_checkstring(L, 1);
        const char* value = luaL_checkstring(L, 2);
        InsightSdk::SetUserProperty(name, value);
        return 0;
    }

    // Default parameters go to the platform, which adds them to every later
    // event.
    int SetDefaultEventParameters(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_checktype(L, 1, LUA_TTABLE);
        // The same walk and limits as log_table. The platform is called only when the whole table
        // has passed, so a bad entry raises before its defaults are touched.
        CollectParameters(L, 1, DEFAULT_PARAMETERS_EVENT, &g_Defaults);
        InsightSdk::SetDefaultEventParameters(g_Defaults);
        g_Defaults.clear();
        return 0;
    }

    int SetUserId(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // nil or a missing id raises before the platform is called; a number is passed as its
        // text.
        InsightSdk::SetUserID(luaL_checkstring(L, 1));
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"initialize", Initialize},
        {"set_callback", SetCallback},
        {"get_id", GetId},
        {"log", Log},
        {"log_string", LogString},
        {"log_int", LogInt},
        {"log_number", LogNumber},
        {"log_table", LogTable},
        {"reset", Reset},
        {"set_enabled", SetEnabled},
        {"set_consent", SetConsent},
        {"set_user_property", SetUserProperty},
        {"set_default_event_parameters", SetDefaultEventParameters},
        {"set_user_id", SetUserId},
        {0, 0},
    };

    ExtensionResult InitializeAnalytics(ExtensionParams* params)
    {
        LogInternal(LOG_SEVERITY_INFO, INIT_DOMAIN, "Initialize Insight Analytics");
        lua_State* L = params->m_L;
        DM_LUA_STACK_CHECK(L, 0);
        lua_getglobal(L, "insight");
        // Makes the global table when insight has not been registered yet. lua_setglobal pops what
        // it stores, so a copy is pushed to keep the table on the stack.
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setglobal(L, "insight");
        }
        lua_newtable(L);
        // With a null name luaL_register fills the table on top of the stack and makes no global.
        luaL_register(L, 0, MODULE_FUNCTIONS);
        for (uint32_t i = 0; i < NAME_CONSTANT_COUNT; ++i)
        {
            dmScript::SetField(L, NAME_CONSTANTS[i].m_Constant, NAME_CONSTANTS[i].m_Value);
        }
        dmScript::SetField(L, "MSG_ERROR", MSG_ERROR);
        dmScript::SetField(L, "MSG_INSTANCE_ID", MSG_INSTANCE_ID);
        // -2 is the insight table. lua_setfield pops the analytics table, which leaves insight for
        // the last lua_pop.
        lua_setfield(L, -2, "analytics");
        lua_pop(L, 1);
        dmInsight::QueueOpen(&g_Queue);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateAnalytics(ExtensionParams*)
    {
        dmInsight::QueueDeliver(&g_Queue, &g_Callback, LOG_DOMAIN, INVALID_CALLBACK);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeAnalytics(ExtensionParams*)
    {
        dmInsight::QueueClose(&g_Queue);
        dmInsight::SlotClear(&g_Callback);
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_InsightAnalyticsDesc;

void InsightAnalyticsExt()
{
    // As in InsightExt, finalize is passed before update, and the compiler would accept them
    // swapped.
    ExtensionRegister(&g_InsightAnalyticsDesc, sizeof(g_InsightAnalyticsDesc), "InsightAnalytics", ExtensionAppInitializeNothing, 0,
                      dmInsightAnalytics::InitializeAnalytics, dmInsightAnalytics::FinalizeAnalytics, dmInsightAnalytics::UpdateAnalytics,
                      0);
}
