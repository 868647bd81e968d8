#ifndef STANDIN_ACCOUNTS_H
#define STANDIN_ACCOUNTS_H

// The account and support stand-ins' part of the standin module.

struct lua_State;

namespace dmStandin
{
    // standin.review_requests() -> n
    int ReviewRequests(lua_State* L);
    // standin.crash_reporter_calls() -> {line, ...}; clears the record
    int CrashReporterCalls(lua_State* L);
}

#endif
