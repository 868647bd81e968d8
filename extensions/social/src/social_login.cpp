// Login with permissions or a tracking preference, the current tokens and
// permissions, the default audience and the user's profile.

#include "social_private.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "script/script.h"
#include "socialsdk/social_sdk.h"

#include "social_app_delegate.h"

#define LOG_DOMAIN "SOCIALEXTEXTERNAL"

namespace dmSocial
{
    namespace
    {
        // Size of the pointer array in CopyPermissions, passed as the capacity too, so permissions
        // beyond the first 128 are not copied.
        const int MAX_PERMISSIONS = 128;
        const int32_t AUDIENCE_ONLYME = 2;
        const int32_t AUDIENCE_EVERYONE = 4;
        const int32_t LOGIN_TRACKING_ENABLED = 2;

        // Maps the script's audience number to the SDK's: 2 gives only me and 4 gives everyone.
        // Any other number, such as 3 or 7, falls through to friends instead of raising an error.
        int32_t SdkAudience(int32_t audience)
        {
            if (audience == AUDIENCE_ONLYME)
                return SocialSdk::AUDIENCE_ONLY_ME;
            if (audience == AUDIENCE_EVERYONE)
                return SocialSdk::AUDIENCE_EVERYONE;
            return SocialSdk::AUDIENCE_FRIENDS;
        }

        // Called once per login by the SDK, on any thread.
        void LoginCallback(dmScript::LuaCallbackInfo* callback, const SocialSdk::LoginResult& result)
        {
            // An SDK error and a cancelled login share one state, so a script can tell them apart
            // only by the error text. MakeCommand copies that text, so the queued command doesn't
            // depend on result staying alive.
            if (result.m_Outcome == SocialSdk::LOGIN_ERROR)
                QueueCommand(MakeCommand(COMMAND_TYPE_LOGIN, callback, STATE_CLOSED_LOGIN_FAILED, 0, result.m_Error.m_Message.c_str()));
            else if (result.m_Outcome == SocialSdk::LOGIN_CANCELLED)
                QueueCommand(MakeCommand(COMMAND_TYPE_LOGIN, callback, STATE_CLOSED_LOGIN_FAILED, 0, "Login was cancelled"));
            else
                QueueCommand(MakeCommand(COMMAND_TYPE_LOGIN, callback, STATE_OPEN, 0, 0));
        }

        // The returned function holds the bare callback pointer. Ownership moves to the command
        // that LoginCallback queues, which is why the completion may run only once.
        std::function<void(const SocialSdk::LoginResult&)> LoginCompletion(dmScript::LuaCallbackInfo* callback)
        {
            return [callback](const SocialSdk::LoginResult& result) { LoginCallback(callback, result); };
        }

        // False when there is no token at all, so a first login takes the normal LogIn path and
        // not the reauthorization.
        bool DataAccessExpired()
        {
            std::shared_ptr<const SocialSdk::AccessToken> token = SocialSdk::CurrentAccessToken();
            return token && token->m_DataAccessExpired;
        }

        // The permissions of the table at index, or false (the callback
        // destroyed) when a value is neither text nor number.
        bool CopyPermissions(lua_State* L, int index, dmScript::LuaCallbackInfo* callback, std::vector<std::string>* permissions)
        {
            // Left uninitialised: only the first count entries are filled, and none may be read or
            // freed when count is negative.
            char* copies[MAX_PERMISSIONS];
            int count = luaTableToCArray(L, index, copies, MAX_PERMISSIONS);
            if (count < 0)
            {
                // The callback goes here because the callers raise a Lua error right after a false
                // result and have no later chance to release it.
                dmScript::DestroyCallback(callback);
                return false;
            }
            for (int i = 0; i < count; ++i)
            {
                // The vector takes its own copy of the text, so the C string can be freed at once.
                permissions->push_back(copies[i]);
                free(copies[i]);
            }
            return true;
        }

        void PushText(lua_State* L, const char* key, const std::string& value)
        {
            // An empty text leaves the key out, so the script reads nil for it and not "".
            if (value.empty())
                return;
            dmScript::SetField(L, key, value.data(), value.size());
        }

        void PushDate(lua_State* L, const char* key, double seconds)
        {
            // Zero stands for "no date" and leaves the key out, so a date of exactly 0 can't be
            // told from a missing one.
            if (seconds == 0)
                return;
            dmScript::SetField(L, key, seconds);
        }

        void PushLocation(lua_State* L, const char* key, const SocialSdk::ProfileLocation& location)
        {
            // One filled field is enough to create the table: a location with just a name becomes
            // a table with name and no id.
            if (location.m_ID.empty() && location.m_Name.empty())
                return;
            lua_createtable(L, 0, 2);
            PushText(L, "id", location.m_ID);
            PushText(L, "name", location.m_Name);
            // Pops the location table and stores it in the profile table below it, which is on top
            // again for the next field.
            lua_setfield(L, -2, key);
        }

        // Leaves exactly one new table on the stack. The helpers expect that table on top and must
        // leave it there, since each of them writes to whatever table is on top.
        void PushProfile(lua_State* L, const SocialSdk::Profile& profile)
        {
            lua_newtable(L);
            PushText(L, "userID", profile.m_UserID);
            PushText(L, "firstName", profile.m_FirstName);
            PushText(L, "middleName", profile.m_MiddleName);
            PushText(L, "lastName", profile.m_LastName);
            PushText(L, "name", profile.m_Name);
            PushText(L, "email", profile.m_Email);
            PushText(L, "gender", profile.m_Gender);
            PushText(L, "linkURL", profile.m_LinkURL);
            PushText(L, "imageURL", profile.m_ImageURL);
            PushDate(L, "refreshDate", profile.m_RefreshDate);
            PushDate(L, "birthday", profile.m_Birthday);
            PushLocation(L, "location", profile.m_Location);
            PushLocation(L, "hometown", profile.m_Hometown);
            // The flag decides, not the values, so a minimum age of 0 still reaches the script.
            if (profile.m_HasAgeRange)
            {
                lua_createtable(L, 0, 2);
                dmScript::SetField(L, "min", profile.m_AgeMin);
                dmScript::SetField(L, "max", profile.m_AgeMax);
                lua_setfield(L, -2, "ageRange");
            }
            if (!profile.m_FriendIDs.empty())
            {
                lua_createtable(L, (int)profile.m_FriendIDs.size(), 0);
                for (size_t i = 0; i < profile.m_FriendIDs.size(); ++i)
                {
                    lua_pushstring(L, profile.m_FriendIDs[i].c_str());
                    // Lua arrays start at 1, so the friend at index 0 goes to slot 1. The call
                    // also pops the text.
                    lua_rawseti(L, -2, (int)i + 1);
                }
                lua_setfield(L, -2, "friendIDs");
            }
        }

        // Pushes the text, or nil when it is empty.
        void PushTextOrNil(lua_State* L, const std::string& text)
        {
            if (text.empty())
                lua_pushnil(L);
            else
                lua_pushlstring(L, text.data(), text.size());
        }

        // Reads and clears the pending callback under one lock. When a load completion and another
        // answer arrive together on different threads, one gets the pointer and the other gets
        // null, so the callback is answered once.
        dmScript::LuaCallbackInfo* TakePendingProfileCallback()
        {
            Social& s = GetSocial();
            dmMutex::Lock(s.m_ProfileMutex);
            dmScript::LuaCallbackInfo* callback = s.m_ProfileCallback;
            s.m_ProfileCallback = 0;
            dmMutex::Unlock(s.m_ProfileMutex);
            return callback;
        }
    }

    void QueueProfileResult(int16_t state, const char* error)
    {
        // Without a pending callback the result is dropped. Otherwise the callback now belongs to
        // the queued command.
        dmScript::LuaCallbackInfo* callback = TakePendingProfileCallback();
        if (callback)
            QueueCommand(MakeCommand(COMMAND_TYPE_PROFILE, callback, state, 0, error));
    }

    int Social_LoginWithPermissions(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 0);
        luaL_checktype(L, 1, LUA_TTABLE);
        int32_t audience = dmScript::CheckInteger<int32_t>(L, 2);
        // Created only after the other arguments are checked: a failed check leaves the function
        // at once, and a callback made earlier would never be destroyed.
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 3);
        if (!callback)
            return 0;
        std::vector<std::string> permissions;
        if (!CopyPermissions(L, 1, callback, &permissions))
            return DM_LUA_ERROR("Social permissions must be strings");
        SocialSdk::LoginManager* login = GetSocial().m_Login;
        // With expired data access the current login is renewed instead. The permissions and
        // audience given by the script are not used on this path.
        if (DataAccessExpired())
        {
            login->ReauthorizeDataAccess(LoginCompletion(callback));
            return 0;
        }
        // LogIn takes no audience, so it has to be set on the manager beforehand.
        login->SetDefaultAudience(SdkAudience(audience));
        login->LogIn({permissions, SocialSdk::TRACKING_ENABLED, ""}, LoginCompletion(callback));
        return 0;
    }

    int Social_LoginWithTrackingPreference(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 0);
        int32_t tracking = dmScript::CheckInteger<int32_t>(L, 1);
        luaL_checktype(L, 2, LUA_TTABLE);
        const char* nonce = luaL_checkstring(L, 3);
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 4);
        if (!callback)
            return 0;
        std::vector<std::string> permissions;
        if (!CopyPermissions(L, 2, callback, &permissions))
            return DM_LUA_ERROR("Social permissions must be strings");
        SocialSdk::LoginManager* login = GetSocial().m_Login;
        // Renewal is tried only when tracking is enabled. A limited login goes on to LogIn even if
        // the current token's data access has expired.
        if (tracking == LOGIN_TRACKING_ENABLED && DataAccessExpired())
        {
            login->ReauthorizeDataAccess(LoginCompletion(callback));
            return 0;
        }
        // Only the value 2 enables tracking; any other number, such as 0 or 1, gives a limited
        // login.
        int32_t choice = tracking == LOGIN_TRACKING_ENABLED ? SocialSdk::TRACKING_ENABLED : SocialSdk::TRACKING_LIMITED;
        login->LogIn({permissions, choice, nonce}, LoginCompletion(callback));
        return 0;
    }

    int Social_Logout(lua_State* L)
    {
        CheckInitialized(L);
        // m_Login is used without a null check, which relies on CheckInitialized having raised an
        // error otherwise.
        GetSocial().m_Login->LogOut();
        return 0;
    }

    int Social_AccessToken(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        std::shared_ptr<const SocialSdk::AccessToken> token = SocialSdk::CurrentAccessToken();
        // A token whose data access has expired is reported as nil, as if nobody were logged in.
        // Social_Permissions makes no such check and still lists that token's permissions.
        if (!token || token->m_DataAccessExpired)
            lua_pushnil(L);
        else
            lua_pushstring(L, token->m_TokenString.c_str());
        return 1;
    }

    int Social_Permissions(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        // Pushed before the token is looked up, so without a login the script gets an empty table
        // and can iterate over it without a nil check.
        lua_newtable(L);
        if (std::shared_ptr<const SocialSdk::AccessToken> token = SocialSdk::CurrentAccessToken())
        {
            for (size_t i = 0; i < token->m_Permissions.size(); ++i)
            {
                lua_pushstring(L, token->m_Permissions[i].c_str());
                lua_rawseti(L, -2, (int)i + 1);
            }
        }
        return 1;
    }

    int Social_SetDefaultAudience(lua_State* L)
    {
        CheckInitialized(L);
        GetSocial().m_Login->SetDefaultAudience(SdkAudience(dmScript::CheckInteger<int32_t>(L, 1)));
        return 0;
    }

    int Social_GetCurrentAuthenticationToken(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        std::shared_ptr<const SocialSdk::AuthenticationToken> token = SocialSdk::CurrentAuthenticationToken();
        // Only presence is tested here; there is no expiry check as in Social_AccessToken.
        if (token)
            lua_pushstring(L, token->m_TokenString.c_str());
        else
            lua_pushnil(L);
        return 1;
    }

    int Social_GetCurrentProfile(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        // The shared pointer keeps the profile alive while its fields are copied to Lua, even if
        // the current profile is replaced meanwhile.
        std::shared_ptr<const SocialSdk::Profile> profile = SocialSdk::CurrentProfile();
        if (profile)
            PushProfile(L, *profile);
        else
            lua_pushnil(L);
        return 1;
    }

    int Social_LoadProfile(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 1);
        if (!callback)
            return 0;
        if (SocialSdk::CurrentProfile())
        {
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "SocialExtension: The profile has already been loaded");
            // Answered directly, without the queue, so the script's callback runs before this
            // function returns. RunStatusCallback doesn't destroy the callback, hence the call
            // after it.
            RunStatusCallback(callback, STATE_PROFILE_LOADED, 0);
            dmScript::DestroyCallback(callback);
            return 0;
        }
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "SocialExtension: Profile is not available yet. Waiting for profile loading");
        Social& s = GetSocial();
        dmMutex::Lock(s.m_ProfileMutex);
        // There is one slot for a waiting callback. If a second load is requested before the first
        // is answered, the first callback is destroyed without being run and only the newer one
        // gets the result.
        dmScript::LuaCallbackInfo* replaced = s.m_ProfileCallback;
        s.m_ProfileCallback = callback;
        dmMutex::Unlock(s.m_ProfileMutex);
        if (replaced)
            dmScript::DestroyCallback(replaced);
        // The callback must already be stored at this point, because the notification or the load
        // completion may answer from another thread right away.
        s.m_Delegate->SubscribeOnProfileUpdate();
        SocialSdk::LoadCurrentProfile([](const SocialSdk::Profile* profile, const SocialSdk::Error*) {
            if (!profile)
                return; // the profile-changed notification may still answer
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "SocialExtension: Profile loaded successfully");
            // The callback is looked up again and not captured, since it may have been replaced
            // and destroyed by now. If the notification has already answered, the slot is empty
            // and this does nothing.
            QueueProfileResult(STATE_PROFILE_LOADED, 0);
        });
        return 0;
    }

    int Social_GetUserId(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        std::shared_ptr<const SocialSdk::Profile> profile = SocialSdk::CurrentProfile();
        if (!profile)
        {
            // A missing profile is logged as an error here, whereas Social_GetName returns nil
            // silently.
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "SocialExtension: Unable to get the userId. Current profile is not loaded");
            lua_pushnil(L);
            return 1;
        }
        PushTextOrNil(L, profile->m_UserID);
        return 1;
    }

    int Social_GetName(lua_State* L)
    {
        CheckInitialized(L);
        DM_LUA_STACK_CHECK(L, 1);
        std::shared_ptr<const SocialSdk::Profile> profile = SocialSdk::CurrentProfile();
        // The script gets the first name, not the profile's full m_Name, and nil when the first
        // name is empty.
        if (profile)
            PushTextOrNil(L, profile->m_FirstName);
        else
            lua_pushnil(L);
        return 1;
    }
}
