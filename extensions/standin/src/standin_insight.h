#ifndef STANDIN_INSIGHT_H
#define STANDIN_INSIGHT_H

// The analytics platform's and the consent SDK's parts of scenarios and of
// the standin module.

#include "standin_reader.h"

namespace dmStandin
{
    // "insight": {"thread": "calling"|"background"|"main",
    //   "token": ANSWER, "id": ANSWER, "instance_id": text ("" none),
    //   "default_options": {"app_id": text, ...}, "reset": true}
    // ANSWER: {"value": text} | {"none": true} | {"error": text}
    bool ReadInsight(Reader& r, void* user);
    // "consent": {"thread": ..., "error": text ("" succeeds),
    //   "country": text, "state": text (absent: none),
    //   "categories": {"C0002": status, ...}, "reset": true}
    bool ReadConsent(Reader& r, void* user);
    // standin.insight_calls() / standin.consent_calls() -> {line, ...}:
    // wait for background answers on their way, clear the record.
    int InsightCalls(lua_State* L);
    int ConsentCalls(lua_State* L);
}

#endif
