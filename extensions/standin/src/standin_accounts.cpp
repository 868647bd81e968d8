#include "standin_accounts.h"

#include <string>
#include <vector>

extern "C"
{
#include <lua.h>
}

#include "crashreportersdk/crash_reporter_sdk.h"
#include "storekit/storekit.h"

namespace dmStandin
{
    namespace
    {
        void PushLines(lua_State* L, const std::vector<std::string>& lines)
        {
            lua_createtable(L, (int)lines.size(), 0);
            for (size_t i = 0; i < lines.size(); ++i)
            {
                lua_pushlstring(L, lines[i].data(), lines[i].size());
                lua_rawseti(L, -2, (int)i + 1);
            }
        }
    }

    int ReviewRequests(lua_State* L)
    {
        lua_pushinteger(L, SKStandinReviewRequests());
        return 1;
    }

    int CrashReporterCalls(lua_State* L)
    {
        PushLines(L, CrashReporterSdkRecorded());
        CrashReporterSdkClearRecorded();
        return 1;
    }
}
