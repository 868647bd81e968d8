// Test controls of the notification stand-ins: injected, delivered and answered notifications.
// Main thread (Lua).

#include "standin_notifications.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C"
{
#include <lauxlib.h>
}

#include "script/script_fields.h"
#include "uikit/notifications.h"
#include "usernotifications/usernotifications.h"

namespace dmStandin
{
    namespace
    {
        // Reads two digits at a time: "0aff" gives the bytes 10 and 255. An odd number of digits
        // or more than 128 of them, that is 64 bytes, is refused. An empty text succeeds with no
        // bytes, and after a failure the bytes read so far remain in out.
        bool ParseHex(const std::string& text, std::vector<uint8_t>* out)
        {
            if (text.size() % 2 != 0 || text.size() > 128)
                return false;
            for (size_t i = 0; i < text.size(); i += 2)
            {
                char pair[3] = {text[i], text[i + 1], 0};
                char* end = 0;
                unsigned long byte = strtoul(pair, &end, 16);
                // strtoul alone would accept " 5" or "+5", as it skips blanks and takes a sign;
                // the test of the first character refuses those. A bad second character, as in
                // "5g", stops the conversion early, so end does not point at the terminator.
                if (*end != 0 || !isxdigit((unsigned char)pair[0]))
                    return false;
                out->push_back((uint8_t)byte);
            }
            return true;
        }

        // Expects the table that is to receive the field on top of the stack and leaves it there.
        // An empty list becomes an empty table, so scripts can take its length without a nil
        // check.
        void PushIds(lua_State* L, const std::vector<std::string>& ids, const char* field)
        {
            lua_newtable(L);
            for (size_t i = 0; i < ids.size(); ++i)
            {
                lua_pushstring(L, ids[i].c_str());
                lua_rawseti(L, -2, (int)i + 1);
            }
            lua_setfield(L, -2, field);
        }

        // VK_STANDIN_LAUNCH_NOTIFICATION (user info JSON text): before the
        // application starts, a remote notification "launch" arrives in the
        // background and the user opens it, so the first scene connects with
        // its response. Applied at static initialisation, as scenarios are
        // read too late for the first scene.
        struct LaunchNotification
        {
            LaunchNotification()
            {
                const char* user_info = getenv("VK_STANDIN_LAUNCH_NOTIFICATION");
                if (!user_info || !user_info[0])
                    return;
                UNStandinInjectRemote("launch", user_info);
                // The last response is handed on only when this call has just made one; a null
                // action stands for opening the notification.
                if (UNStandinRespond("launch", 0))
                    UIKitStandinSetLaunchResponse(UNStandinLastResponse());
            }
        };

        LaunchNotification g_LaunchNotification;
    }

    // Each key takes effect as soon as it is visited, and lua_next gives no fixed order. When a
    // later key fails, the settings made by earlier ones stay in place.
    bool ReadUserNotifications(Reader& r, void*)
    {
        return ForEach(r, [&](const std::string& key) {
            std::string text;
            bool flag = false;
            if (key == "store_file")
            {
                if (!ReadText(r, key, &text))
                    return false;
                // Fail returns false, so this one expression either succeeds or records the error
                // and ends the walk.
                return UNStandinSetStoreFile(text.c_str()) || r.Fail(key, "the file cannot be read");
            }
            if (key == "foreground")
            {
                if (!ReadBool(r, key, &flag))
                    return false;
                UNStandinSetForeground(flag);
                return true;
            }
            if (key == "remote_token")
            {
                std::vector<uint8_t> token;
                if (!ReadText(r, key, &text))
                    return false;
                if (!ParseHex(text, &token))
                    return r.Fail(key, "expected up to 64 bytes in hex digits");
                // Success and failure of the registration go through the same function: a token
                // comes with a null failure text, and remote_failure passes a text with no token.
                UIKitStandinSetRemoteRegistration(token.data(), (uint32_t)token.size(), 0);
                return true;
            }
            if (key == "remote_failure")
            {
                if (!ReadText(r, key, &text))
                    return false;
                UIKitStandinSetRemoteRegistration(0, 0, text.c_str());
                return true;
            }
            return r.Fail(key, "unknown key");
        });
    }

    int NotificationInject(lua_State* L)
    {
        UNStandinInjectRemote(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
        return 0;
    }

    int NotificationDeliverRemote(lua_State* L)
    {
        const char* user_info = luaL_checkstring(L, 1);
        const char* state = luaL_optstring(L, 2, "active");
        UISceneActivationState activation;
        if (strcmp(state, "active") == 0)
            activation = UISceneActivationStateForegroundActive;
        else if (strcmp(state, "inactive") == 0)
            activation = UISceneActivationStateForegroundInactive;
        else if (strcmp(state, "background") == 0)
            activation = UISceneActivationStateBackground;
        else
            return luaL_argerror(L, 2, "active, inactive or background expected");
        // activation is set on each path that gets here, because luaL_argerror does not return for
        // other words.
        UIKitStandinDeliverRemoteNotification(user_info, activation);
        return 0;
    }

    int NotificationFetchResult(lua_State* L)
    {
        int32_t result = UIKitStandinLastFetchResult();
        // A negative number means that there is no result yet. It becomes nil so that a script can
        // tell it from a result of 0, which Lua treats as true.
        if (result < 0)
            lua_pushnil(L);
        else
            lua_pushinteger(L, result);
        return 1;
    }

    int NotificationAdvance(lua_State* L)
    {
        lua_pushinteger(L, UNStandinAdvanceClock(luaL_checknumber(L, 1)));
        return 1;
    }

    int NotificationRespond(lua_State* L)
    {
        const char* id = luaL_checkstring(L, 1);
        const char* action = luaL_optstring(L, 2, 0);
        // The short word is swapped for the system's identifier, so an application's own action
        // cannot be reached under the name "dismiss". A missing action stays null.
        if (action && strcmp(action, "dismiss") == 0)
            action = UNNotificationDismissActionIdentifier;
        lua_pushboolean(L, UNStandinRespond(id, action));
        return 1;
    }

    int NotificationRespondAgain(lua_State* L)
    {
        UNNotificationResponse* response = UNStandinLastResponse();
        UNUserNotificationCenter* center = UNUserNotificationCenter::Current();
        // Both a response and an installed delegate are needed; if either is missing nothing is
        // called and the script gets false. The completion handler is empty because nothing here
        // waits for it.
        bool given = response && center->Delegate();
        if (given)
            center->Delegate()->DidReceiveNotificationResponse(center, response, [] {});
        lua_pushboolean(L, given);
        return 1;
    }

    int Notifications(lua_State* L)
    {
        std::vector<std::string> delivered, pending;
        for (const UNNotification& n : UNUserNotificationCenter::Current()->DeliveredNotifications())
            delivered.push_back(n.m_Request.m_Identifier);
        for (const UNNotificationRequest& r : UNUserNotificationCenter::Current()->PendingNotificationRequests())
            pending.push_back(r.m_Identifier);
        // The result table must be created before PushIds is called, as that stores its list into
        // whatever table is on top.
        lua_newtable(L);
        PushIds(L, delivered, "delivered");
        PushIds(L, pending, "pending");
        dmScript::SetField(L, "types", UIKitStandinNotificationTypes());
        dmScript::SetField(L, "badge", UIKit::ApplicationIconBadgeNumber());
        return 1;
    }
}
