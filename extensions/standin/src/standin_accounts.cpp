// Test controls of the account, review, crash-reporter, sign-in, support-chat and tracking stand-ins.
// Main thread (Lua).

#include "standin_accounts.h"

#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "adsupport/identifier_manager.h"
#include "apptrackingtransparency/tracking_manager.h"
#include "crashreportersdk/crash_reporter_sdk.h"
#include "authenticationservices/authentication_services.h"
#include "foundation/foundation.h"
#include "gamekit/gamekit.h"
#include "storekit/storekit.h"
#include "script/script.h"
#include "supportchatsdk/support_chat_sdk.h"

namespace dmStandin
{
    namespace
    {
        // Index 1 is absolute, so this works whatever else lies on the stack. lua_isstring also
        // accepts numbers, so player_id = 42 reads as "42"; a missing field or a table reads as
        // empty text. The text is copied by length before the pop, because the characters belong
        // to Lua.
        std::string TextField(lua_State* L, const char* key)
        {
            lua_getfield(L, 1, key);
            size_t length = 0;
            const char* chars = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : 0;
            std::string text = chars ? std::string(chars, length) : std::string();
            lua_pop(L, 1);
            return text;
        }

        // TextField gives empty text for both an absent field and "", so callers that must tell
        // them apart ask here first. A field set to false still counts as present.
        bool HasField(lua_State* L, const char* key)
        {
            lua_getfield(L, 1, key);
            bool has = !lua_isnil(L, -1);
            lua_pop(L, 1);
            return has;
        }

        // Lua truth applies: a missing field is false, while 0 and "" are true.
        bool BoolField(lua_State* L, const char* key)
        {
            lua_getfield(L, 1, key);
            bool value = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            return value;
        }

        // An unknown name is raised once its copy is gone: a Lua error
        // skips destructors.
        int32_t ThreadField(lua_State* L)
        {
            {
                std::string thread = TextField(L, "thread");
                if (thread.empty() || thread == "calling")
                    return DISPATCH_CALLING_THREAD;
                if (thread == "background")
                    return DISPATCH_BACKGROUND;
                if (thread == "main")
                    return DISPATCH_MAIN_QUEUE;
                // lua_pushfstring copies the name into a Lua string, so the message outlives the
                // std::string that dies at the closing brace.
                lua_pushfstring(L, "unknown thread \"%s\"", thread.c_str());
            }
            return lua_error(L);
        }

        // An absent field returns the fallback unchecked. A given one must lie in 0-3, so 4 raises
        // an error that names the field.
        int32_t StatusField(lua_State* L, const char* key, int32_t fallback)
        {
            if (!HasField(L, key))
                return fallback;
            lua_getfield(L, 1, key);
            int32_t status = dmScript::CheckInteger<int32_t>(L, -1, key);
            lua_pop(L, 1);
            if (status < 0 || status > 3)
                return luaL_error(L, "%s: status %d is not 0-3", key, status);
            return status;
        }

        void PushLines(lua_State* L, const std::vector<std::string>& lines)
        {
            lua_createtable(L, (int)lines.size(), 0);
            for (size_t i = 0; i < lines.size(); ++i)
            {
                lua_pushlstring(L, lines[i].data(), lines[i].size());
                // Lua lists start at 1, so lines[0] lands at index 1.
                lua_rawseti(L, -2, (int)i + 1);
            }
        }
    }

    int ReviewRequests(lua_State* L)
    {
        lua_pushinteger(L, SKStandinReviewRequests());
        return 1;
    }

    int CrashReporterCalls(lua_State* L)
    {
        // The lines are copied into the Lua table before the clear; the other order would lose
        // them.
        PushLines(L, CrashReporterSdkRecorded());
        CrashReporterSdkClearRecorded();
        return 1;
    }

    int GameKitPlayer(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        int32_t thread = ThreadField(L); // may raise: read before the copies
        GKStandinPlayer player;
        // The fields are set from this table alone: one left out becomes false, empty or 0 and
        // does not keep its value from an earlier call.
        player.m_SignedIn = BoolField(L, "signed_in");
        player.m_Underage = BoolField(L, "underage");
        player.m_PlayerID = TextField(L, "player_id");
        player.m_GamePlayerID = TextField(L, "game_player_id");
        player.m_TeamPlayerID = TextField(L, "team_player_id");
        player.m_Alias = TextField(L, "alias");
        player.m_DisplayName = TextField(L, "display_name");
        lua_getfield(L, 1, "error_code");
        player.m_SignInErrorCode = (int32_t)lua_tointeger(L, -1);
        lua_pop(L, 1);
        player.m_SignInErrorText = TextField(L, "error_text");
        player.m_AnswerThread = thread;
        GKStandinSetPlayer(player);
        return 0;
    }

    int GameKitFinishSignIn(lua_State*)
    {
        GKStandinFinishSignIn();
        return 0;
    }

    int GameKitPendingSignatures(lua_State* L)
    {
        lua_pushinteger(L, GKStandinPendingSignatures());
        return 1;
    }

    int GameKitAnswerSignature(lua_State* L)
    {
        int n = dmScript::CheckInteger<int32_t>(L, 1);
        if (n < 1 || !GKStandinAnswerSignature((uint32_t)(n - 1), lua_toboolean(L, 2) != 0))
            return luaL_error(L, "no pending signature %d", n);
        return 0;
    }

    int SignInScenario(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        int32_t thread = ThreadField(L); // may raise: read before the copies
        ASStandinScenario s;
        // Without "outcome" the struct's own default stays.
        if (HasField(L, "outcome"))
            s.m_Outcome = TextField(L, "outcome");
        AuthenticationServices::AppleIDCredential& c = s.m_Credential;
        // The separate flags keep a withheld value apart from an empty one: email = "" sets
        // m_HasEmail and leaves the text empty.
        c.m_HasUser = HasField(L, "user");
        c.m_User = TextField(L, "user");
        c.m_HasIdentityToken = HasField(L, "token");
        std::string token = TextField(L, "token"), code = TextField(L, "code");
        c.m_IdentityToken.assign(token.begin(), token.end());
        c.m_AuthorizationCode.assign(code.begin(), code.end());
        c.m_HasNames = HasField(L, "family_name");
        c.m_FamilyName = TextField(L, "family_name");
        c.m_GivenName = TextField(L, "given_name");
        c.m_HasEmail = HasField(L, "email");
        c.m_Email = TextField(L, "email");
        if (HasField(L, "error_code"))
        {
            lua_getfield(L, 1, "error_code");
            s.m_ErrorCode = (int32_t)lua_tointeger(L, -1);
            lua_pop(L, 1);
            s.m_ErrorText = TextField(L, "error_text");
        }
        lua_getfield(L, 1, "states");
        if (lua_istable(L, -1))
        {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0)
            {
                // lua_type is used, not lua_isstring, because lua_tostring would convert a number
                // key in place and confuse lua_next.
                if (lua_type(L, -2) == LUA_TSTRING)
                    s.m_States[lua_tostring(L, -2)] = (int32_t)lua_tointeger(L, -1);
                // Drops the value and keeps the key, which lua_next needs for its next step.
                lua_pop(L, 1);
            }
        }
        // Removes "states" itself, which was pushed whether or not it is a table.
        lua_pop(L, 1);
        s.m_AnswerThread = thread;
        ASStandinSetScenario(s);
        return 0;
    }

    int SignInRecorded(lua_State* L)
    {
        PushLines(L, ASStandinRecorded());
        return 1;
    }

    int SupportChatCalls(lua_State* L)
    {
        PushLines(L, SupportChatSdkRecorded());
        SupportChatSdkClearRecorded();
        return 1;
    }

    int TrackingScenario(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        ATTStandinScenario s;
        // The struct's defaults serve as fallbacks, so an omitted status or answer leaves them as
        // they are.
        s.m_Status = StatusField(L, "status", s.m_Status);
        s.m_Answer = StatusField(L, "answer", s.m_Answer);
        s.m_AnswerThread = ThreadField(L);
        // Applied after the checks above, so a bad status or thread name raises before the
        // identifier changes.
        if (HasField(L, "identifier"))
            ASIStandinSetIdentifier(TextField(L, "identifier"));
        ATTStandinSetScenario(s);
        return 0;
    }

    int TrackingRecorded(lua_State* L)
    {
        lua_createtable(L, 0, 3);
        PushLines(L, ATTStandinRecorded());
        // lua_setfield pops the list, which leaves the result table on top for the fields that
        // follow.
        lua_setfield(L, -2, "requests");
        dmScript::SetField(L, "identifier_reads", ASIStandinReads());
        dmScript::SetField(L, "adnetwork_registrations", SKStandinAdNetworkRegistrations());
        return 1;
    }
}
