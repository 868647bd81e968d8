// The extension "GameAccountExt" and its Lua module gameaccount: the game
// service's local player, its authentication and identity signatures.
// Platform answers are moved to the main queue before they reach scripts.

#include <assert.h>

#include <algorithm>
#include <string>
#include <vector>

// Lua calls enter through the module table at the end, where most getters first demand a signed-in
// player, and go on to the local player object. Answers come back through handlers that copy their
// data, hop to the main queue and invoke a Lua callback there. One authentication callback lives
// in a global and is reused, while signature requests each own a record in a list. That list
// decides whether a late answer may still be delivered, so Finalize empties it.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "foundation/foundation.h"
#include "gamekit/gamekit.h"
#include "ravix_lua_callback.h"
#include "script/script_fields.h"
#include "uikit/shell_uikit.h"

namespace GameAccount
{
    const char LOG_DOMAIN[] = "GAMEACCOUNTEXT";

    // Created by the first SetAuthCallback and rebound by later ones. The platform handler does
    // not capture it but reads it when an answer is delivered, so a newly set function takes
    // effect for answers still queued.
    ravix::Lua::Callback*              s_auth_callback;
    // Owns the records of signature requests not yet answered. A record leaves the list just
    // before its callback runs, or in Finalize.
    std::vector<ravix::Lua::Callback*> s_signature_callbacks;

    void PushError(lua_State* L, int32_t code, const std::string& description)
    {
        lua_createtable(L, 0, 2);
        dmScript::SetField(L, "code", code);
        dmScript::SetField(L, "description", description.data(), description.size());
    }

    // Carries one authentication answer to Lua as two values: the signed-in state, then an error
    // table or nil.
    class AuthCallbackParams : public ravix::Lua::CallbackParams
    {
    public:
        bool        m_Authenticated = false;
        int32_t     m_ErrorCode = 0;
        std::string m_ErrorDescription;

        int32_t PushToStack(lua_State* L) override
        {
            lua_pushboolean(L, m_Authenticated);
            // Code 0 stands for no error, so the description is passed on only with a nonzero
            // code.
            if (m_ErrorCode != 0)
                PushError(L, m_ErrorCode, m_ErrorDescription);
            else
                lua_pushnil(L);
            return 2;
        }
    };

    // Carries one signature answer to Lua as two values: a data table and nil, or nil and an error
    // table. It holds copies of the bytes, because it outlives the platform call that supplied
    // them.
    class GenSignatureCallbackParams : public ravix::Lua::CallbackParams
    {
    public:
        std::string m_PublicKeyUrl;
        std::string m_Signature;
        std::string m_Salt;
        uint64_t    m_Timestamp = 0;
        int32_t     m_ErrorCode = 0;
        std::string m_ErrorDescription;

        void SetData(const char* url, const uint8_t* signature, size_t signature_length, const uint8_t* salt,
                     size_t salt_length, uint64_t timestamp)
        {
            m_PublicKeyUrl = url ? url : "";
            // Signature and salt are raw bytes that may contain zeros, so they are kept and pushed
            // with explicit lengths.
            m_Signature.assign((const char*)signature, signature_length);
            m_Salt.assign((const char*)salt, salt_length);
            m_Timestamp = timestamp;
        }

        int32_t PushToStack(lua_State* L) override
        {
            if (m_ErrorCode != 0)
            {
                lua_pushnil(L);
                PushError(L, m_ErrorCode, m_ErrorDescription);
                return 2;
            }
            lua_createtable(L, 0, 4);
            dmScript::SetField(L, "public_key_url", m_PublicKeyUrl.data(), m_PublicKeyUrl.size());
            dmScript::SetField(L, "signature", m_Signature.data(), m_Signature.size());
            dmScript::SetField(L, "salt", m_Salt.data(), m_Salt.size());
            // Lua numbers are doubles here, which hold integers exactly up to 2^53, or
            // 9007199254740992; larger timestamps would be rounded.
            dmScript::SetField(L, "timestamp", (double)m_Timestamp);
            lua_pushnil(L);
            return 2;
        }
    };

    int Initialize()
    {
        return 0;
    }

    void InvokeAuth(bool authenticated, const GKError* error)
    {
        AuthCallbackParams params;
        params.m_Authenticated = authenticated;
        if (error)
        {
            params.m_ErrorCode = error->m_Code;
            params.m_ErrorDescription = error->m_LocalizedDescription;
        }
        if (s_auth_callback && s_auth_callback->IsBound())
            s_auth_callback->invoke(params);
    }

    void OnAuthenticate(UIViewController* controller, const GKError* error)
    {
        // Read when the answer is handled on the main queue, so it reflects the state at that
        // moment.
        bool authenticated = GKLocalPlayer::LocalPlayer()->IsAuthenticated();
        UIWindow* window = UIKitKeyWindow();
        // When sign-in needs the player's input, the platform supplies a controller to show. The
        // Lua callback is still invoked below, so a script can first hear false and later true
        // from the same registration.
        if (controller && window && window->RootViewController())
            window->RootViewController()->PresentViewController(controller, true, 0);
        InvokeAuth(authenticated, error);
    }

    void SetAuthCallback(lua_State* L)
    {
        if (!s_auth_callback)
            s_auth_callback = new ravix::Lua::Callback(L, 1);
        else
            s_auth_callback->setup(L, 1);
        GKLocalPlayer::LocalPlayer()->SetAuthenticateHandler([](UIViewController* controller, const GKError* error) {
            // The error is copied because the block runs after this handler has returned. A copy
            // cannot express a null pointer, hence the separate flag.
            GKError copy = error ? *error : GKError{0, ""};
            bool has_error = error != 0;
            if (controller)
                controller->Retain();
            DispatchAsyncMain([controller, copy, has_error]() {
                OnAuthenticate(controller, has_error ? &copy : 0);
                if (controller)
                    controller->Release();
            });
        });
        // A player who is already signed in is reported at once, without waiting for the handler.
        if (GKLocalPlayer::LocalPlayer()->IsAuthenticated() && s_auth_callback->IsBound())
            InvokeAuth(true, 0);
    }

    void OnSignature(ravix::Lua::Callback* record, GenSignatureCallbackParams& params)
    {
        // Compares pointers without reading the record, because Finalize may have deleted it in
        // the meantime. An answer whose record is no longer listed is dropped.
        auto it = std::find(s_signature_callbacks.begin(), s_signature_callbacks.end(), record);
        if (it == s_signature_callbacks.end())
            return;
        // Removed before the invoke: the script may ask for another signature from inside its
        // callback, which grows the vector and would invalidate the iterator.
        s_signature_callbacks.erase(it);
        record->invoke(params);
        record->release();
        delete record;
    }

    void GenerateIdentityVerificationSignature(lua_State* L)
    {
        ravix::Lua::Callback* record = new ravix::Lua::Callback(L, 1);
        // Without a function there is nobody to answer, so the request is logged and never sent.
        if (!record->IsBound())
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", "generate_identity_verification_signature with no callback");
            delete record;
            return;
        }
        // Listed before the request goes out, so that OnSignature can find the record however soon
        // the answer comes.
        s_signature_callbacks.push_back(record);
        GKLocalPlayer::LocalPlayer()->GenerateIdentityVerificationSignature(
            [record](const char* url, const uint8_t* signature, size_t signature_length, const uint8_t* salt,
                     size_t salt_length, uint64_t timestamp, const GKError* error) {
                // Filled inside the handler, while the platform's pointers can still be read; the
                // queued block then carries its own copy.
                GenSignatureCallbackParams params;
                if (error)
                {
                    params.m_ErrorCode = error->m_Code;
                    params.m_ErrorDescription = error->m_LocalizedDescription;
                }
                else
                    params.SetData(url, signature, signature_length, salt, salt_length, timestamp);
                DispatchAsyncMain([record, params]() mutable { OnSignature(record, params); });
            });
    }

    void Finalize()
    {
        if (s_auth_callback)
            s_auth_callback->release();
        // Requests still open are released unanswered. Clearing the list afterwards makes
        // OnSignature ignore blocks that are still queued for them.
        for (ravix::Lua::Callback* record : s_signature_callbacks)
        {
            record->release();
            delete record;
        }
        s_signature_callbacks.clear();
    }
}

namespace
{
    void CheckAuthenticated(lua_State* L)
    {
        // luaL_error does not return, so code after a call to this function runs only for a
        // signed-in player.
        if (!GKLocalPlayer::LocalPlayer()->IsAuthenticated())
            luaL_error(L, "GameAccount Player is not authenticated");
    }

    int PushText(lua_State* L, const char* text)
    {
        // An identifier or name the platform does not supply becomes nil in Lua.
        if (text)
            lua_pushstring(L, text);
        else
            lua_pushnil(L);
        return 1;
    }

    int SetAuthCallback(lua_State* L)
    {
        GameAccount::SetAuthCallback(L);
        return 0;
    }

    int GenerateSignature(lua_State* L)
    {
        // Checked first, so a player who is not signed in gets a Lua error and no record is
        // created.
        CheckAuthenticated(L);
        GameAccount::GenerateIdentityVerificationSignature(L);
        return 0;
    }

    int IsAuthenticated(lua_State* L)
    {
        lua_pushboolean(L, GKLocalPlayer::LocalPlayer()->IsAuthenticated());
        return 1;
    }

    int IsUnderage(lua_State* L)
    {
        CheckAuthenticated(L);
        lua_pushboolean(L, GKLocalPlayer::LocalPlayer()->IsUnderage());
        return 1;
    }

    int GetPlayerId(lua_State* L)
    {
        // Kept for the life of the process, so the notice is logged once. It comes before the
        // sign-in check and therefore appears even when that first call raises.
        static bool warned = false;
        if (!warned)
        {
            warned = true;
            LogInternal(LOG_SEVERITY_ERROR, GameAccount::LOG_DOMAIN, "%s: %s", "playerID is deprecated",
                        "use get_game_player_id or get_team_player_id (the game service's documentation of GKPlayer)");
        }
        CheckAuthenticated(L);
        return PushText(L, GKLocalPlayer::LocalPlayer()->PlayerID());
    }

    int GetGamePlayerId(lua_State* L)
    {
        CheckAuthenticated(L);
        return PushText(L, GKLocalPlayer::LocalPlayer()->GamePlayerID());
    }

    int GetTeamPlayerId(lua_State* L)
    {
        CheckAuthenticated(L);
        return PushText(L, GKLocalPlayer::LocalPlayer()->TeamPlayerID());
    }

    int GetAlias(lua_State* L)
    {
        CheckAuthenticated(L);
        return PushText(L, GKLocalPlayer::LocalPlayer()->Alias());
    }

    int GetDisplayName(lua_State* L)
    {
        CheckAuthenticated(L);
        return PushText(L, GKLocalPlayer::LocalPlayer()->DisplayName());
    }

    // Only set_auth_callback and is_authenticated work before sign-in; the others raise an error.
    // The zero pair ends the list for luaL_register.
    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"set_auth_callback", SetAuthCallback},
        {"generate_identity_verification_signature", GenerateSignature},
        {"is_authenticated", IsAuthenticated},
        {"is_underage", IsUnderage},
        {"get_player_id", GetPlayerId},
        {"get_game_player_id", GetGamePlayerId},
        {"get_team_player_id", GetTeamPlayerId},
        {"get_alias", GetAlias},
        {"get_display_name", GetDisplayName},
        {0, 0},
    };

    ExtensionResult InitializeGameAccount(ExtensionParams* params)
    {
        int result = GameAccount::Initialize();
        if (result != 0)
            return result;
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "gameaccount", MODULE_FUNCTIONS);
        // luaL_register leaves the module table on the stack, and the engine's state must be
        // handed back at its former height.
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        LogInternal(LOG_SEVERITY_INFO, GameAccount::LOG_DOMAIN, "Extension '%s' is initialized", "gameaccount");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeGameAccount(ExtensionParams*)
    {
        GameAccount::Finalize();
        return EXTENSION_RESULT_OK;
    }
}

// Static because registration is given its address and the engine uses it after GameAccountExt
// returns.
static ExtensionDescBuffer g_GameAccountDesc;

void GameAccountExt()
{
    ExtensionRegister(&g_GameAccountDesc, sizeof(g_GameAccountDesc), "GameAccountExt", ExtensionAppInitializeNothing, 0,
                      InitializeGameAccount, FinalizeGameAccount, 0, 0);
}
