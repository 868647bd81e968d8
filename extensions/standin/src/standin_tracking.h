#ifndef STANDIN_TRACKING_H
#define STANDIN_TRACKING_H

// The standin module's functions over the tracking-permission and
// advertising-identifier stand-ins.

struct lua_State;

namespace dmStandin
{
    // standin.tracking_scenario{status = 0-3, answer = 0-3,
    //   thread = "calling"|"background"|"main", identifier = text}
    // (system numbering: 2 denied, 3 authorized).
    int TrackingScenario(lua_State* L);
    // standin.tracking_recorded() -> {requests = {"request", "prompt", ...},
    //   identifier_reads = n, adnetwork_registrations = n}
    int TrackingRecorded(lua_State* L);
}

#endif
