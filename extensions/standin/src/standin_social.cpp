// Test controls of the social SDK stand-in. Main thread (Lua).

#include "standin_social.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "script/script_fields.h"
#include "socialsdk/social_sdk.h"
#include "uikit/shell_standin.h"

#include "standin_names.h"

namespace dmStandin
{
    namespace
    {
        // The array is passed on without a length, so the {0, 0} row marks its end and new names
        // go above it.
        const Name LOGIN_NAMES[] = {{"success", SocialSdk::LOGIN_SUCCESS},
                                    {"cancelled", SocialSdk::LOGIN_CANCELLED},
                                    {"error", SocialSdk::LOGIN_ERROR},
                                    {0, 0}};
        const Name DIALOG_NAMES[] = {{"completed", SocialSdk::DIALOG_COMPLETED},
                                     {"failed", SocialSdk::DIALOG_FAILED},
                                     {"cancelled", SocialSdk::DIALOG_CANCELLED},
                                     {0, 0}};

        // The field of the table on top, pushed; false (nothing pushed) when nil.
        bool Field(lua_State* L, const char* key)
        {
            // Index -1 means the wanted table must be on top. Each true return therefore owes one
            // lua_pop before the next field is read, or the lookup would hit the pushed value
            // instead.
            lua_getfield(L, -1, key);
            if (!lua_isnil(L, -1))
                return true;
            lua_pop(L, 1);
            return false;
        }

        // An absent field leaves *out alone, which is how defaults survive. A number passes
        // luaL_checkstring too, so 42 arrives as "42"; a table or boolean raises a Lua error.
        void Text(lua_State* L, const char* key, std::string* out)
        {
            if (!Field(L, key))
                return;
            *out = luaL_checkstring(L, -1);
            lua_pop(L, 1);
        }

        // Follows Lua truth: 0 and an empty string set the flag, and only false clears it. A
        // missing field keeps the default.
        void Flag(lua_State* L, const char* key, bool* out)
        {
            if (!Field(L, key))
                return;
            *out = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }

        // Maps a word to its number through names. An unknown word raises a Lua error that quotes
        // both the key and the word.
        void Choice(lua_State* L, const char* key, const Name* names, int32_t* out)
        {
            if (!Field(L, key))
                return;
            const char* text = luaL_checkstring(L, -1);
            if (!FindName(names, text, out))
                luaL_error(L, "standin.social_scenario: unknown %s \"%s\"", key, text);
            // Popped only now, because text points into the Lua string held by this stack slot.
            lua_pop(L, 1);
        }

        // A given list replaces the default one entirely: {} produces an empty list, while a
        // missing key keeps the default. An entry that is neither string nor number raises a Lua
        // error.
        void Texts(lua_State* L, const char* key, std::vector<std::string>* out)
        {
            if (!Field(L, key))
                return;
            luaL_checktype(L, -1, LUA_TTABLE);
            out->clear();
            for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
            {
                lua_rawgeti(L, -1, i);
                out->push_back(luaL_checkstring(L, -1));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }

        // Like Texts, replaces the whole default map when the field is given, rather than merging
        // into it.
        void Pairs(lua_State* L, const char* key, std::map<std::string, std::string>* out)
        {
            if (!Field(L, key))
                return;
            luaL_checktype(L, -1, LUA_TTABLE);
            out->clear();
            lua_pushnil(L);
            while (lua_next(L, -2) != 0)
            {
                // luaL_checkstring turns a number into a string in place, and changing the key
                // itself would confuse lua_next. The copy takes the conversion instead: {[1] =
                // "a"} stores "a" under "1" while the original key stays a number.
                lua_pushvalue(L, -2);
                std::string name = luaL_checkstring(L, -1);
                (*out)[name] = luaL_checkstring(L, -2);
                // Drops the key copy and the value; the original key stays on top, where the next
                // lua_next expects it.
                lua_pop(L, 2);
            }
            lua_pop(L, 1);
        }

        // Leaves one new array on the stack, with texts[0] as entry 1. Lengths are passed on, so a
        // text holding a zero byte arrives whole.
        void PushTexts(lua_State* L, const std::vector<std::string>& texts)
        {
            lua_createtable(L, (int)texts.size(), 0);
            for (size_t i = 0; i < texts.size(); ++i)
            {
                lua_pushlstring(L, texts[i].data(), texts[i].size());
                lua_rawseti(L, -2, (int)i + 1);
            }
        }

        // The table to fill must be on top on entry. The list is pushed over it, which puts the
        // target at -2, and lua_setfield pops the list again.
        void SetTexts(lua_State* L, const char* key, const std::vector<std::string>& texts)
        {
            PushTexts(L, texts);
            lua_setfield(L, -2, key);
        }
    }

    int SocialScenario(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        // Extra arguments would sit above the table, and Field looks only at the top.
        lua_settop(L, 1);
        SocialSdk::StandinScenario s;
        SocialSdk::StandinDefaultScenario(&s);
        Choice(L, "thread", ANSWER_THREAD_NAMES, &s.m_CallbackThread);
        Choice(L, "login", LOGIN_NAMES, &s.m_LoginOutcome);
        // Pushing the nested table makes the helpers read its fields, until the pop at the end of
        // the block brings the scenario table back to the top.
        if (Field(L, "error"))
        {
            luaL_checktype(L, -1, LUA_TTABLE);
            if (Field(L, "code"))
            {
                s.m_Error.m_Code = (int32_t)luaL_checkinteger(L, -1);
                lua_pop(L, 1);
            }
            Text(L, "message", &s.m_Error.m_Message);
            // "localized" and "developer" become user-info entries under the SDK's own keys. A
            // missing one adds no entry, rather than an empty text.
            if (Field(L, "localized"))
            {
                s.m_Error.m_UserInfo[SocialSdk::ErrorLocalizedDescriptionKey] = luaL_checkstring(L, -1);
                lua_pop(L, 1);
            }
            if (Field(L, "developer"))
            {
                s.m_Error.m_UserInfo[SocialSdk::ErrorDeveloperMessageKey] = luaL_checkstring(L, -1);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        if (Field(L, "profile"))
        {
            luaL_checktype(L, -1, LUA_TTABLE);
            Text(L, "user_id", &s.m_Profile.m_UserID);
            Text(L, "first_name", &s.m_Profile.m_FirstName);
            Text(L, "last_name", &s.m_Profile.m_LastName);
            Text(L, "name", &s.m_Profile.m_Name);
            Text(L, "email", &s.m_Profile.m_Email);
            Texts(L, "friend_ids", &s.m_Profile.m_FriendIDs);
            lua_pop(L, 1);
        }
        Flag(L, "profile_fails", &s.m_ProfileFails);
        Flag(L, "profile_on_load", &s.m_ProfileOnLoad);
        Choice(L, "dialog", DIALOG_NAMES, &s.m_DialogOutcome);
        Pairs(L, "share_results", &s.m_ShareResults);
        Pairs(L, "game_request_results", &s.m_GameRequestResults);
        Text(L, "deferred_link", &s.m_DeferredAppLink);
        Flag(L, "deferred_link_fails", &s.m_DeferredAppLinkFails);
        SocialSdk::StandinSetScenario(s);
        return 0;
    }

    bool ReadSocial(Reader& r, void*)
    {
        lua_pushcfunction(r.L, SocialScenario);
        // The function pushed just before would shift a relative index, so r.m_Index has to be
        // absolute.
        lua_pushvalue(r.L, r.m_Index);
        if (lua_pcall(r.L, 1, 0, 0) == 0)
            return true;
        // Copied before the pop, since Lua may collect the string once it is off the stack.
        std::string why = lua_tostring(r.L, -1);
        lua_pop(r.L, 1);
        return r.Fail("(table)", why.c_str());
    }

    // Builds the result from a single observation. The outer table stays on the stack beneath each
    // nested one, which is filled on top and then attached with lua_setfield at -2.
    int SocialRecorded(lua_State* L)
    {
        SocialSdk::StandinObservation o = SocialSdk::StandinObserve();
        lua_newtable(L);
        SetTexts(L, "events", o.m_LoggedEvents);
        dmScript::SetField(L, "activations", o.m_Activations);
        dmScript::SetField(L, "dialogs", o.m_DialogsShown);
        SetTexts(L, "opened_urls", o.m_OpenedURLs);
        dmScript::SetField(L, "logins", o.m_Logins);
        dmScript::SetField(L, "reauthorizations", o.m_Reauthorizations);
        dmScript::SetField(L, "logouts", o.m_LogOuts);
        dmScript::SetField(L, "profile_loads", o.m_ProfileLoads);
        dmScript::SetField(L, "launches", o.m_Launches);
        static const char* const AUDIENCES[] = {"only_me", "friends", "everyone"};
        // Only 0 to 2 index the names: 1 gives "friends", while -1 or 3 gives "unset". The names
        // must stay in the order of the SDK's audience values.
        int32_t audience = o.m_LastDefaultAudience;
        dmScript::SetField(L, "audience", audience >= 0 && audience < 3 ? AUDIENCES[audience] : "unset");
        // These two are asked of the SDK directly, so they show its present settings and do not
        // come from the observation.
        dmScript::SetField(L, "event_usage_limited", SocialSdk::IsEventDataUsageLimited());
        dmScript::SetField(L, "advertiser_tracking", SocialSdk::IsAdvertiserTrackingEnabled());

        lua_newtable(L);
        SetTexts(L, "permissions", o.m_LastLogin.m_Permissions);
        // Every value other than TRACKING_LIMITED reads as "enabled".
        dmScript::SetField(L, "tracking", o.m_LastLogin.m_Tracking == SocialSdk::TRACKING_LIMITED ? "limited" : "enabled");
        dmScript::SetField(L, "nonce", o.m_LastLogin.m_Nonce.data(), o.m_LastLogin.m_Nonce.size());
        lua_setfield(L, -2, "last_login");

        lua_newtable(L);
        dmScript::SetField(L, "link", o.m_LastShare.m_ContentURL.data(), o.m_LastShare.m_ContentURL.size());
        SetTexts(L, "people_ids", o.m_LastShare.m_PeopleIDs);
        dmScript::SetField(L, "place_id", o.m_LastShare.m_PlaceID.data(), o.m_LastShare.m_PlaceID.size());
        dmScript::SetField(L, "ref", o.m_LastShare.m_Ref.data(), o.m_LastShare.m_Ref.size());
        lua_setfield(L, -2, "last_share");

        static const char* const ACTIONS[] = {"none", "send", "askfor", "turn"};
        static const char* const FILTERS[] = {"none", "app_users", "app_non_users"};
        const SocialSdk::GameRequestContent& request = o.m_LastGameRequest;
        lua_newtable(L);
        dmScript::SetField(L, "title", request.m_Title.data(), request.m_Title.size());
        dmScript::SetField(L, "message", request.m_Message.data(), request.m_Message.size());
        SetTexts(L, "recipients", request.m_Recipients);
        dmScript::SetField(L, "data", request.m_Data.data(), request.m_Data.size());
        // Values outside the array give "?" instead of reading past its end. The limits 4 here and
        // 3 below have to follow the lengths of ACTIONS and FILTERS.
        dmScript::SetField(L, "action_type", request.m_ActionType >= 0 && request.m_ActionType < 4 ? ACTIONS[request.m_ActionType] : "?");
        dmScript::SetField(L, "filters", request.m_Filters >= 0 && request.m_Filters < 3 ? FILTERS[request.m_Filters] : "?");
        dmScript::SetField(L, "object_id", request.m_ObjectID.data(), request.m_ObjectID.size());
        SetTexts(L, "suggestions", request.m_RecipientSuggestions);
        lua_setfield(L, -2, "last_game_request");
        return 1;
    }

    int SocialExpireToken(lua_State* L)
    {
        lua_pushboolean(L, SocialSdk::StandinExpireDataAccess());
        return 1;
    }

    int SocialReset(lua_State*)
    {
        SocialSdk::StandinReset();
        return 0;
    }

    int OpenURL(lua_State* L)
    {
        const char* url = luaL_checkstring(L, 1);
        const char* where = luaL_optstring(L, 2, "scene");
        UIKitEvent event;
        // Clears the fields that are not set below.
        memset(&event, 0, sizeof(event));
        if (strcmp(where, "scene") == 0)
            event.m_Type = UIKIT_EVENT_OPEN_URL;
        else if (strcmp(where, "application") == 0)
            event.m_Type = UIKIT_EVENT_APP_OPEN_URL;
        else
            return luaL_argerror(L, 2, "expected \"scene\" or \"application\"");
        // The comparison leaves room for the ending zero: an array of 8 would take at most 7
        // characters. The strcpy below depends on this check.
        if (strlen(url) >= sizeof(event.m_Text))
            return luaL_argerror(L, 1, "the URL is too long");
        strcpy(event.m_Text, url);
        UIKitStandinPostEvent(&event);
        return 0;
    }
}
