// Local notifications of the push module: schedule, cancel and the
// scheduled ones, over the shared application's local notifications. Each
// carries the user info {"id": n, "payload": text}.

#include <string.h>

#include <string>
#include <vector>

// Keeps no list of its own: the notifications scheduled with the application are the record, and
// the functions called from Lua walk them afresh. What ties a notification to a script is the id
// inside its JSON user info, which ScheduleValid writes and IdOf reads back for Find, Cancel and
// the getters. The shared state here is the id counter, seeded from the notifications still
// scheduled so that a restarted game continues after their ids.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/json_writer.h"
#include "script/script.h"
#include "uikit/notifications.h"
#include "usernotifications/usernotifications.h"

#include "push.h"

namespace
{
    // -1 until the first schedule.
    int32_t g_NextId = -1;

    // The "id" of the notification's user info; -1 without one.
    int32_t IdOf(lua_State* L, const UILocalNotification& n)
    {
        int top = lua_gettop(L);
        int32_t id = -1;
        // The decoded value may be something other than a table, and indexing that could raise, so
        // its type is tested before the field is read.
        if (dmScript::JsonToLua(L, n.m_UserInfo.data(), n.m_UserInfo.size()) && lua_istable(L, -1))
        {
            lua_getfield(L, -1, "id");
            if (lua_isnumber(L, -1))
                id = dmScript::CheckInteger<int32_t>(L, -1, "id");
        }
        // Drops whatever the decoding left, so callers can use this inside a loop while they hold
        // values of their own on the stack.
        lua_settop(L, top);
        return id;
    }

    // Pushes the scheduled notification's table.
    void PushNotification(lua_State* L, const UILocalNotification& n)
    {
        lua_newtable(L);
        // The time left from now, not the delay first asked for: a notification scheduled for 60
        // seconds and read 20 seconds later gives 40.
        dmScript::SetField(L, "seconds", n.m_FireDate - UNStandinNow());
        dmScript::SetField(L, "title", n.m_AlertTitle.c_str());
        dmScript::SetField(L, "message", n.m_AlertBody.c_str());
        // The index of the result table, taken before decoding pushes more values, so that the
        // payload can be moved into it by absolute index.
        int top = lua_gettop(L);
        if (dmScript::JsonToLua(L, n.m_UserInfo.data(), n.m_UserInfo.size()) && lua_istable(L, -1))
        {
            lua_getfield(L, -1, "payload");
            // A missing payload arrives here as nil, and storing nil leaves the field absent.
            lua_setfield(L, top, "payload");
        }
        lua_settop(L, top);
        dmScript::SetField(L, "action", n.m_AlertAction.c_str());
        dmScript::SetField(L, "badge_count", n.m_ApplicationIconBadgeNumber);
        dmScript::SetField(L, "badge_number", n.m_ApplicationIconBadgeNumber);
    }

    // The first scheduled notification with the id, or null.
    bool Find(lua_State* L, int32_t id, UILocalNotification* found)
    {
        // A linear search that decodes the user info of one notification after another until an id
        // matches; without a match, found is left untouched.
        for (const UILocalNotification& n : UIKit::ApplicationScheduledLocalNotifications())
        {
            if (IdOf(L, n) == id)
            {
                *found = n;
                return true;
            }
        }
        return false;
    }
}

namespace dmPush
{
    static int ScheduleValid(lua_State* L);

    int Schedule(lua_State* L)
    {
        // The refusal returns two values, nil and a message, so it is made before ScheduleValid,
        // whose stack check expects exactly one added value. Zero passes and gives a fire date of
        // now.
        if (luaL_checkinteger(L, 1) < 0)
        {
            lua_pushnil(L);
            lua_pushstring(L, "invalid seconds argument");
            return 2;
        }
        return ScheduleValid(L);
    }

    int ScheduleValid(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        int arguments = lua_gettop(L);
        lua_Integer seconds = luaL_checkinteger(L, 1);
        const char* title = luaL_checkstring(L, 2);
        const char* message = luaL_checkstring(L, 3);
        // The count includes an explicit nil, so a nil in fourth place raises an error; a caller
        // with options but no payload still has to pass a string.
        if (arguments >= 4)
            luaL_checklstring(L, 4, 0);
        // The options are read (their __index may raise) before a C++ object
        // holds an argument: a Lua error skips destructors.
        if (arguments >= 5)
        {
            luaL_checktype(L, 5, LUA_TTABLE);
            lua_getfield(L, 5, "action");
            // Leaves two values on the stack, the action below the badge, which are read further
            // down as -2 and -1. A badge_count that is not a number is replaced by badge_number to
            // keep that layout.
            lua_getfield(L, 5, "badge_count");
            if (!lua_isnumber(L, -1))
            {
                lua_pop(L, 1);
                lua_getfield(L, 5, "badge_number");
            }
        }

        // Runs at the first schedule of the process. Kept ids 4 and 7 raise the counter to 7 and
        // the increment makes it 8; with nothing kept, the first id is 1.
        if (g_NextId < 0)
        {
            g_NextId = 0;
            for (const UILocalNotification& n : UIKit::ApplicationScheduledLocalNotifications())
            {
                int32_t id = IdOf(L, n);
                if (id > g_NextId)
                    g_NextId = id;
            }
            ++g_NextId;
        }

        std::string user_info = "{\"id\":" + std::to_string(g_NextId);
        if (arguments >= 4)
        {
            size_t length = 0;
            const char* payload = lua_tolstring(L, 4, &length);
            // a payload that is not JSON is logged by the decoder and kept
            if (dmScript::JsonToLua(L, payload, length))
                lua_pop(L, 1);
            // The payload is stored as a quoted JSON string, not as nested JSON, so reading it
            // back yields the text that was passed. Id 7 with the payload seven gives
            // {"id":7,"payload":"seven"}.
            user_info += ",\"payload\":";
            dmJson::AppendQuoted(&user_info, payload, length);
        }
        user_info += "}";

        UILocalNotification n;
        n.m_FireDate = UNStandinNow() + (double)seconds;
        n.m_AlertTitle = title;
        n.m_AlertBody = message;
        n.m_SoundName = "default";
        n.m_UserInfo = user_info;
        if (arguments >= 5)
        {
            if (lua_isstring(L, -2))
                n.m_AlertAction = lua_tostring(L, -2);
            // Without a number in either badge field, the notification keeps its default badge.
            if (lua_isnumber(L, -1))
                n.m_ApplicationIconBadgeNumber = lua_tointeger(L, -1);
            lua_pop(L, 2);
        }
        UIKit::ApplicationScheduleLocalNotification(n);
        // Returns the number already written into the user info and only then advances, so the id
        // Lua receives is the one Find will match.
        lua_pushinteger(L, g_NextId++);
        return 1;
    }

    int Cancel(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        UILocalNotification n;
        // An id that matches nothing is ignored without an error.
        if (Find(L, dmScript::CheckInteger<int32_t>(L, 1), &n))
            UIKit::ApplicationCancelLocalNotification(n);
        return 0;
    }

    int GetScheduled(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        UILocalNotification n;
        if (Find(L, dmScript::CheckInteger<int32_t>(L, 1), &n))
            PushNotification(L, n);
        else
            lua_pushnil(L);
        return 1;
    }

    int GetAllScheduled(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_newtable(L);
        for (const UILocalNotification& n : UIKit::ApplicationScheduledLocalNotifications())
        {
            int32_t id = IdOf(L, n);
            // Notifications whose user info has no id cannot be addressed from Lua and are left
            // out.
            if (id < 0)
                continue;
            PushNotification(L, n);
            // The key is the id, not a position: ids 4 and 7 fill t[4] and t[7], so scripts should
            // walk the table with pairs.
            lua_rawseti(L, -2, id);
        }
        return 1;
    }
}
