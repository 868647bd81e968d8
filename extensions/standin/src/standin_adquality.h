#ifndef STANDIN_ADQUALITY_H
#define STANDIN_ADQUALITY_H

// The ad-quality stand-in's part of scenarios and of the standin module,
// and the store's ad-network registrations.

#include "standin_reader.h"

namespace dmStandin
{
    // "ad_quality": {"code": n (0: success), "message": text (absent: none),
    //   "thread": "calling"|"background"|"main", "reset": true}
    bool ReadAdQuality(Reader& r, void* user);
    // standin.ad_quality_calls() -> {"start key=K user=U delegate=N ...", ...};
    // waits for a background answer on its way, clears the record
    int AdQualityCalls(lua_State* L);
    // standin.ad_network_registrations() -> n
    int AdNetworkRegistrations(lua_State* L);
}

#endif
