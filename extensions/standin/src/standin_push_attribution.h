#ifndef STANDIN_PUSH_ATTRIBUTION_H
#define STANDIN_PUSH_ATTRIBUTION_H

// The push-service and attribution stand-ins' part of the standin module.

extern "C"
{
#include <lua.h>
}

#include "standin_reader.h"

namespace dmStandin
{
    // "attribution": {"uid": text, "resolve": {the fields of
    //   standin.attribution_resolve}}: the deep link is resolved when the
    //   scenario is applied
    bool ReadAttribution(Reader& r, void* user);
    // standin.pushservice_open{id = text, additional = JSON object text,
    //   launch_url = text, thread = "calling"|"background"|"main"} -> whether
    //   an opened handler took it
    int PushServiceOpen(lua_State* L);
    // standin.pushservice_foreground{id = text} -> whether it is shown
    int PushServiceForeground(lua_State* L);
    // standin.pushservice_device{user_id = text, push_token = text}: absent
    //   ones are none
    int PushServiceDevice(lua_State* L);
    // standin.pushservice_calls() -> {"app_id X", ...}; waits for handlers
    //   on their way, clears the record
    int PushServiceCalls(lua_State* L);
    // standin.attribution_resolve{status = "found"|"not_found"|"failure",
    //   click_event = JSON object text, deep_link = false (found without a
    //   deep link), error = text, thread = ...} -> whether a deep-link
    //   delegate took it
    int AttributionResolve(lua_State* L);
    // standin.attribution_uid(text or nil)
    int AttributionUID(lua_State* L);
    // standin.attribution_calls() -> {"start", "open_url U", ...}; clears
    //   the record
    int AttributionCalls(lua_State* L);
    // standin.scene_open_url(url), standin.scene_user_activity(web page
    //   url): the first scene gets it at the next tick
    int SceneOpenURL(lua_State* L);
    int SceneUserActivity(lua_State* L);
}

#endif
