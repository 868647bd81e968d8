// App events: post_event with its checked event and parameter names, and
// the event and parameter constants of the module.

#include "social_private.h"

#include <math.h>

#include <map>
#include <string>

// Sends app events from Lua to the SDK and gives scripts named numbers for them. Social_PostEvent
// resolves the event through GetEvent, takes the value as a number and reads the optional table
// through GetParameterTable; both names and keys end in ResolveName, which turns a number into a
// table entry or keeps text as it is. The arguments are gone over twice, first only to raise
// errors and then to build the C++ objects. RegisterConstants publishes positions in the same name
// tables, so tables and constants have to change together.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "script/script.h"
#include "socialsdk/social_sdk.h"

#define LOG_DOMAIN "SOCIALEXTEXTERNAL"

namespace dmSocial
{
    namespace Analytics
    {
        // Entries are selected by position and EVENTS takes its count from the array, so a new
        // name belongs at the end: inserting one earlier would shift what the numbers in CONSTANTS
        // select.
        static const char* const EVENT_NAMES[] = {
            "sn_mobile_level_achieved",
            "sn_mobile_activate_app",
            "sn_mobile_add_payment_info",
            "sn_mobile_add_to_cart",
            "sn_mobile_add_to_wishlist",
            "sn_mobile_complete_registration",
            "sn_mobile_tutorial_completion",
            "sn_mobile_deactivate_app",
            "sn_mobile_initiated_checkout",
            "sn_mobile_purchase",
            "sn_mobile_rate",
            "sn_mobile_search",
            "sn_mobile_app_interruptions",
            "sn_mobile_spent_credits",
            "sn_mobile_time_between_sessions",
            "sn_mobile_achievement_unlocked",
            "sn_mobile_content_view",
            "AdImpression",
        };

        static const char* const PARAMETER_NAMES[] = {
            "sn_content_id",
            "sn_content_type",
            "sn_currency",
            "sn_description",
            "sn_level",
            "sn_max_rating_value",
            "sn_num_items",
            "sn_payment_info_available",
            "sn_registration_method",
            "sn_search_string",
            "sn_mobile_launch_source",
            "sn_success",
            "sn_ad_type",
        };

        // Upper bound on the pairs walked in one parameter table, those with unsupported values
        // included; pairs past it are neither checked nor sent.
        static const int MAX_PARAMETERS = 25;

        struct NamedConstant
        {
            const char* m_Name;
            int32_t     m_Value;
        };

        // Each value is a zero-based position in EVENT_NAMES or PARAMETER_NAMES, according to the
        // prefix: EVENT_PURCHASED is 9 and selects "sn_mobile_purchase". Event positions 1, 7 and
        // 12 have no constant here, yet ResolveName accepts them as plain numbers.
        static const NamedConstant CONSTANTS[] = {
            {"EVENT_ACHIEVED_LEVEL", 0},
            {"EVENT_ADDED_PAYMENT_INFO", 2},
            {"EVENT_ADDED_TO_CART", 3},
            {"EVENT_ADDED_TO_WISHLIST", 4},
            {"EVENT_COMPLETED_REGISTRATION", 5},
            {"EVENT_COMPLETED_TUTORIAL", 6},
            {"EVENT_INITIATED_CHECKOUT", 8},
            {"EVENT_PURCHASED", 9},
            {"EVENT_RATED", 10},
            {"EVENT_SEARCHED", 11},
            {"EVENT_SPENT_CREDITS", 13},
            {"EVENT_TIME_BETWEEN_SESSIONS", 14},
            {"EVENT_UNLOCKED_ACHIEVEMENT", 15},
            {"EVENT_VIEWED_CONTENT", 16},
            {"EVENT_AD_IMPRESSION", 17},
            {"PARAM_CONTENT_ID", 0},
            {"PARAM_CONTENT_TYPE", 1},
            {"PARAM_CURRENCY", 2},
            {"PARAM_DESCRIPTION", 3},
            {"PARAM_LEVEL", 4},
            {"PARAM_MAX_RATING_VALUE", 5},
            {"PARAM_NUM_ITEMS", 6},
            {"PARAM_PAYMENT_INFO_AVAILABLE", 7},
            {"PARAM_REGISTRATION_METHOD", 8},
            {"PARAM_SEARCH_STRING", 9},
            {"PARAM_SOURCE_APPLICATION", 10},
            {"PARAM_SUCCESS", 11},
            {"PARAM_AD_TYPE", 12},
        };

        // The error texts of one kind of name ("event" or "parameter").
        struct NameKind
        {
            const char* const* m_Names;
            // Exclusive upper limit for a number: with 18 events, 17 selects the last one.
            int                m_Count;
            const char*        m_Nil;
            const char*        m_Missing;
            const char*        m_Empty;
            const char*        m_Type;
        };

        static const NameKind EVENTS = {EVENT_NAMES, (int)(sizeof(EVENT_NAMES) / sizeof(EVENT_NAMES[0])),
                                        "Social Analytics event cannot be nil", "Social Analytics event does not exist",
                                        "Social Analytics event cannot be empty",
                                        "Social Analytics event must be number or string"};
        static const NameKind PARAMETERS = {PARAMETER_NAMES, (int)(sizeof(PARAMETER_NAMES) / sizeof(PARAMETER_NAMES[0])),
                                            "Social Analytics parameter cannot be nil",
                                            "Social Analytics parameter does not exist",
                                            "Social Analytics parameter cannot be empty",
                                            "Social Analytics parameter must be number or string"};

        // The name for the value at index: a number (or numeric text)
        // selects a table entry, other text is the name itself. Errors are
        // argument errors on argument.
        static std::string ResolveName(lua_State* L, int index, int argument, const NameKind& kind)
        {
            // luaL_argerror leaves through a Lua error and does not return, so each failed check
            // ends the function. No C++ object of this function is alive at any of them.
            int type = lua_type(L, index);
            if (type == LUA_TNIL || type == LUA_TNONE)
                luaL_argerror(L, argument, kind.m_Nil);
            // True for numeric text too, so "3" means position 3 and not a name. lua_tonumber
            // leaves the stack value unchanged, which matters when index is a key that lua_next
            // still needs.
            if (lua_isnumber(L, index))
            {
                double number = lua_tonumber(L, index);
                if (number < 0)
                    number = 0;
                if (!(number < kind.m_Count)) // NaN included
                    luaL_argerror(L, argument, kind.m_Missing);
                // The cast drops the fraction, so 4.7 selects entry 4; a negative number was
                // raised to 0 above and selects the first entry.
                return kind.m_Names[(int)number];
            }
            // Only real strings pass, so lua_tolstring converts nothing in place and a table walk
            // can go on from the same key.
            if (type == LUA_TSTRING)
            {
                size_t length = 0;
                const char* text = lua_tolstring(L, index, &length);
                if (length == 0)
                    luaL_argerror(L, argument, kind.m_Empty);
                return std::string(text, length);
            }
            luaL_argerror(L, argument, kind.m_Type);
            // Not reached at run time; it gives the compiler a return value on this path.
            return std::string();
        }

        static std::string GetEvent(lua_State* L, int index)
        {
            return ResolveName(L, index, index, EVENTS);
        }

        // The value on top of the stack as the parameter key's text.
        static void AddParameter(lua_State* L, const std::string& key, std::map<std::string, std::string>* parameters)
        {
            int type = lua_type(L, -1);
            if (type == LUA_TSTRING || type == LUA_TNUMBER)
            {
                // lua_tolstring turns a number into a string in place, so it works on a copy. Two
                // Lua keys can resolve to one name, such as 4 and "sn_level"; the pair walked
                // later then overwrites the earlier one.
                lua_pushvalue(L, -1);
                size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                (*parameters)[key] = std::string(text, length);
                lua_pop(L, 1);
            }
            else
            {
                // Logged and not raised: this pair is left out while the rest of the event still
                // goes to the SDK.
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN,
                            "Unsupported parameter value type for key '%s', value must be string or number.", key.c_str());
            }
        }

        // Null parameters: only checks the table's keys, which raises.
        static void GetParameterTable(lua_State* L, int index, std::map<std::string, std::string>* parameters)
        {
            // index has to be absolute, since the keys and values pushed during the walk would
            // shift a relative one.
            luaL_checktype(L, index, LUA_TTABLE);
            int walked = 0;
            lua_pushnil(L);
            while (walked < MAX_PARAMETERS && lua_next(L, index) != 0)
            {
                ++walked;
                // The key lies under the value, at -2, but an error is reported against the
                // argument that holds the table.
                std::string key = ResolveName(L, -2, index, PARAMETERS);
                if (parameters)
                    AddParameter(L, key, parameters);
                lua_pop(L, 1);
            }
            // When the table ends, lua_next removes the last key itself. After 25 pairs the loop
            // stops before calling it again, even if the table holds exactly 25, so the key is
            // still on the stack.
            if (walked == MAX_PARAMETERS)
                lua_pop(L, 1); // the key of the pair where the walk stopped
        }

        void RegisterConstants(lua_State* L, const char* module)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // The module's table has to exist as a global of this name before the call, because
            // the fields are set on whatever this pushes.
            lua_getglobal(L, module);
            for (const NamedConstant& c : CONSTANTS)
            {
                dmScript::SetField(L, c.m_Name, c.m_Value);
            }
            lua_pop(L, 1);
        }
    }

    int Social_PostEvent(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 0);
        // Only a call with exactly three arguments has its table read. An explicit nil as the
        // third counts as an argument and fails the table check.
        int arguments = lua_gettop(L);
        // Every argument is checked before any is copied: a Lua error skips
        // destructors.
        Analytics::GetEvent(L, 1);
        double value = luaL_checknumber(L, 2);
        if (arguments == 3)
            Analytics::GetParameterTable(L, 3, 0);
        std::string event = Analytics::GetEvent(L, 1);
        std::map<std::string, std::string> parameters;
        // Second walk over the unchanged table: its keys passed the first walk, so ResolveName
        // finds no bad key while event and parameters are alive.
        if (arguments == 3)
            Analytics::GetParameterTable(L, 3, &parameters);
        SocialSdk::AppEvents::Shared()->LogEvent(event, value, parameters);
        return 0;
    }
}
