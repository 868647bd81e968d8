#ifndef STANDIN_NOTIFICATIONS_H
#define STANDIN_NOTIFICATIONS_H

// The notification stand-ins' part of scenarios and of the standin module.

#include "standin_reader.h"

namespace dmStandin
{
    // "usernotifications": {"store_file": path, "foreground": bool,
    //   "remote_token": hex text, "remote_failure": text}
    bool ReadUserNotifications(Reader& r, void* user);

    // standin.notification_inject(id, user info JSON text)
    int NotificationInject(lua_State* L);
    // standin.notification_deliver_remote(user info JSON text[, "active" |
    // "inactive" | "background"]): to the application delegate, next turn
    int NotificationDeliverRemote(lua_State* L);
    // standin.notification_fetch_result() -> the fetch result, nil before one
    int NotificationFetchResult(lua_State* L);
    // standin.notification_advance(seconds) -> delivered
    int NotificationAdvance(lua_State* L);
    // standin.notification_respond(id[, action]) -> found; action "dismiss"
    // dismisses, any other text is an action identifier, none opens
    int NotificationRespond(lua_State* L);
    // standin.notification_respond_again() -> given: the last response
    // reaches the centre's delegate once more, as the system hands the one
    // an application was started from to both the scene and the centre
    int NotificationRespondAgain(lua_State* L);
    // standin.notifications() -> {delivered = {id, ...}, pending = {id, ...},
    //   types = n, badge = n}
    int Notifications(lua_State* L);
}

#endif
