#ifndef STANDIN_ADMEDIATION_H
#define STANDIN_ADMEDIATION_H

// The ad-mediation SDK stand-in's part of scenarios and of the standin
// module, and the views over the engine view.

#include "standin_reader.h"

namespace dmStandin
{
    // "admediation": {"thread": "calling"|"background"|"main", "hold": bool,
    //   "configuration": {"country_code", "tracking_status", "geography", "test_mode"},
    //   "cmp": {"supported": bool, "error": {"code", "message", "cmp_code", "cmp_message"} | false},
    //   "default": unit, "units": {id: unit}, "reset": true}
    // unit: {"loads": [load...], "display_error": {"code", "message",
    //   "mediated_code", "mediated_message"}, "clicks": bool, "revenue": bool,
    //   "reward": {"label", "amount"} | false}
    // load: {"fails": {"code", "message"}, "creative", "network",
    //   "network_placement", "revenue", "precision", "latency", "dsp_name",
    //   "dsp_identifier"}
    bool ReadAdMediation(Reader& r, void* user);
    // standin.admediation_calls() -> {"interstitial.load unit", ...}
    int AdMediationCalls(lua_State* L);
    // standin.admediation_release() -> held callbacks now on their way
    int AdMediationRelease(lua_State* L);
    // standin.admediation_refresh() -> ad views refreshed
    int AdMediationRefresh(lua_State* L);
    // standin.admediation_act(unit, "click"|"expand"|"collapse") -> views
    int AdMediationAct(lua_State* L);
    // standin.subviews() -> the engine view's subviews, laid out, bottom
    // first: {{x=, y=, width=, height=, hidden=, red=, green=, blue=, alpha=}, ...}
    int Subviews(lua_State* L);
}

#endif
