// Test controls of the push-service and attribution SDK stand-ins and of scene URL events.
// Main thread (Lua).

#include "standin_push_attribution.h"

#include <string.h>

#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
}

#include "attributionsdk/attribution_sdk.h"
#include "foundation/foundation.h"
#include "foundation/json.h"
#include "pushservicesdk/push_service_sdk.h"
#include "uikit/shell_standin.h"

#include "standin_reader.h"

namespace dmStandin
{
    namespace
    {
        const Name DEEP_LINK_STATUS_NAMES[] = {{"not_found", AttributionSdk::DEEP_LINK_NOT_FOUND},
                                               {"found", AttributionSdk::DEEP_LINK_FOUND},
                                               {"failure", AttributionSdk::DEEP_LINK_FAILURE},
                                               {0, 0}};

        // The value is a Lua string that itself holds JSON. Text that parses but is not an object,
        // such as "[1]", is refused with the same message as broken JSON.
        bool ReadJsonObject(Reader& r, const std::string& key, NSJSONValue* out)
        {
            std::string text, error;
            if (!ReadText(r, key, &text))
                return false;
            if (!NSJSONSerializationRead(text.data(), text.size(), false, out, &error) || !out->IsDictionary())
                return r.Fail(key, "expected a JSON object text");
            return true;
        }

        // Returns 1, the number of Lua results, so that callers can return its value directly. The
        // lengths are passed along, so a line containing a zero byte is not cut.
        int PushLines(lua_State* L, const std::vector<std::string>& lines)
        {
            lua_createtable(L, (int)lines.size(), 0);
            for (size_t i = 0; i < lines.size(); ++i)
            {
                lua_pushlstring(L, lines[i].data(), lines[i].size());
                lua_rawseti(L, -2, (int)i + 1);
            }
            return 1;
        }

        int PostSceneEvent(lua_State* L, int32_t type)
        {
            size_t length = 0;
            const char* text = luaL_checklstring(L, 1, &length);
            UIKitEvent e = {};
            // The terminator needs a place too, hence >=: if m_Text had 8 bytes, 7 characters
            // would fit and 8 would be refused.
            if (length >= sizeof(e.m_Text))
                return luaL_argerror(L, 1, "too long");
            e.m_Type = type;
            e.m_Scene.m_Index = 0;
            // The extra byte copies the zero that Lua keeps after each string, so m_Text ends
            // properly.
            memcpy(e.m_Text, text, length + 1);
            UIKitStandinPostEvent(&e);
            return 0;
        }

        // Reads the argument table with read(key) for each entry; raises
        // the reader's error once its text is gone (a Lua error skips
        // destructors).
        template <typename Visit>
        void ReadArgument(lua_State* L, const char* what, Visit visit)
        {
            // Checked before the error string exists, as a Lua error raised here would skip its
            // destructor.
            luaL_checktype(L, 1, LUA_TTABLE);
            {
                std::string error;
                Reader r = {L, 1, what, &error};
                if (ForEach(r, [&](const std::string& key) { return visit(r, key); }))
                    return;
                lua_pushlstring(L, error.data(), error.size());
            }
            lua_error(L);
        }
    }

    int PushServiceOpen(lua_State* L)
    {
        PushServiceSdk::Notification notification;
        // Used when the table has no "thread" key: ReadName writes to it only when it finds a
        // name.
        int32_t thread = DISPATCH_CALLING_THREAD;
        ReadArgument(L, "pushservice_open", [&](Reader& r, const std::string& key) {
            if (key == "id")
                return ReadText(r, key, &notification.m_NotificationId);
            // The comma sets the flag and then returns the result of the read. If the read fails
            // the flag is already set, but ReadArgument raises the error and the notification is
            // not sent.
            if (key == "additional")
                return notification.m_HasAdditionalData = true, ReadJsonObject(r, key, &notification.m_AdditionalData);
            if (key == "launch_url")
                return notification.m_HasLaunchURL = true, ReadText(r, key, &notification.m_LaunchURL);
            if (key == "thread")
                return ReadName(r, key, ANSWER_THREAD_NAMES, &thread);
            return r.Fail(key, "unknown key");
        });
        lua_pushboolean(L, PushServiceStandinOpen(notification, thread));
        return 1;
    }

    int PushServiceForeground(lua_State* L)
    {
        PushServiceSdk::Notification notification;
        ReadArgument(L, "pushservice_foreground", [&](Reader& r, const std::string& key) {
            if (key == "id")
                return ReadText(r, key, &notification.m_NotificationId);
            return r.Fail(key, "unknown key");
        });
        lua_pushboolean(L, PushServiceStandinArriveInForeground(notification));
        return 1;
    }

    // The flags keep a missing key apart from an empty text: the first passes null, the second
    // passes "".
    int PushServiceDevice(lua_State* L)
    {
        bool has_user = false, has_token = false;
        std::string user, token;
        ReadArgument(L, "pushservice_device", [&](Reader& r, const std::string& key) {
            if (key == "user_id")
                return has_user = true, ReadText(r, key, &user);
            if (key == "push_token")
                return has_token = true, ReadText(r, key, &token);
            return r.Fail(key, "unknown key");
        });
        PushServiceStandinSetDeviceState(has_user ? user.c_str() : 0, has_token ? token.c_str() : 0);
        return 0;
    }

    int PushServiceCalls(lua_State* L)
    {
        // Waiting comes first so that calls made by handlers still running are in the record when
        // it is taken. In the other order they would turn up only in the next result.
        PushServiceStandinWaitIdle();
        return PushLines(L, PushServiceStandinTakeRecorded());
    }

    namespace
    {
        // A deep-link answer gathered key by key. Read is called once for each key and Resolve
        // after the last, since the keys may come in any order.
        struct DeepLinkRequest
        {
            AttributionSdk::DeepLinkResult m_Result;
            AttributionSdk::DeepLink       m_Link;
            // The link goes along unless the table says deep_link = false, whatever the status is.
            bool                           m_HasLink = true;
            int32_t                        m_Thread = DISPATCH_CALLING_THREAD;

            bool Read(Reader& r, const std::string& key)
            {
                if (key == "status")
                    return ReadName(r, key, DEEP_LINK_STATUS_NAMES, &m_Result.m_Status);
                if (key == "click_event")
                    return m_Link.m_HasClickEvent = true, ReadJsonObject(r, key, &m_Link.m_ClickEvent);
                if (key == "deep_link")
                    return ReadBool(r, key, &m_HasLink);
                if (key == "error")
                    return m_Result.m_HasError = true, ReadText(r, key, &m_Result.m_ErrorDescription);
                if (key == "thread")
                    return ReadName(r, key, ANSWER_THREAD_NAMES, &m_Thread);
                return r.Fail(key, "unknown key");
            }

            // With deep_link = false the delegate side gets a null link, even if a click_event was
            // read.
            bool Resolve() { return AttributionStandinResolve(m_Result, m_HasLink ? &m_Link : 0, m_Thread); }
        };

        // In a scenario an answer that nobody takes is an error, reported under "status" whether
        // or not that key was given. AttributionResolve returns false to the script instead.
        bool ReadResolve(Reader& r, void*)
        {
            DeepLinkRequest request;
            if (!ForEach(r, [&](const std::string& key) { return request.Read(r, key); }))
                return false;
            if (!request.Resolve())
                return r.Fail("status", "no deep-link delegate is installed");
            return true;
        }
    }

    // uid and resolve are applied in the order lua_next yields them, so neither can count on the
    // other being done first.
    bool ReadAttribution(Reader& r, void*)
    {
        return ForEach(r, [&](const std::string& key) {
            if (key == "resolve")
                return Nested(r, key, ReadResolve, 0);
            if (key == "uid")
            {
                std::string uid;
                if (!ReadText(r, key, &uid))
                    return false;
                AttributionStandinSetUID(uid.c_str());
                return true;
            }
            return r.Fail(key, "unknown key");
        });
    }

    int AttributionResolve(lua_State* L)
    {
        DeepLinkRequest request;
        ReadArgument(L, "attribution_resolve", [&](Reader& r, const std::string& key) { return request.Read(r, key); });
        lua_pushboolean(L, request.Resolve());
        return 1;
    }

    int AttributionUID(lua_State* L)
    {
        // nil or no argument passes null, which differs from passing an empty text.
        AttributionStandinSetUID(lua_isnoneornil(L, 1) ? 0 : luaL_checkstring(L, 1));
        return 0;
    }

    int AttributionCalls(lua_State* L)
    {
        AttributionStandinWaitIdle();
        return PushLines(L, AttributionStandinTakeRecorded());
    }
}

namespace dmStandin
{
    // Shares PostSceneEvent with SceneUserActivity; only the event type differs, so the length
    // limit holds for both.
    int SceneOpenURL(lua_State* L)
    {
        return PostSceneEvent(L, UIKIT_EVENT_OPEN_URL);
    }

    int SceneUserActivity(lua_State* L)
    {
        return PostSceneEvent(L, UIKIT_EVENT_USER_ACTIVITY);
    }
}
