// show_dialog (share and game-request dialogs) with the conversion of the
// parameter table, and deferred_deep_link.

#include "social_private.h"

#include <string>
#include <vector>

// Opens the SDK's share and game-request dialogs from Lua and fetches the deferred link.
// Social_ShowDialog stores the callback in the delegate, converts the option table with
// ShareContent or GameRequestContent and shows the dialog, whose outcome comes back through the
// delegate. The Get functions leave their output alone when an entry is absent or of the wrong
// type, so a bad option is logged and does not stop the dialog. Social_DeferredDeepLink bypasses
// the delegate: its callback travels with the request to DeferredAppLinkCallback, which queues the
// answer.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/hash.h"
#include "dlib/log.h"
#include "script/script.h"
#include "socialsdk/social_sdk.h"

#include "social_app_delegate.h"
#include "social_json.h"

#define LOG_DOMAIN "SOCIALEXTEXTERNAL"

namespace dmSocial
{
    namespace
    {
        // Numbers a script passes in "action_type" and "filters". ActionType and Filter translate
        // them to the SDK's own values, so the two sets may differ.
        const int32_t GAMEREQUEST_ACTIONTYPE_SEND = 2;
        const int32_t GAMEREQUEST_ACTIONTYPE_ASKFOR = 3;
        const int32_t GAMEREQUEST_ACTIONTYPE_TURN = 4;
        const int32_t GAMEREQUEST_FILTER_APPUSERS = 2;
        const int32_t GAMEREQUEST_FILTER_APPNONUSERS = 3;

        // Pushes the entry key of the table at index when it has the
        // expected type; absent (nothing pushed) otherwise, a wrong type
        // logged.
        bool GetTableValue(lua_State* L, int index, const char* key, int expected)
        {
            // Both outcomes leave the stack as it was, so a caller that gets true fetches the
            // field again. The type must match exactly: the text "2" is not accepted where a
            // number is expected.
            DM_LUA_STACK_CHECK(L, 0);
            lua_getfield(L, index, key);
            int type = lua_type(L, -1);
            if (type == expected)
            {
                lua_pop(L, 1);
                return true;
            }
            // An absent entry is normal and stays silent; only a present one of another type is
            // logged.
            if (type != LUA_TNIL)
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Lua conversion expected entry '%s' to be %s but got %s", key,
                            lua_typename(L, expected), lua_typename(L, type));
            lua_pop(L, 1);
            return false;
        }

        // The platform text of one converted value: numbers and booleans as
        // number objects in text form; false for other types.
        bool ScalarText(lua_State* L, int index, std::string* text)
        {
            // The actual type decides here, so numeric text stays text and does not pass through
            // NSNumberText.
            switch (lua_type(L, index))
            {
                case LUA_TSTRING:
                    *text = lua_tostring(L, index);
                    return true;
                case LUA_TNUMBER:
                    *text = NSNumberText((double)lua_tonumber(L, index));
                    return true;
                case LUA_TBOOLEAN:
                    *text = NSNumberTextBool(lua_toboolean(L, index) != 0);
                    return true;
                default:
                    return false;
            }
        }

        // Tables are followed at depths 0 to 8, which takes up to 1 + 9 * 2 = 19 stack slots: the
        // outer table, then a key and a value per level. Lua grants a C function 20 free slots, so
        // a higher limit would need lua_checkstack.
        const int MAX_TABLE_DEPTH = 8;

        // The values of a table entry in traversal order; nested tables add
        // their values in place (to a bounded depth: a table may hold itself).
        void AppendTableTexts(lua_State* L, int index, std::vector<std::string>* texts, int depth = 0)
        {
            // Made absolute before anything is pushed, because the key and value would shift a
            // relative index. With five values on the stack, -1 becomes 5 + 1 - 1 = 5.
            index = index < 0 ? lua_gettop(L) + 1 + index : index;
            lua_pushnil(L);
            while (lua_next(L, index) != 0)
            {
                std::string text;
                // At the depth limit a nested table falls through to ScalarText, which refuses it,
                // so it is logged and skipped and a table that contains itself still comes to an
                // end.
                if (lua_type(L, -1) == LUA_TTABLE && depth < MAX_TABLE_DEPTH)
                    AppendTableTexts(L, -1, texts, depth + 1);
                else if (ScalarText(L, -1, &text))
                    texts->push_back(text);
                else
                    LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unsupported value type '%d'", lua_type(L, -1));
                // Leaves the key for lua_next. Only values are ever converted to text here, since
                // changing a key in place would confuse the walk.
                lua_pop(L, 1);
            }
        }

        // Returns false and keeps *out when the entry is absent or not a string, so a content
        // field holds its default.
        bool GetText(lua_State* L, int index, const char* key, std::string* out)
        {
            if (!GetTableValue(L, index, key, LUA_TSTRING))
                return false;
            lua_getfield(L, index, key);
            *out = lua_tostring(L, -1);
            lua_pop(L, 1);
            return true;
        }

        bool GetNumber(lua_State* L, int index, const char* key, double* out)
        {
            if (!GetTableValue(L, index, key, LUA_TNUMBER))
                return false;
            lua_getfield(L, index, key);
            *out = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return true;
        }

        bool GetTexts(lua_State* L, int index, const char* key, std::vector<std::string>* out)
        {
            if (!GetTableValue(L, index, key, LUA_TTABLE))
                return false;
            lua_getfield(L, index, key);
            // Cleared only once the entry is known to be a table, so a missing one keeps what *out
            // held, while an empty table empties it.
            out->clear();
            AppendTableTexts(L, -1, out);
            lua_pop(L, 1);
            return true;
        }

        std::vector<std::string> SplitAtCommas(const std::string& text)
        {
            // Gives one part more than there are commas and trims nothing: "1,22" gives "1" and
            // "22", "a,,b" has an empty middle part, and an empty text gives one empty part.
            std::vector<std::string> parts;
            size_t start = 0;
            for (;;)
            {
                size_t comma = text.find(',', start);
                parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    return parts;
                start = comma + 1;
            }
        }

        SocialSdk::ShareLinkContent ShareContent(lua_State* L, int index)
        {
            SocialSdk::ShareLinkContent content;
            GetText(L, index, "link", &content.m_ContentURL);
            GetTexts(L, index, "people_ids", &content.m_PeopleIDs);
            GetText(L, index, "place_id", &content.m_PlaceID);
            GetText(L, index, "ref", &content.m_Ref);
            return content;
        }

        int32_t ActionType(double value)
        {
            // Compared as doubles without rounding, so 2 selects SEND but 2.5 matches nothing and
            // ends as NONE, like any unknown number.
            if (value == GAMEREQUEST_ACTIONTYPE_SEND)
                return SocialSdk::GAME_REQUEST_ACTION_SEND;
            if (value == GAMEREQUEST_ACTIONTYPE_ASKFOR)
                return SocialSdk::GAME_REQUEST_ACTION_ASK_FOR;
            if (value == GAMEREQUEST_ACTIONTYPE_TURN)
                return SocialSdk::GAME_REQUEST_ACTION_TURN;
            return SocialSdk::GAME_REQUEST_ACTION_NONE;
        }

        int32_t Filter(double value)
        {
            if (value == GAMEREQUEST_FILTER_APPUSERS)
                return SocialSdk::GAME_REQUEST_FILTER_APP_USERS;
            if (value == GAMEREQUEST_FILTER_APPNONUSERS)
                return SocialSdk::GAME_REQUEST_FILTER_APP_NON_USERS;
            return SocialSdk::GAME_REQUEST_FILTER_NONE;
        }

        SocialSdk::GameRequestContent GameRequestContent(lua_State* L, int index)
        {
            SocialSdk::GameRequestContent content;
            double number = 0;
            GetText(L, index, "title", &content.m_Title);
            GetText(L, index, "message", &content.m_Message);
            // 0 matches no action type, so an absent entry becomes NONE; the filters are handled
            // in the same way.
            content.m_ActionType = ActionType(GetNumber(L, index, "action_type", &number) ? number : 0);
            number = 0;
            content.m_Filters = Filter(GetNumber(L, index, "filters", &number) ? number : 0);
            GetText(L, index, "data", &content.m_Data);
            GetText(L, index, "object_id", &content.m_ObjectID);
            GetTexts(L, index, "suggestions", &content.m_RecipientSuggestions);
            std::string to;
            // "to" is a single text with commas between the recipients.
            if (GetText(L, index, "to", &to))
                content.m_Recipients = SplitAtCommas(to);
            // Has to come after "to": a "recipients" table replaces the split list. With "to" as
            // "1,2" and a "recipients" table holding "3", only "3" is left; without the table, "1"
            // and "2" stay.
            GetTexts(L, index, "recipients", &content.m_Recipients);
            return content;
        }

        // The user-facing message of a deferred-link error.
        std::string ErrorMessage(const SocialSdk::Error& error)
        {
            // Prefers the localized description, then the developer message, and uses the error's
            // own message when the user info has neither.
            auto entry = error.m_UserInfo.find(SocialSdk::ErrorLocalizedDescriptionKey);
            if (entry == error.m_UserInfo.end())
                entry = error.m_UserInfo.find(SocialSdk::ErrorDeveloperMessageKey);
            return entry != error.m_UserInfo.end() ? entry->second : error.m_Message;
        }

        // Called once by the SDK, on any thread.
        void DeferredAppLinkCallback(dmScript::LuaCallbackInfo* callback, const std::string* url, const SocialSdk::Error* error)
        {
            // Each path through this function queues exactly one command, so the callback gets a
            // single answer. Errors go out as JSON made by ErrorJson, unlike the plain error texts
            // of the dialogs.
            if (error)
            {
                QueueCommand(MakeCommand(COMMAND_TYPE_JSON_RESULT, callback, 0, 0, ErrorJson(ErrorMessage(*error)).c_str()));
                return;
            }
            // Neither error nor URL means there was no deferred link, which the script sees as an
            // empty object and not as an error.
            if (!url)
            {
                QueueCommand(MakeCommand(COMMAND_TYPE_JSON_RESULT, callback, 0, "{}", 0));
                return;
            }
            dmJson::Object data;
            // The whole URL is included even when it cannot be parsed as an app link; "extras" and
            // "target_url" are added only when parsing succeeds and they are not empty.
            data.Text("ref", *url);
            SocialSdk::InboundAppLink link;
            if (SocialSdk::ParseInboundAppLink(*url, &link))
            {
                if (!link.m_Extras.empty())
                    data.Member("extras", TextObject(link.m_Extras));
                if (!link.m_TargetURL.empty())
                    data.Text("target_url", link.m_TargetURL);
            }
            std::string json, failure;
            if (WriteJson(data, &json, &failure))
                QueueCommand(MakeCommand(COMMAND_TYPE_JSON_RESULT, callback, 0, json.c_str(), 0));
            else
                QueueCommand(MakeCommand(COMMAND_TYPE_JSON_RESULT, callback, 0, 0, ErrorJson(failure).c_str()));
        }
    }

    int Social_ShowDialog(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 0);
        // The arguments are checked before the callback is created: a Lua error raised later would
        // skip the code that passes it on, and nothing would own it.
        HashValue64 type = dmHashString64(luaL_checkstring(L, 1));
        luaL_checktype(L, 2, LUA_TTABLE);
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 3);
        if (!callback)
            return 0;
        SocialAppDelegate* delegate = GetSocial().m_Delegate;
        // Stored before the dialog is shown, so that an outcome delivered at once finds it. Both
        // kinds of dialog share this slot, and the callback of an earlier dialog still waiting
        // there is destroyed.
        delegate->SetDialogCallback(callback);
        // The type is compared by hash; "apprequest" and "apprequests" open the same dialog.
        if (type == dmHashString64("feed"))
        {
            SocialSdk::ShowShareDialog(ShareContent(L, 2), delegate->ShareDelegate());
        }
        else if (type == dmHashString64("apprequests") || type == dmHashString64("apprequest"))
        {
            SocialSdk::ShowGameRequestDialog(GameRequestContent(L, 2), delegate->GameRequestDelegate());
        }
        else
        {
            // no dialog will answer: the callback leaves the slot with the error
            QueueCommand(MakeCommand(COMMAND_TYPE_JSON_RESULT, delegate->TakeDialogCallback(), 0, 0, "Invalid dialog type"));
        }
        return 0;
    }

    int Social_DeferredDeepLink(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 1);
        if (!callback)
            return 0;
        // The lambda carries the callback itself, so this request leaves the dialog slot untouched
        // and several requests can be under way. The Lua state is not captured, because the answer
        // may come on any thread and reaches the script through the command queue.
        SocialSdk::FetchDeferredAppLink([callback](const std::string* url, const SocialSdk::Error* error) {
            DeferredAppLinkCallback(callback, url, error);
        });
        return 0;
    }
}
